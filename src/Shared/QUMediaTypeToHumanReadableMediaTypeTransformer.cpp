/*
 * Looks a string up in a string table, with the string itself as fallback, and rejects other
 * types.
 */
#include "QUMediaTypeToHumanReadableMediaTypeTransformer.h"

#include "LocalizedStrings.h"

QVariant QUMediaTypeToHumanReadableMediaTypeTransformer::transformedValue(const QVariant& value)
{
    if (value.metaType().id() != QMetaType::QString)
        return {};
    const QString type = value.toString();
    return LocalizedStrings::localizedString(type, type, NamesTable);
}
