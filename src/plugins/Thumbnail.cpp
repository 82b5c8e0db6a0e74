#include "Thumbnail.h"

#include "ErrorOut.h"
#include "ItemCover.h"
#include "ItemMetadataFile.h"
#include "LibraryStoreAccess.h"

#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QUrl>

namespace Thumbnail {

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
    // Written in place: the caller may have made the file and read it
    // through its own descriptor, which a file renamed over it would miss.
    QFile file(outputPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        setErrorOut(error, Error::make(Error::CocoaErrorDomain, Error::FileWriteUnknownError,
                                       QStringLiteral("The thumbnail could not be written."), file.errorString()));
        return false;
    }
    // The keys go on the picture itself: the writer's own text option reads
    // "key: value" and would cut "Thumb::URI" at its first colon.
    QImage tagged = thumbnail;
    tagged.setText(QStringLiteral("Thumb::URI"),
                   QUrl::fromLocalFile(input.absoluteFilePath()).toString(QUrl::FullyEncoded));
    tagged.setText(QStringLiteral("Thumb::MTime"), QString::number(input.lastModified().toSecsSinceEpoch()));
    tagged.setText(QStringLiteral("Software"), QStringLiteral("Quindle Library 2"));
    QImageWriter writer(&file, "png");
    if (!writer.write(tagged) || !file.flush()) {
        file.remove();
        setErrorOut(error, Error::make(Error::CocoaErrorDomain, Error::FileWriteUnknownError,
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
        setErrorOut(error, !storeError.isNull()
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
