/*
 * Carries one Bluetooth scanner from discovery to delivered barcodes over a serial channel.
 * connectIfYouNeedTo asks the service to pair or, once paired, to connect the serial port;
 * pairingFinished leads back into it for the second step. The open socket arrives in channelOpened
 * and is installed by setRfcommChannel, after which channelData feeds the line parser and passes
 * its barcodes to the host. Failures of either step end in giveUp, which tells the controller. The
 * connecting_ and disconnecting_ flags keep these asynchronous steps from starting a second
 * attempt.
 */
#include "BKBluetoothScannerInterface.h"

#include "BluetoothService.h"
#include "QUBluetoothScannerController.h"
#include "ScannerHost.h"
#include "ScannerInputLogging.h"

#include <QIODevice>
#include <QRegularExpression>

namespace {

const QString DefaultPairingCode = QStringLiteral("4862");

}  // namespace

// Without a controller this object cannot connect by itself: connectIfYouNeedTo returns at once,
// and barcodes come only from a channel given to setRfcommChannel.
BKBluetoothScannerInterface::BKBluetoothScannerInterface(ScannerHost* host, QObject* parent)
    : QObject(parent), host_(host)
{
}

BKBluetoothScannerInterface::BKBluetoothScannerInterface(ScannerHost* host, QUBluetoothScannerController* controller,
                                                         const QString& devicePath, ScannerType type, QObject* parent)
    : QObject(parent), host_(host), controller_(controller), devicePath_(devicePath), type_(type)
{
}

BKBluetoothScannerInterface::~BKBluetoothScannerInterface()
{
    // Disconnected first, so that signals sent while the channel is destroyed cannot reach this
    // half-destroyed object.
    if (channel_) {
        disconnect(channel_, nullptr, this, nullptr);
        delete channel_;
    }
}

BKBluetoothScannerInterface::ScannerType BKBluetoothScannerInterface::scannerTypeForDevice(quint32 classOfDevice,
                                                                                           const QString& name)
{
    // Major class is bits 8 to 12, minor class bits 2 to 7; the service bits above are masked off.
    // For example, 0x114 gives major 1 and minor 5.
    const quint32 major = (classOfDevice >> 8) & 0x1f;
    const quint32 minor = (classOfDevice >> 2) & 0x3f;
    if (major == 1 && minor == 5 && name.startsWith(QLatin1String("OPN2002_")))
        return PenScanner;
    if (major == 5 && minor == 0) {
        static const QRegularExpression serialName(QStringLiteral("[0-9]{12}\\.[0-9]{3}"));
        if (name == QLatin1String("Flic Cordless") || name == QLatin1String("Cordless")
            || name.contains(QLatin1String("LaserChamp")) || serialName.match(name).hasMatch())
            return CordlessScanner;
    }
    return NotAScanner;
}

QString BKBluetoothScannerInterface::pairingCodeForDevice(ScannerType type, const QString& address)
{
    // Pen scanners use the last two address bytes as their code: an address ending in 1B:2C gives
    // "1B2C". A byte below 0x10 is padded with a space, not a zero. An address that does not parse
    // falls back to the default code.
    if (type != PenScanner)
        return DefaultPairingCode;
    const QStringList bytes = address.split(QLatin1Char(':'));
    if (bytes.size() != 6)
        return DefaultPairingCode;
    QString code;
    for (const QString& byte : bytes.mid(4)) {
        bool ok = false;
        const uint value = byte.toUInt(&ok, 16);
        if (!ok || value > 0xff)
            return DefaultPairingCode;
        code += QStringLiteral("%1").arg(value, 2, 16, QLatin1Char(' ')).toUpper();
    }
    return code;
}

void BKBluetoothScannerInterface::setRfcommChannel(QIODevice* channel)
{
    if (channel == channel_)
        return;
    // Signals are cut before close, or closing could re-enter through channelFinished. Deletion is
    // deferred because this may be running inside a signal of that same channel.
    if (channel_) {
        disconnect(channel_, nullptr, this, nullptr);
        channel_->close();
        channel_->deleteLater();
    }
    channel_ = channel;
    // A partial line from the former channel must not be joined to the first bytes of the new one.
    parser_.reset();
    if (!channel_) {
        connecting_ = false;
        return;
    }
    channel_->setParent(this);
    connect(channel_, &QIODevice::readyRead, this, &BKBluetoothScannerInterface::channelData);
    connect(channel_, &QIODevice::readChannelFinished, this, &BKBluetoothScannerInterface::channelFinished);
    // Bytes that arrived before the connection above were announced to nobody, so they are read
    // now.
    if (channel_->bytesAvailable() > 0)
        channelData();
}

