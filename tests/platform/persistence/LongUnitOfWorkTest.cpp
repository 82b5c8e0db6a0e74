/*
 * Checks that the saves of a LongUnitOfWork reach the file together at its commit, or not at all.
 * The tests watch from two sides: the fixture's context, which sees what the unit has saved so
 * far, and the sqlite3 shell, a separate connection that sees what is committed. A unit ends by
 * commit(), by startCommit() and finishCommit(), by rollback() or by its destructor, and saves
 * made by others in between are put off until then. A metadata key that goes away with the commit
 * shows as well which way a unit ended. The last test runs this program again as a child and kills
 * it in the middle of a unit.
 */
#include "StoreFixture.h"

#include "LongUnitOfWork.h"
#include "PersistentStore.h"
#include "TestProgram.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <unistd.h>

#include <atomic>

namespace {

// Set before a unit begins and removed by its commit, so it is still there after a rollback or a
// kill. Code that finds it knows that the work was not finished.
const QString brandNewKey = QStringLiteral("BrandNewLibrary");

// Returns the shell's output as text, so it is compared with strings. It counts the rows of Thing
// without looking at their entity: a test that adds other objects has to delete them before it
// relies on the number.
QString bookCount(const QString& path)
{
    return storetest::sqliteShell(path, QStringLiteral("SELECT COUNT(*) FROM Thing;"));
}

// The child of the kill test: opens the store at `path`, begins a long unit
// of work and saves batches of ten books in it, printing "batch N" after
// each, until it is killed.
int runUnitChild(const QString& path)
{
    Error error;
    auto coordinator = storetest::openStore(path, &error);
    // The results 3, 4 and 5 tell which step failed: opening the store, beginning the unit or
    // saving. Without a failure the loop below has no end.
    if (!coordinator)
        return 3;
    ManagedObjectContext context(coordinator.get());
    LongUnitOfWork unit(context, &error);
    if (!unit.isActive())
        return 4;
    unit.removeMetadataKeyOnCommit(brandNewKey);
    for (int batch = 1;; ++batch) {
        for (int i = 0; i < 10; ++i)
            context.insertNewObject(QStringLiteral("Book"))
                ->setValueForKey(QStringLiteral("batch %1").arg(batch), QStringLiteral("title"));
        if (!unit.save(&error))
            return 5;
        // Printed after the save has returned, so a parent that reads "batch 4" knows that 40
        // books were saved in the unit.
        const QByteArray line = "batch " + QByteArray::number(batch) + '\n';
        // Written straight to standard output's descriptor: a line held in a buffer would reach
        // the parent late, or be lost with the kill.
        [[maybe_unused]] auto written = ::write(1, line.constData(), size_t(line.size()));
        // No event loop runs in the child, so events posted to its objects are handled here.
        QCoreApplication::processEvents();
    }
}

// Makes the test program act as the child when it is started with --long-unit-child=PATH; the text
// after the equals sign becomes the argument of runUnitChild().
const testsupport::ChildProgram unitChild("--long-unit-child", runUnitChild);

class LongUnitOfWorkTest : public ObjectStore {
protected:
    // Leaves one committed book and the key in the file, so the counts in the tests start from 1
    // and a unit finds nothing pending when it begins.
    void SetUp() override
    {
        ObjectStore::SetUp();
        existing = insert(QStringLiteral("Book"), QStringLiteral("kept"));
        context->setMetadataValue(true, brandNewKey);
        save();
    }

    // The book titled "kept", there before any unit, on which the tests see an update made or
    // taken back. It belongs to the context that SetUp() filled, so the tests use it before they
    // call open() and not after.
    ManagedObject* existing = nullptr;
};

}  // namespace

