#include "BKBluetoothScannerInterface.h"

#include "ScannerHost.h"
#include "ScannerInputLogging.h"

#include <QIODevice>
#include <QRegularExpression>

namespace {

const QString DefaultPairingCode = QStringLiteral("4862");

}  // namespace

BKBluetoothScannerInterface::BKBluetoothScannerInterface(ScannerHost* host, QObject* parent)
    : QObject(parent), host_(host)
{
}

BKBluetoothScannerInterface::~BKBluetoothScannerInterface()
{
    if (channel_) {
        disconnect(channel_, nullptr, this, nullptr);
        delete channel_;
    }
}

BKBluetoothScannerInterface::ScannerType BKBluetoothScannerInterface::scannerTypeForDevice(quint32 classOfDevice,
                                                                                           const QString& name)
{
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
    if (channel_) {
        disconnect(channel_, nullptr, this, nullptr);
        channel_->close();
        channel_->deleteLater();
    }
    channel_ = channel;
    parser_.reset();
    if (!channel_)
        return;
    channel_->setParent(this);
    connect(channel_, &QIODevice::readyRead, this, &BKBluetoothScannerInterface::channelData);
    connect(channel_, &QIODevice::readChannelFinished, this, &BKBluetoothScannerInterface::channelFinished);
    if (channel_->bytesAvailable() > 0)
        channelData();
}

bool BKBluetoothScannerInterface::isChannelOpen() const
{
    return channel_ && channel_->isOpen();
}

void BKBluetoothScannerInterface::shutdown()
{
    setRfcommChannel(nullptr);
}

void BKBluetoothScannerInterface::channelData()
{
    if (!channel_)
        return;
    const BluetoothScannerLineParser::Result result = parser_.receive(channel_->readAll());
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
    emit channelClosed(this);
}
