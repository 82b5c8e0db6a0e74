#pragma once

#include "BluetoothScannerLineParser.h"

#include <QObject>
#include <QPointer>

#include <QIODevice>
#include <QString>

class QUBluetoothScannerController;
class ScannerHost;

// One Bluetooth barcode scanner that speaks the serial-port profile: which
// family a device is, the PIN it pairs with, pairing and connecting it
// through bluetoothd when its controller asks, and its serial connection,
// whose lines become codes for the library (framed codes acknowledged at
// once so that the scanner stops resending them). Failures are logged and
// told to the controller, which decides on retries.
class BKBluetoothScannerInterface : public QObject {
    Q_OBJECT

public:
    enum ScannerType {
        NotAScanner = 0,
        CordlessScanner = 1,
        PenScanner = 2,
    };

    explicit BKBluetoothScannerInterface(ScannerHost* host, QObject* parent = nullptr);
    // The scanner that is the device at `devicePath` of the controller's
    // Bluetooth service.
    BKBluetoothScannerInterface(ScannerHost* host, QUBluetoothScannerController* controller, const QString& devicePath,
                                ScannerType type, QObject* parent = nullptr);
    ~BKBluetoothScannerInterface() override;

    QString devicePath() const { return devicePath_; }
    ScannerType scannerType() const { return type_; }
    // The device's name, else its address.
    QString displayName() const;
    bool isPaired() const;
    bool isConnected() const;
    bool isConnecting() const { return connecting_; }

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
    // A connection bluetoothd opened (ours or the scanner's): kept, and the
    // controller told that the channel is open.
    void channelOpened(QIODevice* channel);
    // Pairs, or connects the serial port, unless the channel is open or an
    // attempt is under way.
    void connectIfYouNeedTo();
    // Drops the connection and the device's link.
    void shutdown();
    // bluetoothd's answers to our pairing and connection requests.
    void pairingFinished(const QString& error);
    void serialPortConnectFinished(const QString& error);

signals:
    // The connection ended (the scanner went away or was shut down).
    void channelClosed(BKBluetoothScannerInterface* scanner);

private:
    void channelData();
    void channelFinished();
    void giveUp();

    ScannerHost* host_;
    QPointer<QUBluetoothScannerController> controller_;
    QString devicePath_;
    ScannerType type_ = NotAScanner;
    bool connecting_ = false;
    bool disconnecting_ = false;
    bool pairedHere_ = false;
    QPointer<QIODevice> channel_;
    BluetoothScannerLineParser parser_;
};
