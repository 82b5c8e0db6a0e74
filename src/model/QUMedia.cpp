/*
 * Gives the library item its stored attributes, derived keys, covers, catalogue link and undoable
 * delete and copy, on top of a key-value managed object. The model is built in two steps:
 * defineEntity adds attributes and text relationships, then registerBehaviour attaches the
 * factory, setters and derived keys that suit the relationships the model has. Value changes pass
 * through willChangeValueForKey and didChangeValueForKey, which drop cached sizes and keep the
 * stored sort keys in step, one by one or batched by setValuesForKeysTogether. Refreshes are
 * handed to the document's fetcher host, and undo steps name objects by UUID, since a deleted
 * object comes back as a new one.
 */
#include "QUMedia.h"

#include "ArrayController.h"
#include "AttributeDescription.h"
#include "BKExtensions.h"
#include "EntityDescription.h"
#include "FetchKind.h"
#include "ImageReading.h"
#include "LibraryServices.h"
#include "LocalizedStrings.h"
#include "ManagedObjectContext.h"
#include "ManagedObjectModel.h"
#include "ModelLogging.h"
#include "PersistentStoreCoordinator.h"
#include "PropertyList.h"
#include "QUAmazonPerCountryCacheEntryManagedObject.h"
#include "QUCoverImageManagedObject.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMediaDataFetcherHost.h"
#include "QUMediaSortKeys.h"
#include "QUMediumKeyPathHolder.h"
#include "QURecommendationManagedObject.h"
#include "QURichTextContainerManagedObject.h"
#include "QUShelf.h"
#include "QUUserReviewManagedObject.h"
#include "QUUserSynopsisManagedObject.h"
#include "QUiTunesAbstractCollectionMedia.h"
#include "RelationshipDescription.h"
#include "RichText.h"
#include "ScriptCommand.h"
#include "SortDescriptor.h"
#include "UndoManager.h"
#include "VariantValues.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QTextDocument>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>

using Type = AttributeDescription::Type;

namespace {

// The item's sides of relationships that other entities define.
const QString CacheEntryKey = QStringLiteral("amazonPerCountryCacheEntry");
const QString LoanKey = QStringLiteral("loan");
const QString ShelvesKey = QStringLiteral("shelves");
const QString CatalogueSynopsesKey = QStringLiteral("synopses");

// One row of the attribute table. The key is held by reference, so a row may name only strings
// that outlive the table; a temporary would leave it dangling.
struct OwnAttribute {
    const QString& key;
    Type type;
    // Text rather than a number because defineEntity puts it into the attribute's user info, from
    // which valueForKey and setNilValueForKey parse it. A null pointer means that the unset
    // attribute reads as nil.
    const char* emptyIntValue = nullptr;
    // The values a number may take, when narrower than its type's.
    std::optional<std::pair<int, int>> range = std::nullopt;
};

// Both the entity's attributes and ownAttributeKeys are built from this table, so a row added here
// reaches both, in this order. A row gets exported unless defineEntity excludes its key.
const QList<OwnAttribute>& ownAttributes()
{
    static const QList<OwnAttribute> attributes = {
        {QUMediaAssociatedURLAttributeKey, Type::String},
        {QUMediaCreationDateAttributeKey, Type::Date},
        {QUMediaForeignUUIDStringAttributeKey, Type::String},
        {QUMediaHasExperiencedAttributeKey, Type::Boolean},
        {QUMediaIsSignedAttributeKey, Type::Boolean},
        // Whatever the user types as the item's key: text keeps it as typed.
        {QUMediaKeyAttributeKey, Type::String},
        {QUMediaLocationStringAttributeKey, Type::String},
        {QUMediaNotesAttributeKey, Type::String},
        {QUMediaOwnerStringAttributeKey, Type::String},
        {QUMediaPrivateCollectionAttributeKey, Type::Boolean},
        {QUMediaPurchaseDateAttributeKey, Type::Date},
        {QUMediaRareAttributeKey, Type::Boolean},
        // Whole stars; an unrated item reads as 0.
        {QUMediaRatingAttributeKey, Type::Integer16, "0", std::pair{0, QUMediaMaximumRating}},
        {QUMediaSerialNumberAttributeKey, Type::String},
        {QUMediaUsedAttributeKey, Type::Boolean},
    };
    return attributes;
}

// Ties a medium type to the name and code scripting knows it by. The type is a reference here too,
// so rows need strings that live as long as the program.
struct TypeInfo {
    const QString& type;
    const char* className;
    quint32 classCode;
};

const QList<TypeInfo>& nativeTypeInfo()
{
    static const QList<TypeInfo> info = {
        {QUBookMediumType, "book", QUFourCharCode("B00K")},
        {QUMovieMediumType, "movie", QUFourCharCode("M0VE")},
        {QUMusicMediumType, "music", QUFourCharCode("MUS3")},
        {QUSoftwareMediumType, "software", QUFourCharCode("WR3Z")},
        {QUVideoGameMediumType, "video game", QUFourCharCode("V1DE")},
        {QUToyMediumType, "toy", QUFourCharCode("AT0Y")},
        {QUGadgetMediumType, "gadget", QUFourCharCode("3LCT")},
        {QUToolMediumType, "tool", QUFourCharCode("T00L")},
        {QUApparelMediumType, "apparel", QUFourCharCode("CL07")},
    };
    return info;
}

// Answers a pointer into the static table, which stays valid for the run, or null for a type
// without a row. On null, classCode and className fall back to the general medium.
const TypeInfo* nativeTypeInfo(const QString& type)
{
    for (const TypeInfo& info : nativeTypeInfo()) {
        if (info.type == type)
            return &info;
    }
    return nullptr;
}

// An unchecked cast. It holds because the callbacks that use it are registered on the item's
// entity, whose factory makes QUMedia objects.
const QUMedia& media(const ManagedObject& object)
{
    return static_cast<const QUMedia&>(object);
}

QUMedia& mutableMedia(ManagedObject& object)
{
    return static_cast<QUMedia&>(object);
}

// Characters with a meaning in a URL are left alone and the rest is escaped: "a b?c" becomes
// "a%20b?c". A percent sign is not among the exceptions, so "50%" becomes "50%25" and a literal
// one in a file name keeps its meaning.
QString percentEscaped(const QString& text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArrayLiteral("!$&'()*+,;=:/?#[]@~")));
}

bool parsesAsURL(const QString& text)
{
    return QUrl(text, QUrl::StrictMode).isValid();
}

// The key without "ForAppleScript", or empty when it has no such ending.
QString strippedScriptingKey(const QString& key)
{
    // The size test keeps the bare suffix from being stripped to an empty key:
    // "notesForAppleScript" gives "notes", while "ForAppleScript" alone gives the same empty
    // answer as a key without the ending.
    if (key.size() > QUForAppleScriptSuffix.size() && key.endsWith(QUForAppleScriptSuffix))
        return key.chopped(QUForAppleScriptSuffix.size());
    return {};
}

}  // namespace

QUMedia::QUMedia() = default;
QUMedia::~QUMedia() = default;

LibraryModel::EntityClass QUMedia::entityClass()
{
    return {&QUMedia::defineEntity, &QUMedia::registerBehaviour};
}

const QStringList& QUMedia::ownAttributeKeys()
{
    static const QStringList keys = [] {
        QStringList result;
        for (const OwnAttribute& attribute : ownAttributes())
            result.append(attribute.key);
        return result;
    }();
    return keys;
}

