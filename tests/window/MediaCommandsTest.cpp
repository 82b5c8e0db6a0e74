/*
 * Checks what dropping, deleting, duplicating, pasting and scanning items do to loans, shelves,
 * saves and the undo list. A drop travels from a list of items to clipboard data, through
 * validateDrop for an operation and a target row, and on to acceptDrop. The other commands are
 * called directly with the items and the selected shelves. drop() calls endEvent itself; after the
 * other commands the tests call it before they undo anything.
 */
#include "WindowTestSupport.h"

#include "LibraryDrops.h"
#include "LibraryMediaCommands.h"
#include "LibraryMediaPasteboard.h"
#include "QUFriend.h"
#include "QULoan.h"

#include <QMimeData>
#include <QSignalSpy>

#include <memory>

using namespace windowtest;

namespace {

// The library with a user shelf, a friend, three own books (one lent to
// the friend) and a book of the friend's.
class MediaCommands : public ShelvesFixture {
protected:
    // The friends and books are saved before the loan is made, and the loan is saved in turn, so a
    // test begins with no pending changes. A failing ASSERT leaves the rest of SetUp undone, and
    // the test body does not run.
    void SetUp() override
    {
        ShelvesFixture::SetUp();
        attic = userShelf(QStringLiteral("Attic"));
        ann = dynamic_cast<QUFriend*>(context()->insertNewObject(QUFriendEntityName));
        ASSERT_NE(ann, nullptr);
        ann->setValueForKey(QStringLiteral("Ann"), QUFriendFirstNameAttributeKey);
        // A friend is its own root shelf. A friend's books point at that friend through the same
        // key, which sets them apart from the user's own.
        ann->setToOne(ann, QUShelfRootShelfRelationshipKey);
        bob = dynamic_cast<QUFriend*>(context()->insertNewObject(QUFriendEntityName));
        bob->setValueForKey(QStringLiteral("Bob"), QUFriendFirstNameAttributeKey);
        bob->setToOne(bob, QUShelfRootShelfRelationshipKey);
        dune = medium(QStringLiteral("Dune"));
        emma = medium(QStringLiteral("Emma"));
        lent = medium(QStringLiteral("Lent"));
        annsBook = medium(QStringLiteral("Ann's Book"));
        annsBook->setToOne(ann, QUShelfRootShelfRelationshipKey);
        bobsBook = medium(QStringLiteral("Bob's Book"));
        bobsBook->setToOne(bob, QUShelfRootShelfRelationshipKey);
        ASSERT_TRUE(context()->processPendingChangesAndSave());
        QULoan::loanWithMedium(lent, ann, false);
        ASSERT_TRUE(context()->processPendingChangesAndSave());
        endEvent();
        // Clears the undo steps of the set-up, so that undo() and undoActionName() speak of the
        // command under test and an undo cannot take the loan or the books away.
        undo()->removeAllActions();
        drops = std::make_unique<LibraryDrops>(document.get());
    }

    // writeMedia hands over a bare pointer. The unique_ptr returned here owns it and must outlive
    // the calls that are given mime.get().
    std::unique_ptr<QMimeData> data(const QList<QUMedia*>& media)
    {
        return std::unique_ptr<QMimeData>(LibraryMediaPasteboard::writeMedia(media));
    }
    QUShelf* parentOf(QUShelf* shelf) const { return model()->shelfForIndex(rowOf(shelf).parent()); }
    // Asks without accepting. validateDrop gets the parent lookup as a callback, which goes
    // through the source list's model.
    LibraryDrops::Validation validate(const QList<QUMedia*>& media, QUShelf* row, bool copy = false, bool onRow = true)
    {
        auto mime = data(media);
        return drops->validateDrop(mime.get(), row, onRow, copy, [this](QUShelf* s) { return parentOf(s); });
    }
    // Validates and drops as a drag would; whether the drop acted.
    bool drop(const QList<QUMedia*>& media, QUShelf* row, bool copy = false)
    {
        auto mime = data(media);
        const LibraryDrops::Validation answer =
            drops->validateDrop(mime.get(), row, true, copy, [this](QUShelf* s) { return parentOf(s); });
        // acceptDrop gets answer.target and not row, since validation can move the drop: dune with
        // Ctrl on Attic goes to the library row. Neither copy nor the operation is passed on, so
        // validateDrop must have run on the same object just before. After a refusal the target is
        // nullptr.
        const bool acted = drops->acceptDrop(mime.get(), answer.target, true);
        endEvent();
        return acted;
    }
    ManagedObject* borrowerOf(const QUMedia* medium) const
    {
        // A medium without a loan gives nullptr, which the tests read as checked in.
        const ManagedObject* loan = medium->loan();
        return loan ? loan->toOne(QULoanBorrowerRelationshipKey) : nullptr;
    }

