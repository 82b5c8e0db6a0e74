#include "ProxyTrap.h"

#include "ReadUntil.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace testsupport {

namespace {

// A client that connects and says too little must not hold the trap for long.
constexpr int ReadTimeoutMs = 5000;
constexpr qsizetype MaximumHeadSize = 16 * 1024;

// The host a proxy request asks for: the target of CONNECT, the authority
// of an absolute URL, else the Host header.
QByteArray requestedHost(const QByteArray& head)
{
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    const QByteArray method = requestLine.value(0);
    const QByteArray target = requestLine.value(1);
    if (method == "CONNECT")
        return target;
    if (const qsizetype scheme = target.indexOf("://"); scheme > 0) {
        QByteArray authority = target.mid(scheme + 3);
        authority = authority.left(authority.indexOf('/'));
        return authority.mid(authority.lastIndexOf('@') + 1);
    }
    for (const QByteArray& line : lines.mid(1)) {
        if (line.toLower().startsWith("host:"))
            return line.mid(5).trimmed();
    }
    return "an unnamed host";
}

QString runningTest()
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (!info)
        return QStringLiteral("outside any test");
    return QStringLiteral("during %1.%2")
        .arg(QString::fromUtf8(info->test_suite_name()), QString::fromUtf8(info->name()));
}

}  // namespace

ProxyTrap::ProxyTrap()
{
    if (::pipe2(wake_, O_CLOEXEC) != 0)
        return;
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(listener_, 16) != 0
        || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

ProxyTrap::~ProxyTrap()
{
    if (thread_.joinable()) {
        const char stop = 's';
        [[maybe_unused]] const ssize_t written = ::write(wake_[1], &stop, 1);
        thread_.join();
    }
    for (const int fd : {listener_, wake_[0], wake_[1]})
        if (fd >= 0)
            ::close(fd);
}

QByteArray ProxyTrap::url() const
{
    return "http://127.0.0.1:" + QByteArray::number(port_);
}

void ProxyTrap::installInEnvironment() const
{
    // libcurl reads http_proxy only in lower case and the others in either
    // case, lower case first; other clients differ, so both are set.
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ftp_proxy", "FTP_PROXY", "all_proxy", "ALL_PROXY"})
        qputenv(name, url());
    // The whole loopback network stays direct: the catalogue service
    // answers each store on an address of its own (127.0.0.1 to 127.0.0.6).
    for (const char* name : {"no_proxy", "NO_PROXY"})
        qputenv(name, "localhost,127.0.0.1,::1,127.0.0.0/8");
}

QStringList ProxyTrap::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

void ProxyTrap::serve()
{
    for (;;) {
        pollfd watched[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (watched[1].revents != 0)
            return;
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        answer(connection);
        ::close(connection);
    }
}

void ProxyTrap::answer(int connection)
{
    const QByteArray head = readUntil(connection, "\r\n\r\n", MaximumHeadSize, ReadTimeoutMs);
    if (head.isEmpty())
        return;
    const QByteArray host = requestedHost(head);
    {
        std::lock_guard lock(mutex_);
        requests_.append(QStringLiteral("%1 (%2)").arg(QString::fromUtf8(host), runningTest()));
    }
    const QByteArray body =
        "The test proxy trap refused a request for " + host + ": tests reach only servers on this machine.\n";
    const QByteArray response = "HTTP/1.1 502 Bad Gateway\r\nContent-Type: text/plain\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    qsizetype sent = 0;
    while (sent < response.size()) {
        const ssize_t count = ::send(connection, response.constData() + sent, response.size() - sent, MSG_NOSIGNAL);
        if (count <= 0)
            break;
        sent += count;
    }
}

}  // namespace testsupport
