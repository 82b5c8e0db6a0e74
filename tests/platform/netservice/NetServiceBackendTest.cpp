/*
 * Exercises the in-memory network service backend through a whole life cycle, from publishing and
 * browsing to resolving, record updates and withdrawal, and then a real TCP listener on the
 * loopback addresses. Backend results arrive as signals, so the tests attach spies and run the
 * event loop until the expected count is reached. Publications last as long as the objects that
 * hold them, which is why the tests keep them in variables and reset one to withdraw it.
 */
#include "DualStackTcpListener.h"
#include "FakeNetServiceBackend.h"
#include "TestSupport.h"

#include <QSignalSpy>
#include <QTcpSocket>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

namespace {

// Each spy is attached only after the call that returns its object, so the backend must report
// later through the event loop; a signal sent during the call would be missed.
TEST(FakeNetServiceBackend, PublishesBrowsesResolvesAndFollowsTxtRecords)
{
    FakeNetServiceBackend backend;
    // The type is given with a trailing dot here and without one when publishing. The two still
    // match, and the instance reports the form without the dot.
    std::unique_ptr<NetServiceBrowser> browser = backend.browse(QStringLiteral("_library._tcp."));
    QSignalSpy found(browser.get(), &NetServiceBrowser::serviceFound);
    QSignalSpy removed(browser.get(), &NetServiceBrowser::serviceRemoved);

    // A TXT record is a length byte followed by that many characters: 3 and then "k=1", 4 bytes in
    // all.
    std::unique_ptr<NetServicePublication> publication =
        backend.publish(QStringLiteral("Anne"), QStringLiteral("_library._tcp"), 4242, QByteArray("\x03k=1", 4));
    QSignalSpy registered(publication.get(), &NetServicePublication::registered);
    // A second service of the same name is renamed, as a daemon would.
    std::unique_ptr<NetServicePublication> twin =
        backend.publish(QStringLiteral("Anne"), QStringLiteral("_library._tcp"), 4243, QByteArray());
    // Another type is not reported.
    std::unique_ptr<NetServicePublication> other =
        backend.publish(QStringLiteral("Phone"), QStringLiteral("_other._tcp"), 1, QByteArray());
    ASSERT_TRUE(registered.wait(2000));
    EXPECT_EQ(publication->registeredName(), QStringLiteral("Anne"));
    ASSERT_TRUE(testsupport::eventually([&] { return found.count() == 2; }));
    const auto first = found.at(0).at(0).value<NetServiceInstance>();
    EXPECT_EQ(first.name, QStringLiteral("Anne"));
    EXPECT_EQ(first.type, QStringLiteral("_library._tcp"));
    EXPECT_EQ(found.at(1).at(0).value<NetServiceInstance>().name, QStringLiteral("Anne #2"));

    std::unique_ptr<NetServiceResolver> resolver = backend.resolve(first, 1000);
    QSignalSpy resolved(resolver.get(), &NetServiceResolver::resolved);
    ASSERT_TRUE(resolved.wait(2000));
    const auto service = resolved.at(0).at(0).value<ResolvedNetService>();
    EXPECT_EQ(service.port, 4242);
    EXPECT_EQ(service.txtRecord, QByteArray("\x03k=1", 4));
    EXPECT_EQ(service.addresses, QList<QHostAddress>{QHostAddress(QHostAddress::LocalHost)});

    // A new monitor first reports the current record, so the count is 1 before any change and the
    // update arrives as the second signal.
    std::unique_ptr<NetServiceTxtMonitor> monitor = backend.monitorTxtRecord(first);
    QSignalSpy changed(monitor.get(), &NetServiceTxtMonitor::txtRecordChanged);
    ASSERT_TRUE(testsupport::eventually([&] { return changed.count() == 1; }));
    EXPECT_TRUE(publication->setTxtRecord(QByteArray("\x03k=2", 4)));
    ASSERT_TRUE(testsupport::eventually([&] { return changed.count() == 2; }));
    EXPECT_EQ(changed.at(1).at(0).toByteArray(), QByteArray("\x03k=2", 4));
    // A refused update must be visible to the caller as a false return value.
    backend.setRefusesTxtRecords(true);
    EXPECT_FALSE(publication->setTxtRecord(QByteArray("\x03k=3", 4)));

    // Destroying the publication withdraws the service, which the browser reports as removed. The
    // renamed twin is still held, so exactly one removal is expected.
    publication.reset();
    ASSERT_TRUE(testsupport::eventually([&] { return removed.count() == 1; }));
    EXPECT_EQ(removed.at(0).at(0).value<NetServiceInstance>().name, QStringLiteral("Anne"));

    // The instance found earlier is now out of date, and resolving it has to end in a failure
    // signal.
    std::unique_ptr<NetServiceResolver> gone = backend.resolve(first, 1000);
    QSignalSpy failed(gone.get(), &NetServiceResolver::failed);
    EXPECT_TRUE(failed.wait(2000));
}

// listen without an argument picks a free port, which both address families then share.
TEST(DualStackTcpListener, AcceptsBothFamiliesOnOnePortWithIPv6Only)
{
    DualStackTcpListener listener;
    ASSERT_TRUE(listener.listen()) << listener.errorString().toStdString();
    ASSERT_NE(listener.port(), 0);

    QList<QHostAddress> hosts{QHostAddress(QHostAddress::LocalHost)};
    // A machine may have no IPv6, in which case only the IPv4 address is tried.
    if (listener.listensOnIPv6())
        hosts.append(QHostAddress(QHostAddress::LocalHostIPv6));
    for (const QHostAddress& host : hosts) {
        QTcpSocket client;
        QSignalSpy accepted(&listener, &DualStackTcpListener::newConnection);
        client.connectToHost(host, listener.port());
        ASSERT_TRUE(client.waitForConnected(5000)) << host.toString().toStdString();
        ASSERT_TRUE(testsupport::eventually([&] { return listener.hasPendingConnections(); }));
        // The unique_ptr takes over the accepted socket, so it is closed at the end of each round.
        std::unique_ptr<QTcpSocket> server(listener.nextPendingConnection());
        ASSERT_TRUE(server);
        // Each family arrives on its own socket: an IPv4 peer is not an
        // IPv4-mapped IPv6 address.
        EXPECT_EQ(server->peerAddress().protocol(), host.protocol()) << host.toString().toStdString();
        if (host.protocol() == QAbstractSocket::IPv6Protocol) {
            int v6only = 0;
            socklen_t length = sizeof v6only;
            // The accepted socket inherits the listening socket's option.
            ASSERT_EQ(::getsockopt(int(server->socketDescriptor()), IPPROTO_IPV6, IPV6_V6ONLY, &v6only, &length), 0);
            EXPECT_EQ(v6only, 1);
        }
    }

    // The port is taken: a second listener on it fails and says why.
    DualStackTcpListener second;
    EXPECT_FALSE(second.listen(listener.port()));
    // The first listener already holds the port for IPv4, so that is the bind reported as failing.
    EXPECT_EQ(second.error(), DualStackTcpListener::Error::IPv4BindFailed);
    EXPECT_FALSE(second.errorString().isEmpty());

    listener.close();
    EXPECT_FALSE(listener.isListening());
}

}  // namespace
