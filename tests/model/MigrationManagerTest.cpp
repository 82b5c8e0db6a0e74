/*
 * Builds a version 1 library on disk and upgrades it to version 2 through
 * LibraryCustomMigrationManager, once with a mapping that works and then with four that must be
 * refused. makeVersion gives the two models and makeMapping the mapping between them; its
 * parameters let a test swap the expression that connects shelves to their items, or add a
 * conflicting mapping. The fixture writes and closes the old store before a test body starts, so
 * the upgrade works on a finished file. Afterwards each test opens the same path, with the newer
 * model after success and the older after failure.
 */
#include "LibraryCustomMigrationManager.h"

#include "EntityDescription.h"
#include "FetchRequest.h"
#include "ManagedObject.h"
#include "ManagedObjectContext.h"
#include "ManagedObjectModel.h"
#include "MappingModel.h"
#include "PersistentStoreCoordinator.h"
#include "TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

using Type = AttributeDescription::Type;
using Expr = EntityMapping::Expression;

namespace {

// Two versions of a small model of our own. Version 1 has pamphlets, which
// version 2 drops, and counts a movie's length in minutes where version 2
// keeps a runtime.
std::shared_ptr<ManagedObjectModel> makeVersion(int version)
{
    auto model = std::make_shared<ManagedObjectModel>(QStringLiteral("Migration %1").arg(version));
    EntityDescription& item = model->addEntity(QStringLiteral("Item"));
    // No object is a plain Item: the stored ones are books, movies and pamphlets. A relationship
    // that points at Item therefore has to be resolved through the mappings of several
    // sub-entities, which is what the upgrade test is about.
    item.setAbstract(true);
    item.addAttribute(QStringLiteral("title"), Type::String);
    item.addRelationship(QStringLiteral("shelf"), QStringLiteral("Shelf"), false)
        .setInverseName(QStringLiteral("items"));
    item.addRelationship(QStringLiteral("notes"), QStringLiteral("Note"), true).setInverseName(QStringLiteral("item"));
    EntityDescription& book = model->addEntity(QStringLiteral("Book"));
    book.setSuperentityName(QStringLiteral("Item"));
    book.addAttribute(QStringLiteral("pages"), Type::Integer32);
    EntityDescription& movie = model->addEntity(QStringLiteral("Movie"));
    movie.setSuperentityName(QStringLiteral("Item"));
    // Both names have the same type, so the mapping can hand the number over unchanged: 117
    // minutes become a runtime of 117.
    movie.addAttribute(version == 1 ? QStringLiteral("minutes") : QStringLiteral("runtime"), Type::Integer32);
    if (version == 1) {
        EntityDescription& pamphlet = model->addEntity(QStringLiteral("Pamphlet"));
        pamphlet.setSuperentityName(QStringLiteral("Item"));
    }
    EntityDescription& shelf = model->addEntity(QStringLiteral("Shelf"));
    shelf.addAttribute(QStringLiteral("name"), Type::String);
    shelf.addRelationship(QStringLiteral("items"), QStringLiteral("Item"), true)
        .setInverseName(QStringLiteral("shelf"));
    EntityDescription& note = model->addEntity(QStringLiteral("Note"));
    note.addAttribute(QStringLiteral("text"), Type::String);
    note.addRelationship(QStringLiteral("item"), QStringLiteral("Item"), false).setInverseName(QStringLiteral("notes"));
    // Comes after the last entity because relationships name their destinations by string, and
    // Item refers to Shelf and Note before either has been added.
    model->finish();
    return model;
}

// Makes the call a relationship mapping is evaluated with: the first argument is the source
// relationship's name as a constant, the second a key path read from the source object. The two
// are separate so that a test can get the name wrong while the key path stays valid.
Expr bySourceRelationship(const QString& name, const QString& keyPath)
{
    return Expr::function(LibraryCustomMigrationManager::DestinationInstancesForSourceRelationshipFunction,
                          {Expr::constant(name), Expr::sourceKeyPath(keyPath)});
}

// Maps every concrete entity of version 1. With the defaults and a sound shelfItems the result is
// valid; extraShelfMappings adds further relationship mappings to the shelf, and secondBookMapping
// makes each book produce two destination objects.
MappingModel makeMapping(const Expr& shelfItems, const QList<EntityMapping::PropertyMapping>& extraShelfMappings = {},
                         bool secondBookMapping = false)
{
    MappingModel mapping;
    EntityMapping shelves(QStringLiteral("ShelfToShelf"), QStringLiteral("Shelf"), QStringLiteral("Shelf"));
    shelves.copyAttributes({QStringLiteral("name")});
    shelves.addRelationshipMapping(QStringLiteral("items"), shelfItems);
    for (const EntityMapping::PropertyMapping& extra : extraShelfMappings)
        shelves.addRelationshipMapping(extra.name, extra.value);
    mapping.addEntityMapping(shelves);

    EntityMapping books(QStringLiteral("BookToBook"), QStringLiteral("Book"), QStringLiteral("Book"));
    books.copyAttributes({QStringLiteral("title"), QStringLiteral("pages")});
    mapping.addEntityMapping(books);
    // Both mappings start from Book, so Dune would become two books, and the shelf's items could
    // no longer tell which of them stands for the old one.
    if (secondBookMapping) {
        EntityMapping copies(QStringLiteral("BookToBookCopy"), QStringLiteral("Book"), QStringLiteral("Book"));
        copies.copyAttributes({QStringLiteral("title")});
        mapping.addEntityMapping(copies);
    }
    EntityMapping movies(QStringLiteral("MovieToMovie"), QStringLiteral("Movie"), QStringLiteral("Movie"));
    movies.copyAttributes({QStringLiteral("title")});
    // The attribute changed its name, so it can't be in the list of copied attributes; its value
    // is read from the source under the old name.
    movies.addAttributeMapping(QStringLiteral("runtime"), Expr::sourceKeyPath(QStringLiteral("minutes")));
    mapping.addEntityMapping(movies);
    // Version 2 has no pamphlets, so this mapping has no destination entity and only accounts for
    // the source objects.
    mapping.addEntityMapping(EntityMapping(QStringLiteral("PamphletToNothing"), QStringLiteral("Pamphlet"), QString(),
                                           EntityMapping::Type::Remove));

    EntityMapping notes(QStringLiteral("NoteToNote"), QStringLiteral("Note"), QStringLiteral("Note"));
    notes.copyAttributes({QStringLiteral("text")});
    // Notes find their item through the other function, which gets the name of this very mapping
    // and of the relationship to fill. The names have to match the ones used here and in the
    // model.
    notes.addRelationshipMapping(QStringLiteral("item"),
                                 Expr::function(LibraryCustomMigrationManager::InheritedDestinationsFunction,
                                                {Expr::constant(QStringLiteral("NoteToNote")), Expr::sourceKeyPath({}),
                                                 Expr::constant(QStringLiteral("item"))}));
    mapping.addEntityMapping(notes);
    return mapping;
}

// Leaves a saved version 1 library at path for each test. GoogleTest builds a new fixture object
// per test, so every test has its own home folder, file and pair of models.
class StoreUpgrade : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = home.filePath(QStringLiteral("Library.quindleLibrary2"));
        // The coordinator and the context are local to SetUp. The context is declared later and so
        // destroyed first, and both are gone before a test upgrades the file.
        PersistentStoreCoordinator coordinator(older);
        Error error;
        ASSERT_TRUE(coordinator.addPersistentStore(PersistentStore::Type::Sqlite, path, {}, &error))
            << error.toString().toStdString();
        ManagedObjectContext context(&coordinator);
        // Inserts an object with one value set and returns it, so that the caller can add further
        // values or relationships before the save.
        auto make = [&](const char* entity, const char* key, const QVariant& value) {
            ManagedObject* object = context.insertNewObject(QString::fromLatin1(entity));
            object->setValueForKey(value, QString::fromLatin1(key));
            return object;
        };
        ManagedObject* shelf = make("Shelf", "name", QStringLiteral("Hall"));
        ManagedObject* book = make("Book", "title", QStringLiteral("Dune"));
        book->setValueForKey(412, QStringLiteral("pages"));
        ManagedObject* movie = make("Movie", "title", QStringLiteral("Alien"));
        movie->setValueForKey(117, QStringLiteral("minutes"));
        // The pamphlet stands on the shelf and has a note, so both a to-many and a to-one
        // relationship lead to an object that the upgrade drops.
        ManagedObject* pamphlet = make("Pamphlet", "title", QStringLiteral("Flyer"));
        for (ManagedObject* item : {book, movie, pamphlet})
            item->setToOne(shelf, QStringLiteral("shelf"));
        make("Note", "text", QStringLiteral("on the book"))->setToOne(book, QStringLiteral("item"));
        make("Note", "text", QStringLiteral("on the pamphlet"))->setToOne(pamphlet, QStringLiteral("item"));
        make("Note", "text", QStringLiteral("on nothing"));
        // A fatal failure in SetUp keeps the test body from running, so no test works on a
        // half-written library.
        ASSERT_TRUE(context.save(&error)) << error.toString().toStdString();
    }

    testsupport::IsolatedHome home;
    QString path;
    std::shared_ptr<ManagedObjectModel> older = makeVersion(1);
    std::shared_ptr<ManagedObjectModel> newer = makeVersion(2);
};

