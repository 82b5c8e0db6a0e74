// Page templates read once through libxml2, pages written around their
// item row, and the templates that ship: valid pages a browser reads
// without a parse error, and print styles that printing can fill.

#include "QUHTMLPageTemplate.h"
#include "QUHTMLTemplateExtensions.h"
#include "QUPrintTemplate.h"
#include "QUPublishingTemplate.h"
#include "QUTemplateExtensions.h"
#include "SafeText.h"
#include "TemplateTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

using templatetest::MapItem;
using templatetest::RecordingImageFolder;

namespace {

// Wraps the given head and body markup in a minimal HTML page. The charset meta comes first and
// has no name, so it is also a tag that the reading of meta values has to pass over.
QByteArray page(const QByteArray& head, const QByteArray& body)
{
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">" + head + "<title>t</title></head><body>" + body
        + "</body></html>";
}

// The smallest valid template: an item block inside a cell of a table row, with no limits given.
// Its cell has exactly the attribute text that cells() looks for.
const QByteArray mediumRow = "<table><tr><td class=\"cell\"><div class=\"medium\">$title</div></td></tr></table>";

// The contents of each cell of the page's row, in order.
QStringList cells(const QString& text)
{
    QStringList found;
    // The lazy group stops at the first closing tag, so neighbouring cells stay apart, and the dot
    // also matches line breaks. The opening tag must match to the letter: a cell with a further
    // attribute is not found.
    static const QRegularExpression cell(QStringLiteral("<td class=\"cell\">(.*?)</td>"),
                                         QRegularExpression::DotMatchesEverythingOption);
    for (const QRegularExpressionMatch& match : cell.globalMatch(text))
        found.append(match.captured(1));
    return found;
}

}  // namespace