// The text entities have to be in the model before this runs: a text entity that is not found is
// skipped, the item then has no such relationship, and without the synopsis one registerBehaviour
// leaves out the description keys.
void QUMedia::defineEntity(ManagedObjectModel& model)
{
    EntityDescription& entity = model.addEntity(QUMediumEntityName);
    entity.setSuperentityName(QUAbstractAmazonAttributesHolderEntityName);
    for (const OwnAttribute& own : ownAttributes()) {
        AttributeDescription& attribute = entity.addAttribute(own.key, own.type);
        QVariantMap userInfo;
        if (own.emptyIntValue)
            userInfo.insert(QUUserInfoEmptyIntValueAttributeKey, QString::fromLatin1(own.emptyIntValue));
        // The identity of a friend's copy is bookkeeping, not something to export.
        if (own.key != QUMediaForeignUUIDStringAttributeKey)
            userInfo.insert(QUUserInfoExportableAttributeKey, true);
        attribute.setUserInfo(userInfo);
        if (own.range)
            attribute.setValueRange(own.range->first, own.range->second);
    }
    // The user's texts go with the item: their side is required, so a text
    // no item holds any more is deleted by the context.
    const QList<std::pair<QString, QString>> texts = {
        {QUMediaUserSynopsisRelationshipKey, QUUserSynopsisEntityName},
        {QUMediaUserReviewRelationshipKey, QUUserReviewEntityName},
    };
    for (const auto& [relationship, textEntityName] : texts) {
        EntityDescription* text = model.entityNamed(textEntityName);
        if (!text)
            continue;
        entity.addRelationship(relationship, textEntityName, false)
            .setInverseName(QURichTextContainerMediumRelationshipKey);
        // Added to the text's entity from here because each side names the other as its inverse,
        // which needs both entities to exist.
        text->addRelationship(QURichTextContainerMediumRelationshipKey, QUMediumEntityName, false)
            .setInverseName(relationship)
            .setOptional(false);
    }
}

// Has to run once the relationships of the item are in place, those added by other entities
// included: keys that read a cover, a synopsis or a catalogue entry are shaped by whether the
// model has that relationship now. The last argument of a derived key names the keys its value is
// made from, so a getter that starts reading something new needs it listed there.
void QUMedia::registerBehaviour(ManagedObjectModel& model)
{
    EntityDescription* entity = model.entityNamed(QUMediumEntityName);
    if (!entity)
        throw std::logic_error("the library model lacks the library item");
    entity->setFactory([] { return new QUMedia; });

    // Routes key-value writes through setAssociatedURL, so a link set by key is completed in the
    // same way as one set directly. Nil travels as a null string, which that method tells apart
    // from an empty one.
    entity->setCustomSetter(QUMediaAssociatedURLAttributeKey, [](ManagedObject& object, const QVariant& value) {
        mutableMedia(object).setAssociatedURL(VariantValues::isNil(value) ? QString() : value.toString());
    });
    const bool hasCacheEntry = entity->relationshipNamed(CacheEntryKey);
    const QString cacheEntry = CacheEntryKey + QLatin1Char('.');
    QStringList ratingInputs = {QUMediaRatingAttributeKey, QStringLiteral("netRating")};
    if (hasCacheEntry)
        ratingInputs += {CacheEntryKey, cacheEntry + QStringLiteral("netRating")};
    entity->addDerivedKey(
        QUMediaRatingOrNetRatingKey,
        [](const ManagedObject& object) -> QVariant { return media(object).ratingOrNetRating(); }, ratingInputs);
    // A nil or non-numeric value converts to 0 here, so writing nil to this key takes the item's
    // stars away.
    entity->setCustomSetter(QUMediaRatingOrNetRatingKey, [](ManagedObject& object, const QVariant& value) {
        mutableMedia(object).setRatingOrNetRating(value.toDouble());
    });

    // Lets readers of these keys see nil instead of an empty text. The getters capture it by value
    // because they outlive this function.
    const auto nilForEmpty = [](const QString& text) { return text.isEmpty() ? QVariant() : QVariant(text); };
    const QStringList titleInputs = {QStringLiteral("title"), QStringLiteral("creatorsCompositeString"),
                                     QStringLiteral("asin"), QStringLiteral("ean")};
    entity->addDerivedKey(
        QUMediaBestKnownTitleKey,
        [](const ManagedObject& object) -> QVariant { return media(object).bestKnownTitle(); }, titleInputs);
    entity->addDerivedKey(
        QUMediaBestKnownTitleWithMediumTypeKey,
        [](const ManagedObject& object) -> QVariant { return media(object).bestKnownTitleWithMediumType(); },
        titleInputs + QStringList{QStringLiteral("type")});
    entity->addDerivedKey(
        QUMediaBestAvailableTitleDuringLoadingKey,
        [](const ManagedObject& object) -> QVariant { return media(object).bestAvailableTitleDuringLoading(); },
        {QStringLiteral("ean"), QStringLiteral("asin"), QStringLiteral("title")});

    if (entity->relationshipNamed(QUAbstractAmazonAttributesHolderCoverImageRelationshipKey)) {
        const QString cover = QUAbstractAmazonAttributesHolderCoverImageRelationshipKey + QLatin1Char('.');
        entity->addDerivedKey(
            QUMediaCoverImageURLStringForAppleScriptKey,
            [nilForEmpty](const ManagedObject& object) -> QVariant {
                return nilForEmpty(media(object).coverImageURLStringForAppleScript());
            },
            {QUAbstractAmazonAttributesHolderCoverImageRelationshipKey, cover + QUCoverImageLargeImageURLAttributeKey,
             cover + QUCoverImageMediumImageURLAttributeKey, cover + QUCoverImageSmallImageURLAttributeKey});
        entity->setCustomSetter(QUMediaCoverImageURLStringForAppleScriptKey,
                                [](ManagedObject& object, const QVariant& value) {
                                    mutableMedia(object).setCoverImageURLStringForAppleScript(
                                        VariantValues::isNil(value) ? QString() : value.toString());
                                });
        entity->addDerivedKey(
            QUMediaPlainTinyCoverImageDataKey,
            [](const ManagedObject& object) -> QVariant { return media(object).plainTinyCoverImageData(); },
            {QUAbstractAmazonAttributesHolderCoverImageRelationshipKey, cover + QUCoverImageTinyCoverGifAttributeKey});
    }
    // The keys below all read the synopsis relationship, the primary description ones included, so
    // a model without it gets none of them.
    if (!entity->relationshipNamed(QUMediaUserSynopsisRelationshipKey))
        return;
    const QString synopsisText =
        QUMediaUserSynopsisRelationshipKey + QLatin1Char('.') + QURichTextContainerAttributedStringKey;
    entity->addDerivedKey(QUMediaUserSynopsisAttributedStringKey,
                          [](const ManagedObject& object) -> QVariant {
                              // The variant carries the bare pointer, not a copy of the text. The
                              // const is cast away because the setter below takes out a
                              // QTextDocument*, and a pointer to const would be a different type
                              // to the variant.
                              const QTextDocument* text = media(object).userSynopsisAttributedString();
                              return text ? QVariant::fromValue(const_cast<QTextDocument*>(text)) : QVariant();
                          },
                          {QUMediaUserSynopsisRelationshipKey, synopsisText});
    entity->setCustomSetter(QUMediaUserSynopsisAttributedStringKey, [](ManagedObject& object, const QVariant& value) {
        mutableMedia(object).setUserSynopsisAttributedString(value.value<QTextDocument*>());
    });
    // Both primary description keys share these inputs, the user's synopsis and, where the model
    // has a catalogue entry, that entry's synopses.
    QStringList descriptionInputs = {QUMediaUserSynopsisRelationshipKey, synopsisText};
    if (hasCacheEntry)
        descriptionInputs += {CacheEntryKey, cacheEntry + CatalogueSynopsesKey};
    entity->addDerivedKey(
        QUMediaPrimaryDescriptionStringKey,
        [nilForEmpty](const ManagedObject& object) -> QVariant {
            return nilForEmpty(media(object).primaryDescriptionString());
        },
        descriptionInputs);
    entity->addDerivedKey(
        QUMediaPrimaryDescriptionAttributedStringKey,
        [](const ManagedObject& object) -> QVariant {
            const QTextDocument* text = media(object).primaryDescriptionAttributedString();
            return text ? QVariant::fromValue(const_cast<QTextDocument*>(text)) : QVariant();
        },
        descriptionInputs);
}

// ---- Types ------------------------------------------------------------------

const QStringList& QUMedia::quindleLibraryNativeMediaTypes()
{
    static const QStringList types = [] {
        QStringList result;
        for (const TypeInfo& info : nativeTypeInfo())
            result.append(info.type);
        return result;
    }();
    return types;
}