TEST_F(LongUnitOfWorkTest, batchesReachTheFileOnlyAtTheCommitAndAllAtOnce)
{
    const qint64 commitsBefore = coordinator->persistentStore()->commitCount();
    Error error;
    LongUnitOfWork unit(*context, &error);
    ASSERT_TRUE(unit.isActive()) << error.toString().toStdString();
    unit.removeMetadataKeyOnCommit(brandNewKey);
    for (int batch = 0; batch < 3; ++batch) {
        insert(QStringLiteral("Book"), QStringLiteral("new %1").arg(batch));
        ASSERT_TRUE(unit.save(&error)) << error.toString().toStdString();
        // Another connection sees the file as it was.
        EXPECT_EQ(bookCount(path), QStringLiteral("1"));
    }
    // The context reads its own uncommitted rows: the kept book and three batches of one. The
    // shell counted 1 at the same time.
    EXPECT_EQ(fetch(QStringLiteral("Book")).size(), 4);
    // Not saved by the test: commit() has to take along what is still pending, which makes the
    // fifth book.
    insert(QStringLiteral("Book"), QStringLiteral("unsaved at the commit"));
    ASSERT_TRUE(unit.commit(&error)) << error.toString().toStdString();
    EXPECT_FALSE(unit.isActive());
    EXPECT_EQ(bookCount(path), QStringLiteral("5"));
    // Three saves and the pending book come to a single commit.
    EXPECT_EQ(coordinator->persistentStore()->commitCount(), commitsBefore + 1);

    // Opened anew, so that the checks below read the file and not objects still in memory.
    open();
    EXPECT_EQ(fetch(QStringLiteral("Book")).size(), 5);
    EXPECT_FALSE(context->metadataValue(brandNewKey).isValid());
    EXPECT_EQ(storetest::integrityCheck(path), QStringLiteral("ok"));
}

// The unit's commit does not wait for the disk; the checkpoint that follows
// it, however short the log, syncs the log and copies it into the file.
TEST_F(LongUnitOfWorkTest, theCommitIsCopiedIntoTheFileRightAfterItHoweverShortTheLog)
{
    Error error;
    LongUnitOfWork unit(*context, &error);
    ASSERT_TRUE(unit.isActive()) << error.toString().toStdString();
    insert(QStringLiteral("Book"), QStringLiteral("new"));
    ASSERT_TRUE(unit.save(&error)) << error.toString().toStdString();
    ASSERT_TRUE(unit.commit(&error)) << error.toString().toStdString();
    // Less than 1 MiB (1 << 20 bytes) of log, so that the copying seen below can't be put down to
    // a log grown long.
    ASSERT_LT(QFileInfo(path + QStringLiteral("-wal")).size(), qint64(1) << 20);
    // The file alone, without its log, as after a power cut.
    const QString fileAlone = home.filePath(QStringLiteral("alone.sqlite"));
    // Starts from nothing at each call: QFile::copy() does not overwrite, and a -wal or -shm file
    // left beside the copy by an earlier look would be read along with it. A failed copy gives an
    // empty string, which counts as "not yet" for the caller's retries.
    const auto countInFileAlone = [&] {
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(fileAlone + QLatin1String(suffix));
        if (!QFile::copy(path, fileAlone))
            return QString();
        return storetest::sqliteShell(fileAlone, QStringLiteral("SELECT COUNT(*) FROM Thing;"));
    };
    // The checkpoint may end after commit() has returned, so the copy is made and counted again
    // until it holds both books, for ten seconds at most.
    QTRY_COMPARE_WITH_TIMEOUT(countInFileAlone(), QStringLiteral("2"), 10000);
    EXPECT_EQ(storetest::integrityCheck(fileAlone), QStringLiteral("ok"));
}

