/*
 * Exercises the RichText functions that texts pass through: telling RTF from other text, writing a
 * document as RTF and reading it back, and turning it into plain text or HTML. Results are checked
 * as plain text plus a few formats looked up with find(), so the exact RTF written is left open.
 */
#include "RichText.h"
#include "RichTextTestHelpers.h"

#include <QTextCursor>
#include <QTextDocument>
#include <gtest/gtest.h>

using namespace richtexttest;

// Stored texts are told apart by their first characters: RTF only when the
// text begins with "{\rtf" itself.
TEST(RichText, recognisesStoredRtf)
{
    struct Case {
        const char* text;
        bool rtf;
    };
    // The start must match exactly: {\rtf alone is enough, while a leading space or newline,
    // capitals or a cut-off word make the text something else.
    const Case cases[] = {
        {"{\\rtf1\\ansi hello}", true},
        {"{\\rtf", true},
        {" {\\rtf1 hello}", false},
        {"\n{\\rtf1 hello}", false},
        {"{\\RTF1 hello}", false},
        {"<p>{\\rtf1</p>", false},
        {"{\\rt", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The string and byte overloads get the same text and must agree.
        EXPECT_EQ(RichText::isRtf(QString::fromUtf8(c.text)), c.rtf);
        EXPECT_EQ(RichText::isRtf(QByteArrayView(c.text)), c.rtf);
    }
}

// What a user's edit goes through: styled text to RTF stored as a string,
// and back from the string's UTF-8 bytes.
TEST(RichText, storesStyledTextAsRtfAndReadsItBack)
{
    QTextDocument document;
    QTextCursor cursor(&document);
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    cursor.insertText(QStringLiteral("Ünïcode "));
    cursor.insertText(QStringLiteral("bold"), bold);
    cursor.insertBlock();
    // QTextDocument::toPlainText() would turn the no-break space into an ordinary one, so it shows
    // that RichText::plainText() keeps it after the round trip.
    cursor.insertText(QString::fromUtf16(u"second\u00A0line"));

    const QString stored = QString::fromUtf8(RichText::toRtf(document));
    ASSERT_TRUE(RichText::isRtf(stored));
    const auto again = RichText::fromRtf(stored.toUtf8());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(RichText::plainText(*again), QString::fromUtf16(u"Ünïcode bold\nsecond\u00A0line"));
    EXPECT_TRUE(find(*again, QStringLiteral("bold")).characters.fontWeight() >= QFont::Bold);
    // "code" ends the unstyled first word, just before the bold one, so this fails if bold spreads
    // backwards.
    EXPECT_FALSE(find(*again, QStringLiteral("code")).characters.fontWeight() >= QFont::Bold);
}

TEST(RichText, plainTextKeepsCharactersAndBreaksParagraphsAndLines)
{
    struct Case {
        const char* name;
        QByteArray rtf;
        const char16_t* text;
    };
    const Case cases[] = {
        {"empty", "", u""},
        {"paragraphs", R"({\rtf1 one\par two\par three})", u"one\ntwo\nthree"},
        {"line break", R"({\rtf1 one\line two})", u"one\ntwo"},
        {"non-breaking space stays", R"({\rtf1 a\~b})", u"a\u00A0b"},
        {"tab", R"({\rtf1 a\tab b})", u"a\tb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The empty input too must give a document, since the result is dereferenced unchecked.
        EXPECT_EQ(RichText::plainText(*RichText::fromRtf(c.rtf)), QString::fromUtf16(c.text));
    }
}

// RTF read once becomes HTML (what older libraries' descriptions turn into);
// the HTML keeps text and styles.
TEST(RichText, convertsRtfToHtml)
{
    const auto document =
        RichText::fromRtf(R"({\rtf1\ansi{\fonttbl{\f0 Helvetica;}}\f0 Caf\'e9 {\b bold} {\i italic} )"
                          R"({\field{\*\fldinst HYPERLINK "https://example.org/"}{\fldrslt link}}\par next})");
    const QString html = RichText::toHtml(*document);
    EXPECT_TRUE(html.contains(QStringLiteral("href=\"https://example.org/\""))) << html.toStdString();

    // Parsing the HTML again checks what it means rather than its exact markup, apart from the
    // link target above.
    QTextDocument fromHtml;
    fromHtml.setHtml(html);
    EXPECT_EQ(RichText::plainText(fromHtml), QStringLiteral("Café bold italic link\nnext"));
    EXPECT_TRUE(find(fromHtml, QStringLiteral("bold")).characters.fontWeight() >= QFont::Bold);
    EXPECT_TRUE(find(fromHtml, QStringLiteral("italic")).characters.fontItalic());
    EXPECT_EQ(find(fromHtml, QStringLiteral("link")).characters.anchorHref(), QStringLiteral("https://example.org/"));
}
