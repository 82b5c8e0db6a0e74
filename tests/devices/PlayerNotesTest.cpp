// The players' notes: names each file system can store, the note texts
// with their titles escaped, and a real FAT volume (fusefat) brought to
// the notes with only changed notes rewritten, read back by mtools and
// found sound by fsck.vfat.

#include "FatVolume.h"
#include "PlayerNotes.h"
#include "PlayerNotesFolder.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// Each file of the program keeps its names to itself (they are built as one).
namespace playernotestest {

using namespace PlayerNotes;

namespace {

// The entries with a true flag and no text separate groups. This one list covers several rules of
// the note text: a separator before the first group gives no blank line, a rating of "0" is left
// out, and two separators in a row give a single blank line.
Item book(const QString& title, const QString& author = QStringLiteral("Frank Herbert"))
{
    return Item{title,
                {{{}, {}, true},
                 {QStringLiteral("Author"), author},
                 {QStringLiteral("Rating"), QStringLiteral("0")},
                 {{}, {}, true},
                 {{}, {}, true},
                 {QStringLiteral("Format"), QStringLiteral("Paperback")}}};
}

// The first shelf holds the notes themselves, the others link to them. The titles are chosen for
// trouble: forbidden characters, two names that differ only in case, one of 300 characters, an
// empty title and an empty shelf. Several counts below depend on this list and on its order.
QList<Shelf> library()
{
    return {
        {QStringLiteral("Book"), true,
         {book(QStringLiteral("Red/Blue: Green")), book(QStringLiteral("Dune")), book(QStringLiteral("dune")),
          book(QStringLiteral("A*B?")), book(QString(300, QLatin1Char('x')))}},
        {QStringLiteral("Classics: Old"), false, {book(QStringLiteral("Dune")), book(QString())}},
        {QStringLiteral("Empty"), false, {}},
    };
}

}  // namespace

TEST(PlayerNoteNames, FollowTheFileSystem)
{
    struct Case
    {
        const char* title;
        FileSystem fileSystem;
        const char* extension;
        QString stored;
    };
    // On the permissive file system a slash becomes a colon and a colon a dash, so the two stay
    // distinct; on FAT both become dashes. FAT also loses trailing dots and spaces, which leaves
    // nothing of ".." and so gives "_". An empty title gets the same "_", with the extension added
    // after it.
    const Case cases[] = {
        {"Red/Blue: Green", FileSystem::Permissive, "", QStringLiteral("Red:Blue- Green")},
        {"Red/Blue: Green", FileSystem::Fat, "", QStringLiteral("Red-Blue- Green")},
        {"a\\b*c?d\"e<f>g|h", FileSystem::Fat, "", QStringLiteral("a-b-c-d-e-f-g-h")},
        {"Trailing. ", FileSystem::Fat, "", QStringLiteral("Trailing")},
        {"..", FileSystem::Fat, "", QStringLiteral("_")},
        {"", FileSystem::Permissive, ".link", QStringLiteral("_.link")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(storableName(QString::fromUtf8(c.title), c.fileSystem, QString::fromLatin1(c.extension)), c.stored);
    }
    // Long names stay within 255 bytes, extension included, whole characters only.
    const QString cut = storableName(QString(200, QChar(u'\u00e9')), FileSystem::Fat, QStringLiteral(".link"));
    EXPECT_LE(cut.toUtf8().size(), 255);
    EXPECT_TRUE(cut.endsWith(QStringLiteral(".link")));
    // The 200 characters would take 400 bytes. The extension needs 5 of the 255, and the remaining
    // 250 hold exactly 125 characters, so the limit is reached without splitting one.
    EXPECT_EQ(cut.toUtf8().size(), 255);  // 125 two-byte characters and ".link"
    // The type under which the fusefat mount is reported must count as FAT too, not just the
    // kernel's own "vfat".
    EXPECT_EQ(fileSystemOfType(QStringLiteral("fuse.fusefat")), FileSystem::Fat);
    EXPECT_EQ(fileSystemOfType(QStringLiteral("vfat")), FileSystem::Fat);
    EXPECT_EQ(fileSystemOfType(QStringLiteral("ext4")), FileSystem::Permissive);
}

TEST(PlayerNoteTexts, TitleEscapedBlankLinesAndLinks)
{
    // The title is escaped inside the TITLE element but stands as typed in the body. At 15
    // characters it is long enough to be repeated there, unlike the eleven-character one below.
    const QByteArray note = noteText(book(QStringLiteral("Tom & Jerry <1>")), true);
    EXPECT_EQ(note, QByteArray("<?xml encoding=\"UTF-8\"?>\n<TITLE>Tom &amp; Jerry &lt;1&gt;</TITLE>\n"
                               "Tom & Jerry <1>\n\nAuthor: Frank Herbert\n\nFormat: Paperback\n"));
    // Eleven characters are not repeated, and nothing before the first group.
    EXPECT_EQ(noteText(book(QStringLiteral("Elevenchars")), false),
              QByteArray("<?xml encoding=\"UTF-8\"?>\nAuthor: Frank Herbert\n\nFormat: Paperback\n"));
    // The quotes must be escaped in the link's target as well, since a bare one would end the href
    // attribute early.
    EXPECT_EQ(linkText(QStringLiteral("A \"B\""), QStringLiteral("/Quindle Library/x/A \"B\"")),
              QByteArray("<?xml encoding=\"UTF-8\"?>\n<TITLE>A &quot;B&quot;</TITLE>\n"
                         "<a href=\"/Quindle Library/x/A &quot;B&quot;\">A &quot;B&quot;</a>\n"));
}

TEST(PlayerNoteTexts, FilesOfTheLibraryOnFat)
{
    const QMap<QString, QByteArray> files = noteFiles(library(), FileSystem::Fat);
    const QString longName = QString(255, QLatin1Char('x'));
    // The keys come sorted by character code: the space of " Book" first, then the dash, then "C",
    // with capitals before small letters. "dune" becomes "dune 2" because FAT does not tell it
    // from "Dune", and the 300 x's are cut to 255. The untitled book and the empty shelf add no
    // file.
    EXPECT_EQ(files.keys(), (QStringList{QStringLiteral(" Book/A-B-"), QStringLiteral(" Book/Dune"),
                                         QStringLiteral(" Book/Red-Blue- Green"), QStringLiteral(" Book/dune 2"),
                                         QStringLiteral(" Book/") + longName, QStringLiteral("-"),
                                         QStringLiteral("Classics- Old/Dune.link")}));
    // Only the file name is altered for FAT; the text keeps the title as it was.
    EXPECT_TRUE(files.value(QStringLiteral(" Book/Red-Blue- Green")).contains("<TITLE>Red/Blue: Green</TITLE>"));
    // The link uses the path of the stored note, leading space included, so a change to the naming
    // has to reach both.
    EXPECT_TRUE(files.value(QStringLiteral("Classics- Old/Dune.link")).contains("<a href=\"/Quindle Library/ Book/Dune\">"));
    EXPECT_TRUE(files.value(QStringLiteral("-")).isEmpty());
}

TEST(PlayerNotesOnFat, WrittenReadBackAndRewrittenOnlyWhereChanged)
{
    FatVolume volume;
    QString why;
    ASSERT_TRUE(volume.mounted(&why)) << qPrintable(why);
    const QString folder = volume.mountPoint() + QStringLiteral("/Notes/Quindle Library");
    QList<Shelf> shelves = library();
    {
        // The block ends this object's life before the volume is unmounted.
        PlayerNotesFolder notes(folder);
        const PlayerNotesFolder::Report first = notes.apply(noteFiles(shelves, FileSystem::Fat));
        EXPECT_TRUE(first.succeeded()) << qPrintable(first.firstFailure);
        // Five notes, the empty "-" file and one link.
        EXPECT_EQ(first.written, 7);

        // One item edited, one removed: only those notes change.
        shelves[0].items[1] = book(QStringLiteral("Dune"), QStringLiteral("Brian Herbert"));
        // Position 3 is "A*B?", whose note is the one removed. The changed author affects only
        // Dune's note, because a link holds just the title and path, and "dune 2" keeps its number
        // as Dune is still there.
        shelves[0].items.removeAt(3);
        const PlayerNotesFolder::Report second = notes.apply(noteFiles(shelves, FileSystem::Fat));
        EXPECT_TRUE(second.succeeded()) << qPrintable(second.firstFailure);
        EXPECT_EQ(second.written, 1);
        EXPECT_EQ(second.removed, 1);
    }
    // The volume is unmounted before its contents are read from outside, so the check sees what
    // was really stored and not what the mount still held.
    ASSERT_TRUE(volume.unmount());
    const QMap<QString, QByteArray> expected = noteFiles(shelves, FileSystem::Fat);
    EXPECT_EQ(volume.files(QStringLiteral("::/Notes/Quindle Library")), expected.keys());
    EXPECT_EQ(volume.contents(QStringLiteral("::/Notes/Quindle Library/ Book/Dune")),
              expected.value(QStringLiteral(" Book/Dune")));
    QString report;
    EXPECT_TRUE(volume.sound(&report)) << qPrintable(report);

    // A new session reads what is there and rewrites nothing unchanged.
    ASSERT_TRUE(volume.mount());
    // A new object has no memory of the earlier exports, so writing nothing proves that it
    // compares with the files on the volume.
    PlayerNotesFolder again(folder);
    const PlayerNotesFolder::Report third = again.apply(expected);
    EXPECT_EQ(third.written, 0);
    EXPECT_EQ(third.removed, 0);
    EXPECT_TRUE(again.removeAll().succeeded());
    EXPECT_FALSE(QDir(folder).exists());
}

TEST(PlayerNotesOnDisk, AFailedWriteIsReportedOncePerExport)
{
    QTemporaryDir volume;
    const QString folder = volume.filePath(QStringLiteral("Quindle Library"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // A file where a shelf's folder must go.
    ASSERT_TRUE(testsupport::writeFile(folder + QStringLiteral("/ Book"), "in the way"));
    PlayerNotesFolder notes(folder);
    const PlayerNotesFolder::Report report = notes.apply(noteFiles(library(), FileSystem::Permissive));
    EXPECT_FALSE(report.succeeded());
    // Each of the five notes of the blocked shelf counts as a failure, while only the first one's
    // message is kept.
    EXPECT_EQ(report.failed, 5);
    EXPECT_TRUE(report.firstFailure.contains(QStringLiteral(" Book"))) << qPrintable(report.firstFailure);
    // The other shelf's notes are written all the same, and the stray file
    // is removed, so the next export writes the rest.
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/Classics- Old/Dune.link")));
    const PlayerNotesFolder::Report next = notes.apply(noteFiles(library(), FileSystem::Permissive));
    EXPECT_TRUE(next.succeeded()) << qPrintable(next.firstFailure);
    // Just the five that failed are written; the link and the "-" file are already there and
    // unchanged.
    EXPECT_EQ(next.written, 5);
}

}  // namespace playernotestest