// The commit left to a worker: meanwhile a read on the main context waits
// for it and sees all of it, a save waits for the unit, and ending the unit
// early (rollback(), the scope) sees the commit through instead of taking
// it back.
TEST_F(LongUnitOfWorkTest, aCommitOnAWorkerIsSeenWholeAndCannotBeTakenBack)
{
    // The number of books expected, starting with the kept one. Each round adds two, one saved by
    // the unit and one pending at its commit, so it goes from 1 to 3 to 5.
    int books = 1;
    for (const bool endedEarly : {false, true}) {
        SCOPED_TRACE(endedEarly ? "rolled back once started" : "finished");
        const qint64 commitsBefore = coordinator->persistentStore()->commitCount();
        Error error;
        // On the heap, so that a round can destroy the unit at a chosen moment with reset().
        auto unit = std::make_unique<LongUnitOfWork>(*context, &error);
        ASSERT_TRUE(unit->isActive()) << error.toString().toStdString();
        unit->removeMetadataKeyOnCommit(brandNewKey);
        insert(QStringLiteral("Book"), QStringLiteral("saved by the unit"));
        ASSERT_TRUE(unit->save(&error)) << error.toString().toStdString();
        insert(QStringLiteral("Book"), QStringLiteral("pending at the commit"));
        books += 2;
        // Atomic because the callback that sets it may run on the worker's thread.
        std::atomic<bool> committed = false;
        ASSERT_TRUE(unit->startCommit([&committed] { committed = true; }, &error)) << error.toString().toStdString();
        // Holds however fast the worker is: a commit that was started stays open until
        // finishCommit() or the destructor ends the unit.
        EXPECT_TRUE(unit->isActive());
        EXPECT_TRUE(unit->isCommitting());

        // Watches from here on, after the unit's own save, which sends didSave too.
        QSignalSpy saved(context.get(), &ManagedObjectContext::didSave);
        // The title carries the count, 3 and then 5, so the second round makes a real change again
        // and the end of the test can tell the rounds apart.
        existing->setValueForKey(QStringLiteral("changed meanwhile %1").arg(books), QStringLiteral("title"));
        EXPECT_TRUE(context->save(&error));
        EXPECT_TRUE(saved.isEmpty());
        // Counting waits for the worker. That is why `committed` can be checked right after it
        // without a wait of its own; before this line it could still be false.
        EXPECT_EQ(context->countForFetchRequest(FetchRequest(QStringLiteral("Book"))), books);
        EXPECT_TRUE(committed);

        if (endedEarly)
            unit.reset();
        else
            ASSERT_TRUE(unit->finishCommit(&error)) << error.toString().toStdString();
        // After reset() there is no unit left to ask, so the pointer is tested first.
        EXPECT_FALSE(unit && unit->isActive());
        // The save that waited ran when the unit ended.
        EXPECT_EQ(saved.size(), 1);
        // One commit for the unit and one for the save that had to wait.
        EXPECT_EQ(coordinator->persistentStore()->commitCount(), commitsBefore + 2);
        EXPECT_EQ(bookCount(path), QString::number(books));
    }
    open();
    const QStringList stored = titles(fetch(QStringLiteral("Book")));
    EXPECT_EQ(stored.size(), books);
    EXPECT_TRUE(stored.contains(QStringLiteral("changed meanwhile %1").arg(books)));
    // The kept book is still among the five, but the waiting saves gave it a new title.
    EXPECT_FALSE(stored.contains(QStringLiteral("kept")));
    EXPECT_FALSE(context->metadataValue(brandNewKey).isValid());
    EXPECT_EQ(storetest::integrityCheck(path), QStringLiteral("ok"));
}

