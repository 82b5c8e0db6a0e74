/*
 * Takes a saved library through an upgrade to a changed model, once with a full mapping and then
 * with a series of broken ones. libraryMapping() says how entities are carried over, and
 * TestMigrationManager answers the one function name in it that the base manager is not asked to
 * handle. Both tests write through the fixture, close its context and coordinator, run the manager
 * on the bare file and then reopen it. The first test switches the fixture to the new model before
 * reopening; the second keeps the old one.
 */
#include "StoreFixture.h"

#include "EntityDescription.h"
#include "ManagedObjectModel.h"
#include "MigrationManager.h"

#include <QFile>

namespace {

using MappingExpression = EntityMapping::Expression;

// Stands in for a manager that connects relationships whose objects were
// made by the mappings of several sub-entities: "anyMapping:sourceInstances:"
// takes a list of mapping names and tries each.
class TestMigrationManager : public MigrationManager {
public:
    using MigrationManager::MigrationManager;
    // Grows by one name per function call made under an entity mapping, so the same name can occur
    // many times.
    QStringList currentMappings;

protected:
    // Handles one function name itself and hands the others to the base class, so the functions
    // used by built() keep working within the same mapping.
    QVariant invokeFunction(const QString& name, const QVariantList& arguments) override
    {
        // There may be no current entity mapping, hence the check before its name is read.
        if (currentEntityMapping())
            currentMappings.append(currentEntityMapping()->name());
        if (name != QStringLiteral("anyMapping:sourceInstances:"))
            return MigrationManager::invokeFunction(name, arguments);
        // The finds of all listed mappings are joined. For the loan of Dune, BookToBook should
        // give the new book and MovieToMovie nothing, which leaves one object for the to-one
        // relationship.
        QList<ManagedObject*> result;
        for (const QString& mapping : arguments.at(0).toStringList())
            result += destinationInstancesForEntityMappingNamed(mapping, objectsIn(arguments.at(1)));
        return variantForObjects(result);
    }
};

// Makes the expression that connects a relationship: it takes the source object's value at keyPath
// and asks for the destination objects that the named mapping made from it. The mapping is found
// by its name, so a misspelt one shows up only when the migration runs.
MappingExpression built(const QString& mapping, const QString& keyPath)
{
    return MappingExpression::function(
        MigrationManager::DestinationInstancesForEntityMappingFunction,
        {MappingExpression::constant(mapping), MappingExpression::sourceKeyPath(keyPath)});
}

// Carries the library over entity by entity. Only the shelf side of the link between things and
// shelves is mapped; ShelfToShelf says nothing of items, and the upgrade test reads the shelf's
// items to see that the other side was filled as well.
MappingModel libraryMapping()
{
    // Attributes that books and movies have in common. Both mappings must list them, as there is
    // no mapping for Thing from which they could take them.
    const QStringList thing{QStringLiteral("uuidString"), QStringLiteral("title"),
                            QStringLiteral("lastModificationDate")};
    MappingModel mapping;
    mapping
        .addEntityMapping(
            EntityMapping(QStringLiteral("ShelfToShelf"), QStringLiteral("Shelf"), QStringLiteral("Shelf")))
        .copyAttributes({QStringLiteral("name")});
    mapping.addEntityMapping(EntityMapping(QStringLiteral("TagToTag"), QStringLiteral("Tag"), QStringLiteral("Tag")))
        .copyAttributes({QStringLiteral("name")});
    // The subtitle comes from a constant, not from the source, so finding it on a book later
    // proves that this mapping made the object.
    mapping
        .addEntityMapping(EntityMapping(QStringLiteral("BookToBook"), QStringLiteral("Book"), QStringLiteral("Book")))
        .copyAttributes(thing + QStringList{QStringLiteral("pages"), QStringLiteral("cover"), QStringLiteral("size")})
        .addAttributeMapping(QStringLiteral("subtitle"), MappingExpression::constant(QStringLiteral("(upgraded)")))
        .addRelationshipMapping(QStringLiteral("shelf"), built(QStringLiteral("ShelfToShelf"), QStringLiteral("shelf")))
        .addRelationshipMapping(QStringLiteral("tags"), built(QStringLiteral("TagToTag"), QStringLiteral("tags")));
    mapping
        .addEntityMapping(
            EntityMapping(QStringLiteral("MovieToMovie"), QStringLiteral("Movie"), QStringLiteral("Movie")))
        .copyAttributes(thing + QStringList{QStringLiteral("runtime")})
        .addRelationshipMapping(QStringLiteral("shelf"),
                                built(QStringLiteral("ShelfToShelf"), QStringLiteral("shelf")));
    // A loan's thing may be a book or a movie, and those are made by two different mappings. One
    // mapping name, as built() takes, would miss half of them, so both names are passed as a list.
    mapping
        .addEntityMapping(EntityMapping(QStringLiteral("LoanToLoan"), QStringLiteral("Loan"), QStringLiteral("Loan")))
        .copyAttributes({QStringLiteral("borrower")})
        .addRelationshipMapping(
            QStringLiteral("thing"),
            MappingExpression::function(
                QStringLiteral("anyMapping:sourceInstances:"),
                {MappingExpression::constant(QStringList{QStringLiteral("BookToBook"), QStringLiteral("MovieToMovie")}),
                 MappingExpression::sourceKeyPath(QStringLiteral("thing"))}));
    return mapping;
}

}  // namespace

