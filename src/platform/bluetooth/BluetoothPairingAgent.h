#pragma once

#include <QDBusContext>
#include <QDBusObjectPath>
#include <QObject>

#include <functional>

// Our answer to bluetoothd's questions while we pair a device (the
// org.bluez.Agent1 interface). BlueZ asks the agent of whoever called
// Pair, so this agent only ever hears about pairings we started: a device
// we have a PIN for is answered with it, anything else is refused.
class BluetoothPairingAgent : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.bluez.Agent1")

public:
    // The PIN for a device's object path; empty when it is none of ours.
    using PinCodeProvider = std::function<QString(const QString& devicePath)>;

    explicit BluetoothPairingAgent(PinCodeProvider provider, QObject* parent = nullptr);

public Q_SLOTS:
    void Release();
    QString RequestPinCode(const QDBusObjectPath& device);
    void DisplayPinCode(const QDBusObjectPath& device, const QString& pinCode);
    uint RequestPasskey(const QDBusObjectPath& device);
    void DisplayPasskey(const QDBusObjectPath& device, uint passkey, ushort entered);
    void RequestConfirmation(const QDBusObjectPath& device, uint passkey);
    void RequestAuthorization(const QDBusObjectPath& device);
    void AuthorizeService(const QDBusObjectPath& device, const QString& uuid);
    void Cancel();

private:
    bool isOurs(const QDBusObjectPath& device) const;
    void reject(const QDBusObjectPath& device, const char* request);

    PinCodeProvider provider_;
};
