/*
 * Checks RTF output by building documents from HTML, fixture files or a cursor, writing them and
 * judging the bytes in three ways. Some tests search the bytes for exact control words, others
 * read them back and compare text and formatting with the source, and one hands them to the
 * separate program unrtf. Most tests write a document in one static call. The last one keeps a
 * writer object instead, whose header, paragraphs and trailer have to be joined in that order to
 * form one valid file.
 */
#include "RichText.h"
#include "RichTextTestHelpers.h"
#include "RtfWriter.h"
#include "TestSupport.h"

#include <QTextCursor>
#include <QTextDocument>
#include <gtest/gtest.h>

#include <memory>

using namespace richtexttest;

namespace {

// Formatting every writer and reader must carry: one paragraph each for
// fonts and sizes, styles, colours, positions, links and paragraph layout.
const char kStyledHtml[] = "<p>Plain, <b>bold</b>, <i>italic</i>, <u>underlined</u>, <s>struck</s> and "
                           "<b><i>both</i></b>.</p>"
                           "<p><span style=\"font-family:'Courier New'; font-size:18pt\">Courier large</span> and "
                           "<span style=\"font-family:Times; font-size:9pt\">Times small</span>.</p>"
                           "<p><span style=\"color:#ff0000\">red</span>, <span style=\"color:#0000ff\">blue</span>, "
                           "<span style=\"background-color:#ffff00\">marked</span> and "
                           "<span style=\"color:#ff0000; background-color:#00ff00\">both</span>.</p>"
                           "<p>H<sub>2</sub>O and E = mc<sup>2</sup>.</p>"
                           "<p>A <a href=\"https://example.org/a?b=1&amp;c=2\">first link</a> and "
                           "<a href=\"https://example.org/second\">a <b>bold</b> second</a>.</p>"
                           "<p align=\"center\">Centred</p>"
                           "<p align=\"right\">Right</p>"
                           "<p align=\"justify\">Justified text</p>"
                           "<p style=\"margin-left:40px; margin-right:20px; text-indent:-20px; "
                           "margin-top:6px; margin-bottom:3px\">Indented</p>"
                           "<p>Café crème, 3 € — “quoted” ‘single’, Ελληνικά, Кириллица, 日本語, 😀.</p>"
                           "<p>Specials: \\ { } tab&#9;end, non&nbsp;breaking, soft&shy;hyphen.</p>";

std::unique_ptr<QTextDocument> fromHtml(const QString& html)
{
    auto document = std::make_unique<QTextDocument>();
    document->setHtml(html);
    return document;
}

QByteArray fixture(const char* name)
{
    return testsupport::readFile(testsupport::dataPath(QStringLiteral("rtf/") + QLatin1String(name)));
}

// Both halves are under test here: a mismatch after the trip can come from the writer or from the
// reader, and the tests that look at the bytes tell which.
std::unique_ptr<QTextDocument> roundTrip(const QTextDocument& document)
{
    return read(RtfWriter::write(document));
}

// Outside judge: the RTF reader of unrtf, in one of its output formats.
QString unrtf(const QByteArray& rtf, const char* format)
{
    // The file lies in this home, so the home has to stay in scope until the program has finished.
    testsupport::IsolatedHome home;
    const QString path = home.filePath(QStringLiteral("document.rtf"));
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions that
    // return void. After a failure the function still returns whatever was printed, and the
    // callers' searches then fail too.
    EXPECT_TRUE(testsupport::writeFile(path, rtf));
    const testsupport::ProcessResult result = testsupport::run(QStringLiteral("unrtf"), {QLatin1String(format), path});
    EXPECT_FALSE(result.crashedOrFailedToStart);
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    return QString::fromUtf8(result.standardOutput);
}

}  // namespace

