#include "ScannedCode.h"
#include "LocalizedStrings.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Kind = ScannedCode::Kind;

const char* kindName(Kind kind)
{
    switch (kind) {
    case Kind::Unknown:
        return "Unknown";
    case Kind::ISBN10:
        return "ISBN10";
    case Kind::ISBN13:
        return "ISBN13";
    case Kind::EAN13:
        return "EAN13";
    case Kind::UPCA:
        return "UPCA";
    case Kind::CatalogueNumber:
        return "CatalogueNumber";
    }
    return "?";
}

// Null QStrings print as "<null>" so a failure tells a missing form from an
// empty string.
std::string show(const QString& s)
{
    return s.isNull() ? std::string("<null>") : s.toStdString();
}

std::string expected(const char* s)
{
    return s ? std::string(s) : std::string("<null>");
}

struct ScanCase {
    QString input;
    Kind kind;
    bool valid;
    bool checkDigitIsRight;
    const char* normalized;  // nullptr: nothing (the text holds other characters)
    const char* isbn10;  // nullptr: the form does not apply
    const char* isbn13;
    const char* ean13;
    const char* upc;
    const char* catalogueNumber;
};

std::vector<ScanCase> scanCases()
{
    const QString hugeNumber(2 * 1024 * 1024, u'9');
    QString hugeWithCode = QString(2 * 1024 * 1024, u' ');
    hugeWithCode.insert(1024 * 1024, QStringLiteral("9780306406157"));
    return {
        // ISBN-13 typed plainly, with hyphens, with spaces and a scanner's line break.
        {"9780306406157", Kind::ISBN13, true, true, "9780306406157", "0306406152", "9780306406157", "9780306406157",
         nullptr, "0306406152"},
        {"978-0-306-40615-7", Kind::ISBN13, true, true, "9780306406157", "0306406152", "9780306406157", "9780306406157",
         nullptr, "0306406152"},
        {" 978 0.306 40615 7\r\n", Kind::ISBN13, true, true, "9780306406157", "0306406152", "9780306406157",
         "9780306406157", nullptr, "0306406152"},
        // With its price add-on, as scanners read the back of a book.
        {"9780306406157 51299", Kind::ISBN13, true, true, "978030640615751299", "0306406152", "9780306406157",
         "9780306406157", nullptr, "0306406152"},
        // A 979 ISBN-13 has no ISBN-10, so the catalogue has no key for it.
        {"9791234567896", Kind::ISBN13, true, true, "9791234567896", nullptr, "9791234567896", "9791234567896", nullptr,
         nullptr},
        // A wrong check digit is refused, never read as another book.
        {"9780306406158", Kind::ISBN13, false, false, "9780306406158", nullptr, nullptr, nullptr, nullptr, nullptr},
        {"9780306406158 51299", Kind::ISBN13, false, false, "978030640615851299", nullptr, nullptr, nullptr, nullptr,
         nullptr},
        {"9791234567895", Kind::ISBN13, false, false, "9791234567895", nullptr, nullptr, nullptr, nullptr, nullptr},
        // ISBN-10, with X in either case, with a wrong check character, and
        // nine digits whose check character is added.
        {"0306406152", Kind::ISBN10, true, true, "0306406152", "0306406152", "9780306406157", "9780306406157", nullptr,
         "0306406152"},
        {"0-8044-2957-X", Kind::ISBN10, true, true, "080442957X", "080442957X", "9780804429573", "9780804429573",
         nullptr, "080442957X"},
        {"080442957x", Kind::ISBN10, true, true, "080442957X", "080442957X", "9780804429573", "9780804429573", nullptr,
         "080442957X"},
        {"0306406153", Kind::ISBN10, false, false, "0306406153", nullptr, nullptr, nullptr, nullptr, nullptr},
        {"0804429570", Kind::ISBN10, false, false, "0804429570", nullptr, nullptr, nullptr, nullptr, nullptr},
        {"080442957", Kind::ISBN10, true, true, "080442957", "080442957X", "9780804429573", "9780804429573", nullptr,
         "080442957X"},
        // UPC-A, and the same product as an EAN-13 with a leading 0.
        {"0-12345-67890-5", Kind::UPCA, true, true, "012345678905", nullptr, nullptr, "0012345678905", "012345678905",
         nullptr},
        {"0012345678905", Kind::UPCA, true, true, "0012345678905", nullptr, nullptr, "0012345678905", "012345678905",
         nullptr},
        {"012345678905 12345", Kind::UPCA, true, true, "01234567890512345", nullptr, nullptr, "0012345678905",
         "012345678905", nullptr},
        {"012345678904", Kind::UPCA, false, false, "012345678904", nullptr, nullptr, nullptr, nullptr, nullptr},
        {"0012345678904", Kind::UPCA, false, false, "0012345678904", nullptr, nullptr, nullptr, nullptr, nullptr},
        // EAN-13 of other goods; one of a prefix no country sells under.
        {"4006381333931", Kind::EAN13, true, true, "4006381333931", nullptr, nullptr, "4006381333931", nullptr,
         nullptr},
        {"4006381333932", Kind::EAN13, false, false, "4006381333932", nullptr, nullptr, nullptr, nullptr, nullptr},
        {"2000000000008", Kind::EAN13, false, true, "2000000000008", nullptr, nullptr, nullptr, nullptr, nullptr},
        // Catalogue numbers: ten characters after "B0", in any case.
        {"B000123ABC", Kind::CatalogueNumber, true, true, "B000123ABC", nullptr, nullptr, nullptr, nullptr,
         "B000123ABC"},
        {"b000-123abc", Kind::CatalogueNumber, true, true, "B000123ABC", nullptr, nullptr, nullptr, nullptr,
         "B000123ABC"},
        {"B000123ABCD", Kind::Unknown, false, true, "B000123ABCD", nullptr, nullptr, nullptr, nullptr, nullptr},
        {"B100123ABC", Kind::Unknown, false, true, "B100123ABC", nullptr, nullptr, nullptr, nullptr, nullptr},
        // Letters other than an ISBN-10's final X, other characters, no
        // known length (EAN-8 is not read), nothing at all, too much.
        {"012345A78905", Kind::Unknown, false, true, "012345A78905", nullptr, nullptr, nullptr, nullptr, nullptr},
        {"08044X9570", Kind::Unknown, false, true, "08044X9570", nullptr, nullptr, nullptr, nullptr, nullptr},
        {"978030640615X", Kind::Unknown, false, true, "978030640615X", nullptr, nullptr, nullptr, nullptr, nullptr},
        {"978_0306406157", Kind::Unknown, false, true, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
        {QString::fromUtf8("\xEF\xBC\x99\xEF\xBC\x97\xEF\xBC\x98"), Kind::Unknown, false, true, nullptr, nullptr,
         nullptr, nullptr, nullptr, nullptr},
        {"96385074", Kind::Unknown, false, true, "96385074", nullptr, nullptr, nullptr, nullptr, nullptr},
        {"", Kind::Unknown, false, true, "", nullptr, nullptr, nullptr, nullptr, nullptr},
        {" - . \n", Kind::Unknown, false, true, "", nullptr, nullptr, nullptr, nullptr, nullptr},
        {hugeNumber, Kind::Unknown, false, true, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
        {hugeWithCode, Kind::Unknown, false, true, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    };
}

TEST(ScannedCode, KindValidityAndFormsOfScannedText)
{
    for (const ScanCase& c : scanCases()) {
        SCOPED_TRACE(c.input.left(40).toStdString());
        const ScannedCode code = ScannedCode::parse(c.input);
        EXPECT_EQ(code.text(), c.input);
        EXPECT_STREQ(kindName(code.kind()), kindName(c.kind));
        EXPECT_EQ(code.isValid(), c.valid);
        EXPECT_EQ(code.hasValidCheckDigit(), c.checkDigitIsRight);
        EXPECT_EQ(code.normalized().toStdString(), c.normalized ? std::string(c.normalized) : std::string());
        EXPECT_EQ(show(code.isbn10()), expected(c.isbn10));
        EXPECT_EQ(show(code.isbn13()), expected(c.isbn13));
        EXPECT_EQ(show(code.ean13()), expected(c.ean13));
        EXPECT_EQ(show(code.upc()), expected(c.upc));
        EXPECT_EQ(show(code.catalogueNumber()), expected(c.catalogueNumber));
        EXPECT_EQ(code.errorDescription().isEmpty(), c.valid);
        // What parsing gives, parsing the normalized characters gives again.
        if (c.valid) {
            const ScannedCode again = ScannedCode::parse(code.normalized());
            EXPECT_EQ(again.catalogueNumber(), code.catalogueNumber());
            EXPECT_EQ(again.ean13(), code.ean13());
        }
    }
}

TEST(ScannedCode, ErrorsQuoteTheCodeAsTyped)
{
    const QString huge(2 * 1024 * 1024, u'7');
    const struct {
        QString input;
        QString description;
    } cases[] = {
        {"978-0-306-40615-8", "The check digit of 978-0-306-40615-8 is wrong."},
        {" 0-12345-67890-4\n", "The check digit of 0-12345-67890-4 is wrong."},
        {"0306406153", "The check digit of 0306406153 is wrong."},
        {"hello", "hello is not a UPC, EAN, ISBN or catalogue number."},
        {"2000000000008", "2000000000008 is not a UPC, EAN, ISBN or catalogue number."},
        {huge, huge.left(32) + QChar(0x2026) + " is not a UPC, EAN, ISBN or catalogue number."},
        {"", "There is no number to look up."},
        {"9780306406157", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.left(40).toStdString());
        EXPECT_EQ(ScannedCode::parse(c.input).errorDescription(), c.description);
    }
    // The text is looked up in the strings table like every other message.
    EXPECT_EQ(LocalizedStrings::localizedString(QStringLiteral("The check digit of %@ is wrong.")),
              QStringLiteral("The check digit of %@ is wrong."));
    // A default value is the empty one.
    EXPECT_EQ(ScannedCode(), ScannedCode::parse(QString()));
}

}  // namespace
