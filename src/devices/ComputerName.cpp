/*
 * Finds a name for this computer by asking over D-Bus for the pretty one and using the system host
 * name when that is empty. Failures come back as empty strings.
 */
#include "ComputerName.h"

#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusVariant>

#include <unistd.h>

namespace ComputerName {

QString prettyHostName(const QDBusConnection& systemBus)
{
    if (!systemBus.isConnected())
        return {};
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.hostname1"), QStringLiteral("/org/freedesktop/hostname1"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << QStringLiteral("org.freedesktop.hostname1") << QStringLiteral("PrettyHostname");
    // Not activated on demand: a bus without hostnamed answers at once.
    call.setAutoStartService(false);
    // An error reply, a timeout or an unexpected type makes the reply invalid. Trimming turns a
    // blank name into an empty one, so current() goes on to the host name.
    const QDBusReply<QDBusVariant> reply = QDBusConnection(systemBus).call(call, QDBus::Block, 2000);
    return reply.isValid() ? reply.value().variant().toString().trimmed() : QString();
}

QString hostName()
{
    char name[256] = {};
    // The last byte is held back so that the zeroed array stays terminated.
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return QString::fromLocal8Bit(name);
}

QString current(const QDBusConnection& systemBus)
{
    const QString pretty = prettyHostName(systemBus);
    return pretty.isEmpty() ? hostName() : pretty;
}

}  // namespace ComputerName
