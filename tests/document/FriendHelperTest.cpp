/*
 * Checks that friends in a library follow the contact cards they were made from. The fixture
 * writes cards as files into the address book's folder, opens a document and adds the helper to
 * it. A test then edits the card files, and the news travels through checkForChanges() or a direct
 * call on the helper to the friend objects, whose names and IDs are compared. The address book and
 * user defaults are process-wide, so they are reset around each test. A changed file counts for
 * nothing until one of those two calls is made.
 */
#include "LibraryDocumentTestSupport.h"

#include "AddressBook.h"
#include "LibraryDocumentFriendHelper.h"
#include "QUFriend.h"
#include "QULibraryManagedObject.h"
#include "QULibraryManagedObjectContext.h"
#include "UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <algorithm>

using namespace documenttest;

namespace {

// A library in a private home whose address book is a folder of cards: the
// user (Mia Smith), two of her family (Ann and Bob Smith) and a colleague
// (Carl Jones).
class FriendHelper : public DocumentFixture {
protected:
    // The shared objects are reset first, so nothing from an earlier test survives. Bob gets no
    // card here; the family test writes his when it needs a new one.
    void SetUp() override
    {
        UserDefaults::resetStandard();
        AddressBook::resetShared();
        QDir().mkpath(folder());
        writeCard(QStringLiteral("mia"), QStringLiteral("Mia"), QStringLiteral("Smith"));
        writeCard(QStringLiteral("ann"), QStringLiteral("Ann"), QStringLiteral("Smith"));
        writeCard(QStringLiteral("carl"), QStringLiteral("Carl"), QStringLiteral("Jones"));
        AddressBook::shared().setMeUniqueId(QStringLiteral("mia"));
        openDocument();
        // The document takes ownership on addHelper() and destroys the helper when it closes, so
        // this pointer must not be used or deleted after that.
        helper = new LibraryDocumentFriendHelper;
        document->addHelper(helper);
    }
    void TearDown() override
    {
        // The document goes first, while the address book its helper works with is still in place.
        DocumentFixture::TearDown();
        AddressBook::resetShared();
        UserDefaults::resetStandard();
    }

    static QString folder() { return AddressBook::defaultFolder(); }
    static void writeCard(const QString& uid, const QString& first, const QString& last)
    {
        // In a card's N line the family name comes before the given name, hence %3 ahead of %2:
        // Mia's card reads "N:Smith;Mia;;;" and "FN:Mia Smith".
        const QString text =
            QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:%1\r\nN:%3;%2;;;\r\nFN:%2 %3\r\nEND:VCARD\r\n")
                .arg(uid, first, last);
        // A failed assertion here leaves only writeCard(), not the calling test.
        ASSERT_TRUE(testsupport::writeFile(QDir(folder()).filePath(uid + QStringLiteral(".vcf")), text.toUtf8()));
    }
    static void removeCard(const QString& uid) { QFile::remove(QDir(folder()).filePath(uid + QStringLiteral(".vcf"))); }

