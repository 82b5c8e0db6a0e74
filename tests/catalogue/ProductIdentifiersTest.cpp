/*
 * Checks how typed or scanned product numbers are turned into their UPC, EAN, ISBN-10 and asin
 * forms, how check digits are computed and which country a prefix belongs to. Fixed tables pin the
 * edge cases, and a last test compares random numbers with python-stdnum, for the string functions
 * as well as for ScannedCode. The functions answer with a null QString when a form does not exist,
 * so results pass through show() or a dash helper that keeps null apart from empty. The tests
 * share no changing state and can run in any order.
 */
#include "QUEANPrefixTable.h"
#include "ScannedCode.h"
#include "TestSupport.h"
#include "UPCAndEANAndISBN.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QStringList>

#include <random>

using namespace UPCAndEANAndISBN;

namespace {

// Null QStrings print as "<null>" so a failure tells nil from an empty string.
std::string show(const QString& s)
{
    return s.isNull() ? std::string("<null>") : s.toStdString();
}

struct FormCase {
    // Read as UTF-8, since one row has a letter outside ASCII.
    const char* input;
    const char* upc;  // nullptr: no UPC form
    const char* ean;
    const char* isbn;
    // In this table a book's asin is its ISBN-10, while an item number beginning with B0 has an
    // asin and no other form.
    const char* asin;
};

// The UPC check digit weights the digits 3, 1, 3 and so on: 01234567890 gives 3 * 20 + 25 = 85, so
// 5 completes the ten and a typed 4 is refused. The EAN is the UPC with a 0 in front. For
// 9780306406157 the body 030640615, weighted 10 down to 2, sums to 130, 9 over a multiple of 11,
// so the ISBN-10 ends in 11 - 9 = 2. For 080442957 the sum is 199, which leaves 1, and 10 is
// written X. 2000000000008 has a right check digit and fails by its prefix alone.
const FormCase formCases[] = {
    // A UPC-A typed with dashes, right and wrong check digit.
    {"0-12345-67890-5", "012345678905", "0012345678905", nullptr, nullptr},
    {"0-12345-67890-4", nullptr, nullptr, nullptr, nullptr},
    {"012345678905 12345", "012345678905", "0012345678905", nullptr, nullptr},
    {"01234567890500", "012345678905", "0012345678905", nullptr, nullptr},
    {"01234567890501", nullptr, nullptr, nullptr, nullptr},
    // An EAN beginning with 0 is also a UPC-A.
    {"0012345678905", "012345678905", "0012345678905", nullptr, nullptr},
    // Bookland EAN: its ISBN-10 gets a fresh check character.
    {"9780306406157", nullptr, "9780306406157", "0306406152", "0306406152"},
    {"978-0-306-40615-7", nullptr, "9780306406157", "0306406152", "0306406152"},
    {"9780306406157 51299", nullptr, "9780306406157", "0306406152", "0306406152"},
    // The EAN's own check digit is not what the ISBN form relies on.
    {"9780306406158", nullptr, nullptr, "0306406152", "0306406152"},
    // EANs of prefixes that belong to no country.
    {"1400000000001", nullptr, nullptr, nullptr, nullptr},
    {"2000000000008", nullptr, nullptr, nullptr, nullptr},
    {"4006381333931", nullptr, "4006381333931", nullptr, nullptr},
    // ISBN-10 with an upper- or lower-case X, nine digits gain their check.
    {"080442957X", nullptr, nullptr, "080442957X", "080442957X"},
    {"080442957x", nullptr, nullptr, "080442957X", "080442957X"},
    {"0-8044-2957-X", nullptr, nullptr, "080442957X", "080442957X"},
    {"080442957", nullptr, nullptr, "080442957X", "080442957X"},
    {"0804429570", nullptr, nullptr, nullptr, nullptr},
    // "X" only ends an ISBN-10: never inside it, never in a UPC or EAN.
    {"08044X9570", nullptr, nullptr, nullptr, nullptr},
    {"0X2345678905", nullptr, nullptr, nullptr, nullptr},
    {"01234567890X", nullptr, nullptr, nullptr, nullptr},
    {"978030640615X", nullptr, nullptr, nullptr, nullptr},
    {"01234567890512X45", nullptr, nullptr, nullptr, nullptr},
    // Catalogue item numbers: exactly ten characters of 0-9 and A-Z after "B0".
    {"B000123ABC", nullptr, nullptr, nullptr, "B000123ABC"},
    {"B00012345X", nullptr, nullptr, nullptr, "B00012345X"},
    {"B100123ABC", nullptr, nullptr, nullptr, nullptr},
    {"B000123ABCD", nullptr, nullptr, nullptr, nullptr},
    {"B000123abc", nullptr, nullptr, nullptr, nullptr},
    {"B000-23ABC", nullptr, nullptr, nullptr, nullptr},
    {"B000 23ABC", nullptr, nullptr, nullptr, nullptr},
    {"B00012\xC3\x84"
     "BC",
     nullptr, nullptr, nullptr, nullptr},
    // Other letters, only separators, nothing at all.
    {"012345A78905", nullptr, nullptr, nullptr, nullptr},
    {" - . ", nullptr, nullptr, nullptr, nullptr},
    {"", nullptr, nullptr, nullptr, nullptr},
};

// The four functions are asked separately about the same text, because having one form does not
// imply another: 080442957X has an ISBN form, but neither a UPC nor an EAN.
TEST(ProductIdentifiers, FormsOfTypedAndScannedNumbers)
{
    for (const FormCase& c : formCases) {
        const QString input = QString::fromUtf8(c.input);
        SCOPED_TRACE(c.input);
        // nullptr becomes a null QString, not an empty one, and show() would report the
        // difference.
        auto expect = [](const char* e) { return e ? QString::fromLatin1(e) : QString(); };
        EXPECT_EQ(show(upcStringForUnknownNumericIdentifierString(input)), show(expect(c.upc)));
        EXPECT_EQ(show(eanStringForUnknownNumericIdentifierString(input)), show(expect(c.ean)));
        EXPECT_EQ(show(isbnStringForUnknownNumericIdentifierString(input)), show(expect(c.isbn)));
        EXPECT_EQ(show(amazonStringForUnknownNumericIdentifierString(input)), show(expect(c.asin)));
    }
}

TEST(ProductIdentifiers, NumericStringKeepsDigitsAndX)
{
    // Blanks, dashes and dots are dropped, but a single other character spoils the whole text:
    // 12a3 gives null and not 123. An x is kept in the case it was typed, so changing it to a
    // capital is left to later steps.
    const struct {
        const char* input;
        const char* expected;
    } cases[] = {
        {"0-306 40615.2", "0306406152"},
        {"123x", "123x"},
        {"12 3X", "123X"},
        {"12a3", nullptr},
        {"- . -", nullptr},
        {"", nullptr},
        {"12_3", nullptr},
        {"\xD9\xA3", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(show(numericStringWithOnlyValidDigits(QString::fromUtf8(c.input))),
                  c.expected ? std::string(c.expected) : std::string("<null>"));
    }
    EXPECT_TRUE(numericStringWithOnlyValidDigits(QString()).isNull());
}

// The adders complete or correct a number; they do not judge it. 012345678909 comes back as
// 012345678905 without complaint, so a caller that wants to know whether a number was right has to
// compare the result with what it passed in.
TEST(ProductIdentifiers, CheckDigitAddersByLength)
{
    // The length decides what happens. A UPC body of 11 gains its digit, 12 has it replaced, and
    // 14 or 17 lose their add-on of two or five digits first; 10 and 13 are refused. EANs do the
    // same with 12, 13 and 18, ISBNs with 9 and 10. For 400638133393 the weights 1, 3, 1 and so on
    // give 89, so the digit is 1.
    const struct {
        QString (*add)(const QString&);
        const char* input;
        const char* expected;
    } cases[] = {
        {addUPCCheckDigitToString, "01234567890", "012345678905"},
        {addUPCCheckDigitToString, "012345678905", "012345678905"},
        {addUPCCheckDigitToString, "012345678909", "012345678905"},
        {addUPCCheckDigitToString, "01234567890512", "012345678905"},
        {addUPCCheckDigitToString, "01234567890512345", "012345678905"},
        {addUPCCheckDigitToString, "0123456789", nullptr},
        {addUPCCheckDigitToString, "0123456789051", nullptr},
        {addUPCCheckDigitToString, "0123456789X", nullptr},
        {addEANCheckDigitToString, "400638133393", "4006381333931"},
        {addEANCheckDigitToString, "4006381333931", "4006381333931"},
        {addEANCheckDigitToString, "4006381333930", "4006381333931"},
        {addEANCheckDigitToString, "400638133393112345", "4006381333931"},
        {addEANCheckDigitToString, "40063813339", nullptr},
        {addEANCheckDigitToString, "40063813339x", nullptr},
        {addISBNCheckDigitToString, "030640615", "0306406152"},
        {addISBNCheckDigitToString, "0306406152", "0306406152"},
        {addISBNCheckDigitToString, "0306406153", "0306406152"},
        {addISBNCheckDigitToString, "080442957", "080442957X"},
        {addISBNCheckDigitToString, "080442957x", "080442957X"},  // compared case-sensitively
        {addISBNCheckDigitToString, "000000000", "0000000000"},  // r = 11 gives "0"
        {addISBNCheckDigitToString, "03064061", nullptr},
        {addISBNCheckDigitToString, "03064X615", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(show(c.add(QString::fromLatin1(c.input))),
                  c.expected ? std::string(c.expected) : std::string("<null>"));
    }
}

TEST(ProductIdentifiers, PrefixTableCountries)
{
    // Rows sit on both sides of a range's edge: 139 is us and 140 has no country, 440 is de and
    // 441 has none. The check digit is not looked at, as 3000000000000 would need a 7 and still
    // gives fr. Twelve digits count as a UPC, and a five-digit add-on is ignored, but 14 digits
    // are refused.
    const struct {
        const char* code;
        const char* country;
    } cases[] = {
        {"0000000000000", "us"},      {"1390000000000", "us"},    {"1400000000000", nullptr},
        {"2990000000000", nullptr},   {"3000000000000", "fr"},    {"3810000000000", nullptr},
        {"4400000000000", "de"},      {"4410000000000", nullptr}, {"8600000000000", "yu"},
        {"8810000000000", nullptr},   {"8850000000000", "th"},    {"9350000000000", "au"},
        {"9450000000000", "nz"},      {"9770000000000", "issn"},  {"9780000000000", "isbn"},
        {"9790000000000", "isbn"},    {"9800000000000", nullptr}, {"9990000000000", nullptr},
        {"958000000000012345", "mo"}, {"012345678905", "us"},     {"01234567890512345", "us"},
        {"12345678901234", nullptr},  {"12345", nullptr},         {"97800000000X0", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(show(countryCodeForEANOrUPCString(QString::fromLatin1(c.code))),
                  c.country ? std::string(c.country) : std::string("<null>"));
    }
}

// Each row must start after the one before it ends, so a prefix falls into one row at most. Gaps
// between rows are allowed and stand for prefixes without a country. Adding or removing a row
// means changing the count here too.
TEST(ProductIdentifiers, PrefixTableIsSortedAndComplete)
{
    ASSERT_EQ(QUEANPrefixTableRowCount, 104u);
    for (std::size_t i = 0; i < QUEANPrefixTableRowCount; ++i) {
        EXPECT_LE(QUEANPrefixTable[i].low, QUEANPrefixTable[i].high) << i;
        // The first row has none before it, and i - 1 would wrap round for an unsigned 0.
        if (i > 0) {
            EXPECT_GT(QUEANPrefixTable[i].low, QUEANPrefixTable[i - 1].high) << i;
        }
    }
}

// Random numbers, some valid and some not, judged by python-stdnum: the
// forms of each, and whether a scan of it is a valid code (one whose own
// check digit stdnum accepts) with the same forms and stdnum's ISBN-13.
TEST(ProductIdentifiers, FormsAndScannedCodesAgreeWithStdnum)
{
    // Only a missing interpreter skips the test. If python3 is there but stdnum is not, the import
    // fails and the exit code check below reports it.
    if (!QFileInfo::exists(QStringLiteral("/usr/bin/python3")))
        GTEST_SKIP() << "/usr/bin/python3 is missing";
    // A fixed seed, and a generator whose output the C++ standard lays down, so a failing number
    // turns up again on the next run.
    std::mt19937 random(20261212);
    auto digits = [&](int n) {
        QString s;
        for (int i = 0; i < n; ++i)
            s.append(QChar(u'0' + static_cast<int>(random() % 10)));
        return s;
    };
    // Prefixes that the table gives a country, so EAN validity is the only question.
    const QStringList prefixes = {QStringLiteral("0"),   QStringLiteral("400"), QStringLiteral("500"),
                                  QStringLiteral("978"), QStringLiteral("979"), QStringLiteral("890"),
                                  QStringLiteral("761"), QStringLiteral("930")};
    QStringList inputs;
    // Seven numbers a round, 1050 in all. The adders supply right check digits, while the purely
    // random ones are right about one time in ten, so both verdicts get tested. A final X can only
    // come from addISBNCheckDigitToString, as digits() makes none.
    for (int i = 0; i < 150; ++i) {
        inputs << addUPCCheckDigitToString(digits(11)) << digits(12);
        const QString prefix = prefixes.at(i % prefixes.size());
        // Fills the prefix up to the twelve digits before the check digit: 0 gets eleven more, 978
        // gets nine.
        const QString ean = prefix + digits(12 - static_cast<int>(prefix.size()));
        inputs << addEANCheckDigitToString(ean) << ean + digits(1);
        inputs << addISBNCheckDigitToString(digits(9)) << digits(10) << digits(9);
    }
    // Prints six columns that the loop below reads by position: number, UPC, EAN, ISBN-10, verdict
    // and ISBN-13, with a dash for a form that does not exist. Nine digits count as valid, since
    // they have no check digit to be wrong. A thirteen-digit number beginning with 97 is taken for
    // an ISBN-13, which holds because 978 and 979 are the only such prefixes in the list; adding
    // 977 there would need a change here.
    const QByteArray script = R"PY(
import sys
from stdnum import ean, isbn
def isbn10_of_body(body):
    return isbn.to_isbn10('978' + body + ean.calc_check_digit('978' + body))
for line in sys.stdin.read().split():
    n = len(line)
    upc = ean13 = isbn10 = '-'
    if n == 12 and ean.is_valid(line):
        upc, ean13 = line, '0' + line
    if n == 13 and ean.is_valid(line):
        ean13 = line
        if line[0] == '0':
            upc = line[1:]
    if n == 13 and line.startswith('978'):
        isbn10 = isbn10_of_body(line[3:12])
    if n == 9:
        isbn10 = isbn10_of_body(line)
    if n == 10 and isbn.is_valid(line):
        isbn10 = isbn.compact(line).upper()
    valid = n == 9 or (isbn.is_valid(line) if n == 10 else ean.is_valid(line))
    isbn13 = '-'
    if valid and n in (9, 10):
        isbn13 = isbn.to_isbn13(isbn10)
    if valid and n == 13 and line.startswith('97'):
        isbn13 = line
    print(line, upc, ean13, isbn10, 'valid' if valid else 'invalid', isbn13)
)PY";
    const auto result =
        testsupport::run(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(script)},
                         inputs.join(u'\n').toUtf8());
    ASSERT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    const QStringList lines = QString::fromUtf8(result.standardOutput).split(u'\n', Qt::SkipEmptyParts);
    // The script splits its input at blanks, so an adder that returned null would leave an empty
    // entry and one line too few. This catches it.
    ASSERT_EQ(lines.size(), inputs.size());
    // Turns just null into a dash; an empty string stays as it is and fails the comparison.
    auto orDash = [](const QString& s) { return s.isNull() ? QStringLiteral("-") : s; };
    for (const QString& line : lines) {
        const QStringList f = line.split(u' ');
        ASSERT_EQ(f.size(), 6);
        SCOPED_TRACE(f.at(0).toStdString());
        // These forms are compared whatever the verdict: a 978 number with a wrong check digit
        // still has its ISBN-10.
        EXPECT_EQ(orDash(upcStringForUnknownNumericIdentifierString(f.at(0))), f.at(1));
        EXPECT_EQ(orDash(eanStringForUnknownNumericIdentifierString(f.at(0))), f.at(2));
        EXPECT_EQ(orDash(isbnStringForUnknownNumericIdentifierString(f.at(0))), f.at(3));

        // A scan is stricter than the functions above. If the number's own check digit is wrong,
        // the code is invalid and has no forms at all, hence the switch to a dash below. The
        // ISBN-13 column needs no switch, as the script fills it for valid numbers only.
        const ScannedCode code = ScannedCode::parse(f.at(0));
        const bool valid = f.at(4) == QLatin1String("valid");
        EXPECT_EQ(code.isValid(), valid);
        EXPECT_EQ(orDash(code.upc()), valid ? f.at(1) : QStringLiteral("-"));
        EXPECT_EQ(orDash(code.isbn10()), valid ? f.at(3) : QStringLiteral("-"));
        EXPECT_EQ(orDash(code.isbn13()), f.at(5));
        // A book's EAN is its ISBN-13.
        const QString ean13 = f.at(5) != QLatin1String("-") ? f.at(5) : f.at(2);
        // A nine- or ten-digit ISBN has a dash in the EAN column, yet its scan has an EAN:
        // 0306406152 becomes 9780306406157. That is why the ISBN-13 is preferred where there is
        // one.
        EXPECT_EQ(orDash(code.ean13()), valid ? ean13 : QStringLiteral("-"));
    }
}

}  // namespace