    QUYourShelf* attic = nullptr;
    QUFriend* ann = nullptr;
    QUFriend* bob = nullptr;
    QUMedia* dune = nullptr;
    QUMedia* emma = nullptr;
    QUMedia* lent = nullptr;
    QUMedia* annsBook = nullptr;
    QUMedia* bobsBook = nullptr;
    std::unique_ptr<LibraryDrops> drops;
};

}  // namespace

TEST_F(MediaCommands, ValidationAnswersAndMovesTheDrop)
{
    using Op = LibraryDrops::Operation;
    // One drag: the items, the row, the Ctrl state and whether it points at the row or between
    // rows, then the operation and row expected back. A refusal is Op::None with nullptr.
    struct Case {
        const char* name;
        QList<QUMedia*> media;
        QUShelf* row;
        bool copy;
        bool onRow;
        Op operation;
        QUShelf* target;
    };
    // Owner, row and Ctrl decide together. Attic takes dune and emma itself, but sends Ann's and
    // Bob's books to library(), and Ctrl turns dune's Link into a Copy there. The array reads the
    // fixture's pointers, so it has to be built inside the test, after SetUp.
    const Case cases[] = {
        {"own items on a user shelf are filed there", {dune, emma}, attic, false, true, Op::Link, attic},
        {"with Ctrl they are copied on the library row", {dune}, attic, true, true, Op::Copy, library()},
        {"on a friend they are lent", {dune}, ann, false, true, Op::Link, ann},
        {"on the library they are checked in", {lent}, library(), false, true, Op::Link, library()},
        {"a friend's items with Ctrl on the friend: refused", {annsBook}, ann, true, true, Op::None, nullptr},
        {"between rows: refused", {dune}, attic, false, false, Op::None, nullptr},
        {"two friends' items on a user shelf go to the library row",
         {annsBook, bobsBook},
         attic,
         false,
         true,
         Op::Link,
         library()},
        {"no items: refused", {}, attic, false, true, Op::None, nullptr},
    };
    for (const Case& c : cases) {
        const LibraryDrops::Validation answer = validate(c.media, c.row, c.copy, c.onRow);
        EXPECT_EQ(answer.operation, c.operation) << c.name;
        EXPECT_EQ(answer.target, c.target) << c.name;
        // One drops object serves all the cases, so a refusal has to replace the earlier approval:
        // the check-in case leaves Link, and the refused case after it must leave None.
        EXPECT_EQ(drops->lastApprovedDragOperation(), c.operation) << c.name;
    }
}

// The steps build on one another: dune is filed, lent, checked in and then copied, so a new order
// would change what the later drops find.
TEST_F(MediaCommands, DropsFileLendReturnAndCopyEachSavedWithANamedUndo)
{
    // Filing is saved at once, like the other drops.
    ASSERT_TRUE(drop({dune, emma}, attic));
    EXPECT_FALSE(context()->hasChanges());
    EXPECT_TRUE(attic->media().contains(dune) && attic->media().contains(emma));
    EXPECT_TRUE(undo()->undoActionName().startsWith(QStringLiteral("Add Items to \"Attic")))
        << undo()->undoActionName().toStdString();
    // One undo has to take both dune and emma off Attic, which shows that a drop of several items
    // is a single step.
    undo()->undo();
    endEvent();
    EXPECT_TRUE(attic->media().isEmpty());
    // Filing what is there already changes nothing.
    ASSERT_TRUE(drop({dune}, attic));
    EXPECT_FALSE(drop({dune}, attic));

    // Dune is still on Attic here and can be lent all the same; filing and lending do not exclude
    // each other.
    ASSERT_TRUE(drop({dune, emma}, ann));
    EXPECT_EQ(borrowerOf(dune), ann);
    EXPECT_EQ(borrowerOf(emma), ann);
    EXPECT_FALSE(context()->hasChanges());
    EXPECT_TRUE(undo()->undoActionName().startsWith(QStringLiteral("Loan Items to")))
        << undo()->undoActionName().toStdString();
    // One lent item on its borrower changes nothing.
    EXPECT_FALSE(drop({lent}, ann));

    // Three loans end in one drop: those of dune and emma from this test and that of lent from
    // SetUp.
    ASSERT_TRUE(drop({dune, emma, lent}, library()));
    EXPECT_EQ(borrowerOf(dune), nullptr);
    EXPECT_EQ(borrowerOf(lent), nullptr);
    EXPECT_TRUE(undo()->undoActionName().startsWith(QStringLiteral("Return Items to")));

    // document->media() leaves out the friends' books, so the count goes from 3 to 4 with the
    // copy.
    const qsizetype before = document->media().size();
    ASSERT_TRUE(drop({dune}, attic, true));
    EXPECT_EQ(document->media().size(), before + 1);
    EXPECT_EQ(undo()->undoActionName(), QStringLiteral("Copy Dune"));
}

