/*
 * Runs the library repair on real files in a private home and judges it by its status text, its
 * flags and the bytes left on disk. A test puts a library at the shared path, sound or damaged,
 * and where the bytes matter takes a digest just before the run. The repair then runs to its end
 * within one call, so whatever is read from the controller afterwards describes a finished run.
 * Damage is done from outside, with a script or the sqlite3 shell, and only after the helper that
 * wrote the library has let go of it. Where a repair is expected, the resulting file is opened
 * again to see what it holds.
 */
#include "BackupRestoreTestSupport.h"
#include "FetchRequest.h"
#include "ManagedObject.h"
#include "QUFileRepairWindowController.h"
#include "TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace backuptest;

namespace {

// GoogleTest builds a new fixture for each test, so the home, the paths and the quit count start
// afresh every time.
class FileRepairTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Only the library's folder is made here, not the file, so a test that creates nothing
        // sees a missing library rather than a missing folder. The desktop is just a path at this
        // point.
        QDir().mkpath(home.filePath(QStringLiteral("library")));
        libraryPath = home.filePath(QStringLiteral("library/Quindle Library Items.quindleLibrary2"));
        desktop = home.filePath(QStringLiteral("Desktop"));
    }

    void makeLibrary(const QStringList& titles)
    {
        // The LibraryFile lives no longer than this function, so no test still holds it while
        // taking a digest or damaging the file.
        LibraryFile file(libraryPath);
        ASSERT_TRUE(file.open());
        file.addItems(titles);
    }

    // Builds the controller, runs it to the end and hands it back for questions. Settings must be
    // in place before run(), so a test that needs others, such as another sqlite3 program, builds
    // its own controller.
    std::unique_ptr<QUFileRepairWindowController> repair()
    {
        auto controller = std::make_unique<QUFileRepairWindowController>(libraryPath, desktop);
        // A fixed time makes the repair folder's name predictable, here ending in
        // 2026-12-12-093015, and makes two runs in one test fall in the same second.
        controller->setNow(QDateTime(QDate(2026, 12, 12), QTime(9, 30, 15)));
        // Counts the requests to quit instead of ending the test process. The handler captures the
        // fixture, so the controller must not outlive it.
        controller->setQuitHandler([this] { ++quits; });
        controller->run();
        return controller;
    }

    // Drops the formatting, so that tests can look for plain phrases.
    static QString status(const QUFileRepairWindowController& controller)
    {
        return controller.statusAttributedString()->toPlainText();
    }

    // Covers the main file alone: commits that are still in a "-wal" file beside it do not change
    // this value.
    QByteArray digest() const
    {
        return QCryptographicHash::hash(testsupport::readFile(libraryPath), QCryptographicHash::Sha256);
    }

    // The numbers are padded to three digits, from "Title 000" to "Title 399", so alphabetical and
    // insertion order agree and the list can be compared whole.
    static QStringList manyTitles()
    {
        QStringList titles;
        for (int i = 0; i < 400; ++i)
            titles.append(QStringLiteral("Title %1").arg(i, 3, 10, QLatin1Char('0')));
        return titles;
    }

    // Zeroes one page of an index: the integrity check fails, the tables
    // stay readable.
    void damageAnIndex()
    {
        const auto damaged = testsupport::run(QStringLiteral("sh"),
                                              {testsupport::dataPath(QStringLiteral("document/damage_library.sh")),
                                               QStringLiteral("index"), libraryPath});
        // A failed ASSERT leaves only this helper, not the test, which is why callers wrap the
        // call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(damaged.exitCode, 0) << damaged.standardError.toStdString();
    }

    // A library whose one item's synopsis has lost its item, as another
    // program could leave it: the model check finds it, the fix deletes it.
    // Answers the synopses' table.
    QString makeLibraryWithAnOrphan(const QString& path)
    {
        {
            // The inner block ends the LibraryFile before the sqlite3 shell changes the same file
            // below.
            LibraryFile file(path);
            EXPECT_TRUE(file.open());
            file.addItems({QStringLiteral("Dune")});
            // Relies on the single title added above: with more items, the first registered object
            // could be a different one.
            ManagedObject* item = file.context()->registeredObjects().first();
            ManagedObject* synopsis = file.context()->insertNewObject(QStringLiteral("UserSynopsis"));
            synopsis->setToOne(item, QStringLiteral("medium"));
            file.context()->processPendingChanges();
            EXPECT_TRUE(file.context()->save());
        }
        // The table is found by its quoted Z_medium column in the stored CREATE statement, so its
        // name need not be written here. A second table with that column would put two lines into
        // the answer and spoil the UPDATE.
        const auto table = testsupport::run(
            QStringLiteral("sqlite3"),
            {path, QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' AND sql LIKE '%\"Z_medium\"%';")});
        const QString tableName = QString::fromUtf8(table.standardOutput.trimmed());
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_FALSE(tableName.isEmpty()) << table.standardError.toStdString();
        // Without a WHERE this clears every row, which here is the one synopsis. The row itself
        // stays, so SQLite sees a sound file and only the model's rule is broken.
        const auto cut = testsupport::run(QStringLiteral("sqlite3"),
                                          {path, QStringLiteral("UPDATE \"%1\" SET Z_medium = NULL;").arg(tableName)});
        EXPECT_EQ(cut.exitCode, 0) << cut.standardError.toStdString();
        return tableName;
    }

    testsupport::IsolatedHome home;
    QString libraryPath;
    QString desktop;
    // Calls of the quit handler so far; a test that runs several controllers resets it between
    // them.
    int quits = 0;
};