TEST(RtfWriter, writesAPlainAsciiDocumentWithoutDocumentAttributes)
{
    const auto document = fromHtml(QString::fromUtf8(kStyledHtml));
    const QByteArray rtf = RtfWriter::write(*document);
    EXPECT_TRUE(rtf.startsWith("{\\rtf1\\ansi\\ansicpg1252\\deff0")) << rtf.left(60).toStdString();
    EXPECT_TRUE(rtf.contains("{\\fonttbl{\\f0"));
    EXPECT_TRUE(rtf.contains("{\\colortbl;"));
    EXPECT_TRUE(RichText::isRtf(rtf));
    for (const char* attribute : {"\\paperw", "\\paperh", "\\margl", "\\margr", "\\viewkind", "\\info"})
        EXPECT_FALSE(rtf.contains(attribute)) << attribute;

    // Walks the groups by hand. A backslash makes the next byte ordinary, so \{ and \} do not
    // count as braces: in {\{a} the depth goes to 1, the escaped brace is skipped, and the last
    // one brings it back to 0. For control words only the first letter is skipped, which is enough
    // since letters are no braces.
    int depth = 0;
    bool escaped = false;
    for (const char c : rtf) {
        // Holds whether char is signed or not: a byte from 0x80 up is either negative and fails
        // the first half, or too large and fails the second.
        EXPECT_TRUE(c > 0 && c < 0x7F) << "byte " << int(c);
        if (escaped) {
            escaped = false;
            continue;
        }
        if (c == '\\')
            escaped = true;
        else if (c == '{')
            ++depth;
        else if (c == '}')
            --depth;
        // Checked at each byte, because the final sum alone would accept a group closed before it
        // is opened, as in }{ which also adds up to 0.
        ASSERT_GE(depth, 0);
    }
    EXPECT_EQ(depth, 0) << "unbalanced groups";
    EXPECT_TRUE(rtf.endsWith("}\n"));
}

TEST(RtfWriter, escapesCharactersRtfGivesMeaningTo)
{
    struct Case {
        // The text is UTF-16 so that single code units can be named. The written form is a
        // fragment searched for anywhere in the output, not the whole output.
        const char16_t* text;
        const char* written;
    };
    const Case cases[] = {
        {u"back\\slash", "back\\\\slash"},
        {u"{braces}", "\\{braces\\}"},
        {u"a\tb", "a\\tab b"},
        {u"a\u2028b", "a\\line b"},
        {u"non\u00A0breaking", "non\\~breaking"},
        {u"soft\u00ADhyphen", "soft\\-hyphen"},
        {u"no\u2011break", "no\\_break"},
        {u"café", "caf\\u233\\'e9"},
        {u"3 €", "3 \\u8364\\'80"},
        {u"“q”", "\\u8220\\'93q\\u8221\\'94"},
        {u"日", "\\u26085?"},
        {u"\uFFFD", "\\u-3?"},
        {u"😀", "\\u-10179?\\u-8704?"},
        {u"bell\u0007", "bell}"},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf16(c.text);
        SCOPED_TRACE(text.toStdString());
        QTextDocument document;
        QTextCursor(&document).insertText(text);
        const QByteArray rtf = RtfWriter::write(document);
        EXPECT_TRUE(rtf.contains(c.written)) << rtf.toStdString();
        QString expected = text;
        // Two characters do not come back as they went in: the bell is not written at all, and a
        // line separator reads back as a newline in the plain text.
        expected.remove(QChar(0x0007)).replace(QChar::LineSeparator, u'\n');
        EXPECT_EQ(RichText::plainText(*read(rtf)), expected);
    }
}

