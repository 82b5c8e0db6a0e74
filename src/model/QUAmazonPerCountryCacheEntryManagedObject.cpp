/*
 * Keeps the catalogue's latest answer for one product number in one country as a stored entry, and
 * carries each new answer on to the library items with that number. An answer normally enters
 * through updateAllMediaMatchingASINInItemDictionary, which finds or makes the entry, merges the
 * items and then the entry's own values, replaces the review and synopsis texts, and last marks
 * the entry as fetched. The order matters: the merge tells a user's edit from an old catalogue
 * value by comparing the item with what the entry still holds from the answer before. Inserting or
 * reverting an item runs the same path first and then copies the entry's values over that item.
 * Similar products are refreshed by a separate call.
 */
#include "QUAmazonPerCountryCacheEntryManagedObject.h"

#include "AttributeDescription.h"
#include "EntityDescription.h"
#include "FetchRequest.h"
#include "LibraryServices.h"
#include "LocalizedStrings.h"
#include "ManagedObjectContext.h"
#include "ManagedObjectModel.h"
#include "ModelLogging.h"
#include "PersistentStoreCoordinator.h"
#include "Predicate.h"
#include "PropertyList.h"
#include "QUAmazonItemDictionaryKeys.h"
#include "QUCoverImageManagedObject.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "QUOrderedRichTextContainerManagedObject.h"
#include "QURecommendationManagedObject.h"
#include "QUReviewManagedObject.h"
#include "QUShelf.h"
#include "QUSynopsisManagedObject.h"
#include "UndoManager.h"
#include "UserInterface.h"
#include "VariantValues.h"

#include <QDebug>

using Type = AttributeDescription::Type;
namespace Keys = QUAmazonItemDictionaryKeys;

namespace {

// Read from a new item for the name of its undo action; when it is empty the plain title stands
// in.
const QString BestKnownTitleKey = QStringLiteral("bestKnownTitle");

// Null for a null context and for one that is not the library's, so callers test the result before
// they alert or register undo.
LibraryServices* documentOf(ManagedObjectContext* context)
{
    auto* library = dynamic_cast<QULibraryManagedObjectContext*>(context);
    return library ? library->libraryDocument() : nullptr;
}

// The log gets every error, the alert needs a document with a user interface. It does not stop
// anything: callers return their own empty result afterwards.
void presentError(const Error& error, ManagedObjectContext* context)
{
    qCWarning(lcModel).noquote() << "Catalogue cache:" << error.plainDescription();
    LibraryServices* document = documentOf(context);
    if (document && document->userInterface())
        document->userInterface()->alert(UserInterface::AlertStyle::Warning, error.localizedDescription(),
                                         error.localizedRecoverySuggestion(), {QULocalizedString("OK")});
}

// Tests for a null context and a missing coordinator too, so callers can use it as their one guard
// before they fetch or insert objects of the entity.
bool hasEntity(ManagedObjectContext* context, const QString& name)
{
    return context && context->persistentStoreCoordinator()
        && context->persistentStoreCoordinator()->managedObjectModel()->entityNamed(name);
}

// A new cover holding the dictionary's values for the cover's attributes;
// none when the dictionary names no cover at all.
ManagedObject* newCoverImageFromDictionary(const QVariantMap& dictionary, ManagedObjectContext* context)
{
    if (!hasEntity(context, QUCoverImageEntityName))
        return nullptr;
    const EntityDescription* coverEntity =
        context->persistentStoreCoordinator()->managedObjectModel()->entityNamed(QUCoverImageEntityName);
    QVariantMap values;
    // Goes by the cover's attributes rather than the dictionary's keys, so the product values in
    // the same dictionary are passed over.
    for (const AttributeDescription* attribute : coverEntity->attributes()) {
        // A UUID identifies one object, so one found in the dictionary must not be given to the
        // new cover.
        if (attribute->name() == QUAbstractManagedObjectUUIDStringAttributeKey)
            continue;
        const auto found = dictionary.constFind(attribute->name());
        if (found != dictionary.constEnd() && !QUAmazonPerCountryCacheEntryManagedObject::isBlank(*found))
            values.insert(attribute->name(), *found);
    }
    // The object is inserted only once there is something to put in it. A dictionary whose cover
    // keys are all blank therefore leaves no empty cover in the context.
    if (values.isEmpty())
        return nullptr;
    ManagedObject* cover = context->insertNewObject(QUCoverImageEntityName);
    cover->setValuesForKeys(values);
    return cover;
}

// The dictionary's values for `entity`'s attributes, as that entity stores them.
QVariantMap valuesForEntity(const QVariantMap& dictionary, const EntityDescription* entity)
{
    // Unlike the cover's values, blank ones are kept: a key the answer holds as empty is passed
    // on, while a key the answer lacks does not appear and leaves the object's value alone.
    QVariantMap values;
    for (auto it = dictionary.constBegin(); it != dictionary.constEnd(); ++it) {
        if (it.key() == QUAbstractManagedObjectUUIDStringAttributeKey || !entity->attributeNamed(it.key()))
            continue;
        values.insert(it.key(), it.value());
    }
    return values;
}

// The value as `attribute` would store it, so that numbers of different
// widths and the like compare equal.
QVariant stored(const AttributeDescription* attribute, const QVariant& value)
{
    // Missing stays missing, so that callers can still tell "no value" from a value coerced to
    // something.
    if (!value.isValid())
        return value;
    bool ok = true;
    const QVariant coerced = attribute->coerce(value, &ok);
    // A value the attribute cannot take comes back as it was, so the comparison still has
    // something to work with.
    return ok ? coerced : value;
}

bool sameValue(const QVariant& left, const QVariant& right)
{
    // A missing value matches only another missing one. Callers that want missing and empty text
    // to count alike test isBlank as well.
    if (left.isValid() != right.isValid())
        return false;
    return left == right;
}

// A number equal to zero. A Boolean "no" is not: it is a choice made, not
// a value still missing.
bool isZeroNumber(const QVariant& value)
{
    return VariantValues::isNumber(value) && value.metaType().id() != QMetaType::Bool && value.toDouble() == 0.0;
}

}  // namespace

