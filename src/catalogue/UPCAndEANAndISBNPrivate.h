#pragma once

#include <QString>

#include <optional>

// The steps of the identifier forms that do not convert between UPC and EAN.
namespace UPCAndEANAndISBNPrivate {

QString _upcStringForUnknownNumericIdentifierStringNoConvert(const QString& string);
QString _eanStringForUnknownNumericIdentifierStringNoConvert(const QString& string);
// The ISBN-10 of a Bookland EAN ("978" prefix); the EAN's own check digit is
// not verified, its nine middle digits get a fresh check character.
QString _isbnStringForBooklandEANString(const QString& string);

// `text` without the characters people and scanners put between groups of
// a number ("0-306-40615-2", "978 0 306": spaces, hyphens, dots), each other
// character passed through `keep`, which answers it (perhaps changed) or
// 0 to refuse it; nothing when one is refused.
std::optional<QString> withoutGroupSeparators(QStringView text, char16_t (*keep)(char16_t));

// True when every character of `string` in [from, from + count) is 0-9.
bool hasOnlyDecimalDigits(const QString& string, qsizetype from = 0, qsizetype count = -1);

}  // namespace UPCAndEANAndISBNPrivate
