/*
 * Runs a BluetoothService against a mocked bluetoothd on a test bus and checks both directions of
 * the traffic: what the service reports of the adapter and devices, and what it calls or answers
 * over D-Bus. The tests act through the mock, then poll the service or spy on its signals, because
 * each change reaches it asynchronously over the bus. The fixture starts a fresh service for each
 * of its tests and waits for ready before the test body runs. The last test leaves the mock out,
 * so that nothing answers for BlueZ.
 */
#include "BluetoothService.h"
#include "BluetoothSerialSocket.h"
#include "BluezMock.h"
#include "TestSupport.h"

#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <unistd.h>

using testsupport::eventually;

namespace {

// Both paths are spelled out here and not taken from the service, so a change of either one there
// shows up as a failed comparison.
const QString AgentPath = QStringLiteral("/org/quindle/library/bluetooth/agent");
const QString ProfilePath = QStringLiteral("/org/quindle/library/bluetooth/serialport");
// Major class 5 (peripheral), minor 0.
constexpr quint32 PeripheralClass = 0x000500;

// A service on its own bus connection beside the mock's. The adapter path and the mock itself come
// from the base fixture.
class BluetoothServiceTest : public testsupport::BluezMockTest {
protected:
    // A fatal assertion in the base SetUp leaves only that function, hence the wrapper, which
    // stops here too. The spy has to exist before start(), or an early ready could be missed and
    // the wait would run out.
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(BluezMockTest::SetUp());
        service = std::make_unique<BluetoothService>(applicationBus);
        QSignalSpy ready(service.get(), &BluetoothService::ready);
        service->start();
        ASSERT_TRUE(ready.wait(10000));
    }

    // Calls the service's agent from the mock's side, as bluetoothd does during pairing. The
    // unique bus name of applicationBus is the address, since that is the connection the service
    // was given.
    QDBusMessage callAgent(const QString& method, const QVariantList& arguments)
    {
        return mock.callAgent(applicationBus.baseService(), method, arguments);
    }

    // Declared before service and so destroyed after it: the connection is still there while the
    // service is torn down.
    QDBusConnection applicationBus = mock.connect(QStringLiteral("ql-bluetooth-application"));
    std::unique_ptr<BluetoothService> service;
};

TEST_F(BluetoothServiceTest, FollowsTheAdapterAndItsDevicesAsBluetoothdChangesThem)
{
    EXPECT_TRUE(service->adapterIsAvailable());
    EXPECT_TRUE(service->adapterIsPowered());
    EXPECT_TRUE(service->devices().isEmpty());

    const QString first =
        mock.addDevice(QStringLiteral("00:11:22:33:44:55"), QStringLiteral("Cordless"), PeripheralClass);
    const QString second = mock.addDevice(QStringLiteral("00:11:22:33:44:66"), QStringLiteral("Phone"), 0x5a020c);
    ASSERT_TRUE(eventually([&] { return service->devices().size() == 2; }));
    // The class is awaited on its own, as the device count says nothing about its properties. The
    // count comes first because device(first) is dereferenced here.
    ASSERT_TRUE(eventually([&] { return service->device(first)->classOfDevice == PeripheralClass; }));
    const QList<BluetoothDevice> devices = service->devices();
    EXPECT_EQ(devices.at(0).path, first);
    EXPECT_EQ(devices.at(0).address, QStringLiteral("00:11:22:33:44:55"));
    EXPECT_EQ(devices.at(0).name, QStringLiteral("Cordless"));
    EXPECT_FALSE(devices.at(0).paired);
    EXPECT_EQ(devices.at(1).path, second);

    mock.updateProperties(first, QStringLiteral("org.bluez.Device1"),
                          {{QStringLiteral("Paired"), true}, {QStringLiteral("Connected"), true}});
    // Paired and Connected travel in one property update, so once the first is seen the second
    // needs no wait of its own.
    ASSERT_TRUE(eventually([&] { return service->device(first)->paired; }));
    EXPECT_TRUE(service->device(first)->connected);

    QSignalSpy adapterChanged(service.get(), &BluetoothService::adapterChanged);
    mock.updateProperties(adapter, QStringLiteral("org.bluez.Adapter1"), {{QStringLiteral("Powered"), false}});
    // An adapter that is switched off is still there: only the powered state may change, not the
    // availability checked next.
    ASSERT_TRUE(eventually([&] { return !service->adapterIsPowered(); }));
    EXPECT_TRUE(service->adapterIsAvailable());

    // The device is removed by a plain bus call to the adapter and not through the service, which
    // therefore has to learn of it from the bus.
    QDBusMessage remove = QDBusMessage::createMethodCall(
        QStringLiteral("org.bluez"), adapter, QStringLiteral("org.bluez.Adapter1"), QStringLiteral("RemoveDevice"));
    remove << QVariant::fromValue(QDBusObjectPath(second));
    mock.connection().call(remove);
    ASSERT_TRUE(eventually([&] { return service->devices().size() == 1; }));
}

