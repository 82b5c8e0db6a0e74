// Input devices plugged into a umockdev testbed: found and followed through
// udev, opened and grabbed through libevdev, their keys read as scanners'
// codes and remote buttons.

#include "HidDevice.h"
#include "HidDeviceMonitor.h"
#include "HidRemote.h"
#include "InputTestbed.h"
#include "QUKeyboardEmulatingScannerInterface.h"
#include "QUUSBKeyboardActingAsBarcodeScanner.h"
#include "ScannerHost.h"
#include "TestSupport.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using testsupport::eventually;

namespace {

// Records what the scanner code asks of its host instead of acting on it. The two flags are the
// answers handed to the code under test; the lists and the counter hold what it delivered. The
// flags must be set before the scanners are built, since reading may begin with them.
class FakeHost : public ScannerHost {
public:
    bool active = true;
    bool textFocus = false;
    QStringList barcodes;
    QStringList typed;
    int returns = 0;

    bool applicationIsActive() const override { return active; }
    bool textInputHasFocus() const override { return textFocus; }
    // Return is counted apart from the text, so a code typed once and ended with Return shows as
    // one entry in `typed` and 1 in `returns`.
    void typeIntoFocusedTextInput(const QString& text, bool pressReturn) override
    {
        typed.append(text);
        returns += pressReturn ? 1 : 0;
    }
    void processBarcode(const QString& code) override { barcodes.append(code); }
};

// Answers a pointer into the caller's list, which must outlive it, or null when no device has that
// name. Looking devices up by name leaves the test independent of the order in which they are
// listed.
const HidDeviceDescription* findDevice(const QList<HidDeviceDescription>& devices, const QString& name)
{
    for (const HidDeviceDescription& device : devices) {
        if (device.name == name)
            return &device;
    }
    return nullptr;
}

}  // namespace

TEST(HidDevices, udevDescribesEachKindOfDevice)
{
    InputTestbed testbed;
    testbed.plug(QStringLiteral("scanner"), QStringLiteral("event5"));
    testbed.plug(QStringLiteral("keyboard"), QStringLiteral("event6"));
    testbed.plug(QStringLiteral("remote"), QStringLiteral("event7"));
    const QList<HidDeviceDescription> devices = HidDeviceMonitor::presentDevices();
    struct Case {
        QString name;
        QString node;
        QString bus;
        int vendor;
        bool keyboard;
        bool remote;
    };
    // The receiver has an empty bus name and vendor 0: these two fields may be unset on a device
    // that is otherwise fully described.
    const Case cases[] = {
        {"Barcode Scanner", "/dev/input/event5", "usb", 0x1234, true, false},
        {"Generic USB Keyboard", "/dev/input/event6", "usb", 0x1a2c, true, false},
        {"IR Receiver", "/dev/input/event7", "", 0, false, true},
    };
    // The names in the table differ, so an equal count together with a match for each row means
    // that nothing else was listed.
    ASSERT_EQ(devices.size(), std::size(cases));
    for (const Case& expected : cases) {
        SCOPED_TRACE(expected.name.toStdString());
        const HidDeviceDescription* device = findDevice(devices, expected.name);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->devNode, expected.node);
        EXPECT_EQ(device->bus, expected.bus);
        EXPECT_EQ(device->vendorId, expected.vendor);
        EXPECT_EQ(device->isKeyboard, expected.keyboard);
        EXPECT_EQ(device->isRemoteReceiver, expected.remote);
    }
    EXPECT_EQ(HidRemote::allRemotes(devices).size(), 1);
    // value(0) answers a default description when the list is empty, so a failed filter shows as a
    // wrong name instead of stopping the run.
    EXPECT_EQ(HidRemote::allRemotes(devices).value(0).name, QStringLiteral("IR Receiver"));
}

TEST(HidDevices, monitorFollowsDevicesComingAndGoing)
{
    InputTestbed testbed;
    HidDeviceMonitor monitor;
    // Started before anything is plugged in, so the device seen later can only have come from its
    // uevent and not from a first scan.
    ASSERT_TRUE(monitor.start());
    EXPECT_TRUE(monitor.devices().isEmpty());
    // Both spies are attached before the first plug; a signal sent earlier would go unrecorded.
    QSignalSpy added(&monitor, &HidDeviceMonitor::deviceAdded);
    QSignalSpy removed(&monitor, &HidDeviceMonitor::deviceRemoved);
    const QString sysPath = testbed.plug(QStringLiteral("scanner"), QStringLiteral("event5"));
    ASSERT_TRUE(eventually([&] { return added.size() == 1; }));
    EXPECT_EQ(monitor.devices().value(0).name, QStringLiteral("Barcode Scanner"));
    testbed.unplug(sysPath);
    ASSERT_TRUE(eventually([&] { return removed.size() == 1; }));
    EXPECT_TRUE(monitor.devices().isEmpty());
}

