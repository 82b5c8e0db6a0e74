/*
 * Strips separators and recognises UPC-A, EAN-13 and Bookland EAN strings. The UPC and EAN
 * recognisers strip, test the length, cut off added digits, and then let the public functions
 * rebuild the check digit and compare.
 */
#include "UPCAndEANAndISBNPrivate.h"

#include "UPCAndEANAndISBN.h"

using namespace UPCAndEANAndISBN;

namespace UPCAndEANAndISBNPrivate {

std::optional<QString> withoutGroupSeparators(QStringView text, char16_t (*keep)(char16_t))
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u' ' || u == u'-' || u == u'.')
            continue;
        const char16_t kept = keep(u);
        if (kept == 0)
            return std::nullopt;
        result.append(QChar(kept));
    }
    // Text made of separators alone gives an empty string, not nullopt, so a caller has to test
    // for both.
    return result;
}

bool hasOnlyDecimalDigits(const QString& string, qsizetype from, qsizetype count)
{
    // A negative count means up to the end. An empty string passes, so callers rule it out by a
    // length or null test.
    const qsizetype end = count < 0 ? string.size() : from + count;
    if (from < 0 || end > string.size())
        return false;
    for (qsizetype i = from; i < end; ++i) {
        const char16_t c = string.at(i).unicode();
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

QString _upcStringForUnknownNumericIdentifierStringNoConvert(const QString& string)
{
    QString digits = numericStringWithOnlyValidDigits(string);
    if (digits.isNull() || !hasOnlyDecimalDigits(digits))
        return {};
    const qsizetype length = digits.size();
    // Fourteen digits count as a UPC-A only when the last two are 00; seventeen carry no such
    // condition.
    if (length == 14 && !digits.endsWith(QLatin1String("00")))
        return {};
    if (length != 12 && length != 14 && length != 17)
        return {};
    digits.truncate(12);
    // Rebuilding replaces a wrong check digit, so a difference means the given one was wrong.
    return addUPCCheckDigitToString(digits) == digits ? digits : QString();
}

QString _eanStringForUnknownNumericIdentifierStringNoConvert(const QString& string)
{
    QString digits = numericStringWithOnlyValidDigits(string);
    if (digits.isNull() || !hasOnlyDecimalDigits(digits))
        return {};
    if (digits.size() != 13 && digits.size() != 18)
        return {};
    digits.truncate(13);
    if (addEANCheckDigitToString(digits) != digits)
        return {};
    // A correct check digit is not enough: the prefix must also have a country code in the table.
    return countryCodeForEANOrUPCString(digits).isNull() ? QString() : digits;
}

QString _isbnStringForBooklandEANString(const QString& string)
{
    QString digits = numericStringWithOnlyValidDigits(string);
    if (digits.isNull())
        return {};
    if (digits.size() == 18)
        digits.truncate(13);
    // "X" belongs only at the end of an ISBN-10, never inside an EAN.
    if (digits.size() != 13 || !hasOnlyDecimalDigits(digits))
        return {};
    // Only the 978 prefix has ISBN-10 equivalents.
    if (!digits.startsWith(QLatin1String("978")))
        return {};
    // Skips the prefix and leaves out the EAN check digit: 9780306406157 gives 030640615, which
    // becomes 0306406152.
    return addISBNCheckDigitToString(digits.mid(3, 9));
}

}  // namespace UPCAndEANAndISBNPrivate