TEST_F(MediaCommands, DeleteRemovesOrChecksInByTheSelectedShelves)
{
    // Titles follow the shelves.
    struct TitleCase {
        // The entity names of the selected shelves; count is the number of items and picks the
        // singular or the plural.
        QSet<QString> classes;
        qsizetype count;
        const char* title;
    };
    // Friends alone, or no shelf at all, give Check In, and a user shelf alone gives Remove. The
    // library, or a user shelf together with a friend, gives Delete.
    const TitleCase titles[] = {
        {{QUFriendEntityName}, 1, "Check In Item"},
        {{}, 2, "Check In Items"},
        {{QUYourShelfEntityName}, 1, "Remove Item from Shelf"},
        {{QUYourShelfEntityName, QUFriendEntityName}, 2, "Delete Items"},
        {{QULibraryEntityName}, 1, "Delete Item"},
    };
    for (const TitleCase& c : titles)
        EXPECT_EQ(LibraryMediaCommands::deleteTitle(c.classes, c.count), QString::fromUtf8(c.title));
    EXPECT_TRUE(LibraryMediaCommands::canDeleteAtLeastSomeOfTheSelectedMedia({dune, annsBook}));
    EXPECT_FALSE(LibraryMediaCommands::canDeleteAtLeastSomeOfTheSelectedMedia({annsBook, dune}))
        << "the first item decides";
    EXPECT_FALSE(LibraryMediaCommands::canDeleteAtLeastSomeOfTheSelectedMedia({}));

    // From a user shelf: removed, and undo puts them back.
    attic->addToMany(dune, QUShelfMediaRelationshipKey);
    attic->addToMany(emma, QUShelfMediaRelationshipKey);
    // The filing is saved and its undo steps are cleared, so the undo below reverses the removal
    // and not the filing.
    ASSERT_TRUE(context()->processPendingChangesAndSave());
    undo()->removeAllActions();
    // The returned text names what was done; it is empty when nothing applied, as at the end of
    // this test.
    EXPECT_EQ(LibraryMediaCommands::deleteSelectedMedia(document.get(), {dune, emma}, {attic}),
              QStringLiteral("Remove Multiple Items from Your Shelf"));
    endEvent();
    EXPECT_TRUE(attic->media().isEmpty());
    EXPECT_FALSE(dune->isDeleted());
    undo()->undo();
    endEvent();
    EXPECT_EQ(attic->media().size(), 2);

    // On a friend: the loan ends.
    EXPECT_EQ(LibraryMediaCommands::deleteSelectedMedia(document.get(), {lent}, {ann}),
              QStringLiteral("Check in Lent"));
    endEvent();
    EXPECT_EQ(borrowerOf(lent), nullptr);

    // With the library: deleted, one save, one undo step.
    QSignalSpy saves(context(), &ManagedObjectContext::didSave);
    // annsBook is passed over without stopping the others. The spy must then hold 1 save for the
    // whole list, not one for each item.
    EXPECT_EQ(LibraryMediaCommands::deleteSelectedMedia(document.get(), {dune, emma, annsBook}, {library()}),
              QStringLiteral("Delete Multiple Items"));
    // From here on dune and emma serve only for comparing addresses, as contains() does; reading
    // through them would touch freed objects.
    endEvent();
    EXPECT_EQ(saves.size(), 1);
    // (The deleted items are gone from memory once saved.)
    EXPECT_FALSE(document->media().contains(dune));
    EXPECT_FALSE(annsBook->isDeleted()) << "not the user's to delete";
    undo()->undo();
    endEvent();
    // Undo brings back two items beside lent, which makes 3. The count is checked because the
    // fixture's old pointers can no longer be read.
    EXPECT_EQ(document->media().size(), 3);
    // Nothing applicable: nothing saved.
    saves.clear();
    // The spy was emptied first, because it still held the deletion's save and would have counted
    // at least 1.
    EXPECT_TRUE(LibraryMediaCommands::deleteSelectedMedia(document.get(), {annsBook}, {attic}).isEmpty());
    EXPECT_EQ(saves.size(), 0);
}