QUAmazonPerCountryCacheEntryManagedObject::QUAmazonPerCountryCacheEntryManagedObject() = default;
QUAmazonPerCountryCacheEntryManagedObject::~QUAmazonPerCountryCacheEntryManagedObject() = default;

LibraryModel::EntityClass QUAmazonPerCountryCacheEntryManagedObject::entityClass()
{
    return {&QUAmazonPerCountryCacheEntryManagedObject::defineEntity,
            &QUAmazonPerCountryCacheEntryManagedObject::registerBehaviour};
}

// The keys listed here get the getter and setter that registerBehaviour installs. A start date
// whose key is left out would have neither.
const QStringList& QUAmazonPerCountryCacheEntryManagedObject::startLookupDateKeys()
{
    static const QStringList keys = {QUAmazonPerCountryCacheEntryLastStartLookupDateKey,
                                     QUAmazonPerCountryCacheEntryLastPricesStartLookupDateKey,
                                     QUAmazonPerCountryCacheEntryLastRecommendationsStartLookupDateKey,
                                     QUAmazonPerCountryCacheEntryLastReviewsStartLookupDateKey,
                                     QUAmazonPerCountryCacheEntryLastSynopsesStartLookupDateKey};
    return keys;
}

void QUAmazonPerCountryCacheEntryManagedObject::defineEntity(ManagedObjectModel& model)
{
    EntityDescription& entity = model.addEntity(QUAmazonPerCountryCacheEntryEntityName);
    // The product number and country code, by which entries are found, are not added below; they
    // come with the superentity.
    entity.setSuperentityName(QUAbstractAmazonAttributesHolderEntityName);
    entity.addAttribute(QUAmazonPerCountryCacheEntryHasEverBeenFetchedAttributeKey, Type::Boolean);
    for (const QString& key : {QUAmazonPerCountryCacheEntryLastLookupDateAttributeKey,
                               QUAmazonPerCountryCacheEntryLastPricesLookupDateAttributeKey,
                               QUAmazonPerCountryCacheEntryLastRecommendationsLookupDateAttributeKey,
                               QUAmazonPerCountryCacheEntryLastReviewsLookupDateAttributeKey,
                               QUAmazonPerCountryCacheEntryLastSynopsesLookupDateAttributeKey})
        entity.addAttribute(key, Type::Date);

    // The items: optional on both sides, an entry stays while nothing
    // points to it (refreshes of similar products use it too).
    if (EntityDescription* medium = model.entityNamed(QUMediumEntityName)) {
        // The item's side is to-one and the entry's to-many, so an item has at most one entry
        // while an entry may serve several items. Both sides are added here, each naming the other
        // as its inverse. The medium entity must already be in the model, or neither side is made.
        medium
            ->addRelationship(QUMediaAmazonPerCountryCacheEntryRelationshipKey, QUAmazonPerCountryCacheEntryEntityName,
                              false)
            .setInverseName(QUAmazonPerCountryCacheEntryManagedObjectMediaRelationshipKey);
        entity.addRelationship(QUAmazonPerCountryCacheEntryManagedObjectMediaRelationshipKey, QUMediumEntityName, true)
            .setInverseName(QUMediaAmazonPerCountryCacheEntryRelationshipKey);
    }
    // The children: required on their side, so a review, synopsis or
    // similar product the entry lets go of goes by itself.
    const QList<std::pair<QString, QString>> children = {
        {QUAmazonPerCountryCacheEntryManagedObjectReviewsRelationshipKey, QUReviewEntityName},
        {QUAmazonPerCountryCacheEntryManagedObjectSynopsesRelationshipKey, QUSynopsisEntityName},
        {QUAmazonPerCountryCacheEntryManagedObjectRecommendationsRelationshipKey, QURecommendationEntityName},
    };
    // A child entity must also be defined before this runs. If it is absent, or already has an
    // owner relationship, its pair is left out, which is why the accessors and updates below check
    // for each relationship before using it.
    for (const auto& [relationship, childEntityName] : children) {
        EntityDescription* child = model.entityNamed(childEntityName);
        if (!child || child->relationshipNamed(QUAmazonPerCountryCacheEntryOwnerRelationshipKey))
            continue;
        entity.addRelationship(relationship, childEntityName, true)
            .setInverseName(QUAmazonPerCountryCacheEntryOwnerRelationshipKey);
        child
            ->addRelationship(QUAmazonPerCountryCacheEntryOwnerRelationshipKey, QUAmazonPerCountryCacheEntryEntityName,
                              false)
            .setInverseName(relationship)
            .setOptional(false);
    }
}

