/*
 * Turns typed or scanned product numbers into UPC-A, EAN-13, ISBN-10 or catalogue keys, and
 * answers a null string for what does not fit. The functions that add a check digit are the base:
 * they cut the input to its body and append a computed check character, so comparing the result
 * with the input is how a number is verified. The functions for unknown identifiers strip
 * separators through the private helpers, and those call back into the check digit functions here.
 * No state is kept between calls.
 */
#include "UPCAndEANAndISBN.h"

#include "QUEANPrefixTable.h"
#include "UPCAndEANAndISBNPrivate.h"

using namespace UPCAndEANAndISBNPrivate;

namespace UPCAndEANAndISBN {

namespace {

int digitAt(const QString& string, qsizetype index)
{
    return string.at(index).unicode() - u'0';
}

// Weighted sum of the first `count` digits, 3 on the positions whose parity is
// `triplePosition`, then the amount that brings it to the next multiple of 10.
QChar moduloTenCheckDigit(const QString& digits, qsizetype count, int triplePosition)
{
    int sum = 0;
    for (qsizetype i = 0; i < count; ++i)
        sum += digitAt(digits, i) * ((i % 2) == triplePosition ? 3 : 1);
    // The outer % 10 turns the 10 of a sum ending in 0 into 0: a sum of 58 gives 2, a sum of 60
    // gives 0.
    return QChar(u'0' + (10 - sum % 10) % 10);
}

// The caller has made sure of at least bodyLength characters, as the sum indexes without a test of
// its own. A wrong check digit is replaced, not refused, and the digits after it are dropped.
QString withModuloTenCheckDigit(const QString& string, qsizetype bodyLength, int triplePosition)
{
    if (!hasOnlyDecimalDigits(string))
        return {};
    const QChar check = moduloTenCheckDigit(string, bodyLength, triplePosition);
    if (string.size() == bodyLength + 1 && string.at(bodyLength) == check)
        return string;
    return string.left(bodyLength) + check;
}

}  // namespace

QString numericStringWithOnlyValidDigits(const QString& string)
{
    // An X passes at any position and keeps its case; callers that need a plain number test again
    // with hasOnlyDecimalDigits.
    const std::optional<QString> digits = withoutGroupSeparators(
        string, [](char16_t c) -> char16_t { return (c >= u'0' && c <= u'9') || c == u'X' || c == u'x' ? c : 0; });
    return digits && !digits->isEmpty() ? *digits : QString();
}

QString addUPCCheckDigitToString(const QString& string)
{
    const qsizetype length = string.size();
    // A bare body has 11 digits and a full code 12; 14 and 17 are a full code with 2 or 5 digits
    // added.
    if (length != 11 && length != 12 && length != 14 && length != 17)
        return {};
    // The first digit weighs 3: 03600029145 sums to 58, so its check digit is 2.
    return withModuloTenCheckDigit(string, 11, 0);
}

QString addEANCheckDigitToString(const QString& string)
{
    const qsizetype length = string.size();
    if (length != 12 && length != 13 && length != 18)
        return {};
    // Here the second digit weighs 3, so a 0 put before a UPC-A body leaves the check digit
    // unchanged.
    return withModuloTenCheckDigit(string, 12, 1);
}

QString addISBNCheckDigitToString(const QString& string)
{
    const qsizetype length = string.size();
    // Only the first nine must be digits, because the tenth may be an X.
    if ((length != 9 && length != 10) || !hasOnlyDecimalDigits(string, 0, 9))
        return {};
    if (length == 10) {
        const char16_t last = string.at(9).unicode();
        if (!((last >= u'0' && last <= u'9') || last == u'X' || last == u'x'))
            return {};
    }
    int sum = 0;
    for (int i = 0; i < 9; ++i)
        sum += digitAt(string, i) * (10 - i);
    // The remainder is 0 to 10, so r runs from 1 to 11. For 030640615 the sum is 130, the
    // remainder 9 and the check character 2.
    const int r = 11 - sum % 11;
    const QChar check = r == 10 ? QChar(u'X') : r == 11 ? QChar(u'0') : QChar(u'0' + r);
    // A lower-case x does not match here and is rebuilt as X below.
    if (length == 10 && string.at(9) == check)
        return string;
    return string.left(9) + check;
}

QString countryCodeForEANOrUPCString(const QString& string)
{
    const qsizetype length = string.size();
    if (!hasOnlyDecimalDigits(string))
        return {};
    if (length == 12 || length == 17)
        return QStringLiteral("us");
    if (length != 13 && length != 18)
        return {};
    const std::uint32_t prefix = static_cast<std::uint32_t>(string.left(3).toUInt());
    // Stopping at the first row whose low exceeds the prefix needs rows in ascending order of low.
    for (std::size_t i = 0; i < QUEANPrefixTableRowCount && prefix >= QUEANPrefixTable[i].low; ++i) {
        if (QUEANPrefixTable[i].high >= prefix)
            return QUEANPrefixTable[i].code ? QString::fromLatin1(QUEANPrefixTable[i].code) : QString();
    }
    return {};
}

QString upcStringForUnknownNumericIdentifierString(const QString& string)
{
    const QString upc = _upcStringForUnknownNumericIdentifierStringNoConvert(string);
    if (!upc.isNull())
        return upc;
    // Only an EAN beginning with 0 has a UPC-A form, which is the rest of its digits.
    const QString ean = _eanStringForUnknownNumericIdentifierStringNoConvert(string);
    if (!ean.isNull() && ean.startsWith(u'0'))
        return addUPCCheckDigitToString(ean.mid(1));
    return {};
}

QString eanStringForUnknownNumericIdentifierString(const QString& string)
{
    const QString upc = _upcStringForUnknownNumericIdentifierStringNoConvert(string);
    if (!upc.isNull())
        return addEANCheckDigitToString(QLatin1Char('0') + upc);
    return _eanStringForUnknownNumericIdentifierStringNoConvert(string);
}

QString isbnStringForUnknownNumericIdentifierString(const QString& string)
{
    const QString digits = numericStringWithOnlyValidDigits(string);
    if (digits.isNull())
        return {};
    if (digits.size() == 9)
        return addISBNCheckDigitToString(digits);
    if (digits.size() == 10) {
        // One canonical form: the check character "x" typed in lower case
        // becomes "X", so the same book always matches itself.
        const QString canonical = digits.toUpper();
        // The call corrects a wrong check character, so only equality proves the typed one:
        // 0306406153 comes back as 0306406152 and is refused.
        return addISBNCheckDigitToString(canonical) == canonical ? canonical : QString();
    }
    return _isbnStringForBooklandEANString(string);
}

QString amazonStringForUnknownNumericIdentifierString(const QString& string)
{
    const QString isbn = isbnStringForUnknownNumericIdentifierString(string);
    if (!isbn.isNull())
        return isbn;
    // This tests the string as given, so separators or lower-case letters make it fail.
    if (string.size() != 10 || !string.startsWith(QLatin1String("B0")))
        return {};
    for (const QChar c : string) {
        const char16_t u = c.unicode();
        if (!((u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'Z')))
            return {};
    }
    return string;
}

}  // namespace UPCAndEANAndISBN
