#include "SocketStream.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QHostAddress peerOf(int descriptor)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return {};
    QHostAddress peer(reinterpret_cast<sockaddr*>(&address));
    return peer;
}

}  // namespace

SocketStream::SocketStream(int descriptor, QObject* parent) : QObject(parent), m_descriptor(descriptor)
{
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | O_NONBLOCK);
    m_peer = peerOf(descriptor);
    m_reader = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
    m_writer = new QSocketNotifier(descriptor, QSocketNotifier::Write, this);
    m_writer->setEnabled(false);
    connect(m_reader, &QSocketNotifier::activated, this, &SocketStream::readAvailable);
    connect(m_writer, &QSocketNotifier::activated, this, &SocketStream::writePending);
}

SocketStream::~SocketStream()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

void SocketStream::write(const QByteArray& bytes)
{
    if (m_descriptor < 0 || bytes.isEmpty())
        return;
    m_outgoing.append(bytes);
    m_writer->setEnabled(true);
}

void SocketStream::closeAfterWriting()
{
    m_closeAfterWriting = true;
    if (m_descriptor >= 0 && bytesToWrite() == 0)
        QTimer::singleShot(0, this, &SocketStream::finishIfDone);
}

void SocketStream::abort()
{
    if (m_descriptor < 0)
        return;
    m_reader->setEnabled(false);
    m_writer->setEnabled(false);
    ::close(m_descriptor);
    m_descriptor = -1;
    m_outgoing.clear();
    m_written = 0;
    emit closed();
}

void SocketStream::readAvailable()
{
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t count = ::recv(m_descriptor, buffer, sizeof buffer, 0);
        if (count > 0) {
            emit received(QByteArray(buffer, qsizetype(count)));
            if (m_descriptor < 0)
                return;  // a receiver closed it
            continue;
        }
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            abort();
            return;
        }
        // End of the peer's data: no more reading, writing goes on.
        m_reader->setEnabled(false);
        m_readFinished = true;
        emit readFinished();
        return;
    }
}

void SocketStream::writePending()
{
    while (m_descriptor >= 0 && bytesToWrite() > 0) {
        const ssize_t count = ::send(m_descriptor, m_outgoing.constData() + m_written,
                                     size_t(bytesToWrite()), MSG_NOSIGNAL);
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            // The peer went away.
            abort();
            return;
        }
        m_written += count;
        emit bytesWritten(count);
    }
    if (m_descriptor < 0)
        return;
    m_outgoing.clear();
    m_written = 0;
    m_writer->setEnabled(false);
    finishIfDone();
}

void SocketStream::finishIfDone()
{
    if (m_descriptor >= 0 && m_closeAfterWriting && bytesToWrite() == 0)
        abort();
}
