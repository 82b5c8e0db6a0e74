// The publish run on fixture domains, judged by xmllint, gzip and
// python3-lxml running the documented XPath on what was written.

#include "BKGzip.h"
#include "Progress.h"
#include "QUiWebDomain.h"
#include "QUiWebEditor.h"
#include "QUiWebPublishRun.h"
#include "WebEditorTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPoint>
#include <QSet>

namespace {

// A value that is not an array, such as a missing key, gives an empty list, and an element that is
// not a string gives an empty one.
QStringList jsonStrings(const QJsonValue& value)
{
    QStringList result;
    for (const QJsonValue& each : value.toArray())
        result << each.toString();
    return result;
}

// One publish into a fresh domain, followed through to the end: the files on disk, the moved
// index, the order of the pages in the site, and the content of single pages as read back by tools
// that share no code with the publisher.
TEST_F(WebEditorPublishing, PublishAddsPagesNavigationCoversAndSharingThatOutsideToolsRead)
{
    ASSERT_TRUE(makeDomain());
    Error error;
    std::optional<QUiWebPublishRun::Result> result = publish(QStringLiteral("Family"), library(), nullptr, &error);
    ASSERT_TRUE(result) << error.toString().toStdString();
    EXPECT_EQ(result->pagesWritten, 4);

    // Every file written is well-formed; the old compressed index stays
    // whole beside the new plain one, under its time-stamped name.
    QStringList written;
    // The keys are paths relative to the domain, so they are made absolute before they go to an
    // outside program.
    for (const QString& path : folderContents(domainPath()).keys()) {
        if (path.endsWith(QStringLiteral(".xml")))
            written << QDir(domainPath()).filePath(path);
    }
    // With no files to check the next step would prove nothing, so an empty list stops the test
    // here.
    ASSERT_FALSE(written.isEmpty());
    // One run takes all the files; xmllint ends with a code other than 0 if one of them is not
    // well-formed, and --noout keeps it from printing the documents.
    const testsupport::ProcessResult lint =
        testsupport::run(QStringLiteral("xmllint"), QStringList{QStringLiteral("--noout")} + written);
    EXPECT_EQ(lint.exitCode, 0) << lint.standardError.constData();
    // The full name can be expected because the time used for the stamp is the same on each run of
    // the test.
    EXPECT_EQ(result->movedAsideIndexPath, zippedIndexPath() + QStringLiteral(".787500000.250000"));
    // The old index must be gone from its usual place, not just copied, so that the plain index is
    // the one left there.
    EXPECT_FALSE(QFileInfo::exists(zippedIndexPath()));
    // The -t option checks the compressed data without writing anything, so the moved file is
    // shown to be whole.
    EXPECT_EQ(testsupport::run(QStringLiteral("gzip"), {QStringLiteral("-t"), result->movedAsideIndexPath}).exitCode,
              0);

    // Everything from here on is read from the judge's findings on the written domain, not from
    // the publisher's own objects.
    const QJsonObject found = judge(QStringLiteral("Family"));
    EXPECT_EQ(jsonStrings(found[QStringLiteral("sites")]),
              (QStringList{QStringLiteral("Family"), QStringLiteral("Travel")}));
    EXPECT_EQ(jsonStrings(found[QStringLiteral("activePages")]), QStringList{QStringLiteral("Library")});
    // The site's own pages keep their places and the library's follow them, with the index page
    // leading.
    EXPECT_EQ(jsonStrings(found[QStringLiteral("siteNodes")]),
              (QStringList{QStringLiteral("Welcome"), QStringLiteral("Photos"), QStringLiteral("Library"),
                           QStringLiteral("Books 2"), QStringLiteral("Movies"), QStringLiteral("Books-1")}));
    const QJsonArray pages = found[QStringLiteral("libraryPages")].toArray();
    // The checks below pick pages 0 and 2 by number, so a wrong count has to end the test.
    ASSERT_EQ(pages.size(), 4);
    QStringList identifiers, published;
    for (const QJsonValue& value : pages) {
        const QJsonObject page = value.toObject();
        const QString id = page[QStringLiteral("id")].toString();
        SCOPED_TRACE(page[QStringLiteral("name")].toString().toStdString());
        EXPECT_EQ(id.size(), 36);
        EXPECT_TRUE(id.startsWith(QStringLiteral("514C6232-")));
        // The index has its own entry for each page. If its ID differed from the one in the page's
        // file, the two would no longer belong together.
        EXPECT_EQ(page[QStringLiteral("entryId")].toString(), id);
        EXPECT_EQ(page[QStringLiteral("root")].toString(), QStringLiteral("child-document"));
        EXPECT_EQ(page[QStringLiteral("leftoverTemplateElements")].toInt(), 0);
        EXPECT_TRUE(jsonStrings(page[QStringLiteral("missingCovers")]).isEmpty());
        // Gathered in page order, which the expected links further down rely on: 0 and 1 are the
        // first shelf's pages, 2 and 3 the first pages of the other two shelves.
        identifiers << id;
        published << page[QStringLiteral("published")].toString();
    }
    EXPECT_EQ(QSet<QString>(identifiers.begin(), identifiers.end()).size(), 4);
    EXPECT_EQ(published,
              (QStringList{QStringLiteral("Library.html"), QStringLiteral("Books-2.html"),
                           QStringLiteral("Movies.html"), QStringLiteral("Books-1.html")}));

    // The index page: ten items with covers, the shelves' links to each
    // shelf's first page, its own two pages, and the sharing block.
    const QJsonObject first = pages[0].toObject();
    const QStringList texts = jsonStrings(first[QStringLiteral("texts")]);
    // The titles contain markup characters on purpose. They must come back as plain text, which
    // shows that they were escaped when the page was written.
    EXPECT_TRUE(texts.contains(QStringLiteral("Title 1 <&>")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Title 10 <&>")));
    // The index page has room for ten items, so the eleventh belongs to the shelf's second page.
    EXPECT_FALSE(texts.contains(QStringLiteral("Title 11 <&>")));
    EXPECT_EQ(jsonStrings(first[QStringLiteral("covers")]).size(), 10);
    const QString link = QStringLiteral("perma://BLPageReference/");
    // The order is shelves first (0, 2, 3), then the shelf's own pages (0, 1), then the two
    // sharing files. The index page appears twice, once as the first shelf and once as page number
    // 1.
    EXPECT_EQ(jsonStrings(first[QStringLiteral("links")]),
              (QStringList{link + identifiers[0], link + identifiers[2], link + identifiers[3], link + identifiers[0],
                           link + identifiers[1], QStringLiteral("Sharing/library.control"),
                           QStringLiteral("Sharing/library.dump")}));
    EXPECT_TRUE(first[QStringLiteral("footer")].toString().contains(QStringLiteral("quindle-library-phrase-1234")));
    EXPECT_EQ(testsupport::readFile(QDir(domainPath()).filePath(QStringLiteral("Sharing/library.dump"))), "dump");
    // The shelf's name and its page numbers.
    EXPECT_TRUE(texts.contains(QStringLiteral("Books")));
    EXPECT_TRUE(texts.contains(QStringLiteral("2")));

    // A shelf of one page lists the shelves but no pages of its own.
    const QStringList movieLinks = jsonStrings(pages[2].toObject()[QStringLiteral("links")]);
    // The three shelf links are there but no page link follows. The sharing links are missing as
    // well, since they belong to the index page.
    EXPECT_EQ(movieLinks, (QStringList{link + identifiers[0], link + identifiers[2], link + identifiers[3]}));
    // The theme's picture is beside the index.
    EXPECT_TRUE(QFileInfo::exists(QDir(domainPath()).filePath(QStringLiteral("paper.png"))));
}

// A library template bundle in `folder` whose index.xml is `text`.
QString writeTemplateBundle(const QString& folder, const QByteArray& text)
{
    // The bundle is a folder, with the template's text at the place inside it where the publisher
    // looks. The folder's path is returned, ready to go into a request.
    const QString bundle = QDir(folder).filePath(QStringLiteral("Grid.libraryiwebtemplate"));
    EXPECT_TRUE(testsupport::writeFile(QDir(bundle).filePath(QUiWebPublishRun::TemplateIndexSubpath), text));
    return bundle;
}

// The item's drawable, two covers (one given only its width, one only its
// height), a grid of three columns and a navigation bar 30 high.
QByteArray gridTemplate(const QByteArray& rows)
{
    // This piece also closes the sf:image and bk:cover elements that the text before it opens, so
    // it has to follow an opening of both. Its data and extent elements are empty and are filled
    // when the item is placed.
    const QByteArray image =
        "<sf:geometry><sf:position sfa:x=\"0\" sfa:y=\"0\"/></sf:geometry><sf:unfiltered><sf:data/>"
        "</sf:unfiltered><sf:filtered-image><sf:extent/></sf:filtered-image></sf:image></bk:cover>";
    // The argument is a whole attribute, such as bk:rows="2", or nothing, which leaves the
    // attribute out altogether and so asks for pages without a limit on rows.
    return "<bk:library-template xmlns:bk=\"urn:t:bk\" xmlns:bl=\"urn:t:bl\" xmlns:sf=\"urn:t:sf\" "
           "xmlns:sfa=\"urn:t:sfa\"><bk:page bk:columns=\"3\" "
        + rows
        + " bk:padding-left=\"10\" bk:padding-bottom=\"7\" bk:padding-right=\"35\" bk:padding-top=\"20\"/>"
          "<bk:navigation bk:height=\"30\"/><bk:item bk:height=\"100\"><sf:drawable-shape sfa:ID=\"cell\"><sf:geometry>"
          "<sf:position sfa:x=\"1\" sfa:y=\"2\"/></sf:geometry></sf:drawable-shape>"
          "<bk:cover sfa:w=\"80\" sfa:h=\"0\"><sf:image sfa:ID=\"front\">"
        + image + "<bk:cover sfa:w=\"0\" sfa:h=\"90\"><sf:image sfa:ID=\"thumb\">" + image
        + "</bk:item></bk:library-template>";
}

// Gives the whole element as text, children included. "(none)" for a missing element lets a
// comparison fail with a readable message instead of a null pointer.
QString attributes(WebEditorXml::Node* element)
{
    return element ? QString::fromUtf8(WebEditorXml::serializeNode(element)) : QStringLiteral("(none)");
}

// Checks positions to the unit for pages that are full, partly filled or without a row limit, and
// the place of the drawable that ends each page.
TEST_F(WebEditorPublishing, ItemsFillTheGridRowByRowWithTheMagicDrawableBelow)
{
    // The fixture's page is 700 wide and its title is in the header: the
    // top padding is 20 and the bar's 30; a column is (700 - 35) / 3 wide.
    // Item k's drawable at (1, 2) goes to the integer part of
    // (1 + 10 + (k mod 3) * 221.67, 2 + 50 + (k div 3) * 100).
    const int xs[] = {11, 232, 454};
    // Rows begin at 2 + 20 + 30 = 52 and follow at the item's height of 100. Three rows are
    // enough, as the largest page here has 8 items.
    const int ys[] = {52, 152, 252};
    struct Case {
        const char* name;
        QByteArray rows;
        QList<int> shelfSizes;
        QStringList pageNames;
        QList<int> itemsPerPage;
        // 7 + 50 + the rows begun times 100.
        QList<int> magicY;
    };
    // Two rows of three hold 6 items, so 8 items make pages of 6 and 2, while exactly 6 must not
    // start an empty second page. For the magic drawable, two rows give 57 + 200 = 257 and one row
    // 157. Without a limit, 8 items begin three rows (357) and 4 begin two (257).
    const Case cases[] = {
        {"two rows of three",
         "bk:rows=\"2\"",
         {8},
         {QStringLiteral("Library"), QStringLiteral("Books 2")},
         {6, 2},
         {257, 157}},
        {"a full page is one page", "bk:rows=\"2\"", {6}, {QStringLiteral("Library")}, {6}, {257}},
        {"no rows: one page per shelf",
         {},
         {8, 4},
         {QStringLiteral("Library"), QStringLiteral("Games")},
         {8, 4},
         {357, 257}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has a domain of its own, since pages left by an earlier case would be replaced
        // rather than added.
        ASSERT_TRUE(makeDomain());
        QList<QUiWebPublishRun::Shelf> shelves;
        // The second shelf's items are numbered from 101, so no item, and no cover file, is shared
        // between shelves.
        for (qsizetype s = 0; s < c.shelfSizes.size(); ++s)
            shelves << shelf(s == 0 ? QStringLiteral("Books") : QStringLiteral("Games"), int(s) * 100 + 1,
                             c.shelfSizes[s]);
        QUiWebPublishRun::Request run = request(QStringLiteral("Family"), shelves);
        run.libraryTemplatePath =
            writeTemplateBundle(home_->filePath(QStringLiteral("templates")), gridTemplate(c.rows));
        Error error;
        // The request is moved into the run, so it is built again on each pass.
        ASSERT_TRUE(QUiWebPublishRun::run(std::move(run), nullptr, &error)) << error.toString().toStdString();

        const QJsonArray pages = judge(QStringLiteral("Family"))[QStringLiteral("libraryPages")].toArray();
        // The pages are matched with the table by position, so the counts must agree before the
        // loop starts.
        ASSERT_EQ(pages.size(), c.pageNames.size());
        for (qsizetype p = 0; p < pages.size(); ++p) {
            const QJsonObject found = pages[p].toObject();
            SCOPED_TRACE(found[QStringLiteral("name")].toString().toStdString());
            EXPECT_EQ(found[QStringLiteral("name")].toString(), c.pageNames[p]);
            WebEditorXml::DocPtr page =
                WebEditorXml::parse(testsupport::readFile(found[QStringLiteral("path")].toString()), &error);
            ASSERT_TRUE(page) << error.toString().toStdString();
            WebEditorXml::XPath xpath(page.get());
            QList<QPoint> cells;
            // An item's copy has its ID extended to make it unique, so the start of the ID is what
            // can be matched. The nodes come in document order, and the comparison below therefore
            // checks the order of the items as well as their places.
            for (WebEditorXml::Node* position :
                 xpath.nodes(QStringLiteral("//bl:main-layer/sf:drawable-shape[starts-with(@sfa:ID, 'cell')]/"
                                            "sf:geometry/sf:position")))
                cells << QPoint(WebEditorXml::attributeValue(position, QStringLiteral("sfa:x")).toInt(),
                                WebEditorXml::attributeValue(position, QStringLiteral("sfa:y")).toInt());
            QList<QPoint> expected;
            // Item 4 is in column 1 of row 1: x is 11 + 221.67 = 232.67, cut to 232, and y is 52 +
            // 100 = 152. Column 2 gives 454.33, cut to 454, so rounding the column width first
            // would still have to match these numbers.
            for (int k = 0; k < c.itemsPerPage[p]; ++k)
                expected << QPoint(xs[k % 3], ys[k / 3]);
            EXPECT_EQ(cells, expected);
            // The magic drawable is the main layer's last, below the last row
            // begun.
            const QList<WebEditorXml::Node*> last = xpath.nodes(QStringLiteral("//bl:main-layer/*[last()]"));
            ASSERT_EQ(last.size(), 1);
            EXPECT_EQ(WebEditorXml::attributeValue(last[0], QStringLiteral("sfa:ID")), QStringLiteral("quindle-magic"));
            // The 7 in the sum is the page's bottom padding; the rest is the top padding and the
            // bar, then 100 for each row begun, even if the row is not full.
            EXPECT_EQ(WebEditorXml::attributeValue(
                          WebEditorXml::elementAtPath(last[0], QStringLiteral("sf:geometry/sf:position")),
                          QStringLiteral("sfa:y")),
                      QString::number(c.magicY[p]));

            // Every page is of the theme, kept in a file of its own, and
            // waits for the editor to publish it.
            WebEditorXml::Node* metadata = WebEditorXml::elementAtPath(WebEditorXml::rootElement(page.get()),
                                                                       QStringLiteral("bl:site-page/bl:metadata"));
            // These entries are compared as text, so the number's type attribute is checked
            // together with its value.
            EXPECT_EQ(
                attributes(WebEditorXml::elementAtPath(metadata, QStringLiteral("bl:MDTemplateThemeName/bl:string"))),
                QStringLiteral("<bl:string sfa:string=\"Plain White\"/>"));
            EXPECT_EQ(attributes(WebEditorXml::elementAtPath(metadata,
                                                             QStringLiteral("bl:MDAchivedToSeparateFile/bl:number"))),
                      QStringLiteral("<bl:number sfa:number=\"1\" sfa:type=\"c\"/>"));
            EXPECT_EQ(attributes(WebEditorXml::elementAtPath(
                          metadata, QStringLiteral("bl:BLMetadataNeedsPublishUpdate/bl:number"))),
                      QStringLiteral("<bl:number sfa:number=\"2\" sfa:type=\"c\"/>"));
        }
        // Clears the sites folder, so that the next case's domain is made from nothing.
        QDir(sitesFolder()).removeRecursively();
    }
}

// An item's cover is a placeholder element around an image. The test checks that the placeholder
// is gone, that the image took its place on the page, and that the missing side was worked out
// from the real item.
TEST_F(WebEditorPublishing, CoversTakeTheirPlaceInTheItemWithTheirSizes)
{
    ASSERT_TRUE(makeDomain());
    QUiWebPublishRun::Request run = request(QStringLiteral("Family"), {shelf(QStringLiteral("Books"), 1, 1)});
    run.libraryTemplatePath =
        writeTemplateBundle(home_->filePath(QStringLiteral("templates")), gridTemplate("bk:rows=\"2\""));
    Error error;
    ASSERT_TRUE(QUiWebPublishRun::run(std::move(run), nullptr, &error)) << error.toString().toStdString();
    const QJsonArray pages = judge(QStringLiteral("Family"))[QStringLiteral("libraryPages")].toArray();
    ASSERT_EQ(pages.size(), 1);
    // White space is dropped on reading, so that the children can be compared below as one
    // unbroken string.
    WebEditorXml::DocPtr page =
        WebEditorXml::parse(testsupport::readFile(pages[0].toObject()[QStringLiteral("path")].toString()), &error,
                            WebEditorXml::Whitespace::Drop);
    ASSERT_TRUE(page) << error.toString().toStdString();
    WebEditorXml::XPath xpath(page.get());
    // Matching by local name finds a leftover cover whatever its prefix or namespace is.
    EXPECT_TRUE(xpath.nodes(QStringLiteral("//*[local-name() = 'cover']")).isEmpty());

    // A 6 x 9 inch item: 80 wide gives 120 high, 90 high gives 60 wide.
    const QString uuid = item(1).uuid;
    struct Case {
        const char* id;
        const char* w;
        const char* h;
        const char* position;  // the first column of the first row: (10, 50)
    };
    // The side given as 0 follows from the proportions: 80 * 9 / 6 = 120 for the first and 90 * 6
    // / 9 = 60 for the second. Both images start at the same point, because their own positions
    // are (0, 0).
    for (const Case& c : {Case{"front", "80", "120", "sfa:x=\"10\" sfa:y=\"50\""},
                          Case{"thumb", "60", "90", "sfa:x=\"10\" sfa:y=\"50\""}}) {
        SCOPED_TRACE(c.id);
        // The item's identifier is added straight after the template's ID with no separator. The
        // image has to be a direct child of the main layer, which it is not as long as its cover
        // element is around it.
        const QList<WebEditorXml::Node*> images = xpath.nodes(
            QStringLiteral("//bl:main-layer/sf:image[@sfa:ID = '%1']").arg(QString::fromLatin1(c.id) + uuid));
        ASSERT_EQ(images.size(), 1);
        const QString size =
            QStringLiteral("sfa:w=\"%1\" sfa:h=\"%2\"").arg(QString::fromLatin1(c.w), QString::fromLatin1(c.h));
        // The size is part of the file name, so the two covers of the one item do not write over
        // each other.
        const QString file =
            QStringLiteral("Covers/%1-%2x%3.png").arg(uuid, QString::fromLatin1(c.w), QString::fromLatin1(c.h));
        // The size is repeated in four places and the file name in two, and they must agree. The
        // text is compared exactly, so the order of elements and attributes counts: the sizes come
        // after the position that was already there.
        const QString expected =
            QStringLiteral("<sf:geometry><sf:position %1/><sf:naturalSize %2/><sf:size %2/></sf:geometry>"
                           "<sf:unfiltered><sf:data sf:path=\"%3\" sf:displayname=\"%3\"/><sf:size %2/></sf:unfiltered>"
                           "<sf:filtered-image><sf:extent><sfa:rect %2 sfa:x=\"0\" sfa:y=\"0\"/></sf:extent>"
                           "</sf:filtered-image>")
                .arg(QString::fromLatin1(c.position), size, file);
        QString children;
        for (WebEditorXml::Node* child : WebEditorXml::childElements(images[0]))
            children += QString::fromUtf8(WebEditorXml::serializeNode(child));
        EXPECT_EQ(children, expected);
        EXPECT_TRUE(QFileInfo(QDir(domainPath()).filePath(file)).isFile());
    }
}

// New pages get new identifiers by default, so equal contents after a second run also mean that
// the earlier pages' identifiers were taken up again.
TEST_F(WebEditorPublishing, PublishingAgainChangesNothingButTimeStamps)
{
    ASSERT_TRUE(makeDomain());
    ASSERT_TRUE(publish(QStringLiteral("Family"), library()));
    const QMap<QString, QByteArray> once = folderContents(domainPath());
    ASSERT_TRUE(publish(QStringLiteral("Family"), library()));
    const QMap<QString, QByteArray> twice = folderContents(domainPath());
    // The same names on both sides show that the second run left no extra pages, covers or moved
    // index behind.
    EXPECT_EQ(once.keys(), twice.keys());
    // Compared file by file, so that a failure names the file that differs.
    for (auto file = once.cbegin(); file != once.cend(); ++file)
        EXPECT_EQ(twice.value(file.key()), file.value()) << file.key().toStdString();
}

// A library published before must be replaced by the new one, even if the new one has fewer pages
// and another first shelf.
TEST_F(WebEditorPublishing, EarlierLibraryPagesAreReplacedInTheirPlace)
{
    // The earlier run's two pages side by side, and (as a damaged index
    // may have them) one inside the other.
    for (const bool nested : {false, true}) {
        SCOPED_TRACE(nested ? "nested" : "side by side");
        // The index is asked for uncompressed because the nested case edits its bytes directly.
        ASSERT_TRUE(makeDomain({QStringLiteral("--library-pages"), QStringLiteral("--plain-index")}));
        // Moves one closing tag. The tag between the two pages is taken out and put in just before
        // the closing tag of "Books", so the first page now ends after the second. The document
        // stays well-formed, but removing the outer page takes the inner one with it.
        if (nested) {
            QByteArray index = testsupport::readFile(indexPath());
            const QByteArray books = "<bl:site-page sf:name=\"Books\"";
            const QByteArray close = "</bl:site-page>";
            // The two pages must touch, with nothing between them, for this search to succeed.
            const qsizetype at = index.indexOf(close + books);
            // A search that finds nothing gives -1, and removing from there would spoil the index
            // in another way than intended.
            ASSERT_GE(at, 0);
            index.remove(at, close.size());
            // The positions are looked up again, because the removal has shifted everything after
            // it.
            index.insert(index.indexOf(close, index.indexOf(books)), close);
            ASSERT_TRUE(testsupport::writeFile(indexPath(), index));
        }
        // Three items fill a single page, so two old pages give way to one.
        ASSERT_TRUE(publish(QStringLiteral("Travel"), {shelf(QStringLiteral("Games"), 1, 3)}));
        const QJsonObject found = judge(QStringLiteral("Travel"));
        // The site's own page is still there, and no page named "Books" is left over from the
        // earlier run.
        EXPECT_EQ(jsonStrings(found[QStringLiteral("siteNodes")]),
                  (QStringList{QStringLiteral("Journeys"), QStringLiteral("Library")}));
        // The page kept the identifier of the first old page.
        const QJsonArray pages = found[QStringLiteral("libraryPages")].toArray();
        ASSERT_EQ(pages.size(), 1);
        // The new page takes over the old identifier, so a link made to the old first page still
        // names a page that exists.
        EXPECT_EQ(pages[0].toObject()[QStringLiteral("id")].toString(),
                  QStringLiteral("514C6232-0000-4000-8000-00000000AAA1"));
        QDir(sitesFolder()).removeRecursively();
    }
}

// Four ways for a publish to end early, from before the start to the last files. In each the whole
// domain is compared, file by file, with what it was before the attempt.
TEST_F(WebEditorPublishing, CancelFailureAndEmptyLibraryLeaveTheDomainAsItWas)
{
    struct Case {
        const char* name;
        bool cancel;
        bool coversFolderIsAFile;
        bool empty;
        // Published once before; the second publish, of other items, meets
        // a folder where a shared-library file goes, after it has written
        // the pages and covers the first one made.
        bool republishMeetsAFolder;
        const char* description;  // part of the error's description; empty for a cancel
    };
    // Each error text names the step that failed, so a failure at some other step does not pass
    // for the expected one.
    const Case cases[] = {
        {"cancelled", true, false, false, false, ""},
        {"a folder cannot be made", false, true, false, false, "creating cover directory"},
        {"no pages", false, false, true, false, "paginating: There are no pages!"},
        {"a republish fails at its last files", false, false, false, true, "writing shared library files"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(makeDomain());
        if (c.coversFolderIsAFile) {
            // A plain file now has the name the cover folder needs, so the folder cannot be made.
            ASSERT_TRUE(testsupport::writeFile(QDir(domainPath()).filePath(QStringLiteral("Covers")), "in the way"));
        }
        if (c.republishMeetsAFolder) {
            ASSERT_TRUE(publish(QStringLiteral("Family"), library()));
            const QString dump = QDir(domainPath()).filePath(QStringLiteral("Sharing/library.dump"));
            // The file has to go before a folder of the same name can take its place. With
            // something inside it, the folder cannot simply be replaced by a file either.
            ASSERT_TRUE(QFile::remove(dump));
            ASSERT_TRUE(testsupport::writeFile(dump + QStringLiteral("/in the way"), "a folder"));
        }
        // Taken after the obstacles are in place, so that they count as part of the domain to be
        // kept.
        const QMap<QString, QByteArray> before = folderContents(domainPath());
        const std::shared_ptr<Progress> progress = Progress::create();
        // Cancelled before the run begins, so the first look at the progress must end it.
        if (c.cancel)
            progress->cancel();
        Error error;
        // The republish uses other items than the first publish did. With the same ones the pages
        // would come out equal, and a run that failed to put the old files back would go
        // unnoticed.
        const auto shelves = c.empty  ? QList<QUiWebPublishRun::Shelf>{shelf(QStringLiteral("Empty"), 0, 0)}
            : c.republishMeetsAFolder ? QList<QUiWebPublishRun::Shelf>{shelf(QStringLiteral("Games"), 1, 3)}
                                      : library();
        EXPECT_FALSE(publish(QStringLiteral("Family"), shelves, progress.get(), &error));
        if (c.cancel) {
            // A cancel has its own code and no description to check, while the real failures come
            // in the publisher's error domain.
            EXPECT_EQ(error.code(), Error::UserCancelledError);
        } else {
            EXPECT_EQ(error.domain(), QUiWebDomain::ErrorDomain);
            EXPECT_TRUE(error.localizedDescription().contains(QLatin1String(c.description)))
                << error.toString().toStdString();
        }
        // Named, the files that differ: the contents are too long to show.
        const QMap<QString, QByteArray> after = folderContents(domainPath());
        QStringList differing;
        // The names from both sides are joined, so a file that was added counts as well as one
        // that was removed.
        for (const QString& name :
             QSet<QString>(before.keyBegin(), before.keyEnd()) + QSet<QString>(after.keyBegin(), after.keyEnd())) {
            // A missing file reads as "(none)", which keeps it apart from a file that exists but
            // is empty.
            if (before.value(name, "(none)") != after.value(name, "(none)"))
                differing.append(name);
        }
        // A set has no fixed order, so the names are sorted to give the same message each time.
        differing.sort();
        EXPECT_EQ(differing.join(u'\n').toStdString(), "");
        QDir(sitesFolder()).removeRecursively();
    }
}

// The real size of an item decides the missing side of its cover, and a width of zero gives no
// proportion to work with.
TEST_F(WebEditorPublishing, CoverSizesFollowTheItemsRealProportions)
{
    ASSERT_TRUE(makeDomain());
    QUiWebPublishRun::Shelf shelf{QStringLiteral("Odd"), {item(1, QSizeF(4, 8)), item(2, QSizeF(0, 5))}};
    ASSERT_TRUE(publish(QStringLiteral("Family"), {shelf}));
    // The template's covers are 80 wide with no height: 4 x 8 inches gives
    // 160; a zero real width keeps the height zero.
    const QStringList covers = QDir(QDir(domainPath()).filePath(QStringLiteral("Covers"))).entryList(QDir::Files);
    // The directory lists its files by name, so the two come in the order of their identifiers.
    // The second cover is still written, with the 0 in its name.
    EXPECT_EQ(covers,
              (QStringList{QStringLiteral("4B1C2D3E-0000-4000-8000-000000000001-80x160.png"),
                           QStringLiteral("4B1C2D3E-0000-4000-8000-000000000002-80x0.png")}));
}

// A cover that fails must not stop the publish or leave a page pointing to a file that is not
// there.
TEST_F(WebEditorPublishing, ACoverThatCannotBeDrawnIsWrittenAsAGreySquare)
{
    ASSERT_TRUE(makeDomain());
    // No drawing at all, a drawing that gives nothing, and a real one.
    QUiWebPublishRun::Item none = item(1);
    // With no function to call at all, the publisher has to check before it calls.
    none.cover = nullptr;
    QUiWebPublishRun::Item nothing = item(2);
    // Drawing has two steps: the outer function takes a number and returns a second function,
    // which gives the image. Here both steps work but the image is null, so the failure shows just
    // in the result.
    nothing.cover = [](int) -> std::function<QImage()> { return [] { return QImage(); }; };
    QUiWebPublishRun::Shelf shelf{QStringLiteral("Some"), {none, nothing, item(3)}};
    ASSERT_TRUE(publish(QStringLiteral("Family"), {shelf}));
    // Each cover a page refers to must exist, the two that could not be drawn included.
    for (const QJsonValue& page : judge(QStringLiteral("Family"))[QStringLiteral("libraryPages")].toArray())
        EXPECT_TRUE(jsonStrings(page.toObject()[QStringLiteral("missingCovers")]).isEmpty());
    const QDir covers(QDir(domainPath()).filePath(QStringLiteral("Covers")));
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        // The number is padded with zeros to 12 digits, so 1 becomes 000000000001, the last group
        // of the item's identifier. The size in the name is that of a 6 x 9 item at 80 wide.
        const QImage cover(
            covers.filePath(QStringLiteral("4B1C2D3E-0000-4000-8000-%1-80x120.png").arg(n, 12, 10, QLatin1Char('0'))));
        ASSERT_FALSE(cover.isNull());
        const bool drawn = n == 3;
        if (!drawn) {
            EXPECT_EQ(cover.size(), QSize(80, 120));
        }
        // One comparison serves both ways: the middle is grey for items 1 and 2, and must not be
        // grey for item 3, whose drawing worked.
        EXPECT_EQ(cover.pixelColor(40, 60) == QColor(0xd8, 0xd8, 0xd8), !drawn);
    }
}

}  // namespace
