// The library's phone server, with the reference phone (and its hostile
// twin) as client over loopback: sync requests and "forgot you" messages
// are acted on, spoofed, junk, oversized and stalled ones are not, and
// the server never writes back.

#include "FakeNetServiceBackend.h"
#include "PhonePairings.h"
#include "PhoneSyncProtocol.h"
#include "PhoneSyncServer.h"
#include "ReferencePhone.h"
#include "TestSupport.h"
#include "TxtRecord.h"
#include "UserDefaults.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

// Each file of the program keeps its names to itself (they are built as one).
namespace phonesyncservertest {

using namespace PhoneSyncProtocol;
using referencephone::LibraryUuid;
using referencephone::PhoneUuid;

namespace {

// Each test starts with a running server, its service published through a fake backend, and a
// phone process that is told what to send. The server is given a reference to the pairings and a
// pointer to the backend, and the pairings a pointer to the preferences, so the members are
// declared in that order: destruction runs backwards and takes the server down before what it was
// given.
class PhoneServer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        defaults = std::make_unique<UserDefaults>(folder.filePath(QStringLiteral("defaults.plist")));
        pairings = std::make_unique<PhonePairings>(defaults.get());
        // This is what makes the phone paired, so the forget test has a pairing to lose and the
        // hostile requests have one that must survive.
        pairings->setPasscode(PhoneUuid, QStringLiteral("1234"));
        server = std::make_unique<PhoneSyncServer>(*pairings);
        server->setBackend(&backend);
        // Shorter than the one second a stalling phone keeps its side open, so in those cases the
        // server's own timeout comes first.
        server->setReadTimeoutMs(500);
        // The list is read when the server asks, so a test changes the answer by editing
        // `advertised`, without a restart.
        server->setPairedPhoneAdvertised([this](const QString& uuid) { return advertised.contains(uuid); });
        ASSERT_TRUE(server->start(libraryServiceName(LibraryUuid, QStringLiteral("Den"), {}), LibraryUuid));
        QString why;
        ASSERT_TRUE(phone.started(&why)) << qPrintable(why);
    }

    QString to() const { return QStringLiteral("127.0.0.1 %1 ").arg(server->port()); }

    // What the phone's connection saw after sending: the server writes
    // nothing back and closes.
    QJsonObject sent()
    {
        // Taking the event uses it up, so a test that sends several commands waits for a new one
        // after each.
        const std::optional<QJsonObject> event = phone.takeEvent(QStringLiteral("sent"));
        EXPECT_TRUE(event);
        if (event) {
            EXPECT_EQ(event->value(QStringLiteral("answer")).toString(), QString());
        }
        return event.value_or(QJsonObject());
    }

    QTemporaryDir folder;
    FakeNetServiceBackend backend;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<PhonePairings> pairings;
    std::unique_ptr<PhoneSyncServer> server;
    QStringList advertised;
    ReferencePhone phone;
};

}  // namespace

TEST_F(PhoneServer, PublishesTheLibraryWithItsRecord)
{
    const std::optional<FakeNetServiceBackend::Service> service =
        backend.service(libraryServiceName(LibraryUuid, QStringLiteral("Den"), {}));
    ASSERT_TRUE(service);
    EXPECT_EQ(service->port, server->port());
    EXPECT_EQ(service->instance.type, QStringLiteral("_qulibrary2._tcp"));
    // The record carries bytes, hence the comparison with the UUID in UTF-8.
    EXPECT_EQ(TxtRecord::fromData(service->txtRecord)->value("oid"), LibraryUuid.toUtf8());
}

TEST_F(PhoneServer, ASyncRequestNamesThePhonesService)
{
    QSignalSpy requested(server.get(), &PhoneSyncServer::syncRequested);
    // The curly apostrophe is outside ASCII, so the name comes back equal only if both sides treat
    // the payload as UTF-8.
    const QString name = PhoneUuid + QStringLiteral("|Ann\u2019s phone");
    phone.command(QStringLiteral("request-sync ") + to() + name);
    sent();
    ASSERT_TRUE(testsupport::eventually([&] { return !requested.isEmpty(); }));
    EXPECT_EQ(requested.first().at(0).toString(), name);
}

