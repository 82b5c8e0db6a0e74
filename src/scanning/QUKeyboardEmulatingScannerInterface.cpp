/*
 * Treats USB keyboards as possible barcode scanners and turns what they type into product codes.
 * The monitor reports devices; each suitable one gets a listening device and a scanner object that
 * assembles its keys into strings. Devices recognised as scanners are grabbed while the
 * application is active, and others are merely listened to. A finished string goes to the focused
 * text field or is searched for codes, which are passed to the host. Both objects of a pair are
 * owned here and leave together, the scanner first.
 */
#include "QUKeyboardEmulatingScannerInterface.h"

#include "HidDevice.h"
#include "HidDeviceMonitor.h"
#include "HidTableLines.h"
#include "MediaIdentifierCodes.h"
#include "QUUSBKeyboardActingAsBarcodeScanner.h"
#include "ScannerHost.h"
#include "ScannerInputLogging.h"

#include <QFile>
#include <QPointer>
#include <QTimer>

namespace {

// Read once, on first use. If the resource cannot be opened the set is empty, and scanners are
// then recognised by name alone.
const QSet<int>& scannerMakers()
{
    static const QSet<int> makers = [] {
        QFile file(QStringLiteral(":/hid/scanner-makers.txt"));
        return file.open(QIODevice::ReadOnly) ? QUKeyboardEmulatingScannerInterface::parseScannerMakers(file.readAll())
                                              : QSet<int>();
    }();
    return makers;
}

}  // namespace

QUKeyboardEmulatingScannerInterface::QUKeyboardEmulatingScannerInterface(ScannerHost* host, HidDeviceMonitor* monitor,
                                                                         QObject* parent)
    : QObject(parent), host_(host), monitor_(monitor)
{
    active_ = host_ && host_->applicationIsActive();
    connect(monitor_, &HidDeviceMonitor::deviceAdded, this, &QUKeyboardEmulatingScannerInterface::deviceAdded);
    connect(monitor_, &HidDeviceMonitor::deviceRemoved, this, &QUKeyboardEmulatingScannerInterface::deviceRemoved);
    if (!monitor_->isStarted())
        monitor_->start();
    // Devices a running monitor announced before the connection above was made are picked up from
    // its list.
    for (const HidDeviceDescription& device : monitor_->devices())
        deviceAdded(device);
}

QUKeyboardEmulatingScannerInterface::~QUKeyboardEmulatingScannerInterface()
{
    // The member list is emptied first, so that a willClose signal during deletion finds nothing
    // to remove and cannot delete anything twice.
    const QList<QUUSBKeyboardActingAsBarcodeScanner*> scanners = scanners_;
    scanners_.clear();
    for (QUUSBKeyboardActingAsBarcodeScanner* scanner : scanners) {
        HidDevice* device = scanner->hidDevice();
        delete scanner;
        delete device;
    }
}

// Takes the first field of each line as a hexadecimal vendor number, so 1a2b becomes 6699. Fields
// that do not parse, and zero, are skipped.
QSet<int> QUKeyboardEmulatingScannerInterface::parseScannerMakers(const QByteArray& text)
{
    QSet<int> makers;
    for (const QList<QByteArray>& fields : HidTableLines::fields(text)) {
        bool ok = false;
        const int vendor = fields.first().toInt(&ok, 16);
        if (ok && vendor > 0)
            makers.insert(vendor);
    }
    return makers;
}

// The wide test: it decides which keyboards are listened to at all. isKnownBarcodeScanner() is the
// narrow one that decides about grabbing.
bool QUKeyboardEmulatingScannerInterface::mightBeBarcodeScanner(const HidDeviceDescription& device)
{
    if (!device.isKeyboard || device.bus != QLatin1String("usb"))
        return false;
    return !device.manufacturer.contains(QLatin1String("Apple")) && !device.name.contains(QLatin1String("Apple"))
        && !device.name.contains(QLatin1String("Internal"));
}

bool QUKeyboardEmulatingScannerInterface::isKnownBarcodeScanner(const HidDeviceDescription& device)
{
    return scannerMakers().contains(device.vendorId)
        || device.name.contains(QLatin1String("barcode"), Qt::CaseInsensitive)
        || device.name.contains(QLatin1String("scanner"), Qt::CaseInsensitive);
}