// Gives null both when nothing matches and when several objects do, so a caller that asserts the
// result also notices an object that was migrated twice.
ManagedObject* byKey(ManagedObjectContext& context, const QString& entity, const QString& key, const QString& value)
{
    FetchRequest request(entity);
    request.setPredicate(Predicate::compare(key, Predicate::Operator::EqualTo, value));
    const QList<ManagedObject*> found = context.executeFetchRequest(request);
    return found.size() == 1 ? found.first() : nullptr;
}

}  // namespace

// Runs the valid mapping and checks values, relationships in both directions and the objects that
// have nothing to point to.
TEST_F(StoreUpgrade, ConnectsRelationshipsAcrossSubEntityMappings)
{
    LibraryCustomMigrationManager manager(older, newer);
    Error error;
    const QString backup = path + QStringLiteral(".old");
    ASSERT_TRUE(manager.upgradeStoreInPlace(
        path, makeMapping(bySourceRelationship(QStringLiteral("items"), QStringLiteral("items"))), backup, &error))
        << error.toString().toStdString();
    EXPECT_TRUE(QFile::exists(backup)) << "the old file is kept";

    // Opening the original path with the newer model shows that the upgraded store took the old
    // file's place.
    PersistentStoreCoordinator coordinator(newer);
    ASSERT_TRUE(coordinator.addPersistentStore(PersistentStore::Type::Sqlite, path, {}, &error))
        << error.toString().toStdString();
    ManagedObjectContext context(&coordinator);
    ManagedObject* shelf = byKey(context, QStringLiteral("Shelf"), QStringLiteral("name"), QStringLiteral("Hall"));
    ManagedObject* book = byKey(context, QStringLiteral("Book"), QStringLiteral("title"), QStringLiteral("Dune"));
    ManagedObject* movie = byKey(context, QStringLiteral("Movie"), QStringLiteral("title"), QStringLiteral("Alien"));
    ASSERT_TRUE(shelf && book && movie);
    EXPECT_EQ(movie->valueForKey(QStringLiteral("runtime")).toInt(), 117);
    EXPECT_EQ(book->valueForKey(QStringLiteral("pages")).toInt(), 412);

    // The shelf's items came from two sub-entities' mappings; the pamphlet,
    // which no mapping migrated, is left out without error.
    QList<ManagedObject*> items = shelf->toMany(QStringLiteral("items"));
    // Three items stood on the shelf before the upgrade; without the pamphlet, the book and the
    // movie remain.
    EXPECT_EQ(items.size(), 2);
    EXPECT_TRUE(items.contains(book));
    EXPECT_TRUE(items.contains(movie));
    EXPECT_EQ(book->toOne(QStringLiteral("shelf")), shelf);

    // A to-one relationship whose object was made by a sub-entity's mapping.
    ManagedObject* onBook =
        byKey(context, QStringLiteral("Note"), QStringLiteral("text"), QStringLiteral("on the book"));
    ManagedObject* onPamphlet =
        byKey(context, QStringLiteral("Note"), QStringLiteral("text"), QStringLiteral("on the pamphlet"));
    ManagedObject* onNothing =
        byKey(context, QStringLiteral("Note"), QStringLiteral("text"), QStringLiteral("on nothing"));
    ASSERT_TRUE(onBook && onPamphlet && onNothing);
    EXPECT_EQ(onBook->toOne(QStringLiteral("item")), book);
    // One note lost its item with the pamphlet and the other never had one; both must still exist
    // and simply point to nothing.
    EXPECT_FALSE(onPamphlet->toOne(QStringLiteral("item")));
    EXPECT_FALSE(onNothing->toOne(QStringLiteral("item")));
}