TEST_F(PhoneServer, AForgetMessageErasesThePairingOnlyWhenThePhoneStoppedAdvertisingIt)
{
    QSignalSpy forgotten(server.get(), &PhoneSyncServer::pairingForgotten);
    QSignalSpy ignored(server.get(), &PhoneSyncServer::requestIgnored);

    // Still advertised as paired: someone else on the network sent it.
    advertised = {PhoneUuid};
    phone.command(QStringLiteral("forget ") + to() + PhoneUuid);
    sent();
    // Wait for the refusal before looking at the pairing; otherwise the check could pass just
    // because the message had not been handled yet.
    ASSERT_TRUE(testsupport::eventually([&] { return !ignored.isEmpty(); }));
    EXPECT_TRUE(pairings->isPaired(PhoneUuid));

    // The same message goes out again, and the advertised list is the one thing that differs
    // between the two halves.
    advertised.clear();
    phone.command(QStringLiteral("forget ") + to() + PhoneUuid);
    sent();
    ASSERT_TRUE(testsupport::eventually([&] { return !forgotten.isEmpty(); }));
    EXPECT_EQ(forgotten.first().at(0).toString(), PhoneUuid);
    EXPECT_FALSE(pairings->isPaired(PhoneUuid));
    // Written to disk at once.
    UserDefaults reread(folder.filePath(QStringLiteral("defaults.plist")));
    // A second UserDefaults on the same file sees what was saved there, not what `defaults` holds
    // in memory.
    EXPECT_FALSE(PhonePairings(&reread).isPaired(PhoneUuid));
}

TEST_F(PhoneServer, HostileRequestsAreDroppedOrIgnored)
{
    QSignalSpy requested(server.get(), &PhoneSyncServer::syncRequested);
    QSignalSpy forgotten(server.get(), &PhoneSyncServer::pairingForgotten);
    QSignalSpy ignored(server.get(), &PhoneSyncServer::requestIgnored);
    struct Case
    {
        const char* what;
        QByteArray bytes;
        const char* hold;  // seconds the phone keeps its side open
        // True where requestIgnored must be emitted; the other cases are checked only for their
        // connection being closed.
        bool ignoredRequest;
    };
    // A frame starts with eight bytes, a tag and a length. The first case announces 0xffffffff
    // bytes and sends 64; the second is one byte over the 1024 allowed. The halved payload keeps
    // 11 bytes: the header and three of "abcdef". Those that must be cut off hold the connection
    // for a second, while the complete small frames close at once.
    const Case cases[] = {
        {"a sync request announcing 4 GiB", QByteArray::fromHex("00000070ffffffff") + QByteArray(64, 'x'), "1", false},
        {"a forget message over 1 KiB", frameData(PhoneForgotLibrary, QByteArray(1025, 'u')), "1", false},
        {"half a header, then a stall", QByteArray::fromHex("000000"), "1", false},
        {"half a payload, then a stall", frameData(SyncRequest, "abcdef").left(11), "1", false},
        {"a junk tag", frameData(0xDEADBEEF, "junk"), "0", true},
        {"a sync request that is not UTF-8", frameData(SyncRequest, "\xff\xfe"), "0", true},
        {"a forget message for a phone never paired", frameData(PhoneForgotLibrary, "someone-else"), "0", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The spy collects over the whole loop, so a case is judged by growth in the count, not by
        // the spy being non-empty.
        const qsizetype ignoredBefore = ignored.size();
        // A command is one line of text, so the bytes travel as hex: the half header is sent as
        // "000000", followed by the hold time.
        phone.command(QStringLiteral("raw ") + to() + QString::fromLatin1(c.bytes.toHex()) + QLatin1Char(' ')
                      + QString::fromLatin1(c.hold));
        sent();
        if (c.ignoredRequest) {
            EXPECT_TRUE(testsupport::eventually([&] { return ignored.size() > ignoredBefore; }));
        }
        // Dropped connections are gone; none is left open.
        EXPECT_TRUE(testsupport::eventually([&] { return server->connectionCount() == 0; }));
    }
    // Gives late signals a chance to arrive before their absence is checked.
    QTest::qWait(50);
    EXPECT_TRUE(requested.isEmpty());
    EXPECT_TRUE(forgotten.isEmpty());
    EXPECT_TRUE(pairings->isPaired(PhoneUuid));
}

TEST(PhoneServerStart, APortInUseIsReportedAndLeavesNothingOpen)
{
    // Listening without naming a port lets the system pick a free one. The socket stays open until
    // the test ends, so start() finds that port occupied.
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::AnyIPv4));
    QTemporaryDir folder;
    UserDefaults defaults(folder.filePath(QStringLiteral("defaults.plist")));
    PhonePairings pairings(&defaults);
    FakeNetServiceBackend backend;
    PhoneSyncServer server(pairings);
    server.setBackend(&backend);
    EXPECT_FALSE(server.start(QStringLiteral("x|Den"), LibraryUuid, taken.serverPort()));
    EXPECT_EQ(server.error(), PhoneSyncServer::Error::IPv4BindFailed);
    EXPECT_FALSE(server.errorString().isEmpty());
    EXPECT_FALSE(server.isRunning());
    // The service must not be published when the bind fails, or phones would be sent to a port
    // this server does not own.
    EXPECT_TRUE(backend.services().isEmpty());
}

}  // namespace phonesyncservertest
