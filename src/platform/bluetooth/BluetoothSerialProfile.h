#pragma once

#include <QDBusContext>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QVariantMap>

class BluetoothSerialSocket;

// Our serial-port profile as bluetoothd sees it (org.bluez.Profile1): once
// it has found a device's serial port and opened the RFCOMM connection,
// ours or the device's, it hands us the socket here.
class BluetoothSerialProfile : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.bluez.Profile1")

public:
    explicit BluetoothSerialProfile(QObject* parent = nullptr);

public Q_SLOTS:
    void Release();
    void NewConnection(const QDBusObjectPath& device, const QDBusUnixFileDescriptor& descriptor,
                       const QVariantMap& properties);
    void RequestDisconnection(const QDBusObjectPath& device);

signals:
    // A connection to the device: the socket is the receiver's to keep
    // (deleted with the profile when nobody takes it).
    void connectionOpened(const QString& devicePath, BluetoothSerialSocket* socket);
    // bluetoothd is about to drop the device's connection.
    void disconnectionRequested(const QString& devicePath);
    // bluetoothd let go of the profile (it stopped, or unregistered it).
    void released();
};