void QUAmazonPerCountryCacheEntryManagedObject::registerBehaviour(ManagedObjectModel& model)
{
    EntityDescription* entity = model.entityNamed(QUAmazonPerCountryCacheEntryEntityName);
    // Needs the entity that defineEntity adds, so it has to run after it; in a model without the
    // entity there is nothing to set up.
    if (!entity)
        return;
    entity->setFactory([] { return new QUAmazonPerCountryCacheEntryManagedObject; });
    for (const QString& key : startLookupDateKeys()) {
        // Start dates are not attributes of the entity, so key-value access needs this getter and
        // the setter below. Both closures hold their own copy of the key.
        entity->addDerivedKey(key, [key](const ManagedObject& object) -> QVariant {
            const QDateTime date =
                dynamic_cast<const QUAmazonPerCountryCacheEntryManagedObject&>(object).startLookupDate(key);
            // An invalid date is turned into an empty value, because a QVariant wrapping an
            // invalid QDateTime would itself count as valid.
            return date.isValid() ? QVariant(date) : QVariant();
        });
        entity->setCustomSetter(key, [key](ManagedObject& object, const QVariant& value) {
            // A value that is not a date converts to an invalid QDateTime, which
            // setStartLookupDate takes as a request to clear the date.
            dynamic_cast<QUAmazonPerCountryCacheEntryManagedObject&>(object).setStartLookupDate(key,
                                                                                                value.toDateTime());
        });
    }
}

// ---- Values -------------------------------------------------------------------

bool QUAmazonPerCountryCacheEntryManagedObject::hasEverBeenFetched() const
{
    // A flag that was never set converts to false, so a new entry starts with the rules for a
    // first answer.
    return valueForKey(QUAmazonPerCountryCacheEntryHasEverBeenFetchedAttributeKey).toBool();
}

// An empty list when the model has no such relationship, since defineEntity adds it only along
// with the medium entity. The three accessors below do the same for the children.
QList<ManagedObject*> QUAmazonPerCountryCacheEntryManagedObject::media() const
{
    return entity()->relationshipNamed(QUAmazonPerCountryCacheEntryManagedObjectMediaRelationshipKey)
        ? toMany(QUAmazonPerCountryCacheEntryManagedObjectMediaRelationshipKey)
        : QList<ManagedObject*>();
}

QList<ManagedObject*> QUAmazonPerCountryCacheEntryManagedObject::reviews() const
{
    return entity()->relationshipNamed(QUAmazonPerCountryCacheEntryManagedObjectReviewsRelationshipKey)
        ? toMany(QUAmazonPerCountryCacheEntryManagedObjectReviewsRelationshipKey)
        : QList<ManagedObject*>();
}

QList<ManagedObject*> QUAmazonPerCountryCacheEntryManagedObject::synopses() const
{
    return entity()->relationshipNamed(QUAmazonPerCountryCacheEntryManagedObjectSynopsesRelationshipKey)
        ? toMany(QUAmazonPerCountryCacheEntryManagedObjectSynopsesRelationshipKey)
        : QList<ManagedObject*>();
}

QList<ManagedObject*> QUAmazonPerCountryCacheEntryManagedObject::recommendations() const
{
    return entity()->relationshipNamed(QUAmazonPerCountryCacheEntryManagedObjectRecommendationsRelationshipKey)
        ? toMany(QUAmazonPerCountryCacheEntryManagedObjectRecommendationsRelationshipKey)
        : QList<ManagedObject*>();
}

void QUAmazonPerCountryCacheEntryManagedObject::setStartLookupDate(const QString& key, const QDateTime& date)
{
    // The change is announced around the edit of startDates_ because no stored attribute changes
    // that could announce it.
    willChangeValueForKey(key);
    // The map holds valid dates only; an invalid one removes the key instead of being stored.
    if (date.isValid())
        startDates_.insert(key, date);
    else
        startDates_.remove(key);
    didChangeValueForKey(key);
}

void QUAmazonPerCountryCacheEntryManagedObject::willTurnIntoFault()
{
    // The start dates live in memory and not in the store, so they go when the object gives up its
    // values.
    startDates_.clear();
    QUAbstractAmazonAttributesHolderManagedObject::willTurnIntoFault();
}

