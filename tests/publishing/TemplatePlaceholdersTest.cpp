// The placeholder language: the scanner, the page and item passes, their
// escaping, ratings, pictures and the catalogue links.

#include "ModelTestSupport.h"
#include "QUHTMLTemplateExtensions.h"
#include "QUTemplateExtensions.h"
#include "RunFolder.h"
#include "TemplateTestSupport.h"
#include "TestImages.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QDate>
#include <QDateTime>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QUrl>

#include <thread>

using namespace QUTemplateExtensions;
using templatetest::MapItem;
using templatetest::RecordingImageFolder;

namespace {

// The values a case starts from, which it can replace through its own item map. Keys such as
// nothing and simpleAndMore are left out on purpose: the cases use them as names without a value.
QVariantMap baseItem()
{
    // The control string is split into two literals because a hex escape takes in all hex digits
    // that follow, so the b would become part of it. Noon in UTC is still 1 June in local time
    // wherever the zone is less than twelve hours off.
    return {
        {QStringLiteral("uuidString"), QStringLiteral("ITEM-1")},
        {QStringLiteral("simple"), QStringLiteral("Plain")},
        {QStringLiteral("title"), QStringLiteral("A -- B\nC <&> \"q\" 'a'")},
        {QStringLiteral("creatorsCompositeString"), QStringLiteral("Ann\nBob")},
        {QStringLiteral("rating"), 3.5},
        {QStringLiteral("netRating"), 4.6},
        {QStringLiteral("ratingOrNetRating"), 0.0},
        {QStringLiteral("pages"), 320},
        {QStringLiteral("weight"), 2.5},
        {QStringLiteral("publishDate"), QDateTime(QDate(2008, 6, 1), QTime(12, 0), Qt::UTC)},
        {QStringLiteral("sneaky"), QStringLiteral("$shelfName costs $5")},
        {QStringLiteral("control"), QStringLiteral("a\x01" "b\r\nc")},
        {QStringLiteral("cdataEnd"), QStringLiteral("x]]>y")},
    };
}

// Gives the expected markup for a row of star pictures; a count of 0 adds nothing. The half and
// empty stars have two blanks before alt and the filled one has a single blank, which matters
// because results are compared character by character. A rating of 3.5 is stars(folder, 3, 1, 1).
QString stars(const QString& folder, int full, int half, int empty)
{
    return QStringLiteral("<img src=\"%1/star-filled.png\" alt=\"*\"/>").arg(folder).repeated(full)
        + QStringLiteral("<img src=\"%1/star-half.png\"  alt=\"~\"/>").arg(folder).repeated(half)
        + QStringLiteral("<img src=\"%1/star-empty.png\"  alt=\"-\"/>").arg(folder).repeated(empty);
}

// Picks the function a case goes through: Page fills from a dictionary and writes unknown names
// back, Item fills from an item and turns unknown names into nothing.
enum class Pass { Page, Item };

}  // namespace

