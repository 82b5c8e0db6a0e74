#include "ScannedCode.h"

#include "LocalizedStrings.h"
#include "UPCAndEANAndISBN.h"
#include "UPCAndEANAndISBNPrivate.h"

#include <optional>

using namespace UPCAndEANAndISBN;
using UPCAndEANAndISBNPrivate::hasOnlyDecimalDigits;
using UPCAndEANAndISBNPrivate::withoutGroupSeparators;

namespace {

// How much of a refused text its error message repeats.
constexpr qsizetype ShownTextLength = 32;

// The characters without separators, ASCII letters in upper case; nothing
// as soon as anything else turns up.
std::optional<QString> normalizedCharacters(QStringView text)
{
    return withoutGroupSeparators(text, [](char16_t c) -> char16_t {
        if ((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z'))
            return c;
        if (c >= u'a' && c <= u'z')
            return static_cast<char16_t>(c - u'a' + u'A');
        return 0;
    });
}

struct Shape {
    ScannedCode::Kind kind = ScannedCode::Kind::Unknown;
    bool checkDigitIsRight = false;
};

// The kind that the length and prefix of `number` (normalized, not a
// catalogue number) give it, and whether its own check digit is right.
// The lengths are those the identifier forms accept: a UPC-A or EAN-13
// alone or followed by a five-digit add-on, and a UPC-A followed by "00".
Shape shapeOfNumber(const QString& number)
{
    using Kind = ScannedCode::Kind;
    const qsizetype length = number.size();
    if (length == 9 && hasOnlyDecimalDigits(number))
        return {Kind::ISBN10, true};  // nothing typed to check: its check character is added
    if (length == 10 && hasOnlyDecimalDigits(number, 0, 9))
        return {Kind::ISBN10, addISBNCheckDigitToString(number) == number};
    if (!hasOnlyDecimalDigits(number))
        return {};
    if (length == 12 || length == 17 || (length == 14 && number.endsWith(QLatin1String("00")))) {
        const QString upc = number.left(12);
        return {Kind::UPCA, addUPCCheckDigitToString(upc) == upc};
    }
    if (length == 13 || length == 18) {
        const QString ean = number.left(13);
        Kind kind = Kind::EAN13;
        if (ean.startsWith(QLatin1String("978")) || ean.startsWith(QLatin1String("979")))
            kind = Kind::ISBN13;
        else if (ean.startsWith(u'0'))
            kind = Kind::UPCA;
        return {kind, addEANCheckDigitToString(ean) == ean};
    }
    return {};
}

}  // namespace

ScannedCode ScannedCode::parse(const QString& text)
{
    ScannedCode code;
    code.text_ = text;
    code.problem_ = Problem::NotAProductNumber;
    if (text.size() > MaximumTextLength)
        return code;
    const std::optional<QString> normalized = normalizedCharacters(QStringView(text).trimmed());
    if (!normalized)
        return code;
    if (normalized->isEmpty()) {
        code.problem_ = Problem::Empty;
        return code;
    }
    code.normalized_ = *normalized;

    if (normalized->startsWith(QLatin1String("B0"))) {
        code.catalogueNumber_ = amazonStringForUnknownNumericIdentifierString(*normalized);
        if (!code.catalogueNumber_.isNull()) {
            code.kind_ = Kind::CatalogueNumber;
            code.problem_ = Problem::None;
        }
        return code;
    }

    const Shape shape = shapeOfNumber(*normalized);
    code.kind_ = shape.kind;
    if (shape.kind == Kind::Unknown)
        return code;
    if (!shape.checkDigitIsRight) {
        code.problem_ = Problem::WrongCheckDigit;
        return code;
    }
    QString ean13 = eanStringForUnknownNumericIdentifierString(*normalized);
    const QString isbn10 = isbnStringForUnknownNumericIdentifierString(*normalized);
    QString isbn13;
    if (shape.kind == Kind::ISBN13)
        isbn13 = ean13;
    if (shape.kind == Kind::ISBN10) {
        // A book's EAN is its ISBN-13: the Bookland prefix before the
        // ISBN's nine digits, with the EAN's own check digit.
        isbn13 = addEANCheckDigitToString(QStringLiteral("978") + isbn10.left(9));
        ean13 = isbn13;
    }
    // A well-formed EAN of a prefix that belongs to no country (shop
    // internal numbers, coupons) is nothing a catalogue sells.
    if (ean13.isNull())
        return code;
    code.problem_ = Problem::None;
    code.ean13_ = ean13;
    code.isbn13_ = isbn13;
    code.isbn10_ = isbn10;
    code.upc_ = upcStringForUnknownNumericIdentifierString(*normalized);
    code.catalogueNumber_ = amazonStringForUnknownNumericIdentifierString(*normalized);
    return code;
}

QString ScannedCode::errorDescription() const
{
    const QStringView given = QStringView(text_).trimmed();
    QString shown = given.left(ShownTextLength).toString();
    if (given.size() > ShownTextLength)
        shown += QChar(0x2026);  // …
    switch (problem_) {
    case Problem::None:
        return {};
    case Problem::Empty:
        return QULocalizedString("There is no number to look up.");
    case Problem::WrongCheckDigit:
        return LocalizedStrings::stringWithFormat(QULocalizedString("The check digit of %@ is wrong."), {shown});
    case Problem::NotAProductNumber:
        break;
    }
    return LocalizedStrings::stringWithFormat(QULocalizedString("%@ is not a UPC, EAN, ISBN or catalogue number."),
                                              {shown});
}
