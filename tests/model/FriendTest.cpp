/*
 * Drives friend records through the cards they mirror, and through the shelves, loans and icons
 * that depend on them. A test writes, edits or removes a card, makes the friend read it again, and
 * then compares the stored attributes with the card. Friends from friendNamed are linked to a card
 * by its identifier, while those inserted directly have names only and must be matched by a
 * search. Deletion is judged by fetching the friends anew. Tests that loop over cases share one
 * library, so a case has to clean up whatever would disturb the next.
 */
#include "LoanTestSupport.h"

#include "ArrayController.h"
#include "QUAllMediaOfASingleEntityTypeShelf.h"
#include "QUFriend.h"
#include "QUFriendsShelvesHeaderShelf.h"
#include "QULoan.h"
#include "QUMedia.h"
#include "QUSmartShelf.h"
#include "QUYourShelf.h"
#include "UserDefaults.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTimer>

using namespace loantest;

namespace {

class FriendTest : public LoanFixture {
protected:
    // Inserts a friend with names but no card identifier, the state in which a refresh has to
    // search for a matching card. Nothing is saved here, so a test that reopens the library must
    // call save first.
    QUFriend* unlinkedFriend(const QString& first, const QString& last, const QString& organization = {})
    {
        auto* made = dynamic_cast<QUFriend*>(context->insertNewObject(QUFriendEntityName));
        EXPECT_NE(made, nullptr);
        // A friend is the root of its own shelves, so it points at itself here just as a friend
        // made from a card does.
        made->setRootShelf(made);
        // An empty argument is stored as a null value, not as empty text, which is also what a
        // refresh leaves for a part the card lacks.
        made->setStoredValueForKey(first.isEmpty() ? QVariant() : QVariant(first), QUFriendFirstNameAttributeKey);
        made->setStoredValueForKey(last.isEmpty() ? QVariant() : QVariant(last), QUFriendLastNameAttributeKey);
        made->setStoredValueForKey(organization.isEmpty() ? QVariant() : QVariant(organization),
                                   QUFriendOrganizationAttributeKey);
        return made;
    }
    bool isGone(const QUFriend* object)
    {
        // Only addresses are compared and the pointer is not followed, so a deleted friend may be
        // passed in. The const_cast merely matches the element type of the fetched list.
        return !fetchAll(QUFriendEntityName).contains(const_cast<QUFriend*>(object));
    }

