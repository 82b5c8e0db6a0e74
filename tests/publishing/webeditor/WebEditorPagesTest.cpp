// The page template made from a blank page and a library template, the
// generated pages and their navigation, on small documents written here.

#include "QUiWebPageHolder.h"
#include "QUiWebPageTemplate.h"
#include "WebEditorTestSupport.h"
#include "WebEditorXml.h"

#include <QSet>

#include <libxml/tree.h>

#include <gtest/gtest.h>

namespace {

using namespace WebEditorXml;

// Root elements built here carry these three declarations, so a fragment pasted inside can use the
// prefixes freely. The same URIs are what the item text must end up with once the library
// template's own have been mapped.
const char* const EditorNamespaces = "xmlns:bl=\"urn:t:bl\" xmlns:sf=\"urn:t:sf\" xmlns:sfa=\"urn:t:sfa\"";
// The library template is written with other URIs for the editor's names,
// as the shipped ones are: they must be taken as the blank page's.
const char* const TemplateNamespaces =
    "xmlns:bk=\"urn:t:bk\" xmlns:bl=\"urn:other:bl\" xmlns:sf=\"urn:other:sf\" xmlns:sfa=\"urn:other:sfa\"";

// The vertical place comes first in the arguments and the height second, though the markup writes
// the size before the position. The lower edge is y + h, so shape(60, 40, "Title") ends at 100,
// the figure the padding cases build on.
QByteArray shape(int y, int h, const char* text)
{
    // Each arg() call fills the lowest numbered marker left, so the order height, top, text must
    // match %1, %2, %3. The text goes in last, so a percent marker inside it could not be taken by
    // a number.
    return QStringLiteral("<sf:drawable-shape><sf:geometry><sf:size sfa:w=\"100\" sfa:h=\"%1\"/>"
                          "<sf:position sfa:x=\"0\" sfa:y=\"%2\"/></sf:geometry><sf:text><sf:p><sf:ghost-text>%3"
                          "</sf:ghost-text></sf:p></sf:text></sf:drawable-shape>")
        .arg(h)
        .arg(y)
        .arg(QString::fromLatin1(text))
        .toUtf8();
}

// A blank page; `layers` goes inside bl:drawables.
DocPtr blankPage(const QByteArray& layers)
{
    // The layers are pasted in as they are, so they must be well-formed and keep to the declared
    // prefixes. The style sheet holds what the tests look for later: 640 as the width to fall back
    // on, a visible navigation bar, and one custom-space-color inside another, so that taking out
    // the outer one must not trip over the inner. The anonymous styles start empty, which lets a
    // test count what was added.
    const QByteArray text = QByteArray("<bl:document ") + EditorNamespaces
        + "><bl:theme/><bl:site-page sf:name=\"Blank\">"
          "<sf:stylesheet sfa:ID=\"theme\"><sf:styles><sf:page-style><sf:property-map>"
          "<sf:body-region-minimum-width><sf:number sfa:number=\"640\"/></sf:body-region-minimum-width>"
          "<sf:generic-navigation-bar-attributes><sf:drawable-attributes>"
          "<bl:taggeddrawable-attributes bl:pageStyle-visible=\"true\"/></sf:drawable-attributes>"
          "</sf:generic-navigation-bar-attributes><sfa:custom-space-color><sfa:custom-space-color/>"
          "</sfa:custom-space-color></sf:property-map></sf:page-style></"
          "sf:styles>"
          "<sf:anon-styles/></sf:stylesheet>"
          "<bl:metadata><bl:MDUUID><bl:string sfa:string=\"x\"/></bl:MDUUID></bl:metadata>"
          "<bl:drawables>"
        + layers + "</bl:drawables><sf:stylesheet-ref sfa:IDREF=\"theme\"/></bl:site-page></bl:document>";
    // A function that returns a value cannot use ASSERT, so a parse failure is recorded here and a
    // null document goes back to the caller.
    Error error;
    DocPtr doc = parse(text, &error, Whitespace::Drop);
    EXPECT_TRUE(doc) << error.toString().toStdString();
    return doc;
}

// The fragments land in the order styles, page, navigation, item. An empty item stands for the
// default one, whose drawable links to its own ID, so that both ends of the reference have to be
// renamed together. Its cover is 80 wide with a height of 0.
DocPtr libraryTemplate(const QByteArray& page, const QByteArray& navigation = {}, const QByteArray& item = {})
{
    const QByteArray text = QByteArray("<bk:library-template ") + TemplateNamespaces
        + "><bk:styles>"
          "<sf:paragraph-style sfa:ID=\"s\"/></bk:styles>"
        + page + navigation
        + (item.isEmpty() ? QByteArray("<bk:item bk:height=\"100\"><sf:drawable-shape sfa:ID=\"title\" sf:style=\"s\">"
                                       "<sf:geometry><sf:position sfa:x=\"1\" sfa:y=\"2\"/></sf:geometry>"
                                       "<sf:link sfa:IDREF=\"title\"/></sf:drawable-shape>"
                                       "<bk:cover sfa:w=\"80\" sfa:h=\"0\"><sf:image/></bk:cover></bk:item>")
                          : item)
        + "</bk:library-template>";
    Error error;
    DocPtr doc = parse(text, &error, Whitespace::Drop);
    EXPECT_TRUE(doc) << error.toString().toStdString();
    return doc;
}

// This text is handed over apart from the library template, so it declares its prefixes itself,
// again with other URIs for the editor's names. It brings one style, "m", beside the library's
// "s".
const QByteArray Magic = "<bk:magic xmlns:bk=\"urn:t:bk\" xmlns:sf=\"urn:other:sf\" xmlns:sfa=\"urn:other:sfa\">"
                         "<bk:magic-styles><sf:graphic-style sfa:ID=\"m\"/></bk:magic-styles>"
                         "<bk:magic-drawables><sf:drawable-shape><sf:geometry><sf:position sfa:x=\"0\" sfa:y=\"0\"/>"
                         "</sf:geometry></sf:drawable-shape></bk:magic-drawables></bk:magic>";

// Both documents are given away to the template, so each call needs freshly parsed ones. A failure
// is recorded with its error and null is returned; callers assert on the result before they use
// it.
std::unique_ptr<QUiWebPageTemplate> makeTemplate(DocPtr blank, DocPtr library, const QByteArray& magic = Magic)
{
    Error error;
    std::unique_ptr<QUiWebPageTemplate> made =
        QUiWebPageTemplate::make(std::move(blank), std::move(library), &error, magic);
    EXPECT_TRUE(made) << error.toString().toStdString();
    return made;
}

// Each case makes a template from one blank page and one bk:page element, then checks the grid,
// the width, the top padding and where the main layer stands among the drawables.
TEST_F(WebEditorPublishing, PageTemplateGridTitleAndMainLayer)
{
    // The 700 here is the expected width of the cases that use this layer, since their blank pages
    // have no other layer to take a width from.
    const QByteArray navigation = "<bl:navigation-layer bl:origin-x=\"0\" bl:origin-y=\"0\" bl:size-width=\"700\" "
                                  "bl:size-height=\"40\"/>";
    struct Case {
        const char* name;
        QByteArray layers;
        QByteArray page;
        int columns, rows, width;
        double topPadding;
        const char* mainLayerAfter;  // the element before the main layer, "" for first
    };
    // The top padding is the template's own plus the lower edge of the title: 5 + (60 + 40) = 105.
    // The edges 460 + 40 = 500 and 0 + 1 = 1 are the limits at which nothing is added. In the
    // nested case the outer drawable would end at 400, so 105 shows that the inner one was
    // measured.
    const Case cases[] = {
        {"zero columns are one", navigation, "<bk:page bk:columns=\"0\" bk:rows=\"3\" bk:padding-top=\"5\"/>", 1, 3,
         700, 5, "bl:navigation-layer"},
        {"missing rows are none", navigation, "<bk:page bk:columns=\"2\"/>", 2, 0, 700, 0, "bl:navigation-layer"},
        {"title in the main layer adds its top",
         "<bl:main-layer bl:size-width=\"500\">" + shape(60, 40, "Title") + "</bl:main-layer>",
         "<bk:page bk:padding-top=\"5\"/>", 1, 0, 500, 105, ""},
        {"a page top of exactly 500 adds nothing",
         "<bl:main-layer bl:size-width=\"500\">" + shape(460, 40, "Title") + "</bl:main-layer>", "<bk:page/>", 1, 0,
         500, 0, ""},
        {"a page top of exactly 1 adds nothing",
         "<bl:main-layer bl:size-width=\"500\">" + shape(0, 1, "Title") + "</bl:main-layer>", "<bk:page/>", 1, 0, 500,
         0, ""},
        {"no header nor navigation layer: the body's minimum width", "<bl:footer-layer/>", "<bk:page/>", 1, 0, 640, 0,
         ""},
        // Only the drawable that holds the title counts, not a group around it.
        {"a title in a drawable inside another adds the inner one's bottom",
         "<bl:main-layer bl:size-width=\"500\"><sf:drawable-shape><sf:geometry><sf:size sfa:w=\"600\" sfa:h=\"300\"/>"
         "<sf:position sfa:x=\"0\" sfa:y=\"100\"/></sf:geometry>"
             + shape(60, 40, "Title") + "</sf:drawable-shape></bl:main-layer>",
         "<bk:page bk:padding-top=\"5\"/>", 1, 0, 500, 105, ""},
        {"a title without a size adds nothing",
         "<bl:main-layer bl:size-width=\"500\"><sf:drawable-shape><sf:geometry><sf:position sfa:x=\"0\" sfa:y=\"60\"/>"
         "</sf:geometry><sf:p><sf:ghost-text>Title</sf:ghost-text></sf:p></sf:drawable-shape></bl:main-layer>",
         "<bk:page bk:padding-top=\"5\"/>", 1, 0, 500, 5, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Parsed anew for each case, because the template takes both documents over.
        std::unique_ptr<QUiWebPageTemplate> made = makeTemplate(blankPage(c.layers), libraryTemplate(c.page));
        ASSERT_TRUE(made);
        EXPECT_EQ(made->numberOfColumns(), c.columns);
        EXPECT_EQ(made->mediaPerColumn(), c.rows);
        EXPECT_EQ(made->pageWidth(), c.width);
        // The top padding is read as the height of the upper right padding.
        EXPECT_EQ(made->paddingUpperRight().height(), c.topPadding);
        Node* drawables = elementForName(made->pageTemplateElement(), QStringLiteral("bl:drawables"));
        Node* main = elementForName(drawables, QStringLiteral("bl:main-layer"));
        ASSERT_TRUE(main);
        // A first child has no previous sibling, so this is null where the table gives "". With
        // the footer layer alone, that means the new main layer goes before the footer, while with
        // a navigation layer it goes after it.
        Node* before = main->prev;
        EXPECT_EQ(qualifiedName(before), QString::fromLatin1(c.mainLayerAfter));
        // The page is a page document of its own, without the theme's
        // colours and with the shared style sheet's identity.
        Node* root = rootElement(made->pageTemplateDocument());
        EXPECT_EQ(qualifiedName(root), QStringLiteral("bl:child-document"));
        EXPECT_FALSE(elementForName(root, QStringLiteral("bl:theme")));
        // The whole text is searched rather than one element looked up, so a colour left behind at
        // any depth would show, the inner of the two nested ones included.
        EXPECT_FALSE(serialize(made->pageTemplateDocument()).contains("custom-space-color"));
        // The blank page's reference said "theme". It has to change along with the style sheet's
        // identity, or the page would point to a sheet it does not have.
        EXPECT_EQ(attributeValue(elementForName(made->pageTemplateElement(), QStringLiteral("sf:stylesheet-ref")),
                                 QStringLiteral("sfa:IDREF")),
                  QStringLiteral("SFSStylesheet-0"));
    }
}

// The item is kept as text with a token in its identifiers, so that copies of it on one page can
// be told apart once the token is replaced. The test also covers the header's title, the joined
// styles and a magic drawable that cannot be read.
TEST_F(WebEditorPublishing, ItemIdentifiersAndCoversAreReadyToFill)
{
    std::unique_ptr<QUiWebPageTemplate> made =
        makeTemplate(blankPage("<bl:header-layer>" + shape(10, 20, "Head") + "</bl:header-layer>"),
                     libraryTemplate("<bk:page bk:columns=\"2\" bk:rows=\"2\"/>"));
    ASSERT_TRUE(made);
    const QString item = made->itemTemplateString();
    // The item's own ID and the reference to it both carry the token.
    EXPECT_TRUE(item.contains(QStringLiteral("sfa:ID=\"title__uuidReplacementToken__\"")));
    // If the reference stayed plain "title", it would lead nowhere once the ID it names had
    // changed.
    EXPECT_TRUE(item.contains(QStringLiteral("sfa:IDREF=\"title__uuidReplacementToken__\"")));
    // The path starts at the item itself, so it can be followed in each filled copy. The template
    // has one cover, hence one path.
    EXPECT_EQ(made->coverXPaths(), QStringList{QStringLiteral("bk:item[1]/bk:cover[1]")});
    EXPECT_EQ(made->rowHeight(), 100);
    // The item text stands alone and its editor names are the blank page's.
    Error error;
    // Parsing the string alone shows that the namespace declarations came along with it; cut out
    // of its document without them, the prefixes would be undeclared.
    DocPtr parsed = parse(item.toUtf8(), &error);
    ASSERT_TRUE(parsed) << error.toString().toStdString();
    EXPECT_TRUE(serialize(parsed.get()).contains("xmlns:sf=\"urn:t:sf\""));
    // The header's title reads "Library"; the template's and the magic
    // drawable's styles joined the page's.
    EXPECT_TRUE(serialize(made->pageTemplateDocument()).contains(">Library<"));
    Node* anon = elementAtPath(made->pageTemplateElement(), QStringLiteral("sf:stylesheet/sf:anon-styles"));
    // The blank page begins with no anonymous styles, so the two are "s" from the library template
    // and "m" from the magic drawable.
    EXPECT_EQ(childElements(anon).size(), 2);
    ASSERT_TRUE(made->magicElement());

    // Without the magic drawable the template cannot be made.
    Error failure;
    // The unfinished tag is the one bad input here, as both documents are good, so the error must
    // come from reading the magic drawable.
    EXPECT_FALSE(QUiWebPageTemplate::make(blankPage("<bl:footer-layer/>"), libraryTemplate("<bk:page/>"), &failure,
                                          "<not-closed"));
    EXPECT_EQ(failure.localizedDescription(), QStringLiteral("Unable to load iWeb magic"));
}

// The "bl:number" sfa:number of metadata entry `entry` of `page`; "(none)"
// when the entry is missing.
QString metadataNumber(Node* page, const QString& entry)
{
    // A missing entry gives "(none)" instead of an empty string, so a test can tell an entry that
    // was never written from one that holds 0.
    Node* metadata = elementForName(page, QStringLiteral("bl:metadata"));
    Node* number = elementAtPath(metadata, entry + QStringLiteral("/bl:number"));
    return number ? attributeValue(number, QStringLiteral("sfa:number")) : QStringLiteral("(none)");
}

// Two settings of the template are kept apart: hide-navbar turns off the bar's visibility in the
// page style, and hide-from-navbar writes a 0 in the page's metadata. The index page must override
// both.
TEST_F(WebEditorPublishing, NavigationBarAndNavigatorFollowTheTemplateExceptOnTheIndexPage)
{
    struct Case {
        const char* name;
        QByteArray navigation;
        const char* barVisible;  // on the template's pages
        const char* inNavigator;  // likewise
    };
    // With an attribute missing or "false" the page stays as the blank one had it: the bar visible
    // and no navigator entry at all, rather than an entry of 1.
    const Case cases[] = {
        {"no navigation", {}, "true", "(none)"},
        {"shown everywhere", "<bk:navigation bk:height=\"0\" bk:hide-navbar=\"false\" bk:hide-from-navbar=\"false\"/>",
         "true", "(none)"},
        {"the editor's bar hidden", "<bk:navigation bk:height=\"0\" bk:hide-navbar=\"true\"/>", "false", "(none)"},
        {"left out of the editor's navigator", "<bk:navigation bk:height=\"0\" bk:hide-from-navbar=\"true\"/>", "true",
         "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QUiWebPageTemplate> made =
            makeTemplate(blankPage("<bl:footer-layer/>"), libraryTemplate("<bk:page/>", c.navigation));
        ASSERT_TRUE(made);
        const QString visible = QStringLiteral("bl:pageStyle-visible");
        // Both holders are made from the same template document, so what is done to one page must
        // not reach the other or the template.
        QUiWebPageHolder other(made->pageTemplateDocument());
        other.setName(QStringLiteral("Books 2"));
        EXPECT_EQ(attributeValue(QUiWebPageTemplate::navigationBarStyle(other.iWebPageElement()), visible),
                  QString::fromLatin1(c.barVisible));
        EXPECT_EQ(metadataNumber(other.iWebPageElement(), QStringLiteral("bl:BLMetadataIsInNavigator")),
                  QString::fromLatin1(c.inNavigator));

        // The index page is the active one, shows the editor's bar and is in
        // its navigator, whatever the template says for the others.
        QUiWebPageHolder index(made->pageTemplateDocument());
        index.setAsIndexPage(nullptr);
        Node* page = index.iWebPageElement();
        EXPECT_EQ(index.name(), QStringLiteral("Library"));
        // The index page gets its name and its published file name without a call to setName().
        EXPECT_EQ(stringValue(elementForName(index.metadataElement(), QStringLiteral("bl:MDPublishedPathComponent"))),
                  QStringLiteral("Library.html"));
        EXPECT_EQ(attributeValue(QUiWebPageTemplate::navigationBarStyle(page), visible), QStringLiteral("true"));
        EXPECT_EQ(metadataNumber(page, QStringLiteral("bl:MDActive")), QStringLiteral("1"));
        // Checked after the index page was set, to show that the active mark did not spread to the
        // page made earlier from the same template.
        EXPECT_EQ(metadataNumber(other.iWebPageElement(), QStringLiteral("bl:MDActive")), QStringLiteral("(none)"));
        // Compared as text, because the number's type attribute matters here too and
        // metadataNumber() reads the value alone.
        EXPECT_TRUE(serializeNode(elementForName(index.metadataElement(), QStringLiteral("bl:BLMetadataIsInNavigator")))
                        .contains("<bl:number sfa:number=\"1\" sfa:type=\"c\"/>"));
        // The index's entry for the page carries the same metadata.
        Node* entry = index.indexPageElement();
        // The index lists the page in an element separate from the page's own, so each change to
        // the metadata has to reach both.
        EXPECT_EQ(metadataNumber(entry, QStringLiteral("bl:BLMetadataIsInNavigator")), QStringLiteral("1"));
        EXPECT_EQ(attributeValue(entry, QStringLiteral("sf:name")), QStringLiteral("Library"));
        remove(entry);
    }
}

// Goes from the theme's raw page through blankPageFromData() to finished pages, with metadata that
// is full, partial or absent, and expects the same entries at the end in all three cases.
TEST_F(WebEditorPublishing, BlankPageMetadataAndEveryPagesUpdateMark)
{
    struct Case {
        const char* name;
        QByteArray metadata;  // of the theme's blank page
    };
    const Case cases[] = {
        {"the theme's own metadata",
         "<bl:metadata><bl:MDUUID><bl:string sfa:string=\"theme\"/></bl:MDUUID><bl:BLMetadataNeedsPublishUpdate>"
         "<bl:number sfa:number=\"0\" sfa:type=\"c\"/></bl:BLMetadataNeedsPublishUpdate></bl:metadata>"},
        {"no update mark", "<bl:metadata><bl:MDUUID><bl:string sfa:string=\"theme\"/></bl:MDUUID></bl:metadata>"},
        // Without its identifier entry the next publish could not find
        // the page again to replace it.
        {"no metadata at all", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written out here because blankPage() has fixed metadata. This page has no style sheet
        // and no layers either, and a template must still come of it.
        const QByteArray text = QByteArray("<bl:document ") + EditorNamespaces + "><bl:site-page sf:name=\"Blank\">"
            + c.metadata + "<bl:drawables/></bl:site-page></bl:document>";
        Error error;
        DocPtr blank = QUiWebPageTemplate::blankPageFromData(text, QStringLiteral("Plain White"), &error);
        ASSERT_TRUE(blank) << error.toString().toStdString();
        // A page kept in a file of its own, of the theme it was made with:
        // the two entries come last, in this order.
        Node* metadata = elementAtPath(rootElement(blank.get()), QStringLiteral("bl:site-page/bl:metadata"));
        const QList<Node*> entries = childElements(metadata);
        // The next check counts back two from the end, so a shorter list has to stop the test
        // first.
        ASSERT_GE(entries.size(), 2);
        // An exact text match also shows that the new entry uses the prefixes declared further up
        // and brings no declarations of its own.
        EXPECT_EQ(serializeNode(entries[entries.size() - 2]),
                  "<bl:MDTemplateThemeName><bl:string sfa:string=\"Plain White\"/></bl:MDTemplateThemeName>");
        EXPECT_EQ(serializeNode(entries.last()),
                  "<bl:MDAchivedToSeparateFile><bl:number sfa:number=\"1\" sfa:type=\"c\"/>"
                  "</bl:MDAchivedToSeparateFile>");
        // The document is given away here, so the metadata nodes found in it above are not used
        // again.
        std::unique_ptr<QUiWebPageTemplate> made = makeTemplate(std::move(blank), libraryTemplate("<bk:page/>"));
        ASSERT_TRUE(made);
        for (const bool isIndex : {true, false}) {
            QUiWebPageHolder page(made->pageTemplateDocument());
            if (isIndex)
                page.setAsIndexPage(nullptr);
            else
                page.setName(QStringLiteral("Books"));
            // The mark is 2 whether the theme had it at 0 or had none, so an old value is replaced
            // and a missing entry is made.
            EXPECT_EQ(metadataNumber(page.iWebPageElement(), QStringLiteral("bl:BLMetadataNeedsPublishUpdate")),
                      QStringLiteral("2"));
            // The theme's own identifier, "theme", must give way to the page's. Two pages that
            // kept it could not be told apart.
            EXPECT_EQ(attributeValue(elementAtPath(page.metadataElement(), QStringLiteral("bl:MDUUID/bl:string")),
                                     QStringLiteral("sfa:string")),
                      page.uuidString());
        }
    }

    // A page whose root does not declare the editor's names is not made.
    Error error;
    // This root declares "bl" but neither "sf" nor "sfa". It reads as XML without trouble, so the
    // refusal comes later, in make(), and the reason names the missing prefix.
    DocPtr foreign = QUiWebPageTemplate::blankPageFromData(
        "<bl:document xmlns:bl=\"urn:t:bl\"><bl:site-page><bl:drawables/></bl:site-page></bl:document>",
        QStringLiteral("Plain White"), &error);
    ASSERT_TRUE(foreign);
    EXPECT_FALSE(QUiWebPageTemplate::make(std::move(foreign), libraryTemplate("<bk:page/>"), &error, Magic));
    EXPECT_TRUE(error.localizedFailureReason().contains(QStringLiteral("\"sf\""))) << error.toString().toStdString();
}

// Identifiers must differ between pages of one template, while the published name follows the
// page's name in a form fit for a file.
TEST_F(WebEditorPublishing, PagesHaveTheirOwnIdentifiersAndPublishedNames)
{
    std::unique_ptr<QUiWebPageTemplate> made =
        makeTemplate(blankPage("<bl:footer-layer/>"), libraryTemplate("<bk:page/>"));
    ASSERT_TRUE(made);
    QSet<QString> seen;
    // An identifier has the 36 characters of a UUID in text form. The first group is fixed and
    // marks the page as a generated one, so the difference between pages has to come from the
    // rest.
    for (int i = 0; i < 20; ++i) {
        QUiWebPageHolder page(made->pageTemplateDocument());
        EXPECT_EQ(page.uuidString().size(), 36);
        EXPECT_TRUE(page.uuidString().startsWith(QStringLiteral("514C6232-")));
        // The page element's own ID is the same string, which is what lets links and index entries
        // refer to the page.
        EXPECT_EQ(attributeValue(page.iWebPageElement(), QStringLiteral("sfa:ID")), page.uuidString());
        seen.insert(page.uuidString());
    }
    EXPECT_EQ(seen.size(), 20);

    QUiWebPageHolder page(made->pageTemplateDocument());
    struct Case {
        QString name, published;
    };
    // A space and a tab each become a hyphen and ".html" is added, while the page's name keeps
    // them. All three names are set on one page in turn, so each must replace the path written by
    // the one before.
    for (const Case& c : {Case{QStringLiteral("Board Games"), QStringLiteral("Board-Games.html")},
                          Case{QStringLiteral("Board Games 2"), QStringLiteral("Board-Games-2.html")},
                          Case{QStringLiteral("Tab\there"), QStringLiteral("Tab-here.html")}}) {
        page.setName(c.name);
        EXPECT_EQ(page.name(), c.name);
        EXPECT_EQ(stringValue(elementForName(page.metadataElement(), QStringLiteral("bl:MDPublishedPathComponent"))),
                  c.published);
    }
}

// The navigation is filled in for each page from two loops in the template, one over the shelves
// and one over the pages of the shelf the page belongs to. Separators must stand between entries
// and not after the last.
TEST_F(WebEditorPublishing, NavigationListsShelvesAndTheShelfsPages)
{
    // The shelf's name is given twice, one inside the other, as a careless
    // template may have it.
    const QByteArray navigation =
        "<bk:navigation bk:height=\"30\"><sf:drawable-shape><sf:geometry><sf:position sfa:x=\"0\" sfa:y=\"4\"/>"
        "</sf:geometry><sf:p><bk:each-shelf><sf:perma-link-field href=\"$link\"><bk:value-of bk:select=\"shelfName\">"
        "<bk:value-of bk:select=\"shelfName\"/></bk:value-of>"
        "</sf:perma-link-field><bk:separator><sf:br/></bk:separator></bk:each-shelf></sf:p>"
        "<sf:p><bk:current-shelf><bk:value-of bk:select=\"shelfName\"/><bk:each-page><sf:perma-link-field "
        "href=\"$link\">"
        "<bk:value-of bk:select=\"pageNumber\"/></sf:perma-link-field><bk:separator><sf:tab/></bk:separator>"
        "</bk:each-page></bk:current-shelf></sf:p></sf:drawable-shape></bk:navigation>";
    struct Case {
        const char* name;
        QList<int> pagesPerShelf;
        int separators;  // shelf separators on every page
        int pageSeparators;  // on the pages of the first shelf
        int pageLinks;  // on the pages of the first shelf
    };
    // Separators are one fewer than the entries: three shelves give 2, three pages give 2. A shelf
    // with a single page gets no page list, so its counts are 0 rather than one link. A page of
    // the second case therefore has 1 + 3 = 4 links.
    const Case cases[] = {
        {"one shelf of one page", {1}, 0, 0, 0},
        {"a shelf of three pages", {3}, 0, 2, 3},
        {"three shelves", {1, 2, 1}, 2, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The top padding of 10 and the drawable's own y of 4 give the 14 looked for at the end of
        // the loop.
        std::unique_ptr<QUiWebPageTemplate> made = makeTemplate(
            blankPage("<bl:footer-layer/>"), libraryTemplate("<bk:page bk:padding-top=\"10\"/>", navigation));
        ASSERT_TRUE(made);
        // This vector owns the pages and byShelf has plain pointers to them, so it must live as
        // long as the lists are in use.
        std::vector<std::unique_ptr<QUiWebPageHolder>> holders;
        QList<QList<QUiWebPageHolder*>> byShelf;
        QStringList names;
        for (qsizetype s = 0; s < c.pagesPerShelf.size(); ++s) {
            names << QStringLiteral("Shelf %1").arg(s);
            QList<QUiWebPageHolder*> pages;
            for (int p = 0; p < c.pagesPerShelf[s]; ++p) {
                holders.push_back(std::make_unique<QUiWebPageHolder>(made->pageTemplateDocument()));
                pages << holders.back().get();
            }
            byShelf << pages;
        }
        // Called when all the pages exist, since each page's links carry the identifiers of other
        // pages.
        appendNavigationToPageHolders(byShelf, names, *made);
        for (QUiWebPageHolder* page : byShelf.first()) {
            // The blank page had just a footer layer, so this main layer was added by the template
            // and holds the filled navigation.
            const QByteArray text = serializeNode(page->mainLayer());
            EXPECT_EQ(text.count("<sf:br/>"), c.separators);
            EXPECT_EQ(text.count("<sf:tab/>"), c.pageSeparators);
            EXPECT_EQ(text.count("href=\"perma://BLPageReference/"), qsizetype(names.size()) + c.pageLinks);
            // No template element may stay on a finished page. That goes for the shelf name inside
            // the other one too: replacing the outer element takes the inner away with it.
            EXPECT_FALSE(text.contains("bk:"));
            EXPECT_FALSE(text.contains("$link"));
            // Every shelf leads to its first page.
            for (const QList<QUiWebPageHolder*>& shelf : byShelf)
                EXPECT_TRUE(text.contains(("perma://BLPageReference/" + shelf.first()->uuidString()).toUtf8()));
            // Moved down by the page's top padding less the bar's height.
            EXPECT_TRUE(text.contains("sfa:y=\"14\""));
        }
    }
}

}  // namespace
