#pragma once

#include "HidDeviceDescription.h"

#include <QObject>
#include <QString>

#include <memory>

class QSocketNotifier;
struct libevdev;

// One evdev input device opened through libevdev. Listening opens the
// node (grabbing it when exclusive, so its events reach no other reader:
// not the window system, not a console) and reads its events on the
// thread the object lives on through a socket notifier. A device unplugged
// while listening ends its listening cleanly (listeningEnded).
class HidDevice : public QObject {
    Q_OBJECT

public:
    explicit HidDevice(const HidDeviceDescription& description, QObject* parent = nullptr);
    ~HidDevice() override;

    const HidDeviceDescription& description() const { return description_; }
    QString productName() const { return description_.name; }
    int vendorId() const { return description_.vendorId; }
    int productId() const { return description_.productId; }
    QString location() const { return description_.location; }

    void setListenInExclusiveMode(bool exclusive);
    bool listenInExclusiveMode() const { return exclusive_; }
    bool isListening() const { return evdev_ != nullptr; }
    bool isGrabbed() const { return grabbed_; }

    // 0 when listening (or already listening), else the failure as a
    // negative errno (the device then does not listen); logged.
    int startListening();
    // 0; does nothing when not listening.
    int stopListening();

    // Whether the device reports this key (EV_KEY code), asked of the
    // device itself; opens it briefly when not listening. False when it
    // cannot be opened.
    bool hasKey(unsigned int code) const;

    // libevdev's name of a key code ("KEY_ENTER"), empty when unknown.
    static QString keyName(unsigned int code);
    // The key code of a libevdev name, or -1.
    static int keyCode(const QString& name);

signals:
    // One key event: value 1 pressed, 0 released, 2 repeated.
    void keyEvent(unsigned int code, int value);
    // The device went away or failed while listening; it no longer listens.
    void listeningEnded();

protected:
    // Whether listening may go on once the device is open (hasKey answers
    // from it); a subclass refuses devices it cannot use, logging why.
    virtual bool canListen() { return true; }

private:
    void readEvents();
    void closeDevice();

    HidDeviceDescription description_;
    bool exclusive_ = false;
    bool grabbed_ = false;
    int fd_ = -1;
    libevdev* evdev_ = nullptr;
    std::unique_ptr<QSocketNotifier> notifier_;
};
