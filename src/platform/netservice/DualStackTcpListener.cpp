/*
 * Accepts TCP connections on the same port over IPv4 and IPv6 and queues them as bare descriptors.
 * listen() binds IPv4 first and then asks for the port it got on IPv6, starting over when a
 * system-chosen port is not free there. Each socket is adopted by a Server, which appends what it
 * accepts to the shared m_pending queue and emits newConnection(). The user then takes connections
 * out one by one, as a QTcpSocket or as a descriptor. Descriptors still queued belong to the
 * listener, and close() closes them.
 */
#include "DualStackTcpListener.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A listening socket of one family on the wildcard address, made by hand
// because QTcpServer cannot set IPV6_V6ONLY before binding. -1 on failure,
// with errno kept.
int listeningSocket(int family, quint16 port, quint16* boundPort)
{
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    int result = 0;
    // The option has to be set before bind(). A wildcard IPv6 socket that also covers IPv4 would
    // collide with the IPv4 socket already on this port.
    if (family == AF_INET6) {
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_any;
        address.sin6_port = htons(port);
        result = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(port);
        result = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    if (result == 0)
        result = ::listen(fd, SOMAXCONN);
    if (result != 0) {
        // close() may overwrite errno, which listenOnce() reads to tell a host without IPv6 from a
        // port in use.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    // Reads the port back from the socket, since with port 0 only the system knows which one it
    // chose.
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    *boundPort = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                                   : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    return fd;
}

}  // namespace

// Keeps accepted descriptors as they are, so that the listener's user
// chooses how to read them.
class DualStackTcpListener::Server : public QTcpServer
{
public:
    explicit Server(DualStackTcpListener& listener) : QTcpServer(&listener), m_listener(listener) {}

protected:
    void incomingConnection(qintptr descriptor) override
    {
        // Queued before the signal, so a slot can take the connection at once. QTcpServer's own
        // pending queue stays empty.
        m_listener.m_pending.append(int(descriptor));
        emit m_listener.newConnection();
    }

private:
    DualStackTcpListener& m_listener;
};

DualStackTcpListener::DualStackTcpListener(QObject* parent) : QObject(parent) {}

// The servers would go as child objects, but the queued descriptors are plain numbers that only
// close() releases.
DualStackTcpListener::~DualStackTcpListener()
{
    close();
}

// Drops an earlier listen and its queued connections first. A fixed port gets one attempt; with
// port 0 each attempt asks the system for a new port.
bool DualStackTcpListener::listen(quint16 port)
{
    close();
    // A system-chosen IPv4 port may be taken on IPv6 by someone else; a few
    // tries find one free on both.
    for (int attempt = 0; attempt < (port == 0 ? 8 : 1); ++attempt) {
        if (listenOnce(port))
            return true;
        // Another attempt helps only when IPv6 refused the port that IPv4 was given.
        if (m_error != Error::IPv6BindFailed)
            return false;
    }
    return false;
}

// Expects both servers to be null: listen() closes before the first attempt, and a failed IPv6
// bind closes before the next.
bool DualStackTcpListener::listenOnce(quint16 port)
{
    m_error = Error::None;
    m_errorString.clear();
    quint16 bound = 0;
    const int ipv4 = listeningSocket(AF_INET, port, &bound);
    if (ipv4 < 0) {
        m_error = Error::IPv4BindFailed;
        m_errorString = QStringLiteral("Cannot listen on IPv4 port %1: %2").arg(port).arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    m_ipv4 = new Server(*this);
    m_ipv4->setSocketDescriptor(ipv4);
    m_port = bound;

    quint16 boundIPv6 = 0;
    const int ipv6 = listeningSocket(AF_INET6, m_port, &boundIPv6);
    if (ipv6 < 0) {
        // The first error means the kernel has no IPv6 sockets, the second that the host has no
        // IPv6 address to bind.
        if (errno == EAFNOSUPPORT || errno == EADDRNOTAVAIL)
            return true;  // no IPv6 here: IPv4 alone
        m_error = Error::IPv6BindFailed;
        // Built before close(), which sets m_port back to 0.
        m_errorString = QStringLiteral("Cannot listen on IPv6 port %1: %2").arg(m_port).arg(QString::fromLocal8Bit(std::strerror(errno)));
        close();
        m_error = Error::IPv6BindFailed;
        return false;
    }
    m_ipv6 = new Server(*this);
    m_ipv6->setSocketDescriptor(ipv6);
    return true;
}

// May be called repeatedly. The error and its text stay, so they can still be read after a failed
// listen().
void DualStackTcpListener::close()
{
    delete m_ipv4;
    m_ipv4 = nullptr;
    delete m_ipv6;
    m_ipv6 = nullptr;
    m_port = 0;
    for (int descriptor : std::as_const(m_pending))
        ::close(descriptor);
    m_pending.clear();
}

// IPv4 decides, because listenOnce() never leaves an IPv6 socket without an IPv4 one.
bool DualStackTcpListener::isListening() const
{
    return m_ipv4 && m_ipv4->isListening();
}

bool DualStackTcpListener::listensOnIPv6() const
{
    return m_ipv6 && m_ipv6->isListening();
}

bool DualStackTcpListener::hasPendingConnections() const
{
    return !m_pending.isEmpty();
}

QTcpSocket* DualStackTcpListener::nextPendingConnection()
{
    const int descriptor = nextPendingDescriptor();
    if (descriptor < 0)
        return nullptr;
    auto* socket = new QTcpSocket;
    // On success the socket owns the descriptor. On failure it is still ours to close, and nullptr
    // is returned even though more connections may be waiting.
    if (!socket->setSocketDescriptor(descriptor)) {
        ::close(descriptor);
        delete socket;
        return nullptr;
    }
    return socket;
}

// Oldest first; the caller owns the descriptor from here on.
int DualStackTcpListener::nextPendingDescriptor()
{
    return m_pending.isEmpty() ? -1 : m_pending.takeFirst();
}
