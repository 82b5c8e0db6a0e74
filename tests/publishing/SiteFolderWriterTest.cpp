/*
 * Checks which paths a site tree accepts and how such a tree is written to a folder on disk. The
 * fixture first writes an old site and takes a snapshot of it; the tests then write again, either
 * over that folder or to a path occupied by a file. After a success the folder holds exactly the
 * new site, after a failure it equals the snapshot, and no temporary folder may remain beside it.
 * File contents come from bytes, from producers called during the write, or from files on disk
 * that are linked or copied.
 */
#include "Progress.h"
#include "SiteFileTree.h"
#include "SiteFolderWriter.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QMap>

#include <sys/stat.h>

namespace {

// Everything below `folder`: files with their bytes, folders with "/".
QMap<QString, QByteArray> folderSnapshot(const QString& folder)
{
    // The map sorts by relative path, so two snapshots compare equal whatever order the directory
    // iterator returns. Permissions and times are not part of the comparison.
    QMap<QString, QByteArray> entries;
    // Hidden entries are included so that a stray dot file inside the site also makes a snapshot
    // differ.
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    const QDir root(folder);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        entries.insert(root.relativeFilePath(path) + (info.isDir() ? QStringLiteral("/") : QString()),
                       info.isDir() ? QByteArray() : testsupport::readFile(path));
    }
    return entries;
}

TEST(SiteFileTree, AcceptsOnlyPathsInsideTheSiteAndNeverAFileAndAFolderAtOnce)
{
    struct Case {
        const char* path;
        bool valid;
    };
    const QList<Case> paths = {
        {"index.html", true},     {"images/a b.png", true}, {"a/b/c/d.css", true}, {"", false},
        {"/etc/passwd", false},   {"../up.html", false},    {"a/../b", false},     {"a//b", false},
        {"./index.html", false},  {"folder/", false},       {"..", false},
    };
    for (const Case& c : paths) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(SiteFileTree::isValidPath(QString::fromUtf8(c.path)), c.valid);
        // A fresh tree for each path means that only the path rule can refuse it, never a clash
        // with a path added earlier. addFile must agree with isValidPath in each case.
        SiteFileTree tree;
        EXPECT_EQ(tree.addFile(QString::fromUtf8(c.path), QByteArray("x")), c.valid);
    }
    // The null character is joined in separately because the table holds C strings: "a\0b" would
    // end at the null and be tested as the valid path "a".
    EXPECT_FALSE(SiteFileTree::isValidPath(QStringLiteral("a") + QChar(0) + QStringLiteral("b")));

    SiteFileTree tree;
    EXPECT_TRUE(tree.addFile(QStringLiteral("images/a.png"), QByteArray("first")));
    EXPECT_FALSE(tree.addFile(QStringLiteral("images/a.png"), QByteArray("second")));  // the first stays
    // Adding images/a.png made "images" a folder implicitly, so a file of that name clashes. The
    // next two lines try the reverse, using a file as a folder.
    EXPECT_FALSE(tree.addFile(QStringLiteral("images"), QByteArray("a file over a folder")));
    EXPECT_FALSE(tree.addFile(QStringLiteral("images/a.png/b"), QByteArray("below a file")));
    EXPECT_FALSE(tree.addFolder(QStringLiteral("images/a.png")));
    // Adding a folder that already exists succeeds and changes nothing.
    EXPECT_TRUE(tree.addFolder(QStringLiteral("images")));
    EXPECT_TRUE(tree.addFolder(QStringLiteral("empty/inner")));
    EXPECT_EQ(tree.fileData(QStringLiteral("images/a.png")), QByteArray("first"));
    EXPECT_FALSE(tree.fileData(QStringLiteral("images")).has_value());
    // Parents are listed along with the folders added: "empty/inner" brings "empty", and the
    // picture brings "images". The refused additions above have left no trace in either list.
    EXPECT_EQ(tree.folderPaths(), (QStringList{"empty", "empty/inner", "images"}));
    EXPECT_EQ(tree.filePaths(), QStringList{"images/a.png"});
}

// Each test starts with the old site already in place at `target`. `old` stays available for
// writing elsewhere, and `before` is the state a failed write must preserve.
class SiteFolderWriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        target = home.filePath(QStringLiteral("Desktop/quindlelibrary"));
        old.addFile(QStringLiteral("index.html"), QByteArray("<p>old</p>"));
        old.addFile(QStringLiteral("images/old.png"), QByteArray("old picture"));
        old.addFile(QStringLiteral("gone.html"), QByteArray("only in the old site"));
        Error error;
        ASSERT_TRUE(SiteFolderWriter::write(old, target, nullptr, &error)) << error.toString().toStdString();
        before = folderSnapshot(target);
        // Three files and the folder "images/" make four entries. Without this check an empty
        // snapshot could let the later comparisons pass with nothing to compare.
        ASSERT_EQ(before.size(), 4);
    }

    // Only the site is left beside it: no temporary folder.
    QStringList besideTarget() const
    {
        // Hidden names are listed as well, so a temporary folder starting with a dot would be
        // noticed.
        return QDir(home.filePath(QStringLiteral("Desktop")))
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    testsupport::IsolatedHome home;
    QString target;
    SiteFileTree old;
    QMap<QString, QByteArray> before;
};

