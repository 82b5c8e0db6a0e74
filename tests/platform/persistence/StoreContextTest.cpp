/*
 * Runs a managed object context against a real SQLite file and checks what comes back. Most tests
 * share a pattern: objects are inserted through the context, save() writes them, and open() starts
 * again with a fresh context, so later values are read from the file and not from live objects.
 * Path, model, coordinator and context are shared through the fixture, and object pointers
 * obtained before open() are not used after it. The wide row test builds its own model and opens
 * its own stores instead. Other tests look at change signals, identifier texts, fetches over
 * unsaved changes, the SQL made from predicates, and editor registration.
 */
#include "StoreFixture.h"

#include "EntityDescription.h"
#include "ManagedObject.h"
#include "ManagedObjectContext.h"
#include "ManagedObjectModel.h"
#include "PersistentStore.h"
#include "PersistentStoreCoordinator.h"
#include "PredicateSqlTranslator.h"
#include "SqliteDatabase.h"
#include "SqliteStatement.h"
#include "StoreSqlResolver.h"
#include "StoredCell.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QRegularExpression>

#include <gtest/gtest.h>

// Writes two books, one short and one long, reopens the store and compares both value and type of
// each attribute. The QVariant type in the table is therefore part of the expectation: a float
// must not come back as a double.
TEST_F(ObjectStore, everyAttributeTypeSurvivesTheFile)
{
    struct Case {
        const char* key;
        QVariant value;
    };
    // Several values are picked to expose a lossy step. 9007199254740993 is 2^53 + 1, which a
    // double would round to 9007199254740992; the date carries 123 milliseconds, which whole
    // seconds would drop; the bytes begin with a zero, so their length of 8 is given explicitly,
    // as a length found by scanning would be 0.
    const std::vector<Case> cases = {
        {"title", QStringLiteral("Ünïcödé \"quoted\" 'x' \n second line")},
        {"pages", 412},
        {"edition", -3},
        {"isbnCount", qlonglong(9007199254740993LL)},
        {"price", 12.99},
        {"rating", 4.25},
        {"weight", 0.5f},
        {"isRead", true},
        {"published", QDateTime::fromMSecsSinceEpoch(1199145600123, Qt::UTC)},
        {"notes", QByteArray("\0binary\xff", 8)},
        {"size", QVariantList{1.5, 2.0, 0.25, -4.0}},
        {"cover", QByteArray(100000, 'c')},
    };
    // A second book's row is longer than 64 KiB, which an object keeps
    // with wider offsets while it is unchanged.
    const QByteArray longNotes(70000, 'n');
    // Identifiers in order of insertion: index 0 is the short book, index 1 the long one. The
    // fetch below asks for no order, so a book is recognised by its identifier and not by its
    // position in the result.
    QStringList uris;
    for (const bool longRow : {false, true}) {
        ManagedObject* book = insert(QStringLiteral("Book"));
        for (const Case& c : cases)
            book->setValueForKey(c.value, QString::fromLatin1(c.key));
        // Replaces the notes set by the loop above. 70000 bytes exceed 65536, so this one value is
        // enough to push the row over the limit.
        if (longRow)
            book->setValueForKey(longNotes, QStringLiteral("notes"));
        uris.append(book->objectID().uriString());
    }
    save();
    open();

    const QList<ManagedObject*> books = fetch(QStringLiteral("Book"));
    ASSERT_EQ(books.size(), 2);
    for (const ManagedObject* book : books) {
        const bool longRow = book->objectID().uriString() == uris.at(1);
        SCOPED_TRACE(longRow ? "long row" : "short row");
        EXPECT_TRUE(uris.contains(book->objectID().uriString()));
        for (const Case& c : cases) {
            // The table holds the short notes for both books, so the one replaced value has to be
            // swapped in for the long row.
            const QVariant expected = longRow && qstrcmp(c.key, "notes") == 0 ? QVariant(longNotes) : c.value;
            const QVariant stored = book->valueForKey(QString::fromLatin1(c.key));
            EXPECT_EQ(stored, expected) << c.key;
            // Equality alone is not enough: QVariant compares numbers across types, so an int 412
            // equals a 64-bit 412. Only the type check notices that an attribute came back wider
            // or narrower than it was set.
            EXPECT_EQ(stored.metaType(), expected.metaType()) << c.key;
        }
        // Nil stays nil and a transient value is never written.
        EXPECT_FALSE(book->valueForKey(QStringLiteral("uuidString")).isValid());
    }
    EXPECT_EQ(storetest::integrityCheck(path), QStringLiteral("ok"));
}

