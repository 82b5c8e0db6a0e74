/*
 * Defines the attributes a library object takes from a catalogue record, along with the values
 * worked out from them: sort keys, box size text, cover pictures and web pages. A model is set up
 * in two steps: defineEntity adds the attributes and the cover relationship, then
 * registerBehaviour attaches setters, derived getters and the inputs each getter depends on. From
 * then on, reads and writes by key reach the methods below through those registrations. Cached
 * drawing information and size are dropped when their derived keys change. The locale override and
 * the URL opener are shared by the whole process and guarded by mutexes.
 */
#include "QUAbstractAmazonAttributesHolderManagedObject.h"

#include "AttributeDescription.h"
#include "BKCurrency.h"
#include "BKExtensions.h"
#include "CatalogueStores.h"
#include "EntityDescription.h"
#include "Error.h"
#include "LibraryServices.h"
#include "LocalizedStrings.h"
#include "ManagedObjectModel.h"
#include "ModelLogging.h"
#include "QUAmazonItemDictionaryKeys.h"
#include "QUColorList.h"
#include "QUCoverDrawingInformationByPhysicalFormat.h"
#include "QUCoverImageManagedObject.h"
#include "QUHelpWithSorting.h"
#include "QUImageHolder.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMediaSortKeys.h"
#include "RelationshipDescription.h"
#include "SortDescriptor.h"
#include "UPCAndEANAndISBN.h"
#include "UserInterface.h"

#include <QDebug>
#include <QDesktopServices>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QUrl>

#include <stdexcept>

namespace Keys = QUAmazonItemDictionaryKeys;
using Type = AttributeDescription::Type;

namespace {

struct AttributeSpec {
    const QString& key;
    Type type;
    bool indexed = false;
    const char* emptyIntValue = nullptr;
    const char* emptyFloatValue = nullptr;
};

// The single source for the catalogue attributes: attributeKeys lists them in this order and
// defineEntity creates them from the same rows. A new attribute is added here and both follow.
const QList<AttributeSpec>& attributeSpecs()
{
    // Built on the first call, not at program start, so the key constants the rows refer to are
    // ready by then, provided no static initialiser calls this.
    static const QList<AttributeSpec> specs = {
        {Keys::TypeKey, Type::String},
        {Keys::TitleKey, Type::String},
        {Keys::SubtitleKey, Type::String},
        {Keys::AsinKey, Type::String, true},
        {Keys::EanKey, Type::String, true},
        {Keys::IsbnKey, Type::String, true},
        {Keys::CountryCodeKey, Type::String},
        {Keys::CreatorsCompositeStringKey, Type::String},
        {Keys::ActorsCompositeStringKey, Type::String},
        {Keys::IllustratorsCompositeStringKey, Type::String},
        {Keys::ComposersCompositeStringKey, Type::String},
        {Keys::ConductorsCompositeStringKey, Type::String},
        {Keys::ScreenwritersCompositeStringKey, Type::String},
        {Keys::CinematographersCompositeStringKey, Type::String},
        {Keys::PublishersCompositeStringKey, Type::String},
        {Keys::EditionsCompositeStringKey, Type::String},
        {Keys::FeaturesCompositeStringKey, Type::String},
        {Keys::GenresCompositeStringKey, Type::String},
        {Keys::LanguagesCompositeStringKey, Type::String},
        {Keys::PlatformsCompositeStringKey, Type::String},
        {Keys::TracksCompositeStringKey, Type::String},
        {Keys::FormatSingularStringKey, Type::String},
        {Keys::SeriesSingularStringKey, Type::String},
        {Keys::ConditionSingularStringKey, Type::String},
        {Keys::AudienceRecommendedAgeSingularStringKey, Type::String},
        // An item without a number in its series sorts as number 0.
        {Keys::NumberInSeriesKey, Type::Integer32, false, "0"},
        {Keys::NumberOfMediaKey, Type::Integer32},
        {Keys::PagesKey, Type::Integer32},
        {Keys::MinutesKey, Type::Integer32},
        {Keys::MinimumPlayersKey, Type::Integer16},
        {Keys::MaximumPlayersKey, Type::Integer16},
        {Keys::TotalReviewsCountKey, Type::Integer32, false, "0"},
        {Keys::NetRatingKey, Type::Double, false, nullptr, "0"},
        {Keys::PublishDateKey, Type::Date},
        {Keys::TheatricalDateKey, Type::Date},
        {Keys::PriceKey, Type::String},
        {Keys::BuyPriceKey, Type::String},
        {Keys::CurrentValueKey, Type::String},
        {Keys::LibraryOfCongressCallNumberKey, Type::String},
        // Catalogues send classifications such as "823.914": text keeps
        // them as given.
        {Keys::DeweyDecimalKey, Type::String},
        {Keys::BoxWidthInInchesKey, Type::Double},
        {Keys::BoxLengthInInchesKey, Type::Double},
        {Keys::BoxHeightInInchesKey, Type::Double},
        {Keys::BoxWeightInPoundsKey, Type::Double},
    };
    return specs;
}

// Sort keys compared with numeric search whatever the caller asked for.
const QSet<QString>& numericSortKeys()
{
    // The last two keys are not in the attribute table above. They are listed because the sort
    // descriptors translated below may name them as well.
    static const QSet<QString> keys = {Keys::TitleKey, Keys::SeriesSingularStringKey, Keys::SubtitleKey,
                                       QStringLiteral("locationSingularString"), QStringLiteral("notes")};
    return keys;
}

// Keys holding lists of people, whose sort form puts the last name first. Creators are missing
// here because their sort key comes from QUMediaSortKeys. Both sortingKeys and registerBehaviour
// loop over this list, so a key added here is listed and registered together.
const QStringList& peopleSortKeys()
{
    static const QStringList keys = {Keys::ActorsCompositeStringKey, Keys::IllustratorsCompositeStringKey,
                                     Keys::ConductorsCompositeStringKey};
    return keys;
}

// Price texts whose sort form is an amount in dollars. As with the people keys, sortingKeys and
// registerBehaviour both read this list and so stay in step.
const QStringList& priceKeys()
{
    static const QStringList keys = {Keys::PriceKey, Keys::BuyPriceKey, Keys::CurrentValueKey};
    return keys;
}

QString sortingKey(const QString& key)
{
    return key + QUMediaForSortingAttributeKeySuffix;
}

// An unchecked cast, used by the getters registered on this class's entity. It must not be given a
// cover or another kind of object: the cover getters in registerCoverKeys read through valueForKey
// instead.
const QUAbstractAmazonAttributesHolderManagedObject& holder(const ManagedObject& object)
{
    return static_cast<const QUAbstractAmazonAttributesHolderManagedObject&>(object);
}

// Turns empty text into a null value, so that a missing sort key or size text counts as no value
// and not as a text of length zero.
QVariant nilForEmpty(const QString& text)
{
    return text.isEmpty() ? QVariant() : QVariant(text);
}

// The function that opens pages, shared by the process. An empty opener means the desktop's own
// handler is used.
struct OpenerState {
    QMutex mutex;
    QUAbstractAmazonAttributesHolderManagedObject::URLOpener opener;
};

OpenerState& openerState()
{
    static OpenerState state;
    return state;
}

// A locale that replaces the default one for box sizes. Without a value, locale() falls back to
// QLocale().
struct LocaleOverride {
    QMutex mutex;
    std::optional<QLocale> locale;
};

LocaleOverride& localeOverride()
{
    static LocaleOverride state;
    return state;
}

// Inputs of the title sort key. Language and country are among them, so a change to either marks
// the key as changed even when the title stays the same. The series key builds on this list.
const QStringList& titleAffectingKeys()
{
    static const QStringList keys = {Keys::TitleKey, Keys::LanguagesCompositeStringKey, Keys::CountryCodeKey};
    return keys;
}

}  // namespace

