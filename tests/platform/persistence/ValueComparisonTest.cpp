/*
 * Checks text folding, ordering and pattern matching, and then the comparison of QVariants of
 * mixed kinds. The tests are mostly tables: a row holds the inputs and the expected answer, and a
 * loop runs the functions on it under a SCOPED_TRACE that names the row. fold serves as the
 * reference for the comparisons that work without building folded strings, so its own table comes
 * first. The tests share no state and can run in any order.
 */
#include "ValueComparison.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace {

using namespace ValueComparison;

TEST(ValueComparison, foldsCaseAndMarks)
{
    // options is a bit set: with neither bit the text must come back unchanged, and each bit must
    // leave the other's work alone. "Café" under CaseInsensitive alone therefore keeps its accent.
    const struct {
        const char* text;
        int options;
        const char* folded;
    } cases[] = {
        {"Café", DiacriticInsensitive, "Cafe"},
        {"Café", CaseInsensitive, "café"},
        {"ÉTUDE Nº 3", CaseInsensitive | DiacriticInsensitive, "etude nº 3"},
        {"Cafe\u0301", DiacriticInsensitive, "Cafe"},  // a decomposed accent
        {"a\u20DD", DiacriticInsensitive, "a"},  // an enclosing mark
        {"\U0001D11E\u0308x", DiacriticInsensitive, "\U0001D11Ex"},  // beyond the BMP, then a mark
        {"ΣΊΣΥΦΟΣ", CaseInsensitive | DiacriticInsensitive, "σισυφοσ"},
        {"plain", 0, "plain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(fold(QString::fromUtf8(c.text), c.options).toStdString(), c.folded);
    }
    // Case folding answers what Qt's does, for every ASCII unit (the
    // neighbours of the capitals included) and where ASCII meets others.
    QString ascii;
    // Starts at 1, so U+0000 is not part of the text, and ends at 0x7F. That includes '@' (0x40)
    // and '[' (0x5B), which sit right beside 'A' to 'Z' and must not be shifted with them.
    for (char16_t unit = 1; unit < 0x80; ++unit)
        ascii.append(QChar(unit));
    // The texts are pure ASCII, already folded, null, ASCII followed by a non-ASCII unit, and
    // non-ASCII followed by ASCII, so a switch between an ASCII path and a general one is tried in
    // both directions.
    for (const QString& text :
         {ascii, QStringLiteral("already folded"), QString(), ascii + QChar(0x130), QStringLiteral("ÉTUDE") + ascii}) {
        EXPECT_EQ(fold(text, CaseInsensitive), text.toCaseFolded());
    }
}

// Comparing folded texts without making them must order exactly as
// folding both and comparing does, also where a mark after an ASCII prefix
// is folded away, for every pair of texts from a small alphabet.
TEST(ValueComparison, comparesFoldedTextsAsFoldingThemDoes)
{
    // '[' (0x5B) and '_' (0x5F) lie between 'Z' (0x5A) and 'z' (0x7A): "Zeta" sorts before "[" as
    // it stands but after it once folded to "zeta". U+2260 is the composed form of '<' with
    // U+0338, so ignoring marks has to bring both spellings down to "<".
    const char* const texts[] = {
        "",         "a",        "A",         "ab",      "AB",      "aB",  "abc",      "Abc",        "abd",
        "ab\u0301", "AB\u0301", "ab\u0301c", "abé",     "abE",     "abe", "ab\u00C9", "<\u0338",    "<",
        "\u2260",   "Straße",   "STRASSE",   "strasse", "\u0130x", "ix",  "IX",       "\U0001D11E", "a\U0001D11E",
        "A\u20DD",  "a\u20DDb", "Zeta",      "zeta",    "[",       "_",
    };
    const int optionSets[] = {0, CaseInsensitive, DiacriticInsensitive, CaseInsensitive | DiacriticInsensitive};
    const auto sign = [](int c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); };
    for (const int options : optionSets) {
        // The full square of pairs is run, so each text also meets itself and each pair is tried
        // in both directions.
        for (const char* first : texts) {
            for (const char* second : texts) {
                SCOPED_TRACE(std::string(first) + " / " + second + " / options " + std::to_string(options));
                const QString a = QString::fromUtf8(first);
                const QString b = QString::fromUtf8(second);
                // Only the sign of compareFolded counts, so it may return a difference of any
                // size. sortCompare below is held to the exact value compareCodePoints gives.
                EXPECT_EQ(sign(compareFolded(a, b, options)), compareCodePoints(fold(a, options), fold(b, options)));
                EXPECT_EQ(sortCompare(a, b, options), compareCodePoints(fold(a, options), fold(b, options)));
            }
        }
    }
}

