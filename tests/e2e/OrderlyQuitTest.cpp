// The real application ended by the signals a session, a terminal or a
// service manager sends: it saves, lets go of its library and takes its
// temporary files with it; what a killed run left, the next run removes.

#include "MainRoad.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

using namespace e2e;

// A book of the bundled sample products, which the embedded catalogue
// copies into a temporary database when it starts.
const QString SampleEAN = QStringLiteral("9780679722762");
const QString SampleTitle = QStringLiteral("Ulysses");

QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

QStringList runFoldersIn(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("run-*")}, QDir::Dirs | QDir::Hidden);
}

class OrderlyQuitTest : public testing::Test {
protected:
    void SetUp() override
    {
        for (const char* program : {"gdbus", "sqlite3"})
            if (!testsupport::haveProgram(QString::fromLatin1(program)))
                GTEST_SKIP() << "needs " << program << " (packages libglib2.0-bin, sqlite3)";
    }
};

TEST_F(OrderlyQuitTest, AQuitSignalSavesReleasesTheLibraryAndLeavesNoTemporaries)
{
    for (const int signalNumber : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signalNumber == SIGTERM ? "SIGTERM" : "SIGHUP");
        MainRoad road;
        ASSERT_NO_FATAL_FAILURE(road.launch());
        const testsupport::ProcessResult made = road.call(
            DocumentPath, DocumentInterface + QStringLiteral(".Make"),
            {QStringLiteral("book"), QStringLiteral("/"), QStringLiteral("/"), QStringLiteral("{'title': <'Dune'>}")});
        ASSERT_EQ(made.exitCode, 0) << made.standardError.toStdString();
        // A lookup waits for the catalogue, so its temporary copy of the
        // products is there once the item is.
        ASSERT_EQ(road.call(DocumentPath, DocumentInterface + QStringLiteral(".LookUp"), {SampleEAN}).exitCode, 0);
        ASSERT_FALSE(road.waitForItemTitled(SampleTitle).isEmpty()) << "the catalogue never answered";

        ASSERT_TRUE(road.signalAndWait(signalNumber)) << "the application did not end";
        EXPECT_EQ(road.exitStatus(), QProcess::NormalExit) << "ended by the signal, not in order";
        EXPECT_EQ(road.exitCode(), 0);

        EXPECT_EQ(entriesOf(road.temporaryFolder()), QStringList()) << "left in the temporary folder";
        EXPECT_EQ(runFoldersIn(road.runFoldersFolder()), QStringList()) << "a run's folder left behind";
        // Looked at before any tool opens the library, which would tidy up.
        EXPECT_FALSE(QFile::exists(road.databasePath() + QStringLiteral("-wal")))
            << "the library was not closed: its write-ahead log is still there";
        EXPECT_EQ(road.query(QStringLiteral("PRAGMA integrity_check")), QStringList{QStringLiteral("ok")});
        EXPECT_EQ(road.itemsTitled(QStringLiteral("Dune")).size(), 1);
        EXPECT_EQ(road.itemsTitled(SampleTitle).size(), 1);
    }
}

TEST_F(OrderlyQuitTest, FoldersOfEndedRunsGoAtTheNextStartWhileALiveRunsStays)
{
    MainRoad road;
    const QDir runs(road.runFoldersFolder());
    ASSERT_TRUE(runs.mkpath(QStringLiteral(".")));

    // A run that was killed: its lock free, its copy of the products left.
    QProcess ended;
    ended.start(QStringLiteral("true"), {});
    ASSERT_TRUE(ended.waitForFinished(30000));
    const QString endedFolder = QStringLiteral("run-%1").arg(ended.processId());
    ASSERT_TRUE(runs.mkpath(endedFolder + QStringLiteral("/catalogue-abc123")));
    ASSERT_TRUE(testsupport::writeFile(runs.filePath(endedFolder + QStringLiteral("/lock")), {}));
    ASSERT_TRUE(testsupport::writeFile(runs.filePath(endedFolder + QStringLiteral("/catalogue-abc123/products.sqlite")),
                                       QByteArray(1024 * 1024, 'p')));

    // A run that is still going: this test program holds its lock.
    const QString liveFolder = QStringLiteral("run-%1").arg(::getpid());
    ASSERT_TRUE(runs.mkpath(liveFolder));
    const int lock = ::open(QFile::encodeName(runs.filePath(liveFolder + QStringLiteral("/lock"))).constData(),
                            O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);

    ASSERT_NO_FATAL_FAILURE(road.launch());
    EXPECT_FALSE(runs.exists(endedFolder)) << "the ended run's folder is still there";
    EXPECT_TRUE(runs.exists(liveFolder)) << "the live run's folder was taken away";

    ASSERT_TRUE(road.signalAndWait(SIGINT));
    EXPECT_EQ(road.exitCode(), 0);
    EXPECT_EQ(runFoldersIn(runs.path()), QStringList{liveFolder}) << "the application's own folder stays after it";
    ::close(lock);
}

}  // namespace