TEST_F(BluetoothServiceTest, RegistersItsAgentAndTheSerialPortProfile)
{
    // SetUp has waited for ready alone, so the registration calls are polled for. Each recorded
    // call is a list of its arguments; value(0) of a list that is too short gives an empty value
    // and fails the comparison without a crash.
    ASSERT_TRUE(eventually(
        [&] { return mock.methodCalls(QStringLiteral("/org/bluez"), QStringLiteral("RegisterAgent")).size() == 1; }));
    const QVariantList agent = mock.methodCalls(QStringLiteral("/org/bluez"), QStringLiteral("RegisterAgent")).value(0);
    EXPECT_EQ(agent.value(0).value<QDBusObjectPath>().path(), AgentPath);
    ASSERT_TRUE(eventually(
        [&] { return mock.methodCalls(QStringLiteral("/org/bluez"), QStringLiteral("RegisterProfile")).size() == 1; }));
    const QVariantList profile =
        mock.methodCalls(QStringLiteral("/org/bluez"), QStringLiteral("RegisterProfile")).value(0);
    EXPECT_EQ(profile.value(0).value<QDBusObjectPath>().path(), ProfilePath);
    EXPECT_EQ(profile.value(1).toString(), BluetoothService::SerialPortUuid);
}

TEST_F(BluetoothServiceTest, DiscoveryStartsAndStopsOnTheAdapter)
{
    service->startDiscovery();
    ASSERT_TRUE(eventually([&] { return service->isDiscovering(); }));
    service->stopDiscovery();
    ASSERT_TRUE(eventually([&] { return !service->isDiscovering(); }));
}

// The PIN provider decides which devices count as ours: a path it answers with a PIN is accepted,
// one it answers with an empty string is refused.
TEST_F(BluetoothServiceTest, TheAgentGivesThePinOnlyForDevicesWePair)
{
    const QString scanner =
        mock.addDevice(QStringLiteral("00:11:22:33:44:55"), QStringLiteral("Cordless"), PeripheralClass);
    service->setPinCodeProvider(
        [scanner](const QString& path) { return path == scanner ? QStringLiteral("4862") : QString(); });

    const QDBusMessage ours =
        callAgent(QStringLiteral("RequestPinCode"), {QVariant::fromValue(QDBusObjectPath(scanner))});
    ASSERT_EQ(ours.type(), QDBusMessage::ReplyMessage) << ours.errorMessage().toStdString();
    EXPECT_EQ(ours.arguments().value(0).toString(), QStringLiteral("4862"));

    // A well-formed device path under the same adapter, but one for which the provider has no PIN.
    const QDBusObjectPath stranger(adapter + QStringLiteral("/dev_00_99_99_99_99_99"));
    struct Case {
        const char* method;
        QVariantList arguments;
    };
    // Each entry carries the arguments its agent method takes. The suffix in 123456u matters,
    // because a passkey is an unsigned 32-bit value in the D-Bus signature.
    const Case refused[] = {
        {"RequestPinCode", {QVariant::fromValue(stranger)}},
        {"RequestPasskey", {QVariant::fromValue(stranger)}},
        {"RequestConfirmation", {QVariant::fromValue(stranger), 123456u}},
        {"AuthorizeService", {QVariant::fromValue(stranger), BluetoothService::SerialPortUuid}},
    };
    for (const Case& c : refused) {
        const QDBusMessage reply = callAgent(QString::fromLatin1(c.method), c.arguments);
        EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage) << c.method;
        EXPECT_EQ(reply.errorName(), QStringLiteral("org.bluez.Error.Rejected")) << c.method;
    }
    // The same passkey that was refused for the stranger is confirmed here, so the device decides
    // and not the number.
    const QDBusMessage confirmed =
        callAgent(QStringLiteral("RequestConfirmation"), {QVariant::fromValue(QDBusObjectPath(scanner)), 123456u});
    EXPECT_EQ(confirmed.type(), QDBusMessage::ReplyMessage);
}

