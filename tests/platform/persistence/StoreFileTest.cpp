#include "StoreFixture.h"

#include "LongUnitOfWork.h"
#include "ManagedObjectModel.h"
#include "PersistentStore.h"
#include "PersistentStoreCoordinator.h"

#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QUuid>

#include <thread>

using ObjectStoreFile = ObjectStore;

namespace {

QString python(const QString& script, const QStringList& arguments)
{
    const testsupport::ProcessResult result =
        testsupport::run(testsupport::debianPython(), QStringList{QStringLiteral("-c"), script} + arguments);
    return QString::fromUtf8(result.standardOutput + result.standardError).trimmed();
}

}  // namespace

TEST_F(ObjectStoreFile, aFailedSaveLeavesTheFileAndTheContextAsTheyWere)
{
    ManagedObject* dune = insert(QStringLiteral("Book"), QStringLiteral("Dune"));
    save();
    const QByteArray before = testsupport::readFile(path);

    // Validation: a shelf without its required name, a loan without its thing.
    ManagedObject* nameless = context->insertNewObject(QStringLiteral("Shelf"));
    dune->setValueForKey(QStringLiteral("Dune Messiah"), QStringLiteral("title"));
    Error error;
    EXPECT_FALSE(context->save(&error));
    EXPECT_EQ(error.domain(), Error::CocoaErrorDomain);
    EXPECT_EQ(error.code(), ManagedObjectContext::ValidationMissingMandatoryPropertyError);
    EXPECT_EQ(error.userInfo().value(ManagedObjectContext::ValidationKeyErrorKey), QStringLiteral("name"));
    EXPECT_EQ(error.userInfo().value(ManagedObjectContext::ValidationObjectErrorKey), nameless->objectID().uriString());
    context->insertNewObject(QStringLiteral("Loan"));
    EXPECT_FALSE(context->save(&error));
    EXPECT_EQ(error.code(), ManagedObjectContext::ValidationMultipleErrorsError);
    const QVariantList detailed = error.userInfo().value(ManagedObjectContext::DetailedErrorsKey).toList();
    ASSERT_EQ(detailed.size(), 2);
    QStringList keys;
    for (const QVariant& entry : detailed)
        keys.append(entry.value<Error>().userInfo().value(ManagedObjectContext::ValidationKeyErrorKey).toString());
    keys.sort();
    EXPECT_EQ(keys, (QStringList{QStringLiteral("name"), QStringLiteral("thing")}));
    EXPECT_EQ(context->insertedObjects().size(), 2);
    EXPECT_EQ(context->updatedObjects(), QList<ManagedObject*>{dune});

    // A failure inside the transaction: the database refuses one row.
    for (ManagedObject* object : context->insertedObjects())
        context->deleteObject(object);
    storetest::sqliteShell(path,
                           QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON Thing WHEN NEW.title = 'boom' "
                                          "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    const QString withTrigger = storetest::sqliteShell(path, QStringLiteral("SELECT title FROM Thing;"));
    insert(QStringLiteral("Book"), QStringLiteral("Emma"));
    ManagedObject* boom = insert(QStringLiteral("Book"), QStringLiteral("boom"));
    EXPECT_FALSE(context->save(&error));
    EXPECT_EQ(error.code(), PersistentStore::SaveError);
    EXPECT_EQ(storetest::sqliteShell(path, QStringLiteral("SELECT title FROM Thing;")), withTrigger);
    EXPECT_EQ(context->insertedObjects().size(), 2);
    EXPECT_TRUE(dune->isUpdated());

    boom->setValueForKey(QStringLiteral("bang"), QStringLiteral("title"));
    save();
    open();
    EXPECT_EQ(titles(fetch(QStringLiteral("Thing"))),
              (QStringList{QStringLiteral("Dune Messiah"), QStringLiteral("Emma"), QStringLiteral("bang")}));
    EXPECT_EQ(storetest::integrityCheck(path), QStringLiteral("ok"));
    EXPECT_NE(testsupport::readFile(path), before);
}

TEST_F(ObjectStoreFile, everySaveWithChangesIsOneCommitAndAFailedOneIsNone)
{
    const PersistentStore* store = coordinator->persistentStore();
    EXPECT_EQ(store->commitCount(), 0);
    insert(QStringLiteral("Book"), QStringLiteral("Dune"));
    ManagedObject* favourites = shelf(QStringLiteral("Favourites"));
    save();
    EXPECT_EQ(store->commitCount(), 1);
    save();  // nothing to write
    EXPECT_EQ(store->commitCount(), 1);

    storetest::sqliteShell(path,
                           QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON Thing WHEN NEW.title = 'boom' "
                                          "BEGIN SELECT RAISE(ABORT, 'refused by the file'); END;"));
    ManagedObject* boom = insert(QStringLiteral("Book"), QStringLiteral("boom"));
    favourites->setValueForKey(QStringLiteral("Best"), QStringLiteral("name"));
    Error error;
    EXPECT_FALSE(context->save(&error));
    EXPECT_EQ(error.code(), PersistentStore::SaveError);
    EXPECT_EQ(error.localizedFailureReason(), QStringLiteral("refused by the file"));
    EXPECT_EQ(error.userInfo().value(Error::FilePathErrorKey), path);
    EXPECT_EQ(store->commitCount(), 1);
    EXPECT_EQ(storetest::sqliteShell(path, QStringLiteral("SELECT name FROM Shelf;")), QStringLiteral("Favourites"));

    boom->setValueForKey(QStringLiteral("bang"), QStringLiteral("title"));
    save();
    EXPECT_EQ(store->commitCount(), 2);
    EXPECT_EQ(storetest::sqliteShell(path, QStringLiteral("SELECT name FROM Shelf;")), QStringLiteral("Best"));
}