QVariantMap QUAmazonPerCountryCacheEntryManagedObject::attributeDictionary() const
{
    QVariantMap record = QUAbstractAmazonAttributesHolderManagedObject::attributeDictionary();
    QStringList relationships;
    for (const QString& name : {QUAmazonPerCountryCacheEntryManagedObjectRecommendationsRelationshipKey,
                                QUAmazonPerCountryCacheEntryManagedObjectReviewsRelationshipKey,
                                QUAmazonPerCountryCacheEntryManagedObjectSynopsesRelationshipKey}) {
        // An empty relationship is left out altogether, so the record has no key for it rather
        // than an empty list.
        if (entity()->relationshipNamed(name) && !toMany(name).isEmpty())
            relationships.append(name);
    }
    // No attribute keys are passed: this step adds just the children, as UUID strings under the
    // relationship's name with its suffix. Their own contents are not part of this record.
    addToAttributeDictionary(record, {}, relationships);
    return record;
}

bool QUAmazonPerCountryCacheEntryManagedObject::userRequestsDelete()
{
    // Gathered before the base acts, because a deletion may empty the relationships and the
    // children could then no longer be found.
    const QList<ManagedObject*> children = recommendations() + reviews() + synopses();
    // When the base declines, nothing has been touched yet and the children stay too.
    if (!QUAbstractAmazonAttributesHolderManagedObject::userRequestsDelete())
        return false;
    // Entries and their children are never deleted by the user's hand as
    // such, so the base leaves them: they go here.
    for (ManagedObject* child : children) {
        // The child's own request comes first so that it can take its dependents along. It may
        // decline, or delete the child itself, hence the test before the plain delete that
        // follows.
        if (auto* managed = dynamic_cast<QUAbstractManagedObject*>(child))
            managed->userRequestsDelete();
        if (!child->isDeleted())
            managedObjectContext()->deleteObject(child);
    }
    if (!isDeleted())
        managedObjectContext()->deleteObject(this);
    return true;
}

// ---- Finding ------------------------------------------------------------------

QUAmazonPerCountryCacheEntryManagedObject* QUAmazonPerCountryCacheEntryManagedObject::amazonPerCountryCacheForASIN(
    const QString& asin, const QString& countryCode, ManagedObjectContext* context, bool createIfNeeded, bool* isNew)
{
    // Cleared before the first return, so the caller gets a definite answer on the paths that fail
    // or find an existing entry as well.
    if (isNew)
        *isNew = false;
    // The country must have exactly two characters: "us" passes, "usa" and an empty code give
    // null. Without these checks an entry could be made that stands for no product or no country.
    if (asin.isEmpty() || countryCode.size() != 2 || !hasEntity(context, QUAmazonPerCountryCacheEntryEntityName))
        return nullptr;
    FetchRequest request(QUAmazonPerCountryCacheEntryEntityName);
    // Both comparisons ignore case, so an entry stored with "us" is found for "US" and no second
    // one is made.
    request.setPredicate(Predicate::andPredicate(
        {Predicate::compare(Keys::CountryCodeKey, Predicate::Operator::EqualTo, countryCode,
                            Predicate::CaseInsensitive),
         Predicate::compare(Keys::AsinKey, Predicate::Operator::EqualTo, asin, Predicate::CaseInsensitive)}));
    Error error;
    const QList<ManagedObject*> found = context->executeFetchRequest(request, &error);
    if (error) {
        presentError(error, context);
        return nullptr;
    }
    // The usual case returns at once and does not link items. Callers that depend on the links
    // make them themselves, through linkOwnedMedia or _updateMedium.
    if (found.size() == 1)
        return dynamic_cast<QUAmazonPerCountryCacheEntryManagedObject*>(found.first());
    if (found.isEmpty() && !createIfNeeded)
        return nullptr;

    QUAmazonPerCountryCacheEntryManagedObject* entry = nullptr;
    // With several matches the last of the result is used, even when createIfNeeded is false. The
    // others stay in the store, and their object IDs go into the log.
    if (!found.isEmpty()) {
        QStringList descriptions;
        for (const ManagedObject* object : found)
            descriptions.append(object->objectID().uriString());
        qCWarning(lcModel).noquote()
            << QStringLiteral("The catalogue cache holds several entries (%1) for one product in one country; "
                              "the last one is kept")
                   .arg(descriptions.join(QStringLiteral(", ")));
        entry = dynamic_cast<QUAmazonPerCountryCacheEntryManagedObject*>(found.last());
    } else {
        entry = dynamic_cast<QUAmazonPerCountryCacheEntryManagedObject*>(
            context->insertNewObject(QUAmazonPerCountryCacheEntryEntityName));
        if (!entry)
            return nullptr;
        // Number and country must be set before linkOwnedMedia, which reads them to search for the
        // items.
        entry->setValueForKey(asin, Keys::AsinKey);
        entry->setValueForKey(countryCode, Keys::CountryCodeKey);
        if (isNew)
            *isNew = true;
    }
    entry->linkOwnedMedia();
    return entry;
}

