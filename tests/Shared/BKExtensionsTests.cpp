/*
 * Checks the string, path, name and calendar helpers of BKExtensions, mostly with tables of inputs
 * and expected results. Where an outside format decides what is right, a Python process acts as
 * judge: the Mac Roman table is compared with Python's codec, and encoded calendar text is read
 * back by the icalendar module. Several tests also check that a string needing no change comes
 * back sharing its data. The tests share no state, so they can run in any order.
 */
#include "BKExtensions.h"
#include "NamedException.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace BKExtensions;

namespace {

// One row of a table test, both texts in UTF-8; the input doubles as the message when a check
// fails.
struct StringCase {
    const char* input;
    const char* expected;
};

// The literals contain accents and emoji as UTF-8 bytes, so they are decoded before being handed
// to the helpers.
QString u8(const char* text)
{
    return QString::fromUtf8(text);
}

// Tells a shared string from an equal copy: QString shares its data between copies, and constData
// does not detach it, so equal addresses mean that nothing was rebuilt.
bool sameData(const QString& a, const QString& b)
{
    return a.constData() == b.constData();
}

}  // namespace

TEST(BKExtensionsSmallOperations, EllipsisKeyPathsAndLinefeedLists)
{
    // The ellipsis is the single character U+2026, not three full stops.
    EXPECT_EQ(ellipsisString(), QString(QChar(0x2026)));
    EXPECT_EQ(ellipsisString().size(), 1);

    EXPECT_EQ(keyPathWithKey(u8("media"), u8("title")), u8("media.title"));
    EXPECT_EQ(keyPathWithKeys(u8("x"), {u8("a"), u8("b")}), u8("x.a.b"));
    EXPECT_EQ(keyPathWithKeys(u8("x"), {}), u8("x"));

    // The linefeed alone separates, so the carriage return stays at the end of "Lewis".
    EXPECT_EQ(componentsSeparatedByLinefeed(u8("Tolkien\nLewis\r\nAusten")),
              QStringList({u8("Tolkien"), u8("Lewis\r"), u8("Austen")}));
    // Empty parts are kept: empty text gives one empty entry, and a linefeed at the end adds
    // another.
    EXPECT_EQ(componentsSeparatedByLinefeed(u8("")), QStringList({u8("")}));
    EXPECT_EQ(componentsSeparatedByLinefeed(u8("a\n")), QStringList({u8("a"), u8("")}));
}

