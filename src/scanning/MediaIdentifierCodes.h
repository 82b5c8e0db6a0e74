#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Product identifiers picked out of free text, such as what a keyboard
// scanner typed: at most one EAN/UPC (as 13 digits), one ISBN-10 and one
// catalogue item number, each checked by its own rule.
namespace MediaIdentifierCodes {

// Put around the text so that a code at its very start or end still has a
// non-digit on each side.
inline const QString nonMeaningfulString = QStringLiteral("/");

// The codes found, in the order EAN/UPC, ISBN-10, catalogue item number;
// nullopt when none was found (never an empty list).
std::optional<QStringList> embeddedMediaIdentifierCodes(const QString& text);

}  // namespace MediaIdentifierCodes
