/*
 * Tests how library items leave the application and find their way back: as bookmark files, copied
 * data and mail, and as identifier lists that are resolved to items again. It also covers typing
 * to select in a list and finding an item number in a dropped link. Tests that need items use a
 * fixture that opens a document; they insert books into its context and save before identifiers
 * are read back. Functions that need no library are run through tables of cases. Two tests
 * register a catalogue host on this computer and then check that its address does not show up in
 * what is handed out.
 */
#include "LibraryDocumentTestSupport.h"

#include "CatalogueStores.h"
#include "ItemMetadataFiles.h"
#include "Jpeg2000.h"
#include "LibraryDrops.h"
#include "LibraryMediaCommands.h"
#include "LibraryMediaPasteboard.h"
#include "ManagedObject.h"
#include "PersistentStore.h"
#include "PersistentStoreCoordinator.h"
#include "Progress.h"
#include "PropertyList.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "QUPersistentStoreCoordinator.h"
#include "TypeToSelect.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeData>
#include <QStandardPaths>
#include <QUrl>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace documenttest;

namespace {

// A library with a few items to copy, name and match.
class MediaCommandsLogic : public DocumentFixture {
protected:
    // Runs before each TEST_F body, so the helpers below can use the document without opening it
    // themselves.
    void SetUp() override { openDocument(); }

    // Inserts a book below the document's library and leaves it unsaved; a test that needs stored
    // items calls saved() afterwards. An empty asin or creators argument is skipped, so that
    // attribute stays unset instead of holding an empty string.
    QUMedia* medium(const QString& title, const QString& asin = {}, const QString& creators = {})
    {
        auto* item =
            dynamic_cast<QUMedia*>(document->libraryManagedObjectContext()->insertNewObject(QUMediumEntityName));
        item->setValueForKey(title, QStringLiteral("title"));
        item->setValueForKey(QUBookMediumType, QStringLiteral("type"));
        item->setToOne(document->library(), QStringLiteral("rootShelf"));
        if (!asin.isEmpty())
            item->setValueForKey(asin, QStringLiteral("asin"));
        if (!creators.isEmpty())
            item->setValueForKey(creators, QStringLiteral("creatorsCompositeString"));
        return item;
    }
    QString store() const { return document->persistentStoreCoordinator()->persistentStore()->identifier(); }
    // Pending changes are processed as part of the save. The result is meant for ASSERT_TRUE,
    // since checks on identifiers say little once a save has failed.
    bool saved() { return document->libraryManagedObjectContext()->processPendingChangesAndSave(); }
};

}  // namespace

TEST(BookmarkFileNames, AreSafeShortAndUnique)
{
    // Each é takes two bytes in UTF-8, so these 300 characters are 600 bytes. A limit counted in
    // characters would give a different cut from one counted in bytes.
    const QString longTitle = QString(300, u'é');
    struct Case {
        QString title;
        QString expected;
    };
    // The order of the rows matters, because they share one set of used names: the second and
    // third "Dune" are numbered only because the first came before. For "../../etc" the slashes
    // become dashes, giving "..-..-etc", and then the leading dots go, which leaves "-..-etc".
    // Control characters are dropped without a replacement, so "nul" and " and" keep just the
    // space between them.
    const Case cases[] = {
        {QStringLiteral("Dune"), QStringLiteral("Dune.quindle2book")},
        {QStringLiteral("Dune"), QStringLiteral("Dune 2.quindle2book")},  // a second one is numbered
        {QStringLiteral("Dune"), QStringLiteral("Dune 3.quindle2book")},
        {QStringLiteral("AC/DC"), QStringLiteral("AC-DC.quindle2book")},
        {QStringLiteral("../../etc"), QStringLiteral("-..-etc.quindle2book")},  // no leading dot, no path
        {QStringLiteral(".hidden"), QStringLiteral("hidden.quindle2book")},
        {QString(), QStringLiteral("Untitled.quindle2book")},  // never a dot-file
        {QStringLiteral("nul\u0000 and\nline"), QStringLiteral("nul andline.quindle2book")},
    };
    // Nothing here adds to the set, so bookmarkFileName() has to record each name it gives out. A
    // caller keeps one set for all the files that go into the same folder.
    QSet<QString> used;
    for (const Case& c : cases)
        EXPECT_EQ(LibraryMediaPasteboard::bookmarkFileName(c.title, QStringLiteral("quindle2book"), &used), c.expected)
            << c.title.toStdString();
    // Cut on a whole character to 255 bytes, number included.
    const QString first = LibraryMediaPasteboard::bookmarkFileName(longTitle, QStringLiteral("quindle2book"), &used);
    // The number has to fit within the limit as well. ".quindle2book" takes 13 bytes, which leaves
    // 242 for the title, or 121 é; with " 2" in front of it 240 are left, or 120 é. Adding the
    // number after the cut would make the name too long.
    const QString second = LibraryMediaPasteboard::bookmarkFileName(longTitle, QStringLiteral("quindle2book"), &used);
    EXPECT_LE(first.toUtf8().size(), LibraryMediaPasteboard::MaximumFileNameBytes);
    EXPECT_LE(second.toUtf8().size(), LibraryMediaPasteboard::MaximumFileNameBytes);
    EXPECT_NE(first, second);
    EXPECT_TRUE(second.endsWith(QStringLiteral(" 2.quindle2book")));
    // Half of a two-byte é would turn into the replacement character when the name is decoded, so
    // finding none shows that the cut fell between characters.
    EXPECT_FALSE(first.contains(QChar::ReplacementCharacter));
}

