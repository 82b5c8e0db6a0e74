/*
 * Holds a cover's picture together with what is worked out from it: thumbnail, size, area of
 * interest and colour names. Pictures come in through setPlainCoverImageData, from a caller, the
 * derived key or a finished download; it decodes before it stores and hands the decoded image to
 * plainCoverHasChanged, which refreshes the rest. A download runs from
 * createConnectionToLoadCoverImageFromNet through startConnectionToURLString to
 * connectionFinished. These share one loader and the last address tried, which keeps a failed
 * address from being fetched over and over.
 */
#include "QUCoverImageManagedObject.h"

#include "EntityDescription.h"
#include "HttpLoader.h"
#include "HttpRequest.h"
#include "HttpResult.h"
#include "ImageReading.h"
#include "Jpeg2000.h"
#include "KeyedArchiveReader.h"
#include "KeyedArchiveWriter.h"
#include "LocalizedStrings.h"
#include "ManagedObjectContext.h"
#include "ManagedObjectModel.h"
#include "ModelLogging.h"
#include "PropertyList.h"
#include "QUAbstractAmazonAttributesHolderManagedObject.h"
#include "QUBonjourShelvesHeaderShelf.h"
#include "QUColorList.h"
#include "QUImageHolder.h"
#include "QULazyCoverImageDataManagedObject.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "QURecommendationManagedObject.h"
#include "QUShelf.h"
#include "RelationshipDescription.h"
#include "UrlError.h"

#include <QDebug>
#include <QFile>
#include <QMutex>
#include <QRect>
#include <QUrl>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <mutex>

using Type = AttributeDescription::Type;

namespace {

constexpr int ThumbnailMaximumSide = 128;
constexpr double DownloadTimeoutSeconds = 45.0;
// A cover picture is a few hundred kilobytes; anything near this is not one.
constexpr qint64 DownloadMaximumBytes = 64LL * 1024 * 1024;
// The shares in dominantNames are taken of this number, so the sampling loop and the quarter
// threshold have to use the same constant.
constexpr int ColorSampleCount = 500;
constexpr unsigned ColorSampleSeed = 0xCAFEBABEu;
// Six levels a channel: 0, 0.2, 0.4, 0.6, 0.8 and 1.
constexpr double PosterizeLevels = 6.0;

// One requester serves every cover. It is empty until setNetworkedFriendImageRequester is called,
// so callers test it first.
QUCoverImageManagedObject::NetworkedFriendImageRequester& friendImageRequester()
{
    static QUCoverImageManagedObject::NetworkedFriendImageRequester requester;
    return requester;
}

// A value that is not a list of exactly four counts as no vector, so callers need only test for
// empty.
QVariantList vectorValue(const QVariant& value)
{
    const QVariantList list = value.toList();
    return list.size() == 4 ? list : QVariantList();
}

// A four-number vector as keyed-archive data, the form copies and undo
// records carry it in.
const QString VectorArchiveRootKey = QStringLiteral("root");
const QString VectorValueKey = QStringLiteral("CIVectorValue");
const QString VectorCountKey = QStringLiteral("CIVectorCount");

// Writes the vector as text such as "[0 0 600 800]" inside the archived object. Seventeen
// significant digits let a double come back exactly as it was. A vector of another size, or a
// failed write, gives empty data.
QByteArray archiveVector(const QVariantList& vector)
{
    if (vector.size() != 4)
        return {};
    QStringList numbers;
    for (const QVariant& number : vector)
        numbers.append(QString::number(number.toDouble(), 'g', 17));
    KeyedArchiveWriter writer;
    // The root's place is reserved before the text is written, then filled once the text has an
    // identifier to refer to.
    const PropertyListUid root = writer.reserve();
    const PropertyListUid text = writer.string(QLatin1Char('[') + numbers.join(QLatin1Char(' ')) + QLatin1Char(']'));
    writer.fill(root, {QStringLiteral("CIVector"), QStringLiteral("NSObject")},
                {{VectorCountKey, qint64(4)}, {VectorValueKey, KeyedArchiveWriter::ref(text)}});
    Error error;
    return writer.xml(VectorArchiveRootKey, root, &error).value_or(QByteArray());
}

// The reverse of archiveVector. Whatever is wrong with the data, from a bad archive to a wrong
// count of numbers, gives an empty list, so a partly read vector cannot get out.
QVariantList unarchiveVector(const QByteArray& data)
{
    if (data.isEmpty())
        return {};
    KeyedArchiveReader reader;
    if (!reader.open(data))
        return {};
    const std::optional<quint64> root = reader.top(VectorArchiveRootKey);
    if (!root)
        return {};
    QString className;
    const std::optional<QVariantMap> object = reader.object(*root, &className);
    if (!object)
        return {};
    const std::optional<QString> text = reader.string(*object, VectorValueKey, true);
    if (!text)
        return {};
    QString inner = text->trimmed();
    if (inner.startsWith(QLatin1Char('[')) && inner.endsWith(QLatin1Char(']')))
        inner = inner.mid(1, inner.size() - 2);
    const QStringList parts = inner.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() != 4)
        return {};
    QVariantList vector;
    for (const QString& part : parts) {
        bool ok = false;
        const double number = part.toDouble(&ok);
        if (!ok || !std::isfinite(number))
            return {};
        vector.append(number);
    }
    return vector;
}

