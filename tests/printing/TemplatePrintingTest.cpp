// Printing shelves through print templates, judged by poppler's tools on
// the PDF written: which items land on which page and column, the page
// values, the first-page-only blocks and the footer at the bottom.

#include "PdfJudge.h"
#include "PrintLibrary.h"
#include "Progress.h"
#include "QUCoverImageManagedObject.h"
#include "QUPrintTemplate.h"
#include "TemplatePrinter.h"
#include "TemplateTestSupport.h"
#include "TestImages.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <memory>
#include <optional>

namespace {

using templatetest::MapItem;
using testsupport::run;

// A print template of fixed-height parts, so that how many items fit on a
// page follows from the page's size alone: A4 with half-inch margins is
// 1026 CSS pixels tall; the first-page header takes 100, the footer 40.
struct Shape {
    QString metas;
    int itemHeight = 100;
    // The item block's surroundings; %1 is the block.
    QString page = QStringLiteral("<div class=\"page\"><table><tr><td>%1</td></tr></table></div>");
    bool content = true;
    // What is in the item block after its text.
    QString inBlock = {};
};

QString writeTemplate(const QString& folder, const QString& name, const Shape& shape)
{
    const QString resources = folder + QLatin1Char('/') + name + QStringLiteral(".libraryprinttemplate/Contents/Resources");
    QDir().mkpath(resources);
    const QString block = QStringLiteral("<div class=\"medium\">ITEM $title by $author%1</div>").arg(shape.inBlock);
    QString body = QStringLiteral("<div class=\"firstonly\">FIRSTONLY $fullName printed $publishDate</div>") +
        shape.page.arg(block) +
        QStringLiteral("<div class=\"footer\">FOOTER $shelfName page $currentPage of $totalPages total $totalItems</div>");
    body = shape.content ? QStringLiteral("<div id=\"content\">%1</div>").arg(body) : body;
    const QString html = QStringLiteral(
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\">%1<title>$shelfName</title><style>"
        "html, body, #content { margin: 0; padding: 0; } "
        ".firstonly { height: 100px; overflow: hidden; } "
        "table { border-collapse: collapse; border-spacing: 0; width: 100%; } td { padding: 0; } "
        ".medium { height: %2px; overflow: hidden; font: 12px sans-serif; } "
        ".footer { height: 40px; overflow: hidden; font: 12px sans-serif; }"
        "</style></head><body>%3<script>document.body.append('PAGESCRIPT');</script></body></html>")
                             .arg(shape.metas)
                             .arg(shape.itemHeight)
                             .arg(body);
    EXPECT_TRUE(testsupport::writeFile(resources + QLatin1Char('/') + QUPrintTemplate::QUPrintTemplateIndexFileName,
                                       html.toUtf8()));
    return folder + QLatin1Char('/') + name + QStringLiteral(".libraryprinttemplate");
}

QString alpha(int i) { return QStringLiteral("Alpha %1").arg(i); }
QString beta(int i) { return QStringLiteral("Beta %1").arg(i, 2, 10, QLatin1Char('0')); }

// Two shelves of 3 and (unless told) 40 items.
class Library {
public:
    explicit Library(int betas = 40)
    {
        for (int i = 1; i <= 3; ++i)
            add(0, alpha(i));
        for (int i = 1; i <= betas; ++i)
            add(1, beta(i));
    }
    QList<TemplatePrinter::Shelf> shelves() const
    {
        QList<TemplatePrinter::Shelf> result{{QStringLiteral("Shelf A"), {}}, {QStringLiteral("Shelf B"), {}}};
        for (const auto& [shelf, item] : items_)
            result[shelf].items.append(item.get());
        return result;
    }

private:
    void add(int shelf, const QString& title)
    {
        items_.push_back({shelf, std::make_unique<MapItem>(QVariantMap{
                                     {QStringLiteral("title"), title}, {QStringLiteral("author"), QStringLiteral("Ann")}})});
    }
    std::vector<std::pair<int, std::unique_ptr<MapItem>>> items_;
};

TemplatePrinter::Request request(const QString& bundle, const Library& library)
{
    TemplatePrinter::Request r;
    r.printTemplate = std::make_shared<const QUPrintTemplate>(bundle);
    r.shelves = library.shelves();
    r.fullName = QStringLiteral("Test Owner");
    r.publishDate = QDate(2008, 6, 1);
    r.pageLayout = QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(36, 36, 36, 36));
    return r;
}

