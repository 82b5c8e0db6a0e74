#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include "HidDevice.h"

// One keyboard read as a barcode scanner: its key presses become text, sent
// on Return or after a pause of PauseMilliseconds, whichever comes first.
// Keys are evdev codes, so no keyboard layout changes what a key means.
// Letters come out small, or capital with Shift held; modifiers add
// nothing; any other key adds "-".
class QUUSBKeyboardActingAsBarcodeScanner : public QObject {
    Q_OBJECT

public:
    static constexpr int PauseMilliseconds = 300;

    // Reads `device` (not owned; may be null for a reader fed by hand).
    explicit QUUSBKeyboardActingAsBarcodeScanner(HidDevice* device, QObject* parent = nullptr);
    ~QUUSBKeyboardActingAsBarcodeScanner() override;

    HidDevice* hidDevice() const { return device_; }
    QString accumulatedDigits() const { return accumulated_; }
    // Whether the text last sent was ended by Return (not by a pause).
    bool lastTextEndedWithReturn() const { return endedWithReturn_; }
    QString productName() const;

    // One key event (value 1 pressed, 0 released, 2 repeated).
    void takeKey(unsigned int code, int value);
    // The text one key press adds with Shift up or down.
    static QString textForKey(unsigned int code, bool shift);

    // Stops reading the device; logged as "REMOVING: ".
    void close();

signals:
    void sawString(const QString& string);
    // The device is gone (unplugged or failed); the reader's text is dropped.
    void willClose(QUUSBKeyboardActingAsBarcodeScanner* scanner);

private:
    void sendBarcodeToDelegate();
    void deviceEnded();

    QPointer<HidDevice> device_;
    QString accumulated_;
    QTimer pause_;
    bool leftShift_ = false;
    bool rightShift_ = false;
    bool closed_ = false;
    bool endedWithReturn_ = false;
};
