#include "QURecommendationManagedObject.h"

#include "EntityDescription.h"
#include "FetchRequest.h"
#include "LibraryDocumentInterface.h"
#include "LocalizedStrings.h"
#include "ManagedObjectContext.h"
#include "ManagedObjectModel.h"
#include "Predicate.h"
#include "UserInterface.h"

namespace {

const QString MediumEntityName = QStringLiteral("Medium");
const QString CacheEntryEntityName = QStringLiteral("AmazonPerCountryCacheEntry");

}  // namespace

LibraryModel::EntityClass QURecommendationManagedObject::entityClass()
{
    return {&QURecommendationManagedObject::defineEntity, &QURecommendationManagedObject::registerBehaviour};
}

void QURecommendationManagedObject::defineEntity(ManagedObjectModel& model)
{
    EntityDescription& entity = model.addEntity(QURecommendationEntityName);
    entity.setSuperentityName(QUAbstractAmazonAttributesHolderEntityName);
    entity.addAttribute(QURecommendationOrderAttributeKey, AttributeDescription::Type::Integer32);
    if (EntityDescription* entry = model.entityNamed(CacheEntryEntityName)) {
        entity.addRelationship(QURecommendationAmazonPerCountryCacheEntryRelationshipKey, CacheEntryEntityName, false)
            .setInverseName(QUAmazonPerCountryCacheEntryRecommendationsRelationshipKey);
        entry->addRelationship(QUAmazonPerCountryCacheEntryRecommendationsRelationshipKey, QURecommendationEntityName,
                               true)
            .setInverseName(QURecommendationAmazonPerCountryCacheEntryRelationshipKey);
    }
}

void QURecommendationManagedObject::registerBehaviour(ManagedObjectModel& model)
{
    if (EntityDescription* entity = model.entityNamed(QURecommendationEntityName))
        entity->setFactory([] { return new QURecommendationManagedObject; });
}

bool QURecommendationManagedObject::isInMainLibrary(const ManagedObject* library) const
{
    const QString asin = valueForKey(QStringLiteral("asin")).toString();
    ManagedObjectContext* context = managedObjectContext();
    if (asin.isEmpty() || !library || !context || !entity()->model()->entityNamed(MediumEntityName))
        return false;
    FetchRequest request(MediumEntityName);
    request.setPredicate(Predicate::andPredicate(
        {Predicate::compare(QStringLiteral("asin"), Predicate::Operator::EqualTo, asin, Predicate::CaseInsensitive),
         Predicate::compare(QStringLiteral("countryCode"), Predicate::Operator::EqualTo,
                            valueForKey(QStringLiteral("countryCode")).toString(), Predicate::CaseInsensitive)}));
    Error error;
    const QList<ManagedObject*> found = context->executeFetchRequest(request, &error);
    if (error) {
        if (LibraryDocumentInterface* document = libraryDocument(); document && document->userInterface())
            document->userInterface()->alert(UserInterface::AlertStyle::Warning, error.localizedDescription(),
                                             error.localizedRecoverySuggestion(), {QULocalizedString("OK")});
    }
    for (const ManagedObject* medium : found) {
        if (medium->entity()->relationshipNamed(QStringLiteral("rootShelf"))
            && medium->toOne(QStringLiteral("rootShelf")) == library)
            return true;
    }
    return false;
}