TEST(HidDevices, scannerTypingAReturnedCodeReachesTheLibrary)
{
    struct Case {
        const char* events;
        QString code;
    };
    const Case cases[] = {
        {"scanner.evemu", "9780306406157"},
        // Capitals typed with Shift: a catalogue item number reads.
        {"scanner-capitals.evemu", "B000ABC123"},
    };
    for (const Case& expected : cases) {
        SCOPED_TRACE(expected.events);
        // Locals are destroyed in reverse order, so the scanners go first, then the monitor and
        // the host they point to, and the testbed last. Keep this order of declarations.
        InputTestbed testbed;
        testbed.plug(QStringLiteral("scanner"), QStringLiteral("event5"), QString::fromLatin1(expected.events));
        FakeHost host;
        HidDeviceMonitor monitor;
        QUKeyboardEmulatingScannerInterface scanners(&host, &monitor);
        // The next test expects a grab without this call, so here it must neither undo the grab
        // nor wrap the device a second time.
        scanners.setApplicationActive(true);
        ASSERT_EQ(scanners.USBKeyboardsActingAsBarcodeScanners().size(), 1);
        EXPECT_TRUE(scanners.USBKeyboardsActingAsBarcodeScanners().first()->hidDevice()->isGrabbed());
        ASSERT_TRUE(eventually([&] { return !host.barcodes.isEmpty(); }));
        // The whole list is compared, so a code that arrives in pieces or with its Shift presses
        // lost fails as well.
        EXPECT_EQ(host.barcodes, QStringList{expected.code});
    }
}

TEST(HidDevices, onlyKnownScannersAreGrabbedAndTypeIntoAFocusedField)
{
    InputTestbed testbed;
    testbed.plug(QStringLiteral("scanner"), QStringLiteral("event5"), QStringLiteral("scanner.evemu"));
    testbed.plug(QStringLiteral("keyboard"), QStringLiteral("event6"));
    FakeHost host;
    // With the focus in a text field the same events end up in `typed` and not in `barcodes`. It
    // has to be set before the scanners exist.
    host.textFocus = true;
    HidDeviceMonitor monitor;
    QUKeyboardEmulatingScannerInterface scanners(&host, &monitor);
    const auto wrapped = scanners.USBKeyboardsActingAsBarcodeScanners();
    ASSERT_EQ(wrapped.size(), 2);
    // Grab and name have to agree for both devices: true and true for the scanner, false and false
    // for the keyboard. Grabbing the ordinary keyboard would take its keys away from the rest of
    // the system.
    for (QUUSBKeyboardActingAsBarcodeScanner* scanner : wrapped)
        EXPECT_EQ(scanner->hidDevice()->isGrabbed(), scanner->productName() == QLatin1String("Barcode Scanner"));
    ASSERT_TRUE(eventually([&] { return !host.typed.isEmpty(); }));
    EXPECT_EQ(host.typed, QStringList{QStringLiteral("9780306406157")});
    // The key that ends the code comes as the `pressReturn` flag and is not part of the text.
    EXPECT_EQ(host.returns, 1);
    EXPECT_TRUE(host.barcodes.isEmpty());
    // Going to the background lets the scanner go.
    scanners.setApplicationActive(false);
    // The pointers taken earlier are used again here: going to the background has to release the
    // grab but keep the wrappers alive.
    for (QUUSBKeyboardActingAsBarcodeScanner* scanner : wrapped)
        EXPECT_FALSE(scanner->hidDevice()->isGrabbed());
}

TEST(HidDevices, unpluggedScannerIsDroppedCleanly)
{
    InputTestbed testbed;
    FakeHost host;
    HidDeviceMonitor monitor;
    QUKeyboardEmulatingScannerInterface scanners(&host, &monitor);
    // The interface is built while nothing is plugged in, so both changes below have to reach it
    // through the monitor.
    EXPECT_TRUE(scanners.USBKeyboardsActingAsBarcodeScanners().isEmpty());
    const QString sysPath = testbed.plug(QStringLiteral("scanner"), QStringLiteral("event5"));
    ASSERT_TRUE(eventually([&] { return scanners.USBKeyboardsActingAsBarcodeScanners().size() == 1; }));
    testbed.unplug(sysPath);
    ASSERT_TRUE(eventually([&] { return scanners.USBKeyboardsActingAsBarcodeScanners().isEmpty(); }));
    // No key events were loaded for this device, so its removal must not hand over an empty or
    // half-read code.
    EXPECT_TRUE(host.barcodes.isEmpty());
}

