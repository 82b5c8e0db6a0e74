#pragma once

#include "CaptureDevices.h"

#include <QString>

class QSocketNotifier;
struct udev;
struct udev_device;
struct udev_monitor;

// The machine's cameras: video4linux capture devices found through udev and
// followed as they are plugged in and out, after the recordings named in
// QL_CAPTURE_RECORDINGS (paths separated by colons), which play as cameras.
class SystemCaptureDevices : public CaptureDevices {
    Q_OBJECT
public:
    static inline const char* RecordingsVariable = "QL_CAPTURE_RECORDINGS";

    explicit SystemCaptureDevices(QObject* parent = nullptr);
    ~SystemCaptureDevices() override;

    CaptureDeviceInfoList devices() const override { return recordings_ + cameras_; }

    // The cameras a colon-separated list of recording paths names; paths
    // that name no recording (not ending in .yuyv) are left out.
    static CaptureDeviceInfoList recordingsFromList(const QString& paths);

private:
    void readMonitor();
    static bool cameraFromDevice(udev_device* device, CaptureDeviceInfo* info);

    CaptureDeviceInfoList recordings_;
    CaptureDeviceInfoList cameras_;
    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    QSocketNotifier* notifier_ = nullptr;
};
