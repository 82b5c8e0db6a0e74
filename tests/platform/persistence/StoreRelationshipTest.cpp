/*
 * Links objects in a context, saves them to a SQLite file, and checks that memory and file agree
 * on what refers to what. Changes are made from either side of a relationship and read from the
 * other, first in the context, then from the file. There save() has to come before open(), and
 * objects are fetched anew afterwards, since the earlier pointers are not used past a reopening.
 * The last two tests run tables of cases through this same path, so a case can build on rows that
 * earlier ones left in the shared file.
 */
#include "StoreFixture.h"

#include "AttributeDescription.h"
#include "EntityDescription.h"
#include "ManagedObjectModel.h"

#include <QCoreApplication>
#include <QDateTime>

using ObjectStoreRelationships = ObjectStore;

// The links are set from one side and read from the other: Dune joins by its own reference, Emma
// by the shelf's list. Neither inverse is set by hand.
TEST_F(ObjectStoreRelationships, inversesAreKeptOnBothSidesAndSurviveTheFile)
{
    ManagedObject* fiction = shelf(QStringLiteral("Fiction"));
    ManagedObject* classics = shelf(QStringLiteral("Classics"));
    ManagedObject* dune = insert(QStringLiteral("Book"), QStringLiteral("Dune"));
    ManagedObject* emma = insert(QStringLiteral("Book"), QStringLiteral("Emma"));
    dune->setToOne(fiction, QStringLiteral("shelf"));
    fiction->addToMany(emma, QStringLiteral("items"));
    EXPECT_EQ(emma->toOne(QStringLiteral("shelf")), fiction);
    // This compares pointers and not titles, so the order counts too: Dune joined first, Emma
    // second.
    EXPECT_EQ(fiction->toMany(QStringLiteral("items")), (QList<ManagedObject*>{dune, emma}));

    // Moving an item takes it off its old shelf.
    emma->setToOne(classics, QStringLiteral("shelf"));
    // Only Emma's own reference was set. Both lists have to follow, the old shelf losing her and
    // the new one gaining her.
    EXPECT_EQ(fiction->toMany(QStringLiteral("items")), QList<ManagedObject*>{dune});
    EXPECT_EQ(classics->toMany(QStringLiteral("items")), QList<ManagedObject*>{emma});

    // Many-to-many through a join table.
    ManagedObject* space = context->insertNewObject(QStringLiteral("Tag"));
    space->setValueForKey(QStringLiteral("space"), QStringLiteral("name"));
    ManagedObject* sand = context->insertNewObject(QStringLiteral("Tag"));
    sand->setValueForKey(QStringLiteral("sand"), QStringLiteral("name"));
    // Dune takes both tags in one call and Emma one of them, so "space" ends with two things
    // although its own list is never set.
    dune->setToMany({space, sand}, QStringLiteral("tags"));
    emma->addToMany(space, QStringLiteral("tags"));
    EXPECT_EQ(space->toMany(QStringLiteral("things")).size(), 2);
    // A key path through a to-many relationship gives a list with one name per tag. Through a
    // to-one relationship, as in the next check, it gives the single value.
    EXPECT_EQ(dune->valueForKeyPath(QStringLiteral("tags.name")).toList().size(), 2);
    EXPECT_EQ(dune->valueForKeyPath(QStringLiteral("shelf.name")), QStringLiteral("Fiction"));
    save();
    open();

    // The shelf is looked up by its stored name, so what follows comes from the file and not from
    // the objects made above.
    ManagedObject* storedFiction =
        fetch(QStringLiteral("Shelf"),
              Predicate::compare(QStringLiteral("name"), Predicate::Operator::EqualTo, QStringLiteral("Fiction")))
            .value(0);
    ASSERT_TRUE(storedFiction);
    // A to-many relationship loads on first access.
    EXPECT_TRUE(storedFiction->isToManyFault(QStringLiteral("items")));
    EXPECT_EQ(titles(storedFiction->toMany(QStringLiteral("items"))), QStringList{QStringLiteral("Dune")});
    EXPECT_FALSE(storedFiction->isToManyFault(QStringLiteral("items")));
    ManagedObject* storedSpace =
        fetch(QStringLiteral("Tag"),
              Predicate::compare(QStringLiteral("name"), Predicate::Operator::EqualTo, QStringLiteral("space")))
            .value(0);
    ASSERT_TRUE(storedSpace);
    EXPECT_EQ(titles(storedSpace->toMany(QStringLiteral("things"))),
              (QStringList{QStringLiteral("Dune"), QStringLiteral("Emma")}));

    // Changes made while a to-many relationship is still a fault are not lost.
    ManagedObject* storedClassics =
        fetch(QStringLiteral("Shelf"),
              Predicate::compare(QStringLiteral("name"), Predicate::Operator::EqualTo, QStringLiteral("Classics")))
            .value(0);
    ASSERT_TRUE(storedClassics);
    ManagedObject* carrie = insert(QStringLiteral("Book"), QStringLiteral("Carrie"));
    // The shelf is set from the book's side while the shelf's list is unread. That must not load
    // the list, and the first read afterwards has to join the stored Emma with the unsaved Carrie.
    carrie->setToOne(storedClassics, QStringLiteral("shelf"));
    EXPECT_TRUE(storedClassics->isToManyFault(QStringLiteral("items")));
    EXPECT_EQ(titles(storedClassics->toMany(QStringLiteral("items"))),
              (QStringList{QStringLiteral("Carrie"), QStringLiteral("Emma")}));
    ManagedObject* storedDune = storedFiction->toMany(QStringLiteral("items")).value(0);
    ASSERT_TRUE(storedDune);
    // The link is cut from the book's side, whose tags have not been read since the reopening.
    // Only the join of Dune and "space" may go; Emma's has to stay.
    storedDune->removeFromMany(storedSpace, QStringLiteral("tags"));
    save();
    open();
    const QList<ManagedObject*> tags =
        fetch(QStringLiteral("Tag"),
              Predicate::compare(QStringLiteral("name"), Predicate::Operator::EqualTo, QStringLiteral("space")));
    // Exactly one tag may have this name, so a save that wrote the tag a second time would stop
    // the test here.
    ASSERT_EQ(tags.size(), 1);
    EXPECT_EQ(titles(tags.first()->toMany(QStringLiteral("things"))), QStringList{QStringLiteral("Emma")});
    EXPECT_EQ(storetest::integrityCheck(path), QStringLiteral("ok"));
}

