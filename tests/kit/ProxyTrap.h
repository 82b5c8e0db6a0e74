#pragma once

#include <QByteArray>
#include <QStringList>

#include <mutex>
#include <thread>

namespace testsupport {

// A loopback HTTP proxy that lets nothing through: every request, plain
// (GET http://host/...) or tunnelled (CONNECT host:443), is answered with
// 502 Bad Gateway and a body naming the host, and the host is remembered
// with the test that was running. Test programs point every proxy variable
// at it, so a client that would reach past this machine ends here instead
// and the run fails, whatever later code adds.
class ProxyTrap {
public:
    ProxyTrap();
    ~ProxyTrap();
    ProxyTrap(const ProxyTrap&) = delete;
    ProxyTrap& operator=(const ProxyTrap&) = delete;

    bool isListening() const { return port_ != 0; }
    quint16 port() const { return port_; }
    // http://127.0.0.1:PORT
    QByteArray url() const;

    // Points the proxy variables that libcurl, Python and the other
    // clients read at the trap, and keeps loopback addresses direct.
    void installInEnvironment() const;

    // "host (during Suite.Test)" for each request seen, in order.
    QStringList requests() const;

private:
    void serve();
    void answer(int connection);

    int listener_ = -1;
    int wake_[2] = {-1, -1};
    quint16 port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    QStringList requests_;
};

}  // namespace testsupport