QUAbstractAmazonAttributesHolderManagedObject::QUAbstractAmazonAttributesHolderManagedObject() = default;
QUAbstractAmazonAttributesHolderManagedObject::~QUAbstractAmazonAttributesHolderManagedObject() = default;

const QStringList& QUAbstractAmazonAttributesHolderManagedObject::attributeKeys()
{
    // The lambda runs once, when the static is first initialised, and later calls return the same
    // list.
    static const QStringList keys = [] {
        QStringList result;
        for (const AttributeSpec& spec : attributeSpecs())
            result.append(spec.key);
        return result;
    }();
    return keys;
}

// Names the sort keys this class registers: the suffixed forms first, then the three folded ones.
// It has to match what registerBehaviour adds; the people and price keys do so by sharing their
// lists, the others are written out in both places.
QStringList QUAbstractAmazonAttributesHolderManagedObject::sortingKeys()
{
    QStringList keys;
    for (const QString& key : {Keys::TitleKey, Keys::SeriesSingularStringKey, Keys::CreatorsCompositeStringKey,
                               Keys::LibraryOfCongressCallNumberKey})
        keys.append(sortingKey(key));
    for (const QString& key : peopleSortKeys())
        keys.append(sortingKey(key));
    for (const QString& key : priceKeys())
        keys.append(sortingKey(key));
    keys += {QUMediaTitleForSortingFoldedAttributeKey, QUMediaSeriesSingularStringForSortingFoldedAttributeKey,
             QUMediaCreatorsCompositeStringForSortingFoldedAttributeKey};
    return keys;
}

// Extends the sort keys with the drawing information and the box size text, two further values
// that are worked out and not held as attributes of their own.
QStringList QUAbstractAmazonAttributesHolderManagedObject::derivedKeys()
{
    QStringList keys = sortingKeys();
    keys.append(QUMediaCoverDrawingInformationTransientAttributeKey);
    keys.append(QUAbstractAmazonAttributesHolderWidthLengthHeightStringKey);
    return keys;
}

// Must run before registerBehaviour, which throws when this entity is missing. The entity is
// abstract, so it serves as a parent for others.
void QUAbstractAmazonAttributesHolderManagedObject::defineEntity(ManagedObjectModel& model)
{
    EntityDescription& entity = model.addEntity(QUAbstractAmazonAttributesHolderEntityName);
    entity.setSuperentityName(QUAbstractManagedObjectEntityName);
    entity.setAbstract(true);
    for (const AttributeSpec& spec : attributeSpecs()) {
        AttributeDescription& attribute = entity.addAttribute(spec.key, spec.type);
        attribute.setIndexed(spec.indexed);
        // Every catalogue attribute is something the user sees in the
        // details, so every one may go out in an export.
        QVariantMap userInfo = {{QUUserInfoExportableAttributeKey, true}};
        if (spec.emptyIntValue)
            userInfo.insert(QUUserInfoEmptyIntValueAttributeKey, QString::fromLatin1(spec.emptyIntValue));
        if (spec.emptyFloatValue)
            userInfo.insert(QUUserInfoEmptyFloatValueAttributeKey, QString::fromLatin1(spec.emptyFloatValue));
        attribute.setUserInfo(userInfo);
    }
    // The cover relationship joins this entity and the cover entity; the
    // entity defined second adds both sides, so the model holds together
    // whichever of the two is defined first, and without the cover entity.
    if (EntityDescription* cover = model.entityNamed(QUCoverImageEntityName)) {
        // The false makes this side point to a single cover, which toOne reads later; the true on
        // the other side lets one cover belong to several holders.
        entity.addRelationship(QUAbstractAmazonAttributesHolderCoverImageRelationshipKey, QUCoverImageEntityName, false)
            .setInverseName(QUCoverImageAbstractAmazonAttributesHoldersRelationshipKey);
        // The cover entity may already have its side of the relationship, and adding it here again
        // would define it twice.
        if (!cover->relationshipNamed(QUCoverImageAbstractAmazonAttributesHoldersRelationshipKey))
            cover
                ->addRelationship(QUCoverImageAbstractAmazonAttributesHoldersRelationshipKey,
                                  QUAbstractAmazonAttributesHolderEntityName, true)
                .setInverseName(QUAbstractAmazonAttributesHolderCoverImageRelationshipKey)
                // Required, as the cover entity defines it: a cover that no
                // holder shows any more goes by itself.
                .setOptional(false);
    }
}