TEST(TypeToSelectKeys, OnlyTypingAndHomeEndAreTaken)
{
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        bool wanted;
    };
    // Neither the text nor the key decides alone. Meta+A brings a printable "a" and is still
    // refused for its modifier, while Shift is part of normal typing. Home and End are wanted
    // although they have no text. Tab, Delete, Backspace and Return do bring text, but it is a
    // control character.
    const Case cases[] = {
        {Qt::Key_R, Qt::NoModifier, QStringLiteral("r"), true},
        {Qt::Key_R, Qt::ShiftModifier, QStringLiteral("R"), true},
        {Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), true},
        {Qt::Key_Home, Qt::NoModifier, QString(), true},
        {Qt::Key_End, Qt::NoModifier, QString(), true},
        {Qt::Key_C, Qt::ControlModifier, QStringLiteral("\u0003"), false},
        {Qt::Key_A, Qt::MetaModifier, QStringLiteral("a"), false},
        {Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t"), false},
        {Qt::Key_Backtab, Qt::ShiftModifier, QString(), false},
        {Qt::Key_Delete, Qt::NoModifier, QStringLiteral("\u007f"), false},
        {Qt::Key_Backspace, Qt::NoModifier, QStringLiteral("\b"), false},
        {Qt::Key_Down, Qt::NoModifier, QString(), false},
        {Qt::Key_F2, Qt::NoModifier, QString(), false},
        {Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TypeToSelect::wantsKey(c.key, c.modifiers, c.text), c.wanted) << c.key;
}