TEST_F(LongUnitOfWorkTest, rollbackLeavesFileAndContextAsBeforeAndForgetsTheUnitsObjects)
{
    // Both rounds run on the same store, and the second passes only if the first left everything
    // as it found it.
    for (const bool byScope : {false, true}) {
        SCOPED_TRACE(byScope ? "scope left" : "rollback()");
        QSignalSpy changes(context.get(), &ManagedObjectContext::objectsDidChange);
        // Declared outside the unit's block to be compared with the announced objects afterwards.
        // The rollback makes the context forget both, so the pointers are not followed there.
        ManagedObject* made = nullptr;
        ManagedObject* unsaved = nullptr;
        {
            Error error;
            LongUnitOfWork unit(*context, &error);
            ASSERT_TRUE(unit.isActive()) << error.toString().toStdString();
            unit.removeMetadataKeyOnCommit(brandNewKey);
            // One change of each kind goes into the unit: an updated title, a new object, a
            // relationship and a metadata value. Each has its own check after the rollback.
            existing->setValueForKey(QStringLiteral("changed"), QStringLiteral("title"));
            made = insert(QStringLiteral("Book"), QStringLiteral("made"));
            ManagedObject* shelf = this->shelf(QStringLiteral("shelf"));
            shelf->addToMany(existing, QStringLiteral("items"));
            // The value comes first and the key second: "Other" is the key that must be gone
            // later.
            context->setMetadataValue(QStringLiteral("during"), QStringLiteral("Other"));
            ASSERT_TRUE(unit.save(&error)) << error.toString().toStdString();
            unsaved = insert(QStringLiteral("Book"), QStringLiteral("unsaved"));
            // Drops what the edits above announced, so that the spy holds the announcements of the
            // rollback.
            changes.clear();
            if (!byScope)
                unit.rollback();
        }
        // Stops the test here if nothing was announced, as last() needs an entry.
        ASSERT_FALSE(changes.isEmpty());
        const ObjectChanges announced = changes.last().first().value<ObjectChanges>();
        EXPECT_TRUE(announced.deleted.contains(made));
        EXPECT_TRUE(announced.deleted.contains(unsaved));
        // Its title went back from "changed" to "kept", which observers have to hear as an update.
        EXPECT_TRUE(announced.updated.contains(existing));
        EXPECT_FALSE(context->hasChanges());
        EXPECT_EQ(titles(fetch(QStringLiteral("Book"))), QStringList{QStringLiteral("kept")});
        EXPECT_TRUE(fetch(QStringLiteral("Shelf")).isEmpty());
        EXPECT_EQ(existing->valueForKey(QStringLiteral("title")).toString(), QStringLiteral("kept"));
        EXPECT_TRUE(context->metadataValue(brandNewKey).toBool());
        EXPECT_FALSE(context->metadataValue(QStringLiteral("Other")).isValid());
        EXPECT_EQ(bookCount(path), QStringLiteral("1"));

        // The context goes on saving normally, with fresh keys.
        insert(QStringLiteral("Movie"), QStringLiteral("after"));
        save();
        // Takes the movie out again, so that the next round and the final look at Thing find the
        // kept book alone.
        context->deleteObject(fetch(QStringLiteral("Movie")).first());
        save();
    }
    open();
    EXPECT_EQ(titles(fetch(QStringLiteral("Thing"))), QStringList{QStringLiteral("kept")});
    EXPECT_TRUE(context->metadataValue(brandNewKey).toBool());
    EXPECT_EQ(storetest::integrityCheck(path), QStringLiteral("ok"));
}

// A save's rows are written on a worker while the caller goes on: a row
// the file refuses there fails the next save or the commit, with SQLite's
// reason, and the unit is rolled back whole.
TEST_F(LongUnitOfWorkTest, aRowRefusedOnTheWorkerFailsTheNextSaveOrTheCommitAndRollsTheUnitBack)
{
    // The trigger makes a failure that only the file can know of: the object layer accepts the
    // title "boom", and SQLite aborts the insert when the row is written.
    storetest::sqliteShell(path,
                           QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON Thing WHEN NEW.title = 'boom' "
                                          "BEGIN SELECT RAISE(ABORT, 'refused by the file'); END;"));
    enum class FoundBy { NextSave, Commit, CommitOnAWorker };
    for (const FoundBy foundBy : {FoundBy::NextSave, FoundBy::Commit, FoundBy::CommitOnAWorker}) {
        SCOPED_TRACE(int(foundBy));
        Error error;
        LongUnitOfWork unit(*context, &error);
        ASSERT_TRUE(unit.isActive()) << error.toString().toStdString();
        insert(QStringLiteral("Book"), QStringLiteral("before"));
        ASSERT_TRUE(unit.save(&error)) << error.toString().toStdString();
        // Read back through the unit: the read waits for the worker.
        EXPECT_EQ(fetch(QStringLiteral("Book")).size(), 2);
        insert(QStringLiteral("Book"), QStringLiteral("boom"));
        // Succeeds although its row will be refused, as the rows are written after save() has
        // returned. The error is kept for the unit's next call.
        ASSERT_TRUE(unit.save(&error)) << error.toString().toStdString();
        // Separate from `error`, so that the checks below see what the failing call itself
        // reported.
        Error failure;
        switch (foundBy) {
        case FoundBy::NextSave:
            // Gives the next save a row of its own that nothing objects to; the failure it reports
            // belongs to the save before.
            insert(QStringLiteral("Book"), QStringLiteral("after"));
            EXPECT_FALSE(unit.save(&failure));
            break;
        case FoundBy::Commit:
            EXPECT_FALSE(unit.commit(&failure));
            break;
        case FoundBy::CommitOnAWorker:
            EXPECT_FALSE(unit.startCommit({}, &failure));
            break;
        }
        // The failing call has ended the unit itself; the test does not call rollback().
        EXPECT_FALSE(unit.isActive());
        EXPECT_EQ(failure.code(), PersistentStore::SaveError);
        EXPECT_EQ(failure.localizedFailureReason(), QStringLiteral("refused by the file"));
        EXPECT_FALSE(context->hasChanges());
        // "before" was saved without trouble and goes as well, since a unit fails as a whole. That
        // also leaves one book for the next round.
        EXPECT_EQ(titles(fetch(QStringLiteral("Book"))), QStringList{QStringLiteral("kept")});
        EXPECT_EQ(bookCount(path), QStringLiteral("1"));
    }
    // The context saves as before once the unit is gone.
    insert(QStringLiteral("Book"), QStringLiteral("bang"));
    // The trigger is still in place and refuses just "boom", so this title goes through.
    save();
    EXPECT_EQ(bookCount(path), QStringLiteral("2"));
    EXPECT_EQ(storetest::integrityCheck(path), QStringLiteral("ok"));
}

