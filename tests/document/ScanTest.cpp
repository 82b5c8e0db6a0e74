/*
 * Exercises how a library document reacts to scanned codes and to dragged or dropped files,
 * through fixtures that build on one another. Scanning opens the document, saves three items and
 * attaches a recording helper; Dropping adds files to drop, and SeveralCopies adds further copies
 * and two borrowers. A test sets which shelves the recorder reports as selected and whether they
 * act, sends a code or files to the document, then compares the recorded filings and selections.
 * The recorder accumulates, so a test that scans in a loop clears its lists before the next scan.
 */
#include "LibraryDocumentTestSupport.h"

#include "FetchRequest.h"
#include "ItemMetadataFiles.h"
#include "ManagedObject.h"
#include "PropertyList.h"
#include "QULibraryManagedObjectContext.h"
#include "QULoan.h"
#include "QUMedia.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace documenttest;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// A library with a book (ISBN 0140449132, EAN 9780140449136) and a disc
// (UPC 012345678905), and views that record what the scans do.
class Scanning : public DocumentFixture {
protected:
    void SetUp() override
    {
        // The document has to be open first: the recorder is attached to it and the items go into
        // its context.
        openDocument();
        views = new RecordingViews;
        document->addHelper(views);
        book = medium(QStringLiteral("The Odyssey"), QStringLiteral("0140449132"), QStringLiteral("9780140449136"));
        // The disc's number is stored only in its thirteen-digit form, so a scan of the
        // twelve-digit UPC has to match it across the extra leading zero.
        disc = medium(QStringLiteral("Kind of Blue"), QString(), QStringLiteral("0012345678905"));
        // From a file: its ISBN in the ISBN field alone.
        imported = medium(QStringLiteral("Pride and Prejudice"), QString(), QString());
        // With asin and ean left unset, a scan cannot find this item by comparing those two
        // fields.
        imported->setValueForKey(QStringLiteral("0141439513"), QStringLiteral("isbn"));
        ASSERT_TRUE(document->libraryManagedObjectContext()->processPendingChangesAndSave());
        // Selections recorded during set-up are dropped, so a test that expects exactly one counts
        // only those of its own scan.
        views->selections.clear();
    }

    // Inserts an item with the library as its root shelf and does not save it; the caller saves
    // where that matters. An empty asin or ean leaves the attribute unset instead of storing an
    // empty string.
    QUMedia* medium(const QString& title, const QString& asin, const QString& ean)
    {
        auto* item =
            dynamic_cast<QUMedia*>(document->libraryManagedObjectContext()->insertNewObject(QUMediumEntityName));
        item->setValueForKey(title, QStringLiteral("title"));
        item->setToOne(document->library(), QStringLiteral("rootShelf"));
        if (!asin.isEmpty())
            item->setValueForKey(asin, QStringLiteral("asin"));
        if (!ean.isEmpty())
            item->setValueForKey(ean, QStringLiteral("ean"));
        return item;
    }

    // Reads the file anew on each call, so the result includes what the latest scan appended.
    QString log() const { return QString::fromUtf8(readFile(document->scannerLogPath())); }

    RecordingViews* views = nullptr;
    QUMedia* book = nullptr;
    QUMedia* disc = nullptr;
    QUMedia* imported = nullptr;
};

}  // namespace