// A row of an entity with many attributes, few of them filled, kept packed
// by the object that read it: each value reads back as saved, whichever
// word of attributes it lies in, equal texts kept once stay apart when
// one changes, and equal bytes of another type stay of their type.
TEST(ObjectStoreWideRows, sparseRowsReadBackWhatWasSaved)
{
    using Type = AttributeDescription::Type;
    // With 64 attributes to a word, 150 need three words: 0 to 63, 64 to 127, and 128 to 149, the
    // last only partly used. The cases at 63, 64, 127 and 131 sit on or near those borders.
    constexpr int AttributeCount = 150;
    auto model = std::make_shared<ManagedObjectModel>(QStringLiteral("1"));
    EntityDescription& card = model->addEntity(QStringLiteral("Card"));
    // Pads the number to three digits, so 7 becomes field007 and 131 becomes field131. Names of
    // equal length sort in the same order as their indexes.
    const auto keyOf = [](int index) { return QStringLiteral("field%1").arg(index, 3, 10, QLatin1Char('0')); };
    // Every tenth attribute from the eighth a number, from the ninth bytes.
    for (int index = 0; index < AttributeCount; ++index) {
        // The table of cases must agree with this rule: 8 and 98 end in 8 and hold integers, 9 and
        // 139 end in 9 and hold bytes, the rest are texts. Changing the rule or moving a case
        // means checking the other.
        const Type type = index % 10 == 9 ? Type::Binary : index % 10 == 8 ? Type::Integer64 : Type::String;
        card.addAttribute(keyOf(index), type);
    }
    model->finish();

    // Used as text by attributes 0, 1, 64 and 131, so it repeats both within a word and across
    // words. Attribute 9 holds the same characters as UTF-8 bytes and must still read back as a
    // QByteArray.
    const QString shared = QStringLiteral("The same text");
    // Goes into attribute 2 of the second card only. No case uses that index, so the long value
    // hides none of the values under test.
    const QString longText(70000, u'w');
    struct Case {
        int index;
        QVariant value;
    };
    // Values in the first, second and third word of attributes; the
    // second card's row is longer than 64 KiB.
    const std::vector<Case> cases = {
        {0, shared},
        {1, shared},
        {7, QStringLiteral("")},
        {8, qlonglong(-42)},
        {9, shared.toUtf8()},
        {63, QStringLiteral("last of the first word")},
        {64, shared},
        {98, qlonglong(1) << 40},
        {127, QStringLiteral("Ünïcödé")},
        {131, shared},
        {139, QByteArray()},
        {147, QStringLiteral("the last of them")},
    };
    testsupport::IsolatedHome home;
    const QString path = home.filePath(QStringLiteral("wide.sqlite"));
    QStringList uris;
    {
        Error error;
        // The coordinator and context live only inside this block. The context is declared second
        // and so destroyed first, while the coordinator it points to still exists, and both are
        // gone before the file is opened again below.
        auto coordinator = storetest::openStore(path, &error, model);
        ASSERT_TRUE(coordinator) << error.toString().toStdString();
        ManagedObjectContext context(coordinator.get());
        for (const bool longRow : {false, true}) {
            ManagedObject* object = context.insertNewObject(QStringLiteral("Card"));
            for (const Case& c : cases)
                object->setValueForKey(c.value, keyOf(c.index));
            if (longRow)
                object->setValueForKey(longText, keyOf(2));
            uris.append(object->objectID().uriString());
        }
        ASSERT_TRUE(context.save(&error)) << error.toString().toStdString();
    }

    // Checks all 150 attributes of a card, including the many never set, which must read back as
    // invalid. The expected value starts invalid and is filled from the cases, then from the long
    // text, and last from the changed index, so the change wins. A negative index matches no
    // attribute and means the card is as saved.
    const auto expectations = [&](const ManagedObject* object, int changed) {
        const bool longRow = object->objectID().uriString() == uris.at(1);
        SCOPED_TRACE(longRow ? "long row" : "short row");
        for (int index = 0; index < AttributeCount; ++index) {
            QVariant expected;
            for (const Case& c : cases) {
                if (c.index == index)
                    expected = c.value;
            }
            if (index == 2 && longRow)
                expected = longText;
            if (index == changed)
                expected = QStringLiteral("changed");
            const QVariant stored = object->valueForKey(keyOf(index));
            // Validity is compared before the value, so that nil and empty stay distinct:
            // attribute 139 was set to an empty byte array and must be valid, while attribute 138
            // was never set and must not be.
            EXPECT_EQ(stored.isValid(), expected.isValid()) << index;
            if (expected.isValid()) {
                EXPECT_EQ(stored, expected) << index;
                EXPECT_EQ(stored.metaType(), expected.metaType()) << index;
            }
        }
    };
    // The first pass changes nothing and still saves, which must succeed and leave the rows intact
    // for the second. The second pass changes attribute 1, one of the four equal texts; 0, 64 and
    // 131 must keep the old one.
    for (const int changed : {-1, 1}) {
        SCOPED_TRACE(changed < 0 ? "as saved" : "one of the equal texts changed and saved");
        Error error;
        auto coordinator = storetest::openStore(path, &error, model);
        ASSERT_TRUE(coordinator) << error.toString().toStdString();
        ManagedObjectContext context(coordinator.get());
        const QList<ManagedObject*> cards = context.executeFetchRequest(FetchRequest(QStringLiteral("Card")), &error);
        ASSERT_EQ(cards.size(), 2) << error.toString().toStdString();
        for (ManagedObject* object : cards) {
            // The cell as a sort reads it, from the row as fetched.
            KeyValueCoding::StoredRead read;
            read.key = keyOf(131);
            StoredCell cell;
            ASSERT_TRUE(object->storedCellForKey(read, cell));
            EXPECT_EQ(QString::fromUtf8(cell.data, cell.size), shared);
            // Starts from a default read again, so nothing kept for attribute 131 can be used to
            // answer for 130.
            read = {};
            read.key = keyOf(130);
            ASSERT_TRUE(object->storedCellForKey(read, cell));
            // Attribute 130 is a text that was never set. The call still returns true: nil is an
            // answer with its own kind, not a failure to read.
            EXPECT_EQ(cell.kind, StoredCell::Null);
            // In the second pass the change has not been made yet, so the card must still be as
            // saved; -2 matches no index, just like -1. Only the call after the change passes the
            // real index.
            expectations(object, changed < 0 ? -1 : -2);
            if (changed >= 0)
                object->setValueForKey(QStringLiteral("changed"), keyOf(changed));
            expectations(object, changed);
        }
        ASSERT_TRUE(context.save(&error)) << error.toString().toStdString();
    }
    // A third opening reads the change back from the file, which shows that saving one altered
    // attribute rewrote the packed row without disturbing its neighbours.
    Error error;
    auto coordinator = storetest::openStore(path, &error, model);
    ASSERT_TRUE(coordinator) << error.toString().toStdString();
    ManagedObjectContext context(coordinator.get());
    for (const ManagedObject* object : context.executeFetchRequest(FetchRequest(QStringLiteral("Card")), &error))
        expectations(object, 1);
}

