/*
 * Opens files for writing and sends bytes to a descriptor by way of the Stream base. A file stream
 * only remembers its path until openChannel() creates the descriptor and hands it over. Writing
 * moves the status to Writing and back to Open; waiting polls for room within one overall
 * deadline.
 */
#include "OutputStream.h"

#include <QDeadlineTimer>
#include <QFile>

#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <poll.h>

OutputStream::OutputStream(std::shared_ptr<Channel> channel) : Stream(std::move(channel)) { }

OutputStream::OutputStream(int fileDescriptor, Ownership ownership) : Stream(fileDescriptor, ownership) { }

std::unique_ptr<OutputStream> OutputStream::fromFileDescriptor(int fileDescriptor, Ownership ownership)
{
    return std::unique_ptr<OutputStream>(new OutputStream(fileDescriptor, ownership));
}

std::unique_ptr<OutputStream> OutputStream::toFile(const QString& path, bool append)
{
    std::unique_ptr<OutputStream> stream(new OutputStream());
    stream->path_ = path;
    stream->append_ = append;
    return stream;
}

bool OutputStream::openChannel()
{
    const QByteArray name = QFile::encodeName(path_);
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | (append_ ? O_APPEND : O_TRUNC);
    int fd;
    // A signal may interrupt open(); that is no failure, so it is tried again.
    do {
        fd = ::open(name.constData(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        fail(errno);
        return false;
    }
    adoptDescriptor(fd, Ownership::Take);
    return true;
}

void OutputStream::willClose()
{
    // The peer learns that the data is complete even while the input
    // half of the connection stays open.
    shutdownWriting();
}

bool OutputStream::hasSpaceAvailable() const
{
    switch (status()) {
    case Status::Open:
    case Status::Writing:
        return pollFor(POLLOUT, 0);
    default:
        return false;
    }
}

qint64 OutputStream::write(const char* buffer, qint64 length)
{
    const Status before = status();
    if (before != Status::Open && before != Status::Writing)
        return -1;
    setStatus(Status::Writing);
    const qint64 n = send(buffer, length);
    // Goes back to Open only if send() left the status alone, so a status it set meanwhile is not
    // overwritten.
    if (rawStatus() == Status::Writing)
        setStatus(Status::Open);
    return n;
}

bool OutputStream::waitWritable(int milliseconds)
{
    const QDeadlineTimer deadline(milliseconds);
    if (rawStatus() == Status::Opening)
        settleOpening(milliseconds);
    if (rawStatus() == Status::Opening)
        return false;
    // True here ends the wait without promising room.
    if (rawStatus() != Status::Open)
        return true;
    // Time spent on opening counts too: of 1000 ms with 300 used, 700 are left for the poll.
    const qint64 left = deadline.remainingTime();  // -1: without limit
    return pollFor(POLLOUT, left < 0 ? -1 : int(qMin<qint64>(left, INT_MAX)));
}