TEST_F(Scanning, ACodeIsMatchedAgainstTheLibraryOrLookedUp)
{
    enum class Outcome { Book, Disc, Imported, LookedUp, Ignored };
    struct Case {
        const char* code;
        Outcome outcome;
    };
    // The long code is the thirteen digits 9780140449136 followed by the five-digit supplement
    // 52499. The imported item's ISBN-10 0141439513 becomes an ISBN-13 by dropping its check digit
    // 3, putting 978 in front and computing the new check digit 8, which gives 9780141439518.
    const Case cases[] = {
        {"9780140449136", Outcome::Book},  // EAN-13 of a book
        {"978-0-14-044913-6", Outcome::Book},  // the same, as printed
        {"978014044913652499", Outcome::Book},  // with a price supplement
        {"0140449132", Outcome::Book},  // ISBN-10
        {"012345678905", Outcome::Disc},  // UPC-A
        {"0012345678905", Outcome::Disc},  // the UPC as an EAN-13
        {"9780141439518", Outcome::Imported},  // the ISBN-13 of an ISBN-10 only imported
        {"0141439513", Outcome::Imported},
        {"978-0-14-143951-8", Outcome::Imported},
        {"9780306406157", Outcome::LookedUp},  // a book we do not have
        {"4006381333931", Outcome::LookedUp},  // an EAN we do not have
        {"junk!!", Outcome::LookedUp},  // long enough to be asked about
        {"12345", Outcome::Ignored},  // too short: logged only
        {"", Outcome::Ignored},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        views->selections.clear();
        views->filed.clear();
        const QString code = QString::fromLatin1(c.code);
        // The lookup is asked directly before the scan, so a wrong match shows up apart from what
        // the scan does with it. The three known items expect one result, the other outcomes an
        // empty list.
        EXPECT_EQ(document->mediaMatchingNumericIdentifierString(code).size(),
                  c.outcome == Outcome::Book || c.outcome == Outcome::Disc || c.outcome == Outcome::Imported ? 1 : 0);
        document->scannerSawString(code);
        switch (c.outcome) {
        case Outcome::Book:
        case Outcome::Disc:
        case Outcome::Imported: {
            QUMedia* expected = c.outcome == Outcome::Book ? book : c.outcome == Outcome::Disc ? disc : imported;
            // A fatal check, because first() on an empty list is not allowed.
            ASSERT_EQ(views->filed.size(), 1);
            EXPECT_EQ(views->filed.first().medium, expected);
            ASSERT_EQ(views->selections.size(), 1);
            EXPECT_EQ(views->selections.first().media, QList<QUMedia*>{expected});
            EXPECT_TRUE(views->selections.first().readTitle);
            break;
        }
        // Both outcomes look the same to the recorder: nothing is filed and nothing is selected.
        // The two names only tell why a code finds no item.
        case Outcome::LookedUp:
        case Outcome::Ignored:
            EXPECT_TRUE(views->filed.isEmpty());
            EXPECT_TRUE(views->selections.isEmpty());
            break;
        }
    }
    // Checked once after the loop, so a change left unsaved by one of the scans above fails here.
    EXPECT_FALSE(document->libraryManagedObjectContext()->hasChanges());
}

TEST_F(Scanning, AnItemFiledOntoASelectedShelfIsSelectedWithoutReadingItsTitle)
{
    // The checks only compare this pointer, so a plain medium can serve as the selected shelf.
    ManagedObject* shelf = document->libraryManagedObjectContext()->insertNewObject(QUMediumEntityName);
    views->selected = {shelf};
    struct Case {
        bool shelvesAct;
        bool readTitle;
    };
    // The two flags are opposites: when a shelf acts on the item, the selection comes without
    // reading the title; when none does, the title is read.
    for (const Case c : {Case{true, false}, Case{false, true}}) {
        views->shelvesAct = c.shelvesAct;
        views->filed.clear();
        views->selections.clear();
        document->scannerSawString(QStringLiteral("9780140449136"));
        ASSERT_EQ(views->filed.size(), 1);
        EXPECT_EQ(views->filed.first().shelves, QList<ManagedObject*>{shelf});
        ASSERT_EQ(views->selections.size(), 1);
        EXPECT_EQ(views->selections.first().readTitle, c.readTitle);
    }
}

TEST_F(Scanning, SeveralCopiesAreAllOfferedToTheShelvesAndAllSelected)
{
    // This copy shares only the ISBN-10 with the book, so that is the code scanned. It is not
    // saved before the scan, so the lookup also has to find items still pending in the context.
    QUMedia* second = medium(QStringLiteral("The Odyssey"), QStringLiteral("0140449132"), QString());
    document->scannerSawString(QStringLiteral("0140449132"));
    // Each copy is filed by itself, but a single selection holds both. Their order is left open,
    // hence the checks with contains().
    ASSERT_EQ(views->filed.size(), 2);
    ASSERT_EQ(views->selections.size(), 1);
    const QList<QUMedia*> selected = views->selections.first().media;
    EXPECT_EQ(selected.size(), 2);
    EXPECT_TRUE(selected.contains(book));
    EXPECT_TRUE(selected.contains(second));
    EXPECT_TRUE(views->selections.first().readTitle);
}