// A new object joins a loaded list once however it is added, also after
// being taken off again before the save, and the file holds it once.
TEST_F(ObjectStoreRelationships, aNewObjectJoinsALoadedListOnce)
{
    ManagedObject* fiction = shelf(QStringLiteral("Fiction"));
    insert(QStringLiteral("Book"), QStringLiteral("Dune"))->setToOne(fiction, QStringLiteral("shelf"));
    save();
    open();
    // A function and not a pointer, because the shelf is fetched once after each of the two
    // reopenings.
    const auto storedFiction = [this] {
        return fetch(
                   QStringLiteral("Shelf"),
                   Predicate::compare(QStringLiteral("name"), Predicate::Operator::EqualTo, QStringLiteral("Fiction")))
            .value(0);
    };
    ManagedObject* stored = storedFiction();
    ASSERT_TRUE(stored);
    // Reading the titles is what loads the list, and the next line makes sure of it. Without this
    // read the additions below would meet a fault, which is the case the first test covers.
    ASSERT_EQ(titles(stored->toMany(QStringLiteral("items"))), QStringList{QStringLiteral("Dune")});
    ASSERT_FALSE(stored->isToManyFault(QStringLiteral("items")));

    ManagedObject* emma = insert(QStringLiteral("Book"), QStringLiteral("Emma"));
    const QStringList both = {QStringLiteral("Dune"), QStringLiteral("Emma")};
    // Three additions of the same book, two from the shelf's side and one from the book's, have to
    // leave two items and not four.
    stored->addToMany(emma, QStringLiteral("items"));
    stored->addToMany(emma, QStringLiteral("items"));
    emma->setToOne(stored, QStringLiteral("shelf"));
    EXPECT_EQ(titles(stored->toMany(QStringLiteral("items"))), both);
    // Emma has not been saved yet, so taking her off has to undo a pending addition and clear her
    // own reference as well.
    stored->removeFromMany(emma, QStringLiteral("items"));
    EXPECT_EQ(emma->toOne(QStringLiteral("shelf")), nullptr);
    EXPECT_EQ(titles(stored->toMany(QStringLiteral("items"))), QStringList{QStringLiteral("Dune")});
    // This time the book's side comes first and the shelf's second, the reverse of the order
    // above. The result has to be the same.
    emma->setToOne(stored, QStringLiteral("shelf"));
    stored->addToMany(emma, QStringLiteral("items"));
    EXPECT_EQ(titles(stored->toMany(QStringLiteral("items"))), both);
    save();
    open();
    stored = storedFiction();
    ASSERT_TRUE(stored);
    EXPECT_EQ(titles(stored->toMany(QStringLiteral("items"))), both);
}