TEST_F(ObjectStoreFile, damagedForeignAndUnknownFilesAreRefusedAndLeftUntouched)
{
    insert(QStringLiteral("Book"), QStringLiteral("Dune"));
    save();
    context.reset();
    coordinator.reset();
    const QByteArray good = testsupport::readFile(path);
    ASSERT_GT(good.size(), 4096);

    const QString foreign = home.filePath(QStringLiteral("foreign.sqlite"));
    storetest::sqliteShell(foreign, QStringLiteral("CREATE TABLE t (x); INSERT INTO t VALUES (1);"));
    const QString newer = home.filePath(QStringLiteral("newer.sqlite"));
    ASSERT_TRUE(storetest::openStore(newer, nullptr, storetest::makeModel(QStringLiteral("2"), 2)));
    const QString older = home.filePath(QStringLiteral("older.sqlite"));
    ASSERT_TRUE(storetest::openStore(older, nullptr, storetest::makeModel(QStringLiteral("0"), 0)));

    struct Case {
        const char* name;
        QString file;
        QByteArray contents;  // written first when not empty
        qint64 code;
        bool knowsOlder = false;
    };
    const std::vector<Case> cases = {
        {"text file", home.filePath(QStringLiteral("text.sqlite")), QByteArray("just some text\n").repeated(500),
         Error::FileReadCorruptFileError},
        {"empty file", home.filePath(QStringLiteral("empty.sqlite")), QByteArray(), Error::FileReadCorruptFileError},
        {"cut short", home.filePath(QStringLiteral("short.sqlite")), good.left(good.size() / 2 / 4096 * 4096 + 100),
         Error::FileReadCorruptFileError},
        {"cut to whole pages", home.filePath(QStringLiteral("pages.sqlite")), good.left(4096),
         Error::FileReadCorruptFileError},
        {"scrambled pages", home.filePath(QStringLiteral("scrambled.sqlite")),
         good.left(100) + QByteArray(good.size() - 100, '\x5a'), Error::FileReadCorruptFileError},
        {"another program's database", foreign, {}, Error::FileReadCorruptFileError},
        {"newer model version", newer, {}, PersistentStore::IncompatibleSchemaError},
        {"older known model version", older, {}, PersistentStore::IncompatibleVersionHashError, true},
    };
    for (const Case& c : cases) {
        if (!c.contents.isNull() || QByteArray(c.name) == "empty file") {
            ASSERT_TRUE(testsupport::writeFile(c.file, c.contents)) << c.name;
        }
        const QByteArray before = testsupport::readFile(c.file);
        PersistentStore::Options options;
        if (c.knowsOlder)
            options.knownModels.append(storetest::makeModel(QStringLiteral("0"), 0));
        Error error;
        auto variant1 = storetest::makeModel(QStringLiteral("1"), 1);
        EXPECT_EQ(storetest::openStore(c.file, &error, variant1, options), nullptr) << c.name;
        EXPECT_EQ(error.code(), c.code) << c.name << ": " << error.toString().toStdString();
        EXPECT_FALSE(error.localizedDescription().isEmpty()) << c.name;
        EXPECT_EQ(testsupport::readFile(c.file), before) << c.name << " was changed";
        if (c.knowsOlder) {
            EXPECT_EQ(error.userInfo().value(PersistentStore::SourceModelVersionKey), QStringLiteral("0"));
        }
    }
    // The good file still opens.
    EXPECT_EQ(storetest::integrityCheck(path), QStringLiteral("ok"));
    open();
    EXPECT_EQ(fetch(QStringLiteral("Book")).size(), 1);
}

