/*
 * Tests how a friend's shared library is fetched over HTTP, unpacked and handed to the merge. The
 * fixture publishes files in a folder that a child process serves on loopback, and installs a
 * merger that only records what it is given. Setting the friend's address starts a load; the tests
 * wait for its end and then compare the recorded merges, the friend's error code and the alerts.
 * The later tests cover an unreachable port and the cases in which no load may start.
 */
#include "LoanTestSupport.h"

#include "HttpLoader.h"
#include "QUFriend.h"
#include "QULoan.h"
#include "QUMedia.h"
#include "UrlError.h"

#include <QDir>
#include <QProcess>
#include <QRandomGenerator>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace loantest;

namespace {

// Serves a folder on 127.0.0.1 for the test's lifetime.
class FolderServer {
public:
    // Blocks until the script has printed its first line, which is read as the port number. If the
    // process does not start, prints nothing in time or prints something else, the port stays 0,
    // and SetUp asserts against that.
    explicit FolderServer(const QString& folder)
    {
        process_.setProgram(testsupport::debianPython());
        process_.setArguments({testsupport::dataPath(QStringLiteral("loans/serve.py")), folder});
        process_.start();
        if (process_.waitForStarted(10000) && process_.waitForReadyRead(20000))
            port_ = process_.readLine().trimmed().toUShort();
    }
    ~FolderServer()
    {
        // Closing the channel gives the script end of file on its standard input. It is killed
        // only if it is still running five seconds later, and the second wait lets the process end
        // before QProcess is destroyed.
        process_.closeWriteChannel();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    quint16 port() const { return port_; }
    QString url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1/%2").arg(port_).arg(path); }

private:
    QProcess process_;
    quint16 port_ = 0;
};

// A loopback port on which nothing listens.
quint16 closedLoopbackPort()
{
    // The port in the zeroed address is 0, so bind lets the system pick a free one and getsockname
    // reads it back into the same structure. The socket never listens, so connecting to that port
    // is refused. Returns 0 if a call fails.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    quint16 port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0
        && getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        close(fd);
    return port;
}

QByteArray bzip2(const QByteArray& data)
{
    // The data goes in on standard input and comes back compressed on standard output. EXPECT is
    // used because a googletest ASSERT cannot stand in a function that returns a value; after a
    // failure the caller gets whatever output there was.
    const testsupport::ProcessResult result = testsupport::run(QStringLiteral("bzip2"), {QStringLiteral("-c")}, data);
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    return result.standardOutput;
}

// The recording merger does not parse this; the tests compare it byte for byte with what arrives.
const QByteArray Dump = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict><key>media</key><array/></dict></plist>
)";

// The merger and the size limits are static settings of the shelf and friend classes, not of one
// test, so SetUp installs them and TearDown puts them back.
class FriendLibraryDownloadTest : public LoanFixture {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(testsupport::haveProgram(QStringLiteral("bzip2")));
        LoanFixture::SetUp();
        published = home.filePath(QStringLiteral("published"));
        QDir().mkpath(published);
        server = std::make_unique<FolderServer>(published);
        // A fatal failure in SetUp keeps googletest from running the test body, so no test runs
        // against port 0.
        ASSERT_NE(server->port(), 0);
        merged.clear();
        // Notes the shelf and the bytes and reports completion within the same call. No items are
        // created, so a test that needs merged items has to make them itself.
        QUAbstractFriendShelf::setSharedLibraryMerger(
            [this](QUAbstractFriendShelf& shelf, const QByteArray& dump, const std::function<void()>& done) {
                merged.append({&shelf, dump});
                done();
            });
        QUFriend::setSharedLibraryLimits({});
        ann = friendNamed(QStringLiteral("Ann"), QStringLiteral("Example"), QStringLiteral("ann@example.org"));
        ASSERT_NE(ann, nullptr);
    }
    void TearDown() override
    {
        // The installed merger captures this fixture, so it must not stay behind when the fixture
        // is destroyed.
        QUAbstractFriendShelf::setSharedLibraryMerger({});
        QUFriend::setSharedLibraryLimits({});
        // Transfer workers end before the process does, so they take
        // their TLS library state with them.
        HttpLoader::waitForAllTransfers(10000);
        // The server stops only after the wait for transfers, so that they still have something to
        // talk to.
        server.reset();
        LoanFixture::TearDown();
    }

