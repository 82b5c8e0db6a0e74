/*
 * Reads bytes either from a buffer in memory or from a descriptor, using the base class's
 * receive() and pollFor(). The factories only record the source; a path is not touched until
 * openChannel() runs. The stream status steers each call: bytes are handed out only while it is
 * Open or Reading.
 */
#include "InputStream.h"

#include <QDeadlineTimer>
#include <QFile>

#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <poll.h>

InputStream::InputStream(std::shared_ptr<Channel> channel) : Stream(std::move(channel)) { }

InputStream::InputStream(int fileDescriptor, Ownership ownership) : Stream(fileDescriptor, ownership) { }

std::unique_ptr<InputStream> InputStream::fromFileDescriptor(int fileDescriptor, Ownership ownership)
{
    return std::unique_ptr<InputStream>(new InputStream(fileDescriptor, ownership));
}

std::unique_ptr<InputStream> InputStream::fromFile(const QString& path)
{
    std::unique_ptr<InputStream> stream(new InputStream());
    stream->path_ = path;
    return stream;
}

std::unique_ptr<InputStream> InputStream::fromData(const QByteArray& data)
{
    std::unique_ptr<InputStream> stream(new InputStream());
    stream->inMemory_ = true;
    stream->data_ = data;
    return stream;
}

bool InputStream::openChannel()
{
    if (inMemory_)
        return true;
    const QByteArray name = QFile::encodeName(path_);
    int fd;
    do {
        // O_NONBLOCK also keeps the open itself from waiting, as it would for a FIFO without a
        // writer. A signal may interrupt the call, hence the retry on EINTR.
        fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        fail(errno);
        return false;
    }
    adoptDescriptor(fd, Ownership::Take);
    return true;
}

bool InputStream::hasBytesAvailable() const
{
    switch (status()) {
    case Status::Open:
    case Status::Reading:
        break;
    default:
        return false;
    }
    // True even when all bytes are used up: the next read() returns 0 at once and sets AtEnd.
    if (inMemory_)
        return true;
    return pollFor(POLLIN, 0);
}

qint64 InputStream::read(char* buffer, qint64 maxLength)
{
    const Status before = status();
    if (before != Status::Open && before != Status::Reading)
        return before == Status::AtEnd ? 0 : -1;
    if (inMemory_) {
        const qint64 n = qMin(maxLength, qint64(data_.size()) - position_);
        if (n <= 0) {
            setStatus(Status::AtEnd);
            return 0;
        }
        std::memcpy(buffer, data_.constData() + position_, size_t(n));
        position_ += n;
        return n;
    }
    setStatus(Status::Reading);
    const qint64 n = receive(buffer, maxLength);
    // Only an unchanged Reading goes back to Open, so an end or error set during receive() is
    // kept.
    if (rawStatus() == Status::Reading)
        setStatus(Status::Open);
    return n;
}

bool InputStream::waitReadable(int milliseconds)
{
    // Started before the connection is settled, so that both waits share one time limit.
    const QDeadlineTimer deadline(milliseconds);
    if (rawStatus() == Status::Opening)
        settleOpening(milliseconds);
    if (rawStatus() == Status::Opening)
        return false;
    // A stream that has ended or failed counts as readable, because read() answers without
    // waiting.
    if (rawStatus() != Status::Open || inMemory_)
        return true;
    const qint64 left = deadline.remainingTime();  // -1: without limit
    return pollFor(POLLIN, left < 0 ? -1 : int(qMin<qint64>(left, INT_MAX)));
}