    QStringList friendNames()
    {
        QStringList names;
        for (ManagedObject* object : fetchAll(QUFriendEntityName))
            names.append(dynamic_cast<QUFriend*>(object)->name());
        // Sorting makes the result independent of fetch order. Expected lists must therefore be
        // written in plain string order, as "Acme", "Ann", "Bob Example" are.
        names.sort();
        return names;
    }
    static QStringList namesOf(const QList<QUShelf*>& shelves)
    {
        // Keeps the order of the given list, unlike friendNames, because the callers check how
        // shelves are arranged.
        QStringList names;
        for (const QUShelf* shelf : shelves)
            names.append(shelf->name());
        return names;
    }
    // Lets every friend read at launch run its delayed refresh: a timer
    // started after the fetch, with a longer delay, fires after theirs.
    static void runLaunchRefreshes()
    {
        bool done = false;
        QTimer::singleShot(1000, [&done] { done = true; });
        // A failed assertion returns only from this helper, not from the test that called it,
        // which then carries on.
        ASSERT_TRUE(waitFor([&done] { return done; }));
    }
};

TEST_F(FriendTest, NamesFollowTheAddressBookOrdering)
{
    struct Case {
        QString first, last, organization;
        NameOrdering ordering;
        QString name;
    };
    // With both parts, last-name-first gives "Example, Ann"; with one part there is no comma. The
    // organization is used only when both names are missing, so "Example" wins over "Acme", and
    // with nothing at all the text is "no name".
    const QList<Case> cases = {
        {"Ann", "Example", "", NameOrdering::FirstNameFirst, "Ann Example"},
        {"Ann", "Example", "", NameOrdering::LastNameFirst, "Example, Ann"},
        {"Ann", "", "", NameOrdering::LastNameFirst, "Ann"},
        {"", "Example", "Acme", NameOrdering::FirstNameFirst, "Example"},
        {"", "", "Acme", NameOrdering::FirstNameFirst, "Acme"},
        {"", "", "", NameOrdering::FirstNameFirst, "no name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        document.book->setDefaultNameOrdering(c.ordering);
        QUFriend* made = unlinkedFriend(c.first, c.last, c.organization);
        EXPECT_EQ(made->name(), c.name);
        // The attribute, the key and the source list text must agree. The last is the bare name
        // because this friend has nothing lent.
        EXPECT_EQ(made->valueForKey(QUFriendNameKey).toString(), c.name);
        EXPECT_EQ(made->nameAndIconAndCount(), c.name);
        context->deleteObject(made);
    }
}

TEST_F(FriendTest, FriendsSortByTheNameTheAddressBookShowsFirst)
{
    // The pair is chosen so that the two orderings disagree: Ann precedes Bob by first name, Alpha
    // precedes Zulu by last name. The list starts in the wrong order for the first sort, so each
    // sort has to move something.
    QUFriend* annZulu = unlinkedFriend("Ann", "Zulu");
    QUFriend* bobAlpha = unlinkedFriend("Bob", "Alpha");
    QList<QUFriend*> friends = {bobAlpha, annZulu};
    SortDescriptor::sort(friends, QUFriend::defaultSortDescriptors(NameOrdering::FirstNameFirst));
    EXPECT_EQ(friends, (QList<QUFriend*>{annZulu, bobAlpha}));
    SortDescriptor::sort(friends, QUFriend::defaultSortDescriptors(NameOrdering::LastNameFirst));
    EXPECT_EQ(friends, (QList<QUFriend*>{bobAlpha, annZulu}));
}

TEST_F(FriendTest, AskingForAPersonAlreadyAFriendGivesThatFriend)
{
    QUFriend* ann = friendNamed("Ann", "Example", "ann@example.org");
    ASSERT_NE(ann, nullptr);
    EXPECT_EQ(ann->rootShelf(), ann);
    // The test has not called save, so a context without changes shows that making the friend
    // stored it.
    EXPECT_FALSE(context->hasChanges()) << "a new friend is saved";
    EXPECT_EQ(QUFriend::friendWithAddressBookUniqueIDString("annexample", library), ann);
    EXPECT_EQ(fetchAll(QUFriendEntityName).size(), 1);
    // An unknown identifier gives null and must not leave an empty friend behind, hence the count
    // is checked again.
    EXPECT_EQ(QUFriend::friendWithAddressBookUniqueIDString("nobody", library), nullptr);
    EXPECT_EQ(fetchAll(QUFriendEntityName).size(), 1);
    EXPECT_EQ(ann->valueForKey(QULibraryPreferredEmailAddressKey).toString(), "ann@example.org");
    EXPECT_EQ(ann->valueForKey(QULibraryURLStringToAddressBookRecordKey).toString(), "addressbook://annexample");
}

TEST_F(FriendTest, FriendsFollowChangesAnotherProgramMakesToTheCards)
{
    QUFriend* ann = friendNamed("Ann", "Example", "ann@example.org");
    ASSERT_NE(ann, nullptr);
    save();
    // The address book tells what changed; the friends read their cards.
    QObject::connect(document.book.get(), &AddressBook::databaseChangedExternally, [this](const AddressBookChanges&) {
        // Every friend is refreshed whichever cards changed. The expectations come straight after
        // checkForChanges, so they hold only if the signal and these refreshes have run before it
        // returns.
        for (ManagedObject* object : fetchAll(QUFriendEntityName))
            dynamic_cast<QUFriend*>(object)->refreshFromAddressBook();
    });
    writeCard("annexample", "Anna", "Married-Name", "anna@example.org", "Acme");
    document.book->checkForChanges();
    EXPECT_EQ(ann->name(), "Anna Married-Name");
    EXPECT_EQ(ann->valueForKey(QUFriendOrganizationAttributeKey).toString(), "Acme");
    EXPECT_EQ(ann->valueForKey(QULibraryPreferredEmailAddressKey).toString(), "anna@example.org");

    // This card drops the last name and the organization. Both attributes must become null;
    // keeping the old values would still show "Anna Married-Name".
    writeCard("annexample", "Anna", "", "anna@example.org");
    document.book->checkForChanges();
    EXPECT_EQ(ann->name(), "Anna");
    EXPECT_TRUE(ann->valueForKey(QUFriendLastNameAttributeKey).isNull());
    EXPECT_TRUE(ann->valueForKey(QUFriendOrganizationAttributeKey).isNull());
}

TEST_F(FriendTest, AFriendGoesOnlyWhenAWorkingAddressBookNoLongerHasTheCard)
{
    struct Case {
        const char* name;
        bool hasLoan;
        bool folderMissing;  // the address book cannot be read at all
        bool gone;
    };
    // Three situations separate the two conditions for removal: the card is known to be missing,
    // and nothing is lent. Only the first case meets both, so only there does the friend go.
    const QList<Case> cases = {
        {"card removed, nothing lent", false, false, true},
        {"card removed, something lent", true, false, false},
        {"address book unavailable", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QUFriend* ann = friendNamed("Ann", "Example", "ann@example.org");
        ASSERT_NE(ann, nullptr);
        if (c.hasLoan) {
            ASSERT_NE(QULoan::loanWithMedium(item("Dune"), ann, false), nullptr);
        }
        save();
        if (c.folderMissing) {
            // With the folder moved away, the address book cannot be read, which says nothing
            // about whether the card exists. Removing just the card file is the opposite case: a
            // readable book that lacks the person.
            ASSERT_TRUE(QDir().rename(contactsFolder(), contactsFolder() + "-away"));
        } else {
            ASSERT_TRUE(QFile::remove(QDir(contactsFolder()).filePath("annexample.vcf")));
        }
        // The refresh reports false in all three cases, since no card was read. The result alone
        // therefore does not tell whether the friend was deleted, and isGone has to ask the
        // context.
        EXPECT_FALSE(ann->refreshFromAddressBook());
        EXPECT_EQ(isGone(ann), c.gone);
        // The friend is followed only if it still exists; after a deletion the pointer must not be
        // used.
        if (!c.gone) {
            EXPECT_EQ(ann->name(), "Ann Example") << "the names are kept";
        }
        // Clean slate.
        if (c.folderMissing) {
            // The folder has to be back in place before the next case starts, because that case
            // needs a readable address book again.
            ASSERT_TRUE(QDir().rename(contactsFolder() + "-away", contactsFolder()));
        }
        // The three lists are fetched and joined before the first deletion, so the loop does not
        // walk a result that changes under it. Without this the item and the loan would leak into
        // the next case.
        for (ManagedObject* object :
             fetchAll(QULoanEntityName) + fetchAll(QUMediumEntityName) + fetchAll(QUFriendEntityName))
            context->deleteObject(object);
        save();
    }
}

TEST_F(FriendTest, AnUnlinkedFriendIsLinkedOnlyByAUniqueMatch)
{
    // The cards share last name and organization, so only the first name tells them apart and Bob
    // Example matches just card "two".
    writeCard("one", "Ann", "Example", "", "Acme");
    writeCard("two", "Bob", "Example", "", "Acme");
    QUFriend* bob = unlinkedFriend("Bob", "Example", "Acme");
    EXPECT_TRUE(bob->refreshFromAddressBook());
    EXPECT_EQ(bob->addressBookUniqueIDString(), "two");

    // Now cards "one" and "three" both say Ann Example at Acme. The match is ambiguous, so the
    // friend gets no identifier and the refresh reports false.
    writeCard("three", "Ann", "Example", "", "Acme");
    QUFriend* ann = unlinkedFriend("Ann", "Example", "Acme");
    EXPECT_FALSE(ann->refreshFromAddressBook());
    EXPECT_TRUE(ann->addressBookUniqueIDString().isEmpty());
    EXPECT_FALSE(isGone(ann)) << "two people of that name: the friend exists, only not uniquely";
}

TEST_F(FriendTest, AddressBookSearchesLeaveOutTheUserAndCompanies)
{
    // The user shares the last name "Example" with Ann. Without the exclusion of the user's own
    // card, the last name search would return "me" as well.
    writeCard("me", "Mia", "Example", "mia@example.org");
    document.book->setMeUniqueId("me");
    writeCard("ann", "Ann", "Example", "Ann@Example.org");
    writeCard("bob", "Bob", "Other", "bob@example.org");
    // The card is marked as a company yet carries the last name "Example" in its N field, so it
    // would turn up in the last name searches if companies were not left out.
    ASSERT_TRUE(testsupport::writeFile(QDir(contactsFolder()).filePath("acme.vcf"),
                                       "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:acme\r\nN:Example;;;;\r\nFN:Example Inc\r\n"
                                       "ORG:Example Inc\r\nX-ABShowAs:COMPANY\r\nEND:VCARD\r\n"));
    document.book->checkForChanges();
    // A missing answer and an empty one both become an empty list here, which is why the loop
    // compares has_value separately before it looks at the identifiers.
    auto uids = [](const std::optional<QList<Person>>& people) {
        QStringList ids;
        for (const Person& person : people.value_or(QList<Person>()))
            ids.append(person.uniqueId);
        ids.sort();
        return ids;
    };
    using Conjunction = PersonSearch::Conjunction;
    struct Case {
        const char* name;
        QVariantMap attributes;
        Conjunction conjunction;
        // No value means the search gives no answer at all, as with no attributes or with the
        // user's own record. An empty list means it ran and found nobody.
        std::optional<QStringList> uids;
    };
    // Bob Other and Ann Example each meet one half of the query for "Bob" and "Example": joined by
    // Or both are found, joined by And neither is. The record address is accepted with a trailing
    // slash, and e-mail matches although card and query differ in case.
    const QList<Case> cases = {
        {"nothing to search for", {}, Conjunction::And, std::nullopt},
        {"last name", {{"lastName", "Example"}}, Conjunction::And, QStringList{"ann"}},
        {"e-mail in any case", {{"preferredEmailAddress", "ann@EXAMPLE.org"}}, Conjunction::And, QStringList{"ann"}},
        {"either name", {{"firstName", "Bob"}, {"lastName", "Example"}}, Conjunction::Or, QStringList{"ann", "bob"}},
        {"both names", {{"firstName", "Bob"}, {"lastName", "Example"}}, Conjunction::And, QStringList{}},
        {"record address",
         {{"urlStringToAddressBookRecord", "addressbook://bob/"}},
         Conjunction::And,
         QStringList{"bob"}},
        {"the user's own record",
         {{"urlStringToAddressBookRecord", "addressbook://me"}},
         Conjunction::And,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QList<Person>> found =
            QUFriend::addressBookRecordsForSearchAttributes(c.attributes, c.conjunction, document.book.get());
        EXPECT_EQ(found.has_value(), c.uids.has_value());
        if (c.uids) {
            EXPECT_EQ(uids(found), *c.uids);
        }
    }
    // Of the cards, only Ann's shares the user's last name and belongs to another person. Bob
    // Other is left out, and adding the default friends must therefore create exactly one friend.
    EXPECT_EQ(uids(QUFriend::defaultFriendAddressBookRecords(document.book.get())), QStringList{"ann"});
    QUFriend::addDefaultFriendsToLibrary(library);
    ASSERT_EQ(fetchAll(QUFriendEntityName).size(), 1);
    EXPECT_EQ(QUFriend::yourPrimaryEmailAddress(&document), "mia@example.org");
}

TEST_F(FriendTest, AFriendWithLoansIsNotDeletableAndCountsItsLoans)
{
    QUFriend* ann = friendNamed("Ann", "Example", "ann@example.org");
    ASSERT_NE(ann, nullptr);
    EXPECT_TRUE(ann->isDeletableByUser());
    EXPECT_EQ(ann->itemCountForDisplay(), 0);
    // One loan is enough to block deletion by the user and to raise the count from 0 to 1.
    QULoan* loan = QULoan::loanWithMedium(item("Dune"), ann, false);
    ASSERT_NE(loan, nullptr);
    EXPECT_FALSE(ann->isDeletableByUser());
    EXPECT_EQ(ann->itemCountForDisplay(), 1);
    EXPECT_EQ(ann->itemCountForDisplayBackgroundColor(), QColor(Qt::yellow));
    // A due date two days in the past makes the loan overdue. The background must turn from yellow
    // to red at once, without a save or a refresh, while the text colour is black.
    loan->setDueDate(QDateTime::currentDateTime().addDays(-2));
    EXPECT_EQ(ann->itemCountForDisplayBackgroundColor(), QColor(Qt::red));
    EXPECT_EQ(ann->itemCountForDisplayForegroundColor(), QColor(Qt::black));
}

TEST_F(FriendTest, TheFriendsHeaderListsFriendsInTheAddressBookOrder)
{
    QUFriend* annZulu = unlinkedFriend("Ann", "Zulu");
    QUFriend* bobAlpha = unlinkedFriend("Bob", "Alpha");
    QUFriend* acme = unlinkedFriend("", "", "Acme");
    QUFriend* young = unlinkedFriend("", "Young");
    // Namesakes part by organization before their identity.
    QUFriend* cyAtAlpha = unlinkedFriend("Cy", "Beta", "Alpha");
    QUFriend* cyAtZeta = unlinkedFriend("Cy", "Beta", "Zeta");
    // The identities run against the organizations: the friend at Alpha has the higher one. If
    // identity were compared first, the two namesakes would come out the other way round.
    cyAtAlpha->setUuidString(QStringLiteral("BBBBBBBB-0000-0000-0000-000000000000"));
    cyAtZeta->setUuidString(QStringLiteral("AAAAAAAA-0000-0000-0000-000000000000"));
    struct Case {
        NameOrdering ordering;
        QList<QUFriend*> order;
    };
    // A missing part sorts before a present one. By first name, acme and young both lack one, and
    // the last name then puts acme ahead. By last name only acme has none, followed by Alpha, the
    // two Betas, Young and Zulu.
    const QList<Case> cases = {
        {NameOrdering::FirstNameFirst, {acme, young, annZulu, bobAlpha, cyAtAlpha, cyAtZeta}},
        {NameOrdering::LastNameFirst, {acme, bobAlpha, cyAtAlpha, cyAtZeta, young, annZulu}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.ordering));
        document.book->setDefaultNameOrdering(c.ordering);
        // A header builds its order once, with its first list of children.
        auto* header = QUShelf::newShelfInRootShelf<QUFriendsShelvesHeaderShelf>(library);
        context->processPendingChanges();
        const std::optional<QList<QUShelf*>> children = header->childrenShelves();
        ASSERT_TRUE(children.has_value());
        // The expected friends are copied into a list of shelves because lists of different
        // pointer types cannot be compared directly.
        EXPECT_EQ(*children, (QList<QUShelf*>(c.order.cbegin(), c.order.cend())));
        context->deleteObject(header);
    }

    // The list follows a change of name.
    document.book->setDefaultNameOrdering(NameOrdering::FirstNameFirst);
    auto* header = QUShelf::newShelfInRootShelf<QUFriendsShelvesHeaderShelf>(library);
    context->processPendingChanges();
    // The children are asked for before the rename, so that what follows tests an update of an
    // existing list and not its first construction.
    ASSERT_EQ(header->childrenCount(), 6);
    // Her first name becomes Zoe, which sorts after Cy, so she moves from third place to the last
    // of six.
    annZulu->setStoredValueForKey(QStringLiteral("Zoe"), QUFriendFirstNameAttributeKey);
    context->processPendingChanges();
    EXPECT_EQ(header->childrenShelves()->last(), annZulu);
}

TEST_F(FriendTest, FriendsWithoutACardSurviveALaunchWithoutAnAddressBook)
{
    writeCard("cyexample", "Cy", "Example");
    document.book->checkForChanges();
    ASSERT_NE(QUFriend::friendWithAddressBookUniqueIDString("cyexample", library), nullptr);
    // These three have no card at all, with a first name, an organization and a full name
    // respectively. Cy is the control: linked to a card that exists, he must survive throughout.
    unlinkedFriend("Ann", "");
    unlinkedFriend("", "", "Acme");
    unlinkedFriend("Bob", "Example");
    save();
    const QStringList everyone = {"Acme", "Ann", "Bob Example", "Cy Example"};
    ASSERT_EQ(friendNames(), everyone);

    struct Case {
        const char* name;
        bool folderMissing;
        QStringList survivors;
    };
    // The cases are steps of one story, not independent runs: each launch starts from the library
    // the previous one saved. If an earlier step lost somebody, the last would have nothing left
    // to prove.
    const QList<Case> cases = {
        // Nobody can tell whether these people exist: everyone stays, at
        // this launch and the next.
        {"address book missing", true, everyone},
        {"address book missing again", true, everyone},
        // A readable address book without their cards: they go.
        {"address book readable", false, {"Cy Example"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.folderMissing) {
            // The folder is moved before the library is opened, so the launch itself already finds
            // no address book.
            ASSERT_TRUE(QDir().rename(contactsFolder(), contactsFolder() + "-away"));
        }
        reopen();
        // The source list reads the friends at launch.
        ASSERT_TRUE(QUShelf::loadOrMakeShelfInRootShelf<QUFriendsShelvesHeaderShelf>(library)->childrenShelves());
        runLaunchRefreshes();
        // Saving after the delayed refreshes puts any deletions into the store. The second reopen
        // below then shows what the next launch would find, not just what is in memory.
        save();
        if (c.folderMissing) {
            ASSERT_TRUE(QDir().rename(contactsFolder() + "-away", contactsFolder()));
        }
        reopen();
        EXPECT_EQ(friendNames(), c.survivors);
    }
}

TEST_F(FriendTest, AFriendThatGoesTakesItsMergedLibraryAlong)
{
    // Both ways of losing a friend must clean up alike, though their results differ: the refresh
    // returns false because the card is gone, the user's request returns true.
    enum class Way { CardRemoved, UserDeletes };
    for (const Way way : {Way::CardRemoved, Way::UserDeletes}) {
        SCOPED_TRACE(int(way));
        QUFriend* ann = friendNamed("Ann", "Example");
        ASSERT_NE(ann, nullptr);
        item("Merged book", QUBookMediumType, ann);
        auto* shelf = QUShelf::newShelfInRootShelf<QUYourShelf>(ann);
        shelf->setName(QStringLiteral("Ann's favourites"));
        QUShelf::newShelfInRootShelf<QUSmartShelf>(ann);
        QUAllMediaOfASingleEntityTypeShelf::loadOrMakeShelfInRootShelf(ann, QUBookMediumType);
        item("Own book");
        save();
        // Counted anew in each pass, after the friend's shelves exist, so that only the difference
        // matters and not which shelves the library holds otherwise.
        const int shelvesBefore = fetchAll(QUShelfEntityName).size();

        if (way == Way::CardRemoved) {
            ASSERT_TRUE(QFile::remove(QDir(contactsFolder()).filePath("annexample.vcf")));
            EXPECT_FALSE(ann->refreshFromAddressBook());
        } else {
            EXPECT_TRUE(ann->userRequestsDelete());
        }
        save();
        // The library is read back from the store, so leftovers that were saved would show up. The
        // pointers to ann and her shelves are not used beyond this point.
        reopen();
        // Nothing is left pointing at the friend: its items and every
        // shelf it owned went with it; the user's own things stay.
        QStringList titles;
        for (ManagedObject* medium : fetchAll(QUMediumEntityName))
            titles.append(medium->valueForKey(QStringLiteral("title")).toString());
        EXPECT_EQ(titles, QStringList{"Own book"});
        // Four shelves disappear: the friend, which is itself a shelf, and the three made inside
        // it, namely the user-made one, the smart one and the one for books.
        EXPECT_EQ(fetchAll(QUShelfEntityName).size(), shelvesBefore - 4);
        for (ManagedObject* object : fetchAll(QUShelfEntityName))
            EXPECT_NE(object->toOne(QUShelfRootShelfRelationshipKey), nullptr) << object->entityName().toStdString();
        // The user's own book is removed so that the second pass again expects exactly one title.
        for (ManagedObject* object : fetchAll(QUMediumEntityName))
            context->deleteObject(object);
        save();
    }
}

TEST_F(FriendTest, AFriendsChildrenAreTheShownShelvesItOwnsInShelfOrder)
{
    QUFriend* ann = friendNamed("Ann", "Example");
    ASSERT_NE(ann, nullptr);
    auto* attic = QUShelf::newShelfInRootShelf<QUYourShelf>(ann);
    attic->setName(QStringLiteral("Attic"));
    auto* wanted = QUShelf::newShelfInRootShelf<QUSmartShelf>(ann);
    wanted->setName(QStringLiteral("Wanted"));
    QUAllMediaOfASingleEntityTypeShelf::loadOrMakeShelfInRootShelf(ann, QUBookMediumType);
    // Made while the friend owns no movie, so it stays hidden at first and is missing from the
    // first expected list.
    QUShelf* movies = QUAllMediaOfASingleEntityTypeShelf::loadOrMakeShelfInRootShelf(ann, QUMovieMediumType);
    item("Dune", QUBookMediumType, ann);
    // Not the friend's: the user's own shelf and the user's own movie.
    QUShelf::newShelfInRootShelf<QUYourShelf>(library)->setName(QStringLiteral("Mine"));
    // If ownership were ignored, this movie would make the friend's Movies shelf appear too early.
    item("Alien", QUMovieMediumType);
    context->processPendingChanges();

    ArrayController* children = ann->childrenShelvesArrayController();
    ASSERT_NE(children, nullptr);
    // Asks the controller again on each call, so the same helper shows the arrangement before,
    // during and after the merge.
    auto arranged = [children] {
        QList<QUShelf*> shelves;
        for (ManagedObject* object : children->arrangedObjects())
            shelves.append(dynamic_cast<QUShelf*>(object));
        return shelves;
    };
    EXPECT_EQ(namesOf(arranged()), (QStringList{"Books", "Attic", "Wanted"}));

    // A shelf shows once it has something, and a merge is taken in whole
    // once it is over.
    QUAbstractFriendShelf::setSharedLibraryMerger(
        [this, ann, &arranged](QUAbstractFriendShelf& shelf, const QByteArray&, const std::function<void()>& done) {
            // Stands in for the real merge and runs inside the call that starts it. The shelf is
            // already visible in the arrangement here, although the observers below must not be
            // told until the merge is over; done ends the merge.
            EXPECT_EQ(&shelf, ann);
            EXPECT_TRUE(shelf.isMerging());
            item("Alien", QUMovieMediumType, ann);
            context->processPendingChanges();
            EXPECT_EQ(namesOf(arranged()), (QStringList{"Books", "Movies", "Attic", "Wanted"}));
            done();
        });
    // Two observers watch the same key and split the announcements by whether a merge is running.
    // Afterwards there must be none from during the merge and at least one from outside it.
    int announced = 0;
    const ManagedObject::ObserverId observer =
        ann->addObserver(QUShelfChildrenShelvesKey, [&announced, ann](ManagedObject*, const QString&) {
            if (!ann->isMerging())
                ++announced;
        });
    int announcedWhileMerging = 0;
    const ManagedObject::ObserverId whileMerging =
        ann->addObserver(QUShelfChildrenShelvesKey, [&announcedWhileMerging, ann](ManagedObject*, const QString&) {
            if (ann->isMerging())
                ++announcedWhileMerging;
        });
    ann->mergeDatabaseWithReadOnlySharedLibraryData(QByteArrayLiteral("dump"));
    // The merger is static and holds a reference to a local of this test, so it must be cleared
    // before the test returns.
    QUAbstractFriendShelf::setSharedLibraryMerger({});
    ann->removeObserver(observer);
    ann->removeObserver(whileMerging);
    EXPECT_EQ(announcedWhileMerging, 0);
    EXPECT_GE(announced, 1);
    EXPECT_FALSE(ann->isMerging());
    EXPECT_TRUE(movies->shelfShouldBeVisibleRightNow());
    // The friend is its own root shelf, so a filter on the root alone would list it among its own
    // children.
    EXPECT_FALSE(arranged().contains(ann));
}

TEST_F(FriendTest, TheRecordOfAFriendIsReachableAsAnAddress)
{
    QUFriend* ann = friendNamed("Ann", "Example");
    ASSERT_NE(ann, nullptr);
    EXPECT_EQ(ann->urlToAddressBookRecord(), QUrl(QStringLiteral("addressbook://annexample")));
    EXPECT_EQ(ann->valueForKey(QULibraryURLToAddressBookRecordKey).toUrl(), ann->urlToAddressBookRecord());
    QUFriend* nobody = unlinkedFriend("", "", "Acme");
    EXPECT_TRUE(nobody->urlToAddressBookRecord().isEmpty());
    // Without a card the direct call gives an empty address, but the key gives an invalid value,
    // not a valid one wrapping an empty address.
    EXPECT_FALSE(nobody->valueForKey(QULibraryURLToAddressBookRecordKey).isValid());
}

TEST_F(FriendTest, TheGenericPictureFollowsTheFirstName)
{
    struct Case {
        QString firstName;
        QString picture;
    };
    // Case is ignored, but the whole name has to match: "Marybeth" starts with "Mary" and still
    // gets the general picture, as does an empty name.
    const QList<Case> cases = {
        {"Mary", "genericuser_f"}, {"mary", "genericuser_f"},   {"ZOE", "genericuser_f"},
        {"John", "genericuser"},   {"Marybeth", "genericuser"}, {"", "genericuser"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.firstName.toStdString());
        EXPECT_EQ(QUFriend::genericIconNameForFirstName(c.firstName), c.picture);
        QUFriend* made = unlinkedFriend(c.firstName, "Example");
        for (const bool small : {false, true}) {
            UserDefaults::standard().setValue(QUSourceIconIsSmallPreferenceName, small);
            const QImage expected =
                small ? QUShelf::smallIconForEntityName(c.picture) : QUShelf::largeIconForEntityName(c.picture);
            // Two null images compare equal, so without this check a missing picture would let the
            // comparison below pass.
            ASSERT_FALSE(expected.isNull());
            EXPECT_EQ(made->icon(), expected);
            EXPECT_EQ(made->icon().width(), small ? 16 : 32);
        }
        // The preference is shared by the whole process, so it is put back before other tests read
        // it.
        UserDefaults::standard().setValue(QUSourceIconIsSmallPreferenceName, false);
        context->deleteObject(made);
    }
}

TEST_F(FriendTest, TheCardsPhotoIsFramedAtTheGenericSizeAndKeptUntilTheCardIsReadAgain)
{
    QUFriend* ann = friendNamed("Ann", "Example");
    ASSERT_NE(ann, nullptr);
    // Changes the photo through the address book and then refreshes the friend. The refresh is
    // essential: the framed icon is kept until the card is read again.
    auto setPhoto = [this, ann](const QByteArray& data) {
        Person person;
        ASSERT_EQ(document.book->lookUp("annexample", &person), AddressBook::LookupResult::Found);
        person.imageData = data;
        ASSERT_TRUE(document.book->updatePerson(person));
        ann->refreshFromAddressBook();
    };
    // The photo is wider than it is tall, so a square icon can only come from framing it.
    QImage red(40, 30, QImage::Format_RGB32);
    red.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(red.save(&buffer, "PNG"));

    struct Case {
        const char* name;
        QByteArray photo;
        bool framed;
    };
    // The good photo comes first on purpose. The next two cases then also prove that its kept icon
    // is dropped and the generic picture returns.
    const QList<Case> cases = {
        {"photo", png, true},
        {"no photo", {}, false},
        {"unreadable photo", QByteArrayLiteral("not a picture"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setPhoto(c.photo);
        for (const bool small : {false, true}) {
            UserDefaults::standard().setValue(QUSourceIconIsSmallPreferenceName, small);
            const QImage icon = ann->icon();
            const int side = small ? 16 : 32;
            // This must hold before any pixel is read, since the positions below are computed from
            // the expected side.
            ASSERT_EQ(icon.size(), QSize(side, side));
            if (!c.framed) {
                EXPECT_EQ(icon,
                          small ? QUShelf::smallIconForEntityName("genericuser_f")
                                : QUShelf::largeIconForEntityName("genericuser_f"));
                continue;
            }
            EXPECT_EQ(QColor(icon.pixel(side / 2, side / 2)), QColor(Qt::red));
            EXPECT_LT(qAlpha(icon.pixel(0, 0)), 64) << "rounded corners";
            // Equal cache keys mean both calls returned the same image data, so the icon was not
            // drawn a second time.
            EXPECT_EQ(ann->icon().cacheKey(), icon.cacheKey()) << "kept";
        }
        UserDefaults::standard().setValue(QUSourceIconIsSmallPreferenceName, false);
    }
}

}  // namespace