const QStringList& QUMedia::iTunesMediaTypes()
{
    static const QStringList types = {QUiTunesAudiobookMediumType, QUiTunesMovieMediumType, QUiTunesShowMediumType,
                                      QUiTunesAlbumMediumType};
    return types;
}

const QStringList& QUMedia::mediaTypes()
{
    static const QStringList types = quindleLibraryNativeMediaTypes() + iTunesMediaTypes();
    return types;
}

QString QUMedia::humanReadableNameForMediumType(const QString& type)
{
    return LocalizedStrings::localizedString(type, type, QUHumanReadableNamesForMediaEntityNamesTable);
}

QString QUMedia::humanReadablePluralNameForMediumType(const QString& type)
{
    return LocalizedStrings::localizedString(type, type, QUHumanReadablePluralNamesForMediaEntityNamesTable);
}

QSet<QString> QUMedia::propertiesRelevantToMediaTypes(const QSet<QString>& types)
{
    // Read once, on first use; the tables never change while we run.
    static const QHash<QString, QSet<QString>> relevant = [] {
        QHash<QString, QSet<QString>> result;
        for (const QString& type : mediaTypes()) {
            QFile file(QStringLiteral(":/media/propertiesRelevantToMediumType%1.plist").arg(type));
            QSet<QString> keys;
            Error error;
            // A list that cannot be opened or parsed is logged and counts as empty, so one bad
            // file costs its own type's properties and leaves the other types intact. As the table
            // is built once, the file is not tried again during the run.
            const std::optional<QVariant> list =
                file.open(QIODevice::ReadOnly) ? PropertyList::read(file.readAll(), &error) : std::nullopt;
            if (list) {
                for (const QVariant& key : list->toList())
                    keys.insert(key.toString());
            } else {
                qCWarning(lcModel).noquote()
                    << QStringLiteral("The attribute list of %1 cannot be read: %2")
                           .arg(type, file.isOpen() ? error.plainDescription() : file.errorString());
            }
            result.insert(type, keys);
        }
        return result;
    }();
    // The answer is the union over the given types: {title, ean} and {title, asin} give title, ean
    // and asin. A type that has no list adds nothing, because value() then answers an empty set.
    QSet<QString> keys;
    for (const QString& type : types)
        keys.unite(relevant.value(type));
    return keys;
}

QSet<QString> QUMedia::mediaTypesRepresentedInMedia(const QList<const QUMedia*>& media)
{
    QSet<QString> types;
    // Counts the distinct types met that mediaTypes() lists. With 9 native and 4 player types the
    // walk ends at the 13th, since no later item can add a listed type, and a long list need not
    // be read to its end. Types outside the list are collected when met but do not count towards
    // the end.
    qsizetype known = 0;
    for (const QUMedia* medium : media) {
        if (!medium)
            continue;
        const QString type = medium->valueForKey(QStringLiteral("type")).toString();
        if (type.isEmpty() || types.contains(type))
            continue;
        types.insert(type);
        if (mediaTypes().contains(type) && ++known == mediaTypes().size())
            break;
    }
    return types;
}

QList<SortDescriptor> QUMedia::defaultSortDescriptors()
{
    // Creators, publish date and series sort upwards, while the creation date sorts downwards, so
    // among items otherwise equal the newest comes first.
    static const QList<SortDescriptor> descriptors = {
        SortDescriptor(QStringLiteral("creatorsCompositeString"), true, SortDescriptor::Comparator::CaseInsensitive),
        SortDescriptor(QStringLiteral("publishDate"), true),
        SortDescriptor(QStringLiteral("seriesSingularString"), true, SortDescriptor::Comparator::CaseInsensitive),
        SortDescriptor(QUMediaCreationDateAttributeKey, false),
    };
    return descriptors;
}

quint32 QUMedia::classCode() const
{
    const TypeInfo* info = nativeTypeInfo(valueForKey(QStringLiteral("type")).toString());
    return info ? info->classCode : QUFourCharCode("M3DM");
}

QString QUMedia::className() const
{
    const TypeInfo* info = nativeTypeInfo(valueForKey(QStringLiteral("type")).toString());
    return info ? QString::fromLatin1(info->className) : QStringLiteral("medium");
}

// ---- Edits ------------------------------------------------------------------

bool QUMedia::setValueForKeyWithUndo(const QVariant& value, const QString& key, bool withUndo)
{
    // Refused before anything has changed. A relationship needs an undo step of its own kind, such
    // as the one registerCoverUndo builds from UUIDs.
    if (withUndo && entity()->relationshipNamed(key)) {
        qCWarning(lcModel).noquote() << QStringLiteral("The relationship %1 cannot be set with undo").arg(key);
        throw std::invalid_argument(
            "Invalid parameter not satisfying: withUndo == NO || ![self.entity.relationshipsByName objectForKey:key]");
    }
    QVariant stored = value;
    if (const AttributeDescription* attribute = entity()->attributeNamed(key)) {
        // An empty string or empty data is stored as no value at all.
        const bool isNullObject = stored.metaType().id() == QMetaType::Nullptr;
        const bool isEmpty = stored.isValid()
            && ((attribute->type() == Type::String && stored.toString().isEmpty())
                || (attribute->type() == Type::Binary && stored.toByteArray().isEmpty()));
        // Three forms of nothing, a null object, an empty string and empty data, become one stored
        // nil, so a search for missing values has a single case to test. Numbers, dates and
        // Booleans pass through untouched, a null object included.
        const bool isStringOrBinary = attribute->type() == Type::String || attribute->type() == Type::Binary;
        if (isStringOrBinary && (isNullObject || isEmpty))
            stored = QVariant();
    }
    if (!QUAbstractAmazonAttributesHolderManagedObject::setValueForKeyWithUndo(stored, key, withUndo))
        return false;
    if (withUndo) {
        // Names the undo step after the base has stored the value. A key without a readable name,
        // recognised by an empty answer or by getting the key itself back, leaves the step's name
        // as it is; a readable name "notes" gives "Notes Change".
        const QString name = QUMediumKeyPathHolder::humanReadableNameForKey(key);
        LibraryServices* document = libraryDocument();
        if (!name.isEmpty() && name != key && document && document->undoManager()) {
            document->undoManager()->setActionName(LocalizedStrings::stringWithFormat(
                QULocalizedString("%@ Change"), {BKExtensions::capitalizedString(name)}));
        }
    }
    // The shown items may now be in the wrong order or no longer match the
    // filter; rearranging waits until the edit's event is over so a table
    // being edited is not reordered under the user's hands.
    if (LibraryServices* document = libraryDocument()) {
        ArrayController* controller = document->shelfMediaArrayController();
        if (controller && controller->automaticRearrangementKeyPaths().contains(key))
            controller->rearrangeObjectsAfterCurrentEvent();
    }
    return true;
}

// Looks in three places. A value the base knows wins; a nil attribute gives its empty value when
// it has one, so an unrated item reads as 0; and a key ending in "ForAppleScript" that nobody
// defined is answered from the key without the ending.
QVariant QUMedia::valueForKey(const QString& key) const
{
    const QVariant value = QUAbstractAmazonAttributesHolderManagedObject::valueForKey(key);
    if (!VariantValues::isNil(value))
        return value;
    if (const AttributeDescription* attribute = entity() ? entity()->attributeNamed(key) : nullptr) {
        const QVariantMap& userInfo = attribute->userInfo();
        const QString emptyInt = userInfo.value(QUUserInfoEmptyIntValueAttributeKey).toString();
        if (!emptyInt.isEmpty())
            return emptyInt.toLongLong();
        const QString emptyFloat = userInfo.value(QUUserInfoEmptyFloatValueAttributeKey).toString();
        if (!emptyFloat.isEmpty())
            return emptyFloat.toDouble();
        return value;
    }
    const QString stripped = strippedScriptingKey(key);
    // A scripting key with a relationship or getter of its own is left out, as
    // QUMediaCoverImageURLStringForAppleScriptKey is where the model has covers: nil is then its
    // true answer and must not be replaced by that of the shorter key.
    if (!stripped.isEmpty() && entity() && !entity()->relationshipNamed(key) && !entity()->derivedGetter(key)) {
        if (stripped == QUMediaPrimaryDescriptionAttributedStringKey) {
            // The copy is handed over as a shared pointer, so it lives as long as a variant holds
            // it, unlike the bare pointer that the plain key gives.
            std::shared_ptr<QTextDocument> copy = primaryDescriptionAttributedStringForAppleScript();
            return copy ? QVariant::fromValue(std::move(copy)) : QVariant();
        }
        // Asks through this same method, so the shorter key gets its empty value too: the
        // scripting form of the rating answers 0 for an unrated item. Text is then split at
        // linefeeds, the reverse of how setValueForUndefinedKey joins a list.
        const QVariant plain = valueForKey(stripped);
        if (VariantValues::isNil(plain))
            return plain;
        if (plain.metaType().id() == QMetaType::QString)
            return BKExtensions::componentsSeparatedByLinefeed(plain.toString());
        return plain;
    }
    return value;
}