TEST_F(ObjectStoreFile, metadataIsSavedWithTheStoreAndReadableByOtherTools)
{
    const QString storeId = coordinator->persistentStore()->identifier();
    EXPECT_FALSE(QUuid::fromString(storeId).isNull());
    context->setMetadataValue(QStringLiteral("ABC-123"), QStringLiteral("loanCalendarUIDString"));
    context->setMetadataValue(QVariantList{QStringLiteral("a"), 2}, QStringLiteral("publishShelfObjectIDStrings"));
    context->setMetadataValue(QStringLiteral("forged"), PersistentStore::UUIDKey);  // the store keeps its own keys
    EXPECT_TRUE(coordinator->persistentStore()->hasUnsavedMetadata());
    save();  // a save with no object changes still writes metadata
    EXPECT_FALSE(coordinator->persistentStore()->hasUnsavedMetadata());

    const QString script =
        QStringLiteral("import sqlite3, plistlib, sys\n"
                       "db = sqlite3.connect('file:' + sys.argv[1] + '?mode=ro', uri=True)\n"
                       "m = plistlib.loads(db.execute('SELECT Z_PLIST FROM Z_METADATA').fetchone()[0])\n"
                       "print(m['StoreUUID'], m['loanCalendarUIDString'], m['publishShelfObjectIDStrings'])\n");
    EXPECT_EQ(python(script, {path}), QStringLiteral("%1 ABC-123 ['a', 2]").arg(storeId));

    context->setMetadataValue(QVariant(), QStringLiteral("loanCalendarUIDString"));
    save();
    open();
    EXPECT_EQ(coordinator->persistentStore()->identifier(), storeId);
    EXPECT_FALSE(context->metadataValue(QStringLiteral("loanCalendarUIDString")).isValid());
    const auto metadata = PersistentStoreCoordinator::metadataForPersistentStoreAtPath(path);
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->value(PersistentStore::UUIDKey), storeId);
    EXPECT_EQ(metadata->value(PersistentStore::ModelVersionHashKey), QString::fromLatin1(model->versionHash()));
    EXPECT_EQ(metadata->value(QStringLiteral("publishShelfObjectIDStrings")),
              (QVariantList{QStringLiteral("a"), qint64(2)}));
    EXPECT_FALSE(PersistentStoreCoordinator::metadataForPersistentStoreAtPath(home.filePath(QStringLiteral("none"))));
}

