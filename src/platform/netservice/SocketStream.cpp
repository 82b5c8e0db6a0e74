/*
 * Runs one non-blocking TCP connection from two notifiers, one for reading and one for writing.
 * write() only appends to a buffer and switches the write notifier on; writePending() then sends
 * what the socket accepts and switches it off when the buffer is empty. While a connection is
 * being made, the same write notifier reports its outcome. The requests to close or to shut down
 * sending are flags, acted on once the buffer has drained. A descriptor of -1 marks a closed
 * stream, and the methods test it because signal receivers may close the stream at any emit.
 */
#include "SocketStream.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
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
    if (descriptor < 0)
        return;
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | O_NONBLOCK);
    m_peer = peerOf(descriptor);
    m_reader = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
    m_writer = new QSocketNotifier(descriptor, QSocketNotifier::Write, this);
    m_writer->setEnabled(false);
    connect(m_reader, &QSocketNotifier::activated, this, &SocketStream::readAvailable);
    connect(m_writer, &QSocketNotifier::activated, this, &SocketStream::writePending);
}

std::unique_ptr<SocketStream> SocketStream::connectToHost(const QHostAddress& address, quint16 port)
{
    const bool ipv6 = address.protocol() == QAbstractSocket::IPv6Protocol;
    const int descriptor = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    auto stream = std::make_unique<SocketStream>(descriptor);
    if (descriptor < 0) {
        stream->m_descriptor = -1;
        // The stream is the timer's context, so destroying it first cancels the call. Waiting for
        // the event loop lets the caller connect to closed() before it is emitted.
        QTimer::singleShot(0, stream.get(), [target = stream.get()] { emit target->closed(); });
        return stream;
    }
    // Set by hand because the constructor's getpeername() fails on a socket not yet connected.
    stream->m_peer = address;
    stream->m_connecting = true;
    stream->m_reader->setEnabled(false);
    // A socket becomes writable when its connection attempt ends, in success or failure, which
    // brings control to writePending().
    stream->m_writer->setEnabled(true);
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (ipv6) {
        auto* target = reinterpret_cast<sockaddr_in6*>(&storage);
        target->sin6_family = AF_INET6;
        target->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&target->sin6_addr, &bytes, sizeof bytes);
        target->sin6_scope_id = address.scopeId().toUInt();
        length = sizeof(sockaddr_in6);
    } else {
        auto* target = reinterpret_cast<sockaddr_in*>(&storage);
        target->sin_family = AF_INET;
        target->sin_port = htons(port);
        target->sin_addr.s_addr = htonl(address.toIPv4Address());
        length = sizeof(sockaddr_in);
    }
    if (::connect(descriptor, reinterpret_cast<sockaddr*>(&storage), length) != 0 && errno != EINPROGRESS) {
        // Reported from the event loop, like every other outcome.
        QTimer::singleShot(0, stream.get(), [target = stream.get()] { target->abort(); });
    }
    return stream;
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
    // Deferred so that closed() is not emitted inside the caller's own call. finishIfDone() checks
    // again, so bytes queued in between are still sent first.
    if (m_descriptor >= 0 && bytesToWrite() == 0)
        QTimer::singleShot(0, this, &SocketStream::finishIfDone);
}

void SocketStream::shutdownWriteAfterWriting()
{
    m_shutdownAfterWriting = true;
    // While connecting or with bytes queued, the flag alone is set and writePending() does the
    // shutdown later.
    if (m_descriptor >= 0 && !m_connecting && bytesToWrite() == 0)
        ::shutdown(m_descriptor, SHUT_WR);
}

void SocketStream::abort()
{
    close(true);
}

void SocketStream::close(bool reset)
{
    if (m_descriptor < 0)
        return;
    // Both notifiers go quiet before the descriptor is closed, since the system may hand the same
    // number to another socket.
    m_reader->setEnabled(false);
    m_writer->setEnabled(false);
    if (reset) {
        // Lingering for zero seconds makes close() discard unsent data and send a reset.
        const linger immediately{1, 0};
        ::setsockopt(m_descriptor, SOL_SOCKET, SO_LINGER, &immediately, sizeof immediately);
    }
    ::close(m_descriptor);
    // Cleared before the signal, so a receiver that calls abort() again returns early and closed()
    // is not repeated.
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
        // The socket is drained; the notifier fires again when more arrives.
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
    if (m_connecting) {
        // Writability alone does not tell success from failure; SO_ERROR holds the result of the
        // attempt.
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(m_descriptor, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0) {
            abort();
            return;
        }
        m_connecting = false;
        m_reader->setEnabled(true);
        emit connected();
        if (m_descriptor < 0)
            return;
    }
    // The size is read anew on each pass, so bytes queued by a bytesWritten() receiver go out in
    // this loop too.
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
        // Sent bytes stay in the buffer and only the offset moves: with 10 queued and 4 taken, the
        // next send starts at offset 4 with 6 left.
        m_written += count;
        emit bytesWritten(count);
    }
    if (m_descriptor < 0)
        return;
    m_outgoing.clear();
    m_written = 0;
    // An idle socket is nearly always writable, so an enabled notifier would keep waking the event
    // loop.
    m_writer->setEnabled(false);
    if (m_shutdownAfterWriting)
        ::shutdown(m_descriptor, SHUT_WR);
    finishIfDone();
}

void SocketStream::finishIfDone()
{
    if (m_descriptor >= 0 && m_closeAfterWriting && bytesToWrite() == 0)
        close(false);
}
