/*
 * Drives RtfReader with tables of small documents and stored samples and compares the text or
 * formatting that comes out. Text rows go through checkTexts() and plain(); format rows go through
 * checkFormat(), which finds a piece of text and judges the formats at its first character by the
 * fields an Expected has set. Both build on the shared helpers, so a document's defaults stand in
 * for a missing family or size. Further tests cover malformed input, the nesting limit, seeded
 * random damage and insertion at a cursor.
 */
#include "RichText.h"
#include "RichTextTestHelpers.h"
#include "RtfReader.h"
#include "TestSupport.h"

#include <QRandomGenerator>
#include <QTextDocument>
#include <gtest/gtest.h>

#include <optional>
#include <span>

using namespace richtexttest;

namespace {

// An empty result would leave a test with nothing to read or damage, so the tests that loop over
// whole samples assert first that there are bytes.
QByteArray fixture(const char* name)
{
    return testsupport::readFile(testsupport::dataPath(QStringLiteral("rtf/") + QLatin1String(name)));
}

// Parses with a default RtfReader and flattens the result. A paragraph end and a line break both
// come out as a newline, so checks made through here cannot tell \par from \line.
QString plain(const QByteArray& rtf)
{
    return RichText::plainText(*read(rtf));
}

struct TextCase {
    const char* name;
    QByteArray rtf;
    const char16_t* text;
};

// Uses EXPECT, so a failing row does not stop the rest, and the trace names the row in the failure
// message.
void checkTexts(std::span<const TextCase> cases)
{
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(plain(c.rtf), QString::fromUtf16(c.text));
    }
}

// What a piece of text must look like; unset fields are not checked.
struct Expected {
    // Unset differs from false or an empty string: bold(false) demands text that is not bold,
    // while leaving bold out accepts either.
    std::optional<bool> bold_;
    std::optional<bool> italic_;
    std::optional<bool> underline_;
    std::optional<bool> strike_;
    std::optional<QTextCharFormat::VerticalAlignment> vertical_;
    std::optional<QString> family_;
    std::optional<qreal> points_;
    std::optional<QString> foreground_;  // "" for none
    std::optional<QString> background_;
    std::optional<QString> href_;  // "" for no link
    std::optional<Qt::Alignment> alignment_;
    // Paragraph lengths are in points; RTF gives them in twips, so \li720 is 36.
    std::optional<qreal> left_;
    std::optional<qreal> firstLine_;
    std::optional<qreal> after_;

    // The setters return the same object, so a table row can chain them:
    // Expected().bold(true).italic(false) checks those two fields and no others.
    Expected& bold(bool value)
    {
        bold_ = value;
        return *this;
    }
    Expected& italic(bool value)
    {
        italic_ = value;
        return *this;
    }
    Expected& underline(bool value)
    {
        underline_ = value;
        return *this;
    }
    Expected& strike(bool value)
    {
        strike_ = value;
        return *this;
    }
    Expected& vertical(QTextCharFormat::VerticalAlignment value)
    {
        vertical_ = value;
        return *this;
    }
    Expected& family(const char* value)
    {
        family_ = QString::fromUtf8(value);
        return *this;
    }
    Expected& points(qreal value)
    {
        points_ = value;
        return *this;
    }
    Expected& foreground(const char* value)
    {
        foreground_ = QString::fromUtf8(value);
        return *this;
    }
    Expected& background(const char* value)
    {
        background_ = QString::fromUtf8(value);
        return *this;
    }
    Expected& href(const char* value)
    {
        href_ = QString::fromUtf8(value);
        return *this;
    }
    Expected& alignment(Qt::Alignment value)
    {
        alignment_ = value;
        return *this;
    }
    Expected& left(qreal value)
    {
        left_ = value;
        return *this;
    }
    Expected& firstLine(qreal value)
    {
        firstLine_ = value;
        return *this;
    }
    Expected& after(qreal value)
    {
        after_ = value;
        return *this;
    }
};