using ObjectStoreMigration = ObjectStore;

// Fills a library under the old model, sees it refused by the new one, upgrades it, and then
// compares the reopened file with what was put in. The kept copy is opened last, with the old
// model.
TEST_F(ObjectStoreMigration, anOlderStoreIsUpgradedInPlaceAndTheOldFileKept)
{
    ManagedObject* fiction = shelf(QStringLiteral("Fiction"));
    ManagedObject* dune = insert(QStringLiteral("Book"), QStringLiteral("Dune"));
    dune->setValueForKey(412, QStringLiteral("pages"));
    dune->setValueForKey(QByteArray(2000, 'c'), QStringLiteral("cover"));
    dune->setToOne(fiction, QStringLiteral("shelf"));
    ManagedObject* tag = context->insertNewObject(QStringLiteral("Tag"));
    tag->setValueForKey(QStringLiteral("sand"), QStringLiteral("name"));
    dune->addToMany(tag, QStringLiteral("tags"));
    ManagedObject* alien = insert(QStringLiteral("Movie"), QStringLiteral("Alien"));
    alien->setValueForKey(117, QStringLiteral("runtime"));
    alien->setToOne(fiction, QStringLiteral("shelf"));
    // One loan for a book and one for a movie, so that both names in the loan mapping have
    // something to find.
    for (ManagedObject* thing : {dune, alien}) {
        ManagedObject* loan = context->insertNewObject(QStringLiteral("Loan"));
        loan->setValueForKey(QStringLiteral("Ann"), QStringLiteral("borrower"));
        loan->setToOne(thing, QStringLiteral("thing"));
    }
    // Metadata is replaced as a whole, so the extra entry goes into a copy of what is already
    // there.
    QVariantMap kept = coordinator->persistentStore()->metadata();
    kept.insert(QStringLiteral("lastBackup"), QStringLiteral("yesterday"));
    coordinator->persistentStore()->setMetadata(kept);
    // Copied out as plain strings, because the coordinator and the context are gone by the time
    // they are compared.
    const QString identifier = coordinator->persistentStore()->identifier();
    const QString oldDuneAddress = dune->objectID().uriString();
    save();
    // The file is closed before the manager works on it. The object pointers above are not used
    // after this.
    context.reset();
    coordinator.reset();

    auto upgraded = storetest::makeModel(QStringLiteral("2"), 1);
    // Knowing the old model does not make the store open under the new one; the error code shows
    // that it was refused for its version and not for some other reason.
    PersistentStore::Options knowing;
    knowing.knownModels.append(model);
    Error error;
    EXPECT_FALSE(storetest::openStore(path, &error, upgraded, knowing));
    ASSERT_EQ(error.code(), PersistentStore::IncompatibleVersionHashError);

    // The source model comes first, the destination model second.
    TestMigrationManager manager(model, upgraded);
    const QString backup = home.filePath(QStringLiteral("library-old.sqlite"));
    ASSERT_TRUE(manager.upgradeStoreInPlace(path, libraryMapping(), backup, &error)) << error.toString().toStdString();
    // Shows that the loan mapping was the current one while its function was being called.
    EXPECT_TRUE(manager.currentMappings.contains(QStringLiteral("LoanToLoan")));
    // No file with this suffix may stay beside the library once the upgrade is over.
    EXPECT_FALSE(QFile::exists(path + QStringLiteral(".upgrading")));
    EXPECT_EQ(storetest::integrityCheck(path), QStringLiteral("ok"));
    EXPECT_EQ(storetest::integrityCheck(backup), QStringLiteral("ok"));

    // open() uses the fixture's model, so this assignment must come first, or the upgraded file
    // would be opened with the old one.
    model = upgraded;
    open();
    // The same library: its identifier and metadata stay, its version is the new one.
    const QVariantMap metadata = coordinator->persistentStore()->metadata();
    // Checked twice: as the store reports it, and as it stands in the metadata.
    EXPECT_EQ(coordinator->persistentStore()->identifier(), identifier);
    EXPECT_EQ(metadata.value(PersistentStore::UUIDKey).toString(), identifier);
    EXPECT_EQ(metadata.value(QStringLiteral("lastBackup")).toString(), QStringLiteral("yesterday"));
    EXPECT_EQ(metadata.value(PersistentStore::ModelVersionIdentifierKey).toString(), QStringLiteral("2"));
    EXPECT_EQ(metadata.value(PersistentStore::ModelVersionHashKey).toString(),
              QString::fromLatin1(upgraded->versionHash()));
    const QList<ManagedObject*> books = fetch(QStringLiteral("Book"));
    ASSERT_EQ(books.size(), 1);
    ManagedObject* book = books.first();
    // Sections 0 to 2, split at the slashes, are the scheme, the empty part between the two
    // slashes and the name after them. What follows may differ, as the object was made anew.
    EXPECT_EQ(book->objectID().uriString().section(u'/', 0, 2), oldDuneAddress.section(u'/', 0, 2))
        << "addresses still name the library";
    EXPECT_EQ(book->valueForKey(QStringLiteral("pages")), 412);
    EXPECT_EQ(book->valueForKey(QStringLiteral("subtitle")), QStringLiteral("(upgraded)"));
    EXPECT_EQ(book->valueForKey(QStringLiteral("cover")).toByteArray(), QByteArray(2000, 'c'));
    EXPECT_EQ(book->valueForKeyPath(QStringLiteral("shelf.name")), QStringLiteral("Fiction"));
    EXPECT_EQ(book->valueForKeyPath(QStringLiteral("tags.name")), QVariantList{QStringLiteral("sand")});
    // Reads the relationship from the shelf's side, which no mapping set directly, and finds a
    // book and a movie in it.
    EXPECT_EQ(titles(book->toOne(QStringLiteral("shelf"))->toMany(QStringLiteral("items"))),
              (QStringList{QStringLiteral("Alien"), QStringLiteral("Dune")}));
    QStringList loaned;
    // The same key path goes through a book for one loan and a movie for the other.
    for (ManagedObject* loan : fetch(QStringLiteral("Loan")))
        loaned.append(loan->valueForKeyPath(QStringLiteral("thing.title")).toString());
    loaned.sort();
    EXPECT_EQ(loaned, (QStringList{QStringLiteral("Alien"), QStringLiteral("Dune")}));

    // The kept file is the old library, still readable by the old model.
    auto old = storetest::openStore(backup, &error, storetest::makeModel());
    // A model made afresh, since the fixture's own model is by now the upgraded one.
    ASSERT_TRUE(old) << error.toString().toStdString();
    ManagedObjectContext oldContext(old.get());
    // Thing is abstract, so the count is made up of its sub-entities: one book and one movie give
    // 2.
    EXPECT_EQ(oldContext.countForFetchRequest(FetchRequest(QStringLiteral("Thing"))), 2);
}