TEST_F(Scanning, TheLogIsAppendedToLineByLine)
{
    // What an earlier session wrote stays; a scan that carries line breaks
    // stays one line of the log.
    ASSERT_TRUE(writeFile(document->scannerLogPath(), "0140449132\n"));
    // Each line-break character becomes one space of its own: "\r\n" leaves two spaces and U+2028
    // one. The code 12345 finds no item but is logged all the same.
    for (const char* code : {"12345", "9780140449136", "ünïcode-scan", "two\nlines\r\nand\u2028more"})
        document->scannerSawString(QString::fromUtf8(code));
    EXPECT_EQ(log(), QStringLiteral("0140449132\n12345\n9780140449136\nünïcode-scan\ntwo lines  and more\n"));
}

TEST_F(Scanning, AnOverlongScanIsLoggedCutShortWithANote)
{
    // Ten megabytes sent as a scan, twice: each line carries what a scan
    // may (4 KiB) and says how much was dropped.
    const QString huge(10 * 1024 * 1024, u'7');
    document->scannerSawString(huge);
    document->scannerSawString(huge);
    document->scannerSawString(QStringLiteral("9780140449136"));
    // Of the 10485760 characters 4096 are kept, so the note reports 10481664 dropped.
    const QString expectedLine =
        QString(4096, u'7') + QStringLiteral(" … (%1 more characters dropped)\n").arg(huge.size() - 4096);
    EXPECT_EQ(log(), expectedLine + expectedLine + QStringLiteral("9780140449136\n"));
    // Measured in bytes, where the ellipsis takes three: a cut line is 4096 + 40 = 4136 bytes, and
    // two of them plus the 14 of the last scan make 8286, below the bound of 12488.
    EXPECT_LT(QFileInfo(document->scannerLogPath()).size(), 3 * 4096 + 200);
}

