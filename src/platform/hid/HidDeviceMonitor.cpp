/*
 * Finds event nodes through libudev and keeps devices_ in step with them. start() opens the
 * monitor socket first, then lists what is present; from then on each socket activation runs
 * readMonitor(), which updates the list and emits the matching signal. Both paths build their
 * entries with hiddetail::describe() and drop those without a devNode, so the list holds event
 * nodes only. Entries are matched by sysPath.
 */
#include "HidDeviceMonitor.h"

#include "HidLogging.h"

#include <QSocketNotifier>

#include <libudev.h>

namespace {

QString text(const char* value)
{
    return value ? QString::fromUtf8(value) : QString();
}

QString property(udev_device* device, const char* key)
{
    return text(udev_device_get_property_value(device, key));
}

// udev quotes NAME ("\"Barcode Scanner\"").
QString unquoted(QString value)
{
    // The size test keeps a lone quote character, which both starts and ends with a quote, from
    // being cut.
    if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
        value = value.mid(1, value.size() - 2);
    return value;
}

int hexNumber(const QString& value)
{
    bool ok = false;
    // Read as hexadecimal with or without leading zeros: "046d" gives 1133. Empty or malformed
    // text gives 0, which describe() takes as unknown.
    const int number = value.toInt(&ok, 16);
    return ok ? number : 0;
}

bool drivenByAppleIr(udev_device* device)
{
    // Parents belong to the device they were asked of, so they are not unreferenced here. A parent
    // without a driver gives null, which qstrcmp() accepts and reports as different.
    for (udev_device* parent = udev_device_get_parent(device); parent; parent = udev_device_get_parent(parent)) {
        if (qstrcmp(udev_device_get_driver(parent), "appleir") == 0)
            return true;
    }
    return false;
}

}  // namespace

namespace hiddetail {

HidDeviceDescription describe(udev_device* device)
{
    HidDeviceDescription description;
    description.sysPath = text(udev_device_get_syspath(device));
    const QString node = text(udev_device_get_devnode(device));
    const QString sysName = text(udev_device_get_sysname(device));
    // Other nodes of the input subsystem, such as "input5" or "mouse0", return with an empty
    // devNode, the mark by which callers skip them.
    if (!sysName.startsWith(QLatin1String("event")))
        return description;
    // Without a node from udev the path is built from the name: "event3" becomes
    // "/dev/input/event3".
    description.devNode = node.isEmpty() ? QStringLiteral("/dev/input/") + sysName : node;
    // The event node's parent is the input device, which carries the name
    // and the ids the kernel read from the hardware.
    udev_device* input = udev_device_get_parent_with_subsystem_devtype(device, "input", nullptr);
    // The name is taken from the first source that has one: the event node's property, the
    // parent's sysfs attribute, then the parent's property.
    description.name = unquoted(property(device, "NAME"));
    if (description.name.isEmpty() && input)
        description.name = unquoted(text(udev_device_get_sysattr_value(input, "name")));
    if (description.name.isEmpty() && input)
        description.name = unquoted(property(input, "NAME"));
    description.manufacturer = property(device, "ID_VENDOR_FROM_DATABASE");
    // ID_VENDOR has underscores in place of spaces, so they are turned back for display.
    if (description.manufacturer.isEmpty())
        description.manufacturer = property(device, "ID_VENDOR").replace(QLatin1Char('_'), QLatin1Char(' '));
    description.bus = property(device, "ID_BUS");
    description.location = property(device, "ID_PATH");
    description.vendorId = hexNumber(property(device, "ID_VENDOR_ID"));
    description.productId = hexNumber(property(device, "ID_MODEL_ID"));
    // An id of 0 counts as unknown, and the input device's own sysfs value fills in; each id falls
    // back separately.
    if (input && description.vendorId == 0)
        description.vendorId = hexNumber(text(udev_device_get_sysattr_value(input, "id/vendor")));
    if (input && description.productId == 0)
        description.productId = hexNumber(text(udev_device_get_sysattr_value(input, "id/product")));
    description.isKeyboard = property(device, "ID_INPUT_KEYBOARD") == QLatin1String("1");
    description.isRemoteReceiver =
        udev_device_get_parent_with_subsystem_devtype(device, "rc", nullptr) != nullptr || drivenByAppleIr(device);
    return description;
}

}  // namespace hiddetail

HidDeviceMonitor::HidDeviceMonitor(QObject* parent) : QObject(parent) { }

