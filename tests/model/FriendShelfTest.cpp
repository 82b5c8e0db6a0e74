/*
 * Checks shelf contents against ownership and loans, in memory and again from a reopened store.
 * Each test starts with the friend Ann, adds items, shelves and loans to the context, and reads
 * the shelves once pending changes are processed or saved. One test also asks SQLite for its query
 * plan, to see how the borrowed items are found. The last two take a friend's library away, first
 * directly and then by aborting a merge, and compare what remains.
 */
#include "LoanTestSupport.h"

#include "ArrayController.h"
#include "EntityDescription.h"
#include "ManagedObjectModel.h"
#include "PredicateSqlTranslator.h"
#include "QUAllMediaOfASingleEntityTypeShelf.h"
#include "QUBorrowedItemsShelfManagedObject.h"
#include "QUFriend.h"
#include "QULoan.h"
#include "QUMedia.h"
#include "QUSmartShelf.h"
#include "QUUserShelvesHeaderShelf.h"
#include "QUYourShelf.h"
#include "SqliteDatabase.h"
#include "StoreSqlResolver.h"

using namespace loantest;

// Where lent and borrowed items show, and what a friend's merged library
// leaves behind.
namespace {

// The helpers reduce objects to lists of strings, so that a failed comparison prints readable
// names instead of pointers.
class FriendShelfTest : public LoanFixture {
protected:
    void SetUp() override
    {
        LoanFixture::SetUp();
        ann = friendNamed(QStringLiteral("Ann"), QStringLiteral("Example"));
        ASSERT_NE(ann, nullptr);
    }

    // A set has no fixed order, so the titles are sorted before they are compared. Two items with
    // the same title give two entries.
    static QStringList titles(const QSet<ManagedObject*>& media)
    {
        QStringList result;
        for (const ManagedObject* medium : media)
            result.append(medium->valueForKey(QStringLiteral("title")).toString());
        result.sort();
        return result;
    }
    // Keeps the order of the shelves, unlike titles(), because the tests check that "Borrowed
    // Items" comes before "Attic". No list at all and an empty list both give an empty result.
    static QStringList names(const std::optional<QList<QUShelf*>>& shelves)
    {
        QStringList result;
        for (const QUShelf* shelf : shelves.value_or(QList<QUShelf*>()))
            result.append(shelf->name());
        return result;
    }
    // A merged library of the friend: an item, a user shelf, a smart shelf
    // and a single-type shelf.
    void mergedLibrary()
    {
        // Nothing is saved here; callers do that when they need it.
        item(QStringLiteral("Ann's book"), QUBookMediumType, ann);
        QUShelf::newShelfInRootShelf<QUYourShelf>(ann)->setName(QStringLiteral("Ann's shelf"));
        QUShelf::newShelfInRootShelf<QUSmartShelf>(ann)->setName(QStringLiteral("Ann's query"));
        // The one shelf that removal is expected to leave. A test that builds the library several
        // times still expects just one of these, so an existing shelf has to be reused.
        QUAllMediaOfASingleEntityTypeShelf::loadOrMakeShelfInRootShelf(ann, QUBookMediumType);
    }
    // Lists entity names, not shelf names, so two shelves of the same type appear as two equal
    // entries. The root itself is left out, and sorting makes the result independent of the fetch
    // order.
    QStringList shelvesOf(const ManagedObject* root)
    {
        QStringList result;
        for (ManagedObject* object : fetchAll(QUShelfEntityName)) {
            if (object != root && object->toOne(QUShelfRootShelfRelationshipKey) == root)
                result.append(object->entityName());
        }
        result.sort();
        return result;
    }