TEST(HidDevices, remoteButtonsBecomeCodesPressedAndReleased)
{
    InputTestbed testbed;
    testbed.plug(QStringLiteral("remote"), QStringLiteral("event7"), QStringLiteral("remote.evemu"));
    std::unique_ptr<HidRemote> remote = HidRemote::firstRemote();
    ASSERT_NE(remote, nullptr);
    QSignalSpy buttons(remote.get(), &HidRemote::buttonPressed);
    // Exclusive mode is chosen before listening starts; the grab checked below follows from it.
    remote->setListenInExclusiveMode(true);
    ASSERT_EQ(remote->startListening(), 0);
    EXPECT_TRUE(remote->isGrabbed());
    EXPECT_EQ(remote->startListening(), 0);  // twice: nothing more
    ASSERT_TRUE(eventually([&] { return buttons.size() == 3; }));
    // Menu down, (repeat: nothing), Menu up, (Esc: not a button), Play.
    const QList<QList<QVariant>> expected{{2, true}, {2, false}, {3, true}};
    // Each entry holds the arguments of one signal, the button and whether it went down: {2, true}
    // is button 2 pressed, {2, false} the same button released.
    EXPECT_EQ(QList<QList<QVariant>>(buttons.begin(), buttons.end()), expected);
    EXPECT_EQ(remote->stopListening(), 0);
    EXPECT_FALSE(remote->isListening());
    // Stopping twice also answers 0, so a caller need not ask isListening() first.
    EXPECT_EQ(remote->stopListening(), 0);
}

TEST(HidDevices, aRemoteThatCannotOpenSaysSoAndDoesNotListen)
{
    InputTestbed testbed;
    HidDeviceDescription nowhere;
    // Only the node is filled in, and the testbed has no such device, so opening it has to fail.
    nowhere.devNode = QStringLiteral("/dev/input/event99");
    HidRemote missing(nowhere);
    // 0 is success and a failure is below zero; the test does not depend on the exact number.
    EXPECT_LT(missing.startListening(), 0);
    EXPECT_FALSE(missing.isListening());
    EXPECT_EQ(missing.stopListening(), 0);
}

TEST(HidDevices, remoteTableNamesEveryButton)
{
    const QHash<unsigned int, int>& table = HidRemote::buttonTable();
    struct Case {
        const char* key;
        int button;
    };
    // Several keys may share one button, such as the three for button 4, so the table can be read
    // from key to button but not backwards.
    const Case cases[] = {
        {"KEY_VOLUMEUP", 0},  {"KEY_UP", 0},           {"KEY_VOLUMEDOWN", 1}, {"KEY_DOWN", 1},        {"KEY_MENU", 2},
        {"KEY_PLAYPAUSE", 3}, {"KEY_ENTER", 3},        {"KEY_FORWARD", 4},    {"KEY_NEXTSONG", 4},    {"KEY_RIGHT", 4},
        {"KEY_BACK", 5},      {"KEY_PREVIOUSSONG", 5}, {"KEY_LEFT", 5},       {"KEY_FASTFORWARD", 6}, {"KEY_REWIND", 7},
    };
    for (const Case& expected : cases) {
        SCOPED_TRACE(expected.key);
        const int code = HidDevice::keyCode(QString::fromLatin1(expected.key));
        // Checked before the cast below, which would turn a negative answer into a huge unsigned
        // key.
        ASSERT_GE(code, 0);
        // The fallback -1 keeps a missing key apart from button 0, which value() would otherwise
        // answer for it.
        EXPECT_EQ(table.value(static_cast<unsigned int>(code), -1), expected.button);
    }
    // Each row was found above, so an equal size means the table holds no key beyond these.
    EXPECT_EQ(table.size(), std::size(cases));
    // Unknown names and malformed lines are skipped; comments ignored.
    const QHash<unsigned int, int> parsed =
        HidRemote::parseButtonTable("# comment\nKEY_NOSUCHKEY 1\nKEY_MENU\nKEY_MENU two\nKEY_MENU 2 # menu\nKEY_UP 0");
    EXPECT_EQ(parsed,
              (QHash<unsigned int, int>{{static_cast<unsigned int>(HidDevice::keyCode("KEY_MENU")), 2},
                                        {static_cast<unsigned int>(HidDevice::keyCode("KEY_UP")), 0}}));
}