struct FormatCase {
    const char* name;
    QByteArray rtf;
    const char16_t* needle;
    Expected expected;
};

// ASSERT leaves this function but not the caller's loop, so a row whose text is missing is
// reported and the next row still runs. Character formats are judged as a Run, with the document's
// defaults filled in; the vertical position and paragraph values come straight from the formats
// found.
void checkFormat(const FormatCase& c)
{
    SCOPED_TRACE(c.name);
    const auto document = read(c.rtf);
    const QString needle = QString::fromUtf16(c.needle);
    const Found found = find(*document, needle);
    ASSERT_TRUE(found.found) << needle.toStdString() << " missing from "
                             << RichText::plainText(*document).toStdString();
    const Run run = runOf(*document, found.characters, needle);
    const Expected& e = c.expected;
    if (e.bold_) {
        EXPECT_EQ(run.bold, *e.bold_) << "bold";
    }
    if (e.italic_) {
        EXPECT_EQ(run.italic, *e.italic_) << "italic";
    }
    if (e.underline_) {
        EXPECT_EQ(run.underline, *e.underline_) << "underline";
    }
    if (e.strike_) {
        EXPECT_EQ(run.strike, *e.strike_) << "strike";
    }
    if (e.vertical_) {
        EXPECT_EQ(found.characters.verticalAlignment(), *e.vertical_) << "position";
    }
    if (e.family_) {
        EXPECT_EQ(run.family, *e.family_);
    }
    if (e.points_) {
        EXPECT_DOUBLE_EQ(run.points, *e.points_);
    }
    if (e.foreground_) {
        EXPECT_EQ(run.foreground, *e.foreground_) << "text colour";
    }
    if (e.background_) {
        EXPECT_EQ(run.background, *e.background_) << "background colour";
    }
    if (e.href_) {
        EXPECT_EQ(run.href, *e.href_);
    }
    if (e.alignment_) {
        // An unset alignment reads as AlignLeft. The mask drops vertical bits but keeps
        // AlignAbsolute, which paragraphsOf() removes, so here an alignment carrying that flag
        // would not equal plain AlignLeft.
        EXPECT_EQ(found.paragraph.alignment() & Qt::AlignHorizontal_Mask, *e.alignment_);
    }
    if (e.left_) {
        EXPECT_DOUBLE_EQ(found.paragraph.leftMargin(), *e.left_) << "left indent";
    }
    if (e.firstLine_) {
        EXPECT_DOUBLE_EQ(found.paragraph.textIndent(), *e.firstLine_) << "first line";
    }
    if (e.after_) {
        EXPECT_DOUBLE_EQ(found.paragraph.bottomMargin(), *e.after_) << "space after";
    }
}

}  // namespace