    QUFriend* makeFriend(const QString& uid)
    {
        // Only the ID is filled in. The names have to come from the card with that ID, which is
        // why a friend made for "ann" answers "Ann".
        Person person;
        person.uniqueId = uid;
        return QUFriend::friendWithABRecord(person, false, dynamic_cast<QULibraryManagedObject*>(document->library()));
    }
    QStringList friendIDs() const
    {
        QStringList ids;
        for (QUFriend* person : helper->friends())
            ids.append(person->addressBookUniqueIDString());
        // Sorted, so that expected lists can be written alphabetically whatever order the helper
        // returns.
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    static QString firstName(QUFriend* person) { return person->valueForKey(QUFriendFirstNameAttributeKey).toString(); }

    LibraryDocumentFriendHelper* helper = nullptr;
};

}  // namespace

TEST_F(FriendHelper, ChangedAndRemovedCardsOfAnotherProgramReachTheirFriends)
{
    QUFriend* ann = makeFriend(QStringLiteral("ann"));
    QUFriend* carl = makeFriend(QStringLiteral("carl"));
    ASSERT_NE(ann, nullptr);
    ASSERT_NE(carl, nullptr);
    EXPECT_EQ(firstName(ann), QStringLiteral("Ann"));

    writeCard(QStringLiteral("ann"), QStringLiteral("Annabel"), QStringLiteral("Smith"));
    removeCard(QStringLiteral("carl"));
    // The friends are updated before this call returns; the checks below run without an event
    // loop.
    AddressBook::shared().checkForChanges();

    EXPECT_EQ(firstName(ann), QStringLiteral("Annabel"));
    EXPECT_TRUE(carl->isDeleted()) << "a friend without loans goes with the card";
    EXPECT_EQ(friendIDs(), QStringList{QStringLiteral("ann")});
}

TEST_F(FriendHelper, OnlyTheFriendsOfTheNamedCardsAreRefreshed)
{
    QUFriend* ann = makeFriend(QStringLiteral("ann"));
    QUFriend* carl = makeFriend(QStringLiteral("carl"));
    ASSERT_NE(ann, nullptr);
    ASSERT_NE(carl, nullptr);
    struct Case {
        const char* name;
        // Three optional lists, the second naming updated cards and the third deleted ones.
        // Everyone is refreshed only when all three are absent: the "carl deleted" case leaves two
        // unset and still must not touch Ann.
        AddressBookChanges changes;
        bool annRefreshed;
        bool carlRefreshed;
    };
    const Case cases[] = {
        {"no lists: every friend", AddressBookChanges{}, true, true},
        {"ann updated", AddressBookChanges{QStringList(), QStringList{QStringLiteral("ann")}, QStringList()}, true,
         false},
        {"carl deleted", AddressBookChanges{std::nullopt, std::nullopt, QStringList{QStringLiteral("carl")}}, false,
         true},
        {"a card of no friend", AddressBookChanges{QStringList(), QStringList{QStringLiteral("mia")}, QStringList()},
         false, false},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New names, of a new length each round, that only a refresh copies.
        const QString suffix = QString(++round, u'x');
        writeCard(QStringLiteral("ann"), QStringLiteral("Ann") + suffix, QStringLiteral("Smith"));
        writeCard(QStringLiteral("carl"), QStringLiteral("Carl") + suffix, QStringLiteral("Jones"));
        // Names as of the last refresh, not as in the files. Ann becomes "Annx" and then "Annxx"
        // in the first two rounds and stays "Annxx" in the last two, while her card moves on to
        // "Annxxxx".
        const QString annBefore = firstName(ann);
        const QString carlBefore = firstName(carl);
        // Called directly, without checkForChanges(), so that the lists of the case alone decide
        // who is refreshed. Carl's card still exists in the "deleted" case, so he is read again
        // rather than removed.
        helper->addressBookDatabaseChangedExternally(c.changes);
        EXPECT_EQ(firstName(ann), c.annRefreshed ? QStringLiteral("Ann") + suffix : annBefore);
        EXPECT_EQ(firstName(carl), c.carlRefreshed ? QStringLiteral("Carl") + suffix : carlBefore);
    }
}

// Family means the user's last name. Mia herself is never a friend in these cases, and that does
// not keep Bob out; Ann being known but no friend does.
TEST_F(FriendHelper, ANewFamilyCardBecomesAFriendOnlyWhenTheWholeFamilyIsKnown)
{
    struct Case {
        const char* name;
        QStringList friendsBefore;
        QStringList newCards;
        QStringList friendsAfter;
    };
    const Case cases[] = {
        {"the rest of the family are friends", {"ann"}, {"bob"}, {"ann", "bob"}},
        {"Ann was removed from the friends", {}, {"bob"}, {}},
        {"the whole family is new at once", {}, {"ann", "bob"}, {"ann", "bob"}},
        {"a new card of another family", {"ann"}, {"dan"}, {"ann"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (QUFriend* person : helper->friends())
            document->libraryManagedObjectContext()->deleteObject(person);
        removeCard(QStringLiteral("bob"));
        removeCard(QStringLiteral("dan"));
        writeCard(QStringLiteral("ann"), QStringLiteral("Ann"), QStringLiteral("Smith"));
        for (const QString& uid : c.friendsBefore)
            ASSERT_NE(makeFriend(uid), nullptr);
        // Saved here so that changes found pending at the end of the round could only come from
        // the helper's own work.
        ASSERT_TRUE(document->libraryManagedObjectContext()->processPendingChangesAndSave());
        // Lets the address book take note of the starting cards, so that the cards written later
        // stand out as new.
        AddressBook::shared().checkForChanges();
        if (!c.newCards.contains(QStringLiteral("ann"))) {
            ASSERT_EQ(friendIDs(), c.friendsBefore);
        }

        // Ann's card already exists at this point. It has to vanish and be noticed as gone before
        // writing it again makes her new.
        if (c.newCards.contains(QStringLiteral("ann")))
            removeCard(QStringLiteral("ann"));
        AddressBook::shared().checkForChanges();
        for (const QString& uid : c.newCards)
            writeCard(uid, uid, uid == QLatin1String("dan") ? QStringLiteral("Brown") : QStringLiteral("Smith"));
        AddressBook::shared().checkForChanges();

        EXPECT_EQ(friendIDs(), c.friendsAfter);
        EXPECT_FALSE(document->libraryManagedObjectContext()->hasChanges()) << "saved";
    }
}

TEST_F(FriendHelper, PeopleDroppedOnTheWindowBecomeFriends)
{
    // Two cards of the address book and one it does not have.
    QByteArray cards;
    // All the cards travel as one block of data under a single drag type. The stranger's ID
    // matches no card in the folder, so two friends come of three cards.
    for (const char* uid : {"ann", "carl", "stranger"})
        cards += QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:%1\r\nFN:%1\r\nEND:VCARD\r\n")
                     .arg(QLatin1String(uid))
                     .toUtf8();
    QMimeData people;
    people.setData(LibraryDocument::PeopleDragType, cards);
    ASSERT_EQ(document->draggingEntered(&people), Qt::CopyAction);
    EXPECT_TRUE(document->performDragOperation(&people));
    EXPECT_EQ(friendIDs(), (QStringList{QStringLiteral("ann"), QStringLiteral("carl")}));
    // Dropped again, they stay the friends they are.
    EXPECT_TRUE(document->performDragOperation(&people));
    EXPECT_EQ(friendIDs(), (QStringList{QStringLiteral("ann"), QStringLiteral("carl")}));
}