// Deleting a shelf leaves its books alive with no shelf, while deleting a book deletes its loan.
// Both effects are checked in the context before the save and in the file after it.
TEST_F(ObjectStoreRelationships, deletionNullifiesOrCascadesByTheRelationshipsRule)
{
    ManagedObject* fiction = shelf(QStringLiteral("Fiction"));
    ManagedObject* dune = insert(QStringLiteral("Book"), QStringLiteral("Dune"));
    ManagedObject* emma = insert(QStringLiteral("Book"), QStringLiteral("Emma"));
    fiction->setToMany({dune, emma}, QStringLiteral("items"));
    ManagedObject* loan = context->insertNewObject(QStringLiteral("Loan"));
    loan->setValueForKey(QStringLiteral("Ann"), QStringLiteral("borrower"));
    loan->setToOne(dune, QStringLiteral("thing"));
    save();

    context->deleteObject(fiction);
    context->processPendingChanges();
    EXPECT_EQ(dune->toOne(QStringLiteral("shelf")), nullptr);
    // Dune was saved and has not been touched since, so it can only count as updated because its
    // reference to the deleted shelf was cleared.
    EXPECT_TRUE(dune->isUpdated());
    context->deleteObject(dune);  // its loan goes with it
    context->processPendingChanges();
    EXPECT_TRUE(loan->isDeleted());
    save();
    open();
    EXPECT_TRUE(fetch(QStringLiteral("Shelf")).isEmpty());
    EXPECT_TRUE(fetch(QStringLiteral("Loan")).isEmpty());
    const QList<ManagedObject*> things = fetch(QStringLiteral("Thing"));
    // Books are found by a fetch of Thing. Of the two made above only Emma is left, and she was
    // never deleted, only parted from her shelf.
    ASSERT_EQ(things.size(), 1);
    EXPECT_EQ(things.first()->toOne(QStringLiteral("shelf")), nullptr);
    // No join or foreign-key row is left pointing at a deleted object.
    EXPECT_EQ(storetest::sqliteShell(path,
                                     QStringLiteral("SELECT COUNT(*) FROM \"Z_JOIN_Tag_things\";"
                                                    "SELECT COUNT(*) FROM Thing WHERE Z_shelf IS NOT NULL;")),
              QStringLiteral("0\n0"));
}

