#pragma once

#include "BKFormatterResult.h"

#include <QString>
#include <QVariant>

#include <optional>

// Shows a list of names, stored one per line, on one line joined by the
// localized " & " ("Simon & Garfunkel"), and reads such a line back.
class BKNameAndNameAndNameFormatter {
public:
    // A null value shows as the empty string; any value but a string is a
    // caller's mistake and throws std::logic_error.
    std::optional<QString> stringForObjectValue(const QVariant& value) const;
    std::optional<QString> editingStringForObjectValue(const QVariant& value) const;

    // The typed line with every " & " made a line break. Always succeeds.
    BKFormatterResult getObjectValue(const QString& string) const;

    // The same, for an edit of `editedValue` (the value the field showed):
    // text that is exactly what the formatter showed for it gives that value
    // back unchanged, and a name of it that itself holds " & " ("Earth, Wind
    // & Fire") stays one name wherever it still stands whole between the
    // separators of the typed line.
    BKFormatterResult getObjectValue(const QString& string, const QVariant& editedValue) const;

    static QString separator();
};