TEST(ValueComparison, ordersStringsAndMatchesPatterns)
{
    // Code point order, also beyond the BMP (where UTF-16 order differs).
    const struct {
        const char* a;
        const char* b;
        // order is the answer of compareCodePoints, numeric that of compareNumeric. For "file010"
        // and "file10" the first difference is '0' against '1', giving -1, while both digit runs
        // are worth 10, giving 0.
        int order;
        int numeric;
    } orders[] = {
        {"a", "b", -1, -1},
        {"B", "a", -1, -1},
        {"\uFFFD", "\U0001F600", -1, -1},
        {"\uE000", "\U00010000", -1, -1},
        {"file10", "file9", -1, 1},
        {"file010", "file10", -1, 0},
        {"x2y", "x2z", -1, -1},
        {"abc", "ab", 1, 1},
        {"", "", 0, 0},
        {"", "a", -1, -1},
        {"The Garden of Winter 12", "The Garden of Winter 9", -1, 1},
        {"The Garden of Winter", "The Garden of Winter", 0, 0},
        {"Letters of the sea", "Letters of the city", 1, 1},
    };
    for (const auto& o : orders) {
        SCOPED_TRACE(std::string(o.a) + " / " + o.b);
        const QString a = QString::fromUtf8(o.a);
        const QString b = QString::fromUtf8(o.b);
        EXPECT_EQ(compareCodePoints(a, b), o.order);
        // Swapping the arguments must negate the answer; a sort relies on that.
        EXPECT_EQ(compareCodePoints(b, a), -o.order);
        EXPECT_EQ(compareNumeric(a, b), o.numeric);
        // Heads that differ order as the strings do; equal heads leave it
        // to the strings.
        const auto headA = codePointHead(a);
        const auto headB = codePointHead(b);
        if (headA != headB) {
            EXPECT_EQ(headA < headB ? -1 : 1, o.order);
        }
    }
    // A string cut short meets U+0000 in the other: the heads are equal.
    EXPECT_EQ(codePointHead(QStringLiteral("a")), codePointHead(QString::fromUtf16(u"a\u0000", 2)));

    // A pattern has to cover the whole text: '*' takes a run of characters, possibly empty, and
    // '?' takes one code point, so it matches U+1F600 although that is two UTF-16 units. '.'
    // stands only for itself.
    const struct {
        const char* text;
        const char* pattern;
        bool like;
    } likes[] = {
        {"The Wall", "The Wall", true},
        {"The Wall", "*", true},
        {"", "*", true},
        {"", "", true},
        {"x", "", false},
        {"The Wall", "T?e*", true},
        {"The Wall", "*W?ll", true},
        {"The Wall", "*Wal", false},
        {"a\U0001F600b", "a?b", true},
        {"aaa", "*a*a*a*", true},
        {"aa", "*a*a*a*", false},
        {"a.b", "a.b", true},
        {"axb", "a.b", false},
    };
    for (const auto& l : likes) {
        SCOPED_TRACE(std::string(l.text) + " LIKE " + l.pattern);
        EXPECT_EQ(likeMatches(QString::fromUtf8(l.text), QString::fromUtf8(l.pattern)), l.like);
    }
    EXPECT_TRUE(regexMatches("The Wall", "the w.ll", true));
    EXPECT_FALSE(regexMatches("The Wall", "the w.ll", false));
    // "Wall" occurs in the text but does not span it, so a regular expression is also matched
    // against the whole text.
    EXPECT_FALSE(regexMatches("The Wall", "Wall", false));
    EXPECT_FALSE(regexMatches("[", "[", false)) << "an invalid pattern matches nothing";
}

TEST(ValueComparison, comparesValuesByKind)
{
    const QDateTime date(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);
    const struct {
        const char* label;
        QVariant a, b;
        bool equal;
        // Empty where the two values have no order. That is separate from equality: two nils are
        // equal and still unordered.
        std::optional<int> order;
    } cases[] = {
        {"int and double", 4, 4.0, true, 0},
        {"int below double", 4, 4.5, false, -1},
        {"big integers stay exact", qint64(9007199254740993LL), qint64(9007199254740992LL), false, 1},
        {"integer against integral double", qint64(9007199254740993LL), 9007199254740992.0, false, 1},
        {"bool as number", true, 1, true, 0},
        {"unsigned beyond signed", quint64(18446744073709551615ULL), qint64(-1), false, 1},
        {"string and number", "4", 4, false, std::nullopt},
        {"nil and nil", QVariant(), QVariant(), true, std::nullopt},
        {"nil and value", QVariant(), 0, false, std::nullopt},
        {"dates", date, date.addSecs(1), false, -1},
        {"date and day", date, QDate(2020, 1, 1), true, 0},
        {"data", QByteArray("ab"), QByteArray("ac"), false, -1},
        {"lists", QVariantList{1, "a"}, QVariantList{1.0, "a"}, true, std::nullopt},
        {"string list and list", QStringList{"a"}, QVariantList{"a"}, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The big numbers catch a lossy conversion: 9007199254740993 is 2^53 + 1 and would round
        // to 2^53 as a double, and the largest quint64 would turn into -1 as a signed integer.
        // Either would wrongly report equality.
        EXPECT_EQ(equal(c.a, c.b), c.equal);
        EXPECT_EQ(equal(c.b, c.a), c.equal);
        EXPECT_EQ(order(c.a, c.b), c.order);
    }
    EXPECT_EQ(numberString(35), "35");
    EXPECT_EQ(numberString(3.5), "3.5");
    EXPECT_EQ(numberString(0.1), "0.1");
    EXPECT_EQ(numberString(35.0), "35");
    // order gives no answer for nil against 0, but sorting needs one for such a pair, so
    // sortCompare puts nil first.
    EXPECT_LT(sortCompare(QVariant(), 0), 0) << "nil sorts first";
}

}  // namespace
