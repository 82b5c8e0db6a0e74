// What a hostile or careless local client may take of the catalogue
// service's connections: idle and slow connections, kept-alive ones,
// oversized requests and floods of sockets, each checked against a signed
// request made with the application's own client. The time-outs here are
// only backstops that turn a hang into a failure; nothing is timed.

#include "CatalogueService.h"
#include "CatalogueStores.h"
#include "CatalogueTestSupport.h"
#include "HttpClient.h"
#include "QUAmazonExtensions.h"
#include "TestSupport.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <thread>
#include <vector>

using namespace catalogue;
using namespace cataloguetest;

namespace {

// How long any one wait may last before the test gives up on it.
constexpr int kBackstopMilliseconds = 30000;

// A client socket driven byte by byte, as a hostile process would.
class RawConnection {
public:
    // Connects to 127.0.0.1:`port`, from `from` when given.
    explicit RawConnection(int port, const char* from = nullptr)
    {
        socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        if (from) {
            inet_pton(AF_INET, from, &address.sin_addr);
            if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
                closeSocket();
        }
        address.sin_port = htons(uint16_t(port));
        inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        if (socket_ >= 0 && ::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            closeSocket();
    }
    ~RawConnection() { closeSocket(); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return socket_ >= 0; }

    bool send(std::string_view bytes)
    {
        while (!bytes.empty()) {
            const ssize_t sent = ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            bytes.remove_prefix(size_t(sent));
        }
        return true;
    }

    // Reads until the server closes the connection (an orderly close or a
    // reset); false when it is still open at the backstop.
    bool readUntilClosed(std::string* received = nullptr)
    {
        if (received)
            *received += std::exchange(pending_, {});
        char buffer[4096];
        for (;;) {
            pollfd one{socket_, POLLIN, 0};
            if (::poll(&one, 1, kBackstopMilliseconds) <= 0)
                return false;
            const ssize_t got = ::recv(socket_, buffer, sizeof buffer, 0);
            if (got <= 0)
                return true;
            if (received)
                received->append(buffer, size_t(got));
        }
    }

    // Whether the server has closed the connection, without waiting.
    bool closedAlready()
    {
        pollfd one{socket_, POLLIN, 0};
        if (::poll(&one, 1, 0) <= 0)
            return false;
        char byte = 0;
        return ::recv(socket_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
    }

    // One reply: its head, then as much body as it announces. Empty when
    // the connection closes first.
    std::string readReply()
    {
        // Replies to pipelined requests may come in one read: what follows
        // this reply is the start of the next one.
        std::string reply = std::exchange(pending_, {});
        char buffer[4096];
        std::size_t headEnd = std::string::npos;
        std::size_t length = 0;
        for (;;) {
            if (headEnd == std::string::npos && (headEnd = reply.find("\r\n\r\n")) != std::string::npos) {
                headEnd += 4;
                const std::size_t field = lower(reply.substr(0, headEnd)).find("\r\ncontent-length:");
                length = field == std::string::npos ? 0 : std::stoul(reply.substr(field + 17));
            }
            if (headEnd != std::string::npos && reply.size() >= headEnd + length) {
                pending_ = reply.substr(headEnd + length);
                return reply.substr(0, headEnd + length);
            }
            pollfd one{socket_, POLLIN, 0};
            if (::poll(&one, 1, kBackstopMilliseconds) <= 0)
                return {};
            const ssize_t got = ::recv(socket_, buffer, sizeof buffer, 0);
            if (got <= 0)
                return {};
            reply.append(buffer, size_t(got));
        }
    }

private:
    static std::string lower(std::string text)
    {
        for (char& c : text)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        return text;
    }
    void closeSocket()
    {
        if (socket_ >= 0)
            ::close(socket_);
        socket_ = -1;
    }
    int socket_ = -1;
    std::string pending_;
};

std::string statusLineOf(const std::string& reply)
{
    return reply.substr(0, reply.find("\r\n"));
}

// A service on 127.0.0.1 answering from the small fixture.
class Connections : public ::testing::Test {
protected:
    void SetUp() override
    {
        databasePath_ = folder_.filePath(QStringLiteral("products.sqlite"));
        QString error;
        ASSERT_TRUE(importFixtureProducts(databasePath_, &error)) << error.toStdString();
    }

    void startService(const ConnectionLimits& limits = {})
    {
        CatalogueService::Options options = CatalogueService::defaultOptions();
        options.faultsEnabled = true;
        options.connectionLimits = limits;
        service_ = std::make_unique<CatalogueService>(options);
        QString error;
        ASSERT_TRUE(service_->openDatabase(databasePath_, &error)) << error.toStdString();
        ASSERT_TRUE(service_->start({QStringLiteral("127.0.0.1")}, 0, &error)) << error.toStdString();
    }
    int port() const { return service_->port(); }

    // Waits, up to the backstop, until the service has taken `count` sockets.
    bool socketsTakenReach(std::uint64_t count) const
    {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBackstopMilliseconds);
        while (service_->socketsTaken() < count) {
            if (std::chrono::steady_clock::now() > giveUp)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    QString signedURL() const
    {
        return QUAmazonExtensions::signedAmazonWebServicesRequestWithAccessKeyID(
            QStringLiteral("http://127.0.0.1:%1/onca/xml?Service=AWSECommerceService&Operation=ItemLookup&"
                           "ItemId=0679722769")
                .arg(port()),
            QUAmazonWebServicesAccessKeyID, QUAmazonWebServicesSecretAccessKey);
    }

    // A signed lookup made with the application's own client, which gives
    // up after 15 seconds; the title it finds, or why it failed.
    QString signedLookup() const
    {
        const HttpResult result = HttpClient::perform(HttpRequest(QUrl(signedURL()), 15.0));
        if (!result.ok())
            return QStringLiteral("failed: ") + result.error.toString();
        if (result.response.statusCode != 200)
            return QStringLiteral("status %1").arg(result.response.statusCode);
        // Read here rather than by xmllint, so that many threads may ask.
        const QRegularExpressionMatch title =
            QRegularExpression(QStringLiteral("<Title>([^<]*)</Title>")).match(QString::fromUtf8(result.response.body));
        return title.hasMatch() ? title.captured(1) : QStringLiteral("no title");
    }

    QTemporaryDir folder_;
    QString databasePath_;
    std::unique_ptr<CatalogueService> service_;
};

}  // namespace

// Forty connections that never finish their request, however they go
// about it, leave the workers free: a signed lookup is answered, and the
// service closes each of them by itself.
TEST_F(Connections, IdleAndSlowClientsDoNotHoldUpALookup)
{
    startService();
    enum class Attack { Silent, PartialRequestLine, Trickle };
    const struct {
        const char* name;
        Attack attack;
    } cases[] = {
        {"connected and silent", Attack::Silent},
        {"a partial request line", Attack::PartialRequestLine},
        {"a byte every 0.9 s", Attack::Trickle},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<RawConnection>> idle;
        for (int i = 0; i < 40; ++i) {
            idle.push_back(std::make_unique<RawConnection>(port()));
            ASSERT_TRUE(idle.back()->connected());
            if (c.attack == Attack::PartialRequestLine)
                idle.back()->send("GET /onca/xml?Service=AWSECommerceService&Oper");
        }
        std::atomic<bool> stopTrickling = false;
        std::thread trickler;
        if (c.attack == Attack::Trickle) {
            trickler = std::thread([&] {
                const std::string line = "GET /onca/xml?Service=AWSECommerceService&Operation=ItemLookup HTTP/1.1\r\n";
                for (std::size_t at = 0; !stopTrickling; at = (at + 1) % line.size()) {
                    for (const auto& connection : idle)
                        connection->send(line.substr(at, 1));
                    std::this_thread::sleep_for(std::chrono::milliseconds(900));
                }
            });
        }
        EXPECT_EQ(signedLookup(), QStringLiteral("Ulysses"));
        for (std::size_t i = 0; i < idle.size(); ++i)
            EXPECT_TRUE(idle[i]->readUntilClosed()) << "connection " << i << " is still open";
        stopTrickling = true;
        if (trickler.joinable())
            trickler.join();
    }
}

// A kept-alive connection carries several requests, then is closed by the
// service once it idles, rather than waiting for its client.
TEST_F(Connections, KeptAliveConnectionsAreClosedWhenIdle)
{
    // Only the wait between requests is in question here: a loaded machine
    // that stalls this thread between connecting and sending must not let
    // the first request's own time-out close the connection.
    ConnectionLimits limits;
    limits.requestTimeout = std::chrono::milliseconds(kBackstopMilliseconds);
    startService(limits);
    const QUrl url(signedURL());
    const std::string request = "GET " + url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority).toStdString()
        + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) + "\r\n\r\n";
    RawConnection connection(port());
    ASSERT_TRUE(connection.connected());
    // Two requests at once: the second waits its turn. Both replies are in
    // before the first is read, as when this thread is kept waiting on a
    // loaded machine.
    ASSERT_TRUE(connection.send(request + request));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const std::string reply = connection.readReply();
        EXPECT_EQ(statusLineOf(reply), "HTTP/1.1 200 OK");
        EXPECT_EQ(reply.find("Connection: close"), std::string::npos) << "the service means to keep the connection";
        EXPECT_NE(reply.find("Ulysses"), std::string::npos);
    }
    std::string after;
    EXPECT_TRUE(connection.readUntilClosed(&after));
    EXPECT_EQ(after, "") << "an idle connection is closed without a reply";
}

