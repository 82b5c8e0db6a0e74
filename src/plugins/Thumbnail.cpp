#include "Thumbnail.h"

#include "ItemCover.h"
#include "ItemMetadataFile.h"
#include "LibraryStoreAccess.h"

#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QSaveFile>
#include <QUrl>

namespace Thumbnail {

namespace {

void setError(Error* error, const Error& value)
{
    if (error)
        *error = value;
}

}  // namespace

QImage scaled(const QImage& picture, int size)
{
    if (picture.isNull() || size <= 0)
        return {};
    if (picture.width() <= size && picture.height() <= size)
        return picture.convertToFormat(QImage::Format_ARGB32);
    return picture.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_ARGB32);
}

bool writePng(const QImage& thumbnail, const QString& outputPath, const QString& inputPath, Error* error)
{
    const QFileInfo input(inputPath);
    QSaveFile file(outputPath);
    if (!file.open(QIODevice::WriteOnly)) {
        setError(error, Error::make(Error::CocoaErrorDomain, Error::FileWriteUnknownError,
                                    QStringLiteral("The thumbnail could not be written."), file.errorString()));
        return false;
    }
    QImageWriter writer(&file, "png");
    writer.setText(QStringLiteral("Thumb::URI"), QUrl::fromLocalFile(input.absoluteFilePath()).toString(QUrl::FullyEncoded));
    writer.setText(QStringLiteral("Thumb::MTime"), QString::number(input.lastModified().toSecsSinceEpoch()));
    writer.setText(QStringLiteral("Software"), QStringLiteral("Quindle Library 2"));
    if (!writer.write(thumbnail) || !file.commit()) {
        setError(error, Error::make(Error::CocoaErrorDomain, Error::FileWriteUnknownError,
                                    QStringLiteral("The thumbnail could not be written."),
                                    writer.errorString().isEmpty() ? file.errorString() : writer.errorString()));
        return false;
    }
    return true;
}

bool generate(const QString& inputPath, const QString& outputPath, int size, Error* error)
{
    const std::optional<ItemMetadataFile> file = ItemMetadataFile::read(inputPath, error);
    if (!file)
        return false;
    LibraryStoreAccess store;
    Error storeError;
    const QByteArray data = ItemCover::imageDataForFile(*file, store, &storeError);
    if (data.isEmpty()) {
        setError(error, !storeError.isNull()
                     ? storeError
                     : Error::make(Error::CocoaErrorDomain, Error::FileReadNoSuchFileError,
                                   QStringLiteral("The item has no cover.")));
        return false;
    }
    std::optional<QImage> picture = ItemCover::decode(data, QSize(size, size), error);
    if (!picture)
        return false;
    return writePng(scaled(*picture, size), outputPath, inputPath, error);
}

}  // namespace Thumbnail
