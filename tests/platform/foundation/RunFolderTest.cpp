/*
 * Checks where a run's scratch folder is placed, how it is locked and when it disappears, using
 * real directories and flock locks. RunFolder keeps its folder and lock between calls, so the
 * fixture removes them after each test and gives the next one a new home. The last test fills a
 * base directory with mixed folders and checks which ones a sweep deletes: a lock file decides
 * where there is one, the process number where there is none.
 */
#include "RunFolder.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Whether some open file description holds the lock on `path`.
bool lockIsHeld(const QString& path)
{
    // A flock belongs to the open file description, so a fresh open conflicts even with a lock
    // this same process holds.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    // LOCK_NB makes a taken lock fail at once instead of waiting; a lock won here goes again with
    // the close.
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

// The number of a process that has ended.
qint64 endedProcess()
{
    QProcess process;
    process.start(QStringLiteral("true"), {});
    process.waitForFinished(30000);
    return process.processId() > 0 ? process.processId() : 999999;
}

class RunFolderTest : public testing::Test {
protected:
    // Runs before home is destroyed, so the folder goes while its surroundings still exist.
    void TearDown() override { RunFolder::remove(); }
    testsupport::IsolatedHome home;
};

TEST_F(RunFolderTest, ARunsFolderIsPrivateLockedAndGoesWhenItEnds)
{
    const QString expected = QDir(qEnvironmentVariable("XDG_RUNTIME_DIR"))
                                 .filePath(QCoreApplication::applicationName()
                                           + QStringLiteral("/run-%1").arg(QCoreApplication::applicationPid()));
    const QString folder = RunFolder::path();
    ASSERT_EQ(folder, expected);
    EXPECT_EQ(RunFolder::path(), folder) << "one folder for the whole run";
    EXPECT_EQ(RunFolder::filePath(QStringLiteral("x-XXXXXX")), folder + QStringLiteral("/x-XXXXXX"));
    // Qt's permission flags are hexadecimal digits: 0x0070 covers the group and 0x0007 others, so
    // the owner's bits are ignored.
    EXPECT_EQ(QFileInfo(folder).permissions() & 0x0077, 0) << "nobody else reads or writes in it";
    EXPECT_TRUE(lockIsHeld(folder + QStringLiteral("/lock")));

    ASSERT_TRUE(testsupport::writeFile(folder + QStringLiteral("/scratch"), "temporary"));
    RunFolder::remove();
    EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST_F(RunFolderTest, AFolderThatVanishedIsMadeAgainWhereFoldersGoNow)
{
    QString first;
    {
        // Its destruction at the end of the block takes the folder away without a call to
        // remove(), so a remembered path would be stale.
        testsupport::IsolatedHome elsewhere;
        first = RunFolder::path();
        ASSERT_TRUE(first.startsWith(elsewhere.path()));
    }
    ASSERT_FALSE(QFileInfo::exists(first));
    const QString again = RunFolder::path();
    EXPECT_TRUE(again.startsWith(home.path())) << again.toStdString();
    EXPECT_TRUE(QFileInfo(again).isDir());
}

TEST_F(RunFolderTest, WithoutARuntimeFolderTheRunsGoInTheCaches)
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    qunsetenv("XDG_RUNTIME_DIR");
    const QString base = RunFolder::baseDirectory();
    // Put back before the check, so teardown runs with the fixture's value.
    qputenv("XDG_RUNTIME_DIR", runtime);
    EXPECT_EQ(base,
              QDir(qEnvironmentVariable("XDG_CACHE_HOME"))
                  .filePath(QCoreApplication::applicationName() + QStringLiteral(" Runs")));
}

TEST_F(RunFolderTest, FoldersOfRunsThatEndedAreRemovedAndLiveOnesKept)
{
    const QDir base(RunFolder::baseDirectory());
    ASSERT_TRUE(base.mkpath(QStringLiteral(".")));
    const qint64 ended = endedProcess();
    const qint64 alive = ::getppid();

    struct Case {
        const char* what;
        QString name;
        bool lockFile;
        bool lockHeld;
        bool kept;
    };
    // Rows one, three and four go, hence the 3 expected below. run-1 stays because process 1 lives
    // as long as the system does.
    const QList<Case> cases = {
        {"an ended run's, its lock free", RunFolder::folderNameForProcess(ended), true, false, false},
        {"a live run's, its lock held", RunFolder::folderNameForProcess(alive), true, true, true},
        {"a lock nobody holds, though the number lives on", RunFolder::folderNameForProcess(alive + 1000000), true,
         false, false},
        {"no lock, its process gone", RunFolder::folderNameForProcess(ended + 1000000), false, false, false},
        {"no lock yet, its process alive", QStringLiteral("run-1"), false, false, true},
        {"not a run's folder", QStringLiteral("notes"), false, false, true},
    };
    // The descriptors stay open until the checks are over, because closing one would release its
    // lock and make the live run look ended.
    QList<int> held;
    for (const Case& c : cases) {
        ASSERT_TRUE(base.mkpath(c.name)) << c.what;
        ASSERT_TRUE(testsupport::writeFile(base.filePath(c.name + QStringLiteral("/products.sqlite")), "copy"))
            << c.what;
        if (!c.lockFile)
            continue;
        const int fd = ::open(QFile::encodeName(base.filePath(c.name + QStringLiteral("/lock"))).constData(),
                              O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << c.what;
        if (c.lockHeld) {
            ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << c.what;
        }
        held.append(fd);
    }
    // Made before the sweep, so the run's own folder is among those it could delete.
    const QString own = RunFolder::path();

    EXPECT_EQ(RunFolder::removeStaleFolders(), 3);
    for (const Case& c : cases)
        EXPECT_EQ(QFileInfo::exists(base.filePath(c.name)), c.kept) << c.what;
    EXPECT_TRUE(QFileInfo::exists(own)) << "this run's own folder stays";
    for (const int fd : held)
        ::close(fd);
}

}  // namespace
