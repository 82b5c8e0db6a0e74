/*
 * Makes a PNG thumbnail from a metadata file. generate runs the steps in order: coverData finds
 * the image bytes, ItemCover decodes them, scaled fits the picture and writePng stores it. A step
 * that fails ends the job and reports through the shared error argument.
 */
#include "Thumbnail.h"

#include "DirectThumbnail.h"
#include "ErrorOut.h"
#include "ItemCover.h"
#include "ItemMetadataFile.h"
#include "LibraryStoreAccess.h"
#include "StoredCover.h"

#include <QCoreApplication>
#include <QFile>

#include <cstring>

namespace Thumbnail {

QImage scaled(const QImage& picture, int size)
{
    if (picture.isNull() || size <= 0)
        return {};
    // A picture that already fits is converted but not enlarged. Otherwise the longer side sets
    // the scale: 400 by 800 at size 256 becomes 128 by 256.
    if (picture.width() <= size && picture.height() <= size)
        return picture.convertToFormat(QImage::Format_ARGB32);
    return picture.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_ARGB32);
}

bool writePng(const QImage& thumbnail, const QString& outputPath, const QString& inputPath, Error* error)
{
    // This format fixes the byte order as red, green, blue, alpha on every machine, which the
    // plain copy below relies on.
    const QImage rgba = thumbnail.convertToFormat(QImage::Format_RGBA8888);
    DirectThumbnail::Pixels pixels;
    pixels.width = rgba.width();
    pixels.height = rgba.height();
    pixels.rgba.resize(size_t(pixels.width) * size_t(pixels.height) * 4);
    // Copied row by row because QImage decides its own line length, while the target is packed:
    // with a width of 100, each row starts 400 bytes after the one before.
    for (int y = 0; y < rgba.height(); ++y)
        std::memcpy(pixels.rgba.data() + size_t(y) * size_t(pixels.width) * 4, rgba.constScanLine(y),
                    size_t(pixels.width) * 4);
    std::string reason;
    if (DirectThumbnail::writeThumbnail(pixels, QFile::encodeName(outputPath).toStdString(),
                                        QFile::encodeName(inputPath).toStdString(), &reason))
        return true;
    setErrorOut(error, Error::make(Error::CocoaErrorDomain, Error::FileWriteUnknownError,
                                   QStringLiteral("The thumbnail could not be written."), QString::fromStdString(reason)));
    return false;
}

QByteArray coverData(const QString& inputPath, Error* error)
{
    const std::optional<ItemMetadataFile> file = ItemMetadataFile::read(inputPath, error);
    if (!file)
        return {};
    // A cover carried by the file wins and spares opening the library.
    if (!file->coverImageData.isEmpty())
        return file->coverImageData;
    Error storeError;
    const QByteArray data = StoredCover::imageData(LibraryStoreAccess::databasePath(), file->uuidString, &storeError);
    // An error from the library is passed on first; without one, empty data means there is simply
    // no cover to show.
    if (data.isEmpty())
        setErrorOut(error, !storeError.isNull() ? storeError
                                                : Error::make(Error::CocoaErrorDomain, Error::FileReadNoSuchFileError,
                                                              QStringLiteral("The item has no cover.")));
    return data;
}

bool generate(const QString& inputPath, const QString& outputPath, int size, Error* error)
{
    const QByteArray data = coverData(inputPath, error);
    if (data.isEmpty())
        return false;
    // Qt reads and writes PNG itself, yet asks every image plug-in whether
    // it handles the format first, loading each with its libraries: more
    // than the rest of the thumbnail costs. This program does one picture
    // and ends, so for a PNG cover it looks for no plug-ins at all.
    if (data.startsWith("\x89PNG\r\n\x1a\n"))
        QCoreApplication::setLibraryPaths({});
    // The plug-in paths must be cleared before this call, as decoding is what would start the
    // search. Other formats keep them, since their readers may be plug-ins.
    std::optional<QImage> picture = ItemCover::decode(data, QSize(size, size), error);
    if (!picture)
        return false;
    return writePng(scaled(*picture, size), outputPath, inputPath, error);
}

}  // namespace Thumbnail