// Runs several bad mappings against the same file, one after another. After each the file must be
// unchanged to the byte, with neither a working file nor a backup left over, so every case starts
// from the same state.
TEST_F(ObjectStoreMigration, aFailedUpgradeLeavesTheLibraryAsItWas)
{
    ManagedObject* book = insert(QStringLiteral("Book"), QStringLiteral("Dune"));
    // The shelf is needed by the last case, which fails only if there is a shelf to migrate.
    book->setToOne(shelf(QStringLiteral("Fiction")), QStringLiteral("shelf"));
    save();
    context.reset();
    coordinator.reset();
    // Read after the store is closed, so that closing it cannot change the bytes compared later.
    const QByteArray before = testsupport::readFile(path);
    auto upgraded = storetest::makeModel(QStringLiteral("2"), 1);
    const QString backup = home.filePath(QStringLiteral("library-old.sqlite"));

    struct Case {
        const char* name;
        // Receives an empty mapping model and adds a single faulty entity mapping to it.
        std::function<void(MappingModel&)> spoil;
    };
    const std::vector<Case> cases = {
        {"unknown function",
         [](MappingModel& m) {
             // TestMigrationManager does not handle this name and passes it on to the base class,
             // where it has to fail.
             m.addEntityMapping(EntityMapping(QStringLiteral("X"), QStringLiteral("Book"), QStringLiteral("Book")))
                 .addRelationshipMapping(QStringLiteral("shelf"),
                                         MappingExpression::function(QStringLiteral("nope:"), {}));
         }},
        {"unknown destination attribute",
         [](MappingModel& m) {
             // Both entities exist; only the attribute is missing from the destination.
             m.addEntityMapping(EntityMapping(QStringLiteral("X"), QStringLiteral("Book"), QStringLiteral("Book")))
                 .addAttributeMapping(QStringLiteral("colour"), MappingExpression::constant(1));
         }},
        {"unknown source entity",
         [](MappingModel& m) {
             // The old model has no Novel, though the destination is a proper one.
             m.addEntityMapping(EntityMapping(QStringLiteral("X"), QStringLiteral("Novel"), QStringLiteral("Book")));
         }},
        {"abstract destination",
         [](MappingModel& m) {
             // Thing is abstract, so no object can be made of it even though the name is found.
             m.addEntityMapping(EntityMapping(QStringLiteral("X"), QStringLiteral("Book"), QStringLiteral("Thing")));
         }},
        {"unknown mapping named",
         [](MappingModel& m) {
             // X is the only mapping here, so looking up the results of Nowhere has to fail.
             m.addEntityMapping(EntityMapping(QStringLiteral("X"), QStringLiteral("Book"), QStringLiteral("Book")))
                 .addRelationshipMapping(QStringLiteral("shelf"),
                                         built(QStringLiteral("Nowhere"), QStringLiteral("shelf")));
         }},
        {"invalid result (shelf without its required name)",
         [](MappingModel& m) {
             // Nothing is wrong with the names here. The mapping copies no attributes, so the new
             // shelf has no name, and the fault lies in the resulting object and not in the
             // mapping's wording.
             m.addEntityMapping(EntityMapping(QStringLiteral("S"), QStringLiteral("Shelf"), QStringLiteral("Shelf")));
         }},
    };
    for (const Case& c : cases) {
        MappingModel mapping;
        c.spoil(mapping);
        TestMigrationManager manager(model, upgraded);
        Error error;
        EXPECT_FALSE(manager.upgradeStoreInPlace(path, mapping, backup, &error)) << c.name;
        EXPECT_EQ(error.code(), MigrationManager::MigrationError) << c.name;
        EXPECT_EQ(testsupport::readFile(path), before) << c.name;
        EXPECT_FALSE(QFile::exists(path + QStringLiteral(".upgrading"))) << c.name;
        EXPECT_FALSE(QFile::exists(backup)) << c.name;
    }
    // The fixture still has the old model, so this also shows that the library was not moved to
    // the new version.
    open();
    EXPECT_EQ(fetch(QStringLiteral("Book")).size(), 1);
}
