/*
 * Puts together a data model from the library's entity classes and one concrete product entity for
 * tests. An entity class here is a pair of functions, one that declares the entity and one that
 * sets its factory, and LibraryModel::build receives the list of pairs.
 */
#include "HolderTestSupport.h"

#include "EntityDescription.h"

#include "ManagedObjectModel.h"
#include "QUCoverImageManagedObject.h"
#include <algorithm>

namespace holdertest {

namespace {

void defineTestProduct(ManagedObjectModel& model)
{
    EntityDescription& entity = model.addEntity(TestProductEntityName);
    entity.setSuperentityName(QUAbstractAmazonAttributesHolderEntityName);
    entity.addAttribute(QStringLiteral("rare"), AttributeDescription::Type::Boolean);
}

void registerTestProduct(ManagedObjectModel& model)
{
    model.entityNamed(TestProductEntityName)->setFactory([] { return new TestProduct; });
}

}  // namespace

LibraryModel::EntityClass testProductClass()
{
    return {&defineTestProduct, &registerTestProduct};
}

std::shared_ptr<ManagedObjectModel> makeHolderModel()
{
    QList<LibraryModel::EntityClass> classes = LibraryModel::entityClasses();
    // The cover entity, also while the library's table does not list it.
    const bool haveCover = std::any_of(classes.cbegin(), classes.cend(), [](const LibraryModel::EntityClass& c) {
        // The address of the define function serves as the entity's identity, so the cover entity
        // is appended only when no listed class already defines it.
        return c.define == &QUCoverImageManagedObject::defineEntity;
    });
    if (!haveCover)
        classes.append({&QUCoverImageManagedObject::defineEntity, &QUCoverImageManagedObject::registerBehaviour});
    classes.append(testProductClass());
    return LibraryModel::build(QStringLiteral("Holder Test 1"), classes);
}

}  // namespace holdertest
