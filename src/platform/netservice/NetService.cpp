#include "NetService.h"

#include "AvahiNetServiceBackend.h"

#include <QCoreApplication>
#include <QPointer>

namespace {

QPointer<NetServiceBackend> g_chosen;
QPointer<AvahiNetServiceBackend> g_system;

// Freeing the client stops its timers and socket notifiers, which needs the
// event dispatcher: the application's destructor runs its post routines
// while the dispatcher is still there, but frees its children only after
// it has gone.
void freeSystemBackend()
{
    delete g_system.data();
}

}  // namespace

NetServiceBackend& NetServiceBackend::shared()
{
    if (g_chosen)
        return *g_chosen;
    if (!g_system) {
        g_system = new AvahiNetServiceBackend(QCoreApplication::instance());
        if (QCoreApplication::instance())
            qAddPostRoutine(freeSystemBackend);
    }
    return *g_system;
}

void NetServiceBackend::setShared(NetServiceBackend* backend)
{
    g_chosen = backend;
}

QString NetServiceBackend::normalizedType(const QString& type)
{
    QString normalized = type;
    while (normalized.endsWith(QLatin1Char('.')))
        normalized.chop(1);
    return normalized;
}