// A grab keeps the keys from every other program, so it is limited to recognised scanners and to
// the time the application is active. An unrecognised keyboard stays usable for ordinary typing.
bool QUKeyboardEmulatingScannerInterface::shouldGrab(const QUUSBKeyboardActingAsBarcodeScanner* scanner) const
{
    return active_ && scanner->hidDevice() && isKnownBarcodeScanner(scanner->hidDevice()->description());
}

void QUKeyboardEmulatingScannerInterface::deviceAdded(const HidDeviceDescription& device)
{
    if (!mightBeBarcodeScanner(device))
        return;
    auto* hidDevice = new HidDevice(device);
    auto* scanner = new QUUSBKeyboardActingAsBarcodeScanner(hidDevice, this);
    // Chosen before listening starts, so a recognised scanner is opened in the right mode from the
    // beginning.
    hidDevice->setListenInExclusiveMode(shouldGrab(scanner));
    // On failure the pair is discarded before it is connected or listed, so the list holds only
    // devices that started listening.
    if (hidDevice->startListening() != 0) {
        delete scanner;
        delete hidDevice;
        return;
    }
    connect(scanner, &QUUSBKeyboardActingAsBarcodeScanner::sawString, this,
            [this, scanner](const QString& string) { USBKeyboardActingAsBarcodeScannerSawString(scanner, string); });
    connect(scanner, &QUUSBKeyboardActingAsBarcodeScanner::willClose, this,
            &QUKeyboardEmulatingScannerInterface::USBKeyboardActingAsBarcodeScannerWillClose);
    scanners_.append(scanner);
}

void QUKeyboardEmulatingScannerInterface::deviceRemoved(const HidDeviceDescription& device)
{
    for (QUUSBKeyboardActingAsBarcodeScanner* scanner : scanners_) {
        if (scanner->hidDevice() && scanner->hidDevice()->description().sysPath == device.sysPath) {
            USBKeyboardActingAsBarcodeScannerWillClose(scanner);
            // Must leave the loop here, because the call above has removed an entry from the list
            // being iterated.
            return;
        }
    }
}

void QUKeyboardEmulatingScannerInterface::USBKeyboardActingAsBarcodeScannerWillClose(
    QUUSBKeyboardActingAsBarcodeScanner* scanner)
{
    // Removal and a read failure can both report the same scanner; only the first report finds it
    // in the list and goes on.
    if (!scanners_.removeOne(scanner))
        return;
    scanner->close();
    HidDevice* device = scanner->hidDevice();
    // The scanner may be inside its own signal (a device that failed while
    // being read): both go once that returns.
    scanner->deleteLater();
    if (device)
        device->deleteLater();
}

void QUKeyboardEmulatingScannerInterface::setApplicationActive(bool active)
{
    // Set first, as shouldGrab() reads it for each scanner below.
    active_ = active;
    for (QUUSBKeyboardActingAsBarcodeScanner* scanner : scanners_) {
        if (HidDevice* device = scanner->hidDevice())
            device->setListenInExclusiveMode(shouldGrab(scanner));
    }
}

void QUKeyboardEmulatingScannerInterface::USBKeyboardActingAsBarcodeScannerSawString(
    QUUSBKeyboardActingAsBarcodeScanner* scanner, const QString& string)
{
    // Asks the host afresh, since text begun in the foreground may be completed after the
    // application has lost it.
    if (!host_ || !host_->applicationIsActive()) {
        qCDebug(lcScannerInput) << "Keyboard text while in the background, ignored";
        return;
    }
    if (host_->textInputHasFocus()) {
        // A grabbed scanner's keys reached no widget: the field gets the
        // text as if typed. A keyboard read beside the window system
        // already typed it there.
        if (scanner && scanner->hidDevice() && scanner->hidDevice()->isGrabbed())
            host_->typeIntoFocusedTextInput(string, scanner->lastTextEndedWithReturn());
        return;
    }
    const std::optional<QStringList> codes = MediaIdentifierCodes::embeddedMediaIdentifierCodes(string);
    if (!codes) {
        qCDebug(lcScannerInput) << "Keyboard text without a code:" << string;
        return;
    }
    qCInfo(lcScannerInput).noquote() << "Keyboard scanner read" << codes->join(QLatin1String(", "));
    QPointer<QUKeyboardEmulatingScannerInterface> self(this);
    for (const QString& code : *codes) {
        // Each code is delivered from the event loop, after this handler has returned, so whatever
        // the host does with it does not run inside the scanner's signal.
        QTimer::singleShot(0, this, [self, code] {
            if (self && self->host_)
                self->host_->processBarcode(code);
        });
    }
}