// Paginates and waits; the error when it failed.
std::optional<Error> paginate(TemplatePrinter& printer, const TemplatePrinter::Request& r,
                              std::shared_ptr<Progress> progress = {})
{
    QSignalSpy done(&printer, &TemplatePrinter::paginated);
    QSignalSpy failed(&printer, &TemplatePrinter::failed);
    EXPECT_TRUE(printer.paginate(r, std::move(progress)));
    EXPECT_TRUE(testsupport::eventually([&] { return !done.isEmpty() || !failed.isEmpty(); }, 120000));
    EXPECT_FALSE(printer.isBusy());
    if (!failed.isEmpty())
        return failed.first().first().value<Error>();
    return std::nullopt;
}

bool writePdf(TemplatePrinter& printer, const QString& path)
{
    QSignalSpy written(&printer, &TemplatePrinter::pdfWritten);
    if (!printer.writePdf(path))
        return false;
    return testsupport::eventually([&] { return !written.isEmpty(); }, 120000) &&
        written.first().at(1).toBool();
}

// The item titles on a page, sorted.
QStringList titlesOn(const QString& text)
{
    QStringList titles;
    auto it = QRegularExpression(QStringLiteral("(Alpha \\d|Beta \\d{2,3})")).globalMatch(text);
    while (it.hasNext())
        titles.append(it.next().captured(1));
    titles.sort();
    return titles;
}

// Where the word FOOTER starts on each page, as a share of the page's height.
QList<double> footerHeights(const QString& pdf)
{
    const QString box = QString::fromUtf8(
        run(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), pdf, QStringLiteral("-")}).standardOutput);
    QList<double> heights;
    double pageHeight = 1;
    auto it = QRegularExpression(QStringLiteral("<page width=\"[\\d.]+\" height=\"([\\d.]+)\">|"
                                                "<word xMin=\"[\\d.]+\" yMin=\"([\\d.]+)\"[^>]*>FOOTER</word>"))
                  .globalMatch(box);
    while (it.hasNext()) {
        const auto m = it.next();
        if (!m.captured(1).isEmpty())
            pageHeight = m.captured(1).toDouble();
        else
            heights.append(m.captured(2).toDouble() / pageHeight);
    }
    return heights;
}

QStringList range(QString (*name)(int), int first, int last)
{
    QStringList names;
    for (int i = first; i <= last; ++i)
        names.append(name(i));
    names.sort();
    return names;
}

struct LayoutCase {
    const char* name;
    Shape shape;
    // The items of each page, in page order.
    QList<QStringList> pages;
    int clipped = 0;
    // The second shelf's items.
    int betas = 40;
};