HidDeviceMonitor::~HidDeviceMonitor()
{
    // Taken down in reverse order of creation: the notifier watches the monitor's descriptor, and
    // the monitor was made from the udev context.
    notifier_.reset();
    if (monitor_)
        udev_monitor_unref(monitor_);
    if (udev_)
        udev_unref(udev_);
}

QList<HidDeviceDescription> HidDeviceMonitor::enumerate(struct udev* context)
{
    QList<HidDeviceDescription> found;
    udev_enumerate* enumeration = udev_enumerate_new(context);
    if (!enumeration)
        return found;
    udev_enumerate_add_match_subsystem(enumeration, "input");
    udev_enumerate_scan_devices(enumeration);
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumeration))
    {
        udev_device* device = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
        if (!device)
            continue;
        HidDeviceDescription description = hiddetail::describe(device);
        if (!description.devNode.isEmpty())
            found.append(description);
        // The description holds its own copies of the strings, so the device can be released here.
        udev_device_unref(device);
    }
    udev_enumerate_unref(enumeration);
    // The same order on every run, whatever order sysfs lists them in.
    std::sort(found.begin(), found.end(), [](const HidDeviceDescription& a, const HidDeviceDescription& b) {
        // Location decides first and sysPath breaks ties. Both compare as text, so a path ending
        // in "event10" comes before the same path ending in "event9".
        return a.location != b.location ? a.location < b.location : a.sysPath < b.sysPath;
    });
    return found;
}

QList<HidDeviceDescription> HidDeviceMonitor::presentDevices()
{
    struct udev* context = udev_new();
    if (!context)
        return {};
    QList<HidDeviceDescription> found = enumerate(context);
    udev_unref(context);
    return found;
}

bool HidDeviceMonitor::start()
{
    if (monitor_)
        return true;
    if (!udev_)
        udev_ = udev_new();
    if (!udev_) {
        qCWarning(lcHid) << "Cannot reach udev; no input devices will be seen";
        return false;
    }
    // The "udev" source announces a device after udev has run its rules, so the properties that
    // describe() reads are already set; the "kernel" source would come before them.
    udev_monitor* monitor = udev_monitor_new_from_netlink(udev_, "udev");
    if (!monitor || udev_monitor_filter_add_match_subsystem_devtype(monitor, "input", nullptr) < 0
        || udev_monitor_enable_receiving(monitor) < 0) {
        qCWarning(lcHid) << "Cannot watch input devices come and go";
        if (monitor)
            udev_monitor_unref(monitor);
        // The devices present now are still listed, but changes go unseen. monitor_ stays null, so
        // isStarted() is false and a later start() tries again.
        devices_ = enumerate(udev_);
        return false;
    }
    monitor_ = monitor;
    notifier_ = std::make_unique<QSocketNotifier>(udev_monitor_get_fd(monitor_), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &HidDeviceMonitor::readMonitor);
    // Listed after the monitor started, so a device plugged in meanwhile is
    // either listed or announced (an announced one already listed is
    // skipped below).
    devices_ = enumerate(udev_);
    return true;
}

void HidDeviceMonitor::readMonitor()
{
    // One activation may stand for several queued events, so the socket is read until it has none
    // left.
    while (udev_device* device = udev_monitor_receive_device(monitor_)) {
        const QString action = text(udev_device_get_action(device));
        HidDeviceDescription description = hiddetail::describe(device);
        udev_device_unref(device);
        if (description.devNode.isEmpty())
            continue;
        const auto known = std::find_if(devices_.begin(), devices_.end(), [&](const HidDeviceDescription& present) {
            return present.sysPath == description.sysPath;
        });
        // Only "remove" and "add" matter here; other actions, such as "change", leave the list as
        // it is.
        if (action == QLatin1String("remove")) {
            if (known == devices_.end())
                continue;
            // Copied out before erase() invalidates the iterator. The signal carries the
            // description stored when the device was found, not the one built from the removal
            // event.
            const HidDeviceDescription gone = *known;
            devices_.erase(known);
            qCDebug(lcHid).noquote() << "Input device removed:" << gone.name << gone.devNode;
            emit deviceRemoved(gone);
        } else if (action == QLatin1String("add")) {
            if (known != devices_.end())
                continue;
            // The list changes before the signal goes out, so a slot that calls devices() already
            // sees the new device.
            devices_.append(description);
            qCDebug(lcHid).noquote() << "Input device added:" << description.name << description.devNode;
            emit deviceAdded(description);
        }
    }
}
