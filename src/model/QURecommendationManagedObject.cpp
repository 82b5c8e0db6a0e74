/*
 * Describes the recommendation entity to the model and tells whether the library already holds the
 * recommended item. The answer is fetched from the store on each request, not kept. While a
 * recommendation is live it listens for changes to the library's items and announces its own key
 * as changed, so that observers ask again. Observation begins on insert or fetch and ends when the
 * object turns into a fault or is destroyed.
 */
#include "QURecommendationManagedObject.h"

#include "EntityDescription.h"
#include "FetchRequest.h"
#include "LibraryServices.h"
#include "LocalizedStrings.h"
#include "ManagedObjectContext.h"
#include "ManagedObjectModel.h"
#include "PersistentStoreCoordinator.h"
#include "Predicate.h"
#include "QUAmazonPerCountryCacheEntryManagedObject.h"
#include "QULibraryManagedObject.h"
#include "QUMedia.h"
#include "QUShelf.h"
#include "UserInterface.h"

LibraryModel::EntityClass QURecommendationManagedObject::entityClass()
{
    return {&QURecommendationManagedObject::defineEntity, &QURecommendationManagedObject::registerBehaviour};
}

void QURecommendationManagedObject::defineEntity(ManagedObjectModel& model)
{
    EntityDescription& entity = model.addEntity(QURecommendationEntityName);
    entity.setSuperentityName(QUAbstractAmazonAttributesHolderEntityName);
    entity.addAttribute(QURecommendationOrderAttributeKey, AttributeDescription::Type::Integer32);
    // The relationship and its inverse are added only if the cache entry entity is already in the
    // model, so that entity has to be defined before this one.
    if (EntityDescription* entry = model.entityNamed(QUAmazonPerCountryCacheEntryEntityName)) {
        entity
            .addRelationship(QURecommendationAmazonPerCountryCacheEntryRelationshipKey,
                             QUAmazonPerCountryCacheEntryEntityName, false)
            .setInverseName(QUAmazonPerCountryCacheEntryRecommendationsRelationshipKey);
        entry
            ->addRelationship(QUAmazonPerCountryCacheEntryRecommendationsRelationshipKey, QURecommendationEntityName,
                              true)
            .setInverseName(QURecommendationAmazonPerCountryCacheEntryRelationshipKey);
    }
}

void QURecommendationManagedObject::registerBehaviour(ManagedObjectModel& model)
{
    EntityDescription* entity = model.entityNamed(QURecommendationEntityName);
    if (!entity)
        return;
    entity->setFactory([] { return new QURecommendationManagedObject; });
    // Not cached: asked again whenever the library's items change.
    entity->addDerivedKey(QURecommendationIsInMainLibraryKey, [](const ManagedObject& object) -> QVariant {
        // The cast to a reference throws for an object of another class; the factory set above is
        // what makes it hold.
        return dynamic_cast<const QURecommendationManagedObject&>(object).isInMainLibrary();
    });
}

QURecommendationManagedObject::~QURecommendationManagedObject()
{
    // The observer captures this object, so it must be gone before the object is.
    stopObservingLibrary();
}

ManagedObject* QURecommendationManagedObject::libraryRootShelf(ManagedObjectContext* context)
{
    // Without a coordinator, or with a model that lacks the library entity, there is no root shelf
    // to look for, and callers must expect null.
    if (!context || !context->persistentStoreCoordinator()
        || !context->persistentStoreCoordinator()->managedObjectModel()->entityNamed(QULibraryEntityName))
        return nullptr;
    FetchRequest request(QULibraryEntityName);
    request.setIncludesSubentities(false);
    const QList<ManagedObject*> found = context->executeFetchRequest(request);
    return found.isEmpty() ? nullptr : found.first();
}

bool QURecommendationManagedObject::isInMainLibrary() const
{
    return isInMainLibrary(libraryRootShelf(managedObjectContext()));
}

void QURecommendationManagedObject::awakeFromInsert()
{
    QUAbstractAmazonAttributesHolderManagedObject::awakeFromInsert();
    startObservingLibrary();
}

void QURecommendationManagedObject::awakeFromFetch()
{
    QUAbstractAmazonAttributesHolderManagedObject::awakeFromFetch();
    startObservingLibrary();
}

void QURecommendationManagedObject::willTurnIntoFault()
{
    // Stopped before the base class does its part; awakeFromFetch registers again when the values
    // come back.
    stopObservingLibrary();
    QUAbstractAmazonAttributesHolderManagedObject::willTurnIntoFault();
}

void QURecommendationManagedObject::startObservingLibrary()
{
    // Zero means not observing. The guard prevents a second registration, which would overwrite
    // the first token and leave that observer impossible to remove.
    if (libraryObservation_)
        return;
    // Any sender: the library root shelf is looked for only when a
    // notification comes, never while the recommendation is being read.
    libraryObservation_ = NotificationCenter::defaultCenter().addObserver(
        QUSomeMediaDidChangeNotification, nullptr, nullptr, [this](const Notification& notification) {
            // The null test matters: the shelf lookup may give null too, and a notification
            // without a sender would then match.
            if (!notification.sender || notification.sender != libraryRootShelf(managedObjectContext()))
                return;
            // Nothing is altered between the two calls; the pair only makes observers read the
            // derived key again.
            willChangeValueForKey(QURecommendationIsInMainLibraryKey);
            didChangeValueForKey(QURecommendationIsInMainLibraryKey);
        });
}

void QURecommendationManagedObject::stopObservingLibrary()
{
    if (!libraryObservation_)
        return;
    NotificationCenter::defaultCenter().removeObserver(libraryObservation_);
    libraryObservation_ = 0;
}

bool QURecommendationManagedObject::isInMainLibrary(const ManagedObject* library) const
{
    const QString asin = valueForKey(QStringLiteral("asin")).toString();
    ManagedObjectContext* context = managedObjectContext();
    // Without an asin there is nothing to match by, so the answer is no and no fetch is made.
    if (asin.isEmpty() || !library || !context || !entity()->model()->entityNamed(QUMediumEntityName))
        return false;
    FetchRequest request(QUMediumEntityName);
    // Both asin and country code must agree, ignoring case: the same asin under another country
    // does not count as owned.
    request.setPredicate(Predicate::andPredicate(
        {Predicate::compare(QStringLiteral("asin"), Predicate::Operator::EqualTo, asin, Predicate::CaseInsensitive),
         Predicate::compare(QStringLiteral("countryCode"), Predicate::Operator::EqualTo,
                            valueForKey(QStringLiteral("countryCode")).toString(), Predicate::CaseInsensitive)}));
    Error error;
    const QList<ManagedObject*> found = context->executeFetchRequest(request, &error);
    // A failed fetch is reported where a document with a user interface exists; the method still
    // goes on to answer from whatever the fetch returned.
    if (error) {
        if (LibraryServices* document = libraryDocument(); document && document->userInterface())
            document->userInterface()->alert(UserInterface::AlertStyle::Warning, error.localizedDescription(),
                                             error.localizedRecoverySuggestion(), {QULocalizedString("OK")});
    }
    // Several items may match, perhaps outside this library, so one counts only if its root shelf
    // is the very object passed in. The relationship is checked first because an item's entity may
    // not have it.
    for (const ManagedObject* medium : found) {
        if (medium->entity()->relationshipNamed(QUShelfRootShelfRelationshipKey)
            && medium->toOne(QUShelfRootShelfRelationshipKey) == library)
            return true;
    }
    return false;
}
