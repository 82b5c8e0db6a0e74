/*
 * Finds the cover bytes for a metadata file, decodes them for a given size, and chooses a
 * placeholder picture by file extension. Bytes within the file win over the library, so the store
 * is queried only when the file has none and names a UUID.
 */
#include "ItemCover.h"

#include "ImageReading.h"
#include "ItemMetadataFile.h"
#include "LibraryStoreAccess.h"
#include "QUCoverImageManagedObject.h"
#include "QUMedia.h"

#include <QFileInfo>
#include <QHash>

namespace ItemCover {

QByteArray imageDataForFile(const ItemMetadataFile& file, LibraryStoreAccess& store, Error* error)
{
    if (!file.coverImageData.isEmpty())
        return file.coverImageData;
    // Without a UUID there is nothing to look up: the result is empty, no error is set and the
    // store is not touched.
    if (file.uuidString.isEmpty())
        return {};
    const QUMedia* medium = store.mediumWithUUIDString(file.uuidString, error);
    if (!medium)
        return {};
    // The cast gives null both for a missing cover and for an object of another class, and either
    // ends as empty bytes.
    const auto* cover =
        dynamic_cast<const QUCoverImageManagedObject*>(medium->toOne(QStringLiteral("coverImage")));
    return cover ? cover->plainCoverImageData() : QByteArray();
}

std::optional<QImage> decode(const QByteArray& data, const QSize& size, Error* error)
{
    if (data.isEmpty())
        return std::nullopt;
    std::optional<QImage> image = ImageReading::readForSize(data, size, {}, error);
    if (!image || image->isNull())
        return std::nullopt;
    return image;
}

QImage placeholderForPath(const QString& path)
{
    static const QHash<QString, QString> types = {
        {QStringLiteral("quindle2book"), QStringLiteral("Book")},
        {QStringLiteral("quindle2movie"), QStringLiteral("Movie")},
        {QStringLiteral("quindle2music"), QStringLiteral("Music")},
        {QStringLiteral("quindle2videogame"), QStringLiteral("VideoGame")},
        {QStringLiteral("quindle2software"), QStringLiteral("Software")},
        {QStringLiteral("quindle2tool"), QStringLiteral("Tool")},
        {QStringLiteral("quindle2toy"), QStringLiteral("Toy")},
        {QStringLiteral("quindle2electronic"), QStringLiteral("Gadget")},
        {QStringLiteral("quindle2apparel"), QStringLiteral("Apparel")},
    };
    // The suffix is what follows the last dot, compared with case: "a.b.quindle2movie" gives
    // Movie, while "a.QUINDLE2MOVIE" falls back to Book, as an unknown extension does.
    const QString type = types.value(QFileInfo(path).suffix(), QStringLiteral("Book"));
    return QImage(QStringLiteral(":/images/%1_placeholderCover.png").arg(type));
}

}  // namespace ItemCover