QList<QUMedia*> QUAmazonPerCountryCacheEntryManagedObject::_allMediaWeShouldOwn() const
{
    ManagedObjectContext* context = managedObjectContext();
    const QString asin = valueForKey(Keys::AsinKey).toString();
    // An entry without a number owns no items; a search for an empty number would say nothing
    // about which product is meant.
    if (asin.isEmpty() || !hasEntity(context, QUMediumEntityName))
        return {};
    FetchRequest request(QUMediumEntityName);
    // The fetch goes by number alone; the country is tested below in code, since a missing country
    // has to match as well.
    request.setPredicate(
        Predicate::compare(Keys::AsinKey, Predicate::Operator::EqualTo, asin, Predicate::CaseInsensitive));
    Error error;
    const QList<ManagedObject*> found = context->executeFetchRequest(request, &error);
    if (error) {
        presentError(error, context);
        return {};
    }
    // The stored country: the holder reads a missing one as "us", but an
    // item without a country belongs to whichever entry has its number.
    const QString country = primitiveValueForKey(Keys::CountryCodeKey).toString();
    QList<QUMedia*> media;
    for (ManagedObject* object : found) {
        auto* medium = dynamic_cast<QUMedia*>(object);
        if (!medium)
            continue;
        const QString itemCountry = medium->primitiveValueForKey(Keys::CountryCodeKey).toString();
        // For an entry of "us", items with the country "US" or with none are taken and one with
        // "de" is not.
        if (itemCountry.isEmpty() || itemCountry.compare(country, Qt::CaseInsensitive) == 0)
            media.append(medium);
    }
    return media;
}

void QUAmazonPerCountryCacheEntryManagedObject::linkOwnedMedia()
{
    if (!entity()->relationshipNamed(QUAmazonPerCountryCacheEntryManagedObjectMediaRelationshipKey))
        return;
    for (QUMedia* medium : _allMediaWeShouldOwn()) {
        // Items already linked are not written again, so a repeated call does not mark them as
        // changed. An item without a country matches the entries of several countries and ends up
        // with the one that linked it last.
        if (medium->toOne(QUMediaAmazonPerCountryCacheEntryRelationshipKey) != this)
            medium->setToOne(this, QUMediaAmazonPerCountryCacheEntryRelationshipKey);
    }
}

// ---- Merging ------------------------------------------------------------------

void QUAmazonPerCountryCacheEntryManagedObject::_updateMedium(QUMedia* medium, const QVariantMap& dictionary,
                                                              ManagedObject* newCoverImage, UpdateType updateType)
{
    if (!medium)
        return;
    // Linked in every update mode, so an item handed in directly, such as a newly inserted one,
    // gets its entry here.
    if (medium->entity()->relationshipNamed(QUMediaAmazonPerCountryCacheEntryRelationshipKey)
        && medium->toOne(QUMediaAmazonPerCountryCacheEntryRelationshipKey) != this)
        medium->setToOne(this, QUMediaAmazonPerCountryCacheEntryRelationshipKey);

    // Only stored attributes that item and entry both have are merged. The UUID is left out
    // because the item must keep its own identity.
    for (const AttributeDescription* attribute : medium->entity()->attributes()) {
        const QString& key = attribute->name();
        if (key == QUAbstractManagedObjectUUIDStringAttributeKey || attribute->isTransient()
            || !entity()->attributeNamed(key))
            continue;
        // Primitive values show what is really stored. The accessors may put a default in place of
        // a missing value, and the rules below depend on seeing that it is missing.
        const QVariant current = medium->primitiveValueForKey(key);
        const QVariant old = primitiveValueForKey(key);
        switch (updateType) {
        case UpdateType::Revert:
            // The entry's value replaces the item's without any test, so the user's changes go,
            // and a value the entry lacks is emptied on the item.
            medium->setValueForKey(old, key);
            break;
        case UpdateType::FirstAnswer: {
            // A first answer only fills gaps, as there is no earlier answer to compare with. With
            // 12 in the answer, an item holding nothing or 0 gets 12, and one holding 9 keeps 9.
            const QVariant fresh = stored(attribute, dictionary.value(key));
            if (!isBlank(current) && !isZeroNumber(current))
                break;
            // A blank answer must not turn a stored zero into nothing.
            if (isBlank(fresh))
                break;
            medium->setValueForKey(fresh, key);
            break;
        }
        case UpdateType::LaterAnswer: {
            // A key that is absent or has no value means the answer says nothing about it, not
            // that the catalogue emptied it.
            if (!dictionary.contains(key) || !dictionary.value(key).isValid())
                break;
            const QVariant fresh = stored(attribute, dictionary.value(key));
            // The catalogue has not changed its value since the last answer, so whatever the item
            // holds stays. Missing and empty count as the same here.
            if (sameValue(fresh, old) || (isBlank(fresh) && isBlank(old)))
                break;
            // Say the entry holds 10 and the answer 12: an item with 10 moves to 12, while one
            // with 11 was changed by the user and stays at 11.
            if (!isBlank(current)) {
                // Only a value the user has not changed follows the catalogue.
                if (old.isValid() && sameValue(current, old))
                    medium->setValueForKey(fresh, key);
            } else if (!old.isValid() || isBlank(old)) {
                // The catalogue had no value before, so the item's blank is a gap to fill. Had the
                // entry held one, the blank would mean that the user cleared it, and it would stay
                // blank.
                medium->setValueForKey(fresh, key);
            }
            break;
        }
        }
    }

    if (medium->entity()->relationshipNamed(QUAbstractAmazonAttributesHolderCoverImageRelationshipKey)) {
        ManagedObject* entryCover =
            entity()->relationshipNamed(QUAbstractAmazonAttributesHolderCoverImageRelationshipKey)
            ? toOne(QUAbstractAmazonAttributesHolderCoverImageRelationshipKey)
            : nullptr;
        ManagedObject* itemCover = medium->toOne(QUAbstractAmazonAttributesHolderCoverImageRelationshipKey);
        // A revert takes the entry's cover and ignores newCoverImage. When the entry has none, the
        // item's cover is removed.
        if (updateType == UpdateType::Revert) {
            if (itemCover != entryCover)
                medium->setToOne(entryCover, QUAbstractAmazonAttributesHolderCoverImageRelationshipKey);
        } else if (newCoverImage && itemCover != newCoverImage) {
            // A cover the user dragged in stays, unless it is the entry's own.
            const bool draggedIn =
                itemCover && itemCover->valueForKey(QUCoverImageIsCoverImageDraggedInAttributeKey).toBool();
            if (!itemCover || !draggedIn || itemCover == entryCover)
                medium->setToOne(newCoverImage, QUAbstractAmazonAttributesHolderCoverImageRelationshipKey);
        }
    }

    // Written after the merge in every mode, since the merge would leave a filled field as it is.
    // An item that had no country thereby takes this entry's and no longer matches entries of
    // other countries.
    medium->setValueForKey(primitiveValueForKey(Keys::AsinKey), Keys::AsinKey);
    medium->setValueForKey(primitiveValueForKey(Keys::CountryCodeKey), Keys::CountryCodeKey);
}