TEST_F(MediaCommandsLogic, TypedPrefixesSelectByTheSortingValueAndPausesStartAgain)
{
    // Holds the items in the order the view would show them. Matches are expected in this same
    // order, which is why "The Road" comes before "Rob Roy".
    QList<ManagedObject*> arranged;
    for (const char* title : {"Abbey Road", "The Road", "Rob Roy", "robots", "Gardens", "42"})
        arranged.append(medium(QString::fromUtf8(title)));
    // Shown in sorting order ("Road, The" after "Rob Roy" would do too:
    // the order given is what counts).
    TypeToSelect typing;
    QList<ManagedObject*> matches;
    // Reads the matches through a reference, so each call gives the titles found by the latest
    // keyDown().
    auto titles = [&] {
        QStringList result;
        for (ManagedObject* item : matches)
            result.append(item->valueForKey(QStringLiteral("title")).toString());
        return result;
    };
    const QString key = QStringLiteral("title");
    // One key press. The times are in milliseconds and only their differences count; the titles
    // are compared only when the outcome is Selected.
    struct Step {
        QString text;
        quint64 time;
        TypeToSelect::Outcome outcome;
        QStringList titles;
    };
    // One TypeToSelect takes all the steps, so each row depends on those before it. The first four
    // build "r", "ro", "rob" and "robo", with case ignored and the article of "The Road" set
    // aside. The "b" comes 2450 - 1700 = 750 ms after the "O", which is just within the limit. The
    // "g" comes 800 ms after the "x" and starts a new prefix. The space at 9000 follows a long
    // pause and is a command; it adds nothing to the prefix, so the "4" 100 ms later still finds
    // "42".
    const Step steps[] = {
        {QStringLiteral("r"),
         1000,
         TypeToSelect::Outcome::Selected,
         {QStringLiteral("The Road"), QStringLiteral("Rob Roy"), QStringLiteral("robots")}},
        {QStringLiteral("O"),
         1700,
         TypeToSelect::Outcome::Selected,
         {QStringLiteral("The Road"), QStringLiteral("Rob Roy"), QStringLiteral("robots")}},
        {QStringLiteral("b"),
         2450,
         TypeToSelect::Outcome::Selected,  // 0.75 s exactly still continues
         {QStringLiteral("Rob Roy"), QStringLiteral("robots")}},
        {QStringLiteral("o"), 2500, TypeToSelect::Outcome::Selected, {QStringLiteral("robots")}},
        {QStringLiteral("x"), 2600, TypeToSelect::Outcome::NoMatch, {}},  // beeps, keeps the prefix
        {QStringLiteral("g"), 3400, TypeToSelect::Outcome::Selected, {QStringLiteral("Gardens")}},  // after a pause
        {QStringLiteral(" "), 3500, TypeToSelect::Outcome::NoMatch, {}},  // a space while typing is typed
        {QStringLiteral(" "), 9000, TypeToSelect::Outcome::ToggleDetailsPanel, {}},
        {QStringLiteral("4"), 9100, TypeToSelect::Outcome::Selected, {QStringLiteral("42")}},  // numbers as text
    };
    for (const Step& step : steps) {
        // Emptied before each key, so that titles left from an earlier step cannot pass for a new
        // match.
        matches.clear();
        // The key code is 0 here, so the step has only its text to go by.
        EXPECT_EQ(typing.keyDown(0, step.text, step.time, arranged, key, &matches), step.outcome)
            << step.text.toStdString() << " at " << step.time;
        if (step.outcome == TypeToSelect::Outcome::Selected) {
            EXPECT_EQ(titles(), step.titles) << step.text.toStdString();
        }
    }
    // A changed arrangement is indexed again.
    arranged.removeAt(5);
    // Index 5 was "42", the only title that begins with a 4. An index kept from the earlier calls
    // would still find it.
    EXPECT_TRUE(typing.matchingMedia(arranged, key, QStringLiteral("4")).isEmpty());
    // Home has no text and is known by its key code. It scrolls the list and does not touch the
    // typed prefix's matches.
    EXPECT_EQ(typing.keyDown(Qt::Key_Home, QString(), 9200, arranged, key, &matches),
              TypeToSelect::Outcome::ScrollToTop);
}