// Requests beyond what the service takes are refused at once, before any
// worker sees them, with the status that says why; the connection closes.
TEST_F(Connections, OversizedRequestsAreRefused)
{
    startService();
    std::string manyHeaders = "GET /onca/xml HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    while (manyHeaders.size() < 20 * 1024)
        manyHeaders += "X-Filler: 0123456789012345678901234567890123456789\r\n";
    manyHeaders += "\r\n";
    const struct {
        const char* name;
        std::string request;
        const char* status;
    } cases[] = {
        {"headers over 16 KiB", manyHeaders, "HTTP/1.1 431 Request Header Fields Too Large"},
        {"a request line over 16 KiB", "GET /onca/xml?" + std::string(20 * 1024, 'a') + " HTTP/1.1\r\n\r\n",
         "HTTP/1.1 414 URI Too Long"},
        // The body never comes: the length alone is refused.
        {"a GET announcing a huge body", "GET /onca/xml HTTP/1.1\r\nContent-Length: 1000000000000\r\n\r\n",
         "HTTP/1.1 413 Payload Too Large"},
        {"a fault plan over 64 KiB", "POST /faults HTTP/1.1\r\nContent-Length: 70000\r\n\r\n503\n",
         "HTTP/1.1 413 Payload Too Large"},
        {"a body without a length", "POST /faults HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4\r\n503\n\r\n",
         "HTTP/1.1 411 Length Required"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection connection(port());
        ASSERT_TRUE(connection.connected());
        connection.send(c.request);
        std::string reply;
        EXPECT_TRUE(connection.readUntilClosed(&reply));
        EXPECT_EQ(statusLineOf(reply), c.status);
    }
    // A body within the limit is taken, also from a client that waits to
    // be told to send it.
    const CurlResult plan =
        curl(QStringLiteral("http://127.0.0.1:%1/faults").arg(port()),
             {QStringLiteral("--header"), QStringLiteral("Expect: 100-continue"), QStringLiteral("--expect100-timeout"),
              QStringLiteral("60"), QStringLiteral("--data-binary"), QStringLiteral("503 x1\n")});
    EXPECT_EQ(plan.status, 204);
    EXPECT_EQ(curl(signedURL()).status, 503);
    EXPECT_EQ(signedLookup(), QStringLiteral("Ulysses"));
}

// A reply is sent whole, however many parts of it are asked for, and one
// beyond the limit of a reply is cut short rather than held in memory.
TEST_F(Connections, RepliesAreWholeAndBounded)
{
    startService();
    const QString cover = QStringLiteral("http://127.0.0.1:%1/images/us/0679722769.L.png").arg(port());
    const CurlResult whole = curl(cover);
    ASSERT_EQ(whole.status, 200);
    QStringList parts;
    for (int i = 0; i < 1000; ++i)
        parts.append(QStringLiteral("0-"));
    const CurlResult asked =
        curl(cover, {QStringLiteral("--header"), QStringLiteral("Range: bytes=") + parts.join(u',')});
    EXPECT_EQ(asked.status, 200);
    EXPECT_EQ(asked.body, whole.body);

    ConnectionLimits limits;
    limits.maxReplyBytes = 512;
    startService(limits);
    // curl exit code 18: the connection closed before the promised body.
    EXPECT_EQ(curl(signedURL()).exitCode, 18);
}

// A flood of connections, from one address or from many, costs its sender
// its own oldest connections: the application's lookup still gets in. The
// request time-out is long here, so that only making room closes anything.
TEST_F(Connections, AFloodOfConnectionsMakesRoomForTheApplication)
{
    ConnectionLimits limits;
    limits.requestTimeout = std::chrono::minutes(10);
    limits.maxConnectionsPerAddress = 8;
    limits.maxConnections = 16;
    const struct {
        const char* name;
        int sockets;
        bool ownAddresses;  // each from an address of its own, so the service fills up
    } cases[] = {
        {"one address", 12, false},
        {"many addresses", 20, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startService(limits);
        std::vector<std::unique_ptr<RawConnection>> flood;
        for (int i = 0; i < c.sockets; ++i) {
            const std::string from = "127.0.1." + std::to_string(i + 1);
            flood.push_back(std::make_unique<RawConnection>(port(), c.ownAddresses ? from.c_str() : nullptr));
            ASSERT_TRUE(flood.back()->connected());
            flood.back()->send("GET /onca/xml?Service=AWSECommerceService&Oper");
            // On a busy machine the kernel can queue a socket for accepting
            // behind one connected after it; "oldest" is the server's order.
            ASSERT_TRUE(socketsTakenReach(std::uint64_t(i) + 1)) << "socket " << i << " was never taken";
        }
        // Four over the limit: the four oldest made room.
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE(flood[size_t(i)]->readUntilClosed()) << "connection " << i << " is still open";
        EXPECT_EQ(signedLookup(), QStringLiteral("Ulysses"));
        // The lookup made room in turn, by closing the next oldest only.
        EXPECT_TRUE(flood[4]->readUntilClosed());
        for (std::size_t i = 5; i < flood.size(); ++i)
            EXPECT_FALSE(flood[i]->closedAlready()) << "connection " << i << " was closed";
    }
}

// Many clients at once are all answered, each on a connection of its own.
TEST_F(Connections, ManyClientsAtOnceAreAllAnswered)
{
    startService();
    constexpr int kClients = 24;
    // Each client's first wrong answer, or the title when all were right.
    std::vector<QString> outcomes(kClients);
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i)
        clients.emplace_back([&, i] {
            QString outcome = QStringLiteral("Ulysses");
            for (int request = 0; request < 4 && outcome == QLatin1String("Ulysses"); ++request)
                outcome = signedLookup();
            outcomes[size_t(i)] = outcome;
        });
    for (std::thread& client : clients)
        client.join();
    for (int i = 0; i < kClients; ++i)
        EXPECT_EQ(outcomes[size_t(i)], QStringLiteral("Ulysses")) << "client " << i;
}
