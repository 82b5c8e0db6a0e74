#pragma once

#include <QDBusConnection>
#include <QDir>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/types.h>

namespace testsupport {

// A session bus of its own: a dbus-daemon listening in a temporary folder,
// with no services to activate, started with the object and stopped with
// it. Test programs that use D-Bus run on one (ql_test(... BUS)); a test
// that needs a bus nobody else has used starts another.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool isRunning() const { return !address_.isEmpty(); }
    QString address() const { return address_; }
    // Why the daemon did not start, when it did not.
    QString problem() const { return problem_; }

    // A connection of this process to the bus under a name of its own,
    // closed (and its bus names released) when the bus stops.
    QDBusConnection connect(const QString& name);

private:
    void stop();

    // A short name of its own: the socket's path must stay within the
    // 108 bytes a Unix socket address holds.
    QTemporaryDir folder_{QDir::tempPath() + QStringLiteral("/ql-bus-XXXXXX")};
    pid_t daemon_ = -1;
    QString address_;
    QString problem_;
    QStringList names_;
};

// The bus the program's main started for a BUS test program (the one
// DBUS_SESSION_BUS_ADDRESS names), or null.
PrivateBus* programBus();

// A connection to the session bus under a name of its own, closed when it
// goes out of scope: another program on the same bus, whose bus names are
// released with it.
class ScopedBusConnection {
public:
    ScopedBusConnection(const QString& address, const QString& name);
    ~ScopedBusConnection();
    ScopedBusConnection(const ScopedBusConnection&) = delete;
    ScopedBusConnection& operator=(const ScopedBusConnection&) = delete;

    QDBusConnection& operator*() { return connection_; }
    QDBusConnection* operator->() { return &connection_; }

private:
    QString name_;
    QDBusConnection connection_;
};

}  // namespace testsupport