struct ColorNames {
    QString fancy;
    QString common;
};

// The place of a colour, in tenths of hue, saturation and brightness, in
// the table of colour names.
size_t colorNameIndex(int hue, int saturation, int brightness)
{
    // Each part has to be 0 to 9 to stay inside the table: hue 3, saturation 5, brightness 9 gives
    // 359.
    return size_t(hue) * 100 + size_t(saturation) * 10 + size_t(brightness);
}

// The 1000 name pairs, indexed by hue × 100 + saturation × 10 + brightness
// (tenths), from the shipped table keyed saturation, hue, brightness.
const std::array<ColorNames, 1000>& colorNameTable()
{
    // Filled on first use and unchanged afterwards. When the file cannot be read the names stay
    // empty, and dominantNames skips empty names.
    static const std::array<ColorNames, 1000> table = [] {
        std::array<ColorNames, 1000> result;
        QFile file(QStringLiteral(":/colors/Colors.plist"));
        Error error;
        std::optional<QVariant> contents;
        if (file.open(QIODevice::ReadOnly))
            contents = PropertyList::read(file.readAll(), &error);
        if (!contents) {
            qCWarning(lcModel).noquote() << "The colour-naming table cannot be read:" << error.plainDescription();
            return result;
        }
        const QVariantMap bySaturation = contents->toMap();
        for (int s = 0; s < 10; ++s) {
            const QVariantMap byHue = bySaturation.value(QString::number(s)).toMap();
            for (int h = 0; h < 10; ++h) {
                const QVariantMap byBrightness = byHue.value(QString::number(h)).toMap();
                for (int b = 0; b < 10; ++b) {
                    const QVariantMap leaf = byBrightness.value(QString::number(b)).toMap();
                    // The loops follow the file's nesting, saturation outermost, while the index
                    // takes hue first; the arguments are swapped here on purpose.
                    result[colorNameIndex(h, s, b)] = {leaf.value(QStringLiteral("colorName")).toString(),
                                                       leaf.value(QStringLiteral("commonColorName")).toString()};
                }
            }
        }
        return result;
    }();
    return table;
}

// 0.37 gives 3. A full 1.0 would give 10, one past the table's range, so it is held at 9.
int tenth(double value)
{
    return std::clamp(int(std::floor(value * 10.0)), 0, 9);
}

// Rounds to the nearest level: 0.47 times 5 is 2.35, which rounds to 2 and gives 0.4.
double posterize(double value)
{
    const double steps = PosterizeLevels - 1.0;
    return std::round(std::clamp(value, 0.0, 1.0) * steps) / steps;
}

// Names whose share of the samples exceeds a quarter, most frequent first;
// else just the most frequent name.
QStringList dominantNames(const QStringList& samples)
{
    // Keeps the names in order of first appearance. With the stable sort below, names with equal
    // counts stay in that order, so the result does not depend on how the hash is laid out.
    QStringList order;
    QHash<QString, int> counts;
    for (const QString& name : samples) {
        if (name.isEmpty())
            continue;
        if (!counts.contains(name))
            order.append(name);
        ++counts[name];
    }
    std::stable_sort(order.begin(), order.end(),
                     [&counts](const QString& a, const QString& b) { return counts.value(a) > counts.value(b); });
    QStringList result;
    for (const QString& name : order) {
        // With 500 samples a name needs at least 126, so at most three names can pass. Samples
        // without a name are not counted but still weigh in the divisor.
        if (double(counts.value(name)) / ColorSampleCount > 0.25)
            result.append(name);
    }
    // A picture of many colours may have no name above a quarter; the most frequent one then
    // stands for it. The list stays empty only if no sample had a name.
    if (result.isEmpty() && !order.isEmpty())
        result.append(order.first());
    return result;
}

