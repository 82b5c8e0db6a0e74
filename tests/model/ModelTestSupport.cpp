/*
 * Defines the entities, classes and fixture helpers that the model tests share. testEntityClass
 * bundles two functions, one that adds the entities to a model and one that attaches C++ classes
 * to them; makeModel passes that bundle to LibraryModel::build, while makeBareModel runs only the
 * first. The entities must be in the model before classes can be attached. The fixture helpers
 * then end an event by hand or fetch from the open context.
 */
#include "ModelTestSupport.h"

#include "EndOfEventHook.h"
#include "EntityDescription.h"
#include "FetchRequest.h"

#include <QCoreApplication>

using Type = AttributeDescription::Type;

namespace modeltest {

// Extends the base class's record instead of starting a new one, as the other overrides here do.
// Only the listed keys are added at this level: genresCompositeString, seriesSingularString and
// scratch are not among them.
QVariantMap TestItem::attributeDictionary() const
{
    QVariantMap record = QUAbstractManagedObject::attributeDictionary();
    addToAttributeDictionary(record, {QStringLiteral("title"), QStringLiteral("pages")},
                             {QStringLiteral("shelf"), QStringLiteral("tags"), QStringLiteral("cover")});
    return record;
}

QVariantMap TestShelf::attributeDictionary() const
{
    QVariantMap record = QUAbstractManagedObject::attributeDictionary();
    addToAttributeDictionary(record, {QStringLiteral("name")}, {QStringLiteral("items")});
    return record;
}

// The thumbnails are not added to the record; only the caption and the owning item are.
QVariantMap TestCover::attributeDictionary() const
{
    QVariantMap record = QUAbstractManagedObject::attributeDictionary();
    addToAttributeDictionary(record, {QStringLiteral("caption")}, {QStringLiteral("item")});
    return record;
}

namespace {

// Superentities, destinations and inverses are given by name, so entities can refer to ones that
// are added further down. Each relationship and its inverse must name each other: shelf on an item
// pairs with items on a shelf.
void defineTestEntities(ManagedObjectModel& model)
{
    const QString base = QUAbstractManagedObjectEntityName;
    EntityDescription& item = model.addEntity(QStringLiteral("TestItem"));
    item.setSuperentityName(base);
    item.addAttribute(QStringLiteral("title"), Type::String);
    item.addAttribute(QStringLiteral("genresCompositeString"), Type::String);
    item.addAttribute(QStringLiteral("seriesSingularString"), Type::String);
    item.addAttribute(QStringLiteral("pages"), Type::Integer32);
    item.addAttribute(QStringLiteral("scratch"), Type::String).setTransient(true);
    item.addRelationship(QStringLiteral("shelf"), QStringLiteral("TestShelf"), false)
        .setInverseName(QStringLiteral("items"));
    item.addRelationship(QStringLiteral("tags"), QStringLiteral("TestTag"), true)
        .setInverseName(QStringLiteral("items"));
    item.addRelationship(QStringLiteral("cover"), QStringLiteral("TestCover"), false)
        .setInverseName(QStringLiteral("item"));

    EntityDescription& shelf = model.addEntity(QStringLiteral("TestShelf"));
    shelf.setSuperentityName(base);
    shelf.addAttribute(QStringLiteral("name"), Type::String).setOptional(false);
    shelf.addRelationship(QStringLiteral("items"), QStringLiteral("TestItem"), true)
        .setInverseName(QStringLiteral("shelf"));

    EntityDescription& tag = model.addEntity(QStringLiteral("TestTag"));
    tag.setSuperentityName(base);
    tag.addAttribute(QStringLiteral("name"), Type::String);
    tag.addRelationship(QStringLiteral("items"), QStringLiteral("TestItem"), true)
        .setInverseName(QStringLiteral("tags"));

    EntityDescription& cover = model.addEntity(QStringLiteral("TestCover"));
    cover.setSuperentityName(base);
    cover.addAttribute(QStringLiteral("caption"), Type::String);
    // An item may lack a cover, but a cover needs its item, and a thumbnail needs its cover in the
    // same way.
    cover.addRelationship(QStringLiteral("item"), QStringLiteral("TestItem"), false)
        .setInverseName(QStringLiteral("cover"))
        .setOptional(false);
    cover.addRelationship(QStringLiteral("thumbnails"), QStringLiteral("TestThumbnail"), true)
        .setInverseName(QStringLiteral("cover"));

    EntityDescription& thumbnail = model.addEntity(QStringLiteral("TestThumbnail"));
    thumbnail.setSuperentityName(base);
    thumbnail.addRelationship(QStringLiteral("cover"), QStringLiteral("TestCover"), false)
        .setInverseName(QStringLiteral("thumbnails"))
        .setOptional(false);
}

// Looks the entities up without a null check, so defineTestEntities must have run on the same
// model. Tags and thumbnails get no factory here.
void registerTestClasses(ManagedObjectModel& model)
{
    model.entityNamed(QStringLiteral("TestItem"))->setFactory([] { return new TestItem; });
    model.entityNamed(QStringLiteral("TestShelf"))->setFactory([] { return new TestShelf; });
    model.entityNamed(QStringLiteral("TestCover"))->setFactory([] { return new TestCover; });
}

}  // namespace

LibraryModel::EntityClass testEntityClass()
{
    return {&defineTestEntities, &registerTestClasses};
}

std::shared_ptr<ManagedObjectModel> makeModel(const QString& version)
{
    return LibraryModel::build(version, {testEntityClass()});
}

// Has to add the base entity itself, since the test entities name it as their superentity, and has
// to call finish() once all are in.
std::shared_ptr<ManagedObjectModel> makeBareModel(const QString& version)
{
    auto model = std::make_shared<ManagedObjectModel>(version);
    QUAbstractManagedObject::defineEntity(*model);
    defineTestEntities(*model);
    model->finish();
    return model;
}

// Handles the waiting Qt events first and then runs the end-of-event work at once, so a test sees
// its results without returning to the event loop.
void LibraryFixture::endEvent()
{
    QCoreApplication::processEvents();
    EndOfEventHook::runNow();
}

// Uses a non-fatal check because GoogleTest's ASSERT macros need a function that returns void;
// after an error the result is still returned.
QList<ManagedObject*> LibraryFixture::fetchAll(const QString& entityName)
{
    Error error;
    const QList<ManagedObject*> result = context->executeFetchRequest(FetchRequest(entityName), &error);
    EXPECT_FALSE(error) << error.toString().toStdString();
    return result;
}

}  // namespace modeltest
