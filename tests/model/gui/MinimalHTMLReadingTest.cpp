/*
 * Checks how a piece of HTML becomes a text document: which characters survive, how blanks and
 * breaks are counted, which look the text gets, and that a file the markup names leaves no trace.
 * The first test reduces a document to plain text with textOf and compares it with a table. The
 * second cuts a document into runs with runsOf and compares text and look run by run, with and
 * without a base look. The third writes a real file, names it in the markup and looks for it in
 * the result.
 */
#include "MinimalHTMLReading.h"
#include "RichText.h"
#include "TestSupport.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>

#include <gtest/gtest.h>

namespace {

using MinimalHTMLReading::attributedStringByMinimallyParsingHTMLString;

// A null document is recorded as a failure, yet the test goes on with a null QString. That equals
// "" under ==, so in rows that expect no text the EXPECT_NE alone reveals it.
QString textOf(const QString& html, const BaseTextAttributes* base = nullptr)
{
    const std::unique_ptr<QTextDocument> document = attributedStringByMinimallyParsingHTMLString(html, base);
    EXPECT_NE(document, nullptr);
    return document ? RichText::plainText(*document) : QString();
}

// Each run of text in one look, in order, with its look.
struct StyledRun {
    QString text;
    QTextCharFormat format;
};

// A fragment ends where the look changes and at the end of its block. So " after" and "second"
// stay two runs though they look alike, and a block without text adds no run.
QList<StyledRun> runsOf(const QTextDocument& document)
{
    QList<StyledRun> runs;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it)
            runs.append({it.fragment().text(), it.fragment().charFormat()});
    }
    return runs;
}

