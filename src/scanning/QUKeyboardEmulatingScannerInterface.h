#pragma once

#include "HidDeviceDescription.h"

#include <QList>
#include <QObject>
#include <QSet>

class HidDeviceMonitor;
class QUUSBKeyboardActingAsBarcodeScanner;
class ScannerHost;

// Watches every USB keyboard and reads each external one as a barcode
// scanner: the identifier codes in what it types go to the library, unless
// the user is typing into a text field. Keyboards come and go freely.
//
// A known scanner (its USB vendor makes scanners, or its name says
// "barcode" or "scanner") is grabbed while the application is active, so
// its keys reach no widget; a text field with focus then gets its text
// typed instead. Other keyboards are read beside the window system, never
// grabbed, so a real keyboard keeps typing.
class QUKeyboardEmulatingScannerInterface : public QObject {
    Q_OBJECT

public:
    // `monitor` (not owned) is started when it is not already.
    QUKeyboardEmulatingScannerInterface(ScannerHost* host, HidDeviceMonitor* monitor, QObject* parent = nullptr);
    ~QUKeyboardEmulatingScannerInterface() override;

    QList<QUUSBKeyboardActingAsBarcodeScanner*> USBKeyboardsActingAsBarcodeScanners() const { return scanners_; }

    // Grabs the known scanners while active, lets them go otherwise.
    void setApplicationActive(bool active);

    // Whether a keyboard is wrapped at all: USB, not built in, not Apple's.
    static bool mightBeBarcodeScanner(const HidDeviceDescription& device);
    // Whether it is known to be a scanner rather than a real keyboard.
    static bool isKnownBarcodeScanner(const HidDeviceDescription& device);
    // Vendor ids from "hhhh maker" lines ('#' comments).
    static QSet<int> parseScannerMakers(const QByteArray& text);

    // What a wrapped keyboard typed: its codes go to the library on the
    // next pass of the event loop, one by one.
    void USBKeyboardActingAsBarcodeScannerSawString(QUUSBKeyboardActingAsBarcodeScanner* scanner,
                                                    const QString& string);
    void USBKeyboardActingAsBarcodeScannerWillClose(QUUSBKeyboardActingAsBarcodeScanner* scanner);

private:
    void deviceAdded(const HidDeviceDescription& device);
    void deviceRemoved(const HidDeviceDescription& device);
    bool shouldGrab(const QUUSBKeyboardActingAsBarcodeScanner* scanner) const;

    ScannerHost* host_;
    HidDeviceMonitor* monitor_;
    QList<QUUSBKeyboardActingAsBarcodeScanner*> scanners_;
    bool active_ = false;
};