TEST_F(FileRepairTest, HealthyLibraryIsLeftAlone)
{
    makeLibrary({QStringLiteral("Dune"), QStringLiteral("Emma")});
    const QByteArray before = digest();
    const auto controller = repair();
    const QString text = status(*controller);
    EXPECT_TRUE(text.contains(QStringLiteral("Good news: your library file isn't empty.")));
    // "ok" is SQLite's own answer to an integrity check that finds nothing.
    EXPECT_TRUE(text.contains(QStringLiteral("Good news: ok")));
    EXPECT_TRUE(text.contains(QStringLiteral("Step 3: Checking model constraints…")));
    EXPECT_FALSE(text.contains(QStringLiteral("Bad news")));
    EXPECT_FALSE(text.contains(QStringLiteral("Repairs Complete")));
    EXPECT_FALSE(controller->isBusy());
    // A library that needed no repair gets this title too; "Run With Corrupt File" is for runs
    // that end with a problem left.
    EXPECT_EQ(controller->abortButtonTitle(), QStringLiteral("Run With Repaired File"));
    EXPECT_EQ(controller->quitButtonTitle(), QStringLiteral("Quit"));
    EXPECT_EQ(digest(), before);
    EXPECT_TRUE(QFileInfo(controller->repairLogPath()).size() > 0);
    ASSERT_TRUE(testsupport::haveProgram(QStringLiteral("unrtf")));
    // The log is RTF, so it is turned into plain text before the search, which also shows that
    // another program can read it.
    const auto log = testsupport::run(QStringLiteral("unrtf"), {QStringLiteral("--text"), controller->repairLogPath()});
    EXPECT_TRUE(log.standardOutput.contains("Step 2: Checking SQL file integrity"));
}