TEST(MinimalHTMLReading, TextLineBreaksParagraphsAndBlanks)
{
    struct Case {
        const char* name;
        const char* html;
        const char* text;  // "" for no text at all
    };
    // Some rows pin how rules meet. "a<br><p>b</p>" gives two line feeds, not three: the paragraph
    // tops the break up to one empty line. "a   <br>  b" gives "a\n b": blanks before the break
    // go, those after it shrink to one. In "a<p><br>x</p>b" the end of the paragraph puts no break
    // before b.
    const Case cases[] = {
        {"a word and a paragraph", "First<p>Second</p>", "First\n\nSecond"},
        {"line feeds and tabs in text are blanks", "one\ntwo\r\nthree\tfour", "one two three four"},
        {"br is a line break", "one<br>two<br/>three", "one\ntwo\nthree"},
        {"paragraphs between paragraphs", "<p>One</p><p><br></p><p>Two</p>", "One\n\nTwo"},
        {"a paragraph of only a br adds nothing at all", "a<p><br></p>b", "ab"},
        {"a br beside text in a paragraph counts", "a<p><br>x</p>b", "a\n\nxb"},
        {"head is left out", "<html><head><title>Gone</title></head><body>Kept</body></html>", "Kept"},
        {"trimmed at both ends", "  \n<p>  middle  </p>\n  ", "middle"},
        {"runs of blanks become one", "a    b \t c", "a b c"},
        {"no blank before a line break", "a   <br>  b", "a\n b"},
        {"at most one empty line", "a<br><br><br><br>b", "a\n\nb"},
        {"paragraphs after line breaks", "a<br><p>b</p>", "a\n\nb"},
        {"entities", "<p>caf&eacute; &amp; cr&egrave;me</p>", "caf\u00e9 & cr\u00e8me"},
        {"other elements only hold text", "<ul><li>one</li><li><a href=\"x\">two</a></li></ul>", "onetwo"},
        {"comments", "a<!-- hidden -->b", "ab"},
        {"unclosed markup", "<b><i><p>deep<table><tr><td>cell", "deepcell"},
        {"empty", "", ""},
        {"blank", " \n\t ", ""},
        {"markup without text", "<p></p><br>", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(textOf(QString::fromUtf8(c.html)), QString::fromUtf8(c.text));
    }
}

TEST(MinimalHTMLReading, BoldItalicsAndUnderliningOnTheBaseFont)
{
    BaseTextAttributes base;
    base.character.setFontFamilies({QStringLiteral("Times")});
    base.character.setFontPointSize(15);
    base.character.setForeground(QColor(10, 20, 30));
    base.paragraph.setAlignment(Qt::AlignJustify);
    // The blank after "bold" lies inside the b element and belongs to the bold run. The blanks
    // around the italic word lie outside and form plain runs of their own.
    const QString html =
        QStringLiteral("<p>plain <b>bold <i>both</i></b> <i>italic</i> <u>under</u> after</p><p>second</p>");

    struct Case {
        const char* name;
        const BaseTextAttributes* base;
        QString family;  // of the plain text; empty: none set
        // 0 is what fontPointSize() returns when no size is set.
        double pointSize;
        // Without a base, plain text is left with no font at all, while text that needs a bold,
        // italic or underlined look gets a complete font, Helvetica 12.
        QString styledFamily;  // of bold, italic and underlined text
        double styledPointSize;
    };
    const Case cases[] = {
        {"with a base look", &base, QStringLiteral("Times"), 15, QStringLiteral("Times"), 15},
        {"without one", nullptr, QString(), 0, QStringLiteral("Helvetica"), 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<QTextDocument> document = attributedStringByMinimallyParsingHTMLString(html, c.base);
        ASSERT_NE(document, nullptr);
        EXPECT_EQ(RichText::plainText(*document), QStringLiteral("plain bold both italic under after\n\nsecond"));
        struct Expected {
            const char* text;
            bool bold;
            bool italic;
            bool underline;
        };
        const Expected expected[] = {
            {"plain ", false, false, false}, {"bold ", true, false, false},   {"both", true, true, false},
            {" ", false, false, false},      {"italic", false, true, false},  {" ", false, false, false},
            {"under", false, false, true},   {" after", false, false, false}, {"second", false, false, false},
        };
        const QList<StyledRun> runs = runsOf(*document);
        // Must stop the test on a mismatch, since the loop below indexes expected by the number of
        // runs.
        ASSERT_EQ(runs.size(), qsizetype(std::size(expected)));
        for (qsizetype i = 0; i < runs.size(); ++i) {
            const Expected& e = expected[i];
            const QTextCharFormat& format = runs.at(i).format;
            SCOPED_TRACE(e.text);
            EXPECT_EQ(runs.at(i).text, QString::fromUtf8(e.text));
            EXPECT_EQ(format.fontWeight() == QFont::Bold, e.bold);
            EXPECT_EQ(format.fontItalic(), e.italic);
            EXPECT_EQ(format.fontUnderline(), e.underline);
            const bool styled = e.bold || e.italic || e.underline;
            const QString family = styled ? c.styledFamily : c.family;
            // An unset family reads back as an empty list. A list holding one empty string would
            // not equal it, hence the two forms.
            EXPECT_EQ(format.fontFamilies().toStringList(), family.isEmpty() ? QStringList() : QStringList{family});
            EXPECT_EQ(format.fontPointSize(), styled ? c.styledPointSize : c.pointSize);
            if (c.base) {
                EXPECT_EQ(format.foreground().color(), QColor(10, 20, 30));
            }
        }
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
            // The mask leaves the horizontal flags. A block format with no alignment set reports
            // AlignLeft, which is the value expected without a base.
            EXPECT_EQ(block.blockFormat().alignment() & Qt::AlignHorizontal_Mask,
                      c.base ? Qt::AlignJustify : Qt::AlignLeft);
        }
    }
}

// The markup comes from the network: nothing it names is fetched, from
// the user's files or anywhere else.
TEST(MinimalHTMLReading, NothingTheMarkupNamesIsLoaded)
{
    testsupport::IsolatedHome home;
    const QString secret = home.filePath(QStringLiteral("secret.txt"));
    // If the file were missing, the checks below would pass without proving anything.
    ASSERT_TRUE(testsupport::writeFile(secret, "SECRET"));
    const QString url = QUrl::fromLocalFile(secret).toString();
    // arg() replaces each %1, so the one URL lands in five places: the document type, the
    // stylesheet link, the image, the iframe and the object.
    const QString html = QStringLiteral("<!DOCTYPE html SYSTEM \"%1\"><html><head><link rel=\"stylesheet\" "
                                        "href=\"%1\"></head><body>Text <img src=\"%1\"><iframe src=\"%1\">"
                                        "</iframe><object data=\"%1\"></object></body></html>")
                             .arg(url);
    const std::unique_ptr<QTextDocument> document = attributedStringByMinimallyParsingHTMLString(html, nullptr);
    ASSERT_NE(document, nullptr);
    EXPECT_FALSE(RichText::plainText(*document).contains(QStringLiteral("SECRET")));
    // Stricter than the line above: no leftover of the image, frame or object may appear either,
    // and the blank after "Text" is trimmed.
    EXPECT_EQ(RichText::plainText(*document), QStringLiteral("Text"));
    // resource() is more than a lookup: for a name it does not hold, it asks the document to load
    // it. An invalid result means that the document declines even when asked directly.
    EXPECT_FALSE(document->resource(QTextDocument::ImageResource, QUrl(url)).isValid());
}

}  // namespace