// Attaches behaviour to the entity made by defineEntity. The list at the end of each addDerivedKey
// call names the inputs whose change makes the derived value out of date; a getter that starts
// reading another attribute needs that attribute in its list, or readers keep an old value.
// Cover-related inputs are chosen from the model as it stands now, so both entities must be
// defined before this runs.
void QUAbstractAmazonAttributesHolderManagedObject::registerBehaviour(ManagedObjectModel& model)
{
    EntityDescription* entity = model.entityNamed(QUAbstractAmazonAttributesHolderEntityName);
    if (!entity)
        throw std::logic_error("the library model lacks the catalogue-attributes holder");
    entity->setFactory([] { return new QUAbstractAmazonAttributesHolderManagedObject; });

    // Wraps a member setter as a custom setter for a key. Objects of another class are ignored,
    // and a null value arrives as an empty string, so a null country code, for instance, ends up
    // as "us".
    const auto holderSetter = [](void (QUAbstractAmazonAttributesHolderManagedObject::*setter)(const QString&)) {
        return [setter](ManagedObject& object, const QVariant& value) {
            if (auto* self = dynamic_cast<QUAbstractAmazonAttributesHolderManagedObject*>(&object))
                (self->*setter)(value.toString());
        };
    };
    entity->setCustomSetter(Keys::EanKey, holderSetter(&QUAbstractAmazonAttributesHolderManagedObject::setEan));
    entity->setCustomSetter(Keys::AsinKey, holderSetter(&QUAbstractAmazonAttributesHolderManagedObject::setAsin));
    entity->setCustomSetter(Keys::CountryCodeKey,
                            holderSetter(&QUAbstractAmazonAttributesHolderManagedObject::setCountryCode));
    entity->addDerivedKey(Keys::CountryCodeKey,
                          [](const ManagedObject& object) -> QVariant { return holder(object).countryCode(); }, {});

    entity->addDerivedKey(
        QUAbstractAmazonAttributesHolderWidthLengthHeightStringKey,
        [](const ManagedObject& object) -> QVariant { return nilForEmpty(holder(object).widthLengthHeightString()); },
        {Keys::BoxLengthInInchesKey, Keys::BoxHeightInInchesKey, Keys::BoxWidthInInchesKey});
    // The size text can be written as well as read: the setter splits it back into the three box
    // attributes, which are what is stored.
    entity->setCustomSetter(QUAbstractAmazonAttributesHolderWidthLengthHeightStringKey,
                            holderSetter(&QUAbstractAmazonAttributesHolderManagedObject::setWidthLengthHeightString));

    // The value is a plain pointer to shared drawing information, cached in the object. Type,
    // format and platforms are its inputs, and the size and rendered covers below hang on this key
    // in turn.
    entity->addDerivedKey(QUMediaCoverDrawingInformationTransientAttributeKey,
                          [](const ManagedObject& object) -> QVariant {
                              return QVariant::fromValue(holder(object).coverDrawingInformation());
                          },
                          {Keys::TypeKey, Keys::FormatSingularStringKey, Keys::PlatformsCompositeStringKey});

    // Sort keys.
    // The title, series and creators keys and their binary forms; the
    // library item stores them instead (QUMediaSortKeys).
    const QStringList seriesAffectingKeys =
        titleAffectingKeys() + QStringList{Keys::SeriesSingularStringKey, Keys::NumberInSeriesKey};
    const QStringList creatorsAffectingKeys = {Keys::CreatorsCompositeStringKey, Keys::TypeKey,
                                               Keys::LanguagesCompositeStringKey, Keys::CountryCodeKey};
    // Pairs of references, so nothing is copied while the table is built. The lists they point to
    // are statics or the two locals above and outlive the loop.
    const std::pair<const QString&, const QStringList&> workedOutKeys[] = {
        {QUMediaTitleForSortingAttributeKey, titleAffectingKeys()},
        {QUMediaSeriesSingularStringForSortingAttributeKey, seriesAffectingKeys},
        {QUMediaCreatorsCompositeStringForSortingAttributeKey, creatorsAffectingKeys},
        {QUMediaTitleForSortingFoldedAttributeKey, titleAffectingKeys()},
        {QUMediaSeriesSingularStringForSortingFoldedAttributeKey, seriesAffectingKeys},
        {QUMediaCreatorsCompositeStringForSortingFoldedAttributeKey, creatorsAffectingKeys},
    };
    for (const auto& [key, affecting] : workedOutKeys) {
        // The key is copied into the lambda because the getter lives on in the entity after this
        // table is gone.
        entity->addDerivedKey(
            key,
            [key = key](const ManagedObject& object) {
                return QUMediaSortKeys::valueOfStoredKey(key, QUMediaSortKeys::sourcesOf(object));
            },
            affecting);
    }
    for (const QString& key : peopleSortKeys()) {
        entity->addDerivedKey(sortingKey(key),
                              [key](const ManagedObject& object) -> QVariant {
                                  return nilForEmpty(holder(object).peopleLastNameFirstForSorting(key));
                              },
                              {key});
    }
    for (const QString& key : priceKeys()) {
        // No nilForEmpty here: priceForSorting already returns null for a missing price, and
        // otherwise a value that is not text.
        entity->addDerivedKey(
            sortingKey(key),
            [key](const ManagedObject& object) -> QVariant { return holder(object).priceForSorting(key); }, {key});
    }
    entity->addDerivedKey(
        sortingKey(Keys::LibraryOfCongressCallNumberKey),
        [](const ManagedObject& object) -> QVariant { return holder(object).libraryOfCongressCallNumberForSorting(); },
        {Keys::LibraryOfCongressCallNumberKey});

    // The real-world size follows the box, the drawing information and
    // (when the model has covers) the cover's size and area of interest;
    // the rendered covers follow the size and the picture.
    const bool hasCover = entity->relationshipNamed(QUAbstractAmazonAttributesHolderCoverImageRelationshipKey);
    QStringList sizeInputs = {QUMediaCoverDrawingInformationTransientAttributeKey, Keys::BoxHeightInInchesKey,
                              Keys::BoxWidthInInchesKey, Keys::BoxLengthInInchesKey};
    QStringList renderingInputs = {QUMediaCoverDrawingInformationTransientAttributeKey,
                                   QUAbstractAmazonAttributesHolderRealWorldSizeInInchesKey};
    if (hasCover) {
        // Prefix for paths that reach through the relationship, so that a change inside the cover
        // counts as a change here, not just a switch to another cover.
        const QString cover = QUAbstractAmazonAttributesHolderCoverImageRelationshipKey + QLatin1Char('.');
        sizeInputs += {QUAbstractAmazonAttributesHolderCoverImageRelationshipKey,
                       cover + QUCoverImageLargestImageHeightInPixelsAttributeKey,
                       cover + QUCoverImageLargestImageWidthInPixelsAttributeKey,
                       cover + QUCoverImageAreaOfInterestRectangularVectorAttributeKey};
        // This key is registered by registerCoverKeys, which stops early without the relationship,
        // so it is an input only when that relationship exists.
        renderingInputs.append(QUAbstractAmazonAttributesHolderPlainCoverImageDataKey);
    }
    // The inputs form a chain. A changed format alters the drawing information, that alters this
    // size, and the size in turn makes the rendered covers below out of date.
    entity->addDerivedKey(
        QUAbstractAmazonAttributesHolderRealWorldSizeInInchesKey,
        [](const ManagedObject& object) -> QVariant { return holder(object).realWorldSizeInInches(); }, sizeInputs);
    // A picture that could not be made is reported as null, so a caller can test the value without
    // unpacking an image.
    const auto imageOrNil = [](const QImage& image) { return image.isNull() ? QVariant() : QVariant(image); };
    entity->addDerivedKey(
        QUAbstractAmazonAttributesHolderFancyCoverSmallImageAttributeKey,
        [imageOrNil](const ManagedObject& object) -> QVariant {
            return imageOrNil(holder(object).fancyCoverImageSmall());
        },
        renderingInputs);
    entity->addDerivedKey(
        QUAbstractAmazonAttributesHolderFancyCoverImageForListsKey,
        [imageOrNil](const ManagedObject& object) -> QVariant {
            return imageOrNil(holder(object).fancyCoverImageForLists());
        },
        renderingInputs);
    entity->addDerivedKey(QUAbstractAmazonAttributesHolderFancyCoverImageForDetailsSynopsesTabKey,
                          [](const ManagedObject&) -> QVariant { return {}; });

    entity->addDerivedKey(QUAbstractAmazonAttributesHolderPlaceholderCoverImageKey,
                          [](const ManagedObject& object) -> QVariant {
                              const QImage image = holder(object).placeholderCoverImage();
                              return image.isNull() ? QVariant() : QVariant::fromValue(image);
                          },
                          {Keys::TypeKey});
    registerCoverKeys(model);
}

