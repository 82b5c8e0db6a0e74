/*
 * Reads the machine's product name from a DMI folder and matches it, together with a camera's USB
 * ids, against a short list of models.
 */
#include "CameraModel.h"

#include <QFile>

namespace CameraModel {

QString machineProductName(const QString& dmiFolder)
{
    QFile file(dmiFolder + QStringLiteral("/product_name"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The kernel ends the value with a newline, which would defeat the exact match on the model
    // list.
    return QString::fromUtf8(file.read(256)).trimmed();
}

bool isFixedFocusBuiltInCamera(const QString& productName, const CaptureDeviceInfo& device)
{
    static const QStringList models = {QStringLiteral("iMac9,1"), QStringLiteral("iMac10,1"),
                                       QStringLiteral("iMac11,1")};
    return device.usbVendorId == 0x05ac && device.usbProductId == 0x8502 && models.contains(productName);
}

}  // namespace CameraModel