TEST_F(ObjectStoreRelationships, objectsOfAnotherEntityOrContextAreRefused)
{
    ManagedObject* dune = insert(QStringLiteral("Book"), QStringLiteral("Dune"));
    ManagedObject* tag = context->insertNewObject(QStringLiteral("Tag"));
    // A tag is a valid object of this very context, but "shelf" takes shelves, so its entity alone
    // is the reason for the refusal.
    EXPECT_THROW(dune->setToOne(tag, QStringLiteral("shelf")), std::invalid_argument);
    // The second context shares the coordinator, and the object made in it is a shelf as the
    // relationship wants. Only its belonging to another context is left as the reason to refuse
    // it.
    ManagedObjectContext other(coordinator.get());
    ManagedObject* foreign = other.insertNewObject(QStringLiteral("Shelf"));
    EXPECT_THROW(dune->setToOne(foreign, QStringLiteral("shelf")), std::invalid_argument);
    // Thing can be fetched, but books are inserted under their own entity, and inserting a plain
    // Thing throws.
    EXPECT_THROW(context->insertNewObject(QStringLiteral("Thing")), std::invalid_argument);
    EXPECT_THROW(context->insertNewObject(QStringLiteral("Novel")), std::invalid_argument);
}

// The cover is held apart from the other values: it is read when asked for, and its memory can be
// given back once the file has it.
TEST_F(ObjectStoreRelationships, blobsLoadOnFirstAccessAndCanBeDroppedAfterSave)
{
    const QByteArray cover(300000, 'j');
    ManagedObject* book = insert(QStringLiteral("Book"), QStringLiteral("Dune"));
    book->setValueForKey(cover, QStringLiteral("cover"));
    save();
    // The cover may be dropped here because the save has just written it. The next read brings it
    // back and it counts as loaded again.
    book->dropSeparateValues();
    EXPECT_FALSE(book->isSeparateValueLoaded(QStringLiteral("cover")));
    EXPECT_EQ(book->valueForKey(QStringLiteral("cover")).toByteArray(), cover);
    EXPECT_TRUE(book->isSeparateValueLoaded(QStringLiteral("cover")));

    // An unsaved blob is never dropped.
    const QByteArray other(10, 'x');
    // The new cover is 10 bytes of 'x' and the file still holds 300000 of 'j', so dropping the
    // unsaved one would show up as the old cover coming back.
    book->setValueForKey(other, QStringLiteral("cover"));
    book->dropSeparateValues();
    EXPECT_EQ(book->valueForKey(QStringLiteral("cover")).toByteArray(), other);
    save();

    open();
    ManagedObject* stored = fetch(QStringLiteral("Book")).value(0);
    ASSERT_TRUE(stored);
    EXPECT_FALSE(stored->isSeparateValueLoaded(QStringLiteral("cover")));
    EXPECT_EQ(stored->valueForKey(QStringLiteral("title")), QStringLiteral("Dune"));
    // Checked before and after the title is read, because filling the object's ordinary values
    // must not bring the cover in with them.
    EXPECT_FALSE(stored->isSeparateValueLoaded(QStringLiteral("cover")));
    EXPECT_EQ(stored->valueForKey(QStringLiteral("cover")).toByteArray(), other);
    // An invalid QVariant stands for no value. It has to come back invalid after the reopening; an
    // empty byte array would still be a valid QVariant and fail the check.
    stored->setValueForKey(QVariant(), QStringLiteral("cover"));
    save();
    open();
    EXPECT_FALSE(fetch(QStringLiteral("Book")).value(0)->valueForKey(QStringLiteral("cover")).isValid());
}