TEST_F(MediaCommandsLogic, CopiedItemsCarryIdentifiersLinksHtmlAndTitles)
{
    // The title holds markup, an ampersand and a slash, so one item shows how each format treats
    // them: plain text keeps them, HTML escapes them and a file name loses the slash.
    QUMedia* dune =
        medium(QStringLiteral("Dune <b>&</b>"), QStringLiteral("0441013597"), QStringLiteral("Frank Herbert"));
    QUMedia* emma = medium(QStringLiteral("Emma"));
    // Saved before copying, so that the identifiers put into the data belong to stored items.
    ASSERT_TRUE(saved());
    // The catalogue service runs on this computer, as in the application:
    // what is copied goes to others, so it never names it.
    CatalogueStores::registerEmbeddedServiceHostnames({{QStringLiteral("us"), QStringLiteral("127.0.0.1:41234")}});

    // The caller owns the returned data, hence the unique_ptr.
    std::unique_ptr<QMimeData> one(LibraryMediaPasteboard::writeMedia({dune}));
    ASSERT_TRUE(one);
    EXPECT_TRUE(one->hasFormat(LibraryMediaPasteboard::MozUrlType)) << "one item: its catalogue link";
    // This format is the address, a line feed and then the title as plain text, so the title's
    // markup must not be escaped here.
    EXPECT_EQ(QString::fromUtf8(one->data(LibraryMediaPasteboard::MozUrlType)),
              QStringLiteral("https://openlibrary.org/isbn/0441013597\nDune <b>&</b>"));

    std::unique_ptr<QMimeData> two(LibraryMediaPasteboard::writeMedia({dune, emma}));
    // The format above describes one link with its title, so it is left out when two items are
    // copied.
    EXPECT_FALSE(two->hasFormat(LibraryMediaPasteboard::MozUrlType));
    EXPECT_EQ(two->text(), QStringLiteral("Dune <b>&</b>, Emma"));
    EXPECT_TRUE(two->formats().contains(LibraryMediaPasteboard::UriListType));
    // The data is read back from the same object. Comparing the lists also checks that the items
    // keep the order in which they were copied.
    EXPECT_EQ(LibraryMediaPasteboard::mediaFromMimeData(two.get(), document->libraryManagedObjectContext()),
              (QList<QUMedia*>{dune, emma}));
    const QString html = two->html();
    EXPECT_TRUE(html.contains(QStringLiteral("<b>Dune &lt;b&gt;&amp;&lt;/b&gt;</b>"))) << html.toStdString();
    // The tags around the title belong to the page, those inside it to the text. If this were
    // found, the title would be working as markup in the program that receives it.
    EXPECT_FALSE(html.contains(QStringLiteral("<b>&</b>")));
    EXPECT_TRUE(html.contains(QStringLiteral("width='104' height='130'"))) << "no cover: the default size";
    EXPECT_TRUE(html.contains(QStringLiteral("href='https://openlibrary.org/isbn/0441013597'"))) << html.toStdString();
    // The author's name goes into a query, so its space has to be encoded as %20.
    EXPECT_TRUE(html.contains(QStringLiteral("href='https://openlibrary.org/search?author=Frank%20Herbert'")));
    EXPECT_FALSE(html.contains(QStringLiteral("127.0.0.1")));
    EXPECT_EQ(html.count(QStringLiteral("<a ")), 3) << "Emma has no public page: no link, not an empty one";
    EXPECT_FALSE(html.contains(QStringLiteral("href=''")));
    // Copying nothing gives a null pointer and not empty data, so a caller has to check before
    // using the result.
    EXPECT_TRUE(LibraryMediaPasteboard::writeMedia({}) == nullptr);

    // The file list is written when asked for, once, in a private folder.
    const QList<QUrl> files = two->urls();
    ASSERT_EQ(files.size(), 2);
    // Asking again must give the paths of the files already there. Receivers may ask more than
    // once for the same data.
    EXPECT_EQ(two->urls(), files);
    const QFileInfo first(files.first().toLocalFile());
    EXPECT_TRUE(first.isFile());
    // The slash of "</b>" becomes a dash, as it would divide the path. The other characters are
    // allowed in file names and stay.
    EXPECT_EQ(first.fileName(), QStringLiteral("Dune <b>&<-b>.quindle2book"));
    struct stat info { };
    ASSERT_EQ(::stat(QFile::encodeName(first.absolutePath()).constData(), &info), 0);
    // The mask leaves out the bits for the kind of file. What remains must be 0700: the owner may
    // do everything, the group and others nothing.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // RuntimeLocation is the user's own folder for short-lived files, so the bookmarks do not end
    // up in a shared temporary folder.
    EXPECT_TRUE(first.absolutePath().startsWith(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation)));
}

