/*
 * Wraps a descriptor as a sequential QIODevice that does not block. A socket notifier triggers a
 * drain of the descriptor into one pending buffer, and reads by the owner are served from that
 * buffer; writes bypass it and go straight to the descriptor. End of file or a read error
 * announces what is pending first, then signals the end and closes.
 */
#include "BluetoothSerialSocket.h"

#include "BluetoothLogging.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

BluetoothSerialSocket::BluetoothSerialSocket(int descriptor, QObject* parent)
    : QIODevice(parent), descriptor_(descriptor)
{
    const int flags = ::fcntl(descriptor_, F_GETFL);
    if (flags >= 0)
        ::fcntl(descriptor_, F_SETFL, flags | O_NONBLOCK);
    QIODevice::open(QIODevice::ReadWrite | QIODevice::Unbuffered);
    notifier_ = std::make_unique<QSocketNotifier>(descriptor_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &BluetoothSerialSocket::readable);
}

BluetoothSerialSocket::~BluetoothSerialSocket()
{
    notifier_.reset();
    if (descriptor_ >= 0)
        ::close(descriptor_);
}

qint64 BluetoothSerialSocket::bytesAvailable() const
{
    return pending_.size() + QIODevice::bytesAvailable();
}

void BluetoothSerialSocket::close()
{
    if (!isOpen())
        return;
    // The notifier goes before the descriptor is closed, so that it never watches a closed or
    // reused number.
    notifier_.reset();
    QIODevice::close();
    if (descriptor_ >= 0) {
        ::close(descriptor_);
        descriptor_ = -1;
    }
}

void BluetoothSerialSocket::readable()
{
    char buffer[4096];
    // Reads until the descriptor would block: 5000 waiting bytes can come as 4096 and 904, and one
    // readyRead covers both.
    for (;;) {
        const ssize_t count = ::read(descriptor_, buffer, sizeof buffer);
        if (count > 0) {
            pending_.append(buffer, count);
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        // End of file: the scanner went away (or its connection broke).
        if (count < 0)
            qCInfo(lcBluetooth) << "Serial connection failed:" << std::strerror(errno);
        if (!pending_.isEmpty())
            emit readyRead();
        fail();
        return;
    }
    if (!pending_.isEmpty())
        emit readyRead();
}

void BluetoothSerialSocket::fail()
{
    notifier_.reset();
    // Emitted while the device is still open, so that a receiver can read the last bytes; after
    // close() reads fail.
    emit readChannelFinished();
    close();
}

qint64 BluetoothSerialSocket::readData(char* data, qint64 maxSize)
{
    const qint64 count = std::min<qint64>(maxSize, pending_.size());
    std::memcpy(data, pending_.constData(), static_cast<size_t>(count));
    pending_.remove(0, count);
    return count;
}

qint64 BluetoothSerialSocket::writeData(const char* data, qint64 maxSize)
{
    if (descriptor_ < 0)
        return -1;
    // Acknowledgements are a few bytes: a full socket buffer drops what
    // does not fit (the scanner resends), the window never waits.
    const ssize_t written = ::send(descriptor_, data, static_cast<size_t>(maxSize), MSG_NOSIGNAL | MSG_DONTWAIT);
    // A descriptor that is no socket, such as a pipe, refuses send() and is written plainly.
    if (written < 0 && errno == ENOTSOCK)
        return ::write(descriptor_, data, static_cast<size_t>(maxSize));
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return 0;
    return written;
}