TEST_F(FileRepairTest, MissingOrUnreadableFilesStopAfterTheFirstStep)
{
    struct Case {
        const char* name;
        std::function<void()> prepare;
        QString line;
    };
    // Each prepare starts from an empty path and leaves one kind of obstacle there; the line is
    // what the first step must say about it.
    const QList<Case> cases = {
        {"no file", [] {},
         QStringLiteral("Bad news: you have no library file (“Quindle Library Items.quindleLibrary2”).")},
        {"a folder", [this] { QDir().mkpath(libraryPath); },
         QStringLiteral(
             "Bad news: your library file “Quindle Library Items.quindleLibrary2” is a folder, but shouldn't be.")},
        {"not writable",
         [this] {
             makeLibrary({QStringLiteral("Dune")});
             QFile::setPermissions(libraryPath, QFile::ReadOwner);
         },
         QStringLiteral("Bad news: you can't write your library file (“Quindle Library Items.quindleLibrary2”).")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (QString::fromLatin1(c.name) == QLatin1String("not writable") && ::geteuid() == 0)
            continue;  // root may write any file
        // Clears what the previous case left, whichever kind it was: removeRecursively takes a
        // folder and remove takes a file. The results go unchecked because there may be nothing to
        // delete.
        QFile::setPermissions(libraryPath, QFile::ReadOwner | QFile::WriteOwner);
        QDir(libraryPath).removeRecursively();
        QFile::remove(libraryPath);
        c.prepare();
        const auto controller = repair();
        const QString text = status(*controller);
        EXPECT_TRUE(text.contains(c.line)) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("Please use the Finder's file inspector to fix")));
        EXPECT_FALSE(text.contains(QStringLiteral("Step 2")));
        EXPECT_TRUE(controller->permissionsCheckFailed());
        EXPECT_EQ(controller->abortButtonTitle(), QStringLiteral("Run With Corrupt File"));
    }
}

TEST_F(FileRepairTest, EmptyFileIsAProblemButTheChecksGoOn)
{
    // SQLite accepts a file of zero bytes as an empty database, so the integrity step can still
    // run; what is missing shows up later, when no model matches.
    testsupport::writeFile(libraryPath, {});
    const auto controller = repair();
    const QString text = status(*controller);
    EXPECT_TRUE(text.contains(
        QStringLiteral("Possible problem: your library file (“Quindle Library Items.quindleLibrary2”) is empty.")));
    EXPECT_TRUE(text.contains(QStringLiteral("Step 2: Checking SQL file integrity…")));
    EXPECT_TRUE(text.contains(QStringLiteral("no matching model is found")));
    EXPECT_FALSE(text.contains(QStringLiteral("Repairs Complete")));
    EXPECT_TRUE(QFileInfo::exists(libraryPath));
}