TEST_F(MediaCommandsLogic, BookmarksCarryTheirCoversAndAboveThreeItemsShowTheProgressPanel)
{
    QList<QUMedia*> items;
    for (int i = 1; i <= 5; ++i)
        items.append(medium(QStringLiteral("Book %1").arg(i)));
    ASSERT_TRUE(saved());

    // The rows lie on both sides of the limit: three files are written without a panel, four are
    // the fewest that bring one.
    const struct {
        const char* name;
        qsizetype items;
        qsizetype panels;
    } cases[] = {{"three: no panel", 3, 0}, {"four: the panel", 4, 1}, {"five: the panel", 5, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The test's user interface collects every panel and progress it is given. Without
        // clearing, the last row would count the panel of the row before it.
        ui.progressPanels.clear();
        ui.progresses.clear();
        const QStringList paths = LibraryMediaPasteboard::writeBookmarks(items.mid(0, c.items), &ui);
        ASSERT_EQ(paths.size(), c.items);
        // The same titles were written in the rows before, yet there is no "Book 1 2": names are
        // made unique within one call, not across calls.
        EXPECT_EQ(QFileInfo(paths.first()).fileName(), QStringLiteral("Book 1.quindle2book"));
        for (const QString& path : paths) {
            // Written whole, with the cover the item views draw.
            const std::optional<QVariant> read = PropertyList::readFile(path);
            ASSERT_TRUE(read) << path.toStdString();
            // These books were given no cover, yet the data under this key must have a readable
            // JPEG 2000 header. A missing key would give an empty byte array and fail here.
            EXPECT_TRUE(Jpeg2000::readHeader(read->toMap().value(QUQuickLookCoverImageDataKey).toByteArray()))
                << path.toStdString();
        }
        ASSERT_EQ(ui.progressPanels.size(), c.panels);
        if (c.panels > 0) {
            EXPECT_EQ(ui.progressPanels.first().title, QStringLiteral("Creating bookmarks..."));
            EXPECT_TRUE(ui.progressPanels.first().cancellable);
            EXPECT_TRUE(ui.progresses.first()->isFinished()) << "the panel goes when the files are written";
            // Each file counts as one unit, so the count ends at the number of items.
            EXPECT_EQ(ui.progresses.first()->completedUnitCount(), c.items);
        }
    }

    // Cancelled: the files not begun are left out; those handed over are
    // there. Waiting with the event loop running ends the same way.
    const QList<LibraryMediaPasteboard::BookmarkFile> planned = LibraryMediaPasteboard::planBookmarks(items);
    ASSERT_EQ(planned.size(), 5);
    const auto cancelled = Progress::create(5);
    // Cancelled before the call, so no file has been begun and the result must be empty.
    cancelled->cancel();
    EXPECT_TRUE(LibraryMediaPasteboard::writeBookmarkFiles(planned, cancelled, false).isEmpty());
    // Planning only settles the paths. A file found here would have been written by the plan
    // itself or in spite of the cancel.
    EXPECT_FALSE(QFileInfo::exists(planned.first().path));
    // The plan that was cancelled is used again with a new progress, which shows that a cancelled
    // run does not use it up. The last argument asks for the wait that keeps the event loop
    // running.
    const QStringList waited = LibraryMediaPasteboard::writeBookmarkFiles(planned, Progress::create(5), true);
    ASSERT_EQ(waited.size(), 5);
    for (const QString& path : waited)
        EXPECT_TRUE(QFileInfo(path).isFile()) << path.toStdString();
}

TEST_F(MediaCommandsLogic, IdentifierListsAreReadStrictly)
{
    QUMedia* dune = medium(QStringLiteral("Dune"));
    ASSERT_TRUE(saved());
    const QString id = dune->objectIDString();
    // The beginning that valid addresses in this library share. The cases add an entity and a key,
    // such as "Medium/p1", and change one part at a time.
    const QString prefix = QStringLiteral("x-quindle-store://") + store() + u'/';
    struct Case {
        const char* name;
        QByteArray data;
        QStringList expected;
    };
    // Entries are judged one by one: in "junk key" the bad address is dropped and the good one
    // after it is kept. An entry must name this store, the entity Medium and a key with nothing
    // behind it. Data that is not a list of strings gives an empty result and not an error.
    const Case cases[] = {
        {"one item", LibraryMediaPasteboard::mediaIDsPropertyList({id}), {id}},
        {"another store",
         LibraryMediaPasteboard::mediaIDsPropertyList({QStringLiteral("x-quindle-store://ABC/Medium/p1")}),
         {}},
        {"another entity", LibraryMediaPasteboard::mediaIDsPropertyList({prefix + QStringLiteral("Loan/p1")}), {}},
        {"junk key", LibraryMediaPasteboard::mediaIDsPropertyList({prefix + QStringLiteral("Medium/p1x"), id}), {id}},
        {"trailing path", LibraryMediaPasteboard::mediaIDsPropertyList({prefix + QStringLiteral("Medium/p1/x")}), {}},
        {"not a list",
         QByteArrayLiteral("<?xml version=\"1.0\"?><plist version=\"1.0\"><string>x</string></plist>"),
         {}},
        {"not a plist", QByteArrayLiteral("garbage"), {}},
        {"empty", QByteArray(), {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LibraryMediaPasteboard::objectIDStringsFromPropertyList(c.data, store()), c.expected) << c.name;

    // A deleted item's identifier resolves to nothing: none left, refused.
    QMimeData data;
    // The identifier is put in twice on purpose; the item must still come back once.
    data.setData(LibraryMediaPasteboard::MediaIDsType, LibraryMediaPasteboard::mediaIDsPropertyList({id, id}));
    EXPECT_EQ(LibraryMediaPasteboard::mediaFromMimeData(&data, document->libraryManagedObjectContext()),
              QList<QUMedia*>{dune})
        << "each item once";
    // The copied data does not change, and its address is still well formed for this store. Only
    // the lookup in the context can tell that the item is gone.
    document->libraryManagedObjectContext()->deleteObject(dune);
    ASSERT_TRUE(saved());
    EXPECT_TRUE(LibraryMediaPasteboard::mediaFromMimeData(&data, document->libraryManagedObjectContext()).isEmpty());
}

TEST(CatalogueLinks, TheItemNumberIsFoundInThePathOrQuery)
{
    struct Case {
        const char* url;
        const char* asin;
    };
    // The number may follow "/dp/" or "/gp/product/" or be the value of "isbn" in the query; path
    // parts behind it are ignored. A final x comes back as a capital, so "080442957x" gives
    // "080442957X". An address without a number gives an empty string, also when the text is no
    // address at all.
    const Case cases[] = {
        {"https://www.amazon.com/Dune-Frank-Herbert/dp/0441013597/ref=sr_1_1", "0441013597"},
        {"https://www.amazon.de/gp/product/B000FC0SIM", "B000FC0SIM"},
        {"https://www.amazon.com/dp/080442957x", "080442957X"},
        {"https://example.com/search?isbn=0441013597", "0441013597"},
        {"https://example.com/nothing/here", ""},
        {"not a url at all", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LibraryDrops::asinFromURL(QUrl(QString::fromUtf8(c.url))), QString::fromUtf8(c.asin)) << c.url;
}

TEST_F(MediaCommandsLogic, TheMailPageIsPrivateWholeAndEscaped)
{
    QUMedia* dune =
        medium(QStringLiteral("Dune & <Friends>"), QStringLiteral("0441013597"), QStringLiteral("Frank Herbert"));
    // Written twice for the same item. Both pages have the same file name, so only separate
    // folders keep the second from replacing the first.
    const QString first = LibraryMediaCommands::writeEmailPage({dune});
    const QString second = LibraryMediaCommands::writeEmailPage({dune});
    ASSERT_FALSE(first.isEmpty());
    EXPECT_NE(QFileInfo(first).absolutePath(), QFileInfo(second).absolutePath()) << "a new folder each time";
    EXPECT_EQ(QFileInfo(first).fileName(), QStringLiteral("Quindle Library email.html"));
    struct stat info { };
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(first).absolutePath()).constData(), &info), 0);
    // The page names what the user owns, so its folder is closed to other users like that of the
    // bookmarks.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    const QString page = QString::fromUtf8(testsupport::readFile(first));
    EXPECT_TRUE(page.contains(QStringLiteral("Hey, here is something I think you should check out:")));
    // The page is HTML and needs the title escaped. The mail body further down is plain text,
    // where the same title must stay as typed.
    EXPECT_TRUE(page.contains(QStringLiteral("Dune &amp; &lt;Friends&gt;")));
    CatalogueStores::registerEmbeddedServiceHostnames({{QStringLiteral("us"), QStringLiteral("127.0.0.1:41234")}});
    // Ten characters long like an ISBN, but not one, so there is no public page to link to. In the
    // body "Emma" is therefore the next line after the address of the first item.
    QUMedia* unnumbered = medium(QStringLiteral("Emma"), QStringLiteral("B00NOTBOOK"));
    const MailMessage message = LibraryMediaCommands::emailMessage({dune, unnumbered}, first);
    // Two items bring the plural greeting; the page for one item above has "here is something".
    EXPECT_TRUE(message.body.startsWith(QStringLiteral("Hey, here are some things")));
    // The public page for whoever reads the mail; none for an item no
    // public catalogue knows.
    EXPECT_TRUE(message.body.contains(QStringLiteral("\n  https://openlibrary.org/isbn/0441013597\nEmma")))
        << message.body.toStdString();
    EXPECT_FALSE(message.body.contains(QStringLiteral("127.0.0.1")));
    EXPECT_TRUE(message.body.contains(QStringLiteral("Dune & <Friends>, Frank Herbert")));
    // The page is attached by the path passed in. emailMessage() does not write another one for
    // its two items.
    EXPECT_EQ(message.attachmentPaths, QStringList{first});
}