// Each case breaks one rule. Domain, code and description are the same for them all, so the
// failure reason is what tells them apart, and it is checked for a telling fragment, not the full
// sentence.
TEST(HTMLPageTemplate, InvalidTemplatesSayWhy)
{
    struct Case {
        const char* what;
        QByteArray html;
        QString reason;
    };
    // A written count of 0 is refused, although leaving the tag out also reads as 0 and means no
    // limit. The class must be exactly "medium", so "medium big" counts as no item block. In the
    // nested div case the block has two ancestors below the body, which shows that the kind of
    // parent matters and not the depth.
    const QList<Case> cases = {
        {"nothing at all", QByteArray(), QStringLiteral("no HTML")},
        {"no item block", page({}, "<p>only text</p>"), QStringLiteral("no element of class \"medium\"")},
        {"a class list is not the class", page({}, "<table><tr><td><div class=\"medium big\">x</div></td></tr></table>"),
         QStringLiteral("no element of class \"medium\"")},
        {"the block is not in a table row's cell", page({}, "<div><div><div class=\"medium\">x</div></div></div>"),
         QStringLiteral("cell of a table row")},
        {"no items in a column", page("<meta name=\"media-per-column\" content=\"0\">", mediumRow),
         QStringLiteral("media-per-column")},
        {"a count that is no number", page("<meta name=\"media-per-column\" content=\"three\">", mediumRow),
         QStringLiteral("media-per-column")},
        {"negative columns", page("<meta name=\"columns-per-page\" content=\"-1\">", mediumRow),
         QStringLiteral("columns-per-page")},
        {"more columns than any page holds", page("<meta name=\"columns-per-page\" content=\"101\">", mediumRow),
         QStringLiteral("columns-per-page")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Error error;
        EXPECT_FALSE(QUHTMLPageTemplate::fromData(c.html, &error));
        EXPECT_EQ(error.domain(), QStringLiteral("Quindle Library"));
        EXPECT_EQ(error.code(), -1);
        EXPECT_EQ(error.localizedDescription(), QStringLiteral("Invalid publishing template"));
        EXPECT_TRUE(error.localizedFailureReason().contains(c.reason)) << error.toString().toStdString();
    }
}

// Repeated settings and repeated item blocks are both settled in favour of the last one. The
// template has two of each to show it.
TEST(HTMLPageTemplate, ReadsTheMetaValuesAndTheLastItemBlock)
{
    const QByteArray html = page("<meta name=\"media-per-column\" content=\"3\">"
                                 "<meta name=\"media-per-column\" content=\"4\">"
                                 "<meta name=\"columns-per-page\" content=\"2\">"
                                 "<meta name=\"author\" content=\"\"><meta content=\"x\">",
                                 "<table><tr><td><p class=\"medium\">first</p></td></tr></table>"
                                 "<table><tr><td class=\"cell\"><div class=\"medium\"><b>$title</b></div></td></tr>"
                                 "</table>");
    Error error;
    const std::optional<QUHTMLPageTemplate> made = QUHTMLPageTemplate::fromData(html, &error);
    ASSERT_TRUE(made) << error.toString().toStdString();
    // The second media-per-column tag replaces the first, giving 4, and 4 items in each of 2
    // columns make 8 to a page.
    EXPECT_EQ(made->mediaPerColumn(), 4);
    EXPECT_EQ(made->columnsPerPage(), 2);
    EXPECT_EQ(made->mediaPerPage(), 8);
    // The two that count are media-per-column and columns-per-page. The author tag with empty
    // content, the tag without a name and the charset tag are left out.
    EXPECT_EQ(made->metaValues().size(), 2);
    // The block is kept with its own element around it, not just the markup inside.
    EXPECT_EQ(made->mediumTemplate(), QStringLiteral("<div class=\"medium\"><b>$title</b></div>"));

    const std::optional<QUHTMLPageTemplate> plain = QUHTMLPageTemplate::fromData(page({}, mediumRow));
    ASSERT_TRUE(plain);
    // Without settings there is one column with no limit. The 0 carries through the product, so
    // mediaPerPage() of 0 means unlimited, not a page without room.
    EXPECT_EQ(plain->mediaPerColumn(), 0);
    EXPECT_EQ(plain->columnsPerPage(), 1);
    EXPECT_EQ(plain->mediaPerPage(), 0);
}

// The template has a single cell, and the page must come back with one for each column, empty ones
// included. Seven items at 3 to a column over 4 columns give 3, 3, 1 and 0.
TEST(HTMLPageTemplate, ItemsFillTheFirstColumnThenTheNext)
{
    struct Case {
        const char* what;
        QByteArray meta;
        int blocks;
        QList<int> perCell;
    };
    const QList<Case> cases = {
        {"a full page of 3 by 4",
         "<meta name=\"media-per-column\" content=\"3\"><meta name=\"columns-per-page\" content=\"4\">", 12,
         {3, 3, 3, 3}},
        {"one item leaves three empty cells",
         "<meta name=\"media-per-column\" content=\"3\"><meta name=\"columns-per-page\" content=\"4\">", 1,
         {1, 0, 0, 0}},
        {"seven items", "<meta name=\"media-per-column\" content=\"3\"><meta name=\"columns-per-page\" content=\"4\">", 7,
         {3, 3, 1, 0}},
        {"no limit puts everything in the first column", "<meta name=\"columns-per-page\" content=\"3\">", 5,
         {5, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<QUHTMLPageTemplate> made = QUHTMLPageTemplate::fromData(page(c.meta, mediumRow));
        ASSERT_TRUE(made);
        QStringList blocks;
        for (int i = 0; i < c.blocks; ++i)
            blocks.append(QStringLiteral("<i>%1</i>").arg(i));
        const QStringList found = cells(made->pageWithMediumBlocks(blocks));
        // This has to stop the test, because the loop below uses the cell's index in perCell.
        ASSERT_EQ(found.size(), c.perCell.size());
        // Runs on across the cells and is not reset, so the comparison covers the order of items
        // from one column to the next as well as their number.
        int next = 0;
        for (qsizetype cell = 0; cell < found.size(); ++cell) {
            QString expected;
            for (int i = 0; i < c.perCell[cell]; ++i)
                expected += QStringLiteral("<i>%1</i>").arg(next++);
            EXPECT_EQ(found[cell], expected) << "cell " << cell;
        }
    }
}

// libxml2 writes links escaped; placeholders in them must come through
// as written, and so must text, entities' characters and scripts.
TEST(HTMLPageTemplate, PagesKeepPlaceholdersTextAndScripts)
{
    // The two escaped bytes are é in UTF-8, and the space after them ends the hex escape. The
    // entity &#183; is expected back as the character itself, while &amp; inside the attribute has
    // to stay escaped.
    const QByteArray html = page("<script>if (a < b && c) { x = \"$y\"; }</script>",
                                 "<p>Caf\xC3\xA9 &#183; $shelfName</p>"
                                 "<table class=\"media\"><tr><td class=\"cell\" data-x=\"a&amp;b\">"
                                 "<div class=\"medium\"><a href=\"$amazonURL\"><img src=\"$coverImage120\" alt=\"\"></a>"
                                 "</div></td></tr></table><p>after $pageNavigation</p>");
    const std::optional<QUHTMLPageTemplate> made = QUHTMLPageTemplate::fromData(html);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->mediumTemplate(),
              QStringLiteral("<div class=\"medium\"><a href=\"$amazonURL\"><img src=\"$coverImage120\" alt=\"\"></a></div>"));
    const QString text = made->pageWithMediumBlocks({QStringLiteral("<i>one</i>")});
    EXPECT_TRUE(text.startsWith(QStringLiteral("<!DOCTYPE html>"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("if (a < b && c) { x = \"$y\"; }"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Café \u00B7 $shelfName"))) << text.toStdString();
    // The cell has a second attribute, so cells() would not find it; the check takes in the whole
    // cell, with its attribute and the block that replaced the template's own.
    EXPECT_TRUE(text.contains(QStringLiteral("<td class=\"cell\" data-x=\"a&amp;b\"><i>one</i></td>")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("<p>after $pageNavigation</p>"))) << text.toStdString();
}

namespace {

// The markup the site builder makes for the navigations.
QUTemplatePageValues navigationValues(const QString& shelfName)
{
    // The full name holds an apostrophe and angle brackets that have to be escaped on the page,
    // whereas the navigation values are finished markup and must go in as they are. Page 1 of 3 is
    // current, so the left arrow is a plain span and the right one a link.
    QUTemplatePageValues values;
    values.shelfName = shelfName;
    values.fullName = QStringLiteral("Zoë O'Brien <owner>");
    values.totalItems = 250;
    values.publishDate = QDate(2026, 12, 14);
    values.totalPages = 3;
    values.currentPage = 1;
    values.shelfNavigation = QStringLiteral(
        "<div class=\"shelf_selection\"><a class=\"shelf selected\" href=\"index.html\">Books</a>"
        "<a class=\"shelf\" href=\"films.html\">Films</a></div>");
    values.shelfNavigationPopup = QStringLiteral(
        "<select class=\"shelf_selection\" onchange=\"location.href = this.options[this.selectedIndex].value;\">"
        "<option value=\"index.html\" selected=\"selected\">Books</option><option value=\"films.html\" >Films</option>"
        "</select>");
    values.pageNavigation = QStringLiteral(
        "<span class=\"arrow left\">&nbsp;&nbsp;&nbsp;</span> <span class=\"pages\"><span class=\"page\">1</span> "
        "<a class=\"page\" href=\"index-2.html\">2</a> <a class=\"page\" href=\"index-3.html\">3</a> </span>"
        "<a class=\"arrow right\" href=\"index-2.html\">&nbsp;&nbsp;&nbsp;</a> ");
    return values;
}

// Looks through subfolders too. QDirIterator promises no order, so the result is fit for counting
// or for a folder with a single template, as its caller asserts.
QStringList pageTemplatesIn(const QString& folder)
{
    QStringList found;
    QDirIterator files(folder, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString file = files.next();
        if (file.endsWith(QUHTMLPageTemplate::QUPublisherHTMLTemplateFileExtension))
            found.append(file);
    }
    return found;
}

}  // namespace

// Each shipped web template, filled with awkward titles as the site
// builder fills it, is a page html5lib reads without a parse error, that
// shows each title once, and whose links and pictures are all there.
TEST(ShippedTemplates, WebTemplatesMakeValidPagesThatShowEveryTitleOnce)
{
    const auto templates = QUPublishingTemplate::templates();
    QStringList shipped;
    for (const auto& site : templates) {
        if (site->path().startsWith(testsupport::binaryPath(QStringLiteral("share"))))
            shipped.append(site->bundleName());
    }
    // The list may hold templates from outside the build's share folder, which are skipped. The
    // lower bound keeps the test from passing with nothing checked.
    ASSERT_GE(shipped.size(), 3) << shipped.join(QLatin1Char(',')).toStdString();
    const QStringList nasty = templatetest::nastyTitles();
    for (const auto& site : templates) {
        if (!shipped.contains(site->bundleName()))
            continue;
        SCOPED_TRACE(site->bundleName().toStdString());
        const QStringList pageTemplates = pageTemplatesIn(site->siteTemplatePath());
        ASSERT_EQ(pageTemplates.size(), 1);
        Error error;
        const std::optional<QUHTMLPageTemplate> made = QUHTMLPageTemplate::fromFile(pageTemplates.first(), &error);
        ASSERT_TRUE(made) << error.toString().toStdString();
        // One page is built from two rounds of the awkward titles, so a template with a limit must
        // have room for them all; 0 means no limit.
        EXPECT_TRUE(made->mediaPerPage() == 0 || made->mediaPerPage() >= 2 * nasty.size());

        // Notes which pictures the filling asks for, so that links into the images folder can be
        // checked later without any picture being made.
        RecordingImageFolder images;
        QStringList blocks;
        QStringList titles;
        for (int i = 0; i < 2 * nasty.size(); ++i) {
            // The number makes each title unique, though each awkward text is used twice; without
            // it a count of exactly one could not hold.
            const QString title = nasty[i % nasty.size()] + QStringLiteral(" (%1)").arg(i);
            // The form expected on the page: control characters removed and each double hyphen
            // turned into an em dash. The item itself gets the raw title, so the filling has to
            // make that change.
            titles.append(SafeText::withoutControlCharacters(title).replace(QLatin1String("--"), QString(QChar(0x2014))));
            // The creators contain markup characters and a line break, and the ratings run from 0
            // to 4.5 in steps of 0.9, so fractions are covered too.
            const MapItem item({{QStringLiteral("uuidString"), QStringLiteral("item-%1").arg(i)},
                                {QStringLiteral("title"), title},
                                {QStringLiteral("creatorsCompositeString"), QStringLiteral("Ann <A>\nBob & Co")},
                                {QStringLiteral("publishDate"), QDateTime(QDate(2008, 6, 1), QTime(12, 0), Qt::UTC)},
                                {QStringLiteral("rating"), double(i % 6) * 0.9}});
            blocks.append(QUHTMLTemplateExtensions::stringByFillingInHTMLTemplateForMedium(made->mediumTemplate(), item,
                                                                                          &images, 0));
        }
        // The second of two passes: the item blocks are already filled when they go into the page,
        // and now the page's own placeholders are replaced. The shelf name contains "$fullName" as
        // text to see how a value that looks like a placeholder fares.
        const QString text = QUTemplateExtensions::stringByFillingInWithPageReplacementDictionary(
            made->pageWithMediumBlocks(blocks),
            QUTemplateExtensions::pageReplacementDictionary(navigationValues(QStringLiteral("Books & <Films> $fullName"))),
            &images, 0);
        EXPECT_TRUE(text.contains(QStringLiteral("name=\"viewport\""))) << "readable on a phone";
        // No dollar sign followed by a lower-case letter may be left. That catches a forgotten
        // placeholder as well as one brought in by a value such as the shelf name.
        EXPECT_FALSE(text.contains(QRegularExpression(QStringLiteral("\\$[a-z]")))) << text.toStdString();

        QTemporaryDir folder;
        const QString pagePath = folder.filePath(QStringLiteral("index.html"));
        ASSERT_TRUE(testsupport::writeFile(pagePath, text.toUtf8()));
        const templatetest::JudgedPage judged = templatetest::judgePage(pagePath);
        // A judge that could not run would report no errors either, so this is settled before the
        // error list is trusted.
        ASSERT_TRUE(judged.ran) << judged.problem.toStdString();
        EXPECT_TRUE(judged.errors.isEmpty()) << judged.errors.join(QLatin1Char('\n')).toStdString();
        // Exactly one: 0 means a title was lost or altered on the way, 2 that the template shows
        // it twice.
        for (const QString& title : titles)
            EXPECT_EQ(judged.titles.count(title), 1) << title.toStdString();

        for (const QString& reference : judged.references) {
            const QUrl url(reference);
            if (reference.endsWith(QLatin1String(".html")) || !url.scheme().isEmpty())
                continue;  // the other pages and the outside world
            // What remains is a relative link. It must be a file that ships with the template or a
            // picture that was asked for during filling; dropping the 7 characters of "images/"
            // leaves the name to look up.
            const bool shippedFile = QFileInfo::exists(site->siteTemplatePath() + QLatin1Char('/') + reference);
            const bool madePicture =
                reference.startsWith(QLatin1String("images/")) && images.asked.contains(reference.mid(7));
            EXPECT_TRUE(shippedFile || madePicture) << reference.toStdString();
        }
    }
}

namespace {

// A document parsed by libxml2 has to be released with xmlFreeDoc, not delete. It owns its nodes,
// so node pointers taken from it are valid only while the unique_ptr holds it.
struct DocumentFree {
    void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
};

// xmlGetProp returns a copy that the caller must free, or null when there is no such attribute.
// The text is therefore converted before the release, and a missing class reads as an empty
// string.
QString classOf(const xmlNode* node)
{
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>("class"));
    const QString text = value ? QString::fromUtf8(reinterpret_cast<const char*>(value)) : QString();
    xmlFree(value);
    return text;
}

// Accepts null and nodes that are not elements, answering false, so a parent can be passed without
// checking it first. Case is ignored.
bool named(const xmlNode* node, const char* name)
{
    return node && node->type == XML_ELEMENT_NODE && xmlStrcasecmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

// Searches depth first in document order: a node, then what lies below it, then its next sibling.
// Because the siblings of the starting node are searched too, pass an element's children to stay
// inside it. A null start gives null.
const xmlNode* elementWithId(const xmlNode* node, const char* id)
{
    for (; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE)
            continue;
        xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>("id"));
        const bool match = value && xmlStrcmp(value, reinterpret_cast<const xmlChar*>(id)) == 0;
        xmlFree(value);
        if (match)
            return node;
        if (const xmlNode* below = elementWithId(node->children, id))
            return below;
    }
    return nullptr;
}

// The same walk as elementWithId(), but comparing the whole class attribute, so an element with
// several classes is not found by one of them.
const xmlNode* firstOfClass(const xmlNode* node, const QString& className)
{
    for (; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE)
            continue;
        if (classOf(node) == className)
            return node;
        if (const xmlNode* below = firstOfClass(node->children, className))
            return below;
    }
    return nullptr;
}

}  // namespace

// What printing requires of a print style's page: a "content" element, the
// item block first below it in a cell of a table row, a "page" block, and
// whole numbers for the meta values.
TEST(ShippedTemplates, PrintTemplatesCarryWhatPrintingNeeds)
{
    int shipped = 0;
    for (const auto& style : QUPrintTemplate::templates()) {
        if (!style->path().startsWith(testsupport::binaryPath(QStringLiteral("share"))))
            continue;
        ++shipped;
        SCOPED_TRACE(style->bundleName().toStdString());
        const QByteArray html = testsupport::readFile(style->templateHTMLPath());
        ASSERT_FALSE(html.isEmpty());
        // The flags keep the parser off the network and silence its messages. It repairs faulty
        // markup, so a document coming back does not prove the page valid; judgePage() decides
        // that further down.
        const std::unique_ptr<xmlDoc, DocumentFree> document(htmlReadMemory(
            html.constData(), int(html.size()), nullptr, "UTF-8", HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING));
        ASSERT_TRUE(document);
        const xmlNode* content = elementWithId(xmlDocGetRootElement(document.get()), "content");
        ASSERT_NE(content, nullptr);
        // Starting at the children keeps the search inside the content element; starting at
        // content itself would go on to its siblings.
        const xmlNode* medium = firstOfClass(content->children, QStringLiteral("medium"));
        ASSERT_NE(medium, nullptr);
        EXPECT_TRUE(named(medium->parent, "td"));
        EXPECT_TRUE(named(medium->parent->parent, "tr"));
        EXPECT_NE(firstOfClass(content->children, QStringLiteral("page")), nullptr);
        // Print styles must also pass the rules for web page templates, which include the range
        // checks on the meta values.
        const std::optional<QUHTMLPageTemplate> read = QUHTMLPageTemplate::fromData(html);
        ASSERT_TRUE(read);
        // A style without the setting counts as one column. toInt() gives 0 for text that is no
        // number, so the lower bound covers that as well.
        const QString columns = read->metaValues().value(QStringLiteral("columns-per-page"), QStringLiteral("1"));
        EXPECT_GE(columns.toInt(), 1);

        const templatetest::JudgedPage judged = templatetest::judgePage(style->templateHTMLPath());
        ASSERT_TRUE(judged.ran) << judged.problem.toStdString();
        EXPECT_TRUE(judged.errors.isEmpty()) << judged.errors.join(QLatin1Char('\n')).toStdString();
        for (const QString& reference : judged.references) {
            // A reference that begins with a dollar sign is a placeholder with no file behind it
            // yet; the others must exist in the style's resource folder.
            if (!reference.startsWith(QLatin1Char('$'))) {
                EXPECT_TRUE(QFileInfo::exists(style->resourcePath() + QLatin1Char('/') + reference))
                    << reference.toStdString();
            }
        }
    }
    // Styles from elsewhere are skipped in the loop, so without this bound an empty share folder
    // would pass.
    EXPECT_GE(shipped, 2);
}
