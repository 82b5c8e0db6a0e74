#pragma once

#include "HttpRequest.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QString>
#include <QUrl>

#include <memory>

// The scripted python3 server of tests/data/http/server.py on 127.0.0.1,
// started on first use and shared by the tests of one process.
class HttpTestServer {
public:
    // Null (with a failed expectation recorded) when it could not start.
    static HttpTestServer* instance();
    static void shutdown();
    // A server of its own on another loopback address ("127.0.0.2"); null
    // (with a failed expectation recorded) when it could not start.
    static std::unique_ptr<HttpTestServer> startOn(const QString& address);

    quint16 port() const { return port_; }
    // http://ADDRESS:PORT followed by `pathAndQuery`.
    QUrl url(const QString& pathAndQuery) const;

private:
    QProcess process_;
    QString address_ = QStringLiteral("127.0.0.1");
    quint16 port_ = 0;
    static std::unique_ptr<HttpTestServer>& storage();
};

// A loopback port on which nothing listens.
quint16 closedLoopbackPort();

// A loopback server that takes every connection and never says a word: the
// kernel completes the handshake, nothing is ever read or sent.
class SilentServer {
public:
    SilentServer();
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    // 0 when no port could be had.
    quint16 port() const { return port_; }
    // Waits up to `msecs` for a client and keeps its connection open.
    bool waitForConnection(int msecs);

private:
    int listener_ = -1;
    int client_ = -1;
    quint16 port_ = 0;
};

// A fixture whose tests talk to the shared server.
class HttpServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server = HttpTestServer::instance();
        ASSERT_NE(server, nullptr);
    }

    HttpRequest request(const QString& pathAndQuery, double timeout = 5.0) const
    {
        return HttpRequest(server->url(pathAndQuery), timeout);
    }

    HttpTestServer* server = nullptr;
};