// Adds the keys that need both entities: the picture data on the holder and the colour sort keys
// on the cover. In a model without covers it does nothing, unlike registerBehaviour, which treats
// its missing entity as an error.
void QUAbstractAmazonAttributesHolderManagedObject::registerCoverKeys(ManagedObjectModel& model)
{
    EntityDescription* cover = model.entityNamed(QUCoverImageEntityName);
    EntityDescription* entity = model.entityNamed(QUAbstractAmazonAttributesHolderEntityName);
    if (!cover || !entity || !entity->relationshipNamed(QUAbstractAmazonAttributesHolderCoverImageRelationshipKey))
        return;
    entity->addDerivedKey(QUAbstractAmazonAttributesHolderPlainCoverImageDataKey,
                          [](const ManagedObject& object) -> QVariant {
                              const QByteArray data = holder(object).plainCoverImageData();
                              return data.isEmpty() ? QVariant() : QVariant(data);
                          },
                          {QUAbstractAmazonAttributesHolderCoverImageRelationshipKey,
                           QUAbstractAmazonAttributesHolderCoverImageRelationshipKey + QLatin1Char('.')
                               + QUCoverLazyCoverImageDataTransientAttributeKey});
    // Turns the cover's colour names into a text that sorts by colour. The resolver looks up a
    // name in the common colour list and gives nothing for a name that is not there. A cover
    // without colours gets a null sort key.
    const auto commonColorNumber = [](const ManagedObject& object) -> QVariant {
        const QUHelpWithSorting::ColorResolver resolve = [](const QString& name) -> std::optional<QColor> {
            const QColor color = QUCoverImageManagedObject::commonColorList()->colorWithKey(name);
            return color.isValid() ? std::optional<QColor>(color) : std::nullopt;
        };
        return nilForEmpty(QUHelpWithSorting::colorNumberStringForSorting(
            object.valueForKey(QUCoverImageCommonColorsAttributeKey).toString(), resolve));
    };
    cover->addDerivedKey(sortingKey(QUCoverImageCommonColorsAttributeKey), commonColorNumber,
                         {QUCoverImageCommonColorsAttributeKey});
    cover->addDerivedKey(sortingKey(QUCoverImageAllColorsAttributeKey), commonColorNumber,
                         {QUCoverImageCommonColorsAttributeKey});
    cover->addDerivedKey(
        sortingKey(QUCoverImageFancyColorsAttributeKey),
        [](const ManagedObject& object) -> QVariant {
            // Fancy names are spread over several lists. The first list that knows the name
            // decides, so the order of the lists matters when two share a name; null lists are
            // skipped.
            const QUHelpWithSorting::ColorResolver resolve = [](const QString& name) -> std::optional<QColor> {
                for (const std::shared_ptr<const QUColorList>& list : QUCoverImageManagedObject::fancyColorLists()) {
                    const QColor color = list ? list->colorWithKey(name) : QColor();
                    if (color.isValid())
                        return color;
                }
                return std::nullopt;
            };
            return nilForEmpty(QUHelpWithSorting::colorNumberStringForSorting(
                object.valueForKey(QUCoverImageFancyColorsAttributeKey).toString(), resolve));
        },
        {QUCoverImageFancyColorsAttributeKey});
}

