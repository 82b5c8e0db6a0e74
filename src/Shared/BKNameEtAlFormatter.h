#pragma once

#include "BKFormatterResult.h"

#include <QString>
#include <QVariant>

#include <optional>

// Shows a list of names, one per line, as its first name followed by
// ", et al" when there are more; used for creator columns. Editing works on
// the full list.
class BKNameEtAlFormatter {
public:
    // The text for a list of names: the single name as it stands, else the
    // localized "%@, et al" with the first name. Empty lines at the end are
    // not names. A null value shows as no text; any value but a string is a
    // caller's mistake and throws std::logic_error.
    std::optional<QString> stringForObjectValue(const QVariant& value) const;

    // The full list when the value is a string, else no text.
    std::optional<QString> editingStringForObjectValue(const QVariant& value) const;

    // Always succeeds; the value is the string as typed.
    BKFormatterResult getObjectValue(const QString& string) const;
};
