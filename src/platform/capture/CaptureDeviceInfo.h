#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

// One camera the user may choose: a video4linux capture device, or a
// recording of raw YUYV frames played as if it were one.
struct CaptureDeviceInfo {
    enum class Kind { Camera, Recording };

    Kind kind = Kind::Camera;
    // Stable while the device stays where it is plugged (the udev ID_PATH of
    // a camera, the absolute file path of a recording): saved as the user's
    // choice.
    QString uniqueId;
    QString name;
    // The device node (/dev/video0) or the recording's file.
    QString path;
    // USB vendor and product, 0 when not a USB device.
    quint16 usbVendorId = 0;
    quint16 usbProductId = 0;
    // A recording's frame size.
    int width = 0;
    int height = 0;

    bool isNull() const { return uniqueId.isEmpty(); }
    friend bool operator==(const CaptureDeviceInfo& a, const CaptureDeviceInfo& b)
    {
        return a.kind == b.kind && a.uniqueId == b.uniqueId && a.name == b.name && a.path == b.path
            && a.usbVendorId == b.usbVendorId && a.usbProductId == b.usbProductId && a.width == b.width
            && a.height == b.height;
    }
};

using CaptureDeviceInfoList = QList<CaptureDeviceInfo>;

Q_DECLARE_METATYPE(CaptureDeviceInfo)
