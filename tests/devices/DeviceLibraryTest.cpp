// What a phone and a player are given of a real library: the chosen
// shelves' items read through a worker's own read context, each once, with
// covers, shelf records, friends' loans and note fields.

#include "DeviceLibrary.h"
#include "ManagedObjectContext.h"
#include "Progress.h"
#include "QUAllMediaOfASingleEntityTypeShelf.h"
#include "QUCoverImageManagedObject.h"
#include "QUFriend.h"
#include "QULoan.h"
#include "QUUserShelvesHeaderShelf.h"
#include "SharedLibraryTestSupport.h"
#include "TestImages.h"

#include <QtConcurrent>
#include <gtest/gtest.h>

namespace devicelibrarytest {

using namespace sharedlibrarytest;

// A small library shared by the tests: three books, one of them untitled, and a film, placed on
// overlapping shelves so that one item can be reached by several routes. Tests take a request from
// the shelves on their own thread, then read it on a worker through a separate context, so
// whatever they change must be saved before the read.
class DeviceLibraryTest : public LibraryFixture
{
protected:
    void SetUp() override
    {
        // The base set-up comes first, since everything below uses its context and library.
        LibraryFixture::SetUp();
        // Dune carries the details the tests look for: a creator, a rating, the private flag and,
        // below, a cover.
        dune = medium(QStringLiteral("Dune"), QUBookMediumType,
                      {{QStringLiteral("creatorsCompositeString"), QStringLiteral("Frank Herbert")},
                       {QStringLiteral("rating"), 4},
                       {QStringLiteral("privateCollection"), true}});
        auto* cover = dynamic_cast<QUCoverImageManagedObject*>(context->insertNewObject(QUCoverImageEntityName));
        // The bytes are kept so that the phone's copy can be compared with them exactly.
        coverBytes = testsupport::filledPngBytes(30, 45, Qt::darkRed);
        cover->setPlainCoverImageData(coverBytes);
        dune->setToOne(cover, QUAbstractAmazonAttributesHolderCoverImageRelationshipKey);
        emma = medium(QStringLiteral("Emma"));
        heat = medium(QStringLiteral("Heat"), QUMovieMediumType, {{QStringLiteral("minutes"), 170}});
        // An item without a title: the phone still gets it, while the player's notes leave it out.
        untitled = medium(QString());
        classics = userShelf(QStringLiteral("Classics"), {dune, emma});
        films = userShelf(QStringLiteral("Films"), {heat});
        favourites = userShelf(QStringLiteral("Favourites"), {emma});
        withE = smartShelf(QStringLiteral("With E"), QStringLiteral("E"));
        books = QUAllMediaOfASingleEntityTypeShelf::loadOrMakeShelfInRootShelf(library, QUBookMediumType);
        // The worker's context reads through its own connection and sees only what has been saved.
        save();
    }

    // Adds a friend and lends them the item. Nothing is saved here, so the caller must save before
    // a worker reads the loan.
    QUFriend* borrower(const QString& firstName, QUMedia* item)
    {
        auto* person = dynamic_cast<QUFriend*>(context->insertNewObject(QUFriendEntityName));
        person->setRootShelf(person);
        person->setValueForKey(firstName, QUFriendFirstNameAttributeKey);
        EXPECT_NE(QULoan::loanWithMedium(item, person, false), nullptr);
        return person;
    }

    // The shelves under the user's header, in its order; an unset relationship gives an empty
    // list.
    QList<QUShelf*> userShelves()
    {
        return QUUserShelvesHeaderShelf::loadOrMakeShelfInRootShelf(library)->childrenShelves().value_or(
            QList<QUShelf*>{});
    }

    // Reads on a worker through a context of its own, as the helper does.
    template<typename Read>
    auto onWorker(Read read)
    {
        // result() blocks until the worker is done, so the read may capture the test's locals by
        // reference. The reader is made, used and destroyed on the worker's thread.
        return QtConcurrent::run([this, read] {
                   ManagedObjectContext reader(coordinator.get(), ManagedObjectContext::Connection::OwnReadConnection);
                   return read(reader);
               })
            .result();
    }

    // Titles for positions in contents.items, sorted so that comparisons don't depend on the order
    // items were read in. Each index must be in range.
    static QStringList titles(const PhoneDatabase::Contents& contents, const QList<int>& indices)
    {
        QStringList result;
        for (int index : indices)
            result.append(contents.items.at(index).attributes.value(QStringLiteral("title")).toString());
        result.sort();
        return result;
    }

