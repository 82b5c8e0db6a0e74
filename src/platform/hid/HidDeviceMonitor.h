#pragma once

#include "HidDeviceDescription.h"

#include <QList>
#include <QObject>

#include <memory>

class QSocketNotifier;
struct udev;
struct udev_monitor;
struct udev_device;

// The evdev input devices of the machine, found through udev and followed
// as they come and go. The monitor's socket is read on the thread the
// object lives on (the main thread), so the signals need no locking.
class HidDeviceMonitor : public QObject {
    Q_OBJECT

public:
    explicit HidDeviceMonitor(QObject* parent = nullptr);
    ~HidDeviceMonitor() override;

    // Enumerates the present devices and starts watching; false (logged)
    // when udev cannot be reached, and then there are no devices.
    bool start();
    bool isStarted() const { return monitor_ != nullptr; }
    QList<HidDeviceDescription> devices() const { return devices_; }

    // A one-off look at the present devices, without watching.
    static QList<HidDeviceDescription> presentDevices();

signals:
    void deviceAdded(const HidDeviceDescription& device);
    void deviceRemoved(const HidDeviceDescription& device);

private:
    void readMonitor();
    static QList<HidDeviceDescription> enumerate(struct udev* context);

    struct udev* udev_ = nullptr;
    struct udev_monitor* monitor_ = nullptr;
    std::unique_ptr<QSocketNotifier> notifier_;
    QList<HidDeviceDescription> devices_;
};

namespace hiddetail {
// The description of an event node, or a description without devNode when
// the device is not an event node of the input subsystem.
HidDeviceDescription describe(udev_device* device);
}  // namespace hiddetail