// Follows a book and a movie through insert, update, delete and save, comparing the context's sets
// with those the two signals carry. Each takeFirst() empties its list again, so a later count
// covers only what happened since.
TEST_F(ObjectStore, insertedUpdatedAndDeletedSetsAndTheirSignals)
{
    QList<ObjectChanges> changed;
    QList<ObjectChanges> saved;
    QObject::connect(context.get(), &ManagedObjectContext::objectsDidChange,
                     [&](const ObjectChanges& changes) { changed.append(changes); });
    QObject::connect(context.get(), &ManagedObjectContext::didSave,
                     [&](const ObjectChanges& changes) { saved.append(changes); });
    ManagedObject* dune = insert(QStringLiteral("Book"), QStringLiteral("Dune"));
    ManagedObject* alien = insert(QStringLiteral("Movie"), QStringLiteral("Alien"));
    EXPECT_TRUE(dune->isInserted());
    EXPECT_EQ(context->insertedObjects().size(), 2);
    EXPECT_TRUE(context->hasChanges());

    // Changes are announced once, at the end of the event.
    EXPECT_EQ(changed.count(), 0);
    // The inserts only left an announcement pending; running the event loop delivers it. Both
    // objects arrive in a single signal rather than one each.
    QCoreApplication::processEvents();
    ASSERT_EQ(changed.count(), 1);
    const auto announced = changed.takeFirst();
    EXPECT_EQ(announced.inserted.size(), 2);
    EXPECT_TRUE(announced.updated.isEmpty());

    save();
    ASSERT_EQ(saved.count(), 1);
    EXPECT_EQ(saved.takeFirst().inserted.size(), 2);
    EXPECT_FALSE(context->hasChanges());
    EXPECT_FALSE(dune->isInserted());

    dune->setValueForKey(QStringLiteral("Dune Messiah"), QStringLiteral("title"));
    dune->setValueForKey(QStringLiteral("Dune Messiah"), QStringLiteral("title"));  // no change the second time
    alien->setValueForKey(QStringLiteral("Alien"), QStringLiteral("title"));  // equal: no change
    EXPECT_EQ(context->updatedObjects(), QList<ManagedObject*>{dune});
    // Changed and committed values are measured against the last save, not the last announcement,
    // so the old title is still available although the attribute now holds the new one.
    EXPECT_EQ(dune->changedValues(), (QVariantMap{{QStringLiteral("title"), QStringLiteral("Dune Messiah")}}));
    EXPECT_EQ(dune->committedValuesForKeys({QStringLiteral("title")}).value(QStringLiteral("title")),
              QStringLiteral("Dune"));
    context->deleteObject(alien);
    EXPECT_TRUE(alien->isDeleted());
    EXPECT_EQ(context->deletedObjects(), QList<ManagedObject*>{alien});
    // Announces at once what would otherwise wait for the event loop. The count of 1 covers
    // everything since the previous takeFirst(), so the save in between and the repeated or equal
    // assignments added no signal of their own.
    context->processPendingChanges();
    ASSERT_EQ(changed.count(), 1);
    const auto second = changed.takeFirst();
    EXPECT_EQ(second.updated, QList<ManagedObject*>{dune});
    EXPECT_EQ(second.deleted, QList<ManagedObject*>{alien});

    save();
    const auto afterSave = saved.takeFirst();
    EXPECT_EQ(afterSave.updated, QList<ManagedObject*>{dune});
    EXPECT_EQ(afterSave.deleted, QList<ManagedObject*>{alien});
    // A deleted object stays readable until the end of the event.
    EXPECT_EQ(alien->valueForKey(QStringLiteral("title")), QStringLiteral("Alien"));
    // Ends the event in which the deletion was saved, so the pointer to the movie must not be used
    // from here on.
    QCoreApplication::processEvents();

    open();
    EXPECT_EQ(titles(fetch(QStringLiteral("Thing"))), QStringList{QStringLiteral("Dune Messiah")});
}

