// The client side against our own server, found through the stand-in
// DNS-SD backend: which friends are listed, when a friend's library is
// fetched again, and in which order covers and chat go.

#include "FakeNetServiceBackend.h"
#include "LibrarySharingServer.h"
#include "SharedLibraryBrowser.h"
#include "SharedLibrarySource.h"
#include "SharingProtocol.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using testsupport::eventually;

namespace {

// A library whose answers the test can hold back, and which notes the
// order of the requests it answers.
class HeldSource : public SharedLibrarySource
{
public:
    // Read at the moment a request is answered, so changing it before the next fetch decides what
    // that fetch brings. Held requests ignore it: the test passes the bytes to the callback
    // itself.
    QByteArray dumpBytes = QByteArrayLiteral("dump-1");
    bool holdDump = false;
    // Callbacks parked by dump() while holdDump is set. Taking one out and calling it ends that
    // transfer; one left here keeps the client waiting.
    QList<std::function<void(std::optional<QByteArray>)>> heldDumps;
    // One entry per request in the order the source sees them, such as "library", "cover A" or
    // "chat Bob Smith". A held dump is noted on arrival, not when it is answered.
    QStringList asked;

    void dump(std::function<void(std::optional<QByteArray>)> answer) override
    {
        asked.append(QStringLiteral("library"));
        if (holdDump)
            heldDumps.append(std::move(answer));
        else
            answer(dumpBytes);
    }
    std::optional<QByteArray> coverImageData(const QString& uuid) override
    {
        asked.append(QStringLiteral("cover ") + uuid);
        return QByteArray("image of ") + uuid.toUtf8();
    }
    void askToChat(const QString& requester, const QHostAddress&,
                   std::function<void(std::optional<QString>)> answer) override
    {
        asked.append(QStringLiteral("chat ") + requester);
        answer(QStringLiteral("anne@example.org"));
    }
};

// Two servers and one browser meet on a single backend. The backend and the sources are declared
// before the servers that refer to them, so they are built first and destroyed after them.
class SharedLibraryBrowsing : public ::testing::Test
{
protected:
    void SetUp() override
    {
        owner.setBackend(&backend);
        ASSERT_TRUE(owner.startSharing(QStringLiteral("aabbccddeeff@Anne")));
        // Our own library, shared from this computer, is never listed.
        ownService.setBackend(&backend);
        ASSERT_TRUE(ownService.startSharing(QStringLiteral("001122334455@Me")));

        browser.setBackend(&backend);
        // This has to be the very name ownService publishes, and it is set before start() because
        // that service is already on the backend when browsing begins.
        browser.setOwnServiceName(QStringLiteral("001122334455@Me"));
        QObject::connect(&browser, &SharedLibraryBrowser::friendFound, [this](const QString& name) { found.append(name); });
        QObject::connect(&browser, &SharedLibraryBrowser::friendRemoved, [this](const QString& name) { gone.append(name); });
        QObject::connect(&browser, &SharedLibraryBrowser::libraryReceived,
                         [this](const QString&, const QByteArray& dump) { libraries.append(dump); });
        QObject::connect(&browser, &SharedLibraryBrowser::coverReceived,
                         [this](const QString&, const QString& uuid, const QByteArray& image) {
                             covers.append(uuid + QLatin1Char('=') + QString::fromUtf8(image));
                         });
        QObject::connect(&browser, &SharedLibraryBrowser::chatHandleReceived,
                         [this](const QString&, const std::optional<QString>& handle) {
                             // A refusal still leaves an entry, so a test can tell "answered
                             // without a handle" from "not answered yet".
                             chats.append(handle.value_or(QStringLiteral("(none)")));
                         });
        browser.start();
        // Tests start with the friend already listed, so they can ask for it by name at once and
        // found holds its first entry.
        ASSERT_TRUE(eventually([this] { return !found.isEmpty(); }));
    }

