/*
 * Finds a device by unique ID with a linear search over the subclass's current list; the first
 * match wins.
 */
#include "CaptureDevices.h"

CaptureDeviceInfo CaptureDevices::deviceWithUniqueId(const QString& uniqueId) const
{
    if (uniqueId.isEmpty())
        return {};
    for (const CaptureDeviceInfo& device : devices()) {
        if (device.uniqueId == uniqueId)
            return device;
    }
    return {};
}
