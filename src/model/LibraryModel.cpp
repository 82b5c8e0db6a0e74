#include "LibraryModel.h"

#include "QUAbstractAmazonAttributesHolderManagedObject.h"
#include "QUAbstractManagedObject.h"
#include "QUAmazonPerCountryCacheEntryManagedObject.h"
#include "QUCoverImageManagedObject.h"
#include "QUMedia.h"
#include "QURecommendationManagedObject.h"
#include "QURichTextContainerManagedObject.h"

namespace LibraryModel {

QList<EntityClass> entityClasses()
{
    // One line per entity class of the library.
    static const QList<EntityClass> classes = {
        {&QUAbstractAmazonAttributesHolderManagedObject::defineEntity,
         &QUAbstractAmazonAttributesHolderManagedObject::registerBehaviour},
        QUCoverImageManagedObject::entityClass(),
        QURichTextContainerManagedObject::entityClass(),
        QURecommendationManagedObject::entityClass(),
        // After the rich-text entities: the item joins its own texts.
        QUMedia::entityClass(),
        // After the item, its texts and the similar products: the catalogue
        // cache entry adds both sides of its links to them.
        QUAmazonPerCountryCacheEntryManagedObject::entityClass(),
    };
    return classes;
}

std::shared_ptr<ManagedObjectModel> build(const QString& versionIdentifier, const QList<EntityClass>& classes)
{
    auto model = std::make_shared<ManagedObjectModel>(versionIdentifier);
    QUAbstractManagedObject::defineEntity(*model);
    for (const EntityClass& entityClass : classes) {
        if (entityClass.define)
            entityClass.define(*model);
    }
    model->finish();
    QUAbstractManagedObject::registerBehaviour(*model);
    for (const EntityClass& entityClass : classes) {
        if (entityClass.behave)
            entityClass.behave(*model);
    }
    model->invalidateDependents();
    return model;
}

}  // namespace LibraryModel