QList<SortDescriptor>
QUAbstractAmazonAttributesHolderManagedObject::forSortingSuffixedSortDescriptorsFromSortDescriptors(
    const QList<SortDescriptor>& descriptors)
{
    // The result has one descriptor for each one given, in the same order, so the priority of the
    // sort levels is kept. The suffix is added even to keys without a sort form, because
    // valueForKey falls back to the plain key for those.
    QList<SortDescriptor> result;
    result.reserve(descriptors.size());
    for (const SortDescriptor& descriptor : descriptors) {
        const QString key = sortingKey(descriptor.keyPath());
        // The numeric keys override the caller's comparator. With numeric comparison "Part 2"
        // comes before "Part 10", which a plain text comparison would reverse.
        const SortDescriptor::Comparator comparator = numericSortKeys().contains(descriptor.keyPath())
            ? SortDescriptor::Comparator::Numeric
            : descriptor.comparator();
        // Where a key has a binary form, comparing that form plainly gives
        // the same order for much less work.
        if (const std::optional<QString> folded = QUMediaSortKeys::foldedKeyForSorting(key, comparator))
            result.append(SortDescriptor(*folded, descriptor.ascending()));
        else if (comparator == SortDescriptor::Comparator::Numeric)
            result.append(SortDescriptor(key, descriptor.ascending(), SortDescriptor::Comparator::Numeric));
        else if (descriptor.comparator() == SortDescriptor::Comparator::Custom)
            // A custom comparison cannot be copied without its function;
            // the descriptor keeps its direction and compares plainly.
            result.append(SortDescriptor(key, descriptor.ascending()));
        else
            result.append(SortDescriptor(key, descriptor.ascending(), descriptor.comparator()));
    }
    return result;
}

QString QUAbstractAmazonAttributesHolderManagedObject::stringValue(const QString& key) const
{
    // Calls ManagedObject's version by name, so the suffix fallback in this class's valueForKey
    // plays no part. An unset attribute reads as an empty string, which the callers below test
    // for.
    return ManagedObject::valueForKey(key).toString();
}

// ---- Normalising accessors --------------------------------------------------

void QUAbstractAmazonAttributesHolderManagedObject::setEan(const QString& ean)
{
    // Accepts an identifier of unknown kind and stores the EAN form of it. When no such form
    // results, the attribute becomes null, replacing what was there before.
    const QString normalized = UPCAndEANAndISBN::eanStringForUnknownNumericIdentifierString(ean);
    // Written as the stored value because this method is itself the custom setter registered for
    // the key.
    setStoredValueForKey(normalized.isEmpty() ? QVariant() : QVariant(normalized), Keys::EanKey);
}

void QUAbstractAmazonAttributesHolderManagedObject::setAsin(const QString& asin)
{
    // Catalogue item numbers are capitals and digits; one typed in lower
    // case is the same number, not a text to drop.
    const QString normalized =
        UPCAndEANAndISBN::amazonStringForUnknownNumericIdentifierString(asin.trimmed().toUpper());
    // Text that yields no item number clears the attribute; spaces around a number have been
    // trimmed already and do not cause that.
    setStoredValueForKey(normalized.isEmpty() ? QVariant() : QVariant(normalized), Keys::AsinKey);
}

// Gives a two-character lower-case code in every case. The length is the only test: "DE" becomes
// "de", "UK" becomes "gb", while "" and "USA" both become "us".
QString QUAbstractAmazonAttributesHolderManagedObject::normalizedCountryCode(const QString& countryCode)
{
    if (countryCode.size() != 2)
        return QStringLiteral("us");
    const QString lower = countryCode.toLower();
    return lower == QLatin1String("uk") ? QStringLiteral("gb") : lower;
}

QString QUAbstractAmazonAttributesHolderManagedObject::countryCode() const
{
    // Normalises on reading as well, so an unset or differently written stored code still comes
    // out in the common form. It reads the primitive value because this method is the getter
    // registered for the key.
    return normalizedCountryCode(primitiveValueForKey(Keys::CountryCodeKey).toString());
}

void QUAbstractAmazonAttributesHolderManagedObject::setCountryCode(const QString& countryCode)
{
    setStoredValueForKey(normalizedCountryCode(countryCode), Keys::CountryCodeKey);
}

// ---- Box size text ----------------------------------------------------------

void QUAbstractAmazonAttributesHolderManagedObject::setLocale(const std::optional<QLocale>& locale)
{
    // Passing no value removes the override and brings back the default locale.
    LocaleOverride& state = localeOverride();
    QMutexLocker lock(&state.mutex);
    state.locale = locale;
}