// An attribute may answer for a key only when its stored value is what valueForKey returns. One
// with an empty value does not qualify: an unrated item stores nil but reads as 0, so going by the
// attribute alone would give a different result.
const AttributeDescription* QUMedia::attributeAnsweringKey(const QString& key) const
{
    const AttributeDescription* attribute = QUAbstractAmazonAttributesHolderManagedObject::attributeAnsweringKey(key);
    if (!attribute)
        return nullptr;
    const QVariantMap& userInfo = attribute->userInfo();
    if (userInfo.contains(QUUserInfoEmptyIntValueAttributeKey)
        || userInfo.contains(QUUserInfoEmptyFloatValueAttributeKey))
        return nullptr;
    return attribute;
}

// Turns nil into the attribute's empty value when it has one, so clearing the rating stores 0. A
// scripting key is accepted as well and acts on the attribute it stands for; what has no empty
// value gets a real nil.
void QUMedia::setNilValueForKey(const QString& key)
{
    const QString stripped = strippedScriptingKey(key);
    const QString target = stripped.isEmpty() ? key : stripped;
    if (const AttributeDescription* attribute = entity()->attributeNamed(target)) {
        const QVariantMap& userInfo = attribute->userInfo();
        const QString emptyInt = userInfo.value(QUUserInfoEmptyIntValueAttributeKey).toString();
        if (!emptyInt.isEmpty()) {
            setValueForKey(emptyInt.toLongLong(), target);
            return;
        }
        const QString emptyFloat = userInfo.value(QUUserInfoEmptyFloatValueAttributeKey).toString();
        if (!emptyFloat.isEmpty()) {
            setValueForKey(emptyFloat.toDouble(), target);
            return;
        }
        // A number without an empty value of its own stores nil here: the
        // ordinary setter would hand it back to us.
        if (attribute->isNumeric() && !entity()->customSetter(target)) {
            QUAbstractAmazonAttributesHolderManagedObject::setNilValueForKey(target);
            return;
        }
    }
    setValueForKey(QVariant(), target);
}

// Lets scripts write a stored attribute under its "ForAppleScript" key. A string is stored as it
// is, a list is joined so that "a" and "b" become two lines of one text, and a value of another
// type, such as a number, is logged and dropped.
void QUMedia::setValueForUndefinedKey(const QVariant& value, const QString& key)
{
    const QString stripped = strippedScriptingKey(key);
    if (!stripped.isEmpty() && entity()->attributeNamed(stripped)) {
        if (VariantValues::isNil(value)) {
            setNilValueForKey(key);
            return;
        }
        if (value.metaType().id() == QMetaType::QString) {
            setValueForKey(value, stripped);
            return;
        }
        // The exact type is tested because convertibility alone also lets through values that are
        // not lists.
        if (value.canConvert<QStringList>() && value.metaType().id() != QMetaType::QString
            && (value.metaType().id() == QMetaType::QStringList || value.metaType().id() == QMetaType::QVariantList)) {
            setValueForKey(value.toStringList().join(QLatin1Char('\n')), stripped);
            return;
        }
        qCWarning(lcModel).noquote() << QStringLiteral("%1: a value of type %2 for %3 is ignored")
                                            .arg(entityName(), QString::fromLatin1(value.typeName()), key);
        return;
    }
    QUAbstractAmazonAttributesHolderManagedObject::setValueForUndefinedKey(value, key);
}

// ---- Texts and rating -------------------------------------------------------

const QTextDocument* QUMedia::userSynopsisAttributedString() const
{
    if (!entity()->relationshipNamed(QUMediaUserSynopsisRelationshipKey))
        return nullptr;
    auto* synopsis = dynamic_cast<QURichTextContainerManagedObject*>(toOne(QUMediaUserSynopsisRelationshipKey));
    return synopsis ? synopsis->attributedString() : nullptr;
}

// Puts a new synopsis object in place of the old one instead of editing it. An unchanged text
// returns early, compared as RTF so that a change of formatting alone still counts, and a null or
// empty text just removes the synopsis.
void QUMedia::setUserSynopsisAttributedString(const QTextDocument* text)
{
    if (!entity()->relationshipNamed(QUMediaUserSynopsisRelationshipKey) || !managedObjectContext())
        return;
    ManagedObject* current = toOne(QUMediaUserSynopsisRelationshipKey);
    const bool empty = !text || text->isEmpty();
    if (!empty && current) {
        const QTextDocument* old = userSynopsisAttributedString();
        if (old && RichText::toRtf(*old) == RichText::toRtf(*text))
            return;
    }
    if (current) {
        // Unlinked before the deletion, so the item does not point at a deleted object in between.
        setToOne(nullptr, QUMediaUserSynopsisRelationshipKey);
        managedObjectContext()->deleteObject(current);
    }
    if (empty)
        return;
    auto* synopsis = dynamic_cast<QURichTextContainerManagedObject*>(
        managedObjectContext()->insertNewObject(QUUserSynopsisEntityName));
    if (!synopsis)
        return;
    // The text is filled in before the link is made, so whoever is told of the new synopsis finds
    // it complete.
    synopsis->setAttributedString(text);
    setToOne(synopsis, QUMediaUserSynopsisRelationshipKey);
}

// Goes by the model in use, not by the attribute table here: a model that stores the rating as a
// decimal, double or float allows halves, one with an integer does not. Without a model or a
// rating attribute the answer is no.
bool QUMedia::ratingAllowsHalfStars()
{
    const std::shared_ptr<const ManagedObjectModel> model = QULibraryManagedObjectContext::managedObjectModel();
    const EntityDescription* entity = model ? model->entityNamed(QUMediumEntityName) : nullptr;
    const AttributeDescription* rating = entity ? entity->attributeNamed(QUMediaRatingAttributeKey) : nullptr;
    if (!rating)
        return false;
    switch (rating->type()) {
    case AttributeDescription::Type::Decimal:
    case AttributeDescription::Type::Double:
    case AttributeDescription::Type::Float:
        return true;
    default:
        return false;
    }
}

QVariant QUMedia::storedRatingForStars(double stars)
{
    // Infinity and NaN become 0 before the clamp, which cannot order a NaN. With halves allowed,
    // 2.3 is doubled to 4.6, rounded to 5 and stored as 2.5; without them it is stored as 2.
    if (!std::isfinite(stars))
        stars = 0;
    stars = std::clamp(stars, 0.0, double(QUMediaMaximumRating));
    if (ratingAllowsHalfStars())
        return std::round(stars * 2) / 2;
    return int(std::lround(stars));
}

void QUMedia::setRatingOrNetRating(double rating)
{
    // The comparison uses valueForKey, where an unrated item reads as 0, so setting 0 on it
    // changes nothing and its stored nil stays.
    if (!std::isfinite(rating) || rating == valueForKey(QUMediaRatingAttributeKey).toDouble())
        return;
    willChangeValueForKey(QUMediaRatingOrNetRatingKey);
    setValueForKey(static_cast<int>(std::lround(rating)), QUMediaRatingAttributeKey);
    didChangeValueForKey(QUMediaRatingOrNetRatingKey);
}