    // Has to be the first fetch of a test, since it waits for exactly one library. It then marks
    // the library as held, which is the state in which the stamp test expects new stamps to be
    // followed without another request. A failed ASSERT here leaves this helper, not the calling
    // test.
    void fetchOnce()
    {
        browser.requestLibrary(friendName);
        ASSERT_TRUE(eventually([this] { return libraries.size() == 1; }));
        browser.setHasLibrary(friendName, true);
    }

    const QString friendName = QStringLiteral("aabbccddeeff@Anne");
    FakeNetServiceBackend backend;
    HeldSource source;
    HeldSource ownSource;
    LibrarySharingServer owner{source};
    LibrarySharingServer ownService{ownSource};
    SharedLibraryBrowser browser;
    QStringList found;
    QStringList gone;
    QList<QByteArray> libraries;
    QStringList covers;
    QStringList chats;
};

TEST_F(SharedLibraryBrowsing, ListsOthersOnceAndDropsThemWhenTheyStopSharing)
{
    EXPECT_EQ(found, QStringList{friendName});
    EXPECT_EQ(browser.friendNames(), QStringList{friendName});
    // Nothing is fetched until someone looks.
    ASSERT_FALSE(eventually([this] { return !source.asked.isEmpty(); }, 300));

    fetchOnce();
    EXPECT_EQ(libraries.first(), source.dumpBytes);

    owner.stopSharing();
    ASSERT_TRUE(eventually([this] { return !gone.isEmpty(); }));
    EXPECT_EQ(gone, QStringList{friendName});
    EXPECT_TRUE(browser.friendNames().isEmpty());
}

TEST_F(SharedLibraryBrowsing, FetchesAgainWhenTheStampMovesOnThrottledByOurOwnClock)
{
    // Without an interval the fetch for the next stamp need not wait for the first one's to run
    // out.
    browser.setThrottleMs(0);
    fetchOnce();

    source.dumpBytes = QByteArrayLiteral("dump-2");
    // The stamp is compared as a time, so a save within the same clock tick would not count as
    // newer. Waiting until the clock has passed the published stamp makes the next one strictly
    // greater.
    ASSERT_TRUE(eventually([&] {
        return SharingProtocol::timeIntervalSinceReferenceDate(QDateTime::currentDateTimeUtc()) > owner.lastUpdated();
    }));
    owner.libraryDidSave();
    ASSERT_TRUE(eventually([this] { return libraries.size() == 2; }));
    EXPECT_EQ(libraries.last(), QByteArray("dump-2"));

    // A stamp that does not move forward (an older one, or a record of
    // another version) fetches nothing.
    backend.updateTxtRecord(friendName, SharingProtocol::ServiceType, SharingProtocol::txtRecordData(12.0));
    // The stamp is 1000 ahead, so only the version can be the reason for ignoring this record.
    QByteArray versionTwo = SharingProtocol::txtRecordData(owner.lastUpdated() + 1000);
    // The lengths are given because the value contains a zero byte: five characters of "Name=" and
    // two of version make 7. Both patterns are equally long, so the length byte in front of the
    // entry stays right.
    versionTwo.replace(QByteArray("Name=\x00\x01", 7), QByteArray("Name=\x00\x02", 7));
    backend.updateTxtRecord(friendName, SharingProtocol::ServiceType, versionTwo);
    ASSERT_FALSE(eventually([this] { return libraries.size() > 2; }, 300));

    // Saves in quick succession: the first fetches at once, the last is
    // fetched when the interval ends rather than lost.
    browser.setThrottleMs(800);
    source.dumpBytes = QByteArrayLiteral("dump-3");
    // Written straight to the backend, past the server, so both this stamp (+10) and the next
    // (+20) count from the same lastUpdated(). That +10 is fetched also shows that the ignored
    // record's +1000 was not remembered as the newest stamp.
    backend.updateTxtRecord(friendName, SharingProtocol::ServiceType, SharingProtocol::txtRecordData(owner.lastUpdated() + 10));
    ASSERT_TRUE(eventually([this] { return libraries.size() == 3; }));
    source.dumpBytes = QByteArrayLiteral("dump-4");
    backend.updateTxtRecord(friendName, SharingProtocol::ServiceType, SharingProtocol::txtRecordData(owner.lastUpdated() + 20));
    // 200 ms lies well inside the 800 ms interval; the wait after it is the one that may outlast
    // the interval.
    ASSERT_FALSE(eventually([this] { return libraries.size() > 3; }, 200)) << "fetched within the interval";
    ASSERT_TRUE(eventually([this] { return libraries.size() == 4; }));
    EXPECT_EQ(libraries.last(), QByteArray("dump-4"));
}

TEST_F(SharedLibraryBrowsing, SendsChatBeforeWaitingCoversAndCoversLastAskedFirstOnce)
{
    // The open library transfer keeps the browser busy, so everything asked below has to queue and
    // its order becomes visible.
    source.holdDump = true;
    browser.requestLibrary(friendName);
    ASSERT_TRUE(eventually([this] { return source.heldDumps.size() == 1; }));

    browser.requestCover(friendName, QStringLiteral("A"));
    browser.requestCover(friendName, QStringLiteral("B"));
    browser.requestCover(friendName, QStringLiteral("A"));
    browser.requestChatHandle(friendName, QStringLiteral("Bob Smith"));
    // Ends the library transfer and lets the queue move.
    source.heldDumps.takeFirst()(source.dumpBytes);

    ASSERT_TRUE(eventually([this] { return covers.size() == 2; }));
    // Chat was asked last and goes first. Of the covers A, B, A, the repeated A neither adds a
    // request nor moves A forward: B is the newest and leads, then A.
    EXPECT_EQ(source.asked, (QStringList{QStringLiteral("library"), QStringLiteral("chat Bob Smith"),
                                         QStringLiteral("cover B"), QStringLiteral("cover A")}));
    EXPECT_EQ(chats, QStringList{QStringLiteral("anne@example.org")});
    EXPECT_EQ(covers, (QStringList{QStringLiteral("B=image of B"), QStringLiteral("A=image of A")}));
    // Asked once per item, ever.
    browser.requestCover(friendName, QStringLiteral("B"));
    ASSERT_FALSE(eventually([this] { return source.asked.size() > 4; }, 300));
}

TEST_F(SharedLibraryBrowsing, AFriendWhoseLibraryCannotBeHadIsDroppedAndNotListedAgain)
{
    // The owner never answers: the transfer times out and fails.
    browser.setRequestIdleTimeoutMs(200);
    source.holdDump = true;
    browser.requestLibrary(friendName);
    // The limit is far above the 200 ms idle time, so a slow machine does not fail the test.
    ASSERT_TRUE(eventually([this] { return !gone.isEmpty(); }, 10000));
    EXPECT_TRUE(libraries.isEmpty());
    owner.stopSharing();
    ASSERT_TRUE(owner.startSharing(friendName));
    // SetUp already put one entry in found; sharing again under the same name must not add a
    // second.
    ASSERT_FALSE(eventually([this] { return found.size() > 1; }, 300));
}

TEST_F(SharedLibraryBrowsing, AServiceThatDoesNotResolveIsTriedAgain)
{
    backend.setResolutionFails(true);
    // A second browser, started while resolution fails. It has no own service name set and may
    // list our own service too, hence the check with contains() instead of equality.
    SharedLibraryBrowser later;
    later.setBackend(&backend);
    later.setResolveRetryMs(100);
    QList<QByteArray> fetched;
    QObject::connect(&later, &SharedLibraryBrowser::libraryReceived,
                     [&fetched](const QString&, const QByteArray& dump) { fetched.append(dump); });
    later.start();
    ASSERT_TRUE(eventually([&] { return later.friendNames().contains(friendName); }));
    later.requestLibrary(friendName);
    // At a retry time of 100 ms this window leaves room for more than one failed try.
    ASSERT_FALSE(eventually([&] { return !fetched.isEmpty(); }, 300)) << "fetched without an address";

    backend.setResolutionFails(false);
    // No second requestLibrary() is made: the first request has to outlive the failed tries.
    ASSERT_TRUE(eventually([&] { return !fetched.isEmpty(); }));
    EXPECT_EQ(fetched.first(), source.dumpBytes);
}

}  // namespace
