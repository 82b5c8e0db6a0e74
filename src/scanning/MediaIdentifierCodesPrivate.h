#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The three searches behind MediaIdentifierCodes and their checks. Only the
// first (leftmost) candidate of each kind is looked at.
namespace MediaIdentifierCodesPrivate {

std::optional<QStringList> _embeddedEANs(const QString& text);
std::optional<QStringList> _embeddedISBNs(const QString& text);
std::optional<QStringList> _embeddedASINs(const QString& text);

// The mod-10 check with weights 3, 1, 3, ... from the last-but-one digit:
// one rule for 11-, 12- and 13-digit numbers.
bool _validateEAN(const QString& digits);
// Ten characters, the last of which may be "x" or "X" (worth 10).
bool _validateISBN(const QString& isbn);

}  // namespace MediaIdentifierCodesPrivate