QString QUMedia::coverImageURLStringForAppleScript() const
{
    if (!entity()->relationshipNamed(QUAbstractAmazonAttributesHolderCoverImageRelationshipKey))
        return {};
    const ManagedObject* cover = toOne(QUAbstractAmazonAttributesHolderCoverImageRelationshipKey);
    if (!cover)
        return {};
    // The largest picture that has an address wins. A cover taken in from a local file was given
    // bytes and no address, so it can end with an empty answer.
    for (const QString& key : {QUCoverImageLargeImageURLAttributeKey, QUCoverImageMediumImageURLAttributeKey,
                               QUCoverImageSmallImageURLAttributeKey}) {
        const QString url = cover->valueForKey(key).toString();
        if (!url.isEmpty())
            return url;
    }
    return {};
}

// ---- Associated URL ---------------------------------------------------------

QString QUMedia::normalizedAssociatedURL(const QString& url)
{
    if (url.isEmpty())
        return url;
    const QString escaped = percentEscaped(url);
    const QUrl parsed(escaped, QUrl::StrictMode);
    const auto ifParses = [](const QString& candidate, const QString& fallback) {
        return parsesAsURL(candidate) ? candidate : fallback;
    };
    // Text that is no URL even after escaping is put into the http pattern. When that does not
    // parse either, the text is kept as typed, so the user's input is not lost.
    if (!parsed.isValid())
        return ifParses(QStringLiteral("http://%1.com").arg(url), url);
    // A text that brings its own scheme is returned as typed, without the escaping used for the
    // test.
    if (!parsed.scheme().isEmpty())
        return url;
    // An existing file is looked for before the text is taken as a host name, so the full path of
    // a document on disk gets the file scheme instead of http.
    if (QFileInfo::exists(url))
        return ifParses(QStringLiteral("file://") + escaped, url);
    const QString host = url.contains(QLatin1Char('.')) ? url : QStringLiteral("www.%1.com").arg(url);
    return ifParses(QStringLiteral("http://") + host, host);
}

void QUMedia::setAssociatedURL(const QString& url)
{
    const QVariant normalized = url.isNull() ? QVariant() : QVariant(normalizedAssociatedURL(url));
    // Storing what is there already stops here. Nullness is compared as well, so that going from
    // an empty text to no value counts as a change.
    if (normalized == primitiveValueForKey(QUMediaAssociatedURLAttributeKey)
        && normalized.isNull() == primitiveValueForKey(QUMediaAssociatedURLAttributeKey).isNull())
        return;
    setStoredValueForKey(normalized, QUMediaAssociatedURLAttributeKey);
}

// ---- Record and lifecycle ---------------------------------------------------

QVariantMap QUMedia::attributeDictionary() const
{
    return deletionRecord().dictionary();
}

QUAbstractManagedObject::DeletionRecord QUMedia::deletionRecord() const
{
    DeletionRecord record = holderRecord();
    // Sort keys are the program's own bookkeeping: a record (backups,
    // friends' copies) carries only what they are made of.
    record.removed = QUMediaSortKeys::storedKeys();
    // The user's review and synopsis are noted by UUID, not by content: each has its own delete
    // request in userRequestsDelete, and the UUID lets the item be joined to them again once they
    // are back.
    for (const QString& relationship : {QUMediaUserReviewRelationshipKey, QUMediaUserSynopsisRelationshipKey}) {
        if (!entity()->relationshipNamed(relationship))
            continue;
        if (auto* text = dynamic_cast<QUAbstractManagedObject*>(toOne(relationship)))
            record.after.insert(relationship + QUAbstractManagedObjectUUIDStringAttributeKeySuffix, text->uuidString());
    }
    return record;
}

void QUMedia::awakeFromInsert()
{
    QUAbstractAmazonAttributesHolderManagedObject::awakeFromInsert();
    // A date that is already there is kept. Otherwise the present moment in UTC is stored as a
    // primitive value, which is part of setting up the object and no edit.
    if (VariantValues::isNil(primitiveValueForKey(QUMediaCreationDateAttributeKey)))
        setPrimitiveValueForKey(QDateTime::currentDateTimeUtc(), QUMediaCreationDateAttributeKey);
}

void QUMedia::willTurnIntoFault()
{
    // What was worked out from the values goes with them. Prepared sort keys kept longer could be
    // held against values that were read anew.
    sizesForWidthsForAttributeNames_.clear();
    creationDateForBeamInEffectOnly_ = QDateTime();
    preparedSortKeys_.reset();
    QUAbstractAmazonAttributesHolderManagedObject::willTurnIntoFault();
}

void QUMedia::willChangeValueForKey(const QString& key)
{
    // The cached sizes were measured for the old value of this key, so they are dropped before it
    // changes; other keys keep theirs.
    sizesForWidthsForAttributeNames_.remove(key);
    QUAbstractAmazonAttributesHolderManagedObject::willChangeValueForKey(key);
}

void QUMedia::didChangeValueForKey(const QString& key)
{
    // During a batch a change is noted once, in order of first occurrence, and neither the sort
    // keys nor the base hear of it yet. Outside a batch the sort keys are refreshed before the
    // base is told, so observers that read the order find it up to date.
    if (heldChanges_) {
        if (!heldChanges_->contains(key))
            heldChanges_->append(key);
        return;
    }
    QUMediaSortKeys::refresh(*this, QUMediaSortKeys::storedKeysAffectedBy(key));
    QUAbstractAmazonAttributesHolderManagedObject::didChangeValueForKey(key);
}

void QUMedia::setValuesForKeysTogether(const QVariantMap& values, const QUMediaSortKeys::Prepared* sortKeys)
{
    // A call made during a running batch joins it: its changes land in the outer list, and its own
    // prepared sort keys are not used.
    if (heldChanges_) {
        setValuesForKeys(values);
        return;
    }
    heldChanges_.emplace();
    setValuesForKeys(values);
    // The list is taken out and the batch closed before the sort keys are written. Were it still
    // open, changes reported from that step would be noted in a list nobody reads again.
    const QStringList changed = std::move(*heldChanges_);
    heldChanges_.reset();
    // Prepared keys spare the work of computing them, provided applyPrepared accepts them for the
    // values now stored; they are kept so that willSave can spare it too. Otherwise the affected
    // sort keys are gathered first, so two changed attributes feeding the same sort key refresh it
    // once.
    if (sortKeys && QUMediaSortKeys::applyPrepared(*this, *sortKeys)) {
        preparedSortKeys_ = std::make_shared<const QUMediaSortKeys::Prepared>(*sortKeys);
    } else {
        QStringList affected;
        for (const QString& key : changed) {
            for (const QString& stored : QUMediaSortKeys::storedKeysAffectedBy(key)) {
                if (!affected.contains(stored))
                    affected.append(stored);
            }
        }
        QUMediaSortKeys::refresh(*this, affected);
    }
    // Calls the base directly, because the override here would refresh the sort keys again for
    // each of these keys.
    for (const QString& key : changed)
        QUAbstractAmazonAttributesHolderManagedObject::didChangeValueForKey(key);
}

void QUMedia::willSave()
{
    // Sort keys are brought up to date once more before the item is stored, which covers changes
    // that came without a notification. Prepared keys that still match spare this, for one save
    // only, as they are dropped right after; a deleted item needs none.
    if (!isDeleted() && !(preparedSortKeys_ && QUMediaSortKeys::inLineWith(*this, *preparedSortKeys_)))
        QUMediaSortKeys::refresh(*this);
    preparedSortKeys_.reset();
    QUAbstractAmazonAttributesHolderManagedObject::willSave();
}

// ---- Ownership and the catalogue entry --------------------------------------