TEST_F(Scanning, TheLogIsRotatedAtOneMebibyteKeepingThePreviousOne)
{
    const QString previous = document->scannerLogPath() + QStringLiteral(".1");
    struct Step {
        const char* what;
        qint64 logSizeBefore;  // filled up to this with scans of an earlier session
        bool rotates;
    };
    // The new line counts towards the limit before it is written. 1048562 + 14 is exactly 1048576
    // and still fits, while 1048563 + 14 is one byte over and moves the log aside first.
    const Step steps[] = {
        {"room for the scan", 1024 * 1024 - 14, false},
        {"one byte short", 1024 * 1024 - 13, true},
        {"an older previous log is replaced", 1024 * 1024, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        QFile::remove(previous);
        // Put back for every step: without a rotation this file has to stay as it is, and with one
        // it has to be overwritten.
        ASSERT_TRUE(writeFile(previous, "older\n"));
        // One byte less of digits plus the line feed gives exactly the size the step asks for.
        const QByteArray earlier = QByteArray(step.logSizeBefore - 1, '1') + '\n';
        ASSERT_TRUE(writeFile(document->scannerLogPath(), earlier));
        document->scannerSawString(QStringLiteral("9780140449136"));  // 14 bytes with its line feed
        if (step.rotates) {
            EXPECT_EQ(readFile(previous), earlier);
            EXPECT_EQ(readFile(document->scannerLogPath()), QByteArray("9780140449136\n"));
        } else {
            EXPECT_EQ(readFile(previous), QByteArray("older\n"));
            EXPECT_EQ(readFile(document->scannerLogPath()), earlier + "9780140449136\n");
        }
    }
    EXPECT_FALSE(QFile::exists(document->scannerLogPath() + QStringLiteral(".2"))) << "one previous log only";
}

TEST_F(Scanning, ALogThatCannotBeWrittenDoesNotStopTheScan)
{
    // A folder where the log should be cannot be written, not even by root.
    ASSERT_TRUE(QDir().mkpath(document->scannerLogPath()));
    // Opening the log fails here, yet the scan has to go on to match and select the book, and the
    // folder has to stay in place.
    document->scannerSawString(QStringLiteral("9780140449136"));
    EXPECT_TRUE(QFileInfo(document->scannerLogPath()).isDir());
    EXPECT_EQ(views->selections.size(), 1);
}

namespace {

// Files and people dropped on the window, and the item files of the book
// and the disc the way the application writes them.
class Dropping : public Scanning {
protected:
    QString file(const QString& name, const QByteArray& contents)
    {
        const QString path = home.filePath(QStringLiteral("drops/") + name);
        QDir().mkpath(QFileInfo(path).path());
        // Not an ASSERT, because gtest's fatal checks return without a value and so cannot be used
        // in a function that returns one.
        EXPECT_TRUE(writeFile(path, contents));
        return path;
    }
    QString itemFile(const QString& name, const QVariantMap& dictionary)
    {
        const QString path = home.filePath(QStringLiteral("drops/") + name);
        QDir().mkpath(QFileInfo(path).path());
        // Written as a real binary property list, so the document has to parse it as it would an
        // item file and cannot take it for text.
        EXPECT_TRUE(PropertyList::writeFile(path, dictionary, PropertyList::Format::Binary));
        return path;
    }
    // The caller owns the drag data. The tests pass get() of the temporary, which lives until the
    // end of that full expression, so the pointer is valid during the call and not after it.
    static std::unique_ptr<QMimeData> filesDrag(const QStringList& paths)
    {
        auto data = std::make_unique<QMimeData>();
        QList<QUrl> urls;
        for (const QString& path : paths)
            urls.append(QUrl::fromLocalFile(path));
        data->setUrls(urls);
        return data;
    }
};

}  // namespace

TEST_F(Dropping, ADragIsTakenOnlyWhenEveryFileIsTextOrAnItemFile)
{
    const QString text = file(QStringLiteral("list.txt"), "title\tauthor\nDune\tHerbert\n");
    const QString csv = file(QStringLiteral("list.csv"), "title,author\nDune,Herbert\n");
    const QString item = itemFile(QStringLiteral("0A1B.quindle2book"), {{QUQuickLookISBNStringKey, "0140449132"}});
    const QString picture = file(QStringLiteral("cover.png"), QByteArray::fromHex("89504e470d0a1a0a0000000d49484452"));
    // Only a path; the file is never created.
    const QString missing = home.filePath(QStringLiteral("drops/gone.txt"));
    struct Case {
        const char* name;
        QStringList paths;
        bool taken;
    };
    // One unsuitable file refuses the whole drag, as with the text next to a picture. An empty
    // list is taken, since no file in it breaks the rule.
    const Case cases[] = {
        {"text files", {text, csv}, true},
        {"an item file", {item}, true},
        {"no files", {}, true},
        {"a picture", {picture}, false},
        {"text and a picture", {text, picture}, false},
        {"a file that is gone", {missing}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LibraryDocument::filesCanBeDropped(c.paths), c.taken);
        // The drag has to give the same answer as the static check on the bare paths.
        EXPECT_EQ(document->draggingEntered(filesDrag(c.paths).get()), c.taken ? Qt::CopyAction : Qt::IgnoreAction);
    }

    QMimeData people;
    // Data of this type is enough by itself, without any file URLs. A drag with nothing but HTML
    // is ignored on entering, and performing it returns false.
    people.setData(LibraryDocument::PeopleDragType, "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:x\r\nFN:X\r\nEND:VCARD\r\n");
    EXPECT_EQ(document->draggingEntered(&people), Qt::CopyAction);
    QMimeData other;
    other.setHtml(QStringLiteral("<b>Dune</b>"));
    EXPECT_EQ(document->draggingEntered(&other), Qt::IgnoreAction);
    EXPECT_FALSE(document->performDragOperation(&other));
}

TEST_F(Dropping, ItemFilesOfTheLibrarySelectTheirItemsAndReadTheTitle)
{
    // The ISBN comes before the catalogue item number; files without either
    // or that cannot be read are skipped, and other files go to the importer.
    const QStringList paths = {
        itemFile(QStringLiteral("a.quindle2book"),
                 {{QUQuickLookISBNStringKey, "0140449132"}, {QUQuickLookAmazonASINStringKey, "B000NOTOURS"}}),
        itemFile(QStringLiteral("b.quindle2music"), {{QUQuickLookAmazonASINStringKey, "012345678905"}}),
        itemFile(QStringLiteral("c.quindle2toy"), {{QUQuickLookTitleStringKey, "No numbers"}}),
        file(QStringLiteral("d.quindle2movie"), "not a property list"),
        file(QStringLiteral("list.txt"), "Dune\n"),
    };
    QStringList offered;
    QObject::connect(document.get(), &LibraryDocument::importFileDropped, document.get(),
                     [&offered](const QString& path) { offered.append(path); });
    EXPECT_TRUE(document->performDragOperation(filesDrag(paths).get()));
    // Only the text file reaches the importer. The broken .quindle2movie file also holds plain
    // text, but its name makes it an item file, so it is skipped and not offered.
    EXPECT_EQ(offered, QStringList{paths.at(4)});
    ASSERT_EQ(views->selections.size(), 1);
    // One selection gathers both items in the order of the dropped files. The first file finds the
    // book by its ISBN, although no item has its catalogue number.
    EXPECT_EQ(views->selections.first().media, (QList<QUMedia*>{book, disc}));
    EXPECT_TRUE(views->selections.first().readTitle);

    // Nothing known: nothing is selected. An item file's name on a pipe or a
    // folder is skipped without waiting for a writer.
    const QString pipe = home.filePath(QStringLiteral("drops/e.quindle2book"));
    // Opening a pipe for reading normally blocks until a writer appears, so a document that simply
    // opened it would hang the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString folder = home.filePath(QStringLiteral("drops/f.quindle2book"));
    ASSERT_TRUE(QDir().mkpath(folder));
    views->selections.clear();
    document->dropFiles({paths.at(2), paths.at(3), paths.at(4), pipe, folder});
    EXPECT_TRUE(views->selections.isEmpty());
}

namespace {

// Three copies of The Odyssey and two friends to lend them to.
class SeveralCopies : public Scanning {
protected:
    // The base set-up has to run first, since medium() and person() insert into the document it
    // opens. It supplies the first copy, and two more with the same ISBN-10 but no EAN follow.
    void SetUp() override
    {
        Scanning::SetUp();
        medium(QStringLiteral("The Odyssey"), QStringLiteral("0140449132"), QString());
        medium(QStringLiteral("The Odyssey"), QStringLiteral("0140449132"), QString());
        ada = person(QStringLiteral("Ada"));
        bea = person(QStringLiteral("Bea"));
        ASSERT_TRUE(document->libraryManagedObjectContext()->processPendingChangesAndSave());
        // The order the lookup returns fixes the indexes the tests use, so copies.at(0) need not
        // be the copy made first.
        copies = document->mediaMatchingNumericIdentifierString(QStringLiteral("0140449132"));
        ASSERT_EQ(copies.size(), 3);
        // A voice is put before the text, as in "Alex: ..."; speech without one is stored bare.
        QObject::connect(document.get(), &LibraryDocument::spoke, [this](const QString& text, const QString& voice) {
            spoken.append(voice.isEmpty() ? text : voice + QStringLiteral(": ") + text);
        });
    }

    // A friend is its own root shelf, whereas the items have the library as theirs. The caller
    // saves.
    ManagedObject* person(const QString& name)
    {
        ManagedObject* made = document->libraryManagedObjectContext()->insertNewObject(QStringLiteral("Friend"));
        made->setValueForKey(name, QStringLiteral("firstName"));
        made->setToOne(made, QStringLiteral("rootShelf"));
        return made;
    }
    // Records the loan and saves it before the scan. A failed ASSERT returns only from this
    // helper, and the calling test goes on.
    void lend(QUMedia* copy, ManagedObject* borrower)
    {
        ASSERT_NE(QULoan::loanWithMedium(copy, dynamic_cast<QUAbstractManagedObject*>(borrower), false), nullptr);
        ASSERT_TRUE(document->libraryManagedObjectContext()->processPendingChangesAndSave());
    }
    // The filings that went to exactly these shelves.
    QList<QUMedia*> filedOnto(const QList<ManagedObject*>& shelves) const
    {
        QList<QUMedia*> media;
        for (const RecordingViews::Filing& filing : views->filed)
            // Empty lists are told apart by size: Qt compares their
            // (null) data otherwise.
            if (filing.shelves.size() == shelves.size() && (shelves.isEmpty() || filing.shelves == shelves))
                media.append(filing.medium);
        return media;
    }
    void scan() { document->scannerSawString(QStringLiteral("0140449132")); }

    ManagedObject* ada = nullptr;
    ManagedObject* bea = nullptr;
    QList<QUMedia*> copies;
    QStringList spoken;
};

}  // namespace

TEST_F(SeveralCopies, ASelectedFriendBorrowsTheFirstUnlentCopy)
{
    // With the first copy out to Bea, the first one free to lend is copies.at(1).
    lend(copies.at(0), bea);
    views->selected = {document->library(), ada};
    views->shelvesAct = true;
    scan();
    // Every copy goes to the other selected shelves (none here), then the
    // first copy not out goes to the friend.
    EXPECT_EQ(filedOnto({}).size(), 3);
    // Of the two selected shelves, the library appears in no filing here: the copies go to an
    // empty list of shelves, and the free one to Ada alone.
    EXPECT_EQ(filedOnto({ada}), QList<QUMedia*>{copies.at(1)});
    ASSERT_EQ(views->selections.size(), 1);
    EXPECT_EQ(views->selections.first().media, copies);
    EXPECT_FALSE(views->selections.first().readTitle);
}

TEST_F(SeveralCopies, CopiesOutWithDifferentPeopleAreNamedAndSelectedNotCheckedIn)
{
    lend(copies.at(0), ada);
    lend(copies.at(2), bea);
    views->selected = {document->library()};
    scan();
    EXPECT_EQ(spoken, QStringList{QStringLiteral("Alex: \"The Odyssey\" is checked out to multiple people.")});
    EXPECT_TRUE(filedOnto({document->library()}).isEmpty()) << "nothing is checked in";
    ASSERT_EQ(views->selections.size(), 2);
    // The copies that are out come first as a selection of their own, then all three. Neither
    // selection reads the title, as the message has been spoken.
    EXPECT_EQ(views->selections.at(0).media, (QList<QUMedia*>{copies.at(0), copies.at(2)}));
    EXPECT_FALSE(views->selections.at(0).readTitle);
    EXPECT_EQ(views->selections.at(1).media, copies) << "all copies end up selected";
    EXPECT_FALSE(views->selections.at(1).readTitle);
}

TEST_F(SeveralCopies, TheLastCopyOutWithOnePersonIsCheckedIn)
{
    lend(copies.at(0), ada);
    lend(copies.at(2), ada);
    views->selected = {document->library()};
    struct Case {
        bool checkedIn;  // what the library shelf answers
        bool readTitle;
    };
    // No loan is ended between the rounds, because the recorder only notes the filing and gives
    // its set answer. The last copy out is therefore copies.at(2) both times, and only the answer
    // decides whether the title is read.
    for (const Case c : {Case{true, false}, Case{false, true}}) {
        views->filed.clear();
        views->selections.clear();
        views->shelvesAct = c.checkedIn;
        scan();
        EXPECT_EQ(filedOnto({document->library()}), QList<QUMedia*>{copies.at(2)});
        EXPECT_TRUE(spoken.isEmpty());
        ASSERT_EQ(views->selections.size(), 1);
        EXPECT_EQ(views->selections.first().readTitle, c.readTitle);
    }
}
