#pragma once

#include "CaptureDeviceInfo.h"

#include <QString>

// Facts about the machine that decide how its built-in camera is used.
namespace CameraModel {

// The machine's model name (DMI product_name), empty when unknown.
QString machineProductName(const QString& dmiFolder = QStringLiteral("/sys/class/dmi/id"));

// Whether the camera is the built-in camera of the all-in-one models whose
// lens is fixed far: barcodes then must be held close to one corner, and
// only that part of the picture is worth showing.
bool isFixedFocusBuiltInCamera(const QString& productName, const CaptureDeviceInfo& device);

}  // namespace CameraModel