QLocale QUAbstractAmazonAttributesHolderManagedObject::locale()
{
    LocaleOverride& state = localeOverride();
    QMutexLocker lock(&state.mutex);
    // Returns a copy made under the lock, so the caller can go on using it while another thread
    // changes the override.
    return state.locale.value_or(QLocale());
}

QString QUAbstractAmazonAttributesHolderManagedObject::widthLengthHeightString() const
{
    // Reads the stored inches; an unset side counts as 0.
    const double width = primitiveValueForKey(Keys::BoxWidthInInchesKey).toDouble();
    const double length = primitiveValueForKey(Keys::BoxLengthInInchesKey).toDouble();
    const double height = primitiveValueForKey(Keys::BoxHeightInInchesKey).toDouble();
    // Text is left out only when the three sides are all practically zero. With a single known
    // side the others are shown as 0.0.
    if (width < 0.01 && length < 0.01 && height < 0.01)
        return {};
    QLocale locale = QUAbstractAmazonAttributesHolderManagedObject::locale();
    // Written with the locale's decimal separator, the one the setter reads.
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    const bool metric = locale.measurementSystem() == QLocale::MetricSystem;
    // The attributes hold inches, so metric text needs 2.54 centimetres for each. A width of 10 is
    // shown as 25.4.
    const double factor = metric ? 2.54 : 1.0;
    const QString format = LocalizedStrings::localizedString(metric ? QStringLiteral("%.1fcm x %.1fcm x %.1fcm")
                                                                    : QStringLiteral("%.1f\" x %.1f\" x %.1f\""));
    // The translated format fills its three places in order; it is never
    // handed to a printf-like function.
    QString result = format;
    const QString place = QStringLiteral("%.1f");
    qsizetype from = 0;
    // Fills the places from left to right. In metric, sides of 10, 8 and 1 inches give 25.4, 20.3
    // and 2.5. If a translation has fewer places, the remaining values are dropped.
    for (double value : {width, length, height}) {
        const qsizetype at = result.indexOf(place, from);
        if (at < 0)
            break;
        const QString number = locale.toString(value * factor, 'f', 1);
        result.replace(at, place.size(), number);
        // Moves past the number just written, so the search for the next place starts in the part
        // of the format not yet filled.
        from = at + number.size();
    }
    return result;
}

void QUAbstractAmazonAttributesHolderManagedObject::setWidthLengthHeightString(const QString& text)
{
    // The inverse of widthLengthHeightString: both take the separator and the unit from the same
    // locale. The unit written in the text is skipped, so in a metric locale a bare "25.4" means
    // centimetres.
    const QLocale locale = QUAbstractAmazonAttributesHolderManagedObject::locale();
    const QString separator = locale.decimalPoint();
    // Numbers are runs of digits and decimal separators; everything else
    // between them is skipped.
    QList<double> numbers;
    qsizetype position = 0;
    // Accepts the digits 0 to 9 or the locale's decimal separator. A grouping sign ends a number,
    // so with a point as separator "1,200.5" would be read as 1 and 200.5; this is why the getter
    // leaves grouping out.
    const auto isNumberCharacter = [&](qsizetype at) {
        const QChar c = text.at(at);
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || text.mid(at, separator.size()) == separator;
    };
    // Stops after three numbers and ignores any text behind them.
    while (numbers.size() < 3 && position < text.size()) {
        while (position < text.size() && !isNumberCharacter(position))
            ++position;
        const qsizetype start = position;
        while (position < text.size() && isNumberCharacter(position))
            ++position;
        // No number character was left before the end of the text, so there is nothing more to
        // add.
        if (start == position)
            break;
        bool ok = false;
        const double value = locale.toDouble(text.mid(start, position - start), &ok);
        // A run that is no valid number, such as "1.2.3", counts as 0 but keeps its place, so the
        // numbers after it still go to the right side.
        numbers.append(ok ? value : 0.0);
    }
    // Missing numbers become 0. Empty text therefore sets the three sides to 0, and the getter
    // then returns empty text again.
    while (numbers.size() < 3)
        numbers.append(0.0);
    const double divisor = locale.measurementSystem() == QLocale::MetricSystem ? 2.54 : 1.0;
    // The order is width, length, height, the same as in the text. In metric, "25.4 x 20.32"
    // stores a width of 10, a length of 8 and a height of 0.
    setValueForKey(numbers.at(0) / divisor, Keys::BoxWidthInInchesKey);
    setValueForKey(numbers.at(1) / divisor, Keys::BoxLengthInInchesKey);
    setValueForKey(numbers.at(2) / divisor, Keys::BoxHeightInInchesKey);
}

// ---- Drawing information ----------------------------------------------------

const QUCoverDrawingInformationByPhysicalFormat*
QUAbstractAmazonAttributesHolderManagedObject::coverDrawingInformation() const
{
    // Looked up on first use and kept. Null means "not looked up", so a lookup that finds nothing
    // is repeated on the next call. The pointer is borrowed: this object does not delete it.
    if (!cachedCoverDrawingInformation_)
        cachedCoverDrawingInformation_ =
            QUCoverDrawingInformationByPhysicalFormat::coverDrawingInformationForAbstractAmazonAttributesHolder(*this);
    return cachedCoverDrawingInformation_;
}

void QUAbstractAmazonAttributesHolderManagedObject::didChangeValueForKey(const QString& key)
{
    // The caches are cleared before the base class is told, so whatever it sets off works out
    // fresh values. They rely on the input lists in registerBehaviour: an input missing there
    // would leave an old value in the cache.
    if (key == QUMediaCoverDrawingInformationTransientAttributeKey)
        cachedCoverDrawingInformation_ = nullptr;
    else if (key == QUAbstractAmazonAttributesHolderRealWorldSizeInInchesKey)
        cachedRealWorldWidthInInches_ = cachedRealWorldHeightInInches_ = 0;
    QUAbstractManagedObject::didChangeValueForKey(key);
}