// An identifier gets its final key on insert, keeps it through the save, and can be turned into
// text and back, even by a store opened later. Texts that deviate from the exact form give a null
// identifier.
TEST_F(ObjectStore, identifiersArePermanentFromInsertAndTheirUriIsParsedStrictly)
{
    ManagedObject* book = insert(QStringLiteral("Book"), QStringLiteral("Emma"));
    const ManagedObjectID id = book->objectID();
    EXPECT_GT(id.primaryKey(), 0);
    const QString uri = id.uriString();
    const QString storeId = coordinator->persistentStore()->identifier();
    EXPECT_EQ(uri, QStringLiteral("x-quindle-store://%1/Book/p%2").arg(storeId).arg(id.primaryKey()));
    // Eight, three times four, and twelve upper-case hex digits with four hyphens make 36
    // characters. The refused list relies on that length when it cuts the identifier to 35.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$")).match(storeId).hasMatch());
    EXPECT_EQ(coordinator->managedObjectIDForURIRepresentation(uri), id);
    EXPECT_EQ(coordinator->managedObjectIDForURIRepresentation(id.uriRepresentation()), id);
    EXPECT_EQ(context->objectRegisteredForID(id), book);
    save();
    EXPECT_EQ(book->objectID(), id);

    open();
    const ManagedObjectID again = coordinator->managedObjectIDForURIRepresentation(uri);
    ASSERT_FALSE(again.isNull());
    // Nothing is fetched to answer "registered".
    EXPECT_EQ(context->objectRegisteredForID(again), nullptr);
    // Looking up the object reads it from the file and registers it, so the same question that
    // gave null before now returns this very pointer.
    ManagedObject* found = context->existingObjectWithID(again);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->valueForKey(QStringLiteral("title")), QStringLiteral("Emma"));
    EXPECT_EQ(context->objectRegisteredForID(again), found);

    const QString p = QString::number(id.primaryKey());
    // Mostly near misses that differ from the valid text in one place. With key 1 they include p0,
    // p-1, p01 and a trailing space; the row of nines exceeds 9223372036854775807, the largest
    // signed 64-bit key. The scheme must match in case as well.
    const QStringList refused = {
        QString(),
        QStringLiteral("garbage"),
        QStringLiteral("x-quindle-store://%1/Book").arg(storeId),
        QStringLiteral("x-quindle-store://%1/Book/p%2/extra").arg(storeId, p),
        QStringLiteral("x-quindle-store://%1/Book/%2").arg(storeId, p),
        QStringLiteral("x-quindle-store://%1/Book/p0").arg(storeId),
        QStringLiteral("x-quindle-store://%1/Book/p-%2").arg(storeId, p),
        QStringLiteral("x-quindle-store://%1/Book/p0%2").arg(storeId, p),
        QStringLiteral("x-quindle-store://%1/Book/p%2 ").arg(storeId, p),
        QStringLiteral("x-quindle-store://%1/Book/p%2?x=1").arg(storeId, p),
        QStringLiteral("x-quindle-store://%1/Book/p99999999999999999999").arg(storeId),
        QStringLiteral("x-quindle-store://%1/Thing/p%2").arg(storeId, p),  // abstract
        QStringLiteral("x-quindle-store://%1/Novel/p%2").arg(storeId, p),  // unknown entity
        QStringLiteral("x-quindle-store://00000000-0000-0000-0000-000000000000/Book/p%1").arg(p),
        QStringLiteral("x-quindle-store://%1/Book/p%2").arg(storeId.left(35), p),
        QStringLiteral("X-QUINDLE-STORE://%1/Book/p%2").arg(storeId, p),
        QStringLiteral("other-scheme://%1/Book/p%2").arg(storeId, p),
    };
    for (const QString& text : refused)
        EXPECT_TRUE(coordinator->managedObjectIDForURIRepresentation(text).isNull()) << text.toStdString();
    // A well-formed identifier of an object that is gone gives nil with an error.
    Error error;
    EXPECT_EQ(context->existingObjectWithID(coordinator->managedObjectIDForURIRepresentation(
                                                QStringLiteral("x-quindle-store://%1/Book/p999").arg(storeId)),
                                            &error),
              nullptr);
    EXPECT_TRUE(error);
}