TEST_F(MediaCommands, DuplicateAndNewShelfFromTheSelection)
{
    const qsizetype before = document->media().size();
    // The last argument says where the copy is filed: dune itself is not on Attic, yet its copy
    // lands there.
    const QList<QUMedia*> copies = LibraryMediaCommands::duplicateSelectedMedia(document.get(), {dune}, {attic});
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(document->media().size(), before + 1);
    EXPECT_TRUE(attic->media().contains(copies.first()));
    EXPECT_TRUE(undo()->undoActionName().startsWith(QStringLiteral("Duplicate ")));

    EXPECT_EQ(LibraryMediaCommands::makeNewShelfFromSelectedMedia(document.get(), {annsBook}), nullptr)
        << "only friends' items: nothing";
    // The friend's book between two own ones is skipped and does not stop the command.
    QUYourShelf* shelf = LibraryMediaCommands::makeNewShelfFromSelectedMedia(document.get(), {dune, annsBook, emma});
    ASSERT_NE(shelf, nullptr);
    endEvent();
    EXPECT_EQ(shelf->media(), (QSet<ManagedObject*>{dune, emma}));
    EXPECT_EQ(undo()->undoActionName(), QStringLiteral("Make New Shelf"));
    EXPECT_FALSE(context()->hasChanges());
    // Copied while the shelf exists. After the undo its pointer may no longer be read, so the
    // shelf is looked for by this text.
    const QString uuid = shelf->uuidString();
    undo()->undo();
    endEvent();
    // childrenShelves() may come back without a value; an empty list then stands in, for which
    // none_of is true.
    const QList<QUShelf*> children = library()->childrenShelves().value_or(QList<QUShelf*>());
    EXPECT_TRUE(
        std::none_of(children.begin(), children.end(), [&uuid](const QUShelf* s) { return s->uuidString() == uuid; }));
}

TEST_F(MediaCommands, PasteOnTheSelectedRowActsAsADropWithoutCtrl)
{
    // The same clipboard data serves both halves of the test; what changes before the refusal is
    // the selection.
    auto mime = data({dune, emma});
    select({attic});
    EXPECT_TRUE(helper->canPasteOnSelectedRow(mime.get()));
    ASSERT_TRUE(helper->pasteOnSelectedRow(mime.get()));
    endEvent();
    EXPECT_EQ(attic->media().size(), 2);
    select({attic, ann});
    EXPECT_FALSE(helper->canPasteOnSelectedRow(mime.get())) << "one row takes a paste";
}

TEST_F(MediaCommands, ScanningOntoShelvesFilesAndLends)
{
    // One scan handles all the shelves given: Attic gets the item and Ann becomes its borrower.
    // Both can be read before anything is saved.
    EXPECT_TRUE(helper->scanMediumOntoSelectedShelves(dune, {attic, ann}));
    EXPECT_TRUE(attic->media().contains(dune));
    EXPECT_EQ(borrowerOf(dune), ann);
    EXPECT_TRUE(helper->scanMediumOntoSelectedShelves(dune, {library()})) << "checked in";
    // The caller saves.
    ASSERT_TRUE(context()->processPendingChangesAndSave());
    endEvent();
    EXPECT_EQ(borrowerOf(dune), nullptr);
    // Dune is no longer lent, so nothing is left to check in; the return value tells whether the
    // scan changed something.
    EXPECT_FALSE(helper->scanMediumOntoSelectedShelves(dune, {library()}));
}
