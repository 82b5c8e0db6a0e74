/*
 * Checks, on real files in a temporary folder, which folders a QUFilesystemEventStreamHolder
 * reports, in how many batches and with which flags and ids. The fixture provides a clean root and
 * makes the subscriptions, and a recording target keeps every delivery for later inspection. A
 * test prepares its folders, subscribes, makes changes and then runs the event loop until the
 * awaited report is there. The order matters: the holder reads changes while the loop runs, so
 * whatever a test does between two spins is already in place when the holder first looks.
 */
#include "FormatterTestHelpers.h"
#include "QUFilesystemEventStreamHolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>

namespace {

// The arguments of one delivery. The three lists run in parallel: entry i of paths, flags and ids
// describes the same folder.
struct Batch {
    qsizetype numberOfEvents = 0;
    QStringList paths;
    QList<quint32> flags;
    QList<quint64> ids;

    // For a path that is not in the batch, indexOf gives -1 and value() then returns 0. A result
    // of 0 therefore means either "no flags" or "not reported"; ask sawPath when the difference
    // matters.
    quint32 flagsOf(const QString& path) const { return flags.value(paths.indexOf(path)); }
};

// Keeps every batch in the order of delivery. The tests declare a target before its holder, so
// that the holder, which is given a bare pointer, is destroyed first.
class RecordingTarget : public QUFilesystemEventStreamHolderTarget {
public:
    void foldersDidChangeForEventStreamHolder(QUFilesystemEventStreamHolder* holder, qsizetype numberOfEvents,
                                              const QStringList& eventPaths, const QList<quint32>& eventFlags,
                                              const QList<quint64>& eventIds) override
    {
        lastHolder = holder;
        batches.append(Batch{numberOfEvents, eventPaths, eventFlags, eventIds});
        // Runs last, once the batch is stored, because the hook may destroy the holder that is
        // making this call. Nothing after it may use the holder.
        if (onBatch)
            onBatch();
    }

    // Joins the paths of all stored batches in order of delivery; a folder reported in two batches
    // appears twice.
    QStringList allPaths() const
    {
        QStringList result;
        for (const Batch& batch : batches)
            result += batch.paths;
        return result;
    }
    // Compares whole strings, so the path must be spelled in the same clean form as the report. It
    // looks at everything since batches was last cleared, which is why tests clear the list before
    // asking about a later change.
    bool sawPath(const QString& path) const { return allPaths().contains(path); }

    QList<Batch> batches;
    // Meant for comparing addresses only; it dangles once the holder is gone.
    QUFilesystemEventStreamHolder* lastHolder = nullptr;
    // Optional; an empty function means that nothing happens beyond the recording.
    std::function<void()> onBatch;
};

using testhelpers::spinUntil;

// Runs the event loop for a fixed time. It serves where there is no condition to wait for: to give
// an unwanted extra batch time to show up, or the holder time to catch up.
void spinFor(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
}

// Creates the file or replaces its text. The file is closed on return, so the whole change is done
// before the caller goes on.
bool writeText(const QString& path, const QByteArray& text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(text) == text.size();
}

// Kept small so that a batch follows soon after its change. Tests that need a holder which
// delivers later than another pass 0.2 instead.
constexpr double kLatency = 0.05;

class FilesystemEventStreamHolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test works with an
        // invalid folder.
        ASSERT_TRUE(dir.isValid());
        // Reported paths are compared with this one as strings, so it has to be in clean form from
        // the start.
        root = QDir::cleanPath(dir.path());
    }

    QString at(const QString& relative) const { return root + QLatin1Char('/') + relative; }

    // Subscribes from now on, not from a past event id. Folders that a test only needs as a
    // setting should therefore be made before this call. The result is null when the subscription
    // is refused, so callers assert it first.
    std::unique_ptr<QUFilesystemEventStreamHolder> watch(const QStringList& paths, RecordingTarget* target,
                                                         double latency = kLatency)
    {
        return QUFilesystemEventStreamHolder::subscriptionForPaths(
            paths, QUFilesystemEventStreamHolder::EventIdSinceNow, latency, target);
    }

    // Removes the whole tree when the fixture ends, after the locals of the test body, and with
    // them the holders, are gone.
    QTemporaryDir dir;
    QString root;
};

// One row of the table below: prepare runs before the subscription and change after it, so only
// the folders touched by change are expected.
struct ChangeCase {
    const char* name;
    std::function<void(const QString& root)> prepare;
    std::function<void(const QString& root)> change;
    QStringList expectedRelative;  // folders that must be reported ("" is the root)
};