TEST(BKExtensionsSmallOperations, ContainsStringCaseInsensitive)
{
    struct Case {
        const char* receiver;
        const char* string;
        bool expected;
    };
    // Accented letters match without regard to case as well. An empty search text counts as not
    // contained.
    const Case cases[] = {
        {"The Hobbit", "hobbit", true},   {"The Hobbit", "THE H", true}, {"Émile Zola", "éMILE", true},
        {"The Hobbit", "hobbits", false}, {"The Hobbit", "", false},     {"", "a", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(containsStringCaseInsensitive(u8(c.receiver), u8(c.string)), c.expected)
            << c.receiver << " / " << c.string;
}

TEST(BKExtensionsCapitalisation, ICapitalizedKeepsWordsTypedWithCapitals)
{
    // A word that already has a capital anywhere is left as typed, as with "iPod" and "ÉCOLE". An
    // apostrophe starts no new word, and double blanks are kept.
    const StringCase cases[] = {
        {"the lord of the rings", "The Lord Of The Rings"},
        {"the iPod nano book", "The iPod Nano Book"},
        {"ÉCOLE de paris", "ÉCOLE De Paris"},
        {"élan vital", "Élan Vital"},
        {"o'brien's tale", "O'brien's Tale"},
        {"two  blanks", "Two  Blanks"},
        {"a  B", "A  B"},
        {"2001: a space odyssey", "2001: A Space Odyssey"},
        {"", ""},
    };
    for (const StringCase& c : cases)
        EXPECT_EQ(iCapitalizedString(u8(c.input)), u8(c.expected)) << c.input;
}

TEST(BKExtensionsCapitalisation, EveryWordCapitalized)
{
    // Unlike iCapitalizedString, this lowers the rest of a word, so "GATSBY" becomes "Gatsby".
    const StringCase cases[] = {
        {"the great GATSBY", "The Great Gatsby"},
        {"video game", "Video Game"},
        {"élan VITAL", "Élan Vital"},
        {"two  blanks", "Two  Blanks"},
        {"", ""},
    };
    for (const StringCase& c : cases)
        EXPECT_EQ(capitalizedString(u8(c.input)), u8(c.expected)) << c.input;
}

TEST(BKExtensionsCapitalisation, FirstWordCapitalized)
{
    // Just the first word changes, and its other letters are lowered; "World" and "Linden" keep
    // their capitals. Text that begins with a blank stays as it is.
    const StringCase cases[] = {
        {"hello World", "Hello World"},
        {"HELLO world", "Hello world"},
        {"ünter den Linden", "Ünter den Linden"},
        {" leading blank", " leading blank"},
        {"", ""},
    };
    for (const StringCase& c : cases)
        EXPECT_EQ(firstWordCapitalizedString(u8(c.input)), u8(c.expected)) << c.input;
}

TEST(BKExtensionsOSType, CodesDecodeAndEncodeAsPythonsMacRoman)
{
    // Every byte value, four to a code, read by the program and by python.
    QByteArray allBytes;
    for (int b = 0; b < 256; ++b)
        allBytes.append(char(b));
    const auto judge =
        testsupport::run(testsupport::debianPython(),
                         {QStringLiteral("-c"),
                          QStringLiteral("import sys; sys.stdout.buffer.write("
                                         "sys.stdin.buffer.read().decode('mac_roman').encode('utf-8'))")},
                         allBytes);
    // Without a successful run there is nothing to compare with, so the test stops here.
    ASSERT_EQ(judge.exitCode, 0) << judge.standardError.constData();
    const QString expected = QString::fromUtf8(judge.standardOutput);
    // One character per byte value is what lets a position in the expected text serve as the
    // byte's number below.
    ASSERT_EQ(expected.size(), 256);

    for (int first = 0; first < 256; first += 4) {
        // The first character sits in the highest byte: the round starting at 0 builds 0x00010203.
        // Encoding the text again has to give the same number.
        const quint32 code =
            quint32(first) << 24 | quint32(first + 1) << 16 | quint32(first + 2) << 8 | quint32(first + 3);
        const QString text = stringForOSType(code);
        EXPECT_EQ(text, expected.mid(first, 4)) << "bytes from " << first;
        EXPECT_EQ(OSType(text), code) << "bytes from " << first;
    }
    EXPECT_EQ(stringForOSType(0x54455854), u8("TEXT"));
    EXPECT_EQ(OSType(u8("qLb2")), 0x714C6232u);
    // The euro sign takes three bytes in UTF-8 but one in Mac Roman, 0xDB, so the four characters
    // still fill a code exactly.
    EXPECT_EQ(OSType(u8("€uro")), 0xDB75726Fu);
}

TEST(BKExtensionsOSType, AnythingButFourMacRomanBytesIsAProgramError)
{
    // The first three have the wrong length. The fourth has four characters, but Mac Roman lacks
    // them. The last is five characters, "ab€qé", each of which Mac Roman does have, so its length
    // alone is wrong.
    const char* cases[] = {"", "abc", "abcde", "日本語字", "ab\xE2\x82\xACq\xC3\xA9"};
    for (const char* text : cases) {
        try {
            OSType(u8(text));
            // Reached when OSType returns normally; without it a missing exception would go
            // unnoticed.
            ADD_FAILURE() << "no exception for " << text;
        } catch (const NamedException& e) {
            EXPECT_EQ(e.reason(), u8("OSType from string corrupted")) << text;
        }
    }
}

TEST(BKExtensionsWords, QuotedPhrasesAreOneWord)
{
    struct Case {
        const char* input;
        QStringList expected;
    };
    // A quote ends the word before it, so a"b c"d gives three words. A phrase without a closing
    // quote runs to the end, blanks at a phrase's edges are trimmed, and empty quotes give no
    // word. A tab does not separate words.
    const Case cases[] = {
        {"lord rings", {u8("lord"), u8("rings")}},
        {"\"lord of the\" rings", {u8("lord of the"), u8("rings")}},
        {"tolkien \"return of", {u8("tolkien"), u8("return of")}},
        {"  a   b  ", {u8("a"), u8("b")}},
        {"a\"b c\"d", {u8("a"), u8("b c"), u8("d")}},
        {"\" spaced phrase\" x", {u8("spaced phrase"), u8("x")}},
        {"tab\tinside", {u8("tab\tinside")}},
        {"\"\"", {}},
        {"\"\" \"\" word", {u8("word")}},
        {"", {}},
        {"   ", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(componentsSeparatedIntoWordsConsideringQuotes(u8(c.input)), c.expected) << c.input;
}

TEST(BKExtensionsPeople, LastNameFirst)
{
    // Suffixes such as "Jr." and "III" stay with the surname, and a remark in brackets stays with
    // the word before it. That leaves "Prince (musician)" with one name and nothing to swap. Lines
    // are treated one at a time, and an empty line between people is kept.
    const StringCase cases[] = {
        {"John Smith", "Smith, John"},
        {"John Ronald Reuel Tolkien", "Tolkien, John Ronald Reuel"},
        {"Sammy Davis Jr.", "Davis Jr., Sammy"},
        {"Sammy Davis Jr", "Davis Jr, Sammy"},
        {"Martin Luther King III", "King III, Martin Luther"},
        {"Prince (musician)", "Prince (musician)"},
        {"Anne Rice (editor)", "Rice (editor), Anne"},
        {"Madonna", "Madonna"},
        {"Jr.", "Jr."},
        {"", ""},
        {"J. R. R. Tolkien\nC. S. Lewis\n\nHomer", "Tolkien, J. R. R.\nLewis, C. S.\n\nHomer"},
    };
    for (const StringCase& c : cases)
        EXPECT_EQ(stringByPuttingLastNameFirstForLinefeedSeparatedPeople(u8(c.input)), u8(c.expected)) << c.input;
}

TEST(BKExtensionsCharacterSets, ReplaceAndRemove)
{
    const CharacterSet digits = [](char32_t c) { return c >= U'0' && c <= U'9'; };
    const CharacterSet emoji = [](char32_t c) { return c == U'\U0001F600'; };

    // Characters are replaced one for one, so the run "22" becomes two marks.
    EXPECT_EQ(stringByReplacingCharactersInSet(u8("a1b22c"), digits, '#'), u8("a#b##c"));
    EXPECT_EQ(stringByReplacingCharactersInSet(u8("1"), digits, ' '), u8(" "));
    // A character outside the basic plane is one character, not two halves.
    EXPECT_EQ(stringByReplacingCharactersInSet(u8("x😀y"), emoji, '_'), u8("x_y"));
    EXPECT_EQ(stringByRemovingCharactersInSet(u8("a1b22c3"), digits), u8("abc"));
    EXPECT_EQ(stringByRemovingCharactersInSet(u8("😀é😀"), emoji), u8("é"));
    EXPECT_EQ(stringByRemovingCharactersInSet(u8("123"), digits), u8(""));

    // Nothing matched: the very same string comes back.
    const QString untouched = u8("no digits here");
    EXPECT_TRUE(sameData(stringByReplacingCharactersInSet(untouched, digits, '#'), untouched));
    EXPECT_TRUE(sameData(stringByRemovingCharactersInSet(untouched, digits), untouched));
}

TEST(BKExtensionsPaths, StandardizesAndFollowsLinks)
{
    testsupport::IsolatedHome home;
    const QString homePath = QDir::homePath();
    QDir(homePath).mkpath(QStringLiteral("books"));
    ASSERT_TRUE(testsupport::writeFile(homePath + u8("/books/real.txt"), "x"));
    // A chain, link1 to link2 to real.txt, shows that following a single link is not enough; the
    // third link points at a file that does not exist.
    ASSERT_TRUE(QFile::link(homePath + u8("/books/real.txt"), homePath + u8("/books/link2")));
    ASSERT_TRUE(QFile::link(homePath + u8("/books/link2"), homePath + u8("/books/link1")));
    ASSERT_TRUE(QFile::link(homePath + u8("/books/missing"), homePath + u8("/books/dangling")));
    // The home directory may itself lie behind a link, so the target of a followed link is
    // expected in canonical form, while the paths without links keep homePath as written.
    const QString real = QFileInfo(homePath + u8("/books/real.txt")).canonicalFilePath();

    struct Case {
        QString input;
        QString expected;
    };
    // A dangling link stays as its own path. The missing directory "none" is cancelled by the ".."
    // after it, so the path need not exist to be tidied. An unknown user's tilde is left as typed,
    // and doubled or trailing slashes go.
    const Case cases[] = {
        {u8("~"), homePath},
        {u8("~/books/../books/./real.txt"), homePath + u8("/books/real.txt")},
        {u8("/usr//share/./doc/"), u8("/usr/share/doc")},
        {u8("~/books/link1"), real},
        {homePath + u8("/books//link2"), real},
        {u8("~/books/dangling"), homePath + u8("/books/dangling")},
        {u8("~/books/none/../nothing"), homePath + u8("/books/nothing")},
        {u8("~no_such_user_here/x"), u8("~no_such_user_here/x")},
        {u8("~root/x"), u8("/root/x")},
        {u8(""), u8("")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(stringByResolvingAliasesInPath(c.input), c.expected) << c.input.toStdString();
}

TEST(BKExtensionsCalendarText, EscapingAndFolding)
{
    // Commas, semicolons, double quotes and backslashes get a backslash in front; a linefeed
    // becomes a backslash and the letter n.
    const StringCase cases[] = {
        {"The Hobbit, or There and Back Again", "The Hobbit\\, or There and Back Again"},
        {"a;b\"c\\d", "a\\;b\\\"c\\\\d"},
        {"line one\nline two", "line one\\nline two"},
        {"plain", "plain"},
        {"", ""},
    };
    for (const StringCase& c : cases)
        EXPECT_EQ(vcalEncoded(u8(c.input)), u8(c.expected)) << c.input;

    const QString plain = u8("nothing to escape");
    EXPECT_EQ(vcalEncoded(plain), plain);

    // (escaped length, expected line lengths after folding)
    struct Fold {
        int length;
        QList<int> lines;
    };
    // The short line comes first, as if lines of 60 were counted from the end: 130 gives 10, 60,
    // 60, and 61 leaves a single character on the first line.
    const Fold folds[] = {{60, {60}}, {61, {1, 60}}, {120, {60, 60}}, {130, {10, 60, 60}}, {181, {1, 60, 60, 60}}};
    for (const Fold& f : folds) {
        QString text;
        // Letters need no escape, so the length given is also the escaped length.
        for (int i = 0; i < f.length; ++i)
            text.append(QChar(u'a' + i % 26));
        // A fold is a carriage return, a linefeed and one blank; splitting at all three leaves
        // just the text of the lines.
        const QStringList lines = vcalEncoded(text).split(u8("\r\n "));
        QList<int> lengths;
        for (const QString& line : lines)
            lengths.append(int(line.size()));
        EXPECT_EQ(lengths, f.lines) << "length " << f.length;
        EXPECT_EQ(lines.join(QString()), text);
    }

    // Escapes count towards the length: 40 commas are 80 characters.
    const QString commas = vcalEncoded(QString(40, u','));
    // The 80 characters fold into 20 and 60, that is 10 escaped commas and then 30.
    EXPECT_EQ(commas,
              QString(10, u',').replace(u8(","), u8("\\,")) + u8("\r\n ")
                  + QString(30, u',').replace(u8(","), u8("\\,")));
}

TEST(BKExtensionsCalendarText, FoldingNeverSplitsACharacter)
{
    // 61 units whose first character needs two: the fold after the first
    // unit would cut it in half.
    const QString text = u8("😀") + QString(59, u'x');
    const QString folded = vcalEncoded(text);
    for (const QString& line : folded.split(u8("\r\n "))) {
        // Stops before front() and back(), which need a character, and also catches a fold moved
        // to the very start of the text.
        ASSERT_FALSE(line.isEmpty());
        EXPECT_FALSE(line.front().isLowSurrogate());
        EXPECT_FALSE(line.back().isHighSurrogate());
    }
    EXPECT_EQ(folded.split(u8("\r\n ")).join(QString()), text);

    // Here the pair lies at a later fold: 131 units would fold as 11, 60, 60, and the second cut,
    // after unit 71, falls between the two halves of the emoji.
    const QString longer = QString(70, u'x') + u8("😀") + QString(59, u'y');
    const QString foldedLonger = vcalEncoded(longer);
    for (const QString& line : foldedLonger.split(u8("\r\n "))) {
        EXPECT_FALSE(line.front().isLowSurrogate());
        EXPECT_FALSE(line.back().isHighSurrogate());
    }
    EXPECT_EQ(foldedLonger.split(u8("\r\n ")).join(QString()), longer);
}

TEST(BKExtensionsCalendarText, AnICalendarReaderGetsTheTextBack)
{
    // The texts cover escapes without long lines, characters of several bytes beside folds and
    // linefeeds, and 300 semicolons that escape to 600 characters, ten full lines. The last needs
    // neither escape nor fold.
    const QString texts[] = {
        u8("Lent to Anne, due Monday; return it\nwith the dust jacket \\ please"),
        u8("Ünïcödé, ✓ and more; ") + QString(150, u'z') + u8(",\n,\n"),
        QString(300, u';'),
        u8("short"),
    };
    // Wraps the encoded value in a minimal calendar with one event and writes back the description
    // as the reader understood it, unfolded and unescaped.
    const QString script =
        QStringLiteral("import sys, icalendar\n"
                       "value = sys.stdin.buffer.read().decode('utf-8')\n"
                       "text = 'BEGIN:VCALENDAR\\r\\nVERSION:2.0\\r\\nBEGIN:VEVENT\\r\\nDESCRIPTION:' + value + "
                       "'\\r\\nEND:VEVENT\\r\\nEND:VCALENDAR\\r\\n'\n"
                       "for event in icalendar.Calendar.from_ical(text).walk('VEVENT'):\n"
                       "    sys.stdout.buffer.write(str(event['DESCRIPTION']).encode('utf-8'))\n");
    for (const QString& text : texts) {
        const auto judge =
            testsupport::run(testsupport::debianPython(), {QStringLiteral("-c"), script}, vcalEncoded(text).toUtf8());
        ASSERT_EQ(judge.exitCode, 0) << judge.standardError.constData();
        EXPECT_EQ(QString::fromUtf8(judge.standardOutput), text);
    }
}

TEST(BKExtensionsCalendarText, Decoding)
{
    // An unknown escape loses its backslash, and a lone one at the end stays. In the last case two
    // backslashes and an n give a backslash and an n, not a linefeed, so escapes have to be taken
    // from left to right, not replaced kind by kind.
    const StringCase cases[] = {
        {"a\\,b\\;c\\\"d\\\\e\\nf", "a,b;c\"d\\e\nf"},
        {"\\x", "x"},
        {"ends in a lone backslash\\", "ends in a lone backslash\\"},
        {"\\\\n", "\\n"},
    };
    for (const StringCase& c : cases)
        EXPECT_EQ(vcalDecoded(u8(c.input)), u8(c.expected)) << c.input;

    const QString plain = u8("no escapes");
    EXPECT_TRUE(sameData(vcalDecoded(plain), plain));

    // Escaped, this has 43 characters, below the fold length of 60, so the round trip tests the
    // escapes alone.
    const QString original = u8("Notes, with; \"quotes\" and \\ and\nlines");
    EXPECT_EQ(vcalDecoded(vcalEncoded(original)), original);
}