// With true, a refresh keeps the unsaved title; with false it throws the change away and leaves a
// fault. The keeping call has to come first, as there would be nothing left to keep after the
// other.
TEST_F(ObjectStoreRelationships, refreshTurnsAnObjectBackIntoAFault)
{
    ManagedObject* book = insert(QStringLiteral("Book"), QStringLiteral("Dune"));
    save();
    book->setValueForKey(QStringLiteral("Changed"), QStringLiteral("title"));
    context->refreshObject(book, true);
    EXPECT_EQ(book->valueForKey(QStringLiteral("title")), QStringLiteral("Changed"));
    context->refreshObject(book, false);
    EXPECT_TRUE(book->isFault());
    EXPECT_FALSE(context->hasChanges());
    // This read fills the fault, so the title is the saved one and the object is no longer a fault
    // afterwards.
    EXPECT_EQ(book->valueForKey(QStringLiteral("title")), QStringLiteral("Dune"));
    EXPECT_FALSE(book->isFault());
}

TEST_F(ObjectStoreRelationships, oneWayReferencesLetGoOfDeletedObjects)
{
    ManagedObject* fiction = shelf(QStringLiteral("Fiction"));
    ManagedObject* dune = insert(QStringLiteral("Book"), QStringLiteral("Dune"));
    ManagedObject* emma = insert(QStringLiteral("Book"), QStringLiteral("Emma"));
    ManagedObject* draft = insert(QStringLiteral("Book"), QStringLiteral("Draft"));
    // Dune is held by both relationships and the draft by the list alone, so one deletion has to
    // clear two references and the other one.
    fiction->setToOne(dune, QStringLiteral("featured"));
    fiction->setToMany({dune, emma, draft}, QStringLiteral("picks"));
    save();
    context->deleteObject(dune);
    context->deleteObject(draft);
    context->processPendingChanges();
    EXPECT_EQ(fiction->toOne(QStringLiteral("featured")), nullptr);
    EXPECT_EQ(fiction->toMany(QStringLiteral("picks")), QList<ManagedObject*>{emma});
    save();
    QCoreApplication::processEvents();  // the deleted objects are gone now
    // The list is read a second time now that the deleted objects are destroyed. If it still held
    // one of them, this would hand out a dangling pointer.
    EXPECT_EQ(fiction->toMany(QStringLiteral("picks")), QList<ManagedObject*>{emma});

    // An unsaved object that is deleted again before any save.
    ManagedObject* brief = insert(QStringLiteral("Book"), QStringLiteral("Brief"));
    // Brief never reaches the file, and neither a save nor processPendingChanges() is called
    // between its deletion and the check. The list has to let go of it all the same.
    fiction->addToMany(brief, QStringLiteral("picks"));
    context->deleteObject(brief);
    QCoreApplication::processEvents();
    EXPECT_EQ(fiction->toMany(QStringLiteral("picks")), QList<ManagedObject*>{emma});
    save();
    open();
    ManagedObject* stored = fetch(QStringLiteral("Shelf")).value(0);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->toOne(QStringLiteral("featured")), nullptr);
    EXPECT_EQ(titles(stored->toMany(QStringLiteral("picks"))), QStringList{QStringLiteral("Emma")});
    EXPECT_EQ(storetest::integrityCheck(path), QStringLiteral("ok"));
}

TEST_F(ObjectStoreRelationships, aDenyRuleRefusesTheSaveWhileTheRelationshipHoldsObjects)
{
    ManagedObject* tag = context->insertNewObject(QStringLiteral("Tag"));
    tag->setValueForKey(QStringLiteral("sand"), QStringLiteral("name"));
    ManagedObject* dune = insert(QStringLiteral("Book"), QStringLiteral("Dune"));
    dune->addToMany(tag, QStringLiteral("tags"));
    save();
    // The bytes of the file are kept to show that the refused save wrote nothing at all, not even
    // a part of the changes.
    const QByteArray before = testsupport::readFile(path);

    // The deletion itself is accepted, and it is the save that fails. The error names "things",
    // the tag's side of the link, although the link was made from the book's side.
    context->deleteObject(tag);
    Error error;
    EXPECT_FALSE(context->save(&error));
    EXPECT_EQ(error.code(), ManagedObjectContext::ValidationRelationshipDeniedDeleteError);
    EXPECT_EQ(error.userInfo().value(ManagedObjectContext::ValidationKeyErrorKey), QStringLiteral("things"));
    EXPECT_EQ(testsupport::readFile(path), before);
    EXPECT_EQ(dune->toMany(QStringLiteral("tags")), QList<ManagedObject*>{tag});

    // Once the relationship is empty the deletion goes through.
    dune->removeFromMany(tag, QStringLiteral("tags"));
    // deleteObject() is not called again: the deletion asked for before the refused save is still
    // pending, and this save carries it out.
    save();
    open();
    EXPECT_TRUE(fetch(QStringLiteral("Tag")).isEmpty());
}