QList<LayoutCase> layoutCases()
{
    const QStringList shelfA = range(alpha, 1, 3);
    QList<QStringList> oneColumn{shelfA, range(beta, 1, 9), range(beta, 10, 18), range(beta, 19, 27),
                                 range(beta, 28, 36), range(beta, 37, 40)};
    QList<QStringList> onePerPage;
    for (int i = 1; i <= 3; ++i)
        onePerPage.append({alpha(i)});
    for (int i = 1; i <= 40; ++i)
        onePerPage.append({beta(i)});
    // Enough pages that the layout moves on to fresh engine pages and the
    // PDF is written in parts, joined into one file.
    constexpr int ManyBetas = 140;
    QList<QStringList> manyPages = onePerPage.mid(0, 3);
    for (int i = 1; i <= ManyBetas; ++i)
        manyPages.append({beta(i)});
    const Shape singleShape{QStringLiteral("<meta name=\"columns-per-page\" content=\"3\">"
                                           "<meta name=\"single-media-per-page-only\" content=\"1\">")};
    return {
        {"OneColumn", {QStringLiteral("<meta name=\"columns-per-page\" content=\"1\">")}, oneColumn},
        {"TwoColumns",
         {QStringLiteral("<meta name=\"columns-per-page\" content=\"2\">")},
         {shelfA, range(beta, 1, 18), range(beta, 19, 36), range(beta, 37, 40)}},
        // Fewer than one column is one column.
        {"ZeroColumns", {QStringLiteral("<meta name=\"columns-per-page\" content=\"0\">")}, oneColumn},
        // One item a page, however many columns the template asks for.
        {"SingleItemPerPage", singleShape, onePerPage},
        {"ManyPages", singleShape, manyPages, 0, ManyBetas},
        // An item taller than a page stands alone on its page, cut.
        {"ItemTallerThanPage", {QString(), 2000}, onePerPage, 43},
        // A picture marked to load lazily would wait for ever to be
        // scrolled into a view the engine's page never has.
        {"LazyPicture",
         {QString(), 100, Shape().page, true, QStringLiteral("<img loading=\"lazy\" src=\"missing.png\" alt=\"\">")},
         oneColumn},
    };
}

class TemplateLayout : public ::testing::TestWithParam<LayoutCase> { };

TEST_P(TemplateLayout, PlacesItemsOnPagesAndFillsPageValues)
{
    const LayoutCase& c = GetParam();
    QTemporaryDir dir;
    Library library(c.betas);
    const int items = 3 + c.betas;
    TemplatePrinter printer;
    auto progress = Progress::create();
    const auto error = paginate(printer, request(writeTemplate(dir.path(), QStringLiteral("T"), c.shape), library),
                                progress);
    ASSERT_FALSE(error) << error->toString().toStdString();
    EXPECT_EQ(printer.pages().size(), c.pages.size());
    EXPECT_EQ(printer.clippedItems(), c.clipped);
    EXPECT_EQ(progress->completedUnitCount(), items);

    const QString pdf = dir.filePath(QStringLiteral("out.pdf"));
    ASSERT_TRUE(writePdf(printer, pdf));
    ASSERT_EQ(pdfjudge::pageCount(pdf), c.pages.size());
    const QString total = QString::number(c.pages.size());
    for (int i = 0; i < c.pages.size(); ++i) {
        SCOPED_TRACE("page " + std::to_string(i + 1));
        const QString text = pdfjudge::pageText(pdf, i + 1);
        EXPECT_EQ(titlesOn(text), c.pages.at(i));
        // Each shelf starts on a page of its own.
        const QString shelf = c.pages.at(i).first().startsWith(QLatin1String("Alpha")) ? QStringLiteral("Shelf A")
                                                                                       : QStringLiteral("Shelf B");
        EXPECT_TRUE(text.contains(
            QStringLiteral("FOOTER %1 page %2 of %3 total %4").arg(shelf).arg(i + 1).arg(total).arg(items)))
            << text.toStdString();
        EXPECT_EQ(text.contains(QRegularExpression(QStringLiteral("FIRSTONLY Test Owner printed Jun +1, 2008"))), i == 0)
            << text.toStdString();
        EXPECT_FALSE(text.contains(QLatin1Char('$'))) << text.toStdString();
        EXPECT_FALSE(text.contains(QLatin1String("PAGESCRIPT")));  // the template's scripts never run
    }
    // The footer sits at the bottom of every page, whatever the page holds.
    const QList<double> footers = footerHeights(pdf);
    ASSERT_EQ(footers.size(), c.pages.size());
    for (double at : footers)
        EXPECT_GT(at, 0.88);
}

