/*
 * Adds the entity for the picture bytes to a model and lets that model create its records as this
 * class.
 */
#include "QULazyCoverImageDataManagedObject.h"

#include "EntityDescription.h"
#include "ManagedObjectModel.h"

void QULazyCoverImageDataManagedObject::defineEntity(ManagedObjectModel& model)
{
    EntityDescription& entity = model.addEntity(QULazyCoverImageDataEntityName);
    entity.addAttribute(QULazyCoverImageDataCompressedImageDataAttributeKey, AttributeDescription::Type::Binary)
        .setStoredSeparately(true);
    // The relationship to its cover is declared with the cover.
}

// Needs defineEntity() to have run on the same model; without the entity it does nothing.
void QULazyCoverImageDataManagedObject::registerBehaviour(ManagedObjectModel& model)
{
    if (EntityDescription* entity = model.entityNamed(QULazyCoverImageDataEntityName))
        entity->setFactory([] { return new QULazyCoverImageDataManagedObject; });
}