// Writing and reading back gives the same paragraphs with the same runs.
TEST(RtfWriter, roundTripsTextAndFormatting)
{
    struct Case {
        const char* name;
        std::unique_ptr<QTextDocument> document;
    };
    // Except for the HTML and the empty document, these have already been through the reader once,
    // so they hold just what the reader can produce. The HTML one can also hold formats set in
    // ways the reader would not choose.
    Case cases[] = {
        {"styled HTML", fromHtml(QString::fromUtf8(kStyledHtml))},
        {"converter's document", read(fixture("pandoc-sample.rtf"))},
        {"office suite's document", read(fixture("office-sample.rtf"))},
        {"word processor's document", read(fixture("handwritten-wordprocessor.rtf"))},
        {"editor's document", read(fixture("handwritten-editor.rtf"))},
        {"empty paragraphs", read(R"({\rtf1 a\par\par\par b\par\par})")},
        {"empty document", std::make_unique<QTextDocument>()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto again = roundTrip(*c.document);
        // A lost or added character fails here; a format that changed while the text stayed whole
        // shows up only in the paragraph comparison below.
        EXPECT_EQ(RichText::plainText(*again), RichText::plainText(*c.document));
        EXPECT_EQ(paragraphsOf(*again), paragraphsOf(*c.document));
        // A second trip changes nothing more.
        EXPECT_EQ(RtfWriter::write(*roundTrip(*again)), RtfWriter::write(*again));
    }
}

TEST(RtfWriter, writesListItemsWithTheirBulletsAsText)
{
    const auto document = fromHtml(
        QStringLiteral("<p>Before</p><ul><li>apple</li><li>pear</li></ul><ol><li>first</li><li>second</li></ol>"));
    const auto again = roundTrip(*document);
    // Bullets and numbers become ordinary characters followed by a tab, and the numbering starts
    // at 1 for the ordered list although another list stands before it.
    EXPECT_EQ(RichText::plainText(*again), QString::fromUtf16(u"Before\n•\tapple\n•\tpear\n1.\tfirst\n2.\tsecond"));
    const Found item = find(*again, QStringLiteral("apple"));
    // The paragraph format is only meaningful when the text was found, hence the ASSERT before it
    // is used.
    ASSERT_TRUE(item.found);
    EXPECT_GT(item.paragraph.leftMargin(), 0);
}

// unrtf, a reader of its own, finds our text and our formatting.
TEST(RtfWriter, writesWhatAnOutsideReaderUnderstands)
{
    // A missing program fails the test instead of skipping it, so unrtf is a requirement for
    // running this suite.
    ASSERT_TRUE(testsupport::haveProgram(QStringLiteral("unrtf"))) << "unrtf is not installed";
    const auto document = fromHtml(QString::fromUtf8(kStyledHtml));
    const QByteArray rtf = RtfWriter::write(*document);

    // The expected sentences run across several formats, so they match only if no space or break
    // slips in where one run ends and the next begins. The link's address is not part of the
    // visible text, so finding it shows that the link's target arrived.
    const QString text = unrtf(rtf, "--text");
    for (const char* expected : {"Plain, bold, italic, underlined, struck and both.", "Courier large and Times small.",
                                 "red, blue, marked and both.", "H2O and E = mc2.", "Centred", "Right",
                                 "Justified text", "Indented", "https://example.org/second"}) {
        EXPECT_TRUE(text.contains(QLatin1String(expected))) << expected << "\n" << text.toStdString();
    }

    const QString html = unrtf(rtf, "--html");
    for (const char* expected :
         {"<b>bold</b>", "<i>italic</i>", "<u>underlined</u>", "<s>struck</s>", "<sub>2</sub>", "<sup>2</sup>",
          "Courier New", "Times", "#ff0000", "#0000ff", "Caf&eacute;", "&euro;", "&#26085;&#26412;&#35486;"}) {
        EXPECT_TRUE(html.contains(QLatin1String(expected))) << expected << "\n" << html.toStdString();
    }
}

// Structures RTF is not asked to carry still give their text.
TEST(RtfWriter, writesTheTextOfTablesAndLeavesOutImages)
{
    const auto document =
        fromHtml(QStringLiteral("<p>before</p><table><tr><td>cell one</td><td>cell two</td></tr></table>"
                                "<p>image<img src=\"missing.png\" width=\"4\" height=\"4\">after</p>"));
    const QByteArray rtf = RtfWriter::write(*document);
    // Each cell becomes a paragraph of its own, an empty paragraph stands between the table and
    // the text after it, and the image leaves neither a gap nor a placeholder character.
    EXPECT_EQ(RichText::plainText(*read(rtf)), QStringLiteral("before\ncell one\ncell two\n\nimageafter"));
}

// How character formats become control words, for formats that HTML and
// editors set in more than one way.
TEST(RtfWriter, writesCharacterFormatsAsControlWords)
{
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        void (*set)(QTextCharFormat&);
        const char* written;
    };
    // The space that ends a control word is part of the search where it matters: "\b " cannot
    // match the \blue of a colour table. Cases that expect no control word look for the size
    // directly before the x, which leaves no room for one in between. Sizes are in half points, so
    // 10.5 gives 21 and 16 pixels, 12 points, give 24. Colour numbers start at 1 because entry 0
    // of the table is the empty, automatic one. A semicolon would end a font's name in the font
    // table, so it is left out of the name.
    const Case cases[] = {
        {"bold", [](QTextCharFormat& f) { f.setFontWeight(QFont::Bold); }, "\\b "},
        {"semibold counts as bold", [](QTextCharFormat& f) { f.setFontWeight(QFont::DemiBold); }, "\\b "},
        {"medium is not bold", [](QTextCharFormat& f) { f.setFontWeight(QFont::Medium); }, "\\fs24 x"},
        {"half points", [](QTextCharFormat& f) { f.setFontPointSize(10.5); }, "\\fs21 "},
        {"pixel size", [](QTextCharFormat& f) { f.setProperty(QTextFormat::FontPixelSize, 16); }, "\\fs24 "},
        {"wavy underline", [](QTextCharFormat& f) { f.setUnderlineStyle(QTextCharFormat::WaveUnderline); }, "\\ul "},
        {"strike", [](QTextCharFormat& f) { f.setFontStrikeOut(true); }, "\\strike "},
        {"superscript", [](QTextCharFormat& f) { f.setVerticalAlignment(QTextCharFormat::AlignSuperScript); },
         "\\super "},
        {"text colour", [](QTextCharFormat& f) { f.setForeground(QColor(1, 2, 3)); }, "\\cf1 "},
        {"background", [](QTextCharFormat& f) { f.setBackground(QColor(4, 5, 6)); }, "\\cb1\\highlight1 "},
        {"no brush is no colour", [](QTextCharFormat& f) { f.setForeground(QBrush()); }, "\\fs24 x"},
        {"font family", [](QTextCharFormat& f) { f.setFontFamilies({QStringLiteral("Gill; Sans")}); },
         "\\fcharset0 Gill Sans;}"},
        {"font family class",
         [](QTextCharFormat& f) {
             f.setFontFamilies({QStringLiteral("Some Mono")});
             f.setFontStyleHint(QFont::TypeWriter);
         },
         "\\fmodern\\fcharset0 Some Mono;"},
        {"link",
         [](QTextCharFormat& f) {
             f.setAnchor(true);
             // The address stands between quotes in the field instruction, where a quote would end
             // it and a backslash would start an escape; both are percent-encoded, as %22 and %5C.
             f.setAnchorHref(QStringLiteral("http://a.example/\"q\"\\"));
         },
         "{\\field{\\*\\fldinst{HYPERLINK \"http://a.example/%22q%22%5C\"}}{\\fldrslt {"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTextDocument document;
        QFont font = document.defaultFont();
        // Fixes the size for the cases that set none, so that \fs24 does not depend on the
        // platform's default font.
        font.setPointSize(12);
        document.setDefaultFont(font);
        QTextCharFormat format;
        c.set(format);
        QTextCursor(&document).insertText(QStringLiteral("x"), format);
        const QByteArray rtf = RtfWriter::write(document);
        EXPECT_TRUE(rtf.contains(c.written)) << rtf.toStdString();
    }
}

// A long document written piece by piece reads back as the document
// written whole: the pieces share the prototype's fonts and colours.
TEST(RtfWriter, writesADocumentPieceByPieceAsWhole)
{
    // Only the fonts and colours of this document reach the output; its text does not, as the
    // comparison at the end shows.
    const auto prototype = fromHtml(QStringLiteral("<p>Plain <b>bold</b> <i>italic</i> "
                                                   "<span style=\"color:#ff0000\">red</span></p>"));
    const auto first = fromHtml(QStringLiteral("<p>One <b>bold</b></p>"));
    const auto second = fromHtml(QStringLiteral("<p><i>Two</i> <span style=\"color:#ff0000\">red</span> "
                                                "<span style=\"color:#00ff00\">green</span></p>"));
    RtfWriter writer(*prototype);
    // The header has to come first, since paragraphs refer to its font and colour tables by
    // number, and the trailer last, since it closes the group the header opened.
    const QByteArray streamed =
        writer.header() + writer.paragraphs(*first) + writer.paragraphs(*second) + RtfWriter::trailer();
    // The colour the prototype lacks falls back to the automatic one.
    EXPECT_FALSE(streamed.contains("\\green255\\blue0;")) << streamed.toStdString();
    EXPECT_TRUE(streamed.contains("\\red255\\green0\\blue0;"));
    // This name hides the helper of the same name for the rest of the test. The reader is called
    // directly here and its result is checked for null before use.
    const auto read = RichText::fromRtf(streamed);
    ASSERT_NE(read, nullptr);
    // The seam between the pieces is an ordinary paragraph break: neither an empty paragraph nor a
    // joined line appears there, and the green word keeps its text though it lost its colour.
    EXPECT_EQ(read->toPlainText(), QStringLiteral("One bold\nTwo red green"));
}