INSTANTIATE_TEST_SUITE_P(PrintTemplates, TemplateLayout, ::testing::ValuesIn(layoutCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TemplatePrinting, TwoColumnsFillTheFirstColumnFirst)
{
    QTemporaryDir dir;
    Library library;
    TemplatePrinter printer;
    Shape shape{QStringLiteral("<meta name=\"columns-per-page\" content=\"2\">")};
    ASSERT_FALSE(paginate(printer, request(writeTemplate(dir.path(), QStringLiteral("T"), shape), library)));
    const QString pdf = dir.filePath(QStringLiteral("out.pdf"));
    ASSERT_TRUE(writePdf(printer, pdf));
    // Page 2: Beta 01 to 09 down the first column, 10 to 18 down the
    // second, side by side.
    const QStringList lines = pdfjudge::pageText(pdf, 2).split(QLatin1Char('\n'));
    for (int row = 1; row <= 9; ++row) {
        const auto line = std::find_if(lines.begin(), lines.end(),
                                       [&](const QString& l) { return l.contains(QLatin1String("ITEM ") + beta(row)); });
        ASSERT_NE(line, lines.end()) << row;
        EXPECT_GT(line->indexOf(beta(row + 9)), line->indexOf(beta(row))) << line->toStdString();
    }
}

// Each laid-out page fills exactly one sheet, whatever the paper, the
// margins, and whether the layout is set to paint the full page.
TEST(TemplatePrinting, EachPageFillsOneSheet)
{
    QTemporaryDir dir;
    Library library;
    TemplatePrinter printer;
    const QString bundle = writeTemplate(dir.path(), QStringLiteral("T"), Shape());
    const struct {
        const char* name;
        QPageLayout layout;
    } layouts[] = {
        {"A4, narrow margins, full page",
         QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(10, 10, 10, 10),
                     QPageLayout::Point)},
        {"Letter landscape", QPageLayout(QPageSize(QPageSize::Letter), QPageLayout::Landscape, QMarginsF(20, 30, 20, 30))},
    };
    for (const auto& l : layouts) {
        SCOPED_TRACE(l.name);
        TemplatePrinter::Request r = request(bundle, library);
        r.pageLayout = l.layout;
        r.pageLayout.setMode(QPageLayout::FullPageMode);
        ASSERT_FALSE(paginate(printer, r));
        const QString pdf = dir.filePath(QStringLiteral("out.pdf"));
        ASSERT_TRUE(writePdf(printer, pdf));
        EXPECT_EQ(pdfjudge::pageCount(pdf), printer.pages().size());
        const QList<double> footers = footerHeights(pdf);
        EXPECT_EQ(footers.size(), printer.pages().size());
        for (double at : footers)
            EXPECT_GT(at, 0.85);
    }
}

TEST(TemplatePrinting, InvalidTemplatesEndOnlyThatPrint)
{
    QTemporaryDir dir;
    Library library;
    TemplatePrinter printer;
    const struct {
        const char* name;
        Shape shape;
    } broken[] = {
        {"NoContent", {QString(), 100, Shape().page, false}},
        {"MediumOutsideACell", {QString(), 100, QStringLiteral("<div class=\"page\">%1</div>")}},
        {"NoPageBlock", {QString(), 100, QStringLiteral("<table><tr><td>%1</td></tr></table>")}},
    };
    for (const auto& b : broken) {
        SCOPED_TRACE(b.name);
        const auto error = paginate(printer, request(writeTemplate(dir.path(), QString::fromLatin1(b.name), b.shape), library));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), TemplatePrinter::InvalidTemplateError);
        EXPECT_EQ(error->localizedDescription(),
                  QStringLiteral("The chosen print style doesn't contain a valid template."));
        EXPECT_TRUE(printer.pages().isEmpty());
    }
    // A bundle without its page is no template either.
    EXPECT_TRUE(paginate(printer, request(dir.filePath(QStringLiteral("Missing.libraryprinttemplate")), library)));
    // The next print works.
    EXPECT_FALSE(paginate(printer, request(writeTemplate(dir.path(), QStringLiteral("Good"), Shape()), library)));
    EXPECT_EQ(printer.pages().size(), 6);
}

