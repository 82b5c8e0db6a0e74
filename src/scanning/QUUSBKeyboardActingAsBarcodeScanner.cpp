/*
 * Turns one keyboard's key events into whole texts. takeKey() keeps the Shift state, translates
 * presses through textForKey() and gathers the result in accumulated_; Return or the pause timer
 * then leads to sendBarcodeToDelegate(), which empties the buffer and emits it. When the device
 * ends, the buffer is dropped instead, while close() cuts the connection from this side and is
 * also run by the destructor.
 */
#include "QUUSBKeyboardActingAsBarcodeScanner.h"

#include "HidDevice.h"
#include "ScannerInputLogging.h"

#include <linux/input-event-codes.h>

#include <array>

namespace {

// The letter keys in evdev's order, which follows the keyboard's rows.
struct LetterKey {
    unsigned int code;
    char letter;
};
constexpr std::array<LetterKey, 26> LetterKeys{{
    {KEY_A, 'a'}, {KEY_B, 'b'}, {KEY_C, 'c'}, {KEY_D, 'd'}, {KEY_E, 'e'}, {KEY_F, 'f'}, {KEY_G, 'g'},
    {KEY_H, 'h'}, {KEY_I, 'i'}, {KEY_J, 'j'}, {KEY_K, 'k'}, {KEY_L, 'l'}, {KEY_M, 'm'}, {KEY_N, 'n'},
    {KEY_O, 'o'}, {KEY_P, 'p'}, {KEY_Q, 'q'}, {KEY_R, 'r'}, {KEY_S, 's'}, {KEY_T, 't'}, {KEY_U, 'u'},
    {KEY_V, 'v'}, {KEY_W, 'w'}, {KEY_X, 'x'}, {KEY_Y, 'y'}, {KEY_Z, 'z'},
}};

// Caps Lock counts here too, and its state is not kept, so the case of a letter depends on Shift
// alone.
bool isModifier(unsigned int code)
{
    switch (code) {
    case KEY_LEFTSHIFT:
    case KEY_RIGHTSHIFT:
    case KEY_LEFTCTRL:
    case KEY_RIGHTCTRL:
    case KEY_LEFTALT:
    case KEY_RIGHTALT:
    case KEY_LEFTMETA:
    case KEY_RIGHTMETA:
    case KEY_CAPSLOCK:
    case KEY_NUMLOCK:
    case KEY_COMPOSE:
        return true;
    default:
        return false;
    }
}

}  // namespace

QUUSBKeyboardActingAsBarcodeScanner::QUUSBKeyboardActingAsBarcodeScanner(HidDevice* device, QObject* parent)
    : QObject(parent), device_(device)
{
    pause_.setSingleShot(true);
    pause_.setInterval(PauseMilliseconds);
    connect(&pause_, &QTimer::timeout, this, &QUUSBKeyboardActingAsBarcodeScanner::sendBarcodeToDelegate);
    if (device_) {
        connect(device_, &HidDevice::keyEvent, this, &QUUSBKeyboardActingAsBarcodeScanner::takeKey);
        connect(device_, &HidDevice::listeningEnded, this, &QUUSBKeyboardActingAsBarcodeScanner::deviceEnded);
        qCInfo(lcScannerInput).noquote() << "ADDING: \"" + device_->productName() + "\"";
    }
}

QUUSBKeyboardActingAsBarcodeScanner::~QUUSBKeyboardActingAsBarcodeScanner()
{
    close();
}

QString QUUSBKeyboardActingAsBarcodeScanner::productName() const
{
    return device_ ? device_->productName() : QString();
}

QString QUUSBKeyboardActingAsBarcodeScanner::textForKey(unsigned int code, bool shift)
{
    if (isModifier(code))
        return {};
    for (const LetterKey& key : LetterKeys) {
        if (key.code == code)
            return QString(QLatin1Char(shift ? char(key.letter - 'a' + 'A') : key.letter));
    }
    // KEY_1 to KEY_9 have consecutive codes: KEY_3 is two past KEY_1 and gives '3'. KEY_0 comes
    // after KEY_9, so it needs its own test. Shift changes no digit.
    if (code >= KEY_1 && code <= KEY_9)
        return QString(QLatin1Char(char('1' + (code - KEY_1))));
    if (code == KEY_0)
        return QStringLiteral("0");
    return QStringLiteral("-");
}

void QUUSBKeyboardActingAsBarcodeScanner::takeKey(unsigned int code, int value)
{
    // Shift is followed before releases are filtered out below; otherwise it would stay down after
    // its first press.
    if (code == KEY_LEFTSHIFT)
        leftShift_ = value != 0;
    else if (code == KEY_RIGHTSHIFT)
        rightShift_ = value != 0;
    if (value != 1)
        return;
    if (code == KEY_ENTER || code == KEY_KPENTER) {
        qCDebug(lcScannerInput) << "got carriage return";
        // Without this the timer would fire after the Return and send a second, empty text.
        pause_.stop();
        // The flag holds only while sawString() is being emitted, so a receiver must ask
        // lastTextEndedWithReturn() inside a directly connected slot.
        endedWithReturn_ = true;
        sendBarcodeToDelegate();
        endedWithReturn_ = false;
        return;
    }
    const QString text = textForKey(code, leftShift_ || rightShift_);
    if (text.isEmpty())
        return;
    accumulated_ += text;
    // Starting a running timer restarts it, so the pause is counted from the last key.
    pause_.start();
}

void QUUSBKeyboardActingAsBarcodeScanner::sendBarcodeToDelegate()
{
    // The buffer is emptied before the signal, so keys taken during a slot begin a new text.
    const QString text = accumulated_;
    accumulated_.clear();
    emit sawString(text);
}

void QUUSBKeyboardActingAsBarcodeScanner::deviceEnded()
{
    // Unplugged mid-code: the half-typed text is no code.
    pause_.stop();
    accumulated_.clear();
    emit willClose(this);
}

void QUUSBKeyboardActingAsBarcodeScanner::close()
{
    if (closed_)
        return;
    closed_ = true;
    pause_.stop();
    if (device_) {
        qCInfo(lcScannerInput).noquote() << "REMOVING: \"" + device_->productName() + "\"";
        // Disconnected first, so that stopping the device cannot come back through deviceEnded().
        disconnect(device_, nullptr, this, nullptr);
        device_->stopListening();
    }
}