void QUAbstractAmazonAttributesHolderManagedObject::willTurnIntoFault()
{
    // A fault gives up its loaded values, so what was worked out from them goes too.
    cachedCoverDrawingInformation_ = nullptr;
    cachedRealWorldWidthInInches_ = cachedRealWorldHeightInInches_ = 0;
    QUAbstractManagedObject::willTurnIntoFault();
}

// ---- Cover ------------------------------------------------------------------

QByteArray QUAbstractAmazonAttributesHolderManagedObject::plainCoverImageData() const
{
    // A model without covers has no such relationship, so this is checked before toOne asks for
    // it.
    if (!entity()->relationshipNamed(QUAbstractAmazonAttributesHolderCoverImageRelationshipKey))
        return {};
    auto* cover =
        dynamic_cast<QUCoverImageManagedObject*>(toOne(QUAbstractAmazonAttributesHolderCoverImageRelationshipKey));
    if (!cover)
        return {};
    // Reading has a side effect: with no picture data yet, the cover is asked to load it. The data
    // is read again afterwards and may still be empty; the derived key then gives null, and it
    // lists the cover's image data as an input so that a later arrival counts as a change.
    if (cover->plainCoverImageData().isEmpty())
        cover->createConnectionToLoadCoverImageFromNet();
    return cover->plainCoverImageData();
}

QImage QUAbstractAmazonAttributesHolderManagedObject::placeholderCoverImage() const
{
    // The image name is the type followed by "_placeholderCover". Without a type, or without an
    // image of that name, the result is a null image, which the derived key reports as null.
    const QString type = stringValue(Keys::TypeKey);
    if (type.isEmpty())
        return {};
    const QUImageHolder* image = QUImageHolder::imageHolderForImageName(type + QStringLiteral("_placeholderCover"));
    return image ? image->image() : QImage();
}

// ---- Sort keys --------------------------------------------------------------

QString QUAbstractAmazonAttributesHolderManagedObject::titleForSorting() const
{
    // The three methods from here on use the same QUMediaSortKeys sources as the registered
    // getters, so the rules for these sort texts are kept in that one place.
    return QUMediaSortKeys::titleForSorting(QUMediaSortKeys::sourcesOf(*this));
}

QString QUAbstractAmazonAttributesHolderManagedObject::seriesSingularStringForSorting() const
{
    return QUMediaSortKeys::seriesSingularStringForSorting(QUMediaSortKeys::sourcesOf(*this));
}

QString QUAbstractAmazonAttributesHolderManagedObject::creatorsCompositeStringForSorting() const
{
    return QUMediaSortKeys::creatorsCompositeStringForSorting(QUMediaSortKeys::sourcesOf(*this));
}

QString QUAbstractAmazonAttributesHolderManagedObject::peopleLastNameFirstForSorting(const QString& key) const
{
    // Works for any key holding people separated by line feeds; the people sort keys are
    // registered with it.
    return BKExtensions::stringByPuttingLastNameFirstForLinefeedSeparatedPeople(stringValue(key));
}

QVariant QUAbstractAmazonAttributesHolderManagedObject::priceForSorting(const QString& key) const
{
    // A missing price gives null and not 0, which keeps "no price" apart from "free". Converting
    // to one currency lets prices from different countries be compared by amount.
    const QString price = stringValue(key);
    if (price.isEmpty())
        return {};
    return BKCurrency::valueInUnitedStatesDollars(price);
}

QVariant QUAbstractAmazonAttributesHolderManagedObject::libraryOfCongressCallNumberForSorting() const
{
    // A missing call number gives null, so the conversion is never run on empty text.
    const QString callNumber = stringValue(Keys::LibraryOfCongressCallNumberKey);
    if (callNumber.isEmpty())
        return {};
    return QUHelpWithSorting::libraryOfCongressCallNumberForSorting(callNumber);
}

QVariant QUAbstractAmazonAttributesHolderManagedObject::valueForKey(const QString& key) const
{
    // Lets any key be asked for with the sorting suffix, as the translated sort descriptors do. If
    // the entity knows no getter, attribute or relationship of that name, the suffix is cut off
    // and the plain key is read. The key gets shorter with each such call, so the recursion ends.
    if (key.endsWith(QUMediaForSortingAttributeKeySuffix) && !entity()->derivedGetter(key)
        && !entity()->attributeNamed(key) && !entity()->relationshipNamed(key))
        return valueForKey(key.chopped(QUMediaForSortingAttributeKeySuffix.size()));
    return QUAbstractManagedObject::valueForKey(key);
}

// ---- Catalogue pages --------------------------------------------------------

void QUAbstractAmazonAttributesHolderManagedObject::setURLOpener(URLOpener opener)
{
    OpenerState& state = openerState();
    QMutexLocker lock(&state.mutex);
    // An empty function restores the desktop's handler.
    state.opener = std::move(opener);
}

bool QUAbstractAmazonAttributesHolderManagedObject::openURL(const QUrl& url)
{
    // Refuses an empty or malformed address before any opener sees it. The result tells the caller
    // whether something opened, which buyOnAmazon uses to choose its next step.
    if (url.isEmpty() || !url.isValid())
        return false;
    // The opener is copied under the lock and called after it is released. QMutex is not recursive
    // by default, so an opener that itself called setURLOpener while the lock was held would block
    // for good.
    URLOpener opener;
    {
        OpenerState& state = openerState();
        QMutexLocker lock(&state.mutex);
        opener = state.opener;
    }
    return opener ? opener(url) : QDesktopServices::openUrl(url);
}

