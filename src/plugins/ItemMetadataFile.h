#pragma once

#include "Error.h"
#include "MetadataFileFields.h"

#include <QByteArray>
#include <QString>

#include <optional>

// What the programs beside the application read of one per-item metadata
// file (a small binary property list the application writes after each
// save): the item's UUID, its title, creators and description as text, and
// cover bytes when the file carries them. A file that is not such a
// dictionary, or whose texts are not texts, is refused whole.
struct ItemMetadataFile {
    // Texts longer than this are cut: the file is outside input, and no
    // title or description of an item comes near it.
    static constexpr qsizetype MaximumTextLength = 64 * 1024;
    // Larger files are not read at all.
    static constexpr qint64 MaximumFileSize = 32 * 1024 * 1024;

    QString uuidString;
    QString title;
    // Line-feed separated.
    QString creators;
    QString description;
    QByteArray coverImageData;

    static std::optional<ItemMetadataFile> read(const QString& path, Error* error = nullptr);
    static std::optional<ItemMetadataFile> fromData(const QByteArray& data, Error* error = nullptr);

    // The MIME type of a metadata file by its extension
    // ("application/x-quindle2book"); empty for other files.
    static QString mimeTypeForPath(const QString& path);

    // A key of the file's dictionary (MetadataFileKeys) as a QString.
    static QString key(std::string_view name) { return QString::fromLatin1(name.data(), qsizetype(name.size())); }
};
