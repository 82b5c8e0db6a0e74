/*
 * Swaps the line feeds of a stored name list for a visible separator and back again. Display is a
 * plain replacement, but it loses the difference between a separator and the same characters
 * inside a name. The overload that knows the edited value recovers it by looking for the old names
 * in the typed line; without a string to consult it falls back to plain replacement.
 */
#include "BKNameAndNameAndNameFormatter.h"

#include "BKExtensions.h"
#include "LocalizedStrings.h"
#include "VariantValues.h"

#include <algorithm>
#include <stdexcept>

namespace {

const QChar kLinefeed(u'\n');

}  // namespace

QString BKNameAndNameAndNameFormatter::separator()
{
    // A table that translates the separator to nothing would split every
    // character from the next.
    const QString separator = QULocalizedString(" & ");
    return separator.isEmpty() ? QStringLiteral(" & ") : separator;
}

std::optional<QString> BKNameAndNameAndNameFormatter::stringForObjectValue(const QVariant& value) const
{
    if (VariantValues::isNil(value))
        return QString();
    if (value.metaType().id() != QMetaType::QString)
        throw std::logic_error(std::string("program error: BKNameAndNameAndNameFormatter expected a string, got ")
                               + value.metaType().name());
    QString names = value.toString();
    return names.replace(kLinefeed, separator());
}

std::optional<QString> BKNameAndNameAndNameFormatter::editingStringForObjectValue(const QVariant& value) const
{
    return stringForObjectValue(value);
}

BKFormatterResult BKNameAndNameAndNameFormatter::getObjectValue(const QString& string) const
{
    QString names = string;
    return BKFormatterResult{QVariant(names.replace(separator(), QString(kLinefeed))), true, {}};
}

BKFormatterResult BKNameAndNameAndNameFormatter::getObjectValue(const QString& string,
                                                                const QVariant& editedValue) const
{
    if (VariantValues::isNil(editedValue) || editedValue.metaType().id() != QMetaType::QString)
        return getObjectValue(string);
    const QString original = editedValue.toString();
    // Text left unedited returns before any splitting, so the stored list cannot change merely by
    // being shown.
    if (stringForObjectValue(editedValue) == string)
        return BKFormatterResult{editedValue, true, {}};

    // The names of the edited value that hold the separator themselves,
    // longest first, are taken whole where one starts a name of the line.
    const QString and_ = separator();
    QStringList joinedNames;
    for (const QString& name : BKExtensions::componentsSeparatedByLinefeed(original)) {
        if (name.contains(and_))
            joinedNames.append(name);
    }
    // With "A & B" and "A & B & C" both stored, the shorter would otherwise match first and split
    // the longer.
    std::sort(joinedNames.begin(), joinedNames.end(),
              [](const QString& a, const QString& b) { return a.size() > b.size(); });

    QStringList names;
    qsizetype position = 0;
    while (true) {
        const QStringView rest = QStringView(string).mid(position);
        const auto whole = std::find_if(joinedNames.cbegin(), joinedNames.cend(), [&](const QString& name) {
            // A match must end at a separator or at the end of the line, so "Earth, Wind & Fire"
            // does not claim the start of "Earth, Wind & Firestone".
            return rest.startsWith(name) && (rest.size() == name.size() || rest.mid(name.size()).startsWith(and_));
        });
        qsizetype end = 0;
        if (whole != joinedNames.cend())
            end = position + whole->size();
        else {
            end = string.indexOf(and_, position);
            if (end < 0)
                end = string.size();
        }
        names.append(string.mid(position, end - position));
        // With "A & " the first pass takes "A", the second an empty name, and the loop stops. The
        // separator is never empty, so the position advances on every pass.
        if (end >= string.size())
            break;
        position = end + and_.size();
    }
    return BKFormatterResult{QVariant(names.join(kLinefeed)), true, {}};
}