namespace {

// Asks for the object only where the model has the relationship, so callers get null from a model
// without loans or catalogue entries and need no test of their own.
ManagedObject* relatedObject(const ManagedObject& object, const QString& key)
{
    return object.entity()->relationshipNamed(key) ? object.toOne(key) : nullptr;
}

// The root shelf of the user's own library: the document's, else the one
// in the context.
ManagedObject* usersLibrary(const LibraryServices* document)
{
    if (!document)
        return nullptr;
    if (ManagedObject* library = document->library())
        return library;
    return QURecommendationManagedObject::libraryRootShelf(document->libraryManagedObjectContext());
}

// No cover counts as not dragged in, so a catalogue cover may take the empty place.
bool isDraggedIn(const ManagedObject* cover)
{
    return cover && cover->valueForKey(QUCoverImageIsCoverImageDraggedInAttributeKey).toBool();
}

// Null gives an empty string, which registerCoverUndo reads as the item having had no cover.
QString uuidOf(const ManagedObject* object)
{
    const auto* managed = dynamic_cast<const QUAbstractManagedObject*>(object);
    return managed ? managed->uuidString() : QString();
}

}  // namespace

ManagedObject* QUMedia::amazonPerCountryCacheEntry() const
{
    return relatedObject(*this, CacheEntryKey);
}

ManagedObject* QUMedia::rootShelf() const
{
    return relatedObject(*this, QUShelfRootShelfRelationshipKey);
}

ManagedObject* QUMedia::loan() const
{
    return relatedObject(*this, LoanKey);
}

bool QUMedia::isInUsersPersonalLibrary() const
{
    const ManagedObject* root = rootShelf();
    // The root is tested on its own because usersLibrary can answer null as well, and an item
    // without a shelf would then match a document without a library.
    return root && root == usersLibrary(libraryDocument());
}

void QUMedia::reconnectWithOurInnerAmazonPerCountryCacheEntry()
{
    if (!entity()->relationshipNamed(CacheEntryKey))
        return;
    const QString asin = stringValue(QStringLiteral("asin"));
    const QString country = countryCode();
    // An entry that already has the item's number and country ends the work here, so calling this
    // again on a linked item costs no look-up and changes nothing.
    ManagedObject* current = amazonPerCountryCacheEntry();
    if (current && current->valueForKey(QStringLiteral("asin")).toString() == asin
        && current->valueForKey(QStringLiteral("countryCode")).toString() == country)
        return;
    ManagedObject* found = QUAmazonPerCountryCacheEntryManagedObject::amazonPerCountryCacheForASIN(
        asin, country, managedObjectContext(), false);
    // An item without a number does not stop here. When nothing was found for it, null is passed
    // on below, which takes away the link and the catalogue's cover, or does nothing if there was
    // no link.
    if (!found && !asin.isEmpty()) {
        // No answer for the item's number yet: the stale link goes, but the
        // number, country and cover the item has stay.
        if (current)
            setToOne(nullptr, CacheEntryKey);
        return;
    }
    setCountryCodeAndAsinWithAmazonPerCountryCacheEntry(found);
}

void QUMedia::setCountryCodeAndAsinWithAmazonPerCountryCacheEntry(ManagedObject* entry)
{
    if (!entity()->relationshipNamed(CacheEntryKey) || entry == amazonPerCountryCacheEntry())
        return;
    // Taken over as stored values inside change notifications: linking to
    // the catalogue is not a user edit, so it registers no undo.
    const auto takeOver = [this](const QString& key, const QVariant& value) {
        const QVariant current = primitiveValueForKey(key);
        if (current == value && current.isNull() == value.isNull())
            return;
        willChangeValueForKey(key);
        setPrimitiveValueForKey(value, key);
        didChangeValueForKey(key);
    };
    // A null entry clears the item's number but leaves its country as it was.
    const QString asin = entry ? entry->valueForKey(QStringLiteral("asin")).toString() : QString();
    takeOver(QStringLiteral("asin"), asin.isEmpty() ? QVariant() : QVariant(asin));
    if (entry)
        takeOver(QStringLiteral("countryCode"), entry->valueForKey(QStringLiteral("countryCode")));
    // A cover the user dragged in stays. Another cover gives way to the entry's own, or to none
    // when the entry is null or has no cover.
    if (entity()->relationshipNamed(QUAbstractAmazonAttributesHolderCoverImageRelationshipKey)
        && !isDraggedIn(toOne(QUAbstractAmazonAttributesHolderCoverImageRelationshipKey)))
        setToOne(entry ? relatedObject(*entry, QUAbstractAmazonAttributesHolderCoverImageRelationshipKey) : nullptr,
                 QUAbstractAmazonAttributesHolderCoverImageRelationshipKey);
    // The link comes last, so those told of it find the number and country already in agreement
    // with the entry.
    setToOne(entry, CacheEntryKey);
}

// ---- Refreshing from the catalogue ------------------------------------------

bool QUMedia::queueLookup(const QString& fetchKeyName, const QString& fetchType)
{
    // Every refresh and overwrite comes through here; a music player's
    // album takes its values from its tracks alone.
    if (QUiTunesAbstractCollectionMedia::isCollection(*this))
        return false;
    // False means that no look-up was queued, be it for want of a document or a host or because
    // the host declined; refreshDetailsUsingBestMethod then goes on to its next way.
    LibraryServices* services = libraryDocument();
    QUMediaDataFetcherHost* host = services ? services->mediaDataFetcherHost() : nullptr;
    return host && host->mediaDataFetcherForMedium(this, fetchKeyName, fetchType);
}

bool QUMedia::refreshDetailsUsingASIN()
{
    return !stringValue(QStringLiteral("asin")).isEmpty()
        && queueLookup(QUAmazonFetchKeyNameASIN, QUAmazonFetchTypeRefreshExistingMedia);
}

bool QUMedia::refreshDetailsUsingEAN()
{
    return !stringValue(QStringLiteral("ean")).isEmpty()
        && queueLookup(QUAmazonFetchKeyNameEAN, QUAmazonFetchTypeRefreshExistingMedia);
}

bool QUMedia::refreshDetailsUsingTitle()
{
    // A title or a creator is enough to search by; with both empty there are no keywords to look
    // up.
    if (stringValue(QStringLiteral("title")).isEmpty()
        && stringValue(QStringLiteral("creatorsCompositeString")).isEmpty())
        return false;
    return queueLookup(QUAmazonFetchKeyNameKeywords, QUAmazonFetchTypeRefreshExistingMedia);
}

bool QUMedia::refreshDetailsUsingBestMethod()
{
    // The order runs from the most exact way to the vaguest and stops at the first look-up that is
    // queued. An item with a number but no EAN still gets to the title search when the number's
    // look-up is not taken on.
    return refreshDetailsUsingASIN() || refreshDetailsUsingEAN() || refreshDetailsUsingTitle();
}

bool QUMedia::overwriteDetailsUsingASIN()
{
    // Asks for an editable item, which the refreshes do not, because this fetch type is the one
    // that overwrites.
    return isEditableByUser() && !stringValue(QStringLiteral("asin")).isEmpty()
        && queueLookup(QUAmazonFetchKeyNameASIN, QUAmazonFetchTypeOverwriteSpecificMedium);
}

void QUMedia::handleRefetchScriptCommand()
{
    // The answer is not looked at: the context is processed and saved whether or not a look-up was
    // queued.
    refreshDetailsUsingBestMethod();
    if (QULibraryManagedObjectContext* context = libraryManagedObjectContext())
        context->processPendingChangesAndSave();
}

QVariant QUMedia::handleLibraryScriptCommand(ScriptCommand& command)
{
    // The item puts itself in as the command's direct parameter, so the default implementation
    // acts on it.
    command.setDirectParameter(KeyValueCoding::variantForObject(this));
    return command.performDefaultImplementation();
}

// ---- Custom covers ----------------------------------------------------------

QUCoverImageManagedObject* QUMedia::insertDraggedInCover()
{
    auto* cover =
        dynamic_cast<QUCoverImageManagedObject*>(managedObjectContext()->insertNewObject(QUCoverImageEntityName));
    if (!cover)
        return nullptr;
    // This mark is what keeps setCountryCodeAndAsinWithAmazonPerCountryCacheEntry from replacing
    // the cover with the catalogue's. The cover is not linked yet; the caller does that once it
    // has been filled.
    cover->setValueForKey(true, QUCoverImageIsCoverImageDraggedInAttributeKey);
    return cover;
}