// A fetched object's to-one reference, read or not before it changes: what
// the file holds after the save is what was set, and an unchanged reference
// survives a save of the object's other values.
TEST_F(ObjectStoreRelationships, toOneReferencesOfFetchedObjectsSurviveChangesAndSaves)
{
    struct Case {
        const char* name;
        const char* stored;  // the featured book's title in the file, or nullptr
        bool readFirst;  // the reference read before the change
        const char* set;  // the title set, "" for nil, or nullptr to leave it
        const char* expected;
    };
    const Case cases[] = {
        {"nil, the name changed", nullptr, false, nullptr, nullptr},
        {"stored, the name changed", "Dune", false, nullptr, "Dune"},
        {"stored and read, the name changed", "Dune", true, nullptr, "Dune"},
        {"stored, cleared unread", "Dune", false, "", nullptr},
        {"stored, cleared after reading", "Dune", true, "", nullptr},
        {"nil, set", nullptr, false, "Emma", "Emma"},
        {"stored, replaced unread", "Dune", false, "Emma", "Emma"},
        {"stored, replaced after reading", "Dune", true, "Emma", "Emma"},
        {"stored, set to itself", "Dune", false, "Dune", "Dune"},
    };
    // value(0) gives nullptr when the fetch finds nothing, which the callers use to tell a missing
    // object from a stored one.
    const auto first = [&](const QString& entity, const QString& key, const QString& value) {
        return fetch(entity, Predicate::compare(key, Predicate::Operator::EqualTo, value)).value(0);
    };
    const auto book = [&](const char* title) {
        return first(QStringLiteral("Book"), QStringLiteral("title"), QString::fromUtf8(title));
    };
    const auto storedShelf = [&](const QString& name) {
        return first(QStringLiteral("Shelf"), QStringLiteral("name"), name);
    };
    // A nil reference gives a null string, and so does fromUtf8(nullptr), so a case that expects
    // nullptr compares equal without a branch of its own.
    const auto featured = [](ManagedObject* shelf) {
        ManagedObject* object = shelf->toOne(QStringLiteral("featured"));
        return object ? object->valueForKey(QStringLiteral("title")).toString() : QString();
    };
    int index = 0;
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        // The cases share one file, so each needs a shelf name of its own: "Shelf 1", "Shelf 2"
        // and so on.
        const QString name = QStringLiteral("Shelf %1").arg(++index);
        ManagedObject* made = shelf(name);
        if (each.stored) {
            // A book made by an earlier case is used again, so that a title finds one book only.
            ManagedObject* target = book(each.stored);
            if (!target)
                target = insert(QStringLiteral("Book"), QString::fromUtf8(each.stored));
            made->setToOne(target, QStringLiteral("featured"));
        }
        // Emma is made before the save in every case, so that those which set her can find her
        // after the reopening.
        if (!book("Emma"))
            insert(QStringLiteral("Book"), QStringLiteral("Emma"));
        save();
        open();

        ManagedObject* fetched = storedShelf(name);
        ASSERT_TRUE(fetched);
        if (each.readFirst) {
            EXPECT_EQ(featured(fetched), QString::fromUtf8(each.stored));
        }
        if (each.set) {
            // An empty title is the mark for clearing, so its first character is the terminating
            // zero and nullptr is set. Otherwise the book is looked up by its title.
            fetched->setToOne(*each.set ? book(each.set) : nullptr, QStringLiteral("featured"));
            // A nil stored reference is compared as "". Dune set over Dune is therefore no change,
            // while Emma set over nil is one.
            const bool changed = QString::fromUtf8(each.set) != QString::fromUtf8(each.stored ? each.stored : "");
            EXPECT_EQ(fetched->changedValues().contains(QStringLiteral("featured")), changed);
            // The committed value has to be the one in the file even when the reference was
            // replaced unread: with Dune stored and Emma set, this still gives Dune.
            const QVariant committed =
                fetched->committedValuesForKeys({QStringLiteral("featured")}).value(QStringLiteral("featured"));
            auto* before = dynamic_cast<ManagedObject*>(KeyValueCoding::objectFromVariant(committed));
            EXPECT_EQ(before ? before->valueForKey(QStringLiteral("title")).toString() : QString(),
                      QString::fromUtf8(each.stored));
        } else {
            // Changing another value makes the save write this object while its reference may
            // still be unread. An unread reference must not be taken for nil and written as such.
            fetched->setValueForKey(name + QStringLiteral(" renamed"), QStringLiteral("name"));
            EXPECT_FALSE(fetched->changedValues().contains(QStringLiteral("featured")));
        }
        EXPECT_EQ(featured(fetched), QString::fromUtf8(each.expected));
        save();
        // Turned into a fault and read again from the file.
        context->refreshObject(fetched, false);
        EXPECT_EQ(featured(fetched), QString::fromUtf8(each.expected));
        open();
        // Only the cases that leave the reference alone rename the shelf, so the name to look for
        // depends on the case.
        ManagedObject* reread = storedShelf(each.set ? name : name + QStringLiteral(" renamed"));
        ASSERT_TRUE(reread);
        EXPECT_EQ(featured(reread), QString::fromUtf8(each.expected));
    }
    EXPECT_EQ(storetest::integrityCheck(path), QStringLiteral("ok"));
}

