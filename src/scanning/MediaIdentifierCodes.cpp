/*
 * Searches a text for product numbers by pattern and keeps a candidate only if it passes the check
 * for its kind. The text is framed and matched, and the captured group goes on to a checksum or to
 * the catalogue lookup; each search yields nullopt or a one-element list. The public function runs
 * the three searches independently and joins their results, so a miss in one leaves the others
 * untouched.
 */
#include "MediaIdentifierCodes.h"

#include "CSRegex.h"
#include "MediaIdentifierCodesPrivate.h"
#include "UPCAndEANAndISBN.h"

using namespace MediaIdentifierCodesPrivate;

namespace {

// The code inside the first match of `pattern` (its group 1) in the framed text.
std::optional<QString> firstCode(const CSRegex& pattern, const QString& text)
{
    const QString framed = MediaIdentifierCodes::nonMeaningfulString + text + MediaIdentifierCodes::nonMeaningfulString;
    const std::optional<QStringList> groups = pattern.capturedSubstringsOfString(framed);
    if (!groups || groups->size() < 2)
        return std::nullopt;
    // Group 0 would include the neighbouring characters that the patterns demand on both sides.
    return groups->at(1);
}

int digitValue(QChar c)
{
    return c.unicode() - u'0';
}

// Covers the half-open range [from, to) and accepts ASCII digits only, which digitValue() relies
// on; an empty range passes.
bool allDigits(const QString& s, qsizetype from, qsizetype to)
{
    for (qsizetype i = from; i < to; ++i) {
        if (s.at(i).unicode() < u'0' || s.at(i).unicode() > u'9')
            return false;
    }
    return true;
}

}  // namespace

namespace MediaIdentifierCodesPrivate {

bool _validateEAN(const QString& digits)
{
    const qsizetype n = digits.size();
    if (n < 2 || !allDigits(digits, 0, n))
        return false;
    int sum = 0;
    int weight = 3;
    for (qsizetype i = n - 2; i >= 0; --i) {
        sum += digitValue(digits.at(i)) * weight;
        weight = weight == 3 ? 1 : 3;
    }
    // For 4006381333931 the weighted sum is 89, so the check digit must be 10 - 9 = 1. The outer %
    // 10 turns 10 into 0 when the sum is a multiple of ten.
    return digitValue(digits.at(n - 1)) == (10 - sum % 10) % 10;
}

bool _validateISBN(const QString& isbn)
{
    if (isbn.size() != 10 || !allDigits(isbn, 0, 9))
        return false;
    int sum = 0;
    for (int i = 1; i <= 9; ++i)
        sum += digitValue(isbn.at(i - 1)) * i;
    const QChar last = isbn.at(9);
    int check;
    if (last == u'x' || last == u'X')
        check = 10;
    else if (allDigits(isbn, 9, 10))
        check = digitValue(last);
    else
        return false;
    // For 0306406152 the weighted sum is 145, and 145 % 11 = 2 is the last digit. A remainder of
    // 10 can only be matched by an x.
    return check == sum % 11;
}

std::optional<QStringList> _embeddedEANs(const QString& text)
{
    static const CSRegex pattern(QStringLiteral("[^0-9]([0-9]{11,13})[^0-9]"));
    const std::optional<QString> code = firstCode(pattern, text);
    if (!code || !_validateEAN(*code))
        return std::nullopt;
    // Eleven digits get two leading zeros, twelve get one. The check counts its weights from the
    // right, so the padding does not change its outcome.
    return QStringList{QString(13 - code->size(), u'0') + *code};
}

std::optional<QStringList> _embeddedISBNs(const QString& text)
{
    static const CSRegex pattern(QStringLiteral("[^0-9]([0-9]{9}[0-9xX])[^0-9]"));
    const std::optional<QString> code = firstCode(pattern, text);
    if (!code || !_validateISBN(*code))
        return std::nullopt;
    return QStringList{*code};
}

std::optional<QStringList> _embeddedASINs(const QString& text)
{
    static const CSRegex pattern(QStringLiteral("[^bB]([bB]000[0-9a-zA-Z]{6})[^0-9a-zA-Z]"));
    const std::optional<QString> code = firstCode(pattern, text);
    if (!code)
        return std::nullopt;
    // Keyboard scanners may type it in lower case; the catalogue knows it
    // in upper case only.
    const QString asin = UPCAndEANAndISBN::amazonStringForUnknownNumericIdentifierString(code->toUpper());
    if (asin.isNull())
        return std::nullopt;
    return QStringList{asin};
}

}  // namespace MediaIdentifierCodesPrivate

namespace MediaIdentifierCodes {

std::optional<QStringList> embeddedMediaIdentifierCodes(const QString& text)
{
    QStringList codes;
    for (const auto& search : {_embeddedEANs, _embeddedISBNs, _embeddedASINs}) {
        if (const std::optional<QStringList> found = search(text))
            codes += *found;
    }
    if (codes.isEmpty())
        return std::nullopt;
    return codes;
}

}  // namespace MediaIdentifierCodes