TEST_F(FilesystemEventStreamHolderTest, ReportsTheFolderOfEveryKindOfChange)
{
    // A fatal assertion leaves only the lambda it stands in. If a step fails, the failure is
    // recorded but the loop below still carries on with that case.
    const auto mkdir = [](const QString& path) { ASSERT_TRUE(QDir().mkpath(path)); };
    const QList<ChangeCase> cases = {
        {"file created in the root",
         [](const QString&) {},
         [](const QString& r) { ASSERT_TRUE(writeText(r + "/new.txt", "x")); },
         {""}},
        {"file written in the root",
         [](const QString& r) { ASSERT_TRUE(writeText(r + "/old.txt", "x")); },
         [](const QString& r) {
             // Appends to an existing file, so no entry of the folder is added or removed; the
             // write alone has to bring the report.
             QFile file(r + "/old.txt");
             ASSERT_TRUE(file.open(QIODevice::Append));
             file.write("more");
         },
         {""}},
        {"file deleted deep below",
         [&](const QString& r) {
             // The nested folders exist before the subscription, so the watch must cover levels
             // far below the root from the beginning.
             mkdir(r + "/a/b/c");
             ASSERT_TRUE(writeText(r + "/a/b/c/gone.txt", "x"));
         },
         [](const QString& r) { ASSERT_TRUE(QFile::remove(r + "/a/b/c/gone.txt")); },
         {"a/b/c"}},
        {"file renamed between subfolders",
         [&](const QString& r) {
             // A move takes an entry out of one folder and adds one to the other, so both have to
             // be reported.
             mkdir(r + "/from");
             mkdir(r + "/to");
             ASSERT_TRUE(writeText(r + "/from/f.txt", "x"));
         },
         [](const QString& r) { ASSERT_TRUE(QFile::rename(r + "/from/f.txt", r + "/to/f.txt")); },
         {"from", "to"}},
        {"attributes changed",
         [](const QString& r) { ASSERT_TRUE(writeText(r + "/mode.txt", "x")); },
         [](const QString& r) { ASSERT_EQ(::chmod(QFile::encodeName(r + "/mode.txt").constData(), 0600), 0); },
         {""}},
        {"subfolder created, then filled",
         [](const QString&) {},
         [](const QString& r) {
             // Both folders and the file are made before the holder can read anything. It must
             // report fresh/inner although it had no chance to watch that folder before the file
             // appeared.
             ASSERT_TRUE(QDir().mkpath(r + "/fresh/inner"));
             ASSERT_TRUE(writeText(r + "/fresh/inner/f.txt", "x"));
         },
         {"", "fresh", "fresh/inner"}},
        {"subfolder removed",
         [&](const QString& r) { mkdir(r + "/doomed/deeper"); },
         [](const QString& r) { ASSERT_TRUE(QDir(r + "/doomed").removeRecursively()); },
         {""}},
        {"hidden subfolder",
         [&](const QString& r) { mkdir(r + "/.hidden"); },
         [](const QString& r) { ASSERT_TRUE(writeText(r + "/.hidden/f", "x")); },
         {".hidden"}},
    };
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own tree and its own holder, so late events of one case cannot
        // satisfy or disturb the next.
        QTemporaryDir caseDir;
        ASSERT_TRUE(caseDir.isValid());
        const QString r = QDir::cleanPath(caseDir.path());
        c.prepare(r);
        RecordingTarget target;
        auto holder = watch({r}, &target);
        ASSERT_NE(holder, nullptr);
        c.change(r);
        QStringList expected;
        // An empty name stands for the root itself; adding "/" to it would give a path that never
        // matches. "a/b/c" becomes the root followed by "/a/b/c".
        for (const QString& relative : c.expectedRelative)
            expected.append(relative.isEmpty() ? r : r + "/" + relative);
        // Looks for the expected folders across all batches, since "from" and "to" need not arrive
        // together. Further folders in the report do not fail the case.
        const bool allSeen = spinUntil([&] {
            for (const QString& path : expected)
                if (!target.sawPath(path))
                    return false;
            return true;
        });
        EXPECT_TRUE(allSeen) << "reported: " << target.allPaths().join(", ").toStdString();
        for (const Batch& batch : target.batches) {
            EXPECT_EQ(target.lastHolder, holder.get());
            EXPECT_EQ(batch.numberOfEvents, batch.paths.size());
            EXPECT_EQ(batch.flags.size(), batch.paths.size());
            EXPECT_EQ(batch.ids.size(), batch.paths.size());
            // Works on a copy, because removeDuplicates changes the list in place; it returns the
            // number of entries removed, so 0 means there were none.
            QStringList unique = batch.paths;
            EXPECT_EQ(unique.removeDuplicates(), 0) << "a folder is reported once per batch";
        }
    }
}

