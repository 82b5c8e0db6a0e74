/*
 * Checks the tree of shelves in a library: which ones are made, shown, sorted, named, drawn,
 * renamed, copied and merged, and which items each holds. The tests change objects in the
 * fixture's context, let it process the pending changes where shelves have to notice them, and
 * then read the shelves' children or items. Where stored state matters they save, reopen and look
 * the objects up again, comparing by UUID, name or title and not by pointers held from before. One
 * parameterized test compares the type shelves with fresh fetches under several kinds of unsaved
 * change.
 */
#include "ShelfTestSupport.h"

#include "ArrayController.h"
#include "PropertyList.h"
#include "QUAllMediaOfASingleEntityTypeShelf.h"
#include "QUBonjourShelvesHeaderShelf.h"
#include "QUBorrowedItemsShelfManagedObject.h"
#include "QUFriendsShelvesHeaderShelf.h"
#include "QUSmartShelf.h"
#include "QUUserShelvesHeaderShelf.h"
#include "QUYourShelf.h"
#include "QUiTunesShelvesHeaderShelf.h"
#include "SortDescriptor.h"
#include "UserDefaults.h"

#include <functional>

using namespace shelftest;

namespace {

class ShelfTreeTest : public ShelfFixture { };

// The first library() call makes the shelves and later calls must find them, both in the same
// context and after the file is reopened. A second set would show up as inserted objects or as a
// larger shelf count.
TEST_F(ShelfTreeTest, LibraryAndItsTypeShelvesAreMadeOnceAndFoundAfterReopening)
{
    QULibraryManagedObject* first = library();
    ASSERT_NE(first, nullptr);
    // The library shelf is its own root, so it has no shelf above it to ask for.
    EXPECT_EQ(first->rootShelf(), first);
    EXPECT_EQ(library(), first);
    const QList<QUAllMediaOfASingleEntityTypeShelf*> typeShelves =
        fetchAllOf<QUAllMediaOfASingleEntityTypeShelf>(QUAllMediaOfASingleEntityTypeShelfEntityName);
    QStringList types;
    for (const QUAllMediaOfASingleEntityTypeShelf* shelf : typeShelves) {
        types.append(shelf->mediaType());
        EXPECT_EQ(shelf->rootShelf(), first);
    }
    // Both lists are sorted, since the fetch has no sort order and only the set of types matters
    // here.
    QStringList expected = QUMedia::quindleLibraryNativeMediaTypes();
    expected.sort();
    types.sort();
    EXPECT_EQ(types, expected);
    // The UUID is what can be compared across reopen(); the object itself is looked up afresh in
    // the new context.
    const QString uuid = first->uuidString();
    save();

    reopen();
    QULibraryManagedObject* again = library();
    EXPECT_EQ(again->uuidString(), uuid);
    EXPECT_FALSE(again->isInserted());
    EXPECT_TRUE(context->insertedObjects().isEmpty());
    // Ten is the library shelf itself and its nine type shelves. No header shelf is among them,
    // because those are made only when something asks for them.
    EXPECT_EQ(fetchAllOf<QUShelf>(QUShelfEntityName).size(), 10);
}

// Follows one item through being added, retyped and deleted, and checks after each step that the
// list of visible children is brought up to date.
TEST_F(ShelfTreeTest, TypeShelvesShowOnlyWhileTheyHaveItemsOfTheirRootAndType)
{
    QULibraryManagedObject* own = library();
    std::optional<QList<QUShelf*>> children = own->childrenShelves();
    ASSERT_TRUE(children.has_value());
    EXPECT_TRUE(children->isEmpty());
    // The library shelf stays visible even while it has no visible children, unlike its type
    // shelves.
    EXPECT_TRUE(own->shelfShouldBeVisibleRightNow());

    // An item of another root shelf counts for none of the library's.
    QURootShelfManagedObject* other =
        QURootShelfManagedObject::loadOrMakeInManagedObjectContext<QUiTunesShelvesHeaderShelf>(context.get());
    medium(QStringLiteral("Elsewhere"), QUMovieMediumType, other);
    QUMedia* book = medium(QStringLiteral("Dune"));
    medium(QStringLiteral("Alien"), QUMovieMediumType);
    // The shelves learn of inserts, changes and deletes when the context processes them, so this
    // comes before each look at the children.
    context->processPendingChanges();
    EXPECT_EQ(names(*own->childrenShelves()), (QStringList{"Books", "Movies"}));
    // Two and not three: Dune and Alien count, while the movie filed under the other root does
    // not.
    EXPECT_EQ(own->media().size(), 2);

    // Retyping the only book must empty one shelf and fill another: Books goes from one item to
    // none and is hidden, Music goes from none to one and appears, and Movies keeps Alien
    // throughout.
    book->setValueForKey(QUMusicMediumType, QStringLiteral("type"));
    context->processPendingChanges();
    EXPECT_EQ(names(*own->childrenShelves()), (QStringList{"Movies", "Music"}));

    context->deleteObject(book);
    context->processPendingChanges();
    EXPECT_EQ(names(*own->childrenShelves()), (QStringList{"Movies"}));
    EXPECT_EQ(own->itemCountForDisplay(), 1);
}

// What is unsaved when the source list first counts the type shelves of a
// library opened afresh (an item retyped and saved is unsaved no more, but
// holds its values apart from the row it was read from).
enum class UnsavedAtFirstCount {
    Nothing,
    // Leaves the context with unsaved changes though none of them touches an item, which sets it
    // apart from the two cases that retype or add an item without saving.
    HeaderShelvesTheWindowMakes,
    AnItemRetyped,
    AnItemRetypedAndSaved,
    AnItemAdded
};

// One way of opening the library. The name becomes part of the test's name, so it must be unique
// and made of letters, digits or underscores. The books are the titles, sorted, that the Books
// shelf must hold at the first count, before the test makes its later changes.
struct TypeShelfOpeningCase {
    const char* name;
    UnsavedAtFirstCount unsaved;
    QStringList books;
};

class TypeShelvesAfterReopening : public ShelfFixture, public ::testing::WithParamInterface<TypeShelfOpeningCase> { };

// The type shelves of a library opened afresh take their items from the
// library shelf's, all at once, unless an unsaved change touches an item:
// each must still hold exactly what its own fetch finds, in the same order,
// and follow later changes alike.
TEST_P(TypeShelvesAfterReopening, HoldWhatTheirOwnFetchFinds)
{
    // A second root with a book of its own, to show that a type shelf filled from the library's
    // items does not pick up a book that belongs elsewhere.
    QURootShelfManagedObject* other =
        QURootShelfManagedObject::loadOrMakeInManagedObjectContext<QUiTunesShelvesHeaderShelf>(context.get());
    for (const QString& title : {QStringLiteral("Dune"), QStringLiteral("Emma"), QStringLiteral("Ulysses")})
        medium(title);
    medium(QStringLiteral("Alien"), QUMovieMediumType);
    medium(QStringLiteral("Heat"), QUMovieMediumType);
    medium(QStringLiteral("Kind of Blue"), QUMusicMediumType);
    // An item with no type belongs to the library but to none of its type shelves, so sharing the
    // items out must pass over it.
    medium(QStringLiteral("Untyped"), QString());
    medium(QStringLiteral("A book elsewhere"), QUBookMediumType, other);
    save();
    reopen();
    QULibraryManagedObject* own = library();
    // Opening the library must not leave changes behind, or the case with nothing unsaved would
    // not test what it says.
    ASSERT_FALSE(context->hasChanges());
    // Finds an item by title in the reopened context, since the pointers made before reopen()
    // belong to the old one. It gives null when no item has the title; the cases ask only for
    // Dune, which was saved above.
    const auto itemTitled = [this](const QString& title) -> ManagedObject* {
        for (ManagedObject* item : fetchAllOf<ManagedObject>(QUMediumEntityName)) {
            if (item->valueForKey(QStringLiteral("title")).toString() == title)
                return item;
        }
        return nullptr;
    };
    switch (GetParam().unsaved) {
    case UnsavedAtFirstCount::Nothing:
        break;
    case UnsavedAtFirstCount::HeaderShelvesTheWindowMakes:
        ASSERT_NE(QUUserShelvesHeaderShelf::loadOrMakeShelfInRootShelf(own), nullptr);
        break;
    case UnsavedAtFirstCount::AnItemRetyped:
        itemTitled(QStringLiteral("Dune"))->setValueForKey(QUMovieMediumType, QStringLiteral("type"));
        break;
    case UnsavedAtFirstCount::AnItemRetypedAndSaved:
        itemTitled(QStringLiteral("Dune"))->setValueForKey(QUMovieMediumType, QStringLiteral("type"));
        save();
        break;
    case UnsavedAtFirstCount::AnItemAdded:
        medium(QStringLiteral("Middlemarch"));
        break;
    }
    // Makes sure that each case really brought about its state: three cases leave unsaved changes,
    // while the retyped and saved item leaves none.
    ASSERT_EQ(context->hasChanges(),
              GetParam().unsaved != UnsavedAtFirstCount::Nothing
                  && GetParam().unsaved != UnsavedAtFirstCount::AnItemRetypedAndSaved);

    const QList<QUAllMediaOfASingleEntityTypeShelf*> shelves =
        fetchAllOf<QUAllMediaOfASingleEntityTypeShelf>(QUAllMediaOfASingleEntityTypeShelfEntityName);
    ASSERT_FALSE(shelves.isEmpty());
    // What a controller of the shelf's own predicate fetches.
    const auto fetched = [this](QUAllMediaOfASingleEntityTypeShelf* shelf) {
        ArrayController fresh;
        fresh.setManagedObjectContext(context.get());
        fresh.setEntityName(QUMediumEntityName);
        fresh.setFetchPredicate(shelf->mediaArrayController()->fetchPredicate());
        EXPECT_TRUE(fresh.fetch());
        return fresh.arrangedObjects();
    };
    // The first count fills every type shelf of the library.
    EXPECT_EQ(names(*own->childrenShelves()), (QStringList{"Books", "Movies", "Music"}));
    for (QUAllMediaOfASingleEntityTypeShelf* shelf : shelves) {
        SCOPED_TRACE(shelf->mediaType().toStdString());
        // Both sides are lists, so this checks the order of the items as well as which ones are
        // there.
        EXPECT_EQ(shelf->mediaArrayController()->arrangedObjects(), fetched(shelf));
        EXPECT_EQ(shelf->itemCountForDisplay(), fetched(shelf).size());
    }
    for (QUAllMediaOfASingleEntityTypeShelf* shelf : shelves) {
        if (shelf->mediaType() == QUBookMediumType) {
            EXPECT_EQ(titles(shelf->media()), GetParam().books);
        }
    }

    // Later changes reach them as they reach fetched ones.
    medium(QStringLiteral("Persuasion"));
    for (ManagedObject* item : own->mediaArrayController()->content()) {
        const QString title = item->valueForKey(QStringLiteral("title")).toString();
        if (title == QLatin1String("Heat"))
            item->setValueForKey(QUMusicMediumType, QStringLiteral("type"));
        else if (title == QLatin1String("Emma"))
            context->deleteObject(item);
    }
    context->processPendingChanges();
    for (QUAllMediaOfASingleEntityTypeShelf* shelf : shelves) {
        SCOPED_TRACE(shelf->mediaType().toStdString());
        // Fetched only after the pending changes were processed, so both sides describe the same
        // moment. They are compared as sets, which leaves the order out of this second check.
        const QList<ManagedObject*> expected = fetched(shelf);
        EXPECT_EQ(shelf->media(), QSet<ManagedObject*>(expected.cbegin(), expected.cend()));
    }
    // All three shelves stay visible: Movies loses Heat but still has Alien.
    EXPECT_EQ(names(*own->childrenShelves()), (QStringList{"Books", "Movies", "Music"}));
}

// The tests run under names such as
// ShelfTreeTest/TypeShelvesAfterReopening.HoldWhatTheirOwnFetchFinds/Nothing, the last part coming
// from the case. A retyped Dune is missing from the expected books whether or not the change was
// saved, and the added Middlemarch is there although it was not.
INSTANTIATE_TEST_SUITE_P(
    ShelfTreeTest, TypeShelvesAfterReopening,
    ::testing::Values(TypeShelfOpeningCase{"Nothing", UnsavedAtFirstCount::Nothing, {"Dune", "Emma", "Ulysses"}},
                      TypeShelfOpeningCase{"HeaderShelvesTheWindowMakes",
                                           UnsavedAtFirstCount::HeaderShelvesTheWindowMakes,
                                           {"Dune", "Emma", "Ulysses"}},
                      TypeShelfOpeningCase{"AnItemRetyped", UnsavedAtFirstCount::AnItemRetyped, {"Emma", "Ulysses"}},
                      TypeShelfOpeningCase{
                          "AnItemRetypedAndSaved", UnsavedAtFirstCount::AnItemRetypedAndSaved, {"Emma", "Ulysses"}},
                      TypeShelfOpeningCase{
                          "AnItemAdded", UnsavedAtFirstCount::AnItemAdded, {"Dune", "Emma", "Middlemarch", "Ulysses"}}),
    [](const ::testing::TestParamInfo<TypeShelfOpeningCase>& info) { return std::string(info.param.name); });

// Kind decides first: borrowed items, then type shelves, user shelves and smart shelves. That is
// why the smart shelf Best comes after the user shelf \"shelf 10\" in spite of its name.
TEST_F(ShelfTreeTest, SiblingsSortByKindTypeNumberAwareNameThenUUID)
{
    QULibraryManagedObject* own = library();
    QUUserShelvesHeaderShelf* header = QUUserShelvesHeaderShelf::loadOrMakeShelfInRootShelf(own);
    ASSERT_NE(header->borrowedItemsShelf(), nullptr);
    struct Made {
        QString entity;
        QString name;
    };
    // Listed in an order far from the expected one, with user and smart shelves mixed, so that a
    // sort that did nothing would fail.
    const QList<Made> made = {
        {QUSmartShelfEntityName, "Wanted"}, {QUYourShelfEntityName, "shelf 10"}, {QUYourShelfEntityName, "Shelf 2"},
        {QUYourShelfEntityName, "Attic"},   {QUSmartShelfEntityName, "Best"},    {QUYourShelfEntityName, "shelf 2"},
    };
    QList<QUShelf*> shelves;
    for (const Made& m : made) {
        QUShelf* shelf = QUShelf::newShelfInRootShelf(m.entity, own);
        shelf->setName(m.name);
        shelves.append(shelf);
    }
    shelves.append(QUAllMediaOfASingleEntityTypeShelf::loadOrMakeShelfInRootShelf(own, QUApparelMediumType));
    shelves.append(QUAllMediaOfASingleEntityTypeShelf::loadOrMakeShelfInRootShelf(own, QUBookMediumType));
    shelves.append(header->borrowedItemsShelf());
    SortDescriptor::sort(shelves, QUShelf::defaultSortDescriptors());
    // Type shelves follow an order of their own and not the alphabet, as Books stands before
    // Apparel. Digits in names compare as numbers, so \"shelf 2\" comes before \"shelf 10\", which
    // a comparison letter by letter would turn round.
    EXPECT_EQ(names(shelves),
              (QStringList{"Borrowed Items", "Books", "Apparel", "Attic", "Shelf 2", "shelf 2", "shelf 10", "Best",
                           "Wanted"}));

    // The SHELVES header lists user and smart shelves; the borrowed-items
    // shelf only while it has items, which it cannot here without loans.
    context->processPendingChanges();
    EXPECT_EQ(names(*header->childrenShelves()),
              (QStringList{"Attic", "Shelf 2", "shelf 2", "shelf 10", "Best", "Wanted"}));
    EXPECT_TRUE(header->shelfShouldBeVisibleRightNow());
    EXPECT_FALSE(header->isSelectable());
    EXPECT_TRUE(header->drawAsHeader());
}

// A table of what each kind of shelf is called and allows. A new kind of shelf needs a row here,
// since the flags do not follow from one another: the library shelf can be edited but not deleted,
// and a smart shelf can be deleted but takes no items by hand.
TEST_F(ShelfTreeTest, NamesFlagsAndScriptingIdentityPerKind)
{
    QULibraryManagedObject* own = library();
    struct Case {
        QUShelf* shelf;
        QString name;
        bool editable;
        bool insertable;
        bool leaf;
        bool deletable;
    };
    auto* mine = QUShelf::newShelfInRootShelf<QUYourShelf>(own);
    auto* smart = QUShelf::newShelfInRootShelf<QUSmartShelf>(own);
    smart->setName(QStringLiteral("Unread"));
    // The four flags stand in the order editable, insertable, leaf, deletable.
    const QList<Case> cases = {
        {own, "LIBRARY", true, false, false, false},
        {QUAllMediaOfASingleEntityTypeShelf::loadOrMakeShelfInRootShelf(own, QUVideoGameMediumType), "Video Games",
         false, true, true, false},
        {mine, "", true, true, true, true},
        {smart, "Unread", true, false, true, true},
        {QUUserShelvesHeaderShelf::loadOrMakeShelfInRootShelf(own), "SHELVES", false, false, false, false},
        {QUShelf::loadOrMakeShelfInRootShelf<QUFriendsShelvesHeaderShelf>(own), "FRIENDS", false, false, false, false},
        {QUShelf::loadOrMakeShelfInRootShelf<QUBorrowedItemsShelfManagedObject>(own), "Borrowed Items", false, false,
         true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shelf->entityName().toStdString());
        EXPECT_EQ(c.shelf->valueForKey(QUShelfNameAttributeKey).toString(), c.name);
        EXPECT_EQ(c.shelf->isEditable(), c.editable);
        EXPECT_EQ(c.shelf->canInsertNewMedia(), c.insertable);
        EXPECT_EQ(c.shelf->isLeaf(), c.leaf);
        // A leaf has no list of children at all, while a shelf that can have children gives a list
        // even when it is empty. Callers must keep the two apart.
        EXPECT_EQ(c.shelf->childrenShelves().has_value(), !c.leaf);
        EXPECT_EQ(c.shelf->isDeletableByUser(), c.deletable);
        EXPECT_TRUE(c.shelf->isInUsersPersonalLibrary());
    }
    // The stored name of this shelf is still empty, as the table above shows; the placeholder
    // appears only in the value meant for display.
    EXPECT_EQ(mine->nameAndIconAndCount(), QStringLiteral("untitled shelf"));
    EXPECT_EQ(mine->appleScriptClassName(), QStringLiteral("user shelf"));
    EXPECT_EQ(mine->appleScriptClassCode(), QUFourCharCode("USHL"));
    EXPECT_EQ(smart->appleScriptClassCode(), QUFourCharCode("SHLF"));
    EXPECT_EQ(own->itemCountForDisplayForegroundColor(), QColor(Qt::white));
}

// A rename through the displayed value must register an undo action, but only when it changes the
// name.
TEST_F(ShelfTreeTest, RenamingAUserShelfIsUndoableAndTheSameNameRegistersNothing)
{
    auto* mine = QUShelf::newShelfInRootShelf<QUYourShelf>(library());
    mine->setName(QStringLiteral("Attic"));
    save();
    endEvent();
    // Making and naming the shelf may have registered actions of its own. Clearing them means that
    // canUndo() below tells only about the renames that follow.
    document.undo->removeAllActions();

    mine->setNameAndIconAndCount(QStringLiteral("Attic"));
    // A value that is not a string is ignored like an unchanged name: nothing to undo, and the
    // shelf is still called Attic when the next rename starts.
    mine->setNameAndIconAndCount(42);
    endEvent();
    EXPECT_FALSE(document.undo->canUndo());

    mine->setNameAndIconAndCount(QStringLiteral("Cellar"));
    endEvent();
    EXPECT_EQ(mine->name(), QStringLiteral("Cellar"));
    ASSERT_TRUE(document.undo->canUndo());
    // The action is named after the old name, so the text has to be made before the new one is
    // set.
    EXPECT_EQ(document.undo->undoActionName(), QStringLiteral("Rename \"Attic\" Shelf"));
    document.undo->undo();
    endEvent();
    EXPECT_EQ(mine->name(), QStringLiteral("Attic"));
}

// The record carries the items as UUID strings, while the copy is a second shelf holding the very
// same items.
TEST_F(ShelfTreeTest, UserShelfRecordAndCopyCarryNameAndItems)
{
    QULibraryManagedObject* own = library();
    auto* mine = QUShelf::newShelfInRootShelf<QUYourShelf>(own);
    mine->setName(QStringLiteral("Attic"));
    QUMedia* a = medium(QStringLiteral("A"));
    QUMedia* b = medium(QStringLiteral("B"));
    mine->addToMany(a, QUShelfMediaRelationshipKey);
    mine->addToMany(b, QUShelfMediaRelationshipKey);

    const QVariantMap record = mine->attributeDictionary();
    EXPECT_EQ(record.value(QStringLiteral("name")).toString(), QStringLiteral("Attic"));
    QStringList uuids{a->uuidString(), b->uuidString()};
    // The record lists the UUIDs sorted, and the items were given theirs in no such order, so the
    // expected list is sorted too.
    uuids.sort();
    EXPECT_EQ(record.value(QStringLiteral("mediaAsUUIDStringOrStrings")).toStringList(), uuids);

    QUYourShelf* copy = mine->copy();
    EXPECT_NE(copy, mine);
    EXPECT_EQ(copy->name(), QStringLiteral("Attic"));
    EXPECT_EQ(copy->rootShelf(), own);
    EXPECT_EQ(copy->media(), mine->media());
    // Each item is now on two shelves, the original and the copy. A count of one would mean that
    // the copy took the items away or duplicated them.
    EXPECT_EQ(a->toMany(QUMediaShelvesRelationshipKey).size(), 2);
}

// Covers two attributes kept as archived data: written and read back across a reopen, and then fed
// with data that holds nothing usable.
TEST_F(ShelfTreeTest, StoredSortOrderAndTableColumnsReadBackOrAsNil)
{
    auto* mine = QUShelf::newShelfInRootShelf<QUYourShelf>(library());
    // Having no stored order is a missing value and not an empty list, so a caller can tell that
    // nothing was ever chosen.
    EXPECT_FALSE(mine->mediaSortDescriptors().has_value());
    EXPECT_FALSE(mine->mediumTableColumns().isValid());

    const QList<SortDescriptor> order = {
        SortDescriptor(QStringLiteral("title"), true, SortDescriptor::Comparator::CaseInsensitive),
        SortDescriptor(QStringLiteral("rating"), false)};
    mine->setMediaSortDescriptors(order);
    const QVariantList columns = {QVariantMap{{"identifier", "title"}, {"width", 200}}};
    mine->setMediumTableColumns(columns);
    save();
    reopen();
    // There is only one user shelf in the file. On an empty list value(0) gives null, which the
    // next line catches.
    auto* again = fetchAllOf<QUYourShelf>(QUYourShelfEntityName).value(0);
    ASSERT_NE(again, nullptr);
    ASSERT_TRUE(again->mediaSortDescriptors().has_value());
    EXPECT_EQ(*again->mediaSortDescriptors(), order);
    // Titles sort on the binary form of "titleForSorting", in the same order.
    EXPECT_EQ(again->fullyQualifiedMediaSortDescriptors().value(0).keyPath(), QStringLiteral("titleForSortingFolded"));
    EXPECT_EQ(again->mediumTableColumns().toList(), columns);

    // What reads as nil.
    struct Case {
        const char* what;
        QVariant stored;
    };
    const QList<Case> cases = {
        {"empty data", QByteArray()},
        {"an empty list", *PropertyList::writeXml(QVariantList())},
        {"an empty dictionary", *PropertyList::writeXml(QVariantMap())},
        {"garbage", QByteArray("not a property list")},
        {"nil", QVariant()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Writes the raw stored value past the setters, which take lists and descriptors and so
        // could not put unreadable bytes there.
        again->setPrimitiveValueForKey(c.stored, QUShelfArchivedMediumTableColumnsAttributeKey);
        again->setPrimitiveValueForKey(c.stored, QUShelfArchivedMediaSortDescriptorsAttributeKey);
        EXPECT_FALSE(again->mediumTableColumns().isValid());
        // For an empty stored list the test demands a missing value only of the table columns and
        // leaves open what the sort order reads as.
        if (QByteArray(c.what) != "an empty list") {
            EXPECT_FALSE(again->mediaSortDescriptors().has_value());
        }
    }
    // Setting no order must leave the attribute without a value, and not with the archived form of
    // an empty list.
    again->setMediaSortDescriptors(std::nullopt);
    EXPECT_FALSE(again->primitiveValueForKey(QUShelfArchivedMediaSortDescriptorsAttributeKey).isValid());
}

// Stored data with two shelves where the library has one: the first is
// kept, the other gives it what it holds and goes, and nothing stops the
// library from opening.
TEST_F(ShelfTreeTest, DuplicateBuiltInShelvesAreMergedIntoOneAndLogged)
{
    // Each case runs the same steps on one kind of built-in shelf. The two functions are called
    // again after a reopen or with the current library, so they must not hold on to any shelf
    // themselves.
    struct Case {
        const char* name;
        // Makes a duplicate of what `find` finds, next to the existing one.
        std::function<QUShelf*(QULibraryManagedObject*)> makeDuplicate;
        // Looks the shelf up the way the program does. After a duplicate was stored, this lookup
        // is also what sets off the merge.
        std::function<QUShelf*()> find;
        QString entity;
        // Shelves of the entity once repaired.
        qsizetype count;
    };
    const QList<Case> cases = {
        {"type shelf",
         [this](QULibraryManagedObject* own) {
             // newShelfInRootShelf() inserts without looking for an existing shelf, which is how a
             // second shelf for the same type can come about here.
             auto* shelf = QUShelf::newShelfInRootShelf<QUAllMediaOfASingleEntityTypeShelf>(own);
             shelf->setMediaType(QUToyMediumType);
             return shelf;
         },
         [this]() -> QUShelf* {
             return QUAllMediaOfASingleEntityTypeShelf::loadOrMakeShelfInRootShelf(library(), QUToyMediumType);
         },
         QUAllMediaOfASingleEntityTypeShelfEntityName, 9},
        {"shelves header",
         [](QULibraryManagedObject* own) { return QUShelf::newShelfInRootShelf<QUUserShelvesHeaderShelf>(own); },
         [this]() -> QUShelf* { return QUUserShelvesHeaderShelf::loadOrMakeShelfInRootShelf(library()); },
         QUUserShelvesHeaderShelfEntityName, 1},
        {"library",
         [this](QULibraryManagedObject*) -> QUShelf* {
             auto* other = dynamic_cast<QULibraryManagedObject*>(context->insertNewObject(QULibraryEntityName));
             // A library shelf is its own root, so the duplicate must be too.
             other->setRootShelf(other);
             return other;
         },
         [this]() -> QUShelf* { return library(); }, QULibraryEntityName, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reopen();
        QULibraryManagedObject* own = library();
        QUShelf* first = c.find();
        // The first shelf is stored before the duplicate exists, and its UUID is what the
        // surviving shelf must have in the end.
        save();
        QUShelf* duplicate = c.makeDuplicate(own);
        // The duplicate holds an item and owns a shelf of its own.
        QUMedia* item = medium(QStringLiteral("On the duplicate"), QUToyMediumType,
                               dynamic_cast<QURootShelfManagedObject*>(duplicate) ? duplicate : own);
        duplicate->addToMany(item, QUShelfMediaRelationshipKey);
        // Null when the duplicate cannot be a root shelf. After the reopen below it serves only as
        // a yes-or-no mark and must not be dereferenced, since it belongs to the earlier context.
        auto* owned = dynamic_cast<QURootShelfManagedObject*>(duplicate)
            ? QUShelf::newShelfInRootShelf<QUYourShelf>(dynamic_cast<QURootShelfManagedObject*>(duplicate))
            : nullptr;
        const QString firstUUID = first->uuidString();
        save();

        reopen();
        // Starts after the reopen, so that a matching line can come only from the lookup that
        // follows.
        WarningCapture warnings;
        QUShelf* found = c.find();
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->uuidString(), firstUUID);
        EXPECT_TRUE(warnings.contains(QStringLiteral("shelves of entity %1").arg(c.entity)));
        save();
        // Saving and opening once more shows that the merge was stored and not just made in
        // memory.
        reopen();
        // Subentities are left out so that the count is of this entity alone: nine type shelves,
        // or one header or library shelf.
        EXPECT_EQ(fetchAllOf<QUShelf>(c.entity, false).size(), c.count);
        QUShelf* kept = c.find();
        EXPECT_EQ(kept->uuidString(), firstUUID);
        // Each case has just one item, as the store is emptied at the end of every round.
        auto* movedItem = dynamic_cast<QUMedia*>(fetchAllOf<QUMedia>(QUMediumEntityName).value(0));
        ASSERT_NE(movedItem, nullptr);
        EXPECT_TRUE(kept->toMany(QUShelfMediaRelationshipKey).contains(movedItem));
        if (owned) {
            // Both the item and the user shelf must have left the removed root for the one that
            // was kept.
            EXPECT_EQ(movedItem->toOne(QUShelfRootShelfRelationshipKey), kept);
            const QList<QUYourShelf*> userShelves = fetchAllOf<QUYourShelf>(QUYourShelfEntityName);
            ASSERT_EQ(userShelves.size(), 1);
            EXPECT_EQ(userShelves.first()->rootShelf(), kept);
        }
        // Clear for the next case.
        for (ManagedObject* object : fetchAll(QUAbstractManagedObjectEntityName))
            context->deleteObject(object);
        // The next round opens with reopen(), so the deletions must be stored by then. Its checks
        // rely on finding one item and at most one user shelf.
        save();
    }
}

// Puts a deleted shelf back from the record taken of it.
TEST_F(ShelfTreeTest, ReinsertedShelfGoesBackIntoTheLibrary)
{
    QULibraryManagedObject* own = library();
    auto* mine = QUShelf::newShelfInRootShelf<QUYourShelf>(own);
    mine->setName(QStringLiteral("Attic"));
    save();
    // The record has to be taken while the shelf still exists; afterwards it is the only source
    // for the name.
    const QVariantMap record = mine->attributeDictionary();
    context->deleteObject(mine);
    save();
    endEvent();

    auto* back = dynamic_cast<QUYourShelf*>(
        QUShelf::insertManagedObjectWithAttributeDictionary(entity(QUYourShelfEntityName), record, &document));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->name(), QStringLiteral("Attic"));
    // The root is the library shelf again, so the shelf does not come back detached from the tree.
    EXPECT_EQ(back->rootShelf(), own);
    // The insertion leaves nothing unsaved, without a save() in the test.
    EXPECT_FALSE(context->hasChanges());
}

TEST_F(ShelfTreeTest, ScriptingKeysListTheShelfItemsByType)
{
    QULibraryManagedObject* own = library();
    auto* mine = QUShelf::newShelfInRootShelf<QUYourShelf>(own);
    for (const auto& [title, type] : QList<std::pair<QString, QString>>{
             {"Dune", QUBookMediumType}, {"Alien", QUMovieMediumType}, {"Anathem", QUBookMediumType}})
        mine->addToMany(medium(title, type), QUShelfMediaRelationshipKey);
    // Hides the fixture's titles(), which takes a set of objects; here the values are variants
    // holding lists. The result is not sorted, so the first check below also shows that the key
    // gives the books by title: Dune was added before Anathem but comes after it.
    auto titles = [](const QVariant& value) {
        QStringList result;
        for (const QVariant& element : value.toList())
            result.append(KeyValueCoding::objectFromVariant(element)->valueForKey(QStringLiteral("title")).toString());
        return result;
    };
    EXPECT_EQ(titles(mine->valueForKey(QUBooksForAppleScriptKey)), (QStringList{"Anathem", "Dune"}));
    EXPECT_EQ(titles(mine->valueForKey(QStringLiteral("mediaForAppleScript"))).size(), 3);
    EXPECT_TRUE(titles(mine->valueForKey(QUToysForAppleScriptKey)).isEmpty());
    // An unknown key gives no value, while a known key without items, as for the toys above, gives
    // an empty list.
    EXPECT_FALSE(mine->mediaForAppleScriptKey(QStringLiteral("gizmosForAppleScript")).has_value());

    // Any of the three items will do, as a set has no fixed order.
    auto* item = dynamic_cast<QUMedia*>(mine->media().values().value(0));
    EXPECT_EQ(mine->valueInMediaForAppleScriptWithUniqueID(item->objectIDString()), item);
    // The ID is that of a real object, but one that is not an item on this shelf, so nothing may
    // be found.
    EXPECT_EQ(mine->valueInMediaForAppleScriptWithUniqueID(own->objectIDString()), nullptr);
}

// Both titles begin with the text typed, whatever the case of the letters, so only the root shelf
// of the second keeps it out of the completions.
TEST_F(ShelfTreeTest, CompletionsComeFromTheUsersOwnLibraryOnly)
{
    medium(QStringLiteral("Penguin Classics"));
    QURootShelfManagedObject* elsewhere =
        QURootShelfManagedObject::loadOrMakeInManagedObjectContext<QUiTunesShelvesHeaderShelf>(context.get());
    medium(QStringLiteral("Pelican Books"), QUBookMediumType, elsewhere);
    save();
    const std::optional<QStringList> completions = QUAbstractManagedObject::possibleCompletionsOfString(
        QStringLiteral("pe"), context.get(), entity(QUMediumEntityName), QStringLiteral("title"));
    ASSERT_TRUE(completions.has_value());
    EXPECT_TRUE(completions->contains(QStringLiteral("Penguin Classics")));
    EXPECT_FALSE(completions->contains(QStringLiteral("Pelican Books")));
}

TEST_F(ShelfTreeTest, ShelvesShowThePictureOfTheirKindOrTypeAndHeadersNone)
{
    QULibraryManagedObject* own = library();
    QUUserShelvesHeaderShelf* shelves = QUUserShelvesHeaderShelf::loadOrMakeShelfInRootShelf(own);
    struct Case {
        QUShelf* shelf;
        QString picture;  // empty: none
    };
    // User, smart and borrowed-items shelves have a picture for their kind, whereas a type shelf
    // is drawn with the picture of its medium type, here Movie.
    const QList<Case> cases = {
        {QUShelf::newShelfInRootShelf<QUYourShelf>(own), "YourShelf"},
        {QUShelf::newShelfInRootShelf<QUSmartShelf>(own), "SmartShelf"},
        {shelves->borrowedItemsShelf(), "BorrowedItemsShelf"},
        {QUAllMediaOfASingleEntityTypeShelf::loadOrMakeShelfInRootShelf(own, QUMovieMediumType), "Movie"},
        {own, ""},
        {shelves, ""},
        {QUShelf::loadOrMakeShelfInRootShelf<QUFriendsShelvesHeaderShelf>(own), ""},
    };
    for (const bool small : {false, true}) {
        // The preference is set before the shelves are asked, and the same shelves serve both
        // rounds, so an icon kept from the first round without regard to size would fail in the
        // second.
        UserDefaults::standard().setValue(QUSourceIconIsSmallPreferenceName, small);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.shelf->entityName().toStdString() + (small ? " small" : " large"));
            const QImage icon = c.shelf->icon();
            if (c.picture.isEmpty()) {
                EXPECT_TRUE(icon.isNull());
                // Through the key, a shelf without a picture gives an invalid value and not a null
                // image.
                EXPECT_FALSE(c.shelf->valueForKey(QUShelfIconKey).isValid());
                continue;
            }
            EXPECT_EQ(icon.size(), small ? QSize(16, 16) : QSize(32, 32));
            EXPECT_EQ(icon,
                      small ? QUShelf::smallIconForEntityName(c.picture) : QUShelf::largeIconForEntityName(c.picture));
            EXPECT_EQ(c.shelf->valueForKey(QUShelfIconKey).value<QImage>(), icon);
        }
    }
    // The setting is shared by the whole process, so the large size is put back for the tests that
    // run later.
    UserDefaults::standard().setValue(QUSourceIconIsSmallPreferenceName, false);

    // Every medium type and a nearby shared library have both pictures; an
    // unknown name has none.
    const QStringList pictured = QUMedia::mediaTypes() + QStringList{QUBonjourFriendEntityName};
    for (const QString& type : pictured) {
        SCOPED_TRACE(type.toStdString());
        EXPECT_FALSE(QUShelf::largeIconForEntityName(type).isNull());
        EXPECT_FALSE(QUShelf::smallIconForEntityName(type).isNull());
    }
    EXPECT_TRUE(QUShelf::largeIconForEntityName(QStringLiteral("NoSuchShelf")).isNull());
}