TEST_F(ObjectStore, fetchBySubEntitiesPredicateAndOrderIncludesUnsavedChanges)
{
    insert(QStringLiteral("Book"), QStringLiteral("Dune"));
    insert(QStringLiteral("Book"), QStringLiteral("Emma"));
    ManagedObject* alien = insert(QStringLiteral("Movie"), QStringLiteral("Alien"));
    save();
    open();

    EXPECT_EQ(titles(fetch(QStringLiteral("Thing"))),
              (QStringList{QStringLiteral("Alien"), QStringLiteral("Dune"), QStringLiteral("Emma")}));
    EXPECT_EQ(titles(fetch(QStringLiteral("Book"))), (QStringList{QStringLiteral("Dune"), QStringLiteral("Emma")}));
    // Thing is abstract, so its rows all belong to sub-entities; leaving those out leaves nothing
    // to find.
    FetchRequest onlyThing(QStringLiteral("Thing"));
    onlyThing.setIncludesSubentities(false);
    EXPECT_TRUE(context->executeFetchRequest(onlyThing).isEmpty());

    // Unsaved: a new book, a changed title and a deleted movie.
    insert(QStringLiteral("Book"), QStringLiteral("Carrie"));
    // value(0) gives a null pointer for an empty list, where at(0) would be out of range, so a
    // failed fetch ends in the assertion below.
    ManagedObject* emma =
        fetch(QStringLiteral("Book"),
              Predicate::compare(QStringLiteral("title"), Predicate::Operator::EqualTo, QStringLiteral("Emma")))
            .value(0);
    ASSERT_TRUE(emma);
    emma->setValueForKey(QStringLiteral("Beloved"), QStringLiteral("title"));
    // Fetched again because the pointer from the insert belongs to the context that open()
    // replaced.
    alien = fetch(QStringLiteral("Movie")).value(0);
    ASSERT_TRUE(alien);
    context->deleteObject(alien);

    EXPECT_EQ(titles(fetch(QStringLiteral("Thing"))),
              (QStringList{QStringLiteral("Beloved"), QStringLiteral("Carrie"), QStringLiteral("Dune")}));
    const Predicate beginsWithB = Predicate::compare(QStringLiteral("title"), Predicate::Operator::BeginsWith,
                                                     QStringLiteral("b"), Predicate::CaseInsensitive);
    // The file still says Emma for this row, so matching the stored title alone would miss it; the
    // predicate has to be applied to the unsaved title. The small b also finds Beloved only
    // because case is ignored.
    EXPECT_EQ(titles(fetch(QStringLiteral("Thing"), beginsWithB)), QStringList{QStringLiteral("Beloved")});

    FetchRequest ordered(QStringLiteral("Thing"));
    ordered.setSortDescriptors({SortDescriptor(QStringLiteral("title"))});
    QStringList inOrder;
    // The order is taken straight from the result instead of through titles(), which the checks
    // above also use for fetches without a sort descriptor.
    for (const ManagedObject* object : context->executeFetchRequest(ordered))
        inOrder.append(object->valueForKey(QStringLiteral("title")).toString());
    EXPECT_EQ(inOrder, (QStringList{QStringLiteral("Beloved"), QStringLiteral("Carrie"), QStringLiteral("Dune")}));

    ordered.setResultType(FetchRequest::ResultType::ObjectIDs);
    EXPECT_EQ(context->fetchObjectIDs(ordered).size(), 3);
    EXPECT_EQ(context->countForFetchRequest(FetchRequest(QStringLiteral("Thing"))), 3);
    // The movie's row is still in the file at this point; the count must leave it out because its
    // deletion is pending. After the save below, the count of three things has to hold for the
    // file itself.
    EXPECT_EQ(context->countForFetchRequest(FetchRequest(QStringLiteral("Movie"))), 0);
    FetchRequest countB(QStringLiteral("Book"));
    countB.setPredicate(beginsWithB);
    EXPECT_EQ(context->countForFetchRequest(countB), 1);
    save();
    EXPECT_EQ(context->countForFetchRequest(FetchRequest(QStringLiteral("Thing"))), 3);
    EXPECT_EQ(context->countForFetchRequest(FetchRequest(QStringLiteral("Tag"))), 0);

    Error error;
    EXPECT_TRUE(context->executeFetchRequest(FetchRequest(QStringLiteral("Novel")), &error).isEmpty());
    EXPECT_TRUE(error);
    // An unknown entity counts as -1, which keeps the error apart from a known entity without
    // rows, such as Tag above with 0.
    EXPECT_EQ(context->countForFetchRequest(FetchRequest(QStringLiteral("Novel"))), -1);
}