// Small pictures are returned as they are, not enlarged. A 600 by 900 picture becomes 85 by 128.
QImage thumbnailOf(const QImage& image)
{
    if (image.width() <= ThumbnailMaximumSide && image.height() <= ThumbnailMaximumSide)
        return image;
    return image.scaled(ThumbnailMaximumSide, ThumbnailMaximumSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

}  // namespace

QUCoverImageManagedObject::QUCoverImageManagedObject() = default;

QUCoverImageManagedObject::~QUCoverImageManagedObject()
{
    // The loader's handler holds a bare pointer to this cover, so the loader is cut off and
    // destroyed while the cover still stands.
    dropConnection(false);
}

LibraryModel::EntityClass QUCoverImageManagedObject::entityClass()
{
    return {&QUCoverImageManagedObject::defineEntity, &QUCoverImageManagedObject::registerBehaviour};
}

void QUCoverImageManagedObject::defineEntity(ManagedObjectModel& model)
{
    EntityDescription& entity = model.addEntity(QUCoverImageEntityName);
    entity.setSuperentityName(QUAbstractManagedObjectEntityName);
    for (const QString& key : {QUCoverImageLargeImageURLAttributeKey, QUCoverImageMediumImageURLAttributeKey,
                               QUCoverImageSmallImageURLAttributeKey, QUCoverImageCommonColorsAttributeKey,
                               QUCoverImageFancyColorsAttributeKey})
        entity.addAttribute(key, Type::String);
    entity.addAttribute(QUCoverImageIsCoverImageDraggedInAttributeKey, Type::Boolean);
    entity.addAttribute(QUCoverImageUserSpecifiedTrapezoidVectorAttributeKey, Type::Vector4);
    entity.addAttribute(QUCoverImageAreaOfInterestRectangularVectorAttributeKey, Type::Vector4);
    entity.addAttribute(QUCoverImageLargestImageWidthInPixelsAttributeKey, Type::Integer32);
    entity.addAttribute(QUCoverImageLargestImageHeightInPixelsAttributeKey, Type::Integer32);
    entity.addAttribute(QUCoverImageTinyCoverGifAttributeKey, Type::Binary);
    // The bytes live in a record of their own, so a cover can be in memory without them. The
    // cascade takes the record along when the cover is deleted.
    entity.addRelationship(QUCoverImageLazyCoverImageDataRelationshipKey, QULazyCoverImageDataEntityName, false)
        .setInverseName(QStringLiteral("coverImage"))
        .setDeleteRule(RelationshipDescription::DeleteRule::Cascade);

    // The record's entity has to exist before the inverse relationship can be added to it. Both
    // directions are declared, each naming the other as inverse.
    QULazyCoverImageDataManagedObject::defineEntity(model);
    model.entityNamed(QULazyCoverImageDataEntityName)
        ->addRelationship(QStringLiteral("coverImage"), QUCoverImageEntityName, false)
        .setInverseName(QUCoverImageLazyCoverImageDataRelationshipKey);

    // The holders' relationship, when the holder entity came first.
    const QString holderSide = QStringLiteral("coverImage");
    if (EntityDescription* holder = model.entityNamed(QUAbstractAmazonAttributesHolderEntityName)) {
        // Required, so that a cover no holder shows any more goes by itself.
        entity
            .addRelationship(QUCoverImageAbstractAmazonAttributesHoldersRelationshipKey,
                             QUAbstractAmazonAttributesHolderEntityName, true)
            .setInverseName(holderSide)
            .setOptional(false);
        holder->addRelationship(holderSide, QUCoverImageEntityName, false)
            .setInverseName(QUCoverImageAbstractAmazonAttributesHoldersRelationshipKey);
    }
}

void QUCoverImageManagedObject::registerBehaviour(ManagedObjectModel& model)
{
    QULazyCoverImageDataManagedObject::registerBehaviour(model);
    EntityDescription* entity = model.entityNamed(QUCoverImageEntityName);
    if (!entity)
        return;
    entity->setFactory([] { return new QUCoverImageManagedObject; });
    // The accessors below use the result of these casts without a check. They rely on the factory
    // set just above, which makes objects of this entity covers.
    auto cover = [](const ManagedObject& object) { return dynamic_cast<const QUCoverImageManagedObject*>(&object); };
    auto mutableCover = [](ManagedObject& object) { return dynamic_cast<QUCoverImageManagedObject*>(&object); };

    // Depends on the relationship as well as on the bytes behind it, so both a swapped record and
    // new bytes in the same record count as a change. Empty data is reported as null.
    entity->addDerivedKey(QUCoverLazyCoverImageDataTransientAttributeKey,
                          [cover](const ManagedObject& object) -> QVariant {
                              const QByteArray data = cover(object)->plainCoverImageData();
                              return data.isEmpty() ? QVariant() : QVariant(data);
                          },
                          {QUCoverImageLazyCoverImageDataRelationshipKey,
                           QUCoverImageLazyCoverImageDataRelationshipKey + QLatin1Char('.')
                               + QULazyCoverImageDataCompressedImageDataAttributeKey});
    // Setting the key goes the same way as calling the method, so the bytes are decoded and the
    // thumbnail, size and colours follow.
    entity->setCustomSetter(QUCoverLazyCoverImageDataTransientAttributeKey,
                            [mutableCover](ManagedObject& object, const QVariant& value) {
                                mutableCover(object)->setPlainCoverImageData(value.toByteArray());
                            });
    entity->addDerivedKey(QUCoverImageAllColorsAttributeKey,
                          [cover](const ManagedObject& object) -> QVariant {
                              const QString colors = cover(object)->allColorsCompositeString();
                              return colors.isNull() ? QVariant() : QVariant(colors);
                          },
                          {QUCoverImageCommonColorsAttributeKey, QUCoverImageFancyColorsAttributeKey});
    entity->addDerivedKey(
        QStringLiteral("areaOfInterestBounds"),
        [cover](const ManagedObject& object) -> QVariant { return cover(object)->areaOfInterestBounds(); },
        {QUCoverImageAreaOfInterestRectangularVectorAttributeKey});
    // The two vectors also appear as archive data under keys of their own; attributeDictionary
    // takes them in this form.
    entity->addDerivedKey(QStringLiteral("areaOfInterestRectangularVectorKeyedUnarchiveData"),
                          [cover](const ManagedObject& object) -> QVariant {
                              const QByteArray data =
                                  cover(object)->areaOfInterestRectangularVectorKeyedUnarchiveData();
                              return data.isEmpty() ? QVariant() : QVariant(data);
                          },
                          {QUCoverImageAreaOfInterestRectangularVectorAttributeKey});
    entity->setCustomSetter(QStringLiteral("areaOfInterestRectangularVectorKeyedUnarchiveData"),
                            [mutableCover](ManagedObject& object, const QVariant& value) {
                                mutableCover(object)->setAreaOfInterestRectangularVectorKeyedUnarchiveData(
                                    value.toByteArray());
                            });
    entity->addDerivedKey(QStringLiteral("userSpecifiedTrapezoidVectorKeyedUnarchiveData"),
                          [cover](const ManagedObject& object) -> QVariant {
                              const QByteArray data = cover(object)->userSpecifiedTrapezoidVectorKeyedUnarchiveData();
                              return data.isEmpty() ? QVariant() : QVariant(data);
                          },
                          {QUCoverImageUserSpecifiedTrapezoidVectorAttributeKey});
    entity->setCustomSetter(QStringLiteral("userSpecifiedTrapezoidVectorKeyedUnarchiveData"),
                            [mutableCover](ManagedObject& object, const QVariant& value) {
                                mutableCover(object)->setUserSpecifiedTrapezoidVectorKeyedUnarchiveData(
                                    value.toByteArray());
                            });
    // defineEntity adds the relationship only if the holder entity was there first. Without it the
    // key has nothing to depend on and holderIsRecommendation is false.
    QStringList holderKeys;
    if (entity->relationshipNamed(QUCoverImageAbstractAmazonAttributesHoldersRelationshipKey))
        holderKeys.append(QUCoverImageAbstractAmazonAttributesHoldersRelationshipKey);
    entity->addDerivedKey(
        QStringLiteral("holderIsRecommendation"),
        [cover](const ManagedObject& object) -> QVariant { return cover(object)->holderIsRecommendation(); },
        holderKeys);
    // No keys are listed, because the answer follows whether the cover and its record have unsaved
    // changes, not a stored value.
    entity->addDerivedKey(QStringLiteral("clientsShouldPreferMyPlainCoverImageDataToStoringMyObjectID"),
                          [cover](const ManagedObject& object) -> QVariant {
                              return cover(object)->clientsShouldPreferMyPlainCoverImageDataToStoringMyObjectID();
                          });
}

// Adds to the inherited record the picture's bytes, its addresses and the values tied to it.
// Storing a different picture resets the area, trapezoid, size and thumbnail, so whoever applies
// such a record key by key must set the picture first to keep the recorded values. The colour
// names are not in this list; they are worked out again from the picture.
QVariantMap QUCoverImageManagedObject::attributeDictionary() const
{
    QVariantMap record = QUAbstractManagedObject::attributeDictionary();
    for (const QString& key :
         {QStringLiteral("areaOfInterestRectangularVectorKeyedUnarchiveData"),
          QUCoverImageIsCoverImageDraggedInAttributeKey, QUCoverImageLargestImageHeightInPixelsAttributeKey,
          QUCoverImageLargestImageWidthInPixelsAttributeKey, QUCoverImageSmallImageURLAttributeKey,
          QUCoverImageMediumImageURLAttributeKey, QUCoverImageLargeImageURLAttributeKey,
          QUCoverLazyCoverImageDataTransientAttributeKey,
          QStringLiteral("userSpecifiedTrapezoidVectorKeyedUnarchiveData"), QUCoverImageTinyCoverGifAttributeKey})
        record.insert(key, valueForKey(key));
    return record;
}

// Empty both when there is no record and when the record has no bytes.
QByteArray QUCoverImageManagedObject::plainCoverImageData() const
{
    const ManagedObject* record = toOne(QUCoverImageLazyCoverImageDataRelationshipKey);
    return record ? record->valueForKey(QULazyCoverImageDataCompressedImageDataAttributeKey).toByteArray()
                  : QByteArray();
}

// Stores, replaces or, given empty data, removes the picture. The order matters: compare, decode,
// store, then refresh the derived values, so that a rejected picture leaves the cover exactly as
// it was.
void QUCoverImageManagedObject::setPlainCoverImageData(const QByteArray& data)
{
    ManagedObject* record = toOne(QUCoverImageLazyCoverImageDataRelationshipKey);
    const QByteArray current =
        record ? record->valueForKey(QULazyCoverImageDataCompressedImageDataAttributeKey).toByteArray() : QByteArray();
    // Nothing to do when clearing a cover that has no bytes or when setting the bytes it already
    // has. Returning here also spares the area and trapezoid, which plainCoverHasChanged would
    // reset.
    if (data.isEmpty() ? (!record || current.isEmpty()) : (record && current == data))
        return;
    // Decoded before anything is stored: bytes that are not a picture (or
    // one too large to read) must not take the place of the picture we have.
    std::optional<QImage> image;
    // The decoded image is kept for plainCoverHasChanged, so the bytes are not decoded a second
    // time. For a removal it stays unset, which is how that method recognises one.
    if (!data.isEmpty()) {
        Error error;
        image = ImageReading::read(data, imageReadLimits(), &error);
        if (!image || image->isNull() || image->width() <= 0 || image->height() <= 0) {
            qCWarning(lcModel).noquote() << QStringLiteral("Cover %1: the picture cannot be read and is ignored: %2")
                                                .arg(uuidString(), error.plainDescription());
            return;
        }
    }
    // The notice brackets the whole exchange, so the record and its bytes change within a single
    // change of the derived key.
    willChangeValueForKey(QUCoverLazyCoverImageDataTransientAttributeKey);
    if (!data.isEmpty()) {
        if (!record) {
            // Made on demand: a cover without a picture needs no record.
            record = managedObjectContext()->insertNewObject(QULazyCoverImageDataEntityName);
            setToOne(record, QUCoverImageLazyCoverImageDataRelationshipKey);
        }
        record->setValueForKey(data, QULazyCoverImageDataCompressedImageDataAttributeKey);
    } else if (record) {
        // Unlinked before it is deleted, so the cover does not point at a deleted record.
        setToOne(nullptr, QUCoverImageLazyCoverImageDataRelationshipKey);
        // The record holds nothing but the bytes: left alone it would keep
        // the old picture in the library file for good.
        managedObjectContext()->deleteObject(record);
    }
    // The picture is different now, so an address tried earlier may be asked again, for instance
    // after the picture has been removed.
    attemptedToLoadImageAtURLString_.clear();
    didChangeValueForKey(QUCoverLazyCoverImageDataTransientAttributeKey);
    plainCoverHasChanged(image);
}

// Brings the values that depend on the picture in line with it. No image means the picture was
// removed, and the thumbnail, size and both vectors become null.
void QUCoverImageManagedObject::plainCoverHasChanged(const std::optional<QImage>& image)
{
    if (!image) {
        for (const QString& key :
             {QUCoverImageTinyCoverGifAttributeKey, QUCoverImageLargestImageHeightInPixelsAttributeKey,
              QUCoverImageLargestImageWidthInPixelsAttributeKey, QUCoverImageUserSpecifiedTrapezoidVectorAttributeKey,
              QUCoverImageAreaOfInterestRectangularVectorAttributeKey})
            setValueForKey(QVariant(), key);
        return;
    }
    Error error;
    // A failure here costs only the thumbnail. It is then stored as null, since the old one would
    // show the previous picture.
    const std::optional<QByteArray> tiny = Jpeg2000::encodeLossy(thumbnailOf(*image), 0.0, &error);
    if (!tiny)
        qCWarning(lcModel).noquote()
            << QStringLiteral("Cover %1: no thumbnail: %2").arg(uuidString(), error.plainDescription());
    setValueForKey(tiny ? QVariant(*tiny) : QVariant(), QUCoverImageTinyCoverGifAttributeKey);

    const int w = image->width();
    const int h = image->height();
    QRect content;
    // Called for the rectangle it reports; the trimmed image it returns is not used.
    createImageWithWhiteBackgroundRemoved(*image, &content);
    // When no content is found the whole picture is the area: a 600 by 800 picture gets 0, 0, 600,
    // 800.
    const QRect area = content.isEmpty() ? QRect(0, 0, w, h) : content;
    setValueForKey(QVariantList{double(area.x()), double(area.y()), double(area.width()), double(area.height())},
                   QUCoverImageAreaOfInterestRectangularVectorAttributeKey);
    // The corners were chosen on the previous picture and mean nothing on this one.
    setValueForKey(QVariant(), QUCoverImageUserSpecifiedTrapezoidVectorAttributeKey);
    setValueForKey(w, QUCoverImageLargestImageWidthInPixelsAttributeKey);
    setValueForKey(h, QUCoverImageLargestImageHeightInPixelsAttributeKey);

    // Naming colours takes 500 samples and two lookups for each, and is left out for a cover held
    // by a single recommendation. It comes last, so the other values are already set.
    if (holderIsRecommendation())
        return;
    const std::optional<DominantColors> colors = determineDominantColorsForImage(*image);
    if (!colors)
        return;
    // One name to a line, most frequent first; allColorsCompositeString relies on the same
    // separator.
    setValueForKey(colors->commonColors.join(QLatin1Char('\n')), QUCoverImageCommonColorsAttributeKey);
    setValueForKey(colors->colors.join(QLatin1Char('\n')), QUCoverImageFancyColorsAttributeKey);
}

// Common names come first, then the fancy ones: "Red" and "Maroon" give two lines. With neither
// present the result is a null string, which the derived key reports as null. The null test in the
// comparison is needed because QString treats null and empty as equal.
QString QUCoverImageManagedObject::allColorsCompositeString() const
{
    const QString common = valueForKey(QUCoverImageCommonColorsAttributeKey).toString();
    const QString fancy = valueForKey(QUCoverImageFancyColorsAttributeKey).toString();
    QString colors;
    if (!common.isEmpty() && !fancy.isEmpty())
        colors = common + QLatin1Char('\n') + fancy;
    else if (!common.isEmpty())
        colors = common;
    else if (!fancy.isEmpty())
        colors = fancy;
    // One shared copy, replaced only when the text changes.
    if (!allColorsCached_ || allColorsCompositeString_ != colors
        || allColorsCompositeString_.isNull() != colors.isNull()) {
        allColorsCompositeString_ = colors;
        allColorsCached_ = true;
    }
    return allColorsCompositeString_;
}

// The vector is x, y, width, height in pixels of the full picture, as plainCoverHasChanged stores
// it. Without a valid vector the rectangle is null.
QRectF QUCoverImageManagedObject::areaOfInterestBounds() const
{
    const QVariantList vector = vectorValue(valueForKey(QUCoverImageAreaOfInterestRectangularVectorAttributeKey));
    if (vector.isEmpty())
        return {};
    return {vector.at(0).toDouble(), vector.at(1).toDouble(), vector.at(2).toDouble(), vector.at(3).toDouble()};
}

QByteArray QUCoverImageManagedObject::areaOfInterestRectangularVectorKeyedUnarchiveData() const
{
    return vectorArchiveData(QUCoverImageAreaOfInterestRectangularVectorAttributeKey);
}

void QUCoverImageManagedObject::setAreaOfInterestRectangularVectorKeyedUnarchiveData(const QByteArray& data)
{
    setVectorFromArchiveData(data, QUCoverImageAreaOfInterestRectangularVectorAttributeKey);
}

QByteArray QUCoverImageManagedObject::userSpecifiedTrapezoidVectorKeyedUnarchiveData() const
{
    return vectorArchiveData(QUCoverImageUserSpecifiedTrapezoidVectorAttributeKey);
}

void QUCoverImageManagedObject::setUserSpecifiedTrapezoidVectorKeyedUnarchiveData(const QByteArray& data)
{
    setVectorFromArchiveData(data, QUCoverImageUserSpecifiedTrapezoidVectorAttributeKey);
}

QByteArray QUCoverImageManagedObject::vectorArchiveData(const QString& key) const
{
    return archiveVector(vectorValue(valueForKey(key)));
}

// Data that cannot be read sets the attribute to null; the earlier vector is not kept.
void QUCoverImageManagedObject::setVectorFromArchiveData(const QByteArray& data, const QString& key)
{
    const QVariantList vector = unarchiveVector(data);
    setValueForKey(vector.isEmpty() ? QVariant() : QVariant(vector), key);
}

// True only for exactly one holder that is a recommendation. A cover shared by a recommendation
// and another holder counts as an ordinary one and gets its colours named.
bool QUCoverImageManagedObject::holderIsRecommendation() const
{
    if (!entity()->relationshipNamed(QUCoverImageAbstractAmazonAttributesHoldersRelationshipKey))
        return false;
    const QList<ManagedObject*> holders = toMany(QUCoverImageAbstractAmazonAttributesHoldersRelationshipKey);
    return holders.size() == 1 && holders.first()->isKindOfEntity(QURecommendationEntityName);
}

// While there are unsaved changes, an object identifier would lead a reader of the store to the
// old picture or to none, so clients should take the bytes themselves. After a save the identifier
// is enough.
bool QUCoverImageManagedObject::clientsShouldPreferMyPlainCoverImageDataToStoringMyObjectID() const
{
    // A fault has no changes of its own, and stopping here avoids loading it just to find that
    // out.
    if (isFault())
        return false;
    if (isInserted() || isUpdated())
        return true;
    // New bytes may sit in the record while the cover itself is unchanged, so the record is asked
    // as well.
    const ManagedObject* record = toOne(QUCoverImageLazyCoverImageDataRelationshipKey);
    if (!record || record->isFault())
        return false;
    return record->isInserted() || record->isUpdated();
}

// Replaces the requester for every cover at once; an empty function switches requests to friends
// off.
void QUCoverImageManagedObject::setNetworkedFriendImageRequester(NetworkedFriendImageRequester requester)
{
    friendImageRequester() = std::move(requester);
}

// Returns true when a load was started. A web address comes first; the friend's computer is asked
// only when the three addresses are empty.
bool QUCoverImageManagedObject::createConnectionToLoadCoverImageFromNet()
{
    QStringList addresses = {valueForKey(QUCoverImageLargeImageURLAttributeKey).toString(),
                             valueForKey(QUCoverImageMediumImageURLAttributeKey).toString(),
                             valueForKey(QUCoverImageSmallImageURLAttributeKey).toString()};
    // Ordinary covers prefer the largest picture, a recommendation the smallest.
    if (holderIsRecommendation())
        std::reverse(addresses.begin(), addresses.end());
    // The first address that is not empty decides. If it has been tried already the answer is
    // false, and the others are not used in its place.
    for (const QString& address : addresses) {
        if (!address.isEmpty())
            return startConnectionToURLString(address);
    }
    // Both are needed below: the holders to find the friend's item, and the requester to ask for
    // its picture.
    if (!entity()->relationshipNamed(QUCoverImageAbstractAmazonAttributesHoldersRelationshipKey)
        || !friendImageRequester())
        return false;
    // The first holder that is a medium in a nearby friend's library settles the matter, and the
    // requester's answer is passed on.
    for (ManagedObject* holder : toMany(QUCoverImageAbstractAmazonAttributesHoldersRelationshipKey)) {
        if (!holder->isKindOfEntity(QUMediumEntityName))
            continue;
        // The relationship is looked up before it is followed, since the holder's entity may not
        // define it.
        const ManagedObject* rootShelf = holder->entity()->relationshipNamed(QUShelfRootShelfRelationshipKey)
            ? holder->toOne(QUShelfRootShelfRelationshipKey)
            : nullptr;
        if (rootShelf && rootShelf->isKindOfEntity(QUBonjourFriendEntityName))
            return friendImageRequester()(holder);
    }
    return false;
}

bool QUCoverImageManagedObject::isLoadingCoverImage() const
{
    return imageURLConnection_ && imageURLConnection_->isLoading();
}

// Starts a download unless the address is empty or is the last one tried. That includes one still
// loading, so repeated calls do not restart it.
bool QUCoverImageManagedObject::startConnectionToURLString(const QString& urlString)
{
    if (urlString.isEmpty() || urlString == attemptedToLoadImageAtURLString_)
        return false;
    HttpRequest request(QUrl(urlString), DownloadTimeoutSeconds);
    request.ignoreCaches = true;
    request.maximumBodySize = DownloadMaximumBytes;
    // A cover has one loader at a time; a load still running for another address is given up.
    dropConnection(false);
    imageURLConnection_ = std::make_unique<HttpLoader>();
    // The loader is also the receiver, so the connection ends with it and the handler cannot run
    // after the loader is gone.
    QObject::connect(imageURLConnection_.get(), &HttpLoader::finished, imageURLConnection_.get(),
                     [this](const HttpResult& result) { connectionFinished(result); });
    // Noted before the start because connectionFinished reads the address from here.
    attemptedToLoadImageAtURLString_ = urlString;
    imageURLConnection_->start(request);
    return true;
}

// Decides what an answer means for the next attempt. The address is forgotten after a passing
// trouble and stays noted after a lasting one, an error status or unreadable bytes; a good picture
// is stored. Each path lets go of the loader first or on its way out.
void QUCoverImageManagedObject::connectionFinished(const HttpResult& result)
{
    // A cover deleted while its picture was on the way takes nothing in.
    if (isFault() || isDeleted() || !managedObjectContext()) {
        dropConnection(true);
        return;
    }
    const QString address = attemptedToLoadImageAtURLString_;
    if (!result.ok()) {
        // An error from outside the URL error domain is treated as passing too, whatever its code.
        static const QList<qint64> passing = {-2000,
                                              UrlError::NotConnectedToInternet,
                                              UrlError::ResourceUnavailable,
                                              -1006,
                                              UrlError::NetworkConnectionLost,
                                              UrlError::CannotConnectToHost,
                                              UrlError::CannotFindHost,
                                              UrlError::TimedOut};
        // A passing trouble may be over by the next request; a lasting one
        // (a bad address, too many redirects) is not tried again.
        if (result.error.domain() != UrlError::Domain || passing.contains(result.error.code()))
            attemptedToLoadImageAtURLString_.clear();
        dropConnection(true);
        return;
    }
    // Neither an error page nor bytes that are no picture may replace the
    // picture we have, and the address stays tried, so that drawing the
    // cover again does not fetch them again.
    if (!result.response.isSuccess()) {
        qCWarning(lcModel).noquote() << QStringLiteral("Cover %1: %2 answered %3; not tried again")
                                            .arg(uuidString(), address)
                                            .arg(result.response.statusCode);
        dropConnection(true);
        return;
    }
    Error error;
    // setPlainCoverImageData would refuse such bytes as well, but checking here lets the log name
    // the address and ends the load without a save.
    if (!ImageReading::read(result.response.body, imageReadLimits(), &error)) {
        qCWarning(lcModel).noquote() << QStringLiteral("Cover %1: %2 sent no readable picture (%3); not tried again")
                                            .arg(uuidString(), address, error.plainDescription());
        dropConnection(true);
        return;
    }
    // Released before the picture is stored, so whoever reacts to the change finds
    // isLoadingCoverImage() false.
    dropConnection(true);
    setPlainCoverImageData(result.response.body);
    // Saved at once when the cover belongs to a library context; otherwise the picture just stays
    // in its context.
    if (QULibraryManagedObjectContext* context = libraryManagedObjectContext())
        context->processPendingChangesAndSave();
}

// Stops the load and cuts the loader's signals, so no late answer reaches this cover. Does nothing
// when there is no loader.
void QUCoverImageManagedObject::dropConnection(bool fromItsSignal)
{
    if (!imageURLConnection_)
        return;
    imageURLConnection_->cancel();
    imageURLConnection_->disconnect();
    // Inside the loader's own signal its code is still on the stack, so it is deleted later from
    // the event loop. Elsewhere it can go at once.
    if (fromItsSignal)
        imageURLConnection_.release()->deleteLater();
    else
        imageURLConnection_.reset();
}

// The limits hold for stored and downloaded pictures alike. Side and pixel count work together:
// 8000 by 6000 is 48 million pixels and fits, 8000 by 7000 is 56 million and does not, though both
// sides are within bounds. The byte limit equals the download's, so a body that was let through is
// not too long here.
ImageReadLimits QUCoverImageManagedObject::imageReadLimits()
{
    ImageReadLimits limits;
    limits.maximumSide = 16384;
    limits.maximumPixelCount = 50'000'000;
    limits.allocationLimitMegabytes = 256;
    limits.maximumEncodedBytes = DownloadMaximumBytes;
    return limits;
}

// Built once, as a copy, because the shipped list is shared and must not gain an entry.
std::shared_ptr<const QUColorList> QUCoverImageManagedObject::commonColorList()
{
    static const std::shared_ptr<const QUColorList> list = [] {
        auto common = std::make_shared<QUColorList>(QString(""));
        if (auto apple = QUColorList::colorListNamed(QStringLiteral("Apple"))) {
            for (const auto& entry : apple->colors())
                common->setColorForKey(entry.second, entry.first);
        }
        // A grey of one third, 85 of 255. It is added under its localized name, or replaces a
        // colour already listed under that name.
        common->setColorForKey(QColor::fromRgbF(0.33333334f, 0.33333334f, 0.33333334f, 1.0f),
                               QULocalizedString("Gray"));
        return std::shared_ptr<const QUColorList>(common);
    }();
    return list;
}

QList<std::shared_ptr<const QUColorList>> QUCoverImageManagedObject::fancyColorLists()
{
    return {commonColorList(), QUColorList::colorListNamed(QStringLiteral("Crayons")),
            QUColorList::colorListNamed(QStringLiteral("Classic Crayons"))};
}

// Finds the name by table lookup, not by measuring distances. Pure red has hue 0, saturation 1 and
// brightness 1, so the tenths are 0, 9, 9 and the index is 99. An invalid colour has no name.
QString QUCoverImageManagedObject::closestColorToColor(const QColor& color, bool useLimitedColorList)
{
    if (!color.isValid())
        return {};
    float hue = 0;
    float saturation = 0;
    float brightness = 0;
    color.toRgb().getHsvF(&hue, &saturation, &brightness);
    // Greys have no hue and Qt reports -1 for it; they are looked up under hue 0.
    if (hue < 0)
        hue = 0;  // achromatic
    const ColorNames& names = colorNameTable()[colorNameIndex(tenth(hue), tenth(saturation), tenth(brightness))];
    return useLimitedColorList ? names.common : names.fancy;
}

// Empty or unreadable data gives no result, which differs from a result whose lists are empty.
std::optional<QUCoverImageManagedObject::DominantColors>
QUCoverImageManagedObject::determineDominantColorsForPlainCoverImageData(const QByteArray& data)
{
    if (data.isEmpty())
        return std::nullopt;
    const std::optional<QImage> image = ImageReading::read(data, imageReadLimits());
    if (!image)
        return std::nullopt;
    return determineDominantColorsForImage(*image);
}

// Names 500 pixels picked at random, the same pixel possibly more than once, and keeps the
// frequent names. The cost of sampling is therefore the same for a small and a large picture.
std::optional<QUCoverImageManagedObject::DominantColors>
QUCoverImageManagedObject::determineDominantColorsForImage(const QImage& image)
{
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        return std::nullopt;
    const QImage pixels = image.convertToFormat(QImage::Format_ARGB32);
    const int width = pixels.width();
    const int height = pixels.height();
    // A generator of our own with the fixed seed: the same picture gives
    // the same names every time, and nobody else's random numbers move.
    std::array<char, 128> state{};
    // initstate_r expects this structure zeroed. The generator keeps a pointer into the state
    // array, so both have to live as long as numbers are drawn.
    random_data generator{};
    initstate_r(ColorSampleSeed, state.data(), state.size(), &generator);
    // random_r yields values from 0 to 2147483647, so the remainders below cannot be negative and
    // fall inside the picture.
    auto next = [&generator] {
        int32_t value = 0;
        random_r(&generator, &value);
        return value;
    };
    QStringList fancy;
    QStringList common;
    for (int i = 0; i < ColorSampleCount; ++i) {
        // The row is drawn before the column. Swapping the two would pick other pixels and could
        // change the names a picture gets.
        const int row = next() % height;
        const int column = next() % width;
        // Posterized, then drawn into an opaque bitmap: transparent parts
        // come out black.
        const QColor pixel = QColor::fromRgba(pixels.pixel(column, row));
        const double alpha = pixel.alphaF();
        // Alpha is applied after the rounding: red 0.47 becomes 0.4, and at half opacity 0.2. A
        // product may fall between the levels.
        const QColor sample =
            QColor::fromRgbF(float(posterize(pixel.redF()) * alpha), float(posterize(pixel.greenF()) * alpha),
                             float(posterize(pixel.blueF()) * alpha));
        // Both names come from the same sample, so the two lists describe the same pixels.
        fancy.append(closestColorToColor(sample, false));
        common.append(closestColorToColor(sample, true));
    }
    return DominantColors{dominantNames(fancy), dominantNames(common)};
}

// Drops what is kept outside the stored attributes. A running load is cancelled and its address
// forgotten, so the cover can ask again once it is back in memory.
void QUCoverImageManagedObject::willTurnIntoFault()
{
    attemptedToLoadImageAtURLString_.clear();
    dropConnection(false);
    allColorsCached_ = false;
    allColorsCompositeString_.clear();
    QUAbstractManagedObject::willTurnIntoFault();
}

// The inherited work is done first. A deleted cover, or one that is a fault, has no record to let
// go of here.
void QUCoverImageManagedObject::didSave()
{
    QUAbstractManagedObject::didSave();
    if (isDeleted() || isFault())
        return;
    // The picture's bytes need not stay in memory once they are on disk.
    ManagedObject* record = toOne(QUCoverImageLazyCoverImageDataRelationshipKey);
    // Refreshing without merging turns the record back into a fault and would discard unsaved
    // changes, which is why it waits for the save. The bytes are read again when next asked for.
    if (record && !record->isFault() && managedObjectContext())
        managedObjectContext()->refreshObject(record, false);
}
