/*
 * Exercises the base class behind the library's objects: UUIDs and modification dates, undo and
 * redo, relationships written as UUID strings, scripting lookups and autocompletion. The fixture
 * tests work on a store file, where save writes changes, endEvent lets them settle and reopen
 * reads them back. Some close the library first and write rows through a plain context, to get
 * stored states that a normal insert would not leave. Undo finds objects by UUID, so a recreated
 * object is looked up again instead of reached through an old pointer. Plain TEST cases use no
 * library fixture.
 */
#include "ModelTestSupport.h"

#include "EntityDescription.h"
#include "PersistentStore.h"
#include "QUColorList.h"
#include "QUCoverImageManagedObject.h"
#include "QULibraryManagedObjectContext.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>

using namespace modeltest;

namespace {

const QString Title = QStringLiteral("title");
const QString Pages = QStringLiteral("pages");

QStringList sortedStrings(QStringList list)
{
    list.sort();
    return list;
}

}  // namespace

class ManagedObjectBase : public LibraryFixture {
protected:
    void undo()
    {
        // Closes the current event first, so changes still open become a step of their own; the
        // second call lets what the undo changed settle before the test looks.
        endEvent();
        document.undo->undo();
        endEvent();
    }
    void redo()
    {
        endEvent();
        document.undo->redo();
        endEvent();
    }
};