void QUMedia::registerCoverUndo(const QString& coverUUID)
{
    LibraryServices* document = libraryDocument();
    if (!document || !document->undoManager())
        return;
    // The step holds UUIDs because the item or its cover may have been deleted and re-inserted as
    // another object by the time it runs. For the same reason the entity is the target rather than
    // the item; the const is cast away just to fit registerUndo.
    const EntityDescription* target = entity();
    const QString uuid = uuidString();
    // Without an earlier cover the step carries nil, so undo leaves the item with no cover again.
    const QVariant value = coverUUID.isEmpty() ? QVariant() : QVariant(coverUUID);
    document->undoManager()->registerUndo(const_cast<EntityDescription*>(target), [target, uuid, document, value] {
        managedObjectUUIDString(target, uuid, document, value,
                                QUAbstractAmazonAttributesHolderCoverImageRelationshipKey
                                    + QUAbstractManagedObjectUUIDStringAttributeKeySuffix);
    });
}

bool QUMedia::setCustomCoverFromImageURL(const QUrl& url, const QByteArray& data)
{
    if (!isInUsersPersonalLibrary()
        || !entity()->relationshipNamed(QUAbstractAmazonAttributesHolderCoverImageRelationshipKey))
        return false;
    QByteArray bytes = data;
    // Given bytes go before the content of a local file. A remote address is stored next to the
    // bytes when there are some and alone when there are none, in which case the cover starts out
    // with an address and no picture.
    const bool remote = url.isValid() && !url.isEmpty() && !url.isLocalFile();
    if (bytes.isEmpty() && url.isLocalFile()) {
        // A picture file given by its address alone is taken in by its
        // bytes, so the item never ends with an empty cover in place of its
        // old one; a file too large for a cover is not even read.
        if (!ImageReading::readFile(url.toLocalFile(), QUCoverImageManagedObject::imageReadLimits(), nullptr, &bytes))
            return false;
    } else if (!bytes.isEmpty() && !remote
               && !ImageReading::read(bytes, QUCoverImageManagedObject::imageReadLimits())) {
        // Bytes that are no picture would leave the cover empty.
        return false;
    }
    // With neither a picture nor a remote address there is nothing to show, so it stops while the
    // old cover is still in place.
    if (bytes.isEmpty() && !remote)
        return false;

    ManagedObject* current = toOne(QUAbstractAmazonAttributesHolderCoverImageRelationshipKey);
    // Registered before the old cover is deleted. Undo runs backwards, so the old cover is brought
    // back first and can then be found by its UUID and linked again.
    registerCoverUndo(uuidOf(current));
    // Only a dragged-in cover is deleted. Another one may be the catalogue entry's own cover,
    // which removeCustomCover falls back to.
    if (isDraggedIn(current))
        static_cast<QUAbstractManagedObject*>(current)->userRequestsDelete();
    QUCoverImageManagedObject* cover = insertDraggedInCover();
    if (!cover)
        return false;
    if (!bytes.isEmpty())
        cover->setPlainCoverImageData(bytes);
    if (remote)
        cover->setValueForKey(url.toString(QUrl::FullyEncoded), QUCoverImageLargeImageURLAttributeKey);
    setToOne(cover, QUAbstractAmazonAttributesHolderCoverImageRelationshipKey);
    libraryManagedObjectContext()->processPendingChangesAndSave();
    if (LibraryServices* document = libraryDocument(); document && document->undoManager())
        document->undoManager()->setActionName(
            LocalizedStrings::stringWithFormat(QULocalizedString("Add Custom Cover to \"%@\""), {bestKnownTitle()}));
    return true;
}

bool QUMedia::removeCustomCover()
{
    if (!isInUsersPersonalLibrary()
        || !entity()->relationshipNamed(QUAbstractAmazonAttributesHolderCoverImageRelationshipKey))
        return false;
    const ManagedObject* entry = amazonPerCountryCacheEntry();
    ManagedObject* catalogueCover =
        entry ? relatedObject(*entry, QUAbstractAmazonAttributesHolderCoverImageRelationshipKey) : nullptr;
    ManagedObject* current = toOne(QUAbstractAmazonAttributesHolderCoverImageRelationshipKey);
    // The same object on both sides means that the item shows the catalogue's cover already; two
    // nulls mean there is no cover at all. Either way nothing custom is there to remove, and no
    // undo step is left behind.
    if (current == catalogueCover)
        return false;
    // Whatever cover goes, undo brings it back.
    registerCoverUndo(uuidOf(current));
    if (LibraryServices* document = libraryDocument(); document && document->undoManager())
        document->undoManager()->setActionName(LocalizedStrings::stringWithFormat(
            QULocalizedString("Remove Custom Cover from \"%@\""), {bestKnownTitle()}));
    if (auto* old = dynamic_cast<QUAbstractManagedObject*>(current))
        old->userRequestsDelete();
    // Falls back to the catalogue's cover, or to none when the item has no entry or the entry no
    // cover.
    setToOne(catalogueCover, QUAbstractAmazonAttributesHolderCoverImageRelationshipKey);
    return true;
}

