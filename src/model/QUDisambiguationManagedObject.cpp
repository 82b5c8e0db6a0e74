/*
 * Adds the Disambiguation entity to a model as a child of the catalogue attributes holder, with
 * one integer attribute of its own, and tells the model how to create its objects.
 */
#include "QUDisambiguationManagedObject.h"

#include "EntityDescription.h"
#include "ManagedObjectModel.h"

QUDisambiguationManagedObject::~QUDisambiguationManagedObject() = default;

LibraryModel::EntityClass QUDisambiguationManagedObject::entityClass()
{
    return {&QUDisambiguationManagedObject::defineEntity, &QUDisambiguationManagedObject::registerBehaviour};
}

void QUDisambiguationManagedObject::defineEntity(ManagedObjectModel& model)
{
    EntityDescription& entity = model.addEntity(QUDisambiguationEntityName);
    entity.setSuperentityName(QUAbstractAmazonAttributesHolderEntityName);
    entity.addAttribute(QUDisambiguationOrderAttributeKey, AttributeDescription::Type::Integer32);
}

void QUDisambiguationManagedObject::registerBehaviour(ManagedObjectModel& model)
{
    // Without the entity nothing is installed, so defineEntity has to run on the same model first.
    if (EntityDescription* entity = model.entityNamed(QUDisambiguationEntityName))
        entity->setFactory([] { return new QUDisambiguationManagedObject; });
}
