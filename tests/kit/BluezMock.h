#pragma once

#include "PrivateBus.h"

#include <QDBusConnection>
#include <QList>
#include <QProcess>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <gtest/gtest.h>

namespace testsupport {

// bluetoothd's stand-in: python3-dbusmock's BlueZ template on a private bus
// of its own (the one a program is pointed at as DBUS_SYSTEM_BUS_ADDRESS).
// The test plays the rest of bluetoothd through connection(): it adds
// adapters and devices, changes their properties, reads which methods our
// side called, and calls our agent and profile as bluetoothd would.
class BluezMock {
public:
    // Later: only the bus is started, so that its address can be given to
    // a program before it opens its system bus; start() adds the stand-in
    // once an application object's event loop can wait for it.
    enum class Start { Now, Later };

    explicit BluezMock(Start when = Start::Now);
    ~BluezMock();
    BluezMock(const BluezMock&) = delete;
    BluezMock& operator=(const BluezMock&) = delete;

    // Starts the stand-in on the bus; false (with problem()) when it does
    // not start, or when there is no application object to wait with.
    bool start();
    bool isRunning() const { return running_; }
    QString problem() const { return problem_; }
    QString address() const { return bus_.address(); }
    // The test's own connection to the bus (bluetoothd's side).
    QDBusConnection connection() const { return connection_; }
    // A further connection of this process (the application's side).
    QDBusConnection connect(const QString& name) { return bus_.connect(name); }

    // An adapter, powered; its object path.
    QString addAdapter(const QString& name = QStringLiteral("hci0"));
    // An unpaired, unconnected device of the class and name; its path.
    QString addDevice(const QString& address, const QString& name, quint32 classOfDevice,
                      const QString& adapter = QStringLiteral("hci0"));
    // Changes properties, signalled as bluetoothd does.
    bool updateProperties(const QString& path, const QString& interface, const QVariantMap& properties);
    // Pair marks the device paired (keeping its class) and succeeds, or
    // fails with the BlueZ error given.
    bool setPairAnswer(const QString& devicePath, const QString& errorName = QString());
    // The calls of a method made to an object, each with its arguments.
    QList<QVariantList> methodCalls(const QString& path, const QString& method) const;
    void clearCalls(const QString& path);

    // One end of a connected socket pair handed to the profile at
    // `profilePath` of the bus name `destination` (NewConnection, as
    // bluetoothd calls it; the reply is not waited for); the other end is
    // returned (the caller closes it), or -1.
    int openSerialConnection(const QString& destination, const QString& profilePath, const QString& devicePath);

    // A call of bluetoothd's to our agent at `destination` (our side's bus
    // name), answered while this waits (our side may be this very thread).
    QDBusMessage callAgent(const QString& destination, const QString& method, const QVariantList& arguments);

private:
    QDBusMessage mockCall(const QString& path, const QString& method, const QVariantList& arguments) const;

    PrivateBus bus_;
    QDBusConnection connection_{QString()};
    QProcess process_;
    bool running_ = false;
    QString problem_;
};

// Tests on bluetoothd's stand-in with one powered adapter, hci0.
class BluezMockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mock.isRunning()) << mock.problem().toStdString();
        adapter = mock.addAdapter();
        ASSERT_FALSE(adapter.isEmpty());
    }

    BluezMock mock;
    QString adapter;
};

}  // namespace testsupport