    // Publishes `body` as the library of the folder `name`.
    void publish(const QString& name, const QByteArray& body)
    {
        QDir().mkpath(published + "/" + name);
        // The assertion leaves only this helper; the calling test goes on.
        ASSERT_TRUE(testsupport::writeFile(published + "/" + name + "/" + QUReadOnlySharedLibraryFilename, body));
    }
    void download(const QString& address)
    {
        // The address must differ from the friend's current one and loading must be allowed, or
        // the first expectation fails. Returns once loading has ended, with a merge or without.
        ann->setSharedLibraryURL(address);
        EXPECT_TRUE(ann->isLoadingSharedLibrary());
        EXPECT_TRUE(waitFor([this] { return !ann->isLoadingSharedLibrary(); }));
    }

    // Root of the served folder. Each library has a subfolder here, whose name is also the path in
    // its address.
    QString published;
    std::unique_ptr<FolderServer> server;
    QList<std::pair<QUAbstractFriendShelf*, QByteArray>> merged;
    QUFriend* ann = nullptr;
};

TEST_F(FriendLibraryDownloadTest, APublishedLibraryIsDownloadedDecompressedAndHandedToTheMerge)
{
    // Random bytes hardly compress, so 200 KiB of them stay above the 64 KiB download limit set
    // below even after bzip2. The fixed seed gives the same bytes on each run.
    QRandomGenerator random(42);
    QByteArray noise(200 * 1024, Qt::Uninitialized);
    for (char& byte : noise)
        byte = char(random.generate());
    QUFriend::setSharedLibraryLimits({64 * 1024, 1024 * 1024});

    struct Case {
        const char* name;
        QString folder;
        QByteArray body;  // nothing published when null
        bool merges;
        // With 0 the code itself is not compared at this point; cases that merge are checked for 0
        // at the end of the loop.
        qint64 errorCode;
        bool alerts;
    };
    // A download that is too large leaves an error code and no alert, while data that arrives but
    // cannot be unpacked raises an alert. The 8 MiB of zeros shrink far below 64 KiB, so they pass
    // the first limit and exceed the 1 MiB one when decompressed. The last case follows failures
    // on the same friend, to show that a good load leaves no error behind.
    const QList<Case> cases = {
        {"a published library", "ann", bzip2(Dump), true, 0, false},
        {"nothing published there", "nobody", QByteArray(), false, 0, false},
        {"not compressed", "plain", Dump, false, 0, true},
        {"larger than a library may be when downloaded", "huge", bzip2(noise), false,
         UrlError::DataLengthExceedsMaximum, false},
        {"larger than a library may be once decompressed", "bomb", bzip2(QByteArray(8 * 1024 * 1024, '\0')), false, 0,
         true},
        {"a library after a failure", "ann", bzip2(Dump), true, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        merged.clear();
        document.ui->alerts.clear();
        if (!c.body.isNull())
            publish(c.folder, c.body);
        // The same address again would change nothing: start from none.
        ann->setSharedLibraryURL(QString());
        download(server->url(c.folder));
        // Has to be fatal, since first() below needs a non-empty list.
        ASSERT_EQ(merged.size(), c.merges ? 1 : 0);
        if (c.merges) {
            EXPECT_EQ(merged.first().first, ann);
            EXPECT_EQ(merged.first().second, Dump);
        }
        if (c.errorCode) {
            EXPECT_EQ(ann->friendConnectionLastErrorCode(), c.errorCode);
        }
        // The displayed name carries an addition exactly when there is an error code, whichever
        // case is running.
        EXPECT_EQ(ann->nameAndIconAndCount() != ann->name(), ann->friendConnectionLastErrorCode() != 0);
        EXPECT_EQ(!document.ui->alerts.isEmpty(), c.alerts);
        if (c.merges) {
            EXPECT_EQ(ann->friendConnectionLastErrorCode(), 0);
        }
    }
    EXPECT_EQ(ann->mergeDatabaseStatusMessage(), "From 127.0.0.1");
}

TEST_F(FriendLibraryDownloadTest, AnUnreachableLibraryLeavesItsErrorOnTheFriend)
{
    const quint16 port = closedLoopbackPort();
    ASSERT_NE(port, 0);
    download(QStringLiteral("http://127.0.0.1:%1/ann").arg(port));
    EXPECT_EQ(ann->friendConnectionLastErrorCode(), UrlError::CannotConnectToHost);
    // The mark is a space, a warning sign and an electric arrow, added after the rest of the text.
    EXPECT_TRUE(ann->nameAndIconAndCount().endsWith(QString::fromUtf8(" \u26A0\u2301")));
    EXPECT_TRUE(merged.isEmpty());
}

TEST_F(FriendLibraryDownloadTest, TurningLoadingOffRemovesTheFriendsLibraryAndStartsNothing)
{
    publish("ann", bzip2(Dump));
    download(server->url("ann"));
    ASSERT_EQ(merged.size(), 1);
    // What a merge leaves: an item the friend owns, which the user borrowed.
    QUAbstractManagedObject* owned = item(QStringLiteral("Friend's book"), QUBookMediumType, ann);
    // One loan in each direction: the friend's book goes to the user's library here, and the
    // user's book goes to the friend below. Turning loading off has to tell them apart by owner.
    ASSERT_NE(QULoan::loanWithMedium(owned, library, false), nullptr);
    QUAbstractManagedObject* lent = item(QStringLiteral("User's book"));
    ASSERT_NE(QULoan::loanWithMedium(lent, ann, false), nullptr);
    save();
    EXPECT_EQ(ann->ownedMedia(), QList<ManagedObject*>{owned});

    ann->setShouldAttemptToLoadSharedLibrary(true);  // unchanged: nothing happens
    EXPECT_FALSE(ann->isLoadingSharedLibrary());
    EXPECT_EQ(ann->ownedMedia().size(), 1);

    ann->setShouldAttemptToLoadSharedLibrary(false);
    EXPECT_FALSE(ann->isLoadingSharedLibrary());
    EXPECT_TRUE(ann->isLeaf());
    save();
    EXPECT_TRUE(ann->ownedMedia().isEmpty());
    EXPECT_EQ(fetchAll(QUMediumEntityName), QList<ManagedObject*>{lent}) << "the user's own items stay";
    EXPECT_EQ(ann->loanCount(), 1) << "what the user lent the friend stays lent";
    merged.clear();
    // This address differs from the current one, so only the switched-off setting can be what
    // keeps a load from starting.
    ann->setSharedLibraryURL(server->url("elsewhere"));
    EXPECT_FALSE(ann->isLoadingSharedLibrary());
}

TEST_F(FriendLibraryDownloadTest, TheUsersOwnCardNeverDownloads)
{
    // A valid library is there to be fetched, so a missing file cannot explain that nothing loads.
    publish("me", bzip2(Dump));
    writeCard("me", "Mia", "Owner", "mia@example.org");
    document.book->setMeUniqueId("me");
    // Makes the book take notice of the new card and the changed own id before the friend is
    // looked up by that id.
    document.book->checkForChanges();
    QUFriend* me = QUFriend::friendWithAddressBookUniqueIDString("me", library);
    ASSERT_NE(me, nullptr);
    // Set directly, because download() expects loading to begin.
    me->setSharedLibraryURL(server->url("me"));
    EXPECT_FALSE(me->isLoadingSharedLibrary());
}

}  // namespace