TEST(TemplatePrinting, CancelStopsPaginationAndFreesThePrinter)
{
    QTemporaryDir dir;
    Library library;
    TemplatePrinter printer;
    const QString bundle = writeTemplate(dir.path(), QStringLiteral("T"), Shape());
    auto progress = Progress::create();
    QSignalSpy failed(&printer, &TemplatePrinter::failed);
    ASSERT_TRUE(printer.paginate(request(bundle, library), progress));
    EXPECT_FALSE(printer.paginate(request(bundle, library)));  // one at a time
    progress->cancel();
    ASSERT_TRUE(testsupport::eventually([&] { return !failed.isEmpty(); }, 120000));
    EXPECT_EQ(failed.first().first().value<Error>().code(), TemplatePrinter::CancelledError);
    EXPECT_FALSE(paginate(printer, request(bundle, library)));
    EXPECT_EQ(printer.pages().size(), 6);
}

// A long print's PDF is written in parts; stopping it at once frees the
// printer, whose next PDF holds every page.
TEST(TemplatePrinting, CancelStopsWritingInPartsAndFreesThePrinter)
{
    QTemporaryDir dir;
    Library library(140);
    TemplatePrinter printer;
    const QString bundle = writeTemplate(
        dir.path(), QStringLiteral("T"),
        Shape{QStringLiteral("<meta name=\"single-media-per-page-only\" content=\"1\">")});
    ASSERT_FALSE(paginate(printer, request(bundle, library)));
    ASSERT_EQ(printer.pages().size(), 143);
    const QString pdf = dir.filePath(QStringLiteral("out.pdf"));
    QSignalSpy written(&printer, &TemplatePrinter::pdfWritten);
    ASSERT_TRUE(printer.writePdf(pdf));
    EXPECT_FALSE(printer.writePdf(pdf));  // one at a time
    printer.cancel();
    ASSERT_EQ(written.size(), 1);
    EXPECT_FALSE(written.first().at(1).toBool());
    EXPECT_FALSE(printer.isBusy());

    ASSERT_TRUE(writePdf(printer, pdf));
    ASSERT_EQ(pdfjudge::pageCount(pdf), 143);
    for (const int page : {1, 60, 61, 143}) {
        const QString text = pdfjudge::pageText(pdf, page);
        EXPECT_TRUE(text.contains(QStringLiteral("page %1 of 143").arg(page))) << text.toStdString();
    }
}

// The templates the application ships print something on their first page,
// and the covers of the items where the template asks for them: the real
// covers, drawn once their pictures have loaded.
TEST(TemplatePrinting, ShippedTemplatesPrintTheFirstPageWithItsCovers)
{
    const auto templates = QUPrintTemplate::templates();
    ASSERT_FALSE(templates.isEmpty());
    // The first shelf's items have covers of a blue that no template uses.
    printtest::PrintLibrary library;
    QList<QUMedia*> covered;
    QList<QUMedia*> plain;
    const QVariantMap author{{QStringLiteral("creatorsCompositeString"), QStringLiteral("Ann")}};
    for (int i = 1; i <= 3; ++i) {
        QVariantMap values = author;
        values.insert(QStringLiteral("title"), alpha(i));
        covered.append(library.item(values, testsupport::filledPngBytes(300, 450, pdfjudge::CoverBlue)));
    }
    for (int i = 1; i <= 40; ++i) {
        QVariantMap values = author;
        values.insert(QStringLiteral("title"), beta(i));
        plain.append(library.item(values));
    }
    TemplatePrinter::Request r;
    r.shelves = {{QStringLiteral("Shelf A"), {covered.begin(), covered.end()}},
                 {QStringLiteral("Shelf B"), {plain.begin(), plain.end()}}};
    r.fullName = QStringLiteral("Test Owner");
    r.publishDate = QDate(2008, 6, 1);
    r.pageLayout = QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(36, 36, 36, 36));

    TemplatePrinter printer;
    QTemporaryDir dir;
    for (const auto& shipped : templates) {
        SCOPED_TRACE(shipped->bundleName().toStdString());
        r.printTemplate = shipped;
        ASSERT_FALSE(paginate(printer, r));
        const QString pdf = dir.filePath(shipped->bundleName() + QStringLiteral(".pdf"));
        ASSERT_TRUE(writePdf(printer, pdf));
        EXPECT_GE(pdfjudge::pageCount(pdf), 2);
        EXPECT_TRUE(pdfjudge::pageText(pdf, 1).contains(alpha(1)));

        const QImage image = pdfjudge::pageImage(pdf, 1, 50);
        ASSERT_FALSE(image.isNull());
        // Not blank: a share of the page is ink.
        const qint64 ink = pdfjudge::dotsOf(image, [](QRgb dot) { return qGray(dot) < 200; }).count;
        EXPECT_GT(double(ink) / (image.width() * image.height()), 0.001);
        const pdfjudge::Dots blue = pdfjudge::dotsOf(image, pdfjudge::isCoverBlue);
        QFile page(shipped->templateHTMLPath());
        ASSERT_TRUE(page.open(QIODevice::ReadOnly));
        if (page.readAll().contains("$coverImage")) {
            // Three covers of about 30 by 45 points, at the start of their
            // rows: hundreds of dots each at this resolution.
            EXPECT_GT(blue.count, 3 * 150);
            EXPECT_LT(blue.rightmost, image.width() / 2);
        } else {
            EXPECT_EQ(blue.count, 0);
        }
    }
}