// What a new file starts with is in it before any save, so a process
// ended right after creating the file still leaves it; a file that exists
// keeps its own.
TEST_F(ObjectStoreFile, aNewFileStartsWithTheMetadataGivenAndAnExistingOneKeepsItsOwn)
{
    const QString fresh = home.filePath(QStringLiteral("fresh.sqlite"));
    PersistentStore::Options options;
    options.newFileMetadata.insert(QStringLiteral("importPending"), true);
    options.newFileMetadata.insert(PersistentStore::UUIDKey, QStringLiteral("forged"));
    {
        PersistentStoreCoordinator creating(model);
        Error error;
        ASSERT_TRUE(creating.addPersistentStore(PersistentStore::Type::Sqlite, fresh, options, &error))
            << error.toString().toStdString();
        EXPECT_FALSE(creating.persistentStore()->hasUnsavedMetadata());
    }
    std::optional<QVariantMap> metadata = PersistentStoreCoordinator::metadataForPersistentStoreAtPath(fresh);
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->value(QStringLiteral("importPending")), true);
    EXPECT_NE(metadata->value(PersistentStore::UUIDKey), QStringLiteral("forged"));

    options.newFileMetadata = {{QStringLiteral("importPending"), false}, {QStringLiteral("other"), 1}};
    {
        PersistentStoreCoordinator reopening(model);
        ASSERT_TRUE(reopening.addPersistentStore(PersistentStore::Type::Sqlite, fresh, options));
    }
    metadata = PersistentStoreCoordinator::metadataForPersistentStoreAtPath(fresh);
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->value(QStringLiteral("importPending")), true);
    EXPECT_FALSE(metadata->contains(QStringLiteral("other")));
}

TEST_F(ObjectStoreFile, aReadOnlyOpenReadsButNeverWrites)
{
    insert(QStringLiteral("Book"), QStringLiteral("Dune"));
    save();
    context.reset();
    coordinator.reset();
    const QByteArray before = testsupport::readFile(path);

    PersistentStore::Options options;
    options.readOnly = true;
    Error error;
    auto reader = storetest::openStore(path, &error, model, options);
    ASSERT_TRUE(reader) << error.toString().toStdString();
    ManagedObjectContext readContext(reader.get());
    EXPECT_TRUE(readContext.isReadOnly());
    const QList<ManagedObject*> books = readContext.executeFetchRequest(FetchRequest(QStringLiteral("Book")));
    ASSERT_EQ(books.size(), 1);
    books.first()->setValueForKey(QStringLiteral("Changed"), QStringLiteral("title"));
    EXPECT_FALSE(readContext.save(&error));
    EXPECT_EQ(error.code(), PersistentStore::SaveError);
    EXPECT_EQ(testsupport::readFile(path), before);

    EXPECT_FALSE(storetest::openStore(home.filePath(QStringLiteral("missing.sqlite")), &error, model, options));
    EXPECT_EQ(error.code(), Error::FileReadNoSuchFileError);
    EXPECT_FALSE(QFile::exists(home.filePath(QStringLiteral("missing.sqlite"))));
}