namespace {

// A few of one entity picked by alternatives over indexed columns (a
// scanned number against several identifiers) are searched through those
// indexes: a test of the entity must not lead, since SQLite, knowing
// nothing of the rows, would search the entity's index and read every
// item of the library.
TEST_F(ObjectStore, alternativesOverIndexedColumnsAreSearchedThroughTheirIndexes)
{
    // Identifiers are padded to two digits, B00 to B19 and M00 to M19, because they are compared
    // as text. That makes the range from B1 to B11 below match exactly B10 and B11.
    for (int i = 0; i < 20; ++i) {
        insert(QStringLiteral("Book"), QStringLiteral("Book %1").arg(i))
            ->setValueForKey(QStringLiteral("B%1").arg(i, 2, 10, QChar(u'0')), QStringLiteral("uuidString"));
        insert(QStringLiteral("Movie"), QStringLiteral("Movie %1").arg(i))
            ->setValueForKey(QStringLiteral("M%1").arg(i, 2, 10, QChar(u'0')), QStringLiteral("uuidString"));
    }
    save();
    using Op = Predicate::Operator;
    // Picks five rows out of forty: B03 and M04 from the list, B10 and B11 from the range, and
    // M05. Two of them are movies, which the checks at the end of the test depend on.
    const Predicate byIdentifiers =
        Predicate::orPredicate({Predicate::compare(QStringLiteral("uuidString"), Op::In,
                                                   QVariantList{QStringLiteral("B03"), QStringLiteral("M04")}),
                                Predicate::compare(QStringLiteral("uuidString"), Op::Between,
                                                   QVariantList{QStringLiteral("B1"), QStringLiteral("B11")}),
                                Predicate::compare(QStringLiteral("uuidString"), Op::EqualTo, QStringLiteral("M05"))});
    // Alternatives can be searched through indexes only if each one has an index to use; a single
    // one without would force a read of all rows anyway. Most refused cases therefore pair a good
    // alternative with one that spoils it. A lone comparison is not marked either, even on an
    // indexed column.
    const struct {
        const char* name;
        Predicate predicate;
        bool throughIndexes;
    } cases[] = {
        {"alternatives over an indexed column", byIdentifiers, true},
        {"one alternative over a column without an index",
         Predicate::orPredicate({Predicate::compare(QStringLiteral("uuidString"), Op::EqualTo, QStringLiteral("B01")),
                                 Predicate::compare(QStringLiteral("title"), Op::EqualTo, QStringLiteral("Book 2"))}),
         false},
        {"a substring test",
         Predicate::orPredicate({Predicate::compare(QStringLiteral("uuidString"), Op::In, QStringLiteral("B01 B02"))}),
         false},
        {"folded case",
         Predicate::orPredicate(
             {Predicate::compare(QStringLiteral("uuidString"), Op::EqualTo, QStringLiteral("b01"), 1)}),
         false},
        {"no alternatives", Predicate::compare(QStringLiteral("uuidString"), Op::EqualTo, QStringLiteral("B01")),
         false},
        // A number compared with text is a constant false in SQL.
        {"a constant of another kind",
         Predicate::orPredicate({Predicate::compare(QStringLiteral("uuidString"), Op::EqualTo, QStringLiteral("B01")),
                                 Predicate::compare(QStringLiteral("uuidString"), Op::EqualTo, 7)}),
         false},
        // The indexes hold only rows with a value.
        {"an alternative for empty values",
         Predicate::orPredicate({Predicate::compare(QStringLiteral("uuidString"), Op::EqualTo, QStringLiteral("B01")),
                                 Predicate::compare(QStringLiteral("uuidString"), Op::EqualTo, QVariant())}),
         false},
        {"a list holding an empty value",
         Predicate::orPredicate({Predicate::compare(QStringLiteral("uuidString"), Op::In,
                                                    QVariantList{QStringLiteral("B01"), QVariant()})}),
         false},
        {"a list of another kind",
         Predicate::orPredicate({Predicate::compare(QStringLiteral("uuidString"), Op::EqualTo, QStringLiteral("B01")),
                                 Predicate::compare(QStringLiteral("uuidString"), Op::In, QVariantList{7, 8})}),
         false},
    };
    PersistentStore* store = coordinator->persistentStore();
    const StoreSqlResolver resolver(*store);
    const QList<const EntityDescription*> books{model->entityNamed(QStringLiteral("Book"))};
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        const std::optional<PredicateSqlClause> clause =
            PredicateSqlTranslator(resolver).translate(each.predicate, QStringLiteral("Book"), QStringLiteral("t0"));
        // The refused cases must translate too: the flag only decides how the rows are looked for,
        // not whether the predicate can be expressed in SQL.
        ASSERT_TRUE(clause.has_value());
        EXPECT_EQ(clause->selectsThroughIndexes, each.throughIndexes);
    }

