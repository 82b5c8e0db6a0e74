// The Bluetooth scanner controller against bluetoothd's stand-in
// (python3-dbusmock's BlueZ template on a private bus): the test plays the
// rest of bluetoothd, asking our agent for the PIN and handing serial
// connections to our profile as socket pairs.

#include "BKBluetoothScannerInterface.h"
#include "BluetoothService.h"
#include "BluezMock.h"
#include "QUBluetoothScannerController.h"
#include "RecordingScannerHost.h"
#include "TestSupport.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QSignalSpy>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

using testsupport::eventually;

namespace {

// connectScanner passes this to the mock as the object to hand the connection to, so it has to
// match the path at which the application offers its serial profile.
const QString ProfilePath = QStringLiteral("/org/quindle/library/bluetooth/serialport");
// The major class sits in bits 8 to 12 and the minor in bits 2 to 7, so this is 0x500.
constexpr quint32 CordlessClass = 5u << 8;  // peripheral, minor 0
// 0x100 for major class 1 plus 0x14 for minor class 5 gives 0x114.
constexpr quint32 PenClass = (1u << 8) | (5u << 2);  // computer, minor 5
// The major class here is 2, so the device belongs to neither scanner family, whatever the higher
// service bits say.
constexpr quint32 PhoneClass = 0x5a020c;

// Drains what is waiting and returns at once, with an empty array if there is nothing. The bytes
// are consumed, so a later call returns only what arrived in between.
QByteArray receivedOn(int descriptor)
{
    QByteArray all;
    char buffer[256];
    for (ssize_t n; (n = ::recv(descriptor, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
        all.append(buffer, n);
    return all;
}

class BluetoothScannerControllerTest : public testsupport::BluezMockTest {
protected:
    // GoogleTest runs this before the fixture's members are destroyed, so the controller still
    // exists while the scanner ends close.
    void TearDown() override
    {
        for (int descriptor : scannerEnds)
            ::close(descriptor);
    }

    // Polls only when the test says; a short inquiry.
    void makeController()
    {
        // An hour is far longer than a test runs, so what a test sees comes from its own calls and
        // from bus signals, not from these timers. The 50 ms inquiry lets a search end while the
        // test is waiting.
        QUBluetoothScannerController::Timings timings;
        timings.devicesPollIntervalMs = 3600000;
        timings.radioCheckIntervalMs = 3600000;
        timings.inquiryLengthMs = 50;
        controller = std::make_unique<QUBluetoothScannerController>(&service, &host, timings);
    }

    // Plays bluetoothd asking for a PIN. Refusals come back in the same string, such as "error
    // org.bluez.Error.Rejected", so one comparison covers both a PIN and a rejection.
    QString askAgentForPin(const QString& device)
    {
        const QDBusMessage reply = mock.callAgent(applicationBus.baseService(), QStringLiteral("RequestPinCode"),
                                                  {QVariant::fromValue(QDBusObjectPath(device))});
        return reply.type() == QDBusMessage::ErrorMessage ? QStringLiteral("error ") + reply.errorName()
                                                          : reply.arguments().value(0).toString();
    }

    // Returns the scanner's end of the socket pair. The fixture keeps ownership and closes it in
    // TearDown, so tests must not close it themselves. A negative result fails the test and is not
    // stored.
    int connectScanner(const QString& device)
    {
        const int end = mock.openSerialConnection(applicationBus.baseService(), ProfilePath, device);
        EXPECT_GE(end, 0);
        if (end >= 0)
            scannerEnds.append(end);
        return end;
    }

    // The order of these members matters: they are destroyed from the last to the first, so the
    // controller goes before the host and service it points to, and the service before its bus
    // connection.
    QDBusConnection applicationBus = mock.connect(QStringLiteral("ql-scanner-application"));
    BluetoothService service{applicationBus};
    RecordingScannerHost host;
    std::unique_ptr<QUBluetoothScannerController> controller;
    QList<int> scannerEnds;
};

// Follows one scanner from search through pairing, PIN and serial connection to codes read. Each
// step waits for the bus call that the step before it should cause.
TEST_F(BluetoothScannerControllerTest, WithNoPairedScannerItSearchesPairsTheFirstScannerFoundAndReadsIt)
{
    const QString phone = mock.addDevice(QStringLiteral("00:11:22:33:44:01"), QStringLiteral("Phone"), PhoneClass);
    const QString scanner =
        mock.addDevice(QStringLiteral("00:11:22:33:44:02"), QStringLiteral("Cordless"), CordlessClass);
    // The answer must be in place before the toggle, because the search may ask for pairing as
    // soon as it finds the device.
    ASSERT_TRUE(mock.setPairAnswer(scanner));
    makeController();
    // Both spies are attached before scanning starts, so that no early signal is missed.
    QSignalSpy shown(controller.get(), &QUBluetoothScannerController::sheetShouldShow);
    QSignalSpy ended(controller.get(), &QUBluetoothScannerController::sheetDidEnd);
    EXPECT_EQ(controller->bluetoothScanningToggleMenuItemTitleString(),
              QStringLiteral("Enable Bluetooth Scanning\u2026"));

    controller->toggleBluetoothScanner();
    ASSERT_TRUE(eventually([&] { return shown.size() == 1; }));
    EXPECT_TRUE(controller->bluetoothScanningIsEnabled());
    EXPECT_EQ(controller->bluetoothScanningToggleMenuItemTitleString(), QStringLiteral("Disable Bluetooth Scanning"));
    // No device is paired yet, so the sheet opens on the page for adding one rather than the one
    // for waking one.
    EXPECT_EQ(controller->bluetoothScannersSetupPanelTabIndex(), QUBluetoothScannerController::AddScannerTab);
    EXPECT_EQ(controller->bluetoothScanningSheetTitleString(), QStringLiteral("Add Bluetooth Scanner"));
    EXPECT_TRUE(eventually([&] { return !mock.methodCalls(adapter, QStringLiteral("StartDiscovery")).isEmpty(); }));

    // The phone, found first, is passed over.
    ASSERT_TRUE(eventually([&] { return !mock.methodCalls(scanner, QStringLiteral("Pair")).isEmpty(); }));
    EXPECT_TRUE(mock.methodCalls(phone, QStringLiteral("Pair")).isEmpty());
    // A cordless scanner gets the fixed PIN. The agent answers for the device being paired and
    // rejects the phone, although both are known to bluetoothd.
    EXPECT_EQ(askAgentForPin(scanner), QStringLiteral("4862"));
    EXPECT_EQ(askAgentForPin(phone), QStringLiteral("error org.bluez.Error.Rejected"));
    ASSERT_TRUE(eventually([&] { return !mock.methodCalls(scanner, QStringLiteral("ConnectProfile")).isEmpty(); }));

    const int end = connectScanner(scanner);
    ASSERT_TRUE(eventually([&] { return ended.size() == 1; }));
    // The argument tells how the sheet ended: 1 after a scanner connected, 0 after sheetDone.
    EXPECT_EQ(ended.at(0).at(0).toInt(), 1);
    EXPECT_TRUE(controller->bluetoothScanningIsEnabled());
    EXPECT_FALSE(controller->isSheetUp());
    EXPECT_EQ(controller->bluetoothScanningMenuItemImageName(), QStringLiteral("rovscannerTemplate"));

    // The first line is plain, the second framed by STX with four acknowledge characters, A1B2,
    // after the code. The literal is split after \x02 because a hex escape takes in every hex
    // digit that follows, and the code's digits would become part of it.
    ASSERT_EQ(::write(end,
                      "9780201633610\r\n\x02"
                      "0306406152A1B2\r\n",
                      31),
              31);
    ASSERT_TRUE(eventually([&] { return host.barcodes.size() == 2; }));
    EXPECT_EQ(host.barcodes, (QStringList{QStringLiteral("9780201633610"), QStringLiteral("0306406152")}));
    // Only the framed line is acknowledged, with its last four characters and an ACK byte (0x06).
    // The plain line adds nothing to the reply.
    ASSERT_TRUE(eventually([&] { return receivedOn(end) == QByteArray("A1B2\x06"); }));
}

// A scanner that is already paired is not searched for: the controller asks bluetoothd to connect
// it and keeps the wake page up until a connection arrives.
TEST_F(BluetoothScannerControllerTest, PairedScannersAsleepShowTheWakePageUntilOneConnects)
{
    const QString pen = mock.addDevice(QStringLiteral("00:11:22:33:0A:BC"), QStringLiteral("OPN2002_0042"), PenClass);
    // Pairing is set straight on the mock's device, so the controller finds it paired from the
    // start.
    mock.updateProperties(pen, QStringLiteral("org.bluez.Device1"), {{QStringLiteral("Paired"), true}});
    makeController();
    QSignalSpy ended(controller.get(), &QUBluetoothScannerController::sheetDidEnd);
    controller->toggleBluetoothScanner();
    ASSERT_TRUE(eventually([&] { return controller->isSheetUp(); }));
    EXPECT_EQ(controller->bluetoothScannersSetupPanelTabIndex(), QUBluetoothScannerController::WakeScannerTab);
    EXPECT_EQ(controller->bluetoothScanningSheetTitleString(), QStringLiteral("Wake Bluetooth Scanner"));
    EXPECT_EQ(controller->pairedBluetoothScannerCount(), 1);
    EXPECT_TRUE(controller->wakePageShowsPenScanner());
    EXPECT_FALSE(controller->wakePageShowsCordlessScanner());
    EXPECT_TRUE(mock.methodCalls(adapter, QStringLiteral("StartDiscovery")).isEmpty());
    ASSERT_TRUE(eventually([&] { return !mock.methodCalls(pen, QStringLiteral("ConnectProfile")).isEmpty(); }));
    // The pen family's PIN: the address's last two bytes, space-padded.
    EXPECT_EQ(askAgentForPin(pen), QStringLiteral(" ABC"));
    // The pictures blink while the sheet is up.
    ASSERT_TRUE(eventually([&] { return controller->flashOPNLEDBlue(); }));
    // Seeing the flag on and then off again shows that it alternates and was not merely set once.
    ASSERT_TRUE(eventually([&] { return !controller->flashOPNLEDBlue(); }));

    connectScanner(pen);
    ASSERT_TRUE(eventually([&] { return ended.size() == 1; }));
    EXPECT_EQ(ended.at(0).at(0).toInt(), 1);
    EXPECT_EQ(controller->bluetoothScanningMenuItemImageName(), QStringLiteral("opnscannerTemplate"));
    // Both pictures have to stop animating once the sheet has ended, not only the pen's.
    ASSERT_TRUE(eventually([&] { return !controller->isAnimatingOPNLED() && !controller->isAnimatingROVLED(); }));
}

TEST_F(BluetoothScannerControllerTest, TheRadioTurnedOffShowsTheTurnOnPage)
{
    const QString scanner =
        mock.addDevice(QStringLiteral("00:11:22:33:44:02"), QStringLiteral("LaserChamp 5"), CordlessClass);
    mock.updateProperties(scanner, QStringLiteral("org.bluez.Device1"), {{QStringLiteral("Paired"), true}});
    makeController();
    controller->toggleBluetoothScanner();
    ASSERT_TRUE(eventually([&] { return controller->isSheetUp(); }));
    EXPECT_TRUE(controller->bluetoothRadioIsOn());
    // The periodic radio check is an hour away, so the page has to change because of the adapter's
    // property change.
    mock.updateProperties(adapter, QStringLiteral("org.bluez.Adapter1"), {{QStringLiteral("Powered"), false}});
    ASSERT_TRUE(eventually([&] { return !controller->bluetoothRadioIsOn(); }));
    // The adapter is still present with its power off; available and on are separate states.
    EXPECT_TRUE(controller->bluetoothRadioIsAvailable());
    EXPECT_EQ(controller->bluetoothScannersSetupPanelTabIndex(), QUBluetoothScannerController::TurnBluetoothOnTab);
    EXPECT_EQ(controller->bluetoothScanningSheetTitleString(), QStringLiteral("Turn Bluetooth On"));
    // The scanner is still paired, so the sheet returns to the wake page and not to the add page.
    mock.updateProperties(adapter, QStringLiteral("org.bluez.Adapter1"), {{QStringLiteral("Powered"), true}});
    ASSERT_TRUE(eventually([&] {
        return controller->bluetoothScannersSetupPanelTabIndex() == QUBluetoothScannerController::WakeScannerTab;
    }));
}

TEST_F(BluetoothScannerControllerTest, DoneTurnsScanningOffAndLaterConnectionsAreRefused)
{
    const QString scanner =
        mock.addDevice(QStringLiteral("00:11:22:33:44:02"), QStringLiteral("Cordless"), CordlessClass);
    mock.updateProperties(scanner, QStringLiteral("org.bluez.Device1"), {{QStringLiteral("Paired"), true}});
    makeController();
    QSignalSpy ended(controller.get(), &QUBluetoothScannerController::sheetDidEnd);
    controller->toggleBluetoothScanner();
    ASSERT_TRUE(eventually([&] { return controller->isSheetUp(); }));
    controller->sheetDone();
    // Checked without waiting: sheetDone has to emit sheetDidEnd before it returns.
    ASSERT_EQ(ended.size(), 1);
    EXPECT_EQ(ended.at(0).at(0).toInt(), 0);
    EXPECT_FALSE(controller->bluetoothScanningIsEnabled());
    EXPECT_EQ(controller->bluetoothScanningToggleMenuItemTitleString(),
              QStringLiteral("Enable Bluetooth Scanning\u2026"));
    // The scanner is still paired, yet the agent refuses it because scanning is off.
    EXPECT_EQ(askAgentForPin(scanner), QStringLiteral("error org.bluez.Error.Rejected"));

    // With scanning off a scanner that connects by itself sends no codes.
    const int end = connectScanner(scanner);
    // The mock still hands over a socket pair; the refusal shows only afterwards, when the
    // application closes its end.
    ASSERT_GE(end, 0);
    // recv returns 0 once the other side has closed, and -1 while the connection is open with
    // nothing to read, so this waits for the close itself.
    ASSERT_TRUE(eventually([&] {
        char byte;
        return ::recv(end, &byte, 1, MSG_DONTWAIT) == 0;
    }));
    EXPECT_TRUE(host.barcodes.isEmpty());
}

TEST_F(BluetoothScannerControllerTest, AFailedPairingLetsTheNextSearchTryAgain)
{
    const QString scanner =
        mock.addDevice(QStringLiteral("00:11:22:33:44:02"), QStringLiteral("Cordless"), CordlessClass);
    ASSERT_TRUE(mock.setPairAnswer(scanner, QStringLiteral("org.bluez.Error.AuthenticationFailed")));
    makeController();
    controller->toggleBluetoothScanner();
    ASSERT_TRUE(eventually([&] { return !mock.methodCalls(scanner, QStringLiteral("Pair")).isEmpty(); }));
    // The failed attempt has to be cleared, or the controller would still count as pairing when
    // the next search finds the scanner.
    ASSERT_TRUE(eventually([&] { return controller->pairingWithScannerInterface() == nullptr; }));
    EXPECT_TRUE(controller->isSheetUp());
    EXPECT_EQ(controller->bluetoothScannersSetupPanelTabIndex(), QUBluetoothScannerController::AddScannerTab);
    // Changed before the new search starts, so that the second Pair call succeeds.
    ASSERT_TRUE(mock.setPairAnswer(scanner));
    controller->findMoreScanners();
    // The mock's call log still holds the failed attempt, so two calls mean exactly one retry.
    ASSERT_TRUE(eventually([&] { return mock.methodCalls(scanner, QStringLiteral("Pair")).size() == 2; }));
}

}  // namespace
