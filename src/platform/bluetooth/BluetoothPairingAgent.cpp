#include "BluetoothPairingAgent.h"

#include "BluetoothLogging.h"

namespace {

const QString RejectedError = QStringLiteral("org.bluez.Error.Rejected");

}  // namespace

BluetoothPairingAgent::BluetoothPairingAgent(PinCodeProvider provider, QObject* parent)
    : QObject(parent), provider_(std::move(provider))
{
}

bool BluetoothPairingAgent::isOurs(const QDBusObjectPath& device) const
{
    return provider_ && !provider_(device.path()).isEmpty();
}

void BluetoothPairingAgent::reject(const QDBusObjectPath& device, const char* request)
{
    qCInfo(lcBluetooth).noquote() << "Refused" << request << "for" << device.path();
    if (calledFromDBus())
        sendErrorReply(RejectedError, QStringLiteral("Not a device this application pairs with"));
}

void BluetoothPairingAgent::Release()
{
    qCDebug(lcBluetooth) << "Pairing agent released";
}

QString BluetoothPairingAgent::RequestPinCode(const QDBusObjectPath& device)
{
    const QString pin = provider_ ? provider_(device.path()) : QString();
    if (pin.isEmpty()) {
        reject(device, "a PIN");
        return {};
    }
    qCInfo(lcBluetooth).noquote() << "PIN asked for" << device.path();
    // A Bluetooth PIN holds at most 16 characters.
    return pin.left(16);
}

void BluetoothPairingAgent::DisplayPinCode(const QDBusObjectPath& device, const QString&)
{
    // Scanners type no PIN of ours: only a legacy PIN they know works.
    reject(device, "showing a PIN");
}

uint BluetoothPairingAgent::RequestPasskey(const QDBusObjectPath& device)
{
    reject(device, "a passkey");
    return 0;
}

void BluetoothPairingAgent::DisplayPasskey(const QDBusObjectPath&, uint, ushort) { }

void BluetoothPairingAgent::RequestConfirmation(const QDBusObjectPath& device, uint)
{
    // Simple pairing with a scanner that has no display: confirmed for our
    // own devices, which the user chose to pair by turning scanning on.
    if (!isOurs(device))
        reject(device, "a confirmation");
}

void BluetoothPairingAgent::RequestAuthorization(const QDBusObjectPath& device)
{
    if (!isOurs(device))
        reject(device, "an authorization");
}

void BluetoothPairingAgent::AuthorizeService(const QDBusObjectPath& device, const QString&)
{
    if (!isOurs(device))
        reject(device, "a service");
}

void BluetoothPairingAgent::Cancel()
{
    qCInfo(lcBluetooth) << "Pairing cancelled by bluetoothd";
}
