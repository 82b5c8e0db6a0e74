/*
 * Runs VdirWatcher against real temporary folders: a test changes files, lets QSignalSpy::wait run
 * the event loop until changed arrives, then may ask takeChangedFiles what changed. The answer is
 * a list of paths, or nullopt when the change cannot be pinned to files. Naming has to be switched
 * on with nameChangedFiles first.
 */
#include "VdirWatcher.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

// Real changes in a temporary folder, each waited for through the watch:
// what the watch names is what a reader may look at alone.
TEST(VdirWatcherTest, NamesTheChangedFilesUnlessAFolderCameOrWent)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    // The watched folder sits one level below the temporary root, so that cases can write beside
    // it and rename it as a whole.
    const QString folder = root.filePath("store");
    const QString calendar = folder + "/cal";
    ASSERT_TRUE(QDir().mkpath(calendar));
    ASSERT_TRUE(testsupport::writeFile(calendar + "/a.ics", "first"));
    ASSERT_TRUE(testsupport::writeFile(calendar + "/b.ics", "first"));
    // Created after the first files are in place, so that writing them is not part of the first
    // case.
    VdirWatcher watcher(folder);
    watcher.nameChangedFiles();
    QSignalSpy spy(&watcher, &VdirWatcher::changed);

    // The cases share one watcher and one folder and must run in this order: d.ics needs the
    // folder added just before it, and the last case moves everything away. The expected lists are
    // compared in order, so b.ics comes before b.ics.part although the latter was written first.
    const struct {
        const char* name;
        std::function<void()> change;
        std::optional<QStringList> named;
    } cases[] = {
        {"rewritten in place", [&] { testsupport::writeFile(calendar + "/a.ics", "second"); },
         QStringList{calendar + "/a.ics"}},
        {"replaced by a renamed file",
         [&] {
             testsupport::writeFile(calendar + "/b.ics.part", "second");
             // QFile::rename does not overwrite an existing file, so the old one has to go first.
             QFile::remove(calendar + "/b.ics");
             QFile::rename(calendar + "/b.ics.part", calendar + "/b.ics");
         },
         QStringList{calendar + "/b.ics", calendar + "/b.ics.part"}},
        {"removed", [&] { QFile::remove(calendar + "/a.ics"); }, QStringList{calendar + "/a.ics"}},
        {"other files beside the folder are not named",
         [&] {
             testsupport::writeFile(root.filePath("elsewhere.txt"), "x");
             testsupport::writeFile(calendar + "/c.ics", "first");
         },
         QStringList{calendar + "/c.ics"}},
        {"a folder added", [&] { QDir().mkpath(folder + "/new"); }, std::nullopt},
        {"a file in the added folder", [&] { testsupport::writeFile(folder + "/new/d.ics", "first"); },
         QStringList{folder + "/new/d.ics"}},
        {"the whole folder replaced",
         [&] {
             QDir().rename(folder, folder + "-old");
             QDir().mkpath(folder);
         },
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        spy.clear();
        c.change();
        ASSERT_TRUE(spy.wait(10000)) << "the watch did not notice";
        // Taking the list also empties it: the second case would otherwise still name a.ics from
        // the first.
        EXPECT_EQ(watcher.takeChangedFiles(), c.named);
    }
}

TEST(VdirWatcherTest, WithoutNamingEveryChangeIsUnnamed)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    VdirWatcher watcher(root.path());
    QSignalSpy spy(&watcher, &VdirWatcher::changed);
    ASSERT_TRUE(testsupport::writeFile(root.filePath("a.vcf"), "card"));
    ASSERT_TRUE(spy.wait(10000)) << "the watch did not notice";
    EXPECT_EQ(watcher.takeChangedFiles(), std::nullopt);
}

// Another program writing all the time, beside the folder or inside it,
// neither holds the signal back for ever nor hides the change.
TEST(VdirWatcherTest, BusyFoldersStillSignalEveryChange)
{
    const struct {
        const char* name;
        const char* busyFolder;  // where files come and go all the time, relative to the root
    } cases[] = {
        {"a busy parent", ""},
        {"a busy folder", "store"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        const QString folder = root.filePath("store");
        ASSERT_TRUE(QDir().mkpath(folder));
        VdirWatcher watcher(folder);
        QSignalSpy spy(&watcher, &VdirWatcher::changed);
        int writes = 0;
        QTimer busy;
        // An empty name gives the root itself, which is the parent of the watched folder.
        const QString busyFolder = QDir(root.path()).filePath(QString::fromLatin1(c.busyFolder));
        QObject::connect(&busy, &QTimer::timeout, [&] {
            // As temporary files of other programs come and go.
            QFile::remove(busyFolder + QStringLiteral("/busy-%1.tmp").arg(writes));
            testsupport::writeFile(busyFolder + QStringLiteral("/busy-%1.tmp").arg(++writes), "x");
        });
        // The timer fires only while wait runs the event loop. At 20 ms, a watcher that waited for
        // a long enough quiet spell would never signal, and the ten seconds would run out after
        // about 500 writes.
        busy.start(20);
        ASSERT_TRUE(testsupport::writeFile(folder + "/a.vcf", "card"));
        ASSERT_TRUE(spy.wait(10000)) << "the watch did not signal after " << writes << " writes";
        busy.stop();
    }
}

}  // namespace
