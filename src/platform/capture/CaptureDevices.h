#pragma once

#include "CaptureDeviceInfo.h"

#include <QObject>

// The cameras that may be chosen, and word when one comes or goes. Signals
// are sent on the thread the list lives on (the main thread).
class CaptureDevices : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual CaptureDeviceInfoList devices() const = 0;
    // The listed device with this unique ID, or a null one.
    CaptureDeviceInfo deviceWithUniqueId(const QString& uniqueId) const;

signals:
    void deviceConnected(const CaptureDeviceInfo& device);
    void deviceDisconnected(const CaptureDeviceInfo& device);
};