QString QUAbstractAmazonAttributesHolderManagedObject::publicPageURL() const
{
    // Hands over the identifiers the object has. The UPC is left empty because the attributes
    // above include none.
    return CatalogueStores::publicURLToViewMedium({.mediumType = stringValue(Keys::TypeKey),
                                                   .isbn = stringValue(Keys::IsbnKey),
                                                   .ean = stringValue(Keys::EanKey),
                                                   .upc = {},
                                                   .asin = stringValue(Keys::AsinKey)});
}

QString QUAbstractAmazonAttributesHolderManagedObject::publicURLForCreator(const QString& creator) const
{
    return CatalogueStores::publicURLToViewMediaInMediumTypeWithCreator(stringValue(Keys::TypeKey), creator);
}

QString QUAbstractAmazonAttributesHolderManagedObject::publicURLForTitle(const QString& title) const
{
    return CatalogueStores::publicURLToViewMediaInMediumTypeWithTitle(stringValue(Keys::TypeKey), title);
}

void QUAbstractAmazonAttributesHolderManagedObject::viewOnAmazon() const
{
    const QString page = publicPageURL();
    // Without a page for the item itself, a search by title takes its place; if the title is empty
    // too, nothing opens.
    if (page.isEmpty()) {
        viewOnAmazonUsingTitleString(stringValue(Keys::TitleKey));
        return;
    }
    openURL(QUrl(page));
}

void QUAbstractAmazonAttributesHolderManagedObject::buyOnAmazon() const
{
    // Tries a buy page first and falls back to the item's public page. The fallback is used when
    // there is no item number or when the buy page was made but did not open.
    const QString asin = stringValue(Keys::AsinKey);
    if (!asin.isEmpty()) {
        Error error;
        const QString path = CatalogueStores::pathForHTMLFileToBuyMediumOnAmazonWithASIN(
            asin, stringValue(Keys::TitleKey), countryCode(), &error);
        // Failing to make the page ends the attempt with a message, without the fallback.
        if (path.isEmpty()) {
            // The user asked to buy and nothing will open: say why.
            qCWarning(lcModel).noquote() << "Buy page:" << error.plainDescription();
            // The alert needs a library context with a document and a user interface. Where one of
            // these is missing, as for an object outside such a context, the log line above is the
            // only report.
            auto* library = qobject_cast<QULibraryManagedObjectContext*>(managedObjectContext());
            LibraryServices* document = library ? library->libraryDocument() : nullptr;
            // Prefers advice on what to do and gives the reason for the failure when there is
            // none.
            const QString detail = error.localizedRecoverySuggestion().isEmpty() ? error.localizedFailureReason()
                                                                                 : error.localizedRecoverySuggestion();
            if (document && document->userInterface())
                document->userInterface()->alert(UserInterface::AlertStyle::Warning, error.localizedDescription(),
                                                 detail, {LocalizedStrings::localizedString(QStringLiteral("OK"))});
            return;
        }
        if (openURL(QUrl::fromLocalFile(path)))
            return;
    }
    viewOnAmazon();
}

void QUAbstractAmazonAttributesHolderManagedObject::viewOnAmazonWorksOfSingleCreatorString(const QString& creator) const
{
    if (creator.isEmpty())
        return;
    openURL(QUrl(publicURLForCreator(creator)));
}

void QUAbstractAmazonAttributesHolderManagedObject::viewOnAmazonUsingTitleString(const QString& title) const
{
    if (title.isEmpty())
        return;
    openURL(QUrl(publicURLForTitle(title)));
}

// ---- Record and deletion ----------------------------------------------------

QVariantMap QUAbstractAmazonAttributesHolderManagedObject::attributeDictionary() const
{
    // The dictionary is built from the same record as holderRecord, so the two cannot differ in
    // content.
    return holderRecord().dictionary();
}

QUAbstractManagedObject::DeletionRecord QUAbstractAmazonAttributesHolderManagedObject::holderRecord() const
{
    DeletionRecord record;
    // The base class is named explicitly. This class's own attributeDictionary calls holderRecord,
    // so an unqualified call would recurse without end.
    record.before = QUAbstractManagedObject::attributeDictionary();
    record.entity = entity();
    // Values are stored without their names, by position in the entity's attribute list. A null
    // value is still added, because leaving one out would shift the values behind it to the wrong
    // attributes.
    const std::vector<const AttributeDescription*>& attributes = entity()->attributes();
    record.values.reserve(attributes.size());
    for (const AttributeDescription* attribute : attributes)
        record.values.push_back(valueForKey(attribute->name()));
    if (entity()->relationshipNamed(QUAbstractAmazonAttributesHolderCoverImageRelationshipKey)) {
        // The cover is recorded by its UUID under the relationship's name plus a suffix, not as an
        // object. Without a cover there is no entry.
        if (auto* cover = dynamic_cast<QUAbstractManagedObject*>(
                toOne(QUAbstractAmazonAttributesHolderCoverImageRelationshipKey)))
            record.after.insert(QUAbstractAmazonAttributesHolderCoverImageRelationshipKey
                                    + QUAbstractManagedObjectUUIDStringAttributeKeySuffix,
                                cover->uuidString());
    }
    return record;
}

bool QUAbstractAmazonAttributesHolderManagedObject::userRequestsDelete()
{
    // The cover is fetched before the deletion, since afterwards the relationship may no longer
    // lead to it.
    QUAbstractManagedObject* cover = nullptr;
    if (entity()->relationshipNamed(QUAbstractAmazonAttributesHolderCoverImageRelationshipKey))
        cover =
            dynamic_cast<QUAbstractManagedObject*>(toOne(QUAbstractAmazonAttributesHolderCoverImageRelationshipKey));
    // If the holder is not deleted, the cover is left alone.
    if (!QUAbstractManagedObject::userRequestsDelete())
        return false;
    // The cover's own answer is not passed on: the result tells only that the holder's deletion
    // went through.
    if (cover)
        cover->userRequestsDelete();
    return true;
}
