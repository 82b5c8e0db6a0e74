/*
 * Builds the list of selectable devices from two sources: recordings named in an environment
 * variable, read once at construction, and cameras reported by udev. The constructor starts the
 * udev monitor, then scans the devices already present; later events reach readMonitor() through a
 * socket notifier on the object's thread. Scan and events both pass through cameraFromDevice(),
 * which filters and describes a device, and through a check by unique ID that keeps out
 * duplicates. Only events emit signals, so devices found by the scan must be read from devices().
 */
#include "SystemCaptureDevices.h"

#include "CaptureLogging.h"
#include "RecordingCaptureSource.h"

#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>

#include <libudev.h>

#include <cstring>

namespace {

QString udevProperty(udev_device* device, const char* name)
{
    // A property that is not set comes back as null and becomes an empty string, which the callers
    // test for.
    const char* value = udev_device_get_property_value(device, name);
    return value ? QString::fromUtf8(value) : QString();
}

}  // namespace

SystemCaptureDevices::SystemCaptureDevices(QObject* parent) : CaptureDevices(parent)
{
    recordings_ = recordingsFromList(qEnvironmentVariable(RecordingsVariable));
    udev_ = udev_new();
    if (!udev_) {
        qCWarning(lcCapture) << "udev is not available: no cameras are listed";
        return;
    }
    // The "udev" source delivers events after the udev rules have run, so the ID_ properties that
    // cameraFromDevice() reads are already set; the raw "kernel" source would come too early.
    monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    if (monitor_ && udev_monitor_filter_add_match_subsystem_devtype(monitor_, "video4linux", nullptr) >= 0
        && udev_monitor_enable_receiving(monitor_) >= 0) {
        notifier_ = new QSocketNotifier(udev_monitor_get_fd(monitor_), QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, &SystemCaptureDevices::readMonitor);
    } else {
        qCInfo(lcCapture) << "Cameras plugged in later are not noticed: the udev monitor did not start";
    }
    // Enumerated after the monitor is listening, so that no camera plugged
    // in between is missed (one seen twice is listed once).
    udev_enumerate* enumerate = udev_enumerate_new(udev_);
    // The monitor stays in use even when the scan cannot be made.
    if (!enumerate)
        return;
    udev_enumerate_add_match_subsystem(enumerate, "video4linux");
    udev_enumerate_scan_devices(enumerate);
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate))
    {
        udev_device* device = udev_device_new_from_syspath(udev_, udev_list_entry_get_name(entry));
        CaptureDeviceInfo info;
        // deviceWithUniqueId() calls the virtual devices(), which during this constructor already
        // resolves to this class's version; it must not move to the base constructor.
        if (device && cameraFromDevice(device, &info) && deviceWithUniqueId(info.uniqueId).isNull())
            cameras_.append(info);
        if (device)
            udev_device_unref(device);
    }
    udev_enumerate_unref(enumerate);
}

SystemCaptureDevices::~SystemCaptureDevices()
{
    // Deleted before the monitor, whose release closes the descriptor the notifier watches.
    delete notifier_;
    if (monitor_)
        udev_monitor_unref(monitor_);
    if (udev_)
        udev_unref(udev_);
}

CaptureDeviceInfoList SystemCaptureDevices::recordingsFromList(const QString& paths)
{
    CaptureDeviceInfoList recordings;
    for (const QString& path : paths.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        CaptureDeviceInfo info;
        if (!RecordingCaptureSource::frameSizeForPath(path, &info.width, &info.height)) {
            qCWarning(lcCapture).noquote() << "Not a recording (NAME.WxH.yuyv):" << path;
            continue;
        }
        info.kind = CaptureDeviceInfo::Kind::Recording;
        // Made absolute so that the ID built from it does not depend on the working directory when
        // it is saved and looked up later.
        info.path = QFileInfo(path).absoluteFilePath();
        info.uniqueId = QStringLiteral("recording:") + info.path;
        info.name = RecordingCaptureSource::displayNameForPath(path);
        recordings.append(info);
    }
    return recordings;
}

bool SystemCaptureDevices::cameraFromDevice(udev_device* device, CaptureDeviceInfo* info)
{
    const char* node = udev_device_get_devnode(device);
    // Only nodes that capture video: a camera's metadata node is left out.
    if (!node || !udevProperty(device, "ID_V4L_CAPABILITIES").contains(QLatin1String(":capture:")))
        return false;
    info->kind = CaptureDeviceInfo::Kind::Camera;
    info->path = QString::fromUtf8(node);
    QString name = udevProperty(device, "ID_V4L_PRODUCT");
    if (name.isEmpty()) {
        // Without a product property the driver's own name from sysfs is used, trimmed of its
        // newline, and failing that the node's file name, such as "video0".
        const char* attribute = udev_device_get_sysattr_value(device, "name");
        name = attribute ? QString::fromUtf8(attribute).trimmed() : QFileInfo(info->path).fileName();
    }
    info->name = name;
    const QString where = udevProperty(device, "ID_PATH");
    const char* index = udev_device_get_sysattr_value(device, "index");
    // The index tells apart several nodes of one device, which share an ID_PATH: path
    // "pci-0000:00:14.0-usb-0:1:1.0" with index 0 gives "v4l:pci-0000:00:14.0-usb-0:1:1.0:0".
    // Without an ID_PATH the node path must do, though it may change when the camera is plugged in
    // again.
    info->uniqueId =
        where.isEmpty() ? info->path : QStringLiteral("v4l:%1:%2").arg(where, QString::fromUtf8(index ? index : "0"));
    if (udevProperty(device, "ID_BUS") == QLatin1String("usb")) {
        // udev gives the ids as hexadecimal text without a prefix, so "046d" needs base 16. Text
        // that does not parse gives 0, the value for no USB device.
        info->usbVendorId = quint16(udevProperty(device, "ID_VENDOR_ID").toUInt(nullptr, 16));
        info->usbProductId = quint16(udevProperty(device, "ID_MODEL_ID").toUInt(nullptr, 16));
    }
    return true;
}

void SystemCaptureDevices::readMonitor()
{
    // Takes one event per activation; the returned device is owned here and released at the end.
    udev_device* device = udev_monitor_receive_device(monitor_);
    if (!device)
        return;
    const char* actionText = udev_device_get_action(device);
    const QString action = QString::fromUtf8(actionText ? actionText : "");
    const char* node = udev_device_get_devnode(device);
    const QString path = QString::fromUtf8(node ? node : "");
    // Other actions, such as "change", leave the list as it is.
    if (action == QLatin1String("add")) {
        CaptureDeviceInfo info;
        if (cameraFromDevice(device, &info) && deviceWithUniqueId(info.uniqueId).isNull()) {
            qCInfo(lcCapture).noquote() << "Camera connected:" << info.name << info.path;
            // The list is changed before the signal, so a slot that calls devices() already sees
            // the new camera.
            cameras_.append(info);
            emit deviceConnected(info);
        }
    } else if (action == QLatin1String("remove")) {
        // Matched by node path, so a removal needs none of the properties used to build the unique
        // ID. An event without a node has an empty path and matches no camera, as listed ones have
        // a node.
        for (qsizetype k = 0; k < cameras_.size(); ++k) {
            if (cameras_[k].path == path) {
                // Copied out because the signal is sent after the entry has left the list.
                const CaptureDeviceInfo gone = cameras_.takeAt(k);
                qCInfo(lcCapture).noquote() << "Camera disconnected:" << gone.name << gone.path;
                emit deviceDisconnected(gone);
                break;
            }
        }
    }
    udev_device_unref(device);
}