TEST_F(LongUnitOfWorkTest, otherSavesWaitForTheUnitToEnd)
{
    Error error;
    auto unit = std::make_unique<LongUnitOfWork>(*context, &error);
    ASSERT_TRUE(unit->isActive());
    // A second unit on the same context is refused.
    LongUnitOfWork second(*context, &error);
    EXPECT_FALSE(second.isActive());
    EXPECT_TRUE(error);

    insert(QStringLiteral("Book"), QStringLiteral("by the unit"));
    ASSERT_TRUE(unit->save(&error));
    // Made after the unit's own save, whose didSave would otherwise be counted as the other one's.
    QSignalSpy saved(context.get(), &ManagedObjectContext::didSave);
    // Someone else's save answers at once and writes nothing yet.
    EXPECT_TRUE(context->save(&error));
    EXPECT_TRUE(saved.isEmpty());
    // Another program's write waits for the lock (here it gives up at once,
    // so the row it would delete stays).
    storetest::sqliteShell(path, QStringLiteral(".timeout 0\nDELETE FROM Thing;"));
    unit->rollback();
    unit.reset();
    // One number answers two questions: the unit's book was taken back, and the kept one survived
    // the shell's DELETE, which found the file locked.
    EXPECT_EQ(bookCount(path), QStringLiteral("1"));
    // Left unsaved on purpose: the next unit has to save it when it begins. It then belongs to no
    // unit, and the shell sees it before that unit commits.
    insert(QStringLiteral("Book"), QStringLiteral("other"));
    LongUnitOfWork third(*context, &error);
    ASSERT_TRUE(third.isActive());
    // The unit began by saving what was pending before it.
    EXPECT_EQ(bookCount(path), QStringLiteral("2"));
    ASSERT_TRUE(third.commit(&error));
    // The DELETE matches no row but still needs the write lock, so it shows that the commit let go
    // of it.
    EXPECT_EQ(storetest::sqliteShell(path, QStringLiteral("DELETE FROM Thing WHERE 0; SELECT 'written';")),
              QStringLiteral("written"));
}