bool BKBluetoothScannerInterface::isChannelOpen() const
{
    return channel_ && channel_->isOpen();
}

QString BKBluetoothScannerInterface::displayName() const
{
    const std::optional<BluetoothDevice> device =
        controller_ && controller_->service() ? controller_->service()->device(devicePath_) : std::nullopt;
    if (!device)
        return devicePath_;
    return device->name.isEmpty() ? device->address : device->name;
}

bool BKBluetoothScannerInterface::isPaired() const
{
    const std::optional<BluetoothDevice> device =
        controller_ && controller_->service() ? controller_->service()->device(devicePath_) : std::nullopt;
    // pairedHere_ bridges the time until the service reports the pairing, but a device the service
    // does not list still counts as unpaired.
    return device && (device->paired || pairedHere_);
}

bool BKBluetoothScannerInterface::isConnected() const
{
    const std::optional<BluetoothDevice> device =
        controller_ && controller_->service() ? controller_->service()->device(devicePath_) : std::nullopt;
    return device && device->connected;
}

void BKBluetoothScannerInterface::channelOpened(QIODevice* channel)
{
    connecting_ = false;
    setRfcommChannel(channel);
    // Barcodes already waiting in the channel have reached the host by now, before the controller
    // hears of the opening.
    if (controller_ && isChannelOpen())
        controller_->channelOpenCompleteForScannerInterface(this);
}

void BKBluetoothScannerInterface::giveUp()
{
    connecting_ = false;
    if (controller_)
        controller_->channelDidNotOpenForScannerInterface(this);
}

void BKBluetoothScannerInterface::connectIfYouNeedTo()
{
    if (isChannelOpen() || connecting_ || disconnecting_ || !controller_ || !controller_->service())
        return;
    // While looking for new scanners only the one being paired connects:
    // the radio is busy with the inquiry.
    if (controller_->bluetoothIsDiscoveringDevices() && controller_->pairingWithScannerInterface() != this) {
        giveUp();
        return;
    }
    // Set before the request, so that an answer arriving during the call is not overwritten.
    connecting_ = true;
    // bluetoothd queries the device's services, finds the serial port's
    // channel and opens it; the socket comes through our profile.
    if (isPaired())
        controller_->service()->connectSerialPort(devicePath_);
    else
        controller_->service()->pair(devicePath_);
}

void BKBluetoothScannerInterface::pairingFinished(const QString& error)
{
    // Must be cleared first, or connectIfYouNeedTo below would return without asking for the
    // serial port.
    connecting_ = false;
    if (!error.isEmpty()) {
        giveUp();
        return;
    }
    // Paired, whether or not bluetoothd has said so in the device's
    // properties yet: the serial port is next, not another pairing.
    pairedHere_ = true;
    connectIfYouNeedTo();
}

void BKBluetoothScannerInterface::serialPortConnectFinished(const QString& error)
{
    connecting_ = false;
    // Success is not reported here; the controller is told in channelOpened, once there is an open
    // channel.
    if (error.isEmpty())
        return;
    qCInfo(lcScannerInput).noquote() << "Cannot connect to device" << devicePath_
                                     << ", we cannot get a list of its services because of error" << error;
    giveUp();
}

void BKBluetoothScannerInterface::shutdown()
{
    connecting_ = false;
    // Blocks a reconnect while the link is being taken down. channelClosed is not emitted on this
    // path, since setRfcommChannel drops the connections first.
    disconnecting_ = true;
    setRfcommChannel(nullptr);
    if (controller_ && controller_->service() && isConnected())
        controller_->service()->disconnectDevice(devicePath_);
    disconnecting_ = false;
}

void BKBluetoothScannerInterface::channelData()
{
    if (!channel_)
        return;
    const BluetoothScannerLineParser::Result result = parser_.receive(channel_->readAll());
    // Acknowledgements go out before the host handles the barcodes, so slow handling does not keep
    // the scanner waiting.
    for (const QByteArray& acknowledgement : result.acknowledgements)
        channel_->write(acknowledgement);
    for (const QString& barcode : result.barcodes) {
        qCInfo(lcScannerInput).noquote() << "Bluetooth scanner read" << barcode;
        if (host_)
            host_->processBarcode(barcode);
    }
}

void BKBluetoothScannerInterface::channelFinished()
{
    // Gone mid-line: what it sent of that line is no code.
    setRfcommChannel(nullptr);
    // Emitted last, so listeners already see the channel as closed and may start a new connection.
    emit channelClosed(this);
}
