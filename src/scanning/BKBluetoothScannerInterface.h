#pragma once

#include "BluetoothScannerLineParser.h"

#include <QObject>
#include <QPointer>

#include <QIODevice>
class ScannerHost;

// One Bluetooth barcode scanner that speaks the serial-port profile: which
// family a device is, the PIN it pairs with, and its serial connection,
// whose lines become codes for the library (framed codes acknowledged at
// once so that the scanner stops resending them).
class BKBluetoothScannerInterface : public QObject {
    Q_OBJECT

public:
    enum ScannerType {
        NotAScanner = 0,
        CordlessScanner = 1,
        PenScanner = 2,
    };

    explicit BKBluetoothScannerInterface(ScannerHost* host, QObject* parent = nullptr);
    ~BKBluetoothScannerInterface() override;

    // By the device's class (major and minor device class) and name.
    static ScannerType scannerTypeForDevice(quint32 classOfDevice, const QString& name);
    // The PIN: for the pen family the last two bytes of the address in
    // upper-case hexadecimal, each padded to two places with a space;
    // "4862" for every other device or without an address.
    static QString pairingCodeForDevice(ScannerType type, const QString& address);

    // Takes the open serial connection (owned from now on); the previous
    // one, if any, is closed.
    void setRfcommChannel(QIODevice* channel);
    QIODevice* rfcommChannel() const { return channel_; }
    bool isChannelOpen() const;
    // Drops the connection.
    void shutdown();

signals:
    // The connection ended (the scanner went away or was shut down).
    void channelClosed(BKBluetoothScannerInterface* scanner);

private:
    void channelData();
    void channelFinished();

    ScannerHost* host_;
    QPointer<QIODevice> channel_;
    BluetoothScannerLineParser parser_;
};