TEST_F(ManagedObjectBase, InsertGivesAMappedUUIDAndAModificationDate)
{
    TestItem* object = item(QStringLiteral("Dune"));
    // The stored form is upper case without braces, while QUuid writes lower case with braces by
    // default.
    static const QRegularExpression form(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    EXPECT_TRUE(form.match(object->uuidString()).hasMatch()) << object->uuidString().toStdString();
    EXPECT_EQ(object->uuid(), QUuid::fromString(object->uuidString()));
    EXPECT_EQ(context->uuidStringsToManagedObjects().value(object->uuidString()), object);
    EXPECT_TRUE(object->valueForKey(QUAbstractManagedObjectLastModificationDateAttributeKey).toDateTime().isValid());

    // A record's UUID replaces the fresh one: one entry, under the record's.
    const QString fresh = object->uuidString();
    const QString recorded = QStringLiteral("0F0F0F0F-1111-2222-3333-444444444444");
    object->setValueForKey(recorded, QUAbstractManagedObjectUUIDStringAttributeKey);
    // A size of 1 shows that the entry moved: a second one left under the old UUID would make it
    // 2.
    EXPECT_EQ(context->uuidStringsToManagedObjects().size(), 1);
    EXPECT_EQ(context->uuidStringsToManagedObjects().value(recorded), object);
    EXPECT_FALSE(context->uuidStringsToManagedObjects().contains(fresh));

    // Our own code giving a live object's UUID to another is a mistake.
    TestItem* other = item(QStringLiteral("Other"));
    // Refused by throwing, since the map can hold just one object under a UUID and would lose the
    // other.
    EXPECT_THROW(other->setUuidString(recorded), std::logic_error);
}

// Many new objects at once (an import): each UUID is a random one of its
// own, in the stored form, also past the first few hundred.
TEST_F(ManagedObjectBase, NewObjectsGetDistinctRandomUUIDs)
{
    // The 4 opens the third group as the version digit, and 8, 9, A or B opens the fourth as the
    // variant, as a random UUID requires.
    static const QRegularExpression form(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$"));
    QSet<QString> seen;
    for (int i = 0; i < 1000; ++i) {
        const QString uuid = item(QStringLiteral("Item %1").arg(i))->uuidString();
        ASSERT_TRUE(form.match(uuid).hasMatch()) << uuid.toStdString();
        const QUuid parsed = QUuid::fromString(uuid);
        EXPECT_EQ(parsed.version(), QUuid::Random);
        EXPECT_EQ(parsed.variant(), QUuid::DCE);
        // A repeated UUID would be swallowed by the set and leave fewer than 1000 entries.
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 1000);
}

TEST_F(ManagedObjectBase, ASaveStampsChangedObjectsOnly)
{
    // Two objects last changed long ago, written by a plain context.
    const QDateTime past(QDate(2001, 3, 24), QTime(12, 0), Qt::UTC);
    // The library lets go of the file before a second coordinator opens it.
    close();
    {
        QUPersistentStoreCoordinator plain(makeBareModel());
        ASSERT_TRUE(plain.addPersistentStore(PersistentStore::Type::Sqlite, path));
        ManagedObjectContext writer(&plain);
        for (const QString& title : {QStringLiteral("Changed"), QStringLiteral("Untouched")}) {
            ManagedObject* object = writer.insertNewObject(QStringLiteral("TestItem"));
            // Primitive setters and the bare model keep the stamping out of it, so the old date of
            // 2001 reaches the file as given. The UUID is filled in as well: a missing one would
            // be mended on reading, which would change the object.
            object->setPrimitiveValueForKey(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(),
                                            QUAbstractManagedObjectUUIDStringAttributeKey);
            object->setPrimitiveValueForKey(title, Title);
            object->setPrimitiveValueForKey(past, QUAbstractManagedObjectLastModificationDateAttributeKey);
        }
        ASSERT_TRUE(writer.save());
    }
    reopen();
    // Fetches anew on each call, because the reopen further down ends the pointers found before
    // it.
    auto find = [&](const QString& title) -> ManagedObject* {
        for (ManagedObject* object : fetchAll(QStringLiteral("TestItem"))) {
            if (object->valueForKey(Title).toString() == title)
                return object;
        }
        return nullptr;
    };
    ASSERT_TRUE(find(QStringLiteral("Changed")));
    find(QStringLiteral("Changed"))->setValueForKey(7, Pages);
    save();
    // Reopening makes both dates come from the file and not from objects in memory.
    reopen();
    auto date = [&](const QString& title) {
        ManagedObject* object = find(title);
        return object ? object->valueForKey(QUAbstractManagedObjectLastModificationDateAttributeKey).toDateTime()
                      : QDateTime();
    };
    // Setting pages to 7 moved one date past 2001; the other row, fetched but not changed, keeps
    // exactly the old date.
    EXPECT_GT(date(QStringLiteral("Changed")), past);
    EXPECT_EQ(date(QStringLiteral("Untouched")), past);
}

// A new object is announced once, as inserted, by the save that stamps
// it: announced again as changed, every view would read every row of an
// import's slice twice. A stored object the save stamps was changed and is
// announced as such; the new object's stamp is still saved.
TEST_F(ManagedObjectBase, ASaveAnnouncesANewObjectOnlyAsInserted)
{
    TestItem* stored = item(QStringLiteral("Stored"));
    // Saved and settled before the observer is connected, so this insertion is not counted.
    save();
    endEvent();

    TestItem* fresh = item(QStringLiteral("Fresh"));
    const QDateTime made = fresh->valueForKey(QUAbstractManagedObjectLastModificationDateAttributeKey).toDateTime();
    stored->setValueForKey(3, Pages);
    int insertions = 0;
    int updatesOfFresh = 0;
    int updatesOfStored = 0;
    // Connected after the changes but before the save: the pending insertion of the fresh object
    // and the change to the stored one are both announced from here on.
    QObject::connect(context.get(), &ManagedObjectContext::objectsDidChange, [&](const ObjectChanges& changes) {
        insertions += int(changes.inserted.count(fresh));
        updatesOfFresh += int(changes.updated.count(fresh));
        updatesOfStored += int(changes.updated.count(stored));
    });
    save();
    endEvent();
    EXPECT_EQ(insertions, 1);
    EXPECT_EQ(updatesOfFresh, 0) << "the stamp of a new object is no change of its own";
    // At least once, as the page change and the stamp may be announced separately.
    EXPECT_GE(updatesOfStored, 1);

    const QString uuid = fresh->uuidString();
    reopen();
    ManagedObject* read = nullptr;
    for (ManagedObject* object : fetchAll(QStringLiteral("TestItem"))) {
        // Found by UUID, as the fresh object's pointer ended with the reopen.
        if (dynamic_cast<TestItem*>(object) && dynamic_cast<TestItem*>(object)->uuidString() == uuid)
            read = object;
    }
    ASSERT_TRUE(read);
    // Equal is allowed: the save may fall in the same millisecond as the insert.
    EXPECT_GE(read->valueForKey(QUAbstractManagedObjectLastModificationDateAttributeKey).toDateTime(), made);
}

TEST_F(ManagedObjectBase, StoredObjectsWithoutUUIDOrDateAreMendedWhenRead)
{
    {
        QUPersistentStoreCoordinator plain(makeBareModel());
        close();
        ASSERT_TRUE(plain.addPersistentStore(PersistentStore::Type::Sqlite, path));
        ManagedObjectContext writer(&plain);
        ManagedObject* bare = writer.insertNewObject(QStringLiteral("TestItem"));
        // Null is written outright, over whatever the plain insert may have set.
        bare->setPrimitiveValueForKey(QVariant(), QUAbstractManagedObjectUUIDStringAttributeKey);
        bare->setPrimitiveValueForKey(QVariant(), QUAbstractManagedObjectLastModificationDateAttributeKey);
        ASSERT_TRUE(writer.save());
    }
    reopen();
    const QList<ManagedObject*> all = fetchAll(QStringLiteral("TestItem"));
    ASSERT_EQ(all.size(), 1);
    // Lets what the mending set off finish before the object is checked.
    endEvent();
    auto* object = dynamic_cast<TestItem*>(all.first());
    ASSERT_TRUE(object);
    EXPECT_FALSE(object->uuidString().isEmpty());
    EXPECT_TRUE(object->valueForKey(QUAbstractManagedObjectLastModificationDateAttributeKey).toDateTime().isValid());
    // The new UUID must be in the context's map too, or lookups by UUID would miss the mended
    // object.
    EXPECT_EQ(context->uuidStringsToManagedObjects().value(object->uuidString()), object);
}

TEST_F(ManagedObjectBase, RelationshipsReadAndWriteAsUUIDStrings)
{
    TestShelf* fiction = shelf(QStringLiteral("Fiction"));
    TestItem* object = item(QStringLiteral("Emma"), fiction);
    auto* red = dynamic_cast<QUAbstractManagedObject*>(context->insertNewObject(QStringLiteral("TestTag")));
    auto* blue = dynamic_cast<QUAbstractManagedObject*>(context->insertNewObject(QStringLiteral("TestTag")));
    object->setToMany({red, blue}, QStringLiteral("tags"));

    // A to-one relationship reads as one string and a to-many as a sorted list, even with a single
    // member; an empty to-one reads as an invalid variant.
    EXPECT_EQ(object->valueForKey(QStringLiteral("shelfAsUUIDStringOrStrings")).toString(), fiction->uuidString());
    EXPECT_EQ(object->valueForKey(QStringLiteral("tagsAsUUIDStringOrStrings")).toStringList(),
              sortedStrings({red->uuidString(), blue->uuidString()}));
    EXPECT_EQ(fiction->valueForKey(QStringLiteral("itemsAsUUIDStringOrStrings")).toStringList(),
              QStringList{object->uuidString()});
    EXPECT_FALSE(object->valueForKey(QStringLiteral("coverAsUUIDStringOrStrings")).isValid());

    TestShelf* poetry = shelf(QStringLiteral("Poetry"));
    const QString missing = QStringLiteral("DEADBEEF-0000-0000-0000-000000000000");
    struct Case {
        const char* name;
        QString key;
        QVariant value;
        QVariant expected;
    };
    // The cases run in order on one object. The first moves it from Fiction to Poetry, the second
    // empties the shelf, and the later to-one cases find it empty and must leave it so. Unknown
    // UUIDs in a list are passed over one by one: the missing one and blue leave blue alone.
    const Case cases[] = {
        {"to-one by UUID", QStringLiteral("shelfAsUUIDStringOrStrings"), poetry->uuidString(), poetry->uuidString()},
        {"to-one unknown UUID empties it", QStringLiteral("shelfAsUUIDStringOrStrings"), missing, QVariant()},
        {"to-one of the wrong entity finds nothing", QStringLiteral("shelfAsUUIDStringOrStrings"), red->uuidString(),
         QVariant()},
        {"to-one not a string", QStringLiteral("shelfAsUUIDStringOrStrings"), QVariant(42), QVariant()},
        {"to-one nil", QStringLiteral("shelfAsUUIDStringOrStrings"), QVariant(), QVariant()},
        {"to-many skips unknown UUIDs", QStringLiteral("tagsAsUUIDStringOrStrings"),
         QStringList{missing, blue->uuidString()}, QStringList{blue->uuidString()}},
        {"to-many empty", QStringLiteral("tagsAsUUIDStringOrStrings"), QStringList{}, QStringList{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        object->setValueForKey(c.value, c.key);
        const QVariant read = object->valueForKey(c.key);
        // The type of the expected value picks the comparison, which keeps an empty list apart
        // from no value at all.
        if (c.expected.metaType().id() == QMetaType::QStringList) {
            EXPECT_EQ(read.toStringList(), c.expected.toStringList());
        } else if (c.expected.isValid()) {
            EXPECT_EQ(read.toString(), c.expected.toString());
        } else {
            EXPECT_FALSE(read.isValid()) << read.toString().toStdString();
        }
    }
    EXPECT_TRUE(fiction->toMany(QStringLiteral("items")).isEmpty()) << "the inverse followed";
}

TEST_F(ManagedObjectBase, SetValueWithUndoRegistersOnlyRealChanges)
{
    TestItem* object = item(QStringLiteral("Persuasion"));
    save();
    endEvent();
    document.undo->removeAllActions();

    struct Case {
        const char* name;
        QVariant value;
        bool changes;
    };
    // Each case starts from the value the last one left: Persuasion, then Sanditon, then null
    // twice, then Persuasion again. The answer is true exactly when the new value differs.
    const Case cases[] = {
        {"equal value", QStringLiteral("Persuasion"), false},
        {"new value", QStringLiteral("Sanditon"), true},
        {"nil over a value", QVariant(), true},
        {"nil over nil", QVariant(), false},
        {"value over nil", QStringLiteral("Persuasion"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        endEvent();
        // An action left from the case before would make canUndo true for a case that changes
        // nothing.
        document.undo->removeAllActions();
        EXPECT_EQ(object->setValueForKeyWithUndo(c.value, Title, true), c.changes);
        EXPECT_EQ(document.undo->canUndo(), c.changes);
    }
    endEvent();
    document.undo->removeAllActions();
    // The return value still reports the change; the flag governs just the undo.
    EXPECT_TRUE(object->setValueForKeyWithUndo(QStringLiteral("Anything"), Title, false));
    EXPECT_FALSE(document.undo->canUndo()) << "without the flag no undo is registered";
}

TEST_F(ManagedObjectBase, UndoAndRedoOfASetFindTheObjectByUUID)
{
    TestItem* object = item(QStringLiteral("Middlemarch"));
    save();
    const QString uuid = object->uuidString();
    endEvent();
    // The insert and the first save must not be what undo takes back.
    document.undo->removeAllActions();

    ASSERT_TRUE(object->setValueForKeyWithUndo(QStringLiteral("Adam Bede"), Title, true));
    save();
    undo();
    EXPECT_EQ(object->valueForKey(Title).toString(), QStringLiteral("Middlemarch"));
    EXPECT_FALSE(context->hasChanges()) << "undo ends with a save";
    redo();
    EXPECT_EQ(object->valueForKey(Title).toString(), QStringLiteral("Adam Bede"));

    // Undo of a relationship change holds UUIDs, not objects.
    TestShelf* first = shelf(QStringLiteral("First"));
    TestShelf* second = shelf(QStringLiteral("Second"));
    object->setToOne(first, QStringLiteral("shelf"));
    save();
    endEvent();
    document.undo->removeAllActions();
    ASSERT_TRUE(
        object->setValueForKeyWithUndo(KeyValueCoding::variantForObject(second), QStringLiteral("shelf"), true));
    save();
    undo();
    EXPECT_EQ(object->toOne(QStringLiteral("shelf")), first);

    // The object is gone: the undo does nothing but save.
    ASSERT_TRUE(object->setValueForKeyWithUndo(QStringLiteral("Silas Marner"), Title, true));
    save();
    endEvent();
    // Deleted directly, which registers no undo, so the title change is still the step that the
    // undo below runs.
    context->deleteObject(object);
    save();
    undo();
    EXPECT_FALSE(context->managedObjectWithUUIDString(uuid, entity(QStringLiteral("TestItem"))));
    EXPECT_FALSE(context->hasChanges());
}

TEST_F(ManagedObjectBase, UndoOfADeleteRecreatesTheObjectWithItsRelationships)
{
    TestShelf* fiction = shelf(QStringLiteral("Fiction"));
    TestItem* object = item(QStringLiteral("Jane Eyre"), fiction);
    object->setValueForKey(532, Pages);
    QList<ManagedObject*> tags;
    for (int i = 0; i < 3; ++i)
        tags.append(context->insertNewObject(QStringLiteral("TestTag")));
    object->setToMany(tags, QStringLiteral("tags"));
    save();
    const QString uuid = object->uuidString();
    // Noted now, because the tag is deleted before the undo runs.
    const QString goneTag = dynamic_cast<QUAbstractManagedObject*>(tags.last())->uuidString();
    endEvent();
    document.undo->removeAllActions();

    // Deletes through the user's path, which registers the undo that the checks below rely on.
    ASSERT_TRUE(object->userRequestsDelete());
    save();
    endEvent();
    // A tag goes meanwhile (without undo): its UUID finds nothing later.
    context->deleteObject(tags.last());
    save();
    document.undo->undo();
    endEvent();

    // The recreated object is looked up under its old UUID; the pointer from before the deletion
    // is not to be used.
    auto* restored = context->managedObjectWithUUIDString<TestItem>(uuid);
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->valueForKey(Title).toString(), QStringLiteral("Jane Eyre"));
    EXPECT_EQ(restored->valueForKey(Pages).toInt(), 532);
    EXPECT_EQ(restored->toOne(QStringLiteral("shelf")), fiction);
    // Both ends are checked: the shelf lists the new object once, and no remnant of the old one.
    EXPECT_EQ(fiction->toMany(QStringLiteral("items")), QList<ManagedObject*>{restored});
    QStringList tagUUIDs = restored->valueForKey(QStringLiteral("tagsAsUUIDStringOrStrings")).toStringList();
    // Three tags went in and one was deleted meanwhile, so 2 come back and the missing one is
    // passed over.
    EXPECT_EQ(tagUUIDs.size(), 2);
    EXPECT_FALSE(tagUUIDs.contains(goneTag));
    save();

    // Redo deletes it again, and survives a reopen.
    redo();
    EXPECT_FALSE(context->managedObjectWithUUIDString<TestItem>(uuid));
    // Shows that the redo was saved too: an unsaved deletion would reappear from the file.
    reopen();
    EXPECT_FALSE(context->managedObjectWithUUIDString<TestItem>(uuid));
}

TEST_F(ManagedObjectBase, InsertFromARecordIsUndoneByDeletingIt)
{
    const EntityDescription* items = entity(QStringLiteral("TestItem"));
    TestShelf* fiction = shelf(QStringLiteral("Fiction"));
    save();
    endEvent();
    document.undo->removeAllActions();
    const QString uuid = QStringLiteral("ABCDEF00-1111-2222-3333-444444444444");
    // The record holds text throughout; the shelf is named by UUID and has to exist already to be
    // found.
    const QVariantMap record = {{QStringLiteral("uuidString"), uuid},
                                {Title, QStringLiteral("Copied")},
                                {QStringLiteral("shelfAsUUIDStringOrStrings"), fiction->uuidString()}};
    // Keeps the record's UUID in place of a fresh one and files the object under it in the
    // context's map.
    QUAbstractManagedObject* made =
        QUAbstractManagedObject::insertManagedObjectWithAttributeDictionary(items, record, &document);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->uuidString(), uuid);
    EXPECT_EQ(made->toOne(QStringLiteral("shelf")), fiction);
    EXPECT_EQ(context->uuidStringsToManagedObjects().value(uuid), made);
    save();
    // A second insert of the same record reuses the live object.
    EXPECT_EQ(QUAbstractManagedObject::insertManagedObjectWithAttributeDictionary(items, record, &document), made);
    // One undo removes the object, even after the repeated insert.
    undo();
    EXPECT_FALSE(context->managedObjectWithUUIDString(uuid, items));

    // Without a usable UUID nothing is inserted, whether the entry is absent or holds a null
    // pointer.
    EXPECT_FALSE(QUAbstractManagedObject::insertManagedObjectWithAttributeDictionary(
        items, {{Title, QStringLiteral("No UUID")}}, &document));
    EXPECT_FALSE(QUAbstractManagedObject::insertManagedObjectWithAttributeDictionary(
        items, {{QStringLiteral("uuidString"), QVariant::fromValue(nullptr)}}, &document));
}

TEST_F(ManagedObjectBase, UserDeleteOfADependentObjectLeavesItToItsOwner)
{
    TestItem* owner = item(QStringLiteral("Owner"));
    // The cover depends on its item, whose deletion takes it along.
    auto* cover = dynamic_cast<TestCover*>(context->insertNewObject(QStringLiteral("TestCover")));
    cover->setToOne(owner, QStringLiteral("item"));
    auto* plain = dynamic_cast<QUAbstractManagedObject*>(context->insertNewObject(QStringLiteral("TestTag")));
    save();
    endEvent();
    document.undo->removeAllActions();

    // Refusal leaves no trace: the answer is false, the object lives and no undo appears.
    EXPECT_FALSE(plain->userRequestsDelete()) << "not deletable by the user";
    EXPECT_FALSE(plain->isDeleted());
    EXPECT_FALSE(document.undo->canUndo());

    // Accepting the request registers an undo but deletes nothing; for this entity the answer true
    // means accepted, not deleted.
    EXPECT_TRUE(cover->userRequestsDelete());
    EXPECT_FALSE(cover->isDeleted()) << "the owner's relationship decides";
    EXPECT_TRUE(document.undo->canUndo());
    context->deleteObject(owner);
    // The cascade from the owner to its cover is complete once pending changes are processed.
    context->processPendingChanges();
    EXPECT_TRUE(cover->isDeleted());
}

TEST_F(ManagedObjectBase, ObjectIDStringsFindOnlyLiveRegisteredObjects)
{
    TestItem* object = item(QStringLiteral("Kim"));
    TestShelf* place = shelf(QStringLiteral("Place"));
    save();
    // Taken after the save; the string carries the store's identifier, which a case below swaps
    // for another.
    const QString id = object->objectIDString();
    EXPECT_TRUE(id.startsWith(QStringLiteral("x-quindle-store://")));
    EXPECT_EQ(QUAbstractManagedObject::managedObjectWithObjectIDString(id, context.get()), object);
    EXPECT_EQ(QUAbstractManagedObject::managedObjectWithObjectIDString<TestItem>(id, context.get()), object);
    // The typed form also checks the class: a shelf is asked for, the identifier names an item,
    // and the answer is null.
    EXPECT_FALSE(QUAbstractManagedObject::managedObjectWithObjectIDString<TestShelf>(id, context.get()));
    // The key has to be a scripting key: booksForAppleScript is answered, plain books is not.
    EXPECT_EQ(QUAbstractManagedObject::valueWithUniqueID(id, QStringLiteral("booksForAppleScript"), context.get()),
              object);
    EXPECT_FALSE(QUAbstractManagedObject::valueWithUniqueID(id, QStringLiteral("books"), context.get()));

    const QString otherStore = QString(id).replace(coordinator->persistentStore()->identifier(),
                                                   QStringLiteral("00000000-0000-0000-0000-000000000000"));
    struct Case {
        const char* name;
        QVariant value;
    };
    // The values come closer and closer to a real identifier: wrong type, empty, unreadable, right
    // form with a foreign store, right store with an unknown key. Putting a 9 behind /p turns p1
    // into p91, for instance.
    const Case cases[] = {
        {"not a string", QVariant(42)},
        {"empty", QString()},
        {"garbage", QStringLiteral("not an identifier")},
        {"another store", otherStore},
        {"unknown key", QString(id).replace(QStringLiteral("/p"), QStringLiteral("/p9"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(QUAbstractManagedObject::managedObjectWithObjectIDString(c.value, context.get()));
    }
    // A null context is answered with null rather than used.
    EXPECT_FALSE(QUAbstractManagedObject::managedObjectWithObjectIDString(id, nullptr));
    const QString placeID = place->objectIDString();
    context->deleteObject(place);
    // Not saved yet: the deletion mark alone is enough to hide the object.
    EXPECT_FALSE(QUAbstractManagedObject::managedObjectWithObjectIDString(placeID, context.get()))
        << "a deleted object is not found";
}

TEST_F(ManagedObjectBase, ScriptingElementRemovalChecksKeyIndexAndMove)
{
    QList<QUAbstractManagedObject*> elements = {item(QStringLiteral("A")), item(QStringLiteral("B"))};
    save();
    const QString books = QStringLiteral("booksForAppleScript");
    struct Case {
        const char* name;
        QString key;
        qsizetype index;
        bool move;
        bool answer;
        bool deletes;
    };
    // Two elements allow indexes 0 and 1, so 2 and -1 are refused. A move answers true yet deletes
    // nothing, since the element is to live on. The one deleting case comes last, because the
    // expected counts of 2 before it depend on both elements still being there.
    const Case cases[] = {
        {"not a scripting key", QStringLiteral("books"), 0, false, false, false},
        {"index equal to the count", books, 2, false, false, false},
        {"negative index", books, -1, false, false, false},
        {"move keeps the element", books, 0, true, true, false},
        {"removal", books, 1, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QUAbstractManagedObject::containerRemoveValueAtIndex(elements, c.index, c.key, c.move), c.answer);
        EXPECT_EQ(fetchAll(QStringLiteral("TestItem")).size(), c.deletes ? 1 : 2);
    }
    EXPECT_FALSE(context->hasChanges()) << "a removal saves";
}

TEST(ScriptingNames, TablesMapClassAndKeyNames)
{
    struct Case {
        QString className;
        QString mediaType;
        QString entityName;
    };
    // Class names match by exact case: book is known, while Book gives two empty strings. General
    // names such as medium or user shelf have an entity but no media type, and book, video game
    // and apparel share the Medium entity.
    const Case cases[] = {
        {QStringLiteral("book"), QStringLiteral("Book"), QStringLiteral("Medium")},
        {QStringLiteral("video game"), QStringLiteral("VideoGame"), QStringLiteral("Medium")},
        {QStringLiteral("apparel"), QStringLiteral("Apparel"), QStringLiteral("Medium")},
        {QStringLiteral("medium"), QString(), QStringLiteral("Medium")},
        {QStringLiteral("iTunes music"), QStringLiteral("iTunesAlbum"), QStringLiteral("iTunesAbstractCollection")},
        {QStringLiteral("iTunes medium"), QString(), QStringLiteral("iTunesAbstractCollection")},
        {QStringLiteral("user shelf"), QString(), QStringLiteral("YourShelf")},
        {QStringLiteral("loan"), QString(), QStringLiteral("Loan")},
        {QStringLiteral("Book"), QString(), QString()},
        {QString(), QString(), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.className.toStdString());
        EXPECT_EQ(QUAbstractManagedObject::mediaTypeForAppleScriptClassName(c.className), c.mediaType);
        EXPECT_EQ(QUAbstractManagedObject::entityNameForAppleScriptClassName(c.className), c.entityName);
    }
    EXPECT_EQ(QUAbstractManagedObject::mediaTypeForAppleScriptKeyName(QUMusicForAppleScriptKey),
              QStringLiteral("Music"));
    EXPECT_EQ(QUAbstractManagedObject::mediaTypeForAppleScriptKeyName(QUiTunesAudiobooksForAppleScriptKey),
              QStringLiteral("iTunesAudiobook"));
    EXPECT_EQ(QUAbstractManagedObject::mediaTypeForAppleScriptKeyName(QUiTunesShowsForAppleScriptKey),
              QStringLiteral("iTunesShow"));
    EXPECT_TRUE(QUAbstractManagedObject::mediaTypeForAppleScriptKeyName(QStringLiteral("books")).isEmpty());
}

TEST(LibraryModelDefinition, HasTheAbstractBaseEntityCachedPerName)
{
    // Looked up without a library fixture, so the entity has to come from the shared model and not
    // from an open context.
    const EntityDescription* base = QUAbstractManagedObject::cachedEntity(QUAbstractManagedObjectEntityName);
    ASSERT_TRUE(base);
    EXPECT_TRUE(base->isAbstract());
    ASSERT_TRUE(base->attributeNamed(QUAbstractManagedObjectUUIDStringAttributeKey));
    EXPECT_TRUE(base->attributeNamed(QUAbstractManagedObjectUUIDStringAttributeKey)->isIndexed());
    EXPECT_TRUE(base->attributeNamed(QUAbstractManagedObjectLastModificationDateAttributeKey));
    // The second call must give the same pointer, and an unknown name is answered with null.
    EXPECT_EQ(QUAbstractManagedObject::cachedEntity(QUAbstractManagedObjectEntityName), base);
    EXPECT_EQ(base->model(), QULibraryManagedObjectContext::managedObjectModel().get());
    EXPECT_FALSE(QUAbstractManagedObject::cachedEntity(QStringLiteral("NoSuchEntity")));
}

class Autocompletion : public LibraryFixture { };

TEST_F(Autocompletion, CompletesFromStoredValuesAndPresets)
{
    for (const char* title : {"Cat", "Catalogue", "dog"})
        item(QString::fromLatin1(title));
    TestItem* multi = item(QStringLiteral("Other"));
    // Catastrophe stands on the second line, so finding it shows that each line is matched by
    // itself.
    multi->setValueForKey(QStringLiteral("Drama\nCatastrophe\nComedy"), QStringLiteral("genresCompositeString"));
    TestItem* single = item(QStringLiteral("Single"));
    // Cathedral also stands on a second line, but this attribute counts as one value, so typing
    // Cat must not find it.
    single->setValueForKey(QStringLiteral("Dune\nCathedral"), QStringLiteral("seriesSingularString"));
    save();
    const EntityDescription* items = entity(QStringLiteral("TestItem"));
    const EntityDescription* shelves = entity(QStringLiteral("TestShelf"));

    struct Case {
        const char* name;
        const EntityDescription* entity;
        QString keyPath;
        QString typed;
        // No list means the key path cannot be completed; an empty list means nothing matched.
        std::optional<QStringList> expected;
    };
    // Typing cat matches Cat and Catalogue without regard to case, and as no title is spelled
    // exactly cat, the typed text is added beside Cat. Typing Cat finds its own spelling, so
    // nothing is added. The path items.title leads from the shelf entity to the titles;
    // items.pages ends in a number and shelf.items in a relationship, so neither gives a list.
    const Case cases[] = {
        {"differing only by case adds the typed text", items, Title, QStringLiteral("cat"),
         QStringList{QStringLiteral("Cat"), QStringLiteral("cat"), QStringLiteral("Catalogue")}},
        {"exact beginnings", items, Title, QStringLiteral("Cat"),
         QStringList{QStringLiteral("Cat"), QStringLiteral("Catalogue")}},
        {"lines of composite strings", items, QStringLiteral("genresCompositeString"), QStringLiteral("Cat"),
         QStringList{QStringLiteral("Catastrophe")}},
        {"singular strings match at their start only", items, QStringLiteral("seriesSingularString"),
         QStringLiteral("Cat"), QStringList{}},
        {"through a relationship", shelves, QStringLiteral("items.title"), QStringLiteral("Ca"),
         QStringList{QStringLiteral("Cat"), QStringLiteral("Catalogue")}},
        {"only relationships", items, QStringLiteral("shelf.items"), QStringLiteral("Ca"), std::nullopt},
        {"a non-string attribute", shelves, QStringLiteral("items.pages"), QStringLiteral("1"), std::nullopt},
        {"not a property: presets only", items, QStringLiteral("noSuchKey"), QStringLiteral("Ca"), QStringList{}},
        {"transient: presets only", items, QStringLiteral("scratch"), QStringLiteral("Ca"), QStringList{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QStringList> result =
            QUAbstractManagedObject::possibleCompletionsOfString(c.typed, context.get(), c.entity, c.keyPath);
        ASSERT_EQ(result.has_value(), c.expected.has_value());
        if (result) {
            EXPECT_EQ(*result, *c.expected) << result->join(QLatin1Char('|')).toStdString();
        }
    }

    const std::optional<QStringList> countries = QUAbstractManagedObject::possibleCompletionsOfString(
        QStringLiteral("g"), context.get(), items, QStringLiteral("countryCode"));
    ASSERT_TRUE(countries);
    // Typing g narrows the presets by their beginning: gb stays and de goes.
    EXPECT_TRUE(countries->contains(QStringLiteral("gb")));
    EXPECT_TRUE(countries->contains(QStringLiteral("de")) == false);
    const QStringList all = QUAbstractManagedObject::autocompletionPresets(QStringLiteral("countryCode"));
    for (const char* code : {"us", "ca", "gb", "jp", "de", "fr"})
        EXPECT_TRUE(all.contains(QString::fromLatin1(code))) << code;
}

TEST(AutocompletionPresets, ColourKeysOfferTheNamesOfTheCoverColourLists)
{
    QStringList fancy;
    for (const auto& list : QUCoverImageManagedObject::fancyColorLists()) {
        ASSERT_FALSE(list->colors().isEmpty()) << list->name().toStdString();
        // Built by hand in list order with the first mention winning, which is the order the
        // presets are expected to keep.
        for (const QString& name : list->allKeys()) {
            if (!fancy.contains(name))
                fancy.append(name);
        }
    }
    struct Case {
        const char* key;
        QStringList expected;
        QStringList among;
    };
    const Case cases[] = {
        {"commonColorsCompositeString",
         QUCoverImageManagedObject::commonColorList()->allKeys(),
         {QStringLiteral("Black"), QStringLiteral("Gray"), QStringLiteral("Magenta")}},
        // Every fancy list, each name once though two lists share it.
        {"fancyColorsCompositeString",
         fancy,
         {QStringLiteral("Gray"), QStringLiteral("Magenta"), QStringLiteral("Cantaloupe"),
          QStringLiteral("Burnt Sienna")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const QStringList presets = QUAbstractManagedObject::autocompletionPresets(QString::fromLatin1(c.key));
        EXPECT_EQ(presets, c.expected);
        // A set drops repeats, so equal sizes mean no name comes twice.
        EXPECT_EQ(QSet<QString>(presets.begin(), presets.end()).size(), presets.size());
        // The expected lists come from the same colour lists as the presets, so a few names
        // written out here guard against both being wrong in the same way.
        for (const QString& name : c.among)
            EXPECT_TRUE(presets.contains(name)) << name.toStdString();
    }
    EXPECT_GT(QUAbstractManagedObject::autocompletionPresets(QStringLiteral("fancyColorsCompositeString")).size(),
              QUAbstractManagedObject::autocompletionPresets(QStringLiteral("commonColorsCompositeString")).size());
}

TEST(AutocompletionPresets, LanguagesAreNamedInTheCurrentLocale)
{
    struct Case {
        const char* name;
        QStringList preferred;
        const char* locale;
        QStringList expected;
    };
    // Order follows the preferred languages and names follow the locale: fr-FR is Französisch in
    // German and français in French. Region and script are cut off, so en-US, en-GB and en become
    // one English, and zh-Hant-TW becomes Chinesisch. Of the six tags in the fifth case, just
    // pt-BR yields a name.
    const Case cases[] = {
        {"German names",
         {QStringLiteral("fr-FR"), QStringLiteral("en-GB"), QStringLiteral("de")},
         "de_DE",
         {QStringLiteral("Französisch"), QStringLiteral("Englisch"), QStringLiteral("Deutsch")}},
        {"French names",
         {QStringLiteral("fr-FR"), QStringLiteral("en-GB"), QStringLiteral("de")},
         "fr_FR",
         {QStringLiteral("français"), QStringLiteral("anglais"), QStringLiteral("allemand")}},
        {"one language in several countries once",
         {QStringLiteral("en-US"), QStringLiteral("en-GB"), QStringLiteral("en")},
         "en_US",
         {QStringLiteral("English")}},
        {"script and region after the language",
         {QStringLiteral("zh-Hant-TW")},
         "de_DE",
         {QStringLiteral("Chinesisch")}},
        {"languages without a name are left out",
         {QStringLiteral("xx"), QStringLiteral("C"), QString(), QStringLiteral("-GB"), QStringLiteral("qaa"),
          QStringLiteral("pt-BR")},
         "en_US",
         {QStringLiteral("Portuguese")}},
        {"the C locale names in English", {QStringLiteral("de-AT")}, "C", {QStringLiteral("German")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QUAbstractManagedObject::languageNames(c.preferred, QLocale(QString::fromLatin1(c.locale))),
                  c.expected);
    }

    // The key names the user's languages in whatever the current locale is
    // when asked.
    struct DefaultLocale {
        // Restores the system locale when the test ends, also after an early return, so later
        // tests are not left with the last one set here.
        ~DefaultLocale() { QLocale::setDefault(QLocale::system()); }
    } restore;
    const QString key = QStringLiteral("languagesCompositeString");
    // German comes round a second time to catch a list kept from an earlier call.
    for (const char* locale : {"de_DE", "fr_FR", "de_DE"}) {
        SCOPED_TRACE(locale);
        QLocale::setDefault(QLocale(QString::fromLatin1(locale)));
        // Expected names are worked out on the spot from the machine's own languages, so the check
        // does not depend on which ones those are; just the naming locale changes.
        EXPECT_EQ(QUAbstractManagedObject::autocompletionPresets(key),
                  QUAbstractManagedObject::languageNames(QLocale::system().uiLanguages(), QLocale()));
    }
}