TEST_F(ObjectStoreFile, backgroundThreadsReadThroughContextsOfTheirOwn)
{
    ManagedObject* book = insert(QStringLiteral("Book"), QStringLiteral("Dune"));
    book->setValueForKey(QByteArray(5000, 'c'), QStringLiteral("cover"));
    save();
    const ManagedObjectID id = book->objectID();

    ManagedObjectContext* mine = coordinator->managedObjectContextForCurrentBackgroundThread();
    EXPECT_EQ(coordinator->managedObjectContextForCurrentBackgroundThread(), mine);
    ManagedObjectContext* theirs = nullptr;
    ManagedObjectContext* theirsAgain = nullptr;
    QString title;
    int coverSize = 0;
    bool saved = true;
    std::thread worker([&] {
        theirs = coordinator->managedObjectContextForCurrentBackgroundThread();
        theirsAgain = coordinator->managedObjectContextForCurrentBackgroundThread();
        ManagedObject* object = theirs->existingObjectWithID(id);
        if (object) {
            title = object->valueForKey(QStringLiteral("title")).toString();
            coverSize = int(object->valueForKey(QStringLiteral("cover")).toByteArray().size());
            object->setValueForKey(QStringLiteral("Changed"), QStringLiteral("title"));
            saved = theirs->save();
        }
    });
    worker.join();
    EXPECT_NE(theirs, nullptr);
    EXPECT_NE(theirs, mine);
    EXPECT_EQ(theirs, theirsAgain);
    EXPECT_EQ(title, QStringLiteral("Dune"));
    EXPECT_EQ(coverSize, 5000);
    EXPECT_FALSE(saved);
    EXPECT_TRUE(mine->isReadOnly());

    // A read context sees what the main context saves later.
    EXPECT_EQ(mine->countForFetchRequest(FetchRequest(QStringLiteral("Book"))), 1);
    insert(QStringLiteral("Book"), QStringLiteral("Emma"));
    save();
    EXPECT_EQ(mine->countForFetchRequest(FetchRequest(QStringLiteral("Book"))), 2);
    EXPECT_EQ(titles(mine->executeFetchRequest(FetchRequest(QStringLiteral("Book")))),
              (QStringList{QStringLiteral("Dune"), QStringLiteral("Emma")}));

    // Another coordinator on the same thread has a context of its own.
    auto second = storetest::openStore(QString());
    ASSERT_TRUE(second);
    EXPECT_NE(second->managedObjectContextForCurrentBackgroundThread(), mine);

    coordinator->releaseAllBackgroundThreads();
    ManagedObjectContext* fresh = coordinator->managedObjectContextForCurrentBackgroundThread();
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->existingObjectWithID(id)->valueForKey(QStringLiteral("title")), QStringLiteral("Dune"));
}

TEST(ObjectStoreInMemory, holdsObjectsAndSharesThemWithReadContexts)
{
    Error error;
    auto coordinator = storetest::openStore(QString(), &error);
    ASSERT_TRUE(coordinator) << error.toString().toStdString();
    EXPECT_EQ(coordinator->persistentStore()->type(), PersistentStore::Type::InMemory);
    ManagedObjectContext context(coordinator.get());
    ManagedObject* book = context.insertNewObject(QStringLiteral("Book"));
    book->setValueForKey(QStringLiteral("Dune"), QStringLiteral("title"));
    ASSERT_TRUE(context.save(&error)) << error.toString().toStdString();
    QString seen;
    std::thread worker([&] {
        ManagedObjectContext* reader = coordinator->managedObjectContextForCurrentBackgroundThread();
        const QList<ManagedObject*> books = reader->executeFetchRequest(FetchRequest(QStringLiteral("Book")));
        if (books.size() == 1)
            seen = books.first()->valueForKey(QStringLiteral("title")).toString();
    });
    worker.join();
    EXPECT_EQ(seen, QStringLiteral("Dune"));
    EXPECT_EQ(context.countForFetchRequest(FetchRequest(QStringLiteral("Thing"))), 1);
}

TEST_F(ObjectStoreFile, storedValuesOfAnotherKindAndDuplicateUuidsStillOpen)
{
    for (const QString& title : {QStringLiteral("Dune"), QStringLiteral("Emma")}) {
        ManagedObject* book = insert(QStringLiteral("Book"), title);
        book->setValueForKey(QStringLiteral("SAME-UUID"), QStringLiteral("uuidString"));
    }
    save();
    context.reset();
    coordinator.reset();
    // Another program wrote values of the wrong storage class.
    EXPECT_EQ(
        storetest::sqliteShell(path,
                               QStringLiteral("UPDATE Thing SET pages = 'many', edition = '7', isRead = 'yes', "
                                              "published = 'yesterday', price = x'00', size = 'a b', notes = 'text', "
                                              "rating = 100000 WHERE title = 'Dune';"
                                              "UPDATE Thing SET title = 42, edition = 99999, Z_shelf = 12345, "
                                              "Z_shelf_ENT = 999 WHERE title = 'Emma';")),
        QString());
    open();
    struct Case {
        const char* title;
        const char* key;
        QVariant expected;
    };
    const std::vector<Case> cases = {
        {"Dune", "pages", QVariant()},
        {"Dune", "edition", 7},
        {"Dune", "isRead", true},
        {"Dune", "published", QVariant()},
        {"Dune", "price", QVariant()},
        {"Dune", "size", QVariant()},
        {"Dune", "notes", QByteArray("text")},
        {"Dune", "rating", 100000.0},
        {"42", "edition", QVariant()},  // out of the int16 range
        {"42", "shelf", QVariant()},  // names an entity the model does not have
    };
    const QList<ManagedObject*> books = fetch(QStringLiteral("Book"));
    ASSERT_EQ(books.size(), 2);
    for (const Case& c : cases) {
        ManagedObject* book = nullptr;
        for (ManagedObject* candidate : books) {
            if (candidate->valueForKey(QStringLiteral("title")) == QString::fromLatin1(c.title))
                book = candidate;
        }
        ASSERT_TRUE(book) << c.title;
        EXPECT_EQ(book->valueForKey(QString::fromLatin1(c.key)), c.expected) << c.title << "." << c.key;
    }
    EXPECT_EQ(context->countForFetchRequest(FetchRequest(QStringLiteral("Book"))), 2);
}

