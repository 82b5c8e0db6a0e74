#pragma once

#include <QIODevice>

#include <memory>

class QSocketNotifier;

// A serial connection handed over as a descriptor (bluetoothd passes the
// RFCOMM socket of a serial-port connection to our profile), read and
// written without blocking on the thread the object lives on. The peer
// closing, or an error, ends the device: readChannelFinished, then closed.
class BluetoothSerialSocket : public QIODevice {
    Q_OBJECT

public:
    // Takes ownership of `descriptor` (made non-blocking here).
    explicit BluetoothSerialSocket(int descriptor, QObject* parent = nullptr);
    ~BluetoothSerialSocket() override;

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;
    void close() override;
    int descriptor() const { return descriptor_; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 maxSize) override;

private:
    void readable();
    void fail();

    int descriptor_;
    QByteArray pending_;
    std::unique_ptr<QSocketNotifier> notifier_;
};