// Each item prints its own cover: items without an id each show theirs, and
// a cover changed since the last print shows as it is now, also through a
// printer that printed the old one.
TEST(TemplatePrinting, CoversShowEachItemsPictureAsItIsNow)
{
    QTemporaryDir dir;
    Shape shape;
    shape.inBlock = QStringLiteral("<img src=\"$coverImage60\" style=\"height: 60px\">");
    const QString bundle = writeTemplate(dir.path(), QStringLiteral("Covers"), shape);
    const QColor red(230, 30, 30);
    const QColor green(30, 180, 40);
    const QColor yellow(240, 210, 0);
    printtest::PrintLibrary library;
    const auto book = [&](const QString& title, const QString& id, const QColor& color) {
        QVariantMap values{{QStringLiteral("title"), title}, {QStringLiteral("uuidString"), id}};
        return library.item(values, testsupport::filledPngBytes(300, 450, color));
    };
    QUMedia* withId = book(alpha(1), QStringLiteral("0A1B2C3D-0000-4000-8000-000000000001"), red);
    QUMedia* blue = book(alpha(2), QString(), pdfjudge::CoverBlue);
    QUMedia* greenItem = book(alpha(3), QString(), green);
    TemplatePrinter::Request r;
    r.printTemplate = std::make_shared<const QUPrintTemplate>(bundle);
    r.shelves = {{QStringLiteral("Shelf A"), {withId, blue, greenItem}}};
    r.pageLayout = QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(36, 36, 36, 36));

    const auto near = [](const QColor& color) {
        return [color](QRgb dot) {
            return std::abs(qRed(dot) - color.red()) < 40 && std::abs(qGreen(dot) - color.green()) < 40 &&
                std::abs(qBlue(dot) - color.blue()) < 40;
        };
    };
    TemplatePrinter printer;
    const auto dotsOfColors = [&](const QString& name, const QList<QColor>& colors) {
        QList<qint64> counts;
        if (paginate(printer, r))
            return counts;
        const QString pdf = dir.filePath(name);
        if (!writePdf(printer, pdf))
            return counts;
        const QImage image = pdfjudge::pageImage(pdf, 1, 50);
        for (const QColor& color : colors)
            counts.append(pdfjudge::dotsOf(image, near(color)).count);
        return counts;
    };
    // A cover of 60 points at 50 dots an inch: over a thousand dots.
    constexpr qint64 ACover = 500;
    const QList<qint64> first = dotsOfColors(QStringLiteral("first.pdf"), {red, pdfjudge::CoverBlue, green, yellow});
    ASSERT_EQ(first.size(), 4);
    EXPECT_GT(first.at(0), ACover);
    EXPECT_GT(first.at(1), ACover);
    EXPECT_GT(first.at(2), ACover);
    EXPECT_EQ(first.at(3), 0);

    // The first item's cover changes; the same printer prints it anew.
    auto* cover = dynamic_cast<QUCoverImageManagedObject*>(
        withId->toOne(QUAbstractAmazonAttributesHolderCoverImageRelationshipKey));
    ASSERT_TRUE(cover);
    cover->setPlainCoverImageData(testsupport::filledPngBytes(300, 450, yellow));
    const QList<qint64> second = dotsOfColors(QStringLiteral("second.pdf"), {red, pdfjudge::CoverBlue, green, yellow});
    ASSERT_EQ(second.size(), 4);
    EXPECT_EQ(second.at(0), 0);
    EXPECT_GT(second.at(1), ACover);
    EXPECT_GT(second.at(2), ACover);
    EXPECT_GT(second.at(3), ACover);

    // Every picture the pages name was on disk when they were done.
    const QRegularExpression source(QStringLiteral("src=\"(file:[^\"]+)\""));
    int named = 0;
    for (const QString& page : printer.pages()) {
        for (auto it = source.globalMatch(page); it.hasNext(); ++named)
            EXPECT_TRUE(QFile::exists(QUrl(it.next().captured(1)).toLocalFile()));
    }
    EXPECT_EQ(named, 3);
}