    const std::optional<PredicateSqlClause> clause =
        PredicateSqlTranslator(resolver).translate(byIdentifiers, QStringLiteral("Book"), QStringLiteral("t0"));
    ASSERT_TRUE(clause.has_value());
    SqliteDatabase reader;
    SqliteDatabase::OpenOptions readOnly;
    readOnly.access = SqliteDatabase::Access::ReadOnly;
    ASSERT_TRUE(reader.open(path, readOnly));
    // EXPLAIN QUERY PLAN reports how SQLite would search without running the query. The alias t0
    // must be the one given to the translator, since the clause names its columns through it.
    // Column 3 of each plan row holds the readable description.
    SqliteStatement plan = reader.prepare(QStringLiteral("EXPLAIN QUERY PLAN SELECT t0.Z_PK FROM Thing AS t0")
                                          + store->whereClause(books, clause->where, clause->selectsThroughIndexes));
    ASSERT_TRUE(plan);
    QStringList steps;
    while (plan.step() == SqliteStatement::Row)
        steps.append(plan.textColumn(3));
    // A plan step names the index it searches and the columns it searches by. Z_ENT appearing here
    // would mean that the entity test leads the search after all. The joined steps are printed on
    // failure, showing the plan actually chosen.
    EXPECT_FALSE(steps.join(u'\n').contains(QStringLiteral("Z_ENT"))) << steps.join(u'\n').toStdString();
    EXPECT_TRUE(steps.join(u'\n').contains(QStringLiteral("Z_I_Thing_uuidString"))) << steps.join(u'\n').toStdString();