TEST_F(FilesystemEventStreamHolderTest, CoalescesABurstIntoOneBatchWithRisingIds)
{
    ASSERT_TRUE(QDir().mkpath(at("sub")));
    RecordingTarget target;
    auto holder = watch({root}, &target);
    ASSERT_NE(holder, nullptr);
    // Nothing runs the event loop in between, so every change is queued
    // before the holder reads the first one.
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(writeText(at(QString("f%1.txt").arg(i)), "x"));
    // Written last, so that the subfolder's id has to be higher than the root's.
    ASSERT_TRUE(writeText(at("sub/g.txt"), "y"));
    ASSERT_TRUE(spinUntil([&] { return !target.batches.isEmpty(); }));
    // The wait above ends at the first batch. Running on for a while gives a wrongly split second
    // batch time to arrive before the count is checked.
    spinFor(300);
    ASSERT_EQ(target.batches.size(), 1);
    // A copy, not a reference: the list grows when the next batch arrives, and a reference into it
    // could become invalid.
    const Batch batch = target.batches.first();
    // 21 files were written, but 20 of them lie in the root and one in sub, which leaves two
    // folders.
    EXPECT_EQ(batch.numberOfEvents, 2);
    EXPECT_EQ(batch.paths, QStringList({root, at("sub")}));
    EXPECT_EQ(batch.flags, QList<quint32>({0u, 0u}));
    EXPECT_LT(batch.ids.at(0), batch.ids.at(1)) << "the root's last change came before the subfolder's";

    // Ids must go on rising from one batch to the next, so the first id here is compared with the
    // highest of the earlier batch.
    ASSERT_TRUE(writeText(at("later.txt"), "z"));
    ASSERT_TRUE(spinUntil([&] { return target.batches.size() == 2; }));
    EXPECT_GT(target.batches.at(1).ids.first(), batch.ids.at(1));
}

TEST_F(FilesystemEventStreamHolderTest, FollowsAFolderThatIsCreatedLater)
{
    const QString missing = at("a/b/c");
    RecordingTarget target;
    auto holder = watch({missing}, &target);
    ASSERT_NE(holder, nullptr);
    // The subscription succeeds for a folder that does not exist yet and keeps the wanted path,
    // not that of an existing parent.
    EXPECT_EQ(holder->paths(), QStringList{missing});

    // Step by step, letting the holder move its watch down each time; a
    // sibling on the way is not something the caller asked about.
    ASSERT_TRUE(QDir().mkpath(at("a")));
    ASSERT_TRUE(writeText(at("a/sibling.txt"), "x"));
    // Without this pause all levels would be there before the holder looks, which is the case of
    // the next test.
    spinFor(100);
    ASSERT_TRUE(QDir().mkpath(at("a/b")));
    spinFor(100);
    ASSERT_TRUE(QDir().mkpath(missing));
    ASSERT_TRUE(spinUntil([&] { return target.sawPath(missing); }));
    // Every batch so far may name only the wanted folder, marked as changed at its root; the
    // parents and the sibling must not show up.
    for (const Batch& batch : target.batches) {
        EXPECT_EQ(batch.paths, QStringList{missing});
        EXPECT_TRUE(batch.flagsOf(missing) & QUFilesystemEventStreamHolder::EventFlagRootChanged);
    }

    // From now on its contents are watched, recursively.
    target.batches.clear();
    // Two reports are due: the new entry d changes the wanted folder, and the file changes d.
    ASSERT_TRUE(QDir().mkpath(missing + "/d"));
    ASSERT_TRUE(writeText(missing + "/d/f.txt", "x"));
    ASSERT_TRUE(spinUntil([&] { return target.sawPath(missing) && target.sawPath(missing + "/d"); }));
    EXPECT_FALSE(target.sawPath(at("a"))) << target.allPaths().join(", ").toStdString();
}