    QUMedia* dune = nullptr;
    QUMedia* emma = nullptr;
    QUMedia* heat = nullptr;
    QUMedia* untitled = nullptr;
    QUShelf* classics = nullptr;
    QUShelf* films = nullptr;
    QUShelf* favourites = nullptr;
    QUShelf* withE = nullptr;
    QUShelf* books = nullptr;
    QByteArray coverBytes;
};

// Emma is on Classics, Favourites and the book shelf, yet must come out once. The four chosen
// shelves together give three items.
TEST_F(DeviceLibraryTest, PhoneGetsEachChosenItemOnceWithShelvesCoversAndSyncedLoans)
{
    QUFriend* lentDune = borrower(QStringLiteral("Ann"), dune);
    QUFriend* lentHeat = borrower(QStringLiteral("Bob"), heat);  // Heat's shelf is not chosen.
    save();
    // The shelves are deliberately passed in another order than the header's, as the shelf records
    // must follow the header.
    const DeviceLibrary::PhoneRequest request = DeviceLibrary::takePhoneShelves(
        {favourites, books, classics, withE}, userShelves(), {lentDune, lentHeat});
    const std::optional<PhoneDatabase::Contents> contents = onWorker([&](ManagedObjectContext& reader) {
        Error error;
        auto read = DeviceLibrary::readPhoneContents(request, reader, nullptr, &error);
        EXPECT_TRUE(read) << error.toString().toStdString();
        return read;
    });
    // Stops here on failure, because everything below dereferences the contents.
    ASSERT_TRUE(contents);

    // Dune, Emma and the untitled book: each once, the private item too
    // (the phone is the owner's own).
    QList<int> all;
    for (int i = 0; i < contents->items.size(); ++i)
        all.append(i);
    // A duplicate would show as a fourth title. The untitled book gives an empty string, which
    // sorts first.
    EXPECT_EQ(titles(*contents, all), (QStringList{QString(), QStringLiteral("Dune"), QStringLiteral("Emma")}));

    // The user's shelves in the header's order; the per-type shelf gives
    // items but no shelf record.
    QStringList shelfNames;
    for (const PhoneDatabase::Shelf& shelf : contents->shelves)
        shelfNames.append(shelf.attributes.value(QStringLiteral("name")).toString());
    QStringList headerOrder;
    // The expected order is worked out from the header itself, leaving out Films, which was not
    // chosen.
    for (QUShelf* shelf : userShelves()) {
        if (shelf == favourites || shelf == classics || shelf == withE)
            headerOrder.append(shelf->name());
    }
    EXPECT_EQ(shelfNames, headerOrder);
    // Shelf records refer to items by their position in contents.items. The smart shelf is checked
    // by its entity name only.
    for (const PhoneDatabase::Shelf& shelf : contents->shelves) {
        const QString name = shelf.attributes.value(QStringLiteral("name")).toString();
        SCOPED_TRACE(name.toStdString());
        if (name == QLatin1String("Classics"))
            EXPECT_EQ(titles(*contents, shelf.items), (QStringList{QStringLiteral("Dune"), QStringLiteral("Emma")}));
        else if (name == QLatin1String("Favourites"))
            EXPECT_EQ(titles(*contents, shelf.items), QStringList{QStringLiteral("Emma")});
        else
            EXPECT_EQ(shelf.entityName, QStringLiteral("SmartShelf"));
    }

    for (const PhoneDatabase::Item& item : contents->items) {
        const QString title = item.attributes.value(QStringLiteral("title")).toString();
        SCOPED_TRACE(title.toStdString());
        EXPECT_EQ(item.entityName, QUBookMediumType);
        if (title == QLatin1String("Dune")) {
            EXPECT_EQ(item.coverImageData, coverBytes);
            EXPECT_FALSE(item.coverUuidString.isEmpty());
            EXPECT_EQ(item.creatorsForSorting, dune->creatorsCompositeStringForSorting());
            EXPECT_DOUBLE_EQ(item.rating.toDouble(), 4.0);
        } else {
            EXPECT_TRUE(item.coverImageData.isEmpty());
        }
    }

    // Ann borrowed Dune, which is synced; Bob's Heat is not.
    ASSERT_EQ(contents->friends.size(), 1);
    EXPECT_EQ(contents->friends.at(0).attributes.value(QUFriendFirstNameAttributeKey).toString(), QStringLiteral("Ann"));
    ASSERT_EQ(contents->friends.at(0).loans.size(), 1);
    // A loan also holds a position in contents.items, so the index must lead back to Dune.
    EXPECT_EQ(contents->items.at(contents->friends.at(0).loans.at(0).item).attributes.value(QStringLiteral("title")),
              QStringLiteral("Dune"));
}

TEST_F(DeviceLibraryTest, PhoneReadLeavesOutItemsGoneSinceTakenAndStopsWhenCancelled)
{
    // The request is taken while Emma still exists and so still covers her when the read begins;
    // the read must skip her rather than fail.
    const DeviceLibrary::PhoneRequest request = DeviceLibrary::takePhoneShelves({classics}, userShelves(), {});
    context->deleteObject(emma);
    save();
    const auto contents = onWorker([&](ManagedObjectContext& reader) {
        return DeviceLibrary::readPhoneContents(request, reader);
    });
    ASSERT_TRUE(contents);
    ASSERT_EQ(contents->items.size(), 1);
    ASSERT_EQ(contents->shelves.size(), 1);
    EXPECT_EQ(titles(*contents, contents->shelves.at(0).items), QStringList{QStringLiteral("Dune")});

    // Cancelled before the read starts, so the outcome doesn't depend on timing: no contents, and
    // an error with code 1.
    const std::shared_ptr<Progress> cancelled = Progress::create();
    cancelled->cancel();
    Error error;
    const auto none = onWorker([&](ManagedObjectContext& reader) {
        return DeviceLibrary::readPhoneContents(request, reader, cancelled.get(), &error);
    });
    EXPECT_FALSE(none);
    EXPECT_EQ(error.code(), 1);
}

TEST_F(DeviceLibraryTest, PlayerShelvesNameFoldersAndFillNoteFields)
{
    // A second Dune, without a creator, shows that items sharing a title are both kept.
    classics->addToMany(medium(QStringLiteral("Dune"), QUBookMediumType), QUShelfMediaRelationshipKey);
    save();
    const DeviceLibrary::PlayerRequest request = DeviceLibrary::takePlayerShelves({books, classics, films, favourites});
    const auto shelves = onWorker([&](ManagedObjectContext& reader) {
        Error error;
        auto read = DeviceLibrary::readPlayerShelves(request, reader, &error);
        EXPECT_TRUE(read) << error.toString().toStdString();
        return read;
    });
    ASSERT_TRUE(shelves);
    QStringList folders;
    for (const PlayerNotes::Shelf& shelf : *shelves)
        folders.append(shelf.folderName + (shelf.builtIn ? QStringLiteral(" (built in)") : QString()));
    // Folders come in the order requested, and the built-in shelf's name starts with a space.
    EXPECT_EQ(folders, (QStringList{QStringLiteral(" Book (built in)"), QStringLiteral("Classics"),
                                    QStringLiteral("Films"), QStringLiteral("Favourites")}));

    // The untitled book has no note; items go by title.
    QStringList bookTitles;
    for (const PlayerNotes::Item& item : shelves->at(0).items)
        bookTitles.append(item.title);
    // Not sorted by the test, unlike titles(), so this checks the order of the notes as well.
    EXPECT_EQ(bookTitles, (QStringList{QStringLiteral("Dune"), QStringLiteral("Dune"), QStringLiteral("Emma")}));

    const QStringList keyPaths = DeviceLibrary::noteFieldKeyPaths();
    // A note's fields run parallel to the key paths: the value for a key path is at the same
    // index. An unlisted key path gives an empty string.
    const auto valueOf = [&](const PlayerNotes::Item& item, const QString& keyPath) {
        const qsizetype at = keyPaths.indexOf(keyPath);
        return at < 0 ? QString() : item.fields.at(at).value;
    };
    // Index 2 is Films, the third shelf requested, and Heat is its only item.
    const PlayerNotes::Item& heatNote = shelves->at(2).items.at(0);
    // The sizes must agree before fields are looked up by a key path's index.
    ASSERT_EQ(heatNote.fields.size(), keyPaths.size());
    EXPECT_TRUE(heatNote.fields.at(0).blankLine);
    EXPECT_EQ(valueOf(heatNote, QStringLiteral("minutes")), QStringLiteral("170"));
    EXPECT_FALSE(heatNote.fields.at(keyPaths.indexOf(QStringLiteral("minutes"))).label.isEmpty());
    QStringList creators;
    for (const PlayerNotes::Item& item : shelves->at(1).items)
        creators.append(valueOf(item, QStringLiteral("creatorsCompositeString")));
    // Only one of the two Dunes has a creator, so the test asks whether the name occurs, not
    // where.
    EXPECT_TRUE(creators.contains(QStringLiteral("Frank Herbert")));
    // A rating of 0 gives no line.
    EXPECT_TRUE(valueOf(heatNote, QStringLiteral("rating")).isEmpty());
}

}  // namespace devicelibrarytest