void QUMedia::setCoverImageURLStringForAppleScript(const QString& urlString)
{
    if (urlString.isEmpty() || !isInUsersPersonalLibrary()
        || !entity()->relationshipNamed(QUAbstractAmazonAttributesHolderCoverImageRelationshipKey))
        return;
    const QUrl url(urlString, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return;
    const QList<QByteArray> readable = QImageReader::supportedImageFormats();
    // A remote picture is judged by the ending of its path alone, as its bytes are not at hand
    // here. The ending is compared in lower case, so "PNG" passes as "png"; "jp2" and "j2k" pass
    // even where Qt lists no reader for them.
    const auto isReadableSuffix = [&readable](const QString& path) {
        const QByteArray suffix = QFileInfo(path).suffix().toLower().toLatin1();
        return !suffix.isEmpty() && (readable.contains(suffix) || suffix == "jp2" || suffix == "j2k");
    };
    QByteArray bytes;
    if (url.isLocalFile()) {
        // The file is read before a cover is inserted, so one that cannot be read leaves neither
        // an empty cover object nor a changed item.
        if (!ImageReading::readFile(url.toLocalFile(), QUCoverImageManagedObject::imageReadLimits(), nullptr, &bytes))
            return;
    } else if (!isReadableSuffix(url.path())) {
        return;
    }
    QUCoverImageManagedObject* cover = insertDraggedInCover();
    if (!cover)
        return;
    if (url.isLocalFile())
        cover->setPlainCoverImageData(bytes);
    else
        cover->setValueForKey(urlString, QUCoverImageLargeImageURLAttributeKey);
    setToOne(cover, QUAbstractAmazonAttributesHolderCoverImageRelationshipKey);
    libraryManagedObjectContext()->processPendingChangesAndSave();
}

QList<QUShelf*> QUMedia::shelvesForAppleScript() const
{
    QList<QUShelf*> shelves;
    if (!entity()->relationshipNamed(ShelvesKey))
        return shelves;
    for (ManagedObject* object : toMany(ShelvesKey)) {
        if (auto* shelf = dynamic_cast<QUShelf*>(object))
            shelves.append(shelf);
    }
    SortDescriptor::sort(shelves, QUShelf::defaultSortDescriptors());
    return shelves;
}

QList<QUShelf*> QUMedia::userShelvesForAppleScript() const
{
    QList<QUShelf*> shelves = shelvesForAppleScript();
    // Works on the sorted list, and since removing keeps the order of the rest, the user's shelves
    // need no second sort.
    shelves.removeIf([](const QUShelf* shelf) { return shelf->appleScriptClassName() != QLatin1String("user shelf"); });
    return shelves;
}

// ---- Delete, undo and copy --------------------------------------------------

bool QUMedia::userRequestsDelete()
{
    if (!isDeletableByUser() || isDeleted())
        return false;
    // The loan goes first, while the item is still there. Undo runs backwards, so what the loan
    // registers is undone last, when the item it belongs to is back.
    if (auto* lent = dynamic_cast<QUAbstractManagedObject*>(loan()))
        lent->userRequestsDelete();
    // Registered before the item's own re-insertion, so that on undo it
    // runs after it: the item goes back into the library and onto its
    // shelves, which its record does not carry.
    if (LibraryServices* document = libraryDocument(); document && document->undoManager()) {
        // The shelves are read as UUIDs before the deletion, because the links go with the item
        // and the undo step needs names that outlast it.
        const QVariant shelves = entity()->relationshipNamed(ShelvesKey)
            ? valueForKey(ShelvesKey + QUAbstractManagedObjectUUIDStringAttributeKeySuffix)
            : QVariant();
        const QStringList shelfUUIDs = shelves.toStringList();
        const QString uuid = uuidString();
        document->undoManager()->registerUndo(const_cast<EntityDescription*>(entity()), [uuid, shelfUUIDs, document] {
            finishInsertion(uuid, shelfUUIDs, document);
        });
    }
    // Gathered before the item is deleted, while its relationships can still be followed, and
    // deleted after it.
    QList<QUAbstractManagedObject*> dependents;
    for (const QString& key : {QUMediaUserReviewRelationshipKey, QUMediaUserSynopsisRelationshipKey}) {
        if (auto* dependent = dynamic_cast<QUAbstractManagedObject*>(relatedObject(*this, key)))
            dependents.append(dependent);
    }
    // The catalogue's answer is shared by every item of its number and
    // country: it goes with the last of them only, or the other items would
    // lose their reviews, descriptions and recommendations.
    if (auto* entry = dynamic_cast<QUAbstractManagedObject*>(amazonPerCountryCacheEntry())) {
        const QList<ManagedObject*> users =
            entry->toMany(QUAmazonPerCountryCacheEntryManagedObjectMediaRelationshipKey);
        // Items that are deleted already do not count. With two items on one entry, deleting the
        // first keeps the entry, and deleting the second, which finds the first gone, takes the
        // entry along.
        const bool usedElsewhere = std::any_of(users.begin(), users.end(), [this](const ManagedObject* user) {
            return user != this && !user->isDeleted();
        });
        if (!usedElsewhere)
            dependents.append(entry);
    }
    if (!QUAbstractAmazonAttributesHolderManagedObject::userRequestsDelete())
        return false;
    // Coming last here puts these first on undo, so the review, the synopsis and the entry exist
    // again when the item returns and looks for them by UUID or number.
    for (QUAbstractManagedObject* dependent : dependents)
        dependent->userRequestsDelete();
    return true;
}

QUMedia* QUMedia::insertManagedObjectWithAttributeDictionary(const QVariantMap& record, LibraryServices* document)
{
    QULibraryManagedObjectContext* context = document ? document->libraryManagedObjectContext() : nullptr;
    if (!context)
        return nullptr;
    const EntityDescription* entity =
        context->persistentStoreCoordinator()->managedObjectModel()->entityNamed(QUMediumEntityName);
    auto* medium = dynamic_cast<QUMedia*>(
        QUAbstractManagedObject::insertManagedObjectWithAttributeDictionary(entity, record, document));
    // The record does not carry the item's shelves, so an empty list is passed, which
    // finishInsertion takes as leaving them alone.
    if (medium)
        finishInsertion(medium->uuidString(), {}, document);
    return medium;
}

void QUMedia::finishInsertion(const QString& uuidString, const QStringList& shelfUUIDs, LibraryServices* document)
{
    QULibraryManagedObjectContext* context = document ? document->libraryManagedObjectContext() : nullptr;
    if (!context)
        return;
    // The item is looked up by UUID because the undo step that calls this knows no object, just
    // the name of one. It then gets its library, its catalogue entry and its shelves; when it is
    // not found, the context is saved all the same.
    if (auto* medium = context->managedObjectWithUUIDString<QUMedia>(uuidString)) {
        if (ManagedObject* library = usersLibrary(document);
            library && medium->entity()->relationshipNamed(QUShelfRootShelfRelationshipKey))
            medium->setToOne(library, QUShelfRootShelfRelationshipKey);
        medium->reconnectWithOurInnerAmazonPerCountryCacheEntry();
        if (!shelfUUIDs.isEmpty() && medium->entity()->relationshipNamed(ShelvesKey))
            medium->setValueForKey(shelfUUIDs, ShelvesKey + QUAbstractManagedObjectUUIDStringAttributeKeySuffix);
    }
    context->processPendingChangesAndSave();
}

QUMedia* QUMedia::copy()
{
    return mediumFromAddingThisToLibrary();
}

// Belongs to the base class, so the source can be something other than an item, as long as it has
// attributes in common with one. Answers null without inserting anything when the source has no
// type. The new item is not saved here; that is left to the caller, as in addToMainLibrary.
QUMedia* QUAbstractAmazonAttributesHolderManagedObject::mediumFromAddingThisToLibrary()
{
    if (stringValue(QStringLiteral("type")).isEmpty())
        return nullptr;
    QULibraryManagedObjectContext* context = libraryManagedObjectContext();
    LibraryServices* document = libraryDocument();
    if (!context)
        return nullptr;
    auto* medium = dynamic_cast<QUMedia*>(context->insertNewObject(QUMediumEntityName));
    if (!medium)
        return nullptr;
    if (ManagedObject* library = usersLibrary(document);
        library && medium->entity()->relationshipNamed(QUShelfRootShelfRelationshipKey))
        medium->setToOne(library, QUShelfRootShelfRelationshipKey);
    // Through the setters, so that numbers and countries are normalised
    // again; the item keeps its own fresh UUID.
    for (const AttributeDescription* attribute : medium->entity()->attributes()) {
        // Goes through the new item's attributes and passes over those the source lacks. The
        // foreign UUID stays behind with the UUID, as both speak of the source's identity.
        const QString& key = attribute->name();
        if (key == QUAbstractManagedObjectUUIDStringAttributeKey || key == QUMediaForeignUUIDStringAttributeKey
            || !entity()->attributeNamed(key))
            continue;
        medium->setValueForKey(valueForKey(key), key);
    }
    // The source's cover object itself is linked; no second one is made.
    if (entity()->relationshipNamed(QUAbstractAmazonAttributesHolderCoverImageRelationshipKey)
        && medium->entity()->relationshipNamed(QUAbstractAmazonAttributesHolderCoverImageRelationshipKey))
        medium->setToOne(toOne(QUAbstractAmazonAttributesHolderCoverImageRelationshipKey),
                         QUAbstractAmazonAttributesHolderCoverImageRelationshipKey);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Has to follow the loop, which may have copied the source's own purchase date.
    medium->setValueForKey(now, QUMediaPurchaseDateAttributeKey);
    // Needs the number and country that the loop has just copied, since the entry is looked up by
    // them.
    medium->reconnectWithOurInnerAmazonPerCountryCacheEntry();
    if (document && document->undoManager()) {
        const EntityDescription* target = medium->entity();
        const QString uuid = medium->uuidString();
        // Undo finds the new item by UUID, so it still works when the item has been deleted and
        // brought back in the meantime.
        document->undoManager()->registerUndo(const_cast<EntityDescription*>(target), [target, uuid, document] {
            deleteManagedObjectWithUUIDString(target, uuid, document);
        });
        document->undoManager()->setActionName(
            LocalizedStrings::stringWithFormat(QULocalizedString("Add \"%@\""), {medium->bestKnownTitle()}));
    }
    medium->setCreationDateForBeamInEffectOnly(now);
    return medium;
}

void QUAbstractAmazonAttributesHolderManagedObject::addToMainLibrary()
{
    QUMedia* medium = mediumFromAddingThisToLibrary();
    if (!medium)
        return;
    LibraryServices* services = medium->libraryDocument();
    // The look-up is an extra: without a document or host the item is still saved, with the values
    // copied from the source.
    if (QUMediaDataFetcherHost* host = services ? services->mediaDataFetcherHost() : nullptr)
        host->mediaDataFetcherForMedium(medium, QUAmazonFetchKeyNameASIN, QUAmazonFetchTypeRefreshExistingMedia);
    if (QULibraryManagedObjectContext* context = medium->libraryManagedObjectContext())
        context->processPendingChangesAndSave();
    // Comes after the save, so the item is stored by the time it is shown and its title read.
    if (services)
        services->selectMediumAndReadTitle(medium, true);
}