TEST_F(FilesystemEventStreamHolderTest, FollowsAFolderTreeMadeAllAtOnceAndIgnoresItsNeighbours)
{
    const QString missing = at("x/y/z");
    RecordingTarget target;
    auto holder = watch({missing}, &target);
    ASSERT_NE(holder, nullptr);
    ASSERT_TRUE(writeText(at("neighbour.txt"), "x"));
    // The holder cannot read between these calls. Once it does, the levels and the file already
    // exist, so it has to find its way down to z on its own.
    ASSERT_TRUE(QDir().mkpath(missing));
    ASSERT_TRUE(writeText(missing + "/f.txt", "x"));
    ASSERT_TRUE(spinUntil([&] { return target.sawPath(missing); }));
    // The slash in the prefix matters: without it a neighbour such as x/y/zz would pass as well.
    for (const QString& path : target.allPaths())
        EXPECT_TRUE(path == missing || path.startsWith(missing + "/")) << path.toStdString();
    target.batches.clear();
    // The first report could come from the folder's creation alone; this write shows that its
    // contents are watched too.
    ASSERT_TRUE(writeText(missing + "/g.txt", "x"));
    ASSERT_TRUE(spinUntil([&] { return target.sawPath(missing); }));
}

TEST_F(FilesystemEventStreamHolderTest, ReportsAWatchedFolderThatVanishesAndComesBack)
{
    const QString watched = at("w");
    ASSERT_TRUE(QDir().mkpath(watched + "/inner"));
    RecordingTarget target;
    auto holder = watch({watched}, &target);
    ASSERT_NE(holder, nullptr);

    ASSERT_TRUE(QDir(watched).removeRecursively());
    // Waits for the flag and not just for the path, since the removal of inner can also bring a
    // plain report for the watched folder.
    ASSERT_TRUE(spinUntil([&] {
        for (const Batch& batch : target.batches)
            if (batch.flagsOf(watched) & QUFilesystemEventStreamHolder::EventFlagRootChanged)
                return true;
        return false;
    }));

    target.batches.clear();
    // Nobody subscribes again: the same holder must notice the new folder, and the write further
    // down shows that it watches inside it.
    ASSERT_TRUE(QDir().mkpath(watched));
    ASSERT_TRUE(spinUntil([&] { return target.sawPath(watched); }));
    target.batches.clear();
    ASSERT_TRUE(writeText(watched + "/back.txt", "x"));
    ASSERT_TRUE(spinUntil([&] { return target.sawPath(watched); }));
}

TEST_F(FilesystemEventStreamHolderTest, RenamedSubfolderIsWatchedUnderItsNewName)
{
    ASSERT_TRUE(QDir().mkpath(at("old/deep")));
    RecordingTarget target;
    auto holder = watch({root}, &target);
    ASSERT_NE(holder, nullptr);
    ASSERT_TRUE(QDir().rename(at("old"), at("new")));
    // Makes sure that the holder has dealt with the rename before the next write. An inotify watch
    // stays with a folder through a rename, so the holder must put the new path in place of the
    // remembered one.
    ASSERT_TRUE(spinUntil([&] { return target.sawPath(at("new")); }));
    target.batches.clear();
    ASSERT_TRUE(writeText(at("new/deep/f.txt"), "x"));
    ASSERT_TRUE(spinUntil([&] { return target.sawPath(at("new/deep")); }));
    EXPECT_FALSE(target.sawPath(at("old/deep")));
}