    // The entity is still tested: the movie named among the alternatives
    // is no book.
    EXPECT_EQ(titles(fetch(QStringLiteral("Book"), byIdentifiers)),
              (QStringList{QStringLiteral("Book 10"), QStringLiteral("Book 11"), QStringLiteral("Book 3")}));
    EXPECT_EQ(context->countForFetchRequest([&] {
        FetchRequest request(QStringLiteral("Book"));
        request.setPredicate(byIdentifiers);
        return request;
    }()),
              3);
}

// An editor with a fixed answer that counts how often it is asked. The count goes up before the
// answer is returned, so a refusal is counted as well.
class FakeEditor : public ManagedObjectContext::Editor {
public:
    explicit FakeEditor(bool commits) : commits_(commits) { }
    bool commitEditing() override
    {
        ++asked;
        return commits_;
    }
    int asked = 0;

private:
    bool commits_;
};

}  // namespace

// With no editor registered, commitEditing() succeeds; with several, a single refusal makes it
// fail. Beginning twice with the same editor registers it once, so it is also asked once per
// commit.
TEST_F(ObjectStore, registeredEditorsAreAskedToCommit)
{
    FakeEditor willing(true);
    FakeEditor stubborn(false);
    EXPECT_TRUE(context->commitEditing());
    context->objectDidBeginEditing(&willing);
    context->objectDidBeginEditing(&willing);
    EXPECT_EQ(context->editors().size(), 1);
    EXPECT_TRUE(context->commitEditing());
    context->objectDidBeginEditing(&stubborn);
    EXPECT_FALSE(context->commitEditing());
    // Asked once when alone and once together with the stubborn editor; the first commit came
    // before it was registered and does not count.
    EXPECT_EQ(willing.asked, 2);
    // Both editors are locals of this test while the context belongs to the fixture and outlives
    // them, so they are taken out before they are destroyed.
    context->objectDidEndEditing(&stubborn);
    context->objectDidEndEditing(&willing);
    EXPECT_TRUE(context->editors().isEmpty());
}