#if defined(QL_SANITIZED)
// The leak checker's allowance for the web engine's own leaks (in
// tests/lsan.supp) matches a leak whose stack holds any frame of the
// engine's library, so a leak of ours while printing is reported only as
// long as our code never runs on top of the engine's frames. A child run of
// this program drops a block of a size of its own where a print ends, and
// its report is read here.
TEST(TemplatePrinting, ALeakOfOursWhilePrintingIsReported)
{
    constexpr std::size_t LeakSize = 4242;
    if (qEnvironmentVariableIsSet("QL_PRINT_LEAK_PROBE")) {
        QTemporaryDir dir;
        Library library;
        TemplatePrinter printer;
        QObject::connect(&printer, &TemplatePrinter::paginated, [] {
            // Kept where the optimiser cannot drop it, then let go of.
            [[maybe_unused]] static void* volatile held = nullptr;
            held = ::operator new(LeakSize);
            held = nullptr;
        });
        ASSERT_FALSE(paginate(printer, request(writeTemplate(dir.path(), QStringLiteral("T"), Shape()), library)));
        return;
    }
    const QStringList names{QStringLiteral("QL_PRINT_LEAK_PROBE"), QStringLiteral("ASAN_OPTIONS"),
                            QStringLiteral("LSAN_OPTIONS")};
    QList<std::optional<QByteArray>> before;
    for (const QString& name : names)
        before.append(qEnvironmentVariableIsSet(qPrintable(name)) ? std::optional(qgetenv(qPrintable(name)))
                                                                   : std::nullopt);
    qputenv("QL_PRINT_LEAK_PROBE", "1");
    qputenv("ASAN_OPTIONS", "detect_leaks=1:abort_on_error=0");
    qputenv("LSAN_OPTIONS",
            "suppressions=" + QFile::encodeName(testsupport::sourcePath(QStringLiteral("tests/lsan.supp"))) +
                ":print_suppressions=0");
    const testsupport::ProcessResult probe =
        run(QCoreApplication::applicationFilePath(),
            {QStringLiteral("--gtest_filter=TemplatePrinting.ALeakOfOursWhilePrintingIsReported")}, {}, 180000);
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (before.at(i))
            qputenv(qPrintable(names.at(i)), *before.at(i));
        else
            qunsetenv(qPrintable(names.at(i)));
    }
    const QString report = QString::fromUtf8(probe.standardOutput + probe.standardError);
    EXPECT_TRUE(report.contains(QStringLiteral("[  PASSED  ] 1 test"))) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("Direct leak of %1 byte(s)").arg(LeakSize))) << report.toStdString();
}
#endif

TEST(TemplatePrinting, OwnerNameComesFromTheCardThenTheAccount)
{
    EXPECT_EQ(TemplatePrinter::ownerFullName(QStringLiteral("  Ann Owner ")), QStringLiteral("Ann Owner"));
    EXPECT_FALSE(TemplatePrinter::ownerFullName(QString()).isEmpty());
}

}  // namespace
