/*
 * Shortens a linefeed-separated list to its first name plus a localized "et al" for display.
 * Editing works on the full list instead, so the shortened form is not what gets read back, and
 * parsing can keep the typed text as it is.
 */
#include "BKNameEtAlFormatter.h"

#include "BKExtensions.h"
#include "LocalizedStrings.h"
#include "VariantValues.h"

#include <stdexcept>

std::optional<QString> BKNameEtAlFormatter::stringForObjectValue(const QVariant& value) const
{
    if (VariantValues::isNil(value))
        return std::nullopt;
    if (value.metaType().id() != QMetaType::QString)
        throw std::logic_error("program error: BKNameEtAlFormatter formats strings only");
    const QString names = value.toString();
    QStringList lines = BKExtensions::componentsSeparatedByLinefeed(names);
    // A list typed with a line break after its last name ends in an empty
    // line; that is not a further name.
    while (!lines.isEmpty() && lines.constLast().trimmed().isEmpty())
        lines.removeLast();
    // "Ann\nBob" goes on to become "Ann, et al", while "Ann\n" gives just "Ann". A list of blank
    // lines gives the empty string.
    if (lines.size() < 2)
        return lines.isEmpty() ? QString() : lines.constFirst();
    return LocalizedStrings::stringWithFormat(LocalizedStrings::localizedString(QStringLiteral("%@, et al")),
                                              {lines.constFirst()});
}

// Unlike the display form, a value that is not a string gives no text here instead of throwing.
std::optional<QString> BKNameEtAlFormatter::editingStringForObjectValue(const QVariant& value) const
{
    if (value.metaType().id() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

BKFormatterResult BKNameEtAlFormatter::getObjectValue(const QString& string) const
{
    return BKFormatterResult{QVariant(string), true, {}};
}
