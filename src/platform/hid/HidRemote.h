#pragma once

#include "HidDevice.h"

#include <QHash>
#include <QList>

#include <memory>

// The receiver of an infrared remote control: an input device under the
// kernel's rc subsystem or driven by appleir, or a device that is not a
// keyboard and has the Menu and Play/Pause keys. Its keys become button
// codes through the table in resources/hid/remote-buttons.txt; a release
// reports the button not pressed, and repeats report nothing.
class HidRemote : public HidDevice {
    Q_OBJECT

public:
    explicit HidRemote(const HidDeviceDescription& description, QObject* parent = nullptr);

    // The remotes among the devices, in the devices' order.
    static QList<HidDeviceDescription> allRemotes(const QList<HidDeviceDescription>& devices);
    static QList<HidDeviceDescription> allRemotes();
    // The first remote found, or none.
    static std::unique_ptr<HidRemote> firstRemote();

    // key code → button code, from "KEY_NAME code" lines ('#' comments);
    // lines naming unknown keys are skipped, logged.
    static QHash<unsigned int, int> parseButtonTable(const QByteArray& text);
    static const QHash<unsigned int, int>& buttonTable();

    int remoteId() const { return remoteId_; }
    void setRemoteId(int remoteId) { remoteId_ = remoteId; }

signals:
    void buttonPressed(int button, bool pressedDown);

protected:
    bool canListen() override;

private:
    void takeKey(unsigned int code, int value);

    int remoteId_ = 0;
};
