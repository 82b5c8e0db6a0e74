#pragma once

#include <QString>

// What udev tells about one evdev input device, read once when it is found.
struct HidDeviceDescription {
    QString sysPath;  // the event node's sysfs path; a device's identity
    QString devNode;  // /dev/input/eventN
    QString name;  // the kernel's name of the input device
    QString manufacturer;  // the USB vendor's name, when udev knows it
    QString bus;  // ID_BUS: "usb", "bluetooth", "i8042"...
    QString location;  // ID_PATH: where the device is plugged in
    int vendorId = 0;
    int productId = 0;
    bool isKeyboard = false;  // ID_INPUT_KEYBOARD
    // A receiver of a remote control: under the kernel's rc subsystem, or
    // driven by appleir.
    bool isRemoteReceiver = false;

    bool operator==(const HidDeviceDescription&) const = default;
};