// Other programs read the library: each kind of value lands in the file
// in the one form it always had, whether a plain save or a long unit of
// work (a savepoint inside it) writes the row.
TEST_F(ObjectStoreFile, eachKindOfValueLandsInTheFileInItsStoredForm)
{
    struct Case {
        const char* key;
        QVariant value;
        const char* stored;  // typeof() and quote() as the sqlite3 shell shows them
    };
    const std::vector<Case> cases = {
        {"pages", 312, "integer|312"},
        {"isRead", true, "integer|1"},
        {"rating", 4.25, "real|4.25"},
        {"price", 19.5, "real|19.5"},
        {"published", QDateTime(QDate(2001, 1, 1), QTime(0, 0, 0, 500), Qt::UTC), "real|978307200.5"},
        {"notes", QByteArray("\0\1", 2), "blob|X'0001'"},
        {"size", QVariantList{1, 2.5, 3, 4}, "text|'1 2.5 3 4'"},
        {"weight", QVariant(), "null|NULL"},
    };
    const QString title = QStringLiteral("\u00c9tudes \u2013 \u6771\u4eac \U0001F642");
    auto fill = [&](const QString& which) {
        ManagedObject* book = insert(QStringLiteral("Book"), which + u' ' + title);
        for (const Case& c : cases)
            book->setValueForKey(c.value, QString::fromLatin1(c.key));
    };
    fill(QStringLiteral("saved"));
    save();
    {
        Error error;
        LongUnitOfWork unit(*context, &error);
        ASSERT_TRUE(unit.isActive()) << error.toString().toStdString();
        fill(QStringLiteral("unit"));
        ASSERT_TRUE(unit.save(&error)) << error.toString().toStdString();
        ASSERT_TRUE(unit.commit(&error)) << error.toString().toStdString();
    }
    context.reset();
    coordinator.reset();
    for (const QString& which : {QStringLiteral("saved"), QStringLiteral("unit")}) {
        const QString where = QStringLiteral(" FROM Thing WHERE title = '%1 %2';").arg(which, title);
        EXPECT_EQ(storetest::sqliteShell(path, QStringLiteral("SELECT hex(title)") + where),
                  QString::fromLatin1((which + u' ' + title).toUtf8().toHex().toUpper()));
        for (const Case& c : cases) {
            const QString column = SqliteDatabase::quoted(QString::fromLatin1(c.key));
            EXPECT_EQ(storetest::sqliteShell(path, QStringLiteral("SELECT typeof(%1), quote(%1)").arg(column) + where),
                      QString::fromLatin1(c.stored))
                << which.toStdString() << " " << c.key;
        }
    }
}

