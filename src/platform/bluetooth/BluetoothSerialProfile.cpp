/*
 * Turns bluetoothd's calls on the serial port profile into Qt signals. A new connection's
 * descriptor is duplicated, wrapped in a socket object that owns the copy, and announced with the
 * device's path; the other two calls are only logged and passed on.
 */
#include "BluetoothSerialProfile.h"

#include "BluetoothLogging.h"
#include "BluetoothSerialSocket.h"

#include <fcntl.h>

BluetoothSerialProfile::BluetoothSerialProfile(QObject* parent) : QObject(parent) { }

void BluetoothSerialProfile::Release()
{
    qCInfo(lcBluetooth) << "Serial port profile released";
    emit released();
}

void BluetoothSerialProfile::NewConnection(const QDBusObjectPath& device, const QDBusUnixFileDescriptor& descriptor,
                                           const QVariantMap&)
{
    // The message's descriptor closes with the message: ours is a copy.
    const int own = descriptor.isValid() ? ::fcntl(descriptor.fileDescriptor(), F_DUPFD_CLOEXEC, 0) : -1;
    // Covers an invalid descriptor and a failed copy alike. The error reply needs a D-Bus call
    // being served, so a direct call gets none.
    if (own < 0) {
        qCWarning(lcBluetooth).noquote() << "No usable socket in the connection to" << device.path();
        if (calledFromDBus())
            sendErrorReply(QStringLiteral("org.bluez.Error.Rejected"), QStringLiteral("No socket"));
        return;
    }
    qCInfo(lcBluetooth).noquote() << "Serial connection to" << device.path();
    auto* socket = new BluetoothSerialSocket(own, this);
    emit connectionOpened(device.path(), socket);
}

void BluetoothSerialProfile::RequestDisconnection(const QDBusObjectPath& device)
{
    qCInfo(lcBluetooth).noquote() << "Disconnection asked for" << device.path();
    emit disconnectionRequested(device.path());
}
