/*
 * Reads a metadata file in two stages: read() checks the path and size and loads the bytes, then
 * fromData() parses them as a property list and copies the known keys into the struct. A failure
 * at either stage returns nullopt and reports the reason through the optional error pointer. Texts
 * are checked strictly, while the cover is optional.
 */
#include "ItemMetadataFile.h"

#include "DirectExtract.h"
#include "ErrorOut.h"
#include "PropertyList.h"

#include <QFile>
#include <QFileInfo>
#include <QVariantMap>

namespace {

const QString UUIDStringKey = ItemMetadataFile::key(MetadataFileKeys::UUIDString);
const QString TitleStringKey = ItemMetadataFile::key(MetadataFileKeys::TitleString);
const QString CreatorsStringKey = ItemMetadataFile::key(MetadataFileKeys::CreatorsString);
const QString DescriptionStringKey = ItemMetadataFile::key(MetadataFileKeys::DescriptionString);
const QString CoverImageDataKey = ItemMetadataFile::key(MetadataFileKeys::CoverImageData);

Error corrupt(const QString& reason)
{
    return Error::make(Error::CocoaErrorDomain, Error::FileReadCorruptFileError,
                       QStringLiteral("The item's metadata file could not be read."), reason);
}


// A text of the dictionary: absent is empty, anything but a string refuses
// the file.
bool textValue(const QVariantMap& dictionary, const QString& key, QString* out)
{
    const auto found = dictionary.constFind(key);
    if (found == dictionary.constEnd())
        return true;
    // A number or a date under a text key is refused here rather than converted to a string.
    if (found->typeId() != QMetaType::QString)
        return false;
    *out = found->toString().left(ItemMetadataFile::MaximumTextLength);
    return true;
}

}  // namespace

std::optional<ItemMetadataFile> ItemMetadataFile::read(const QString& path, Error* error)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        setErrorOut(error, Error::make(Error::CocoaErrorDomain, Error::FileReadNoSuchFileError,
                                    QStringLiteral("The item's metadata file could not be opened."),
                                    file.errorString()));
        return std::nullopt;
    }
    // The size is checked before readAll(), so an oversized file is not loaded into memory. The
    // limit is inclusive: a file of exactly 33,554,432 bytes is still read. Callers of fromData()
    // get no such check.
    if (file.size() > MaximumFileSize) {
        setErrorOut(error, corrupt(QStringLiteral("The file is too large.")));
        return std::nullopt;
    }
    return fromData(file.readAll(), error);
}

std::optional<ItemMetadataFile> ItemMetadataFile::fromData(const QByteArray& data, Error* error)
{
    Error readError;
    const std::optional<QVariant> value = PropertyList::read(data, &readError);
    if (!value) {
        setErrorOut(error, readError);
        return std::nullopt;
    }
    if (value->typeId() != QMetaType::QVariantMap) {
        setErrorOut(error, corrupt(QStringLiteral("The file does not hold a dictionary.")));
        return std::nullopt;
    }
    const QVariantMap dictionary = value->toMap();
    ItemMetadataFile file;
    // The first text of a wrong type stops the chain and refuses the file. Absent keys pass and
    // leave their fields empty.
    if (!textValue(dictionary, UUIDStringKey, &file.uuidString) || !textValue(dictionary, TitleStringKey, &file.title)
        || !textValue(dictionary, CreatorsStringKey, &file.creators)
        || !textValue(dictionary, DescriptionStringKey, &file.description)) {
        setErrorOut(error, corrupt(QStringLiteral("A text of the file is not text.")));
        return std::nullopt;
    }
    // Unlike the texts, a cover of another type does not refuse the file: the bytes stay empty,
    // just as when the key is absent.
    const QVariant cover = dictionary.value(CoverImageDataKey);
    if (cover.typeId() == QMetaType::QByteArray)
        file.coverImageData = cover.toByteArray();
    return file;
}

QString ItemMetadataFile::mimeTypeForPath(const QString& path)
{
    return QString::fromStdString(DirectExtract::contentTypeForPath(QFile::encodeName(path).toStdString()));
}