// Each case runs one pass alone. Dollars in item values come out as the entity &#36; because the
// page pass later runs over the filled items as well: a plain $shelfName in a title would
// otherwise be replaced by the name of the shelf.
TEST(TemplatePlaceholders, EdgeCasesOfBothPasses)
{
    struct Case {
        const char* what;
        Pass pass;
        QString text;
        QString expected;
        // The fields from here on have defaults and are filled in order, so a case that needs a
        // later one, such as item, must spell out those before it. Only the item pass uses cdata
        // and item.
        bool cdata = false;
        bool imageFolder = false;
        // How many folders below the top the page lies: 0 gives "images/", 1 gives "../images/"
        // and 2 gives "../../images/".
        int depth = 0;
        QVariantMap item = {};
    };
    // The expected address is worked out and not written down, because the folder belongs to the
    // run. The file is named by identity and size, and the expectation escapes the address for
    // HTML.
    const QString pageURL = QUrl::fromLocalFile(RunFolder::filePath(QStringLiteral("ITEM-1-120.png"))).toString();
    // Some results traced: "$simple_1x" is read as one unknown name, so only the blank after it
    // remains. "x]]>y" is cut after the brackets, giving one section with "x]]" and one with ">y",
    // so neither holds the end mark. Text stars have no half, so 3.5 becomes four filled and one
    // empty, and 4.6 becomes five filled. The identity "../../etc/x" loses its dots and slashes
    // and leaves "etcx". Days are padded to two places, hence the two blanks in "Jun  1".
    const QList<Case> cases = {
        {"a dollar before a digit, a blank, a capital or _ stays (item pass)", Pass::Item,
         QStringLiteral("$1 $ x $Title $_a $"), QStringLiteral("$1 $ x $Title $_a $")},
        {"a dollar before a digit, a blank, a capital or _ stays (page pass)", Pass::Page,
         QStringLiteral("$1 $ x $Title $_a $"), QStringLiteral("$1 $ x $Title $_a $")},
        {"two dollars give a dollar and the value (item pass)", Pass::Item, QStringLiteral("$$simple"),
         QStringLiteral("$Plain")},
        {"two dollars give a dollar and the value (page pass)", Pass::Page, QStringLiteral("$$shelfName"),
         QStringLiteral("$Books")},
        {"names are greedy: an unknown longer name is empty in the item pass", Pass::Item,
         QStringLiteral("[$simpleAndMore]"), QStringLiteral("[]")},
        {"names take letters, digits and _ and stop at anything else", Pass::Item,
         QStringLiteral("$simple_1x $simple. $simple-"), QStringLiteral(" Plain. Plain-")},
        {"the page pass writes back names it does not know, for the item pass", Pass::Page,
         QStringLiteral("$title by $creatorsCompositeString on $shelfName, $shelfNameX"),
         QStringLiteral("$title by $creatorsCompositeString on Books, $shelfNameX")},
        {"values are escaped; two hyphens become an em dash, line breaks <br />", Pass::Item, QStringLiteral("$title"),
         QStringLiteral("A \u2014 B<br />C &lt;&amp;&gt; &quot;q&quot; &#39;a&#39;")},
        {"with CDATA wrappers nothing is entity-escaped", Pass::Item, QStringLiteral("$title"),
         QStringLiteral("<![CDATA[A \u2014 B<br />C <&> \"q\" 'a']]>"), true},
        {"with CDATA wrappers an empty value is wrapped too", Pass::Item, QStringLiteral("$nothing"),
         QStringLiteral("<![CDATA[]]>"), true},
        {"a value holding the end of a CDATA section is split over two", Pass::Item, QStringLiteral("$cdataEnd"),
         QStringLiteral("<![CDATA[x]]]]><![CDATA[>y]]>"), true},
        {"creators are joined with commas", Pass::Item, QStringLiteral("$creatorsCompositeString"),
         QStringLiteral("Ann, Bob")},
        {"a dollar in a value is no placeholder for the page pass", Pass::Item, QStringLiteral("$sneaky"),
         QStringLiteral("&#36;shelfName costs &#36;5")},
        {"control characters are dropped, every line break counts", Pass::Item, QStringLiteral("$control"),
         QStringLiteral("ab<br />c")},
        {"numbers print as decimals and dates as pages show them", Pass::Item,
         QStringLiteral("$pages|$weight|$publishDate"), QStringLiteral("320|2.5|Jun  1, 2008")},
        {"3.5 as pictures: three filled, one half, one empty star", Pass::Item, QStringLiteral("$rating"),
         stars(QStringLiteral("images"), 3, 1, 1), false, true},
        {"pictures of stars one folder level down", Pass::Item, QStringLiteral("$rating"),
         stars(QStringLiteral("../images"), 3, 1, 1), false, true, 1},
        {"rating 0 gives nothing", Pass::Item, QStringLiteral("[$ratingOrNetRating]"), QStringLiteral("[]"), false,
         true},
        {"4.6 as text: five filled stars, no empty one", Pass::Item, QStringLiteral("$netRating"),
         QStringLiteral("&#9733;").repeated(5)},
        {"3.5 as text rounds to four", Pass::Item, QStringLiteral("$rating"),
         QStringLiteral("&#9733;&#9733;&#9733;&#9733;&#9734;")},
        {"a rating beyond the scale shows a full row, not thousands of stars", Pass::Item, QStringLiteral("$rating"),
         stars(QStringLiteral("images"), 5, 0, 0), false, true, 0, {{QStringLiteral("rating"), 7000.0}}},
        {"ratings are markup, never escaped, even in CDATA", Pass::Item, QStringLiteral("$rating"),
         QStringLiteral("<![CDATA[") + stars(QStringLiteral("images"), 3, 1, 1) + QStringLiteral("]]>"), true, true},
        {"a cover without a size and one of size 0 are 60 pixels", Pass::Item,
         QStringLiteral("$coverImage $coverImage0"), QStringLiteral("images/ITEM-1-60.png images/ITEM-1-60.png"),
         false, true},
        {"a cover of 120 pixels two folder levels down", Pass::Item, QStringLiteral("$coverImage120"),
         QStringLiteral("../../images/ITEM-1-120.png"), false, true, 2},
        {"a cover without an image folder is a file of this run", Pass::Item, QStringLiteral("$coverImage120"),
         pageURL.toHtmlEscaped()},
        {"an identity that is no file name cannot leave the image folder", Pass::Item, QStringLiteral("$coverImage"),
         QStringLiteral("images/etcx-60.png"), false, true, 0,
         {{QStringLiteral("uuidString"), QStringLiteral("../../etc/x")}}},
        {"no search phrase without its source", Pass::Page, QStringLiteral("[$librarySearchString]"),
         QStringLiteral("[]")},
    };
    // The page pass takes $title and $shelfNameX for unknown names because they are not keys here.
    // The search phrase is no key either, but the pass knows it and gives nothing while no source
    // is set.
    const QVariantMap page = {{QStringLiteral("shelfName"), QStringLiteral("Books")},
                              {QStringLiteral("totalItems"), QStringLiteral("3 Items")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case, so the values one case replaces do not reach the next;
        // insert overwrites a key that is already there.
        QVariantMap values = baseItem();
        for (auto it = c.item.constBegin(); it != c.item.constEnd(); ++it)
            values.insert(it.key(), it.value());
        const MapItem item(values);
        RecordingImageFolder folder;
        // A null folder selects the forms used for printing: stars as text, and covers as files of
        // this run instead of paths into the site.
        QUTemplateImageFolder* images = c.imageFolder ? &folder : nullptr;
        const QString result =
            c.pass == Pass::Page ? stringByFillingInWithPageReplacementDictionary(c.text, page, images, c.depth)
                                 : stringByFillingInPropertyVariablesFromMedium(c.text, item, images, c.depth, c.cdata);
        EXPECT_EQ(result, c.expected);
    }
}

// A page template that uses every page key, with an item block filled
// first and the page pass over the whole: text values are escaped once,
// markup goes in as made, and nothing an item or a name holds is filled
// again.
TEST(TemplatePlaceholders, TwoPassesOverEveryPageKey)
{
    const QString block = QStringLiteral("<div class=\"medium\"><p class=\"title\">$title</p>"
                                         "<p>$creatorsCompositeString</p>$rating</div>");
    // The filled item block takes the place of %1, so the page pass goes over item text too. The
    // brackets around the search phrase make its empty result visible.
    const QString pageText = QStringLiteral(
        "<title>$shelfName | $fullName</title><h1>$shelfName</h1>"
        "<p>$totalItems, $publishDate, page $currentPage of $totalPages</p>"
        "$shelfNavigation|$shelfNavigationPopup|$pageNavigation|<p>[$librarySearchString]</p>%1");

    // The title holds two page keys that both have values in this test, so any second filling
    // would show in the result.
    const MapItem item({{QStringLiteral("title"), QStringLiteral("$shelfName -- $totalItems")},
                        {QStringLiteral("creatorsCompositeString"), QStringLiteral("<Ann>\nBob")},
                        {QStringLiteral("rating"), 2.0}});
    RecordingImageFolder folder;
    // Filled at depth 1, like the page around it, so that the star pictures point to "../images"
    // from where the page lies.
    const QString filledBlock = stringByFillingInPropertyVariablesFromMedium(block, item, &folder, 1, false);

    // The shelf name contains another page key and the full name contains its own, so a pass that
    // scanned its own output again would change the text or never end.
    QUTemplatePageValues values;
    values.shelfName = QStringLiteral("Books & <Films> \"$totalItems\"");
    values.fullName = QStringLiteral("O'Brien $fullName");
    // The dictionary turns these into text: 250 becomes "250 Items" and the date becomes "Dec  4,
    // 2026", with the day padded to two places.
    values.totalItems = 250;
    values.publishDate = QDate(2026, 12, 4);
    values.totalPages = 3;
    values.currentPage = 2;
    // The three navigation values are finished HTML and must arrive unchanged, unlike the names
    // above, which are escaped as text.
    values.shelfNavigation = QStringLiteral("<div class=\"shelf_selection\"><a class=\"shelf selected\" href=\"index.html\">B</a></div>");
    values.shelfNavigationPopup = QStringLiteral("<select><option value=\"index.html\">B</option></select>");
    values.pageNavigation = QStringLiteral("<span class=\"pages\"><span class=\"page\">2</span> </span>");
    const QString page = stringByFillingInWithPageReplacementDictionary(pageText.arg(filledBlock),
                                                                        pageReplacementDictionary(values), &folder, 1);

    // Written once because the shelf name appears in both the title and the heading; each & is
    // escaped a single time, so no "&amp;amp;" may turn up.
    const QString shelf = QStringLiteral("Books &amp; &lt;Films&gt; &quot;&#36;totalItems&quot;");
    // Put together in the order of pageText. The rating of 2.0 gives two filled and three empty
    // stars, and the search phrase stays empty because this test sets no source.
    const QString expected =
        QStringLiteral("<title>%1 | O&#39;Brien &#36;fullName</title><h1>%1</h1>"
                       "<p>250 Items, Dec  4, 2026, page 2 of 3</p>")
            .arg(shelf)
        + values.shelfNavigation + QLatin1Char('|') + values.shelfNavigationPopup + QLatin1Char('|')
        + values.pageNavigation
        + QStringLiteral("|<p>[]</p><div class=\"medium\"><p class=\"title\">&#36;shelfName \u2014 &#36;totalItems</p>"
                         "<p>&lt;Ann&gt;, Bob</p>")
        + stars(QStringLiteral("../images"), 2, 0, 3) + QStringLiteral("</div>");
    EXPECT_EQ(page, expected);
}

TEST(TemplatePlaceholders, TheSearchPhraseIsTextFromItsSource)
{
    // The phrase comes from a function asked during the filling, not from the dictionary, which is
    // left empty below to show it.
    setLibrarySearchStringSource([] { return QStringLiteral("Springfield, State \"zipflap\" <Last>, First"); });
    EXPECT_EQ(stringByFillingInWithPageReplacementDictionary(QStringLiteral("$librarySearchString"), {}),
              QStringLiteral("Springfield, State &quot;zipflap&quot; &lt;Last&gt;, First"));
    // The source is shared by the whole process; left in place, it would put this phrase into the
    // tests that expect an empty one.
    setLibrarySearchStringSource({});
}

// The owner's picture: one file of each size asked for, in the image
// folder or, for printing, in this run's folder.
TEST(TemplatePlaceholders, TheOwnersPictureComesInEverySizeAskedFor)
{
    RecordingImageFolder folder;
    // Three requests in two sizes: 48, the default of 60 where no number follows the name, and 48
    // once more.
    const QString inFolder = stringByFillingInWithPageReplacementDictionary(
        QStringLiteral("$addressBookImage48 $addressBookImage $addressBookImage48"), {}, &folder, 1);
    // The back references demand the same identity in all three paths without fixing what it is,
    // and the permitted characters leave out the slash, so it stays a plain file name.
    const QRegularExpression paths(QStringLiteral("^\\.\\./images/([A-Za-z0-9_.-]+)-48\\.png "
                                                  "\\.\\./images/\\1-60\\.png \\.\\./images/\\1-48\\.png$"));
    const QRegularExpressionMatch match = paths.match(inFolder);
    ASSERT_TRUE(match.hasMatch()) << inFolder.toStdString();
    // Two files for three requests: the second one for 48 leads to the file already there.
    ASSERT_EQ(folder.files.size(), 2);
    // value() gives empty bytes for a name that is missing, which decode to a null image and fail
    // the size check.
    for (int size : {48, 60}) {
        const QImage picture =
            QImage::fromData(folder.files.value(QStringLiteral("%1-%2.png").arg(match.captured(1)).arg(size)));
        EXPECT_EQ(picture.size(), QSize(size, size));
    }

    // With no folder passed, the result is the address of a local file instead of a path relative
    // to the page.
    const QString printed = stringByFillingInWithPageReplacementDictionary(QStringLiteral("$addressBookImage32"), {});
    const QUrl url(printed);
    ASSERT_TRUE(url.isLocalFile()) << printed.toStdString();
    EXPECT_EQ(QImage(url.toLocalFile()).size(), QSize(32, 32));
    // The identity matches the one captured above, so the name does not depend on whether the file
    // goes to a site or to the printer.
    EXPECT_EQ(QFileInfo(url.toLocalFile()).fileName(), match.captured(1) + QStringLiteral("-32.png"));
}

// A publish hands the owner's card to its image folder: the pages, filled
// on a worker, show the card's picture, decoded when the folder makes the
// file; a picture that cannot be read gives the generic person.
TEST(TemplatePlaceholders, TheOwnersPictureFromTheCardAPublishTookIsMadeOnAWorker)
{
    // Hands out a card along with the recording of files, so the filling gets the owner from the
    // folder it was given.
    struct CardFolder : RecordingImageFolder {
        std::optional<Person> card;
        std::optional<Person> ownerCard() const override { return card; }
    };
    // Makes a picture of one strong red, which can still be recognised after scaling and JPEG
    // compression. RGB32 has no alpha, which JPEG could not store.
    const auto encoded = [](const QSize& size, const char* format) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(QColor(220, 20, 20));
        return testsupport::imageBytes(image, format);
    };
    struct Case {
        const char* name;
        QByteArray picture;
        bool red;
    };
    const QList<Case> cases = {
        {"a large JPEG", encoded(QSize(1600, 1200), "JPEG"), true},
        {"a small PNG", encoded(QSize(20, 30), "PNG"), true},
        {"bytes that are no picture", QByteArray("not a picture"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The owner's id is the same in every case, so a new folder is needed to keep a picture
        // from one case out of the next.
        CardFolder folder;
        Person owner;
        owner.uniqueId = QStringLiteral("urn:uuid:5A1E");
        owner.imageData = c.picture;
        folder.card = owner;
        QString page;
        // The worker writes to page and folder by reference without a lock; that holds because the
        // test reads them only after join().
        std::thread worker([&] {
            page = stringByFillingInWithPageReplacementDictionary(QStringLiteral("$addressBookImage48"), {}, &folder, 0);
        });
        worker.join();
        // Also true for the bytes that are no picture: a file is still made, with the generic
        // person in it. The calls to firstKey() and first() below need this one entry.
        ASSERT_EQ(folder.files.size(), 1);
        EXPECT_EQ(page, QStringLiteral("images/") + folder.files.firstKey());
        const QImage picture = QImage::fromData(folder.files.first()).convertToFormat(QImage::Format_ARGB32);
        // Asserted because the pixel read next, at 24, 24, must lie inside the picture.
        ASSERT_EQ(picture.size(), QSize(48, 48));
        const QRgb middle = picture.pixel(24, 24);
        // The limits leave room for loss in scaling and compression: the card's red is 220 and its
        // green 20, against bounds of 180 and 60. For the unreadable picture the condition must be
        // false, which shows that no red is left over.
        EXPECT_EQ(qRed(middle) > 180 && qGreen(middle) < 60, c.red) << qRed(middle) << "," << qGreen(middle);
    }
}

TEST(TemplatePlaceholders, CatalogueLinksAreEscapedAndNeverFilledAgain)
{
    const QString text = QStringLiteral("<a href=\"$amazonURL\">$title</a> <a href=\"$amazonAuthorURL\">by</a>");
    // With no type, ISBN or creators there is nothing to link to: both addresses become empty
    // while the title is still filled.
    const MapItem bare({{QStringLiteral("title"), QStringLiteral("T")}});
    EXPECT_EQ(QUHTMLTemplateExtensions::stringByFillingInHTMLTemplateForMedium(text, bare, nullptr, 0),
              QStringLiteral("<a href=\"\">T</a> <a href=\"\">by</a>"));

    // The expected link uses the ten-digit form of this ISBN: 978 and the last digit are dropped,
    // leaving 030640615, and a new check digit is added. The weights 10 down to 2 give a sum of
    // 130, which is 9 modulo 11, so the digit is 11 - 9 = 2 and the result 0306406152. The
    // creators hold $title and an ampersand to try the author link.
    const MapItem listed({{QStringLiteral("title"), QStringLiteral("T")},
                          {QStringLiteral("type"), QStringLiteral("Book")},
                          {QStringLiteral("asin"), QStringLiteral("B00TEST123")},
                          {QStringLiteral("isbn"), QStringLiteral("9780306406157")},
                          {QStringLiteral("countryCode"), QStringLiteral("us")},
                          {QStringLiteral("creatorsCompositeString"), QStringLiteral("Ann $title & Co")}});
    const QString filled = QUHTMLTemplateExtensions::stringByFillingInHTMLTemplateForMedium(text, listed, nullptr, 0);
    // Each address must have at least one character and no quote, so an empty link or one that
    // breaks out of its attribute does not match.
    const QRegularExpression links(QStringLiteral("^<a href=\"([^\"]+)\">T</a> <a href=\"([^\"]+)\">by</a>$"));
    const QRegularExpressionMatch match = links.match(filled);
    ASSERT_TRUE(match.hasMatch()) << filled.toStdString();
    // A published page is read by others: public catalogues, by ISBN.
    EXPECT_EQ(match.captured(1), QStringLiteral("https://openlibrary.org/isbn/0306406152"));
    // Only the beginning is compared, which leaves open how the author's name is encoded in the
    // query.
    EXPECT_TRUE(match.captured(2).startsWith(QStringLiteral("https://openlibrary.org/search?author=")))
        << match.captured(2).toStdString();
    // The creators' text reaches the second link, so a plain dollar there could be taken for a
    // placeholder by the page pass that follows.
    for (const QString& link : {match.captured(1), match.captured(2)}) {
        EXPECT_FALSE(link.contains(QLatin1Char('$'))) << link.toStdString();
        EXPECT_FALSE(link.contains(QLatin1Char('<'))) << link.toStdString();
    }
}

// A real library item: its keys, its rendered cover at the size asked for,
// one file per size however often it is shown.
TEST(TemplatePlaceholdersLibrary, ARealItemFillsItsValuesAndCover)
{
    testsupport::IsolatedHome home;
    // Declared before the coordinator and the context, which are given its address or follow from
    // it, so it is destroyed after them.
    modeltest::FakeDocument document;
    QUPersistentStoreCoordinator coordinator(QULibraryManagedObjectContext::managedObjectModel());
    Error error;
    ASSERT_TRUE(coordinator.addPersistentStore(PersistentStore::Type::Sqlite,
                                               home.filePath(QStringLiteral("Library.quindleLibrary2")), {}, &error))
        << error.toString().toStdString();
    QULibraryManagedObjectContext context(&document, &coordinator);
    document.context = &context;
    // The cast gives null if the context makes an object of another class, which the assertion
    // below catches before medium is used.
    auto* medium = dynamic_cast<QUMedia*>(context.insertNewObject(QUMediumEntityName));
    ASSERT_NE(medium, nullptr);
    medium->setValuesForKeys({{QStringLiteral("type"), QUBookMediumType},
                              {QStringLiteral("title"), QStringLiteral("Dune -- Messiah")},
                              {QStringLiteral("creatorsCompositeString"), QStringLiteral("Frank\nBrian")}});

    RecordingImageFolder folder;
    // The cover is asked for twice in the same size, so that the count of additions below can show
    // whether it was stored again.
    const QString text = QStringLiteral("$title|$creatorsCompositeString|$coverImage120|$coverImage120");
    const QString filled = stringByFillingInPropertyVariablesFromMedium(text, *medium, &folder, 0, false);
    // The identity is given to the item at run time, so the expected file name is built from the
    // item itself.
    const QString cover = QStringLiteral("%1-120.png").arg(medium->uuidString());
    EXPECT_EQ(filled, QStringLiteral("Dune \u2014 Messiah|Frank, Brian|images/%1|images/%1").arg(cover));
    ASSERT_TRUE(folder.files.contains(cover));
    EXPECT_EQ(folder.additions, 1);
    const QImage picture = QImage::fromData(folder.files.value(cover));
    // The size asked for limits the longer side; the other follows from the shape of the cover and
    // is left open.
    EXPECT_EQ(std::max(picture.width(), picture.height()), 120);
    // The document outlives the context, so its pointer is cleared here before the context is
    // destroyed.
    document.context = nullptr;
}