// Documents written by a converter and an office suite read as the text
// their inputs hold.
TEST(RtfReader, readsTheTextOfDocumentsFromRealWriters)
{
    struct Case {
        const char* file;
        const char16_t* text;
    };
    // Styles leave no mark in the text, so a subscript reads as H2O and a superscript as x2 or
    // mc2. List bullets come out as ordinary text followed by a tab, a table cell ends with a tab
    // and its row with a newline, and the last paragraph adds no newline.
    const Case cases[] = {
        {"pandoc-sample.rtf",
         u"Plain first paragraph with bold words, italic words, struck words, H2O and x2 in it.\n"
         u"Café crème costs 3 € — “quoted” and ‘single’; Ελληνικά, 日本語 and 🎉.\n"
         u"A link to the example inside text.\n"
         u"•\tfirst bullet\n"
         u"•\tsecond bullet\n"
         u"Backslash \\ and {braces} survive."},
        {"handwritten-wordprocessor.rtf",
         u"Report\n"
         u"Body with italic, underline, green and mono text.\n"
         u"•\tfirst item\n"
         u"•\tsecond item\n"
         u"Russian: Привет, picture:end.\n"
         u"A nested link and € sign.\n"
         u"one\ttwo\t\n"
         u"\n"
         u"after section"},
        {"handwritten-editor.rtf",
         u"A synopsis in “quotes” with an ellipsis…, bold words and an accent: café.\n"
         u"Second paragraph on a «» Mac é font\u00A0here.\n"
         u"\n"
         u"After an empty paragraph."},
        {"office-sample.rtf",
         u"Centred bold title\n"
         u"Right-aligned italic\n"
         u"Justified text with underlined, struck, red and highlighted words.\n"
         u"Indented paragraph with a first-line indent.\n"
         u"Monospaced large then small.\n"
         u"Café crème costs 3 € — “quoted”; Ελληνικά and Кириллица.\n"
         u"A link from the office suite here.\n"
         u"•\toffice bullet one\n"
         u"•\toffice bullet two\n"
         u"Water is H2O and E = mc2."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QByteArray rtf = fixture(c.file);
        ASSERT_FALSE(rtf.isEmpty());
        EXPECT_EQ(plain(rtf), QString::fromUtf16(c.text));
    }
}

TEST(RtfReader, readsTheFormattingOfDocumentsFromRealWriters)
{
    const QByteArray pandoc = fixture("pandoc-sample.rtf");
    const QByteArray office = fixture("office-sample.rtf");
    const QByteArray wordProcessor = fixture("handwritten-wordprocessor.rtf");
    const QByteArray editor = fixture("handwritten-editor.rtf");
    using VA = QTextCharFormat::VerticalAlignment;
    // Needles are chosen for their first character. "2O" reads the format of the lowered 2 in H2O,
    // and "O and" that of the character right after it, which must be back to normal. Needles that
    // begin with a space, such as " inside", test that a link or font ends with its text. A left
    // of 18 with a first line of -18 is a hanging indent: the bullet starts at 0 and wrapped lines
    // at 18. The 14.15 points after a paragraph are 283 twips.
    const FormatCase cases[] = {
        {"converter: plain text", pandoc, u"Plain first",
         Expected()
             .bold(false)
             .italic(false)
             .underline(false)
             .family("Helvetica")
             .points(12)
             .href("")
             .alignment(Qt::AlignLeft)
             .after(9)},
        {"converter: bold", pandoc, u"bold words", Expected().bold(true).italic(false)},
        {"converter: italic", pandoc, u"italic words", Expected().bold(false).italic(true)},
        {"converter: strike", pandoc, u"struck words", Expected().strike(true)},
        {"converter: subscript", pandoc, u"2O", Expected().vertical(VA::AlignSubScript)},
        {"converter: back to normal", pandoc, u"O and", Expected().vertical(VA::AlignNormal)},
        {"converter: superscript", pandoc, u"2 in", Expected().vertical(VA::AlignSuperScript)},
        {"converter: link", pandoc, u"link to the example",
         Expected().underline(true).href("https://example.org/path?a=1&b=2")},
        {"converter: after the link", pandoc, u" inside", Expected().underline(false).href("")},
        {"converter: list indent", pandoc, u"first bullet", Expected().left(18).firstLine(-18)},
        {"office: centred bold", office, u"Centred",
         Expected().bold(true).family("DejaVu Serif").points(12).alignment(Qt::AlignHCenter)},
        {"office: right italic", office, u"Right-aligned", Expected().italic(true).alignment(Qt::AlignRight)},
        {"office: justified", office, u"Justified", Expected().alignment(Qt::AlignJustify).after(14.15)},
        {"office: underline", office, u"underlined", Expected().underline(true)},
        {"office: strike", office, u"struck", Expected().strike(true)},
        {"office: red", office, u"red and", Expected().foreground("#ff0000").background("")},
        {"office: highlight", office, u"highlighted", Expected().foreground("").background("#ffff00")},
        {"office: indents", office, u"Indented", Expected().left(72).firstLine(36)},
        {"office: monospaced", office, u"Monospaced", Expected().family("Liberation Mono").points(18)},
        {"office: small", office, u"small", Expected().family("DejaVu Serif").points(8)},
        {"office: link", office, u"link from",
         Expected().underline(true).foreground("#000080").href("https://example.org/office")},
        {"office: after the link", office, u" here", Expected().href("")},
        {"office: lowered", office, u"2O", Expected().vertical(VA::AlignSubScript)},
        {"office: raised", office, u"2.", Expected().vertical(VA::AlignSuperScript)},
        {"word processor: title", wordProcessor, u"Report",
         Expected().bold(true).family("Calibri").points(14).alignment(Qt::AlignHCenter).after(10)},
        {"word processor: body", wordProcessor, u"Body", Expected().bold(false).points(11).alignment(Qt::AlignLeft)},
        {"word processor: italic", wordProcessor, u"italic", Expected().italic(true)},
        {"word processor: underline", wordProcessor, u"underline", Expected().italic(false).underline(true)},
        {"word processor: colour", wordProcessor, u"green", Expected().underline(false).foreground("#008000")},
        {"word processor: font with details", wordProcessor, u"mono", Expected().family("Consolas")},
        {"word processor: list item", wordProcessor, u"first item", Expected().left(36).firstLine(-18)},
        {"word processor: Cyrillic font", wordProcessor, u"Привет", Expected().family("Times New Roman Cyr")},
        {"word processor: after the list", wordProcessor, u"Russian", Expected().left(0).firstLine(0)},
        {"word processor: link", wordProcessor, u"nested link",
         Expected().underline(true).foreground("#0000ff").href("http://example.com/page")},
        {"editor: body", editor, u"A synopsis",
         Expected().family("Helvetica").points(12).foreground("#333333").alignment(Qt::AlignJustify)},
        {"editor: bold face", editor, u"bold words", Expected().bold(true).family("HelveticaNeue-Bold")},
        {"editor: Mac font", editor, u"é font", Expected().family("Courier")},
        {"editor: after the Mac font", editor, u" font", Expected().family("Helvetica")},
    };
    for (const FormatCase& c : cases)
        checkFormat(c);
}

// Hand-written documents for what real writers produce less often.
TEST(RtfReader, readsCharacterSetsEscapesAndSpecialCharacters)
{
    const TextCase cases[] = {
        {"Windows-1252 bytes", R"({\rtf1\ansi\ansicpg1252 caf\'e9 \'80 \'93q\'94 \'85})", u"café € “q” …"},
        {"Windows-1252 is the default", R"({\rtf1 na\'efve})", u"naïve"},
        {"Mac Roman", R"({\rtf1\mac caf\'8e \'d2q\'d3})", u"café “q”"},
        {"code page 1251", R"({\rtf1\ansi\ansicpg1251 \'cf\'f0\'e8\'e2\'e5\'f2})", u"Привет"},
        {"IBM PC", R"({\rtf1\pc \'82t\'82})", u"été"},
        {"IBM PC 850", R"({\rtf1\pca \'d5})", u"ı"},
        {"font character set",
         R"({\rtf1\ansi{\fonttbl{\f0\fswiss Arial;}{\f1\fnil\fcharset204 Arial Cyr;}}\f0 \'e9{\f1 \'c0}\'e9})", u"éАé"},
        {"Mac font character set", R"({\rtf1\ansi{\fonttbl{\f0\fcharset77 Times;}}\f0 \'8e})", u"é"},
        {"font code page", R"({\rtf1\ansi{\fonttbl{\f0\cpg1253 Greek;}}\f0 \'e1})", u"α"},
        {"double-byte code page", R"({\rtf1\ansi\ansicpg932 \'93\'fa\'96\'7b})", u"日本"},
        {"symbol font bullet", R"({\rtf1{\fonttbl{\f1\fcharset2 Symbol;}}{\pntext\f1\'b7\tab}item})", u"•\titem"},
        {"unicode with one fallback", R"({\rtf1 caf\u233?s})", u"cafés"},
        {"unicode with a byte fallback", R"({\rtf1 caf\u233\'e9s})", u"cafés"},
        {"unicode without fallback", R"({\rtf1\uc0 caf\u233 s})", u"cafés"},
        {"unicode with two fallbacks", R"({\rtf1\uc2 caf\u233 XYs})", u"cafés"},
        {"fallback of a control word", R"({\rtf1 a\u8226\bullet b})", u"a•b"},
        {"skip count is scoped", R"({\rtf1 {\uc2 \u233 xx}\u233?x})",
         u"éé"
         u"x"},
        {"group end stops the skip", R"({\rtf1\uc3 {\u233}ab})", u"éab"},
        {"negative code unit", R"({\rtf1 \u-3913?})", u"\uF0B7"},
        {"surrogate pair", R"({\rtf1 \u-10179?\u-8704?!})", u"😀!"},
        {"Unicode pair group", R"({\rtf1 {\upr{ansi text}{\*\ud{unicode text}}}!})", u"unicode text!"},
        {"escaped characters", R"({\rtf1 \\ \{ \}})", u"\\ { }"},
        {"special symbols", R"({\rtf1 a\~b\-c\_d})", u"a\u00A0b\u00ADc\u2011d"},
        {"named characters", R"({\rtf1 \emdash\endash\bullet\lquote\rquote\ldblquote\rdblquote})", u"—–•‘’“”"},
        {"tab and line", R"({\rtf1 a\tab b\line c})", u"a\tb\nc"},
        {"literal tab", "{\\rtf1 a\tb}", u"a\tb"},
        {"control characters are not text",
         "{\\rtf1 a\x07\x1b"
         "b\\'07c\\u0?d\\u-4?e\\u-560?f\\'7f}",
         u"abcdef"},
        {"line breaks in the source are not text", "{\\rtf1 a\r\nb\nc}", u"abc"},
        {"escaped line break is a paragraph", "{\\rtf1 a\\\nb}", u"a\nb"},
        {"paragraphs", R"({\rtf1 a\par b})", u"a\nb"},
        {"final paragraph mark", R"({\rtf1 a\par b\par})", u"a\nb"},
        {"empty paragraph", R"({\rtf1 a\par\par b})", u"a\n\nb"},
        {"empty last paragraph", R"({\rtf1 a\par\par})", u"a\n"},
        {"sections and pages", R"({\rtf1 a\sect b\page c})", u"a\nb\nc"},
        {"table cells and rows", R"({\rtf1 \trowd a\cell b\cell\row c})", u"a\tb\t\nc"},
        {"unknown control words", R"({\rtf1 x\foo y\bar12 z\baz-3 !})", u"xyz!"},
        {"space ends a control word", R"({\rtf1\b  two})", u" two"},
        {"ignorable destination", R"({\rtf1 a{\*\unknown skipped}b})", u"ab"},
        {"ignorable known word", R"({\rtf1 a{\*\b skipped}b})", u"ab"},
        {"information", R"({\rtf1{\info{\title T}{\author A}}body})", u"body"},
        {"style sheet", R"({\rtf1{\stylesheet{\s0\f0 Normal;}{\s1 Heading 1;}}body})", u"body"},
        {"header and footnote", R"({\rtf1{\header H}a{\footnote F}b})", u"ab"},
        {"picture", R"({\rtf1 a{\pict\pngblip\picw10 89504e470d0a}b})", u"ab"},
        {"object", R"({\rtf1 a{\object\objemb{\*\objdata 0102}{\result{\pict 00}}}b})", u"ab"},
        {"binary data with braces", "{\\rtf1 a{\\pict\\bin6 {{}}\\ }b}", u"ab"},
        {"binary data in text", "{\\rtf1 a\\bin3 xyzb}", u"ab"},
        {"binary data longer than the input", "{\\rtf1 a\\bin999999999 xyz}", u"a"},
        {"negative binary length", "{\\rtf1 a\\bin-5 b}", u"ab"},
        {"hidden text", R"({\rtf1 a{\v hidden}b\v c\v0 d})", u"abd"},
        {"field result is shown", R"({\rtf1 p.{\field{\*\fldinst PAGE}{\fldrslt 3}}!})", u"p.3!"},
        {"list text", R"({\rtf1{\listtext\pard\plain \u8226\'95\tab}item})", u"•\titem"},
        {"old list numbering", R"({\rtf1{\*\pn\pnlvlblt{\pntxtb\'b7}}{\pntext 1.\tab}one})", u"1.\tone"},
        {"text after the document is ignored", R"({\rtf1 a}trailing)", u"a"},
        {"fragment without header", R"({\b bold} plain)", u"bold plain"},
        {"destination in a fragment's group", R"({\*\gen x}{\pict 0102} plain)", u" plain"},
        {"stray destination word in the document's group", R"({\rtf1 a\footnote b\fonttbl c})", u"abc"},
    };
    checkTexts(cases);
}

TEST(RtfReader, readsCharacterAndParagraphFormats)
{
    using VA = QTextCharFormat::VerticalAlignment;
    // The string leaves the document's group open; each row adds its own text and the closing
    // brace. Font 1 carries a nested \falt group whose name must not join its own, and font 2 has
    // no semicolon, so the closing brace must end its name. The colour table opens with an empty
    // entry, which makes \cf0 automatic, \cf1 red and \cf2 blue.
    const QByteArray tables =
        R"({\rtf1\ansi\deff1{\fonttbl{\f0\froman Times;}{\f1\fswiss Helvetica{\*\falt Arial};}{\f2 Courier}})"
        R"({\colortbl;\red255\green0\blue0;\red0\green0\blue255;})";
    // \fs counts half points and paragraph lengths are twips of 1/20 point: \fs21 is 10.5, \li1440
    // is 72, \fi-360 is -18 and \sa120 is 6. Numbers too large are held to a limit, 1638 points
    // for a size and 1584 for an indent (31680 twips). Without \fs the size is 12, and \deff1
    // makes Helvetica the font that text starts with and \plain returns to. A colour number
    // outside the table leaves the text without one.
    const FormatCase cases[] = {
        {"default font and size", tables + "plain}", u"plain",
         Expected().bold(false).family("Helvetica").points(12).foreground("").background("")},
        {"font by number", tables + R"(\f0 roman})", u"roman", Expected().family("Times")},
        {"font name closed by the group", tables + R"(\f2 courier})", u"courier", Expected().family("Courier")},
        {"unknown font", tables + R"(\f9 nine})", u"nine", Expected().points(12)},
        {"size in half points", tables + R"(\fs21 small})", u"small", Expected().points(10.5)},
        {"absurd size", tables + R"(\fs99999999999999999999 big})", u"big", Expected().points(1638)},
        {"bold on and off", tables + R"(\b on\b0 off})", u"off", Expected().bold(false)},
        {"bold", tables + R"(\b on\b0 off})", u"on", Expected().bold(true)},
        {"plain resets", tables + R"(\b\i\ul\f0\fs40 x\plain y})", u"y",
         Expected().bold(false).italic(false).underline(false).family("Helvetica").points(12)},
        {"group restores", tables + R"({\i\cf1 in}out})", u"out", Expected().italic(false).foreground("")},
        {"underline none", tables + R"(\ul a\ulnone b})", u"b", Expected().underline(false)},
        {"double underline", tables + R"(\uldb a})", u"a", Expected().underline(true)},
        {"no super or sub", tables + R"(\super a\nosupersub b})", u"b", Expected().vertical(VA::AlignNormal)},
        {"text colour", tables + R"(\cf2 blue})", u"blue", Expected().foreground("#0000ff")},
        {"colour outside the table", tables + R"(\cf7 none})", u"none", Expected().foreground("")},
        {"automatic colour", tables + R"(\cf1 a\cf0 auto})", u"auto", Expected().foreground("")},
        {"highlight", tables + R"(\highlight1 marked})", u"marked", Expected().background("#ff0000")},
        {"character shading", tables + R"(\cb2 shaded})", u"shaded", Expected().background("#0000ff")},
        {"centred paragraph", tables + R"(\pard\qc mid})", u"mid", Expected().alignment(Qt::AlignHCenter)},
        {"paragraph reset", tables + R"(\pard\qr\li720 a\par\pard b})", u"b",
         Expected().alignment(Qt::AlignLeft).left(0)},
        {"properties carry to the next paragraph", tables + R"(\pard\qj a\par b})", u"b",
         Expected().alignment(Qt::AlignJustify)},
        {"paragraph format at its mark", tables + R"(\pard a\qc\par b})", u"a", Expected().alignment(Qt::AlignHCenter)},
        {"indents in twips", tables + R"(\pard\li1440\fi-360\sa120 x})", u"x",
         Expected().left(72).firstLine(-18).after(6)},
        {"absurd indent", tables + R"(\pard\li99999999999 x})", u"x", Expected().left(1584)},
        {"hyperlink", tables + R"({\field{\*\fldinst{HYPERLINK "http://a.example/x?q=1"}}{\fldrslt{\ul go}}})", u"go",
         Expected().underline(true).href("http://a.example/x?q=1")},
        {"unquoted hyperlink", tables + R"({\field{\*\fldinst HYPERLINK http://b.example/ }{\fldrslt go}})", u"go",
         Expected().href("http://b.example/")},
        {"bookmark link", tables + R"({\field{\*\fldinst HYPERLINK \\l "top"}{\fldrslt go}})", u"go",
         Expected().href("#top")},
        {"link with options",
         tables + R"({\field{\*\fldinst HYPERLINK "http://c.example/" \\o "tip" \\l "s"}{\fldrslt go}})", u"go",
         Expected().href("http://c.example/#s")},
        {"other field", tables + R"({\field{\*\fldinst PAGE}{\fldrslt 7}})", u"7", Expected().href("")},
    };
    // Paragraph properties stay in force until \pard, and a paragraph takes those in force at its
    // \par: in \pard a\qc\par b the \qc still centres a, though it comes after it. In a field
    // instruction \\l names a place in the target and is joined after a #, while the \\o tip is
    // left out of the link. The doubled backslash is RTF's escape for a literal one; a single one
    // would start a control word.
    for (const FormatCase& c : cases)
        checkFormat(c);
}

// Whatever the bytes, the reader returns, with the text it could recover.
TEST(RtfReader, recoversFromMalformedInput)
{
    // Deep enough that a reader handling groups by unlimited recursion could run out of stack.
    const QByteArray deep(100000, '{');
    const QByteArray deepClose(100000, '}');
    // Text is kept up to the damage. In the bad hex escape just the backslash and quote go and zz
    // stays; a code out of range gives U+FFFD and still takes its ? as fallback. Both spaces
    // around the deep groups survive while the text in them is lost. The huge skip count is cut to
    // 16: a to p are dropped and q to z remain. The nul case passes its length, 11, because a
    // plain C string would end at the nul.
    const TextCase cases[] = {
        {"empty", "", u""},
        {"only a brace", "{", u""},
        {"truncated", "{\\rtf1 abc", u"abc"},
        {"truncated control word", "{\\rtf1 abc\\", u"abc"},
        {"truncated hex escape", "{\\rtf1 abc\\'4", u"abc"},
        {"bad hex escape", "{\\rtf1 a\\'zzb}", u"azzb"},
        {"stray closing braces first", "}}}{\\rtf1 x}", u"x"},
        {"unclosed groups", "{\\rtf1 a{\\b b{\\i c", u"abc"},
        {"unicode number out of range", "{\\rtf1 a\\u99999999999999?b}", u"a\uFFFDb"},
        {"deep nesting is cut off", "{\\rtf1 before " + deep + "deep" + deepClose + " after}", u"before  after"},
        {"unbalanced deep nesting", "{\\rtf1 x" + deep + "deep", u"x"},
        {"overlong control word", "{\\rtf1 a\\" + QByteArray(5000, 'b') + " c}", u"ac"},
        {"huge skip count", "{\\rtf1\\uc999999 \\u233 abcdefghijklmnopqrstuvwxyz}", u"éqrstuvwxyz"},
        {"nul bytes", QByteArray("{\\rtf1 a\0b}", 11), u"ab"},
    };
    checkTexts(cases);
}

// Levels count from the document's own group: a and g are at 1, b and f at 2, c at 3, d at 4 and e
// at 5. A limit of 3 drops d and e, and reading must resume at f once the skipped groups close. A
// limit of 5 is reached but not passed, so nothing is lost.
TEST(RtfReader, skipsGroupsNestedBeyondItsLimit)
{
    const QByteArray rtf = R"({\rtf1 a{b{c{d{e}}}f}g})";
    EXPECT_EQ(RichText::plainText(*RtfReader(3).read(rtf)), QStringLiteral("abcfg"));
    EXPECT_EQ(RichText::plainText(*RtfReader(5).read(rtf)), QStringLiteral("abcdefg"));
}

// Random damage to real documents: the reader must neither crash nor hang
// (the sanitizers watch), and never make more text than there are bytes.
TEST(RtfReader, survivesDamagedDocuments)
{
    // A fixed seed repeats the same damage in each run, so a failure can be reproduced.
    QRandomGenerator random(20240611);
    const QByteArray sources[] = {fixture("pandoc-sample.rtf"), fixture("office-sample.rtf")};
    // Characters with a meaning in RTF, plus a few letters and two bytes outside ASCII, so that
    // edits tend to hit the structure and not just the text.
    const char alphabet[] = "{}\\'*0123456789-abuf ;\"\x80\xff";
    for (const QByteArray& source : sources) {
        ASSERT_FALSE(source.isEmpty());
        for (int round = 0; round < 200; ++round) {
            QByteArray damaged = source;
            // One to twelve edits, as bounded(12) gives 0 to 11.
            const int edits = 1 + int(random.bounded(12));
            for (int e = 0; e < edits; ++e) {
                const auto at = qsizetype(random.bounded(int(damaged.size())));
                switch (random.bounded(3)) {
                case 0:
                    // sizeof counts the terminating nul, which the -1 leaves out of the draw.
                    damaged[at] = alphabet[random.bounded(int(sizeof alphabet - 1))];
                    break;
                case 1:
                    damaged.remove(at, random.bounded(40));
                    break;
                default:
                    // Keeps the bytes before the position, so a position of 0 empties the array.
                    damaged.truncate(at);
                    break;
                }
                // No position can be drawn from an empty array, so the edits end here and the
                // empty text is read as it is.
                if (damaged.isEmpty())
                    break;
            }
            const auto document = read(damaged);
            EXPECT_LE(RichText::plainText(*document).size(), damaged.size());
        }
    }
}

// The first inserted paragraph joins the text before the cursor, and the cursor must be left
// behind the last one: no break follows "before ", the one \par gives the single newline, and "
// after" lands on the second line.
TEST(RtfReader, insertsAtACursorOfAnExistingDocument)
{
    QTextDocument document;
    QTextCursor cursor(&document);
    cursor.insertText(QStringLiteral("before "));
    RtfReader().read(R"({\rtf1 {\b inserted}\par second})", cursor);
    cursor.insertText(QStringLiteral(" after"));
    EXPECT_EQ(RichText::plainText(document), QStringLiteral("before inserted\nsecond after"));
    EXPECT_TRUE(find(document, QStringLiteral("inserted")).characters.fontWeight() >= QFont::Bold);
}