TEST_F(SiteFolderWriterTest, ASecondWriteReplacesTheWholeFolder)
{
    // This site lacks gone.html and images/old.png from the old one, which shows whether the write
    // replaces the folder or merges into it.
    SiteFileTree site;
    site.addFile(QStringLiteral("index.html"), QByteArray("<p>new</p>"));
    int produced = 0;
    // The producer supplies its bytes only when asked. It holds `produced` by reference, so the
    // counter has to outlive the write.
    site.addFile(QStringLiteral("images/cover.png"), [&produced](Error*) -> std::optional<QByteArray> {
        ++produced;
        return QByteArray("made when written");
    });
    site.addFolder(QStringLiteral("empty"));
    const std::shared_ptr<Progress> progress = Progress::create();
    Error error;
    ASSERT_TRUE(SiteFolderWriter::write(site, target, progress.get(), &error)) << error.toString().toStdString();
    const QMap<QString, QByteArray> after = folderSnapshot(target);
    EXPECT_EQ(after.keys(), (QStringList{"empty/", "images/", "images/cover.png", "index.html"}));
    EXPECT_EQ(after.value("images/cover.png"), QByteArray("made when written"));
    EXPECT_EQ(after.value("index.html"), QByteArray("<p>new</p>"));
    // One call per write matters, as a producer may be costly or have side effects; sizing the job
    // must not call it in advance.
    EXPECT_EQ(produced, 1);
    EXPECT_EQ(progress->completedUnitCount(), progress->totalUnitCount());
    EXPECT_EQ(besideTarget(), QStringList{"quindlelibrary"});
    // Others may read the site.
    EXPECT_TRUE(QFileInfo(target).permissions() & QFileDevice::ReadOther);
}

TEST_F(SiteFolderWriterTest, AFailedOrCancelledWriteLeavesTheOldFolderAsItWas)
{
    struct Case {
        const char* name;
        bool cancel;  // else the producer fails
    };
    for (const Case c : {Case{"a file that cannot be made", false}, Case{"cancelled half-way", true}}) {
        SCOPED_TRACE(c.name);
        const std::shared_ptr<Progress> progress = Progress::create();
        SiteFileTree site;
        site.addFile(QStringLiteral("a.html"), QByteArray("written first"));
        // The lambda captures the loop's locals by reference, which works because the write calls
        // it within the same iteration.
        site.addFile(QStringLiteral("b.png"), [&](Error* error) -> std::optional<QByteArray> {
            // The producer cancels the job yet returns valid bytes, so the writer has to look at
            // the progress itself and cannot rely on a producer's failure to stop it.
            if (c.cancel) {
                progress->cancel();
                return QByteArray("made, but the job was cancelled");
            }
            // The error pointer is checked first because a producer may be called without one.
            if (error)
                *error = Error::make(QStringLiteral("Test"), 7, QStringLiteral("The cover could not be drawn."));
            return std::nullopt;
        });
        site.addFile(QStringLiteral("c.html"), QByteArray("never reached"));
        Error error;
        EXPECT_FALSE(SiteFolderWriter::write(site, target, progress.get(), &error));
        // Cancelling is reported with the writer's own domain and code, so callers can tell it
        // from a real failure. A producer's error keeps its own description on the way out.
        if (c.cancel) {
            EXPECT_EQ(error.domain(), SiteFolderWriter::ErrorDomain);
            EXPECT_EQ(error.code(), SiteFolderWriter::CancelledErrorCode);
        } else {
            EXPECT_EQ(error.localizedDescription(), "The cover could not be drawn.");
        }
        // The new a.html must not appear in the old folder, even though it could be written
        // without trouble.
        EXPECT_EQ(folderSnapshot(target), before);
        EXPECT_EQ(besideTarget(), QStringList{"quindlelibrary"});
    }
}

TEST_F(SiteFolderWriterTest, AFileInTheFoldersPlaceIsNeitherReplacedNorWrittenInto)
{
    const QString file = home.filePath(QStringLiteral("Desktop/notafolder"));
    ASSERT_TRUE(testsupport::writeFile(file, "keep me"));
    Error error;
    EXPECT_FALSE(SiteFolderWriter::write(old, file, nullptr, &error));
    EXPECT_EQ(error.code(), SiteFolderWriter::WriteErrorCode);
    EXPECT_TRUE(error.localizedDescription().contains(file)) << error.toString().toStdString();
    EXPECT_EQ(testsupport::readFile(file), QByteArray("keep me"));
    EXPECT_EQ(besideTarget(), (QStringList{"notafolder", "quindlelibrary"}));
}