void QUAmazonPerCountryCacheEntryManagedObject::updateBasicAttributesFromItemDictionary(
    const QVariantMap& itemDictionary)
{
    ManagedObject* current = entity()->relationshipNamed(QUAbstractAmazonAttributesHolderCoverImageRelationshipKey)
        ? toOne(QUAbstractAmazonAttributesHolderCoverImageRelationshipKey)
        : nullptr;
    // The new cover is made before the comparison, so that both sides hold values in the form in
    // which the cover entity stores them.
    ManagedObject* fresh = newCoverImageFromDictionary(itemDictionary, managedObjectContext());
    ManagedObject* cover = fresh;
    if (fresh && current) {
        bool differs = false;
        for (const AttributeDescription* attribute : fresh->entity()->attributes()) {
            const QString& key = attribute->name();
            // Attributes the answer does not mention are not compared, so extra values on the
            // current cover do not make it look outdated.
            if (key == QUAbstractManagedObjectUUIDStringAttributeKey || !itemDictionary.contains(key))
                continue;
            if (!sameValue(fresh->primitiveValueForKey(key), current->primitiveValueForKey(key))) {
                differs = true;
                break;
            }
        }
        if (!differs) {
            // An answer repeating the same picture keeps the existing object. It is still passed
            // on, so items that lack the cover can receive it.
            managedObjectContext()->deleteObject(fresh);
            cover = current;
        }
    }
    _updateBasicAttributesFromItemDictionary(itemDictionary, cover);
}

void QUAmazonPerCountryCacheEntryManagedObject::_updateBasicAttributesFromItemDictionary(
    const QVariantMap& itemDictionary, ManagedObject* newCoverImage)
{
    // The items first: a later answer compares them with the catalogue's
    // previous values, which are still the entry's.
    const UpdateType updateType = hasEverBeenFetched() ? UpdateType::LaterAnswer : UpdateType::FirstAnswer;
    for (QUMedia* medium : _allMediaWeShouldOwn())
        _updateMedium(medium, itemDictionary, newCoverImage, updateType);
    // From here on the entry holds the new answer, which is what the next one will be compared
    // with.
    setValuesForKeys(valuesForEntity(itemDictionary, entity()));
    // The entry's cover changes after the items for the same reason: _updateMedium compares each
    // item's cover with the one the entry had until now.
    if (newCoverImage && entity()->relationshipNamed(QUAbstractAmazonAttributesHolderCoverImageRelationshipKey)
        && toOne(QUAbstractAmazonAttributesHolderCoverImageRelationshipKey) != newCoverImage)
        setToOne(newCoverImage, QUAbstractAmazonAttributesHolderCoverImageRelationshipKey);
}

void QUAmazonPerCountryCacheEntryManagedObject::replaceChildren(const QString& relationship,
                                                                const QList<ManagedObject*>& children)
{
    if (!entity()->relationshipNamed(relationship))
        return;
    // The old children lose their required owner and go by themselves.
    setToMany(children, relationship);
}

