/*
 * Runs the Python test server as a child process and opens raw loopback sockets for tests that
 * need a port which refuses or stays silent. The first instance() call starts the shared server
 * through startOn and keeps it in storage(), from where later calls take it; a server that a test
 * starts itself belongs to that test. The child reports its port as the first line on standard
 * output, and startOn returns only once that line is read. shutdown() may be called repeatedly,
 * since it finds the storage empty the second time.
 */
#include "HttpTestServer.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The shared server is stopped when the tests end, while the application
// object that its process was started under still exists.
class ServerEnvironment : public ::testing::Environment {
public:
    void TearDown() override { HttpTestServer::shutdown(); }
};

// The variable exists only to make the registration run during static initialisation, before
// RUN_ALL_TESTS. GoogleTest takes ownership of the environment and deletes it.
[[maybe_unused]] ::testing::Environment* const serverEnvironment =
    ::testing::AddGlobalTestEnvironment(new ServerEnvironment);

}  // namespace

std::unique_ptr<HttpTestServer>& HttpTestServer::storage()
{
    static std::unique_ptr<HttpTestServer> server;
    return server;
}

HttpTestServer* HttpTestServer::instance()
{
    // Held by reference so that the assignment fills the shared slot. A failed start leaves it
    // null, and the next call tries again.
    auto& server = storage();
    if (!server)
        server = startOn(QStringLiteral("127.0.0.1"));
    return server.get();
}

std::unique_ptr<HttpTestServer> HttpTestServer::startOn(const QString& address)
{
    auto candidate = std::make_unique<HttpTestServer>();
    candidate->address_ = address;
    // Keeps error output out of the stream the port is read from, and lets the failure message
    // below quote it.
    candidate->process_.setProcessChannelMode(QProcess::SeparateChannels);
    // Python buffers its output when it writes to a pipe; -u makes the port line arrive at once.
    candidate->process_.start(testsupport::debianPython(),
                              {QStringLiteral("-u"), testsupport::dataPath(QStringLiteral("http/server.py")), address});
    if (!candidate->process_.waitForStarted(10000)) {
        ADD_FAILURE() << "the test HTTP server did not start";
        return nullptr;
    }
    // Data can arrive in pieces, so this waits for a whole line. The 10 seconds apply to each
    // wait, not to the loop as a whole.
    while (!candidate->process_.canReadLine()) {
        if (!candidate->process_.waitForReadyRead(10000)) {
            ADD_FAILURE() << "the test HTTP server printed no port: "
                          << candidate->process_.readAllStandardError().toStdString();
            return nullptr;
        }
    }
    candidate->port_ = static_cast<quint16>(candidate->process_.readLine().trimmed().toUInt());
    // toUInt gives 0 for text that is not a number, so 0 stands for an unreadable line.
    if (candidate->port_ == 0) {
        ADD_FAILURE() << "the test HTTP server printed no valid port";
        return nullptr;
    }
    return candidate;
}

void HttpTestServer::shutdown()
{
    auto& server = storage();
    if (!server)
        return;
    server->process_.kill();
    // Lets the process end before reset() destroys its QProcess.
    server->process_.waitForFinished(5000);
    server.reset();
}

QUrl HttpTestServer::url(const QString& pathAndQuery) const
{
    // The path goes in last, so a percent escape in it, such as %20, is not taken for a place
    // marker by a later arg().
    return QUrl(QStringLiteral("http://%1:%2%3").arg(address_).arg(port_).arg(pathAndQuery));
}

namespace {

// A TCP socket bound to 127.0.0.1 on a port of the system's choice, which
// `port` receives; -1 (and port 0) when that fails.
int boundLoopbackSocket(quint16& port)
{
    port = 0;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    // Binding to port 0 makes the system choose one; getsockname then writes the chosen port back
    // into `address`, in network byte order.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

quint16 closedLoopbackPort()
{
    // Bound but never listening: connections to it are refused, and the
    // port stays ours (not reused by another test) while the socket lives.
    static const quint16 port = [] {
        // The returned descriptor is left open, which keeps the port bound until the process ends.
        // The initialiser runs once, so each call gets the same port, or 0 if binding failed.
        quint16 bound = 0;
        boundLoopbackSocket(bound);
        return bound;
    }();
    return port;
}

SilentServer::SilentServer()
{
    listener_ = boundLoopbackSocket(port_);
    // With a listening socket the kernel accepts handshakes into the backlog without any accept
    // call. If listen fails, only the port is cleared; the destructor still closes the socket.
    if (listener_ >= 0 && ::listen(listener_, 8) != 0)
        port_ = 0;
}

SilentServer::~SilentServer()
{
    for (const int fd : {client_, listener_}) {
        if (fd >= 0)
            ::close(fd);
    }
}

bool SilentServer::waitForConnection(int msecs)
{
    pollfd entry{listener_, POLLIN, 0};
    // A timeout gives 0 and an error -1, and both count as no connection. After a 1 the accept
    // below has a client waiting.
    if (::poll(&entry, 1, msecs) != 1)
        return false;
    client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return client_ >= 0;
}