// Files copied from files on disk are put in place by the file system: a
// source that may be shared becomes a second name of the same file, any
// other is copied; either way the site has the bytes and others may read
// them, and a source replaced whole afterwards leaves the site as it was.
TEST_F(SiteFolderWriterTest, FilesFromDiskAreLinkedWhereTheyMayBeAndCopiedOtherwise)
{
    // The cache and the site lie under the same home and so normally on one file system, which a
    // hard link requires.
    const QString cache = home.filePath(QStringLiteral("cache"));
    ASSERT_TRUE(QDir().mkpath(cache));
    struct Case {
        const char* name;
        SiteFileTree::Sharing sharing;
        QFileDevice::Permissions permissions;
        bool linked;
    };
    const QFileDevice::Permissions readable =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    // Link is a permission to share, not a demand. private.png may not be read by others, and
    // since a hard link shares its permissions with the source, opening up the link would open up
    // the cached file too; it is copied instead. template.css could be linked but asks for a copy,
    // so it gets its own file.
    const QList<Case> cases = {
        {"shared.png", SiteFileTree::Sharing::Link, readable, true},
        {"private.png", SiteFileTree::Sharing::Link, QFileDevice::ReadOwner | QFileDevice::WriteOwner, false},
        {"template.css", SiteFileTree::Sharing::Copy, readable, false},
    };
    SiteFileTree site;
    for (const Case& c : cases) {
        const QString source = cache + u'/' + QString::fromLatin1(c.name);
        ASSERT_TRUE(testsupport::writeFile(source, QByteArray("bytes of ") + c.name));
        ASSERT_TRUE(QFile::setPermissions(source, c.permissions));
        ASSERT_TRUE(site.addFileCopiedFrom(QStringLiteral("images/") + QString::fromLatin1(c.name), source, c.sharing));
    }
    // A null source path is refused at once. A path to a missing file is accepted and fails only
    // during the write, as the last test shows.
    EXPECT_FALSE(site.addFileCopiedFrom(QStringLiteral("images/none.png"), QString()));
    // Mirrors to servers read the bytes themselves.
    EXPECT_EQ(site.fileData(QStringLiteral("images/shared.png")), QByteArray("bytes of shared.png"));

    Error error;
    ASSERT_TRUE(SiteFolderWriter::write(site, target, nullptr, &error)) << error.toString().toStdString();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = cache + u'/' + QString::fromLatin1(c.name);
        const QString written = target + QStringLiteral("/images/") + QString::fromLatin1(c.name);
        EXPECT_EQ(testsupport::readFile(written), QByteArray("bytes of ") + c.name);
        struct stat sourceStatus {};
        struct stat writtenStatus {};
        ASSERT_EQ(::stat(QFile::encodeName(source).constData(), &sourceStatus), 0);
        ASSERT_EQ(::stat(QFile::encodeName(written).constData(), &writtenStatus), 0);
        // Two names with the same inode number on one file system are the same file. Equal bytes
        // alone would not tell a link from a copy.
        EXPECT_EQ(sourceStatus.st_ino == writtenStatus.st_ino, c.linked);
        // This holds for private.png too, although its source is readable by the owner only: the
        // copy gets wider permissions than the source.
        EXPECT_TRUE(QFileInfo(written).permissions() & QFileDevice::ReadOther);
    }

    // The cache replaces a picture whole (a new file renamed over it).
    const QString shared = cache + QStringLiteral("/shared.png");
    // Renaming points the cache's name at a new file, while the site's link keeps the old one with
    // its bytes. Writing into shared.png in place would change the published picture as well, so
    // files offered for linking must be replaced whole.
    ASSERT_TRUE(testsupport::writeFile(shared + QStringLiteral(".new"), "drawn again"));
    ASSERT_TRUE(::rename(QFile::encodeName(shared + QStringLiteral(".new")).constData(),
                         QFile::encodeName(shared).constData())
                == 0);
    EXPECT_EQ(testsupport::readFile(target + QStringLiteral("/images/shared.png")), QByteArray("bytes of shared.png"));
}

TEST_F(SiteFolderWriterTest, AFileFromDiskThatIsGoneFailsTheWriteAndLeavesTheOldFolder)
{
    for (const SiteFileTree::Sharing sharing : {SiteFileTree::Sharing::Link, SiteFileTree::Sharing::Copy}) {
        SiteFileTree site;
        // This file is fine by itself; it must still not reach the target when another file of the
        // same site fails.
        site.addFile(QStringLiteral("index.html"), QByteArray("<p>new</p>"));
        const QString missing = home.filePath(QStringLiteral("cache/gone.png"));
        site.addFileCopiedFrom(QStringLiteral("images/gone.png"), missing, sharing);
        Error error;
        EXPECT_FALSE(SiteFolderWriter::write(site, target, nullptr, &error));
        EXPECT_EQ(error.code(), SiteFolderWriter::WriteErrorCode);
        EXPECT_FALSE(error.localizedFailureReason().isEmpty()) << error.toString().toStdString();
        // Reading the bytes directly reports the missing source as no value, not as an empty file.
        EXPECT_FALSE(site.fileData(QStringLiteral("images/gone.png")).has_value());
        EXPECT_EQ(folderSnapshot(target), before);
        EXPECT_EQ(besideTarget(), QStringList{"quindlelibrary"});
    }
}

}  // namespace