// Replaces the controller behind the children several times and checks that the newest one still
// notices when a type shelf gains its first item.
TEST_F(ShelfTreeTest, AReplacedChildrenControllerStillFollowsWhatTheChildrenHold)
{
    QULibraryManagedObject* own = library();
    save();
    // Reading the children before the first replacement means that the library has already used a
    // controller of its own.
    ASSERT_TRUE(own->childrenShelves()->isEmpty());
    // Rearranged only when a child's items change, never by itself.
    auto controller = [this, own] {
        auto made = std::make_unique<ArrayController>();
        made->setManagedObjectContext(context.get());
        made->setEntityName(QUAllMediaOfASingleEntityTypeShelfEntityName);
        made->setFetchPredicate(Predicate::comparison(Expression::keyPath(QUShelfRootShelfRelationshipKey),
                                                      Expression::constant(KeyValueCoding::variantForObject(own)),
                                                      Predicate::Operator::EqualTo));
        made->setAutomaticallyRearrangesObjects(false);
        // The fetch brings in every type shelf of the library, empty ones included. The filter set
        // after it hides those without items, and they must appear once an item arrives.
        EXPECT_TRUE(made->fetch());
        made->setFilterPredicate(
            Predicate::compare(QStringLiteral("shelfShouldBeVisibleRightNow"), Predicate::Operator::EqualTo, true));
        made->setSortDescriptors(QUShelf::defaultSortDescriptors());
        return made;
    };
    struct Step {
        const char* name;
        QString addedType;
        bool removeMovieShelf;
        QStringList children;
    };
    // The steps build on each other: the book added in the first is why Books is still expected in
    // the second and third.
    const QList<Step> steps = {
        {"first replacement", QUBookMediumType, false, {"Books"}},
        {"second replacement", QUMovieMediumType, false, {"Books", "Movies"}},
        // A child deleted for good before its controller is replaced.
        {"after a child went", QUMusicMediumType, true, {"Books", "Music"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.removeMovieShelf) {
            // The fetched list is separate from the context, so deleting a shelf does not disturb
            // the loop.
            for (QUAllMediaOfASingleEntityTypeShelf* shelf :
                 fetchAllOf<QUAllMediaOfASingleEntityTypeShelf>(QUAllMediaOfASingleEntityTypeShelfEntityName)) {
                if (shelf->mediaType() == QUMovieMediumType)
                    context->deleteObject(shelf);
            }
            save();
        }
        // The controller is replaced before the item is added. Put the other way round, its own
        // fetch and filter would already see the item and the step would prove nothing about
        // following changes.
        own->setChildrenShelvesArrayController(controller());
        medium(QStringLiteral("New"), step.addedType, own);
        context->processPendingChanges();
        EXPECT_EQ(names(*own->childrenShelves()), step.children);
    }
}

}  // namespace