TEST_F(BluetoothServiceTest, PairingReportsBluetoothdsAnswer)
{
    const QString good =
        mock.addDevice(QStringLiteral("00:11:22:33:44:55"), QStringLiteral("Cordless"), PeripheralClass);
    const QString bad =
        mock.addDevice(QStringLiteral("00:11:22:33:44:66"), QStringLiteral("Cordless"), PeripheralClass);
    // Without an error name the mock lets pairing succeed; with one it fails with that error. Both
    // answers are set before pair() is called.
    ASSERT_TRUE(mock.setPairAnswer(good));
    ASSERT_TRUE(mock.setPairAnswer(bad, QStringLiteral("org.bluez.Error.AuthenticationFailed")));
    ASSERT_TRUE(eventually([&] { return service->devices().size() == 2; }));
    QSignalSpy finished(service.get(), &BluetoothService::pairingFinished);

    service->pair(good);
    ASSERT_TRUE(eventually([&] { return finished.size() == 1; }));
    EXPECT_EQ(finished.at(0).at(0).toString(), good);
    EXPECT_TRUE(finished.at(0).at(1).toString().isEmpty());
    // The paired flag is awaited separately from pairingFinished, since the signal and the
    // property change are two messages. The class checked next must survive that update.
    ASSERT_TRUE(eventually([&] { return service->device(good)->paired; }));
    EXPECT_EQ(service->device(good)->classOfDevice, PeripheralClass);

    service->pair(bad);
    ASSERT_TRUE(eventually([&] { return finished.size() == 2; }));
    // Only the start is compared, which leaves room for a message after the error name.
    EXPECT_TRUE(finished.at(1).at(1).toString().startsWith(QStringLiteral("org.bluez.Error.AuthenticationFailed")));
    EXPECT_FALSE(service->device(bad)->paired);
}

// Two steps are kept apart: the service asks for the profile with ConnectProfile, and the socket
// comes later, when the mock hands a connection to the registered profile object.
TEST_F(BluetoothServiceTest, TheSerialPortIsAskedForAndItsSocketArrivesThroughTheProfile)
{
    const QString scanner =
        mock.addDevice(QStringLiteral("00:11:22:33:44:55"), QStringLiteral("Cordless"), PeripheralClass);
    ASSERT_TRUE(eventually([&] { return service->devices().size() == 1; }));
    QSignalSpy connectFinished(service.get(), &BluetoothService::serialPortConnectFinished);
    service->connectSerialPort(scanner);
    ASSERT_TRUE(eventually([&] { return connectFinished.size() == 1; }));
    const QList<QVariantList> calls = mock.methodCalls(scanner, QStringLiteral("ConnectProfile"));
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls.at(0).value(0).toString(), BluetoothService::SerialPortUuid);

    BluetoothSerialSocket* socket = nullptr;
    QString device;
    // Connected before the mock opens the line, so the signal cannot slip by. The lambda stores
    // its arguments for the checks below.
    QObject::connect(service.get(), &BluetoothService::serialConnectionOpened,
                     [&](const QString& path, BluetoothSerialSocket* opened) {
                         device = path;
                         socket = opened;
                     });
    const int scannerEnd = mock.openSerialConnection(applicationBus.baseService(), ProfilePath, scanner);
    ASSERT_GE(scannerEnd, 0);
    ASSERT_TRUE(eventually([&] { return socket != nullptr; }));
    EXPECT_EQ(device, scanner);
    ASSERT_EQ(::write(scannerEnd, "0123\r\n", 6), 6);
    // readAll() returns just what has arrived, so all six bytes (four digits, CR and LF) are
    // awaited first.
    ASSERT_TRUE(eventually([&] { return socket->bytesAvailable() == 6; }));
    EXPECT_EQ(socket->readAll(), QByteArray("0123\r\n"));
    ::close(scannerEnd);
    // Closing the scanner's end has to reach the service's socket as the end of the connection.
    ASSERT_TRUE(eventually([&] { return !socket->isOpen(); }));
}

// A private bus without a mock: nobody owns org.bluez, yet ready must still be emitted, or a
// caller waiting for it would hang on a machine without Bluetooth.
TEST(BluetoothServiceWithoutBluetoothd, IsReadyWithNoAdapter)
{
    testsupport::PrivateBus bus;
    ASSERT_TRUE(bus.isRunning()) << bus.problem().toStdString();
    BluetoothService service(bus.connect(QStringLiteral("ql-bluetooth-alone")));
    QSignalSpy ready(&service, &BluetoothService::ready);
    service.start();
    ASSERT_TRUE(ready.wait(10000));
    EXPECT_FALSE(service.adapterIsAvailable());
    EXPECT_FALSE(service.adapterIsPowered());
    EXPECT_TRUE(service.devices().isEmpty());
    service.startDiscovery();  // nothing to start it on: no call, no crash
    EXPECT_FALSE(service.isDiscovering());
}

}  // namespace