    QUFriend* ann = nullptr;
};

TEST_F(FriendShelfTest, LentAndBorrowedItemsShowWhereTheyBelong)
{
    QUUserShelvesHeaderShelf* shelves = QUUserShelvesHeaderShelf::loadOrMakeShelfInRootShelf(library);
    QUBorrowedItemsShelfManagedObject* borrowed = shelves->borrowedItemsShelf();
    ASSERT_NE(borrowed, nullptr);
    // A shelf that is visible throughout, so the list of children shows whether "Borrowed Items"
    // alone comes and goes.
    QUShelf::newShelfInRootShelf<QUYourShelf>(library)->setName(QStringLiteral("Attic"));
    QUAbstractManagedObject* dune = item(QStringLiteral("Dune"));
    QUAbstractManagedObject* emma = item(QStringLiteral("Emma"), QUBookMediumType, ann);
    // Lets the shelves take in the new items before their media are read; the same step follows
    // each change of loans below.
    context->processPendingChanges();
    EXPECT_EQ(titles(library->media()), QStringList{"Dune"});
    EXPECT_EQ(titles(ann->media()), QStringList{"Emma"});
    EXPECT_FALSE(borrowed->shelfShouldBeVisibleRightNow()) << "hidden while empty";
    EXPECT_EQ(names(shelves->childrenShelves()), QStringList{"Attic"});

    // Lent to the friend: on the friend's shelf, and still the user's.
    ASSERT_NE(QULoan::loanWithMedium(dune, ann, false), nullptr);
    // Borrowed from the friend: in the library and on "Borrowed Items".
    QULoan* borrowing = QULoan::loanWithMedium(emma, library, false);
    ASSERT_NE(borrowing, nullptr);
    context->processPendingChanges();
    // Both shelves now hold the same two titles for opposite reasons: Ann owns Emma and has
    // borrowed Dune, while the user owns Dune and has borrowed Emma. The borrowed shelf tells the
    // two apart.
    EXPECT_EQ(titles(ann->media()), (QStringList{"Dune", "Emma"}));
    EXPECT_EQ(titles(library->media()), (QStringList{"Dune", "Emma"}));
    EXPECT_EQ(titles(borrowed->media()), QStringList{"Emma"});
    EXPECT_EQ(borrowed->itemCountForDisplay(), 1);
    EXPECT_TRUE(borrowed->shelfShouldBeVisibleRightNow());
    EXPECT_EQ(names(shelves->childrenShelves()), (QStringList{"Borrowed Items", "Attic"}));

    // The badge turns red once an item is overdue.
    struct Case {
        int dueInDays;
        QColor background;
    };
    // With 0 days the due time has already passed by a moment when the color is read, yet the
    // badge is expected to stay yellow. One full day late, at -1, turns it red.
    for (const Case& c : QList<Case>{{0, Qt::yellow}, {3, Qt::yellow}, {-1, Qt::red}}) {
        SCOPED_TRACE(c.dueInDays);
        borrowing->setDueDate(QDateTime::currentDateTime().addDays(c.dueInDays));
        EXPECT_EQ(borrowed->itemCountForDisplayBackgroundColor(), c.background);
        EXPECT_EQ(borrowed->itemCountForDisplayForegroundColor(), QColor(Qt::black));
    }

    // Given back: the shelf is empty and hidden again.
    EXPECT_EQ(QULoan::loanWithMedium(emma, ann, false), nullptr);
    // Handing an item back to its owner ends the loan, so the call above has no loan to return.
    context->processPendingChanges();
    EXPECT_TRUE(borrowed->media().isEmpty());
    EXPECT_EQ(names(shelves->childrenShelves()), QStringList{"Attic"});
    EXPECT_EQ(titles(library->media()), QStringList{"Dune"});
}

// Saved loans read back from the store: the shelves' fetches run in SQL
// and find each item where it belongs; "Borrowed Items" searches the items
// through the index of their loans rather than looking up a loan per item.
TEST_F(FriendShelfTest, SavedLoansShowWhereTheyBelongAfterReopening)
{
    // Creates the shelves before the save. If they were first made after reopening, the context
    // would have changes and the assertion on hasChanges() below would fail.
    ASSERT_NE(QUUserShelvesHeaderShelf::loadOrMakeShelfInRootShelf(library)->borrowedItemsShelf(), nullptr);
    item(QStringLiteral("Dune"));
    QUAbstractManagedObject* lent = item(QStringLiteral("Lent"));
    QUAbstractManagedObject* emma = item(QStringLiteral("Emma"), QUBookMediumType, ann);
    // Owned by Ann but not lent to the user, so it may appear neither among the borrowed items nor
    // in the library.
    item(QStringLiteral("Ann's own"), QUBookMediumType, ann);
    ASSERT_NE(QULoan::loanWithMedium(lent, ann, false), nullptr);
    ASSERT_NE(QULoan::loanWithMedium(emma, library, false), nullptr);
    save();
    // Objects obtained before this point are not used again; the borrowed shelf is looked up anew.
    reopen();

    QUBorrowedItemsShelfManagedObject* borrowed =
        QUUserShelvesHeaderShelf::loadOrMakeShelfInRootShelf(library)->borrowedItemsShelf();
    ASSERT_NE(borrowed, nullptr);
    ASSERT_FALSE(context->hasChanges()) << "the fetches would be answered in memory";
    EXPECT_EQ(titles(borrowed->media()), QStringList{"Emma"});
    EXPECT_TRUE(borrowed->shelfShouldBeVisibleRightNow());
    EXPECT_EQ(titles(library->media()), (QStringList{"Dune", "Emma", "Lent"}));

    PersistentStore* store = coordinator->persistentStore();
    const StoreSqlResolver resolver(*store);
    // Translates the very predicate the shelf fetches with, so the plan below is about the shelf's
    // own condition. The alias t0 has to match the one in the SELECT built by hand.
    const std::optional<PredicateSqlClause> clause = PredicateSqlTranslator(resolver).translate(
        borrowed->mediaArrayController()->fetchPredicate(), QUMediumEntityName, QStringLiteral("t0"));
    ASSERT_TRUE(clause.has_value());
    EXPECT_TRUE(clause->selectsThroughIndexes);
    // A separate read-only connection to the store's file, which sees the data that save()
    // committed.
    SqliteDatabase reader;
    SqliteDatabase::OpenOptions readOnly;
    readOnly.access = SqliteDatabase::Access::ReadOnly;
    ASSERT_TRUE(reader.open(store->path(), readOnly));
    // Medium's descendants are included because the SELECT reads a table named after a more
    // general entity, and the where clause has to narrow it to media.
    const QList<const EntityDescription*> media = model->entityNamed(QUMediumEntityName)->selfAndDescendants();
    // EXPLAIN QUERY PLAN describes how SQLite would run the statement without running it. Each row
    // is one step, with its description in column 3.
    SqliteStatement plan = reader.prepare(
        QStringLiteral("EXPLAIN QUERY PLAN SELECT t0.Z_PK FROM %1 AS t0").arg(QUAbstractManagedObjectEntityName)
        + store->whereClause(media, clause->where, clause->selectsThroughIndexes));
    ASSERT_TRUE(plan);
    QStringList steps;
    while (plan.step() == SqliteStatement::Row)
        steps.append(plan.textColumn(3));
    const QString described = steps.join(u'\n');
    // The plan has to mention Z_loan, and must have no CORRELATED step, which is SQLite's word for
    // a subquery that depends on the outer row and so may run again for each item.
    EXPECT_TRUE(described.contains(QStringLiteral("Z_loan"))) << described.toStdString();
    EXPECT_FALSE(described.contains(QStringLiteral("CORRELATED"))) << described.toStdString();
}

TEST_F(FriendShelfTest, RemovingTheMergedLibraryKeepsOnlyTheSingleTypeShelves)
{
    mergedLibrary();
    // The user's own book and shelf are there to show that removal stays within the friend's
    // library.
    item(QStringLiteral("Own book"));
    QUShelf::newShelfInRootShelf<QUYourShelf>(library)->setName(QStringLiteral("Mine"));
    save();
    const QStringList ownShelves = shelvesOf(library);

    ann->removeSharedLibrary();
    // Removal leaves saving to its caller, unlike abortMergeDatabase(), which the next test
    // expects to save by itself.
    EXPECT_TRUE(context->hasChanges()) << "not saved";
    context->processPendingChanges();
    EXPECT_TRUE(ann->ownedMedia().isEmpty());
    EXPECT_EQ(shelvesOf(ann), QStringList{QUAllMediaOfASingleEntityTypeShelfEntityName});
    EXPECT_EQ(shelvesOf(library), ownShelves);
    // The one item left is the user's "Own book".
    EXPECT_EQ(fetchAll(QUMediumEntityName).size(), 1);
}

TEST_F(FriendShelfTest, AbortingAMergeOffersToUnsubscribe)
{
    struct Case {
        const char* name;
        QString address;
        // Position of the chosen button in the alert's list of buttons.
        int answer;  // 0: "Unsubscribe", 1: "Stay Subscribed"
        bool alerted;
        bool stillLoading;
    };
    // Without an address there is nothing to unsubscribe from: no alert is shown, and the prepared
    // answer 0 has no effect, so loading stays on. The library is removed in all three cases.
    const QList<Case> cases = {
        {"unsubscribe", "https://library.example.org/ann", 0, true, false},
        {"stay subscribed", "https://library.example.org/ann", 1, true, true},
        {"no address", "", 0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Stored directly: nothing is downloaded.
        ann->setStoredValueForKey(c.address.isEmpty() ? QVariant() : QVariant(c.address),
                                  QUFriendSharedLibraryURLAttributeKey);
        // The rounds share one friend, and the first of them ends with this setting turned off, so
        // it is turned on again each time.
        ann->setStoredValueForKey(true, QUFriendShouldAttemptToLoadSharedLibraryAttributeKey);
        // The previous round removed the items and shelves, so they are built again before each
        // abort.
        mergedLibrary();
        save();
        document.ui->alerts.clear();
        // The answer must be in place before the abort, which asks for it while it runs.
        document.ui->answer = c.answer;
        EXPECT_EQ(ann->mergeDatabaseStatusMessage(),
                  c.address.isEmpty() ? QString() : QStringLiteral("From library.example.org"));

        ann->abortMergeDatabase();
        EXPECT_FALSE(context->hasChanges()) << "saved";
        EXPECT_TRUE(ann->ownedMedia().isEmpty());
        EXPECT_EQ(shelvesOf(ann), QStringList{QUAllMediaOfASingleEntityTypeShelfEntityName});
        EXPECT_EQ(ann->shouldAttemptToLoadSharedLibrary(), c.stillLoading);
        ASSERT_EQ(document.ui->alerts.size(), c.alerted ? 1 : 0);
        // Without an alert there is no first() to look at below.
        if (!c.alerted)
            continue;
        const modeltest::RecordingUserInterface::Alert& alert = document.ui->alerts.first();
        EXPECT_EQ(alert.style, UserInterface::AlertStyle::Informational);
        // The comparison is exact: this title has a straight apostrophe, while the longer text
        // below uses typographic apostrophes and quotation marks.
        EXPECT_EQ(alert.messageText, QStringLiteral("Unsubscribe from Ann Example's Library"));
        EXPECT_EQ(alert.informativeText,
                  QStringLiteral("You are currently loading your friend Ann Example’s library from the internet "
                                 "site “library.example.org”.\n\nIf this is slowing you down, you can unsubscribe "
                                 "from your friend’s library."));
        // The order matters, since Case::answer counts buttons from the left: 0 unsubscribes and 1
        // keeps the subscription.
        EXPECT_EQ(alert.buttons, (QStringList{"Unsubscribe", "Stay Subscribed"}));
    }
}

}  // namespace