// An object read from the file holds only the references its row sets;
// setting one it does not hold, or clearing one it does, must keep the
// others, whatever was read before.
TEST_F(ObjectStoreRelationships, objectsWithSeveralToOneReferencesKeepEachThroughChangesAndSaves)
{
    // A model of its own, in which a card has four references to other cards. One row can then
    // hold some of them and leave the rest nil.
    auto cards = std::make_shared<ManagedObjectModel>(QStringLiteral("1"));
    EntityDescription& card = cards->addEntity(QStringLiteral("Card"));
    card.addAttribute(QStringLiteral("title"), AttributeDescription::Type::String);
    const QStringList keys{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")};
    for (const QString& key : keys)
        card.addRelationship(key, QStringLiteral("Card"), false);
    cards->finish();
    // The model and the path are replaced before open(), so that the cards get a file of their
    // own.
    model = cards;
    path = home.filePath(QStringLiteral("cards.sqlite"));
    open();

    // Position k in the stored, set and expected strings belongs to keys[k], while the read string
    // lists key names. With "-2--" stored and "1..." set, "a" becomes 1 and "b" keeps 2, which
    // gives "12--".
    struct Case {
        const char* name;
        const char* stored;  // per key: the target's digit, '-' for nil
        const char* read;  // keys read before the change
        const char* set;  // per key: a target's digit, '0' to clear, '.' to leave
        const char* expected;
    };
    const Case cases[] = {
        {"a key not held set", "-2--", "", "1...", "12--"},
        {"a key not held set after reading", "-2-4", "bd", "..3.", "-234"},
        {"a held key cleared", "-2-4", "", ".0..", "---4"},
        {"a held key replaced after reading", "1-3-", "c", "..4.", "1-4-"},
        {"every held key cleared", "1234", "ab", "0000", "----"},
        {"nothing held, two set", "----", "", ".2.4", "-2-4"},
        {"only the title changed", "-2-4", "d", "....", "-2-4"},
    };
    const auto named = [&](const QString& title) {
        return fetch(QStringLiteral("Card"),
                     Predicate::compare(QStringLiteral("title"), Predicate::Operator::EqualTo, title))
            .value(0);
    };
    const auto target = [&](char digit) { return named(QStringLiteral("target %1").arg(QChar::fromLatin1(digit))); };
    // Writes an object's references in the form of the table: the last character of each target's
    // title, so "target 2" becomes '2', and '-' for nil.
    const auto references = [&](ManagedObject* object) {
        QString held;
        for (const QString& key : keys) {
            ManagedObject* related = object->toOne(key);
            held.append(related ? related->valueForKey(QStringLiteral("title")).toString().back() : QChar(u'-'));
        }
        return held;
    };
    for (char digit = '1'; digit <= '4'; ++digit)
        insert(QStringLiteral("Card"), QStringLiteral("target %1").arg(QChar::fromLatin1(digit)));
    save();
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        // The case's name is also its card's title, so names have to differ from each other for
        // the lookups to find the right card.
        const QString title = QString::fromUtf8(each.name);
        ManagedObject* made = insert(QStringLiteral("Card"), title);
        for (qsizetype k = 0; k < keys.size(); ++k) {
            if (each.stored[k] != '-')
                made->setToOne(target(each.stored[k]), keys.at(k));
        }
        save();
        open();

        ManagedObject* fetched = named(title);
        ASSERT_TRUE(fetched);
        // The result is not used; the call is made only so that the reference has been read before
        // the change.
        for (const char* key = each.read; *key; ++key)
            fetched->toOne(QString(QChar::fromLatin1(*key)));
        for (qsizetype k = 0; k < keys.size(); ++k) {
            // A dot makes no call at all, which is not the same as setting the reference to what
            // it already is. '0' does call, with nullptr.
            if (each.set[k] != '.')
                fetched->setToOne(each.set[k] == '0' ? nullptr : target(each.set[k]), keys.at(k));
        }
        // The title changes in every case, so even the one that sets no reference has something to
        // save.
        fetched->setValueForKey(title + QStringLiteral(" changed"), QStringLiteral("title"));
        EXPECT_EQ(references(fetched), QString::fromUtf8(each.expected));
        // Both maps are taken before the save, while the new values and those in the file still
        // differ.
        const QVariantMap changes = fetched->changedValues();
        const QVariantMap committed = fetched->committedValuesForKeys(keys);
        for (qsizetype k = 0; k < keys.size(); ++k) {
            SCOPED_TRACE(keys.at(k).toStdString());
            // Only keys whose target differs count as changed: from "-2-4" to "-234" that is "c"
            // alone, and the held "b" and "d" must not be reported.
            EXPECT_EQ(changes.contains(keys.at(k)), each.stored[k] != each.expected[k]);
            auto* before = dynamic_cast<ManagedObject*>(KeyValueCoding::objectFromVariant(committed.value(keys.at(k))));
            // The value from before the change is checked for every key, changed or not, and a nil
            // one reads as '-'.
            EXPECT_EQ(before ? before->valueForKey(QStringLiteral("title")).toString().back() : QChar(u'-'),
                      QChar::fromLatin1(each.stored[k]));
        }
        save();
        // Turned into a fault and read again from the file.
        context->refreshObject(fetched, false);
        EXPECT_EQ(references(fetched), QString::fromUtf8(each.expected));
        open();
        ManagedObject* reread = named(title + QStringLiteral(" changed"));
        ASSERT_TRUE(reread);
        EXPECT_EQ(references(reread), QString::fromUtf8(each.expected));
    }
    EXPECT_EQ(storetest::integrityCheck(path), QStringLiteral("ok"));
}