TEST_F(FilesystemEventStreamHolderTest, AnOverflowingQueueAsksForAFullRescan)
{
    ASSERT_TRUE(QDir().mkpath(at("sub")));
    RecordingTarget target;
    auto holder = watch({root}, &target);
    ASSERT_NE(holder, nullptr);
    // More changes than the kernel queues (fs.inotify.max_queued_events,
    // 16384 by default) before the holder reads any of them.
    QFile limitFile("/proc/sys/fs/inotify/max_queued_events");
    const int limit = limitFile.open(QIODevice::ReadOnly) ? limitFile.readAll().trimmed().toInt() : 16384;
    // Each queued event costs one new file here, so a very high limit would make the test far too
    // slow.
    if (limit > 100000)
        GTEST_SKIP() << "the kernel queues " << limit << " events";
    // Creates one file more than the limit, 16385 for the default of 16384, so the queue overflows
    // even at a single event for each file.
    for (int i = 0; i <= limit; ++i) {
        const int fd = ::open(QFile::encodeName(at(QString("f%1").arg(i))).constData(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    const auto flagged = [&] {
        for (const Batch& batch : target.batches) {
            // Gives 0 for a batch that does not name the root, which then counts as not flagged.
            // Both flags must be set in the same batch.
            const quint32 flags = batch.flagsOf(root);
            if ((flags & QUFilesystemEventStreamHolder::EventFlagMustScanSubDirs)
                && (flags & QUFilesystemEventStreamHolder::EventFlagKernelDropped))
                return true;
        }
        return false;
    };
    ASSERT_TRUE(spinUntil(flagged));
    // The holder keeps watching the whole tree afterwards.
    target.batches.clear();
    // sub was there before the overflow, so a report for it shows that the watches below the root
    // still work.
    ASSERT_TRUE(writeText(at("sub/after.txt"), "x"));
    ASSERT_TRUE(spinUntil([&] { return target.sawPath(at("sub")); }));
}

TEST_F(FilesystemEventStreamHolderTest, NoCallsAfterTheHolderIsDestroyed)
{
    // A second holder with a longer latency shows when the first one's batch
    // would surely have been delivered.
    RecordingTarget destroyedTarget;
    RecordingTarget witness;
    auto destroyed = watch({root}, &destroyedTarget, 0.02);
    auto witnessHolder = watch({root}, &witness, 0.2);
    ASSERT_NE(destroyed, nullptr);
    ASSERT_NE(witnessHolder, nullptr);
    ASSERT_TRUE(writeText(at("f.txt"), "x"));
    // Let both read the change, then destroy the first before it delivers.
    QCoreApplication::processEvents();
    // The batch that is still waiting must be dropped together with its holder.
    destroyed.reset();
    ASSERT_TRUE(spinUntil([&] { return !witness.batches.isEmpty(); }));
    spinFor(100);
    EXPECT_TRUE(destroyedTarget.batches.isEmpty());
}

TEST_F(FilesystemEventStreamHolderTest, TargetMayDestroyTheHolderOrBeClearedDuringABatch)
{
    RecordingTarget target;
    auto holder = watch({root}, &target);
    ASSERT_NE(holder, nullptr);
    // Destroys the holder from inside its own call to the target, so the holder must not touch its
    // members after that call returns.
    target.onBatch = [&] { holder.reset(); };
    ASSERT_TRUE(writeText(at("f.txt"), "x"));
    ASSERT_TRUE(spinUntil([&] { return !target.batches.isEmpty(); }));
    EXPECT_EQ(holder, nullptr);

    RecordingTarget cleared;
    auto second = watch({root}, &cleared);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->target(), &cleared);
    // The target is taken away before the change is made; the witness tells when a batch would
    // have been due.
    second->setTarget(nullptr);
    RecordingTarget witness;
    auto witnessHolder = watch({root}, &witness, 0.2);
    ASSERT_TRUE(writeText(at("g.txt"), "x"));
    ASSERT_TRUE(spinUntil([&] { return !witness.batches.isEmpty(); }));
    EXPECT_TRUE(cleared.batches.isEmpty());
}

TEST_F(FilesystemEventStreamHolderTest, SubscriptionArguments)
{
    RecordingTarget target;
    // An empty list and a list holding only a null string both leave nothing to watch, which gives
    // no holder at all.
    EXPECT_EQ(QUFilesystemEventStreamHolder::subscriptionForPaths({}, &target), nullptr);
    EXPECT_EQ(QUFilesystemEventStreamHolder::subscriptionForPaths({QString()}, &target), nullptr);

    // Cleaning works on the text alone: "/./x/.." folds back to the root although x does not
    // exist. The two entries then are equal and count as one.
    auto usual = QUFilesystemEventStreamHolder::subscriptionForPaths({root + "/./x/..", root}, &target);
    ASSERT_NE(usual, nullptr);
    EXPECT_EQ(usual->paths(), QStringList{root}) << "paths are cleaned and listed once";
    EXPECT_DOUBLE_EQ(usual->latency(), QUFilesystemEventStreamHolder::DefaultLatency);
    EXPECT_EQ(usual->target(), &target);

    // A past event id cannot be replayed; the holder still starts.
    auto since = QUFilesystemEventStreamHolder::subscriptionForPaths({root}, 12345, 0, &target);
    ASSERT_NE(since, nullptr);
    ASSERT_TRUE(writeText(at("f.txt"), "x"));
    ASSERT_TRUE(spinUntil([&] { return target.sawPath(root); }));
}

}  // namespace