// Each case spoils the valid mapping in one way and expects the upgrade to stop with exactly the
// given reason, leaving no working file and a library that version 1 can still open.
TEST_F(StoreUpgrade, AMappingModelThatDoesNotHoldTogetherFailsWithItsReason)
{
    struct Case {
        const char* name;
        MappingModel mapping;
        QString reason;
    };
    // The reasons name the mapping, entity and relationship at fault. In the third case items and
    // otherItems both ask for the source relationship items, and the message lists them in the
    // order they were added.
    const Case cases[] = {
        {"no relationship name", makeMapping(bySourceRelationship(QString(), QStringLiteral("items"))),
         QStringLiteral("Property mapping in ShelfToShelf missing required source relationship name argument to "
                        "destinationInstancesForSourceRelationshipNamed:sourceInstances:")},
        {"unknown source relationship",
         makeMapping(bySourceRelationship(QStringLiteral("shelves"), QStringLiteral("items"))),
         QStringLiteral("Can't find relationship for name (shelves) for entity (Shelf) in source model.")},
        {"two mappings name one source relationship",
         makeMapping(
             bySourceRelationship(QStringLiteral("items"), QStringLiteral("items")),
             {{QStringLiteral("otherItems"), bySourceRelationship(QStringLiteral("items"), QStringLiteral("items"))}}),
         QStringLiteral("More than one property mapping (items, otherItems) in ShelfToShelf calls "
                        "destinationInstancesForSourceRelationshipNamed:sourceInstances: with the same source "
                        "relationship name items, can't determine the correct destination relationship")},
        {"two destinations for one source object",
         makeMapping(bySourceRelationship(QStringLiteral("items"), QStringLiteral("items")), {}, true),
         QStringLiteral("More than one destination instance found for source instance of type (Book) for relationship "
                        "mapping (items).")},
    };
    // All cases run on the same file, so a case that changed it would also disturb the ones after
    // it. The manager and the error are new each time, which keeps an earlier reason from being
    // mistaken for the current one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LibraryCustomMigrationManager manager(older, newer);
        Error error;
        EXPECT_FALSE(manager.upgradeStoreInPlace(path, c.mapping, path + QStringLiteral(".old"), &error));
        EXPECT_EQ(error.localizedFailureReason(), c.reason);
        EXPECT_FALSE(QFile::exists(path + QStringLiteral(".upgrading")));
    }
    PersistentStoreCoordinator coordinator(older);
    Error error;
    EXPECT_TRUE(coordinator.addPersistentStore(PersistentStore::Type::Sqlite, path, {}, &error))
        << "the library is left as it was: " << error.toString().toStdString();
}