void QUAmazonPerCountryCacheEntryManagedObject::replaceTexts(const QVariantMap& itemDictionary, const QString& key,
                                                             const QString& relationship, const QString& textEntityName)
{
    ManagedObjectContext* context = managedObjectContext();
    // Checked before any text is inserted, because texts made without the relationship would have
    // no owner to go to.
    if (!entity()->relationshipNamed(relationship) || !hasEntity(context, textEntityName))
        return;
    // The item dictionary holds the list as property-list values; text or
    // data is read as a property list.
    QVariantList records;
    // An answer without this key leaves the list of records empty, and the entry then ends up with
    // no texts of this kind.
    const QVariant value = itemDictionary.value(key);
    if (value.metaType().id() == QMetaType::QVariantList) {
        records = value.toList();
    } else if (!isBlank(value)) {
        const QByteArray data =
            value.metaType().id() == QMetaType::QByteArray ? value.toByteArray() : value.toString().toUtf8();
        Error parseError;
        const std::optional<QVariant> read = PropertyList::read(data, &parseError);
        if (!read) {
            presentError(Error::make(QStringLiteral("Local"), 0, parseError.localizedDescription()), context);
        } else {
            // A property list that is something other than a list converts to an empty one.
            records = read->toList();
        }
    }

    const bool isReview = textEntityName == QUReviewEntityName;
    QList<ManagedObject*> texts;
    // Counts the texts made rather than the records read, so a skipped record leaves no gap: of a
    // dictionary, a string and a dictionary, the two texts get 0 and 1.
    int order = 0;
    for (const QVariant& recordValue : records) {
        if (recordValue.metaType().id() != QMetaType::QVariantMap)
            continue;
        const QVariantMap record = recordValue.toMap();
        ManagedObject* text = context->insertNewObject(textEntityName);
        text->setValueForKey(order++, QUOrderedRichTextContainerOrderAttributeKey);
        // Reviews and synopses share the source attribute, but a review fills it with the
        // customer's ID and a synopsis with the name of its source.
        text->setValueForKey(record.value(isReview ? Keys::ReviewCustomerIdKey : Keys::ReviewSourceKey),
                             QUOrderedRichTextContainerSourceAttributeKey);
        text->setValueForKey(record.value(Keys::ReviewContentKey), QURichTextContainerHtmlStringAttributeKey);
        if (isReview) {
            text->setValueForKey(record.value(Keys::ReviewSummaryKey), QUReviewSummaryAttributeKey);
            const QVariant rating = record.value(Keys::ReviewRatingKey);
            bool ok = false;
            // A rating that is missing or not a number leaves the attribute unset instead of
            // recording zero stars.
            const double stars = rating.toDouble(&ok);
            if (ok)
                text->setValueForKey(stars, QUReviewRatingAttributeKey);
        }
        texts.append(text);
    }
    // This also gives the new texts their required owner; until then they belong to no entry.
    replaceChildren(relationship, texts);
}

void QUAmazonPerCountryCacheEntryManagedObject::updateReviewsFromItemDictionary(const QVariantMap& itemDictionary)
{
    // Passing no cover leaves the covers of the entry and its items as they are.
    _updateBasicAttributesFromItemDictionary(itemDictionary, nullptr);
    replaceTexts(itemDictionary, Keys::CustomerReviewsKey,
                 QUAmazonPerCountryCacheEntryManagedObjectReviewsRelationshipKey, QUReviewEntityName);
}

void QUAmazonPerCountryCacheEntryManagedObject::updateSynopsesFromItemDictionary(const QVariantMap& itemDictionary)
{
    // Synopses do not touch the basic values, so the items are linked explicitly here; for reviews
    // the basic update does it.
    linkOwnedMedia();
    replaceTexts(itemDictionary, Keys::EditorialReviewsKey,
                 QUAmazonPerCountryCacheEntryManagedObjectSynopsesRelationshipKey, QUSynopsisEntityName);
}

void QUAmazonPerCountryCacheEntryManagedObject::updateRecommendationsFromItemsDictionaries(
    const QList<QVariantMap>& itemDictionaries)
{
    linkOwnedMedia();
    // The whole set is replaced by new objects at each call, and an empty list of dictionaries
    // clears it.
    replaceChildren(QUAmazonPerCountryCacheEntryManagedObjectRecommendationsRelationshipKey,
                    setOfAbstractAmazonAttributesHolderManagedObjectsSubentityNamed(
                        QURecommendationEntityName, itemDictionaries, managedObjectContext()));
}

QList<ManagedObject*>
QUAmazonPerCountryCacheEntryManagedObject::setOfAbstractAmazonAttributesHolderManagedObjectsSubentityNamed(
    const QString& entityName, const QList<QVariantMap>& itemDictionaries, ManagedObjectContext* context,
    qsizetype firstOrder)
{
    if (!hasEntity(context, entityName))
        return {};
    const EntityDescription* entity =
        context->persistentStoreCoordinator()->managedObjectModel()->entityNamed(entityName);
    QList<ManagedObject*> objects;
    for (qsizetype index = 0; index < itemDictionaries.size(); ++index) {
        const QVariantMap& dictionary = itemDictionaries.at(index);
        // The objects are returned without an owner. For an entity that requires one, the caller
        // has to attach them, as updateRecommendationsFromItemsDictionaries does through
        // replaceChildren.
        ManagedObject* object = context->insertNewObject(entityName);
        object->setValuesForKeys(valuesForEntity(dictionary, entity));
        // firstOrder lets a further batch continue the numbering: with 10, the third dictionary
        // (index 2) gets 12.
        if (entity->attributeNamed(QURecommendationOrderAttributeKey))
            object->setValueForKey(int(firstOrder + index), QURecommendationOrderAttributeKey);
        if (entity->relationshipNamed(QUAbstractAmazonAttributesHolderCoverImageRelationshipKey)) {
            if (ManagedObject* cover = newCoverImageFromDictionary(dictionary, context))
                object->setToOne(cover, QUAbstractAmazonAttributesHolderCoverImageRelationshipKey);
        }
        objects.append(object);
    }
    return objects;
}