TEST_F(FileRepairTest, DamagedIndexIsRebuiltAndTheOriginalKept)
{
    ASSERT_TRUE(testsupport::haveProgram(QStringLiteral("sqlite3")));
    const QStringList titles = manyTitles();
    makeLibrary(titles);
    ASSERT_NO_FATAL_FAILURE(damageAnIndex());
    // Taken after the damage, since the file set aside must equal the damaged original byte for
    // byte.
    const QByteArray damaged = digest();

    const auto controller = repair();
    const QString text = status(*controller);
    // The flag records what the check found and stays set after a successful rebuild;
    // unrecoverableErrorsFound() tells whether the repair itself failed.
    EXPECT_TRUE(controller->integrityCheckFailed());
    EXPECT_TRUE(text.contains(QStringLiteral("Step 2.1: Rebuilding library file…"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Repairs Complete"))) << text.toStdString();
    EXPECT_FALSE(controller->unrecoverableErrorsFound());
    const QString kept = QDir(controller->repairInProgressFolder())
                             .filePath(QStringLiteral("Quindle Library Items.quindleLibrary2.originalCorruptedFile"));
    EXPECT_EQ(QCryptographicHash::hash(testsupport::readFile(kept), QCryptographicHash::Sha256), damaged);
    // Asks the sqlite3 shell as well, so the result does not rest on the controller's own report.
    const auto check =
        testsupport::run(QStringLiteral("sqlite3"), {libraryPath, QStringLiteral("PRAGMA integrity_check;")});
    EXPECT_EQ(check.standardOutput, QByteArray("ok\n"));
    EXPECT_EQ(titlesInFile(libraryPath), titles);
}

TEST_F(FileRepairTest, ObjectsWithoutARequiredPartnerAreFoundThenRemoved)
{
    ASSERT_TRUE(testsupport::haveProgram(QStringLiteral("sqlite3")));
    makeLibraryWithAnOrphan(libraryPath);

    const auto controller = repair();
    const QString text = status(*controller);
    EXPECT_TRUE(text.contains(QStringLiteral("Bad news: Need to delete corrupted object type ‘UserSynopsis’")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Step 3.1: Enforcing model constraints…")));
    EXPECT_TRUE(text.contains(QStringLiteral("Repairs Complete")));
    EXPECT_TRUE(controller->modelConstraintsCheckFailed());
    EXPECT_FALSE(controller->unrecoverableErrorsFound());

    LibraryFile repaired(libraryPath);
    ASSERT_TRUE(repaired.open());
    // The item must survive: only the synopsis that lost its partner may go.
    EXPECT_EQ(repaired.titles(), QStringList{QStringLiteral("Dune")});
    EXPECT_TRUE(repaired.context()->executeFetchRequest(FetchRequest(QStringLiteral("UserSynopsis"))).isEmpty());
}

// A crash leaves the last commits in the write-ahead log beside the file;
// the repaired file must hold them.
TEST_F(FileRepairTest, CommitsStillInTheWriteAheadLogReachTheRepairedFile)
{
    ASSERT_TRUE(testsupport::haveProgram(QStringLiteral("sqlite3")));
    const QString scratch = home.filePath(QStringLiteral("scratch.sqlite"));
    makeLibraryWithAnOrphan(scratch);
    {
        // The copies must be made while this is open. When the last connection closes, SQLite
        // normally moves the log into the main file and deletes it, and there would be no "-wal"
        // left to copy.
        LibraryFile file(scratch);
        ASSERT_TRUE(file.open());
        file.addItems({QStringLiteral("Emma")});
        // The files as a crash right now would leave them.
        for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            ASSERT_TRUE(QFile::copy(scratch + suffix, libraryPath + suffix)) << suffix.toStdString();
    }
    // Guards the setup: with an empty log the test would pass without proving anything about it.
    ASSERT_GT(QFileInfo(libraryPath + QStringLiteral("-wal")).size(), 0);

    const auto controller = repair();
    const QString text = status(*controller);
    EXPECT_TRUE(text.contains(QStringLiteral("Step 3.1: Enforcing model constraints…"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Good news: the repaired library file passes the integrity check.")));
    EXPECT_TRUE(text.contains(QStringLiteral("Repairs Complete")));
    EXPECT_FALSE(controller->unrecoverableErrorsFound());
    EXPECT_EQ(titlesInFile(libraryPath), (QStringList{QStringLiteral("Dune"), QStringLiteral("Emma")}));
    LibraryFile repaired(libraryPath);
    ASSERT_TRUE(repaired.open());
    EXPECT_TRUE(repaired.context()->executeFetchRequest(FetchRequest(QStringLiteral("UserSynopsis"))).isEmpty());
}

// A rebuild that cannot dump or cannot reload the whole file leaves the
// library as it was: nothing half-rebuilt takes its place.
TEST_F(FileRepairTest, AFailedDumpOrReloadIsUnrecoverable)
{
    ASSERT_TRUE(testsupport::haveProgram(QStringLiteral("sqlite3")));
    makeLibrary(manyTitles());
    ASSERT_NO_FATAL_FAILURE(damageAnIndex());
    const QByteArray damaged = digest();

    // The stand-in for the sqlite3 shell: the dump is the call whose last
    // argument is ".dump", the reload the other one.
    const QByteArray realShell = QByteArray("exec sqlite3 \"$@\"");
    // The dump and reload fields are shell code, pasted into the two branches of the script
    // written below.
    struct Case {
        const char* name;
        QByteArray dump;
        QByteArray reload;
        QString line;
    };
    // In "dump dies" the script kills itself without printing anything, so the expected line ends
    // without a reason. In "reload fails" cat first reads all the input, so the sender can finish
    // writing, and the error comes on standard output rather than standard error.
    const Case cases[] = {
        {"dump fails", "echo 'Error: disk I/O error' >&2; exit 1", realShell,
         QStringLiteral("Bad news: the library file could not be read whole: Error: disk I/O error")},
        {"dump dies", "kill -9 $$", realShell, QStringLiteral("Bad news: the library file could not be read whole")},
        {"reload fails", realShell, "cat >/dev/null; echo 'Error: near line 3: out of space'; exit 1",
         QStringLiteral("Bad news: the rebuilt library file could not be written: Error: near line 3: out of space")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString program = home.filePath(QStringLiteral("fake-sqlite3"));
        // The empty loop leaves the last argument in "last", which is how the script tells a dump
        // from a reload.
        ASSERT_TRUE(testsupport::writeFile(program,
                                           "#!/bin/sh\nfor last; do :; done\nif [ \"$last\" = .dump ]; then\n" + c.dump
                                               + "\nelse\n" + c.reload + "\nfi\n"));
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        QUFileRepairWindowController controller(libraryPath, desktop);
        controller.setQuitHandler([this] { ++quits; });
        controller.setSqliteProgram(program);
        controller.run();
        const QString text = status(controller);
        EXPECT_TRUE(text.contains(c.line)) << text.toStdString();
        EXPECT_TRUE(controller.unrecoverableErrorsFound());
        EXPECT_FALSE(text.contains(QStringLiteral("Repairs Complete")));
        EXPECT_EQ(controller.abortButtonTitle(), QStringLiteral("Run With Corrupt File"));
        // Also keeps the cases independent, as all three run on this same damaged file.
        EXPECT_EQ(digest(), damaged);
    }
    EXPECT_EQ(quits, 0);
}

TEST_F(FileRepairTest, AFixThatCannotBeSavedIsReportedNotCompleted)
{
    ASSERT_TRUE(testsupport::haveProgram(QStringLiteral("sqlite3")));
    const QString table = makeLibraryWithAnOrphan(libraryPath);
    // The file refuses the deletion the fix needs.
    const auto trigger = testsupport::run(
        QStringLiteral("sqlite3"),
        {libraryPath,
         QStringLiteral("CREATE TRIGGER keep BEFORE DELETE ON \"%1\" BEGIN SELECT RAISE(ABORT, 'kept'); END;")
             .arg(table)});
    ASSERT_EQ(trigger.exitCode, 0) << trigger.standardError.toStdString();
    // Taken after the trigger is added, because adding it changes the file too.
    const QByteArray before = digest();

    const auto controller = repair();
    const QString text = status(*controller);
    EXPECT_TRUE(text.contains(QStringLiteral("Bad news: the repaired library file could not be saved")))
        << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("Repairs Complete")));
    EXPECT_TRUE(controller->unrecoverableErrorsFound());
    EXPECT_EQ(controller->abortButtonTitle(), QStringLiteral("Run With Corrupt File"));
    EXPECT_EQ(digest(), before);
}

TEST_F(FileRepairTest, RepairFoldersNeverReplaceEachOther)
{
    makeLibrary({QStringLiteral("Dune")});
    const auto first = repair();
    const auto second = repair();  // the same second
    // Both runs have the same fixed time, so the name alone would collide. The first keeps the
    // plain name, the second must find another, and both logs must still exist afterwards.
    EXPECT_NE(first->repairInProgressFolder(), second->repairInProgressFolder());
    EXPECT_TRUE(QFileInfo::exists(first->repairLogPath()));
    EXPECT_TRUE(QFileInfo::exists(second->repairLogPath()));
    EXPECT_EQ(QFileInfo(first->repairInProgressFolder()).fileName(),
              QStringLiteral("Quindle Library 2 Repair Folder 2026-12-12-093015"));
}

TEST_F(FileRepairTest, QuitDuringTheRunEndsItAndSkipLeavesTheFileAlone)
{
    makeLibrary({QStringLiteral("Dune")});
    const QByteArray before = digest();
    for (const bool quit : {true, false}) {
        SCOPED_TRACE(quit ? "quit" : "skip");
        quits = 0;
        QUFileRepairWindowController controller(libraryPath, desktop);
        controller.setQuitHandler([this] { ++quits; });
        QUFileRepairWindowController* self = &controller;
        // Must be set before run(), which calls it while the repair is under way. Quitting raises
        // the count to 1, skipping leaves it at 0, and either way the run ends before the second
        // step.
        controller.setModalSessionPass([self, quit] {
            if (quit)
                self->quitApplication();
            else
                self->abortAndContinueRunning();
        });
        controller.run();
        EXPECT_EQ(quits, quit ? 1 : 0);
        EXPECT_FALSE(status(controller).contains(QStringLiteral("Step 2")));
        EXPECT_EQ(digest(), before);
    }
}

}  // namespace