// A save that makes the write-ahead log long leaves copying it into the
// file to a worker instead of doing it before it returns; soon the file
// alone holds everything saved.
TEST_F(ObjectStoreFile, aLongLogIsCopiedIntoTheFileAfterTheSaveThatMadeIt)
{
    constexpr int Books = 1200;
    for (int i = 0; i < Books; ++i) {
        ManagedObject* book = insert(QStringLiteral("Book"), QStringLiteral("Book %1").arg(i));
        book->setValueForKey(QByteArray(4096, char('a' + i % 26)), QStringLiteral("cover"));
    }
    save();
    const QString copy = home.filePath(QStringLiteral("file-alone.sqlite"));
    // The file without its log, as a copy (a copy taken while the worker
    // writes may be torn: it is taken again).
    const auto booksInTheFileAlone = [&]() -> qint64 {
        QFile::remove(copy);
        QFile::remove(copy + QStringLiteral("-wal"));
        QFile::remove(copy + QStringLiteral("-shm"));
        if (!QFile::copy(path, copy))
            return -1;
        Error error;
        auto alone = storetest::openStore(copy, &error, model);
        if (!alone)
            return -1;
        ManagedObjectContext reader(alone.get());
        return reader.countForFetchRequest(FetchRequest(QStringLiteral("Book")));
    };
    QTRY_COMPARE_WITH_TIMEOUT(booksInTheFileAlone(), qint64(Books), 30000);
}

// A library written when the column indexes listed every row, or before an
// index was added, gets indexes of only the rows with a value when it
// opens, and finds by value and by emptiness as before.
TEST_F(ObjectStoreFile, olderColumnIndexesAreBroughtUpToDateWhenTheLibraryOpens)
{
    ManagedObject* dune = insert(QStringLiteral("Book"), QStringLiteral("Dune"));
    dune->setValueForKey(QStringLiteral("D-1"), QStringLiteral("uuidString"));
    insert(QStringLiteral("Book"), QStringLiteral("Emma"));
    ManagedObject* loan = context->insertNewObject(QStringLiteral("Loan"));
    loan->setToOne(dune, QStringLiteral("thing"));
    save();
    const QString indexes = QStringLiteral(
        "SELECT name || ': ' || sql FROM sqlite_master WHERE type = 'index' AND name LIKE 'Z_I_%' ORDER BY name;");
    const QString current = storetest::sqliteShell(path, indexes);
    ASSERT_TRUE(current.contains(QStringLiteral("Z_I_Thing_uuidString: CREATE INDEX \"Z_I_Thing_uuidString\" ON "
                                                "\"Thing\" (\"uuidString\") WHERE \"uuidString\" IS NOT NULL")))
        << current.toStdString();
    ASSERT_TRUE(current.contains(QStringLiteral("Z_I_Loan_Z_thing"))) << current.toStdString();

    context.reset();
    coordinator.reset();
    storetest::sqliteShell(path,
                           QStringLiteral("DROP INDEX \"Z_I_Thing_uuidString\"; CREATE INDEX "
                                          "\"Z_I_Thing_uuidString\" ON \"Thing\" (\"uuidString\"); "
                                          "DROP INDEX \"Z_I_Loan_Z_thing\";"));
    ASSERT_NE(storetest::sqliteShell(path, indexes), current);
    open();
    EXPECT_EQ(storetest::sqliteShell(path, indexes), current);
    EXPECT_EQ(storetest::integrityCheck(path), QStringLiteral("ok"));

    using Op = Predicate::Operator;
    EXPECT_EQ(titles(fetch(QStringLiteral("Book"),
                           Predicate::compare(QStringLiteral("uuidString"), Op::EqualTo, QStringLiteral("D-1")))),
              QStringList{QStringLiteral("Dune")});
    EXPECT_EQ(titles(fetch(QStringLiteral("Book"),
                           Predicate::compare(QStringLiteral("uuidString"), Op::EqualTo, QVariant()))),
              QStringList{QStringLiteral("Emma")});
    const QList<ManagedObject*> loans = fetch(QStringLiteral("Loan"));
    ASSERT_EQ(loans.size(), 1);
    EXPECT_EQ(loans.first()->valueForKeyPath(QStringLiteral("thing.title")).toString(), QStringLiteral("Dune"));
}