QUAmazonPerCountryCacheEntryManagedObject*
QUAmazonPerCountryCacheEntryManagedObject::updateAllMediaMatchingASINInItemDictionary(const QVariantMap& itemDictionary,
                                                                                      const QString& countryCode,
                                                                                      ManagedObjectContext* context)
{
    if (itemDictionary.isEmpty())
        return nullptr;
    // The answer's own country wins over the argument: "de" in the answer with "us" passed in
    // gives the entry for "de". The argument counts only when the key is absent.
    const QString country = itemDictionary.value(Keys::CountryCodeKey, countryCode).toString();
    QUAmazonPerCountryCacheEntryManagedObject* entry =
        amazonPerCountryCacheForASIN(itemDictionary.value(Keys::AsinKey).toString(), country, context, true);
    if (!entry)
        return nullptr;
    entry->updateBasicAttributesFromItemDictionary(itemDictionary);
    entry->updateReviewsFromItemDictionary(itemDictionary);
    entry->updateSynopsesFromItemDictionary(itemDictionary);
    // Set last, because the basic update and the one for reviews both read this flag to choose
    // their merge rules, and a first answer has to be treated as one in both.
    entry->setValueForKey(true, QUAmazonPerCountryCacheEntryHasEverBeenFetchedAttributeKey);
    return entry;
}

QUMedia* QUAmazonPerCountryCacheEntryManagedObject::insertMediumWithItemDictionary(const QVariantMap& itemDictionary,
                                                                                   const QString& countryCode,
                                                                                   ManagedObjectContext* context)
{
    if (itemDictionary.isEmpty())
        return nullptr;
    // The cache is brought up to date before the item exists, so the new item takes no part in
    // that merge and can simply copy the finished entry.
    QUAmazonPerCountryCacheEntryManagedObject* entry =
        updateAllMediaMatchingASINInItemDictionary(itemDictionary, countryCode, context);
    if (!entry || !hasEntity(context, QUMediumEntityName))
        return nullptr;
    auto* medium = dynamic_cast<QUMedia*>(context->insertNewObject(QUMediumEntityName));
    if (!medium)
        return nullptr;
    if (medium->entity()->relationshipNamed(QUShelfRootShelfRelationshipKey)) {
        if (ManagedObject* library = QURecommendationManagedObject::libraryRootShelf(context))
            medium->setToOne(library, QUShelfRootShelfRelationshipKey);
    }
    // A revert on an empty item copies every shared value and the cover from the entry. The cover
    // argument is null because this mode does not use it.
    entry->_updateMedium(medium, itemDictionary, nullptr, UpdateType::Revert);
    // Set after the copy, so that a value from the entry cannot replace it.
    medium->setValueForKey(QDateTime::currentDateTime(), QUMediaPurchaseDateAttributeKey);

    LibraryServices* document = documentOf(context);
    if (document && document->undoManager()) {
        const EntityDescription* target = medium->entity();
        // Undo keeps the UUID and not the pointer, since the item may have been deleted or made
        // anew by the time the action runs.
        const QString uuid = medium->uuidString();
        // The entity description serves as the undo target; the cast is needed just to pass it as
        // one, and the action uses it to look the item up.
        document->undoManager()->registerUndo(const_cast<EntityDescription*>(target), [target, uuid, document] {
            QUAbstractManagedObject::deleteManagedObjectWithUUIDString(target, uuid, document);
        });
        QString title = medium->valueForKey(BestKnownTitleKey).toString();
        if (title.isEmpty())
            title = medium->valueForKey(Keys::TitleKey).toString();
        document->undoManager()->setActionName(
            LocalizedStrings::stringWithFormat(QULocalizedString("Add \"%@\""), {title}));
    }
    return medium;
}

QUAmazonPerCountryCacheEntryManagedObject*
QUAmazonPerCountryCacheEntryManagedObject::revertMedium(QUMedia* medium, const QVariantMap& itemDictionary,
                                                        const QString& countryCode)
{
    if (!medium)
        return nullptr;
    // With an empty answer, or one that leads to no entry, this gives null and the item keeps its
    // values.
    QUAmazonPerCountryCacheEntryManagedObject* entry =
        updateAllMediaMatchingASINInItemDictionary(itemDictionary, countryCode, medium->managedObjectContext());
    // The update above may have spared the user's changes under the merge rules; this second pass
    // overwrites them with the entry's values, for this item alone.
    if (entry)
        entry->_updateMedium(medium, itemDictionary, nullptr, UpdateType::Revert);
    return entry;
}