// Whoever acts on the unit's saves (files written for its objects) hears
// once how it ended, and only once it has.
TEST_F(LongUnitOfWorkTest, theEndIsToldOnceWithWhetherTheUnitCommitted)
{
    enum class End { Commit, CommitOnAWorker, Rollback, EndOfScope };
    const struct {
        const char* name;
        End end;
        bool committed;
    } cases[] = {
        {"committed", End::Commit, true},
        {"committed on a worker", End::CommitOnAWorker, true},
        {"rolled back", End::Rollback, false},
        {"left without a commit", End::EndOfScope, false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        // One list for both signals, so that their order and any extra call show.
        QStringList heard;
        const QMetaObject::Connection ends =
            QObject::connect(context.get(), &ManagedObjectContext::longUnitOfWorkDidEnd, [&heard](bool committed) {
                heard.append(committed ? QStringLiteral("committed") : QStringLiteral("rolled back"));
            });
        const QMetaObject::Connection saves = QObject::connect(context.get(), &ManagedObjectContext::didSave,
                                                               [&heard] { heard.append(QStringLiteral("saved")); });
        Error error;
        auto unit = std::make_unique<LongUnitOfWork>(*context, &error);
        ASSERT_TRUE(unit->isActive()) << error.toString().toStdString();
        insert(QStringLiteral("Book"), QStringLiteral("by the unit"));
        ASSERT_TRUE(unit->save(&error)) << error.toString().toStdString();
        // The unit's save is announced at once, long before the commit, and says nothing about how
        // the unit ends.
        EXPECT_EQ(heard, QStringList{QStringLiteral("saved")});
        heard.clear();
        switch (each.end) {
        case End::Commit:
            ASSERT_TRUE(unit->commit(&error)) << error.toString().toStdString();
            break;
        case End::CommitOnAWorker:
            ASSERT_TRUE(unit->startCommit([] {}, &error)) << error.toString().toStdString();
            // Starting the commit tells nobody anything; the end is announced when finishCommit()
            // takes in the result.
            EXPECT_TRUE(heard.isEmpty());
            ASSERT_TRUE(unit->finishCommit(&error)) << error.toString().toStdString();
            break;
        case End::Rollback:
            unit->rollback();
            break;
        // Nothing to do here: the reset() below is what ends this unit.
        case End::EndOfScope:
            break;
        }
        // Runs in all four cases. For a unit that has already ended it must not announce the end a
        // second time.
        unit.reset();
        EXPECT_EQ(heard, QStringList{each.committed ? QStringLiteral("committed") : QStringLiteral("rolled back")});
        EXPECT_EQ(bookCount(path), each.committed ? QStringLiteral("2") : QStringLiteral("1"));
        if (each.committed) {
            // The next case starts from the one book of the fixture.
            for (ManagedObject* book : fetch(QStringLiteral("Book"))) {
                if (book != existing)
                    context->deleteObject(book);
            }
            ASSERT_TRUE(context->save(&error));
        }
        // The context lives on into the next round while `heard` does not, so a connection left in
        // place would write to a list that is gone.
        QObject::disconnect(ends);
        QObject::disconnect(saves);
    }
}

TEST(LongUnitOfWorkKill, killedHalfWayTheFileHoldsNoneOfTheUnit)
{
    testsupport::IsolatedHome home;
    // No fixture here: the store has to be closed while the child works on it, so the parent opens
    // it in blocks that close it again.
    const QString path = home.filePath(QStringLiteral("library.sqlite"));
    {
        Error error;
        auto coordinator = storetest::openStore(path, &error);
        ASSERT_TRUE(coordinator) << error.toString().toStdString();
        ManagedObjectContext context(coordinator.get());
        context.insertNewObject(QStringLiteral("Book"))
            ->setValueForKey(QStringLiteral("kept"), QStringLiteral("title"));
        context.setMetadataValue(true, brandNewKey);
        ASSERT_TRUE(context.save(&error));
    }
    // The second round uses the file that the first kill left behind, with at least 40 books in
    // the unit instead of 10.
    for (const int batches : {1, 4}) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--long-unit-child=") + path});
        ASSERT_TRUE(child.waitForStarted(10000));
        // The newline belongs to the search: without it "batch 1" would also match "batch 10".
        const QByteArray wanted = "batch " + QByteArray::number(batches) + '\n';
        // peek() leaves the output in place, so each turn searches all of it, up to 1 MiB. The
        // loop also ends when the child stops by itself, and the assertion after it then shows the
        // child's errors.
        while (!child.peek(1 << 20).contains(wanted) && child.state() == QProcess::Running)
            child.waitForReadyRead(10000);
        ASSERT_TRUE(child.peek(1 << 20).contains(wanted)) << child.readAllStandardError().toStdString();
        // kill() ends the process without running destructors, so no rollback is made; the file
        // has to come out right on its own.
        child.kill();
        ASSERT_TRUE(child.waitForFinished(10000));

        EXPECT_EQ(storetest::integrityCheck(path), QStringLiteral("ok"));
        Error error;
        auto coordinator = storetest::openStore(path, &error);
        ASSERT_TRUE(coordinator) << error.toString().toStdString();
        ManagedObjectContext context(coordinator.get());
        EXPECT_EQ(context.countForFetchRequest(FetchRequest(QStringLiteral("Book"))), 1);
        // The marker of work still to do survives, so the work runs again.
        EXPECT_TRUE(context.metadataValue(brandNewKey).toBool());
    }
}
