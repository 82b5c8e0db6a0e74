#include "NetService.h"

#include "AvahiNetServiceBackend.h"

#include <QCoreApplication>
#include <QPointer>

namespace {

QPointer<NetServiceBackend> g_chosen;
// Owned by the application object, so the client and its socket notifiers
// go before the event loop's machinery does.
QPointer<AvahiNetServiceBackend> g_system;

}  // namespace

NetServiceBackend& NetServiceBackend::shared()
{
    if (g_chosen)
        return *g_chosen;
    if (!g_system)
        g_system = new AvahiNetServiceBackend(QCoreApplication::instance());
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
