#pragma once

#include <QString>
#include <QVariant>

// Shows a medium type ("Book", "iTunesAlbum") by its name for people
// ("Book", "Album") from the string table of medium type names; a type the
// table lacks shows as itself. One way only.
class QUMediaTypeToHumanReadableMediaTypeTransformer {
public:
    static inline const QString NamesTable = QStringLiteral("humanReadableNamesForMediaEntityNames");

    // A string for a string, an invalid value for anything else.
    static QVariant transformedValue(const QVariant& value);
    static bool allowsReverseTransformation() { return false; }
};
