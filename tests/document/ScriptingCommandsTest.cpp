/*
 * Calls the commands behind a script's make, add and remove straight from C++, with no bus in
 * between, and judges them by the object returned and by what the library then holds. A test fills
 * an Arguments value, through make() for the create command, and hands it to
 * performDefaultImplementation; a refused make answers nullptr and the counts stay as they were.
 * Each test has a library of its own from the fixture, while the address book and the user
 * defaults are shared by the process and are reset by the test that uses them.
 */
#include "AddressBook.h"
#include "LibraryCreateCommand.h"
#include "LibraryScriptCommands.h"
#include "QUFriend.h"
#include "ScriptingTestLibrary.h"
#include "UndoManager.h"
#include "UserDefaults.h"

#include <QDir>

#include <tuple>

#include <gtest/gtest.h>

namespace {

using scriptingtest::ScriptingLibrary;

class ScriptingCommandsTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(library.opened); }

    // Sets the class, the document as subject and the properties; location, objectData and
    // objectValues keep their defaults until a test fills them in.
    LibraryCreateCommand::Arguments make(const QString& className, const QVariantMap& properties = {})
    {
        LibraryCreateCommand::Arguments arguments;
        arguments.className = className;
        arguments.subject = library.document.get();
        arguments.properties = properties;
        return arguments;
    }

    ScriptingLibrary library;
};

TEST_F(ScriptingCommandsTest, MakeNewItemOfEachNativeClassIsSavedWithItsProperties)
{
    const QList<std::pair<QString, QString>> classes = {{QStringLiteral("book"), QUBookMediumType},
                                                        {QStringLiteral("video game"), QUVideoGameMediumType},
                                                        {QStringLiteral("gadget"), QUGadgetMediumType},
                                                        {QStringLiteral("apparel"), QUApparelMediumType}};
    for (const auto& [className, type] : classes) {
        // uuidString is given on purpose: the key does not stop the make, but the item must come
        // out with another identity.
        ManagedObject* made = LibraryCreateCommand::performDefaultImplementation(
            make(className,
                 {{QStringLiteral("title"), QStringLiteral("Made by script")},
                  {QStringLiteral("uuidString"), QStringLiteral("NOT-MINE")}}));
        // The cast gives null both for a refused make and for an object of another class, so the
        // one assert after it covers both.
        auto* item = dynamic_cast<QUMedia*>(made);
        ASSERT_NE(item, nullptr) << className.toStdString();
        EXPECT_EQ(item->valueForKey(QStringLiteral("type")).toString(), type);
        EXPECT_EQ(item->valueForKey(QStringLiteral("title")).toString(), QStringLiteral("Made by script"));
        EXPECT_NE(item->uuidString(), QStringLiteral("NOT-MINE"));
        // Nothing here saves, so an item no longer marked as inserted shows that the command saved
        // it.
        EXPECT_FALSE(item->isInserted()) << "saved";
    }
}

TEST_F(ScriptingCommandsTest, MakeRefusesClassesItCannotMake)
{
    const qsizetype before = library.count(QUMediumEntityName);
    for (const QString& className :
         {QStringLiteral("medium"), QStringLiteral("iTunes movie"), QStringLiteral("spaceship"), QString()})
        EXPECT_EQ(LibraryCreateCommand::performDefaultImplementation(make(className)), nullptr)
            << className.toStdString();
    EXPECT_EQ(library.count(QUMediumEntityName), before);
}

TEST_F(ScriptingCommandsTest, MakeWithAnItemAsDataCopiesItsValuesAndCoverButNotItsIdentity)
{
    // The source differs from the copy in class and title: a movie called Alien is given as data
    // for a book called Alien, the novel, so a value that comes from the wrong side shows up.
    QUMedia* source = library.addItem(QUMovieMediumType, QStringLiteral("Alien"), QStringLiteral("B00005JLXH"));
    source->setValueForKey(QStringLiteral("Shelf 3"), QStringLiteral("locationSingularString"));
    ManagedObject* cover = library.context()->insertNewObject(QStringLiteral("CoverImage"));
    source->setToOne(cover, QStringLiteral("coverImage"));
    library.context()->processPendingChangesAndSave();

    LibraryCreateCommand::Arguments arguments =
        make(QStringLiteral("book"), {{QStringLiteral("title"), QStringLiteral("Alien, the novel")}});
    arguments.objectData = source->objectIDString();
    auto* copy = dynamic_cast<QUMedia*>(LibraryCreateCommand::performDefaultImplementation(arguments));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, source);
    EXPECT_NE(copy->uuidString(), source->uuidString());
    EXPECT_EQ(copy->valueForKey(QStringLiteral("type")).toString(), QUBookMediumType) << "the class made decides";
    EXPECT_EQ(copy->valueForKey(QStringLiteral("asin")).toString(), QStringLiteral("B00005JLXH"));
    EXPECT_EQ(copy->valueForKey(QStringLiteral("locationSingularString")).toString(), QStringLiteral("Shelf 3"));
    EXPECT_EQ(copy->valueForKey(QStringLiteral("title")).toString(), QStringLiteral("Alien, the novel"))
        << "the command's own properties win";
    // Pointer equality: the copy refers to the very CoverImage object of the source, not to a
    // duplicate of it.
    EXPECT_EQ(copy->toOne(QStringLiteral("coverImage")), cover);
}

TEST_F(ScriptingCommandsTest, MakeIgnoresDataThatNamesNoObject)
{
    // From text too short to be an ID to a well-formed one whose store does not exist. In each
    // case the toy is still made, with an empty title. Make over the bus is stricter and answers
    // an error for a data path that names nothing.
    for (const QString& data : {QStringLiteral("x-q"), QStringLiteral("not a url"),
                                QStringLiteral("x-quindle-store://nowhere/Medium/p999")}) {
        LibraryCreateCommand::Arguments arguments = make(QStringLiteral("toy"));
        arguments.objectData = data;
        auto* item = dynamic_cast<QUMedia*>(LibraryCreateCommand::performDefaultImplementation(arguments));
        ASSERT_NE(item, nullptr) << data.toStdString();
        EXPECT_TRUE(item->valueForKey(QStringLiteral("title")).toString().isEmpty());
    }
}

TEST_F(ScriptingCommandsTest, MakeNewItemInAUserShelfPutsItThere)
{
    ManagedObject* shelf = library.addUserShelf(QStringLiteral("Favourites"));
    LibraryCreateCommand::Arguments arguments = make(QStringLiteral("music"));
    arguments.location = shelf;
    ManagedObject* item = LibraryCreateCommand::performDefaultImplementation(arguments);
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(shelf->toMany(QStringLiteral("media")).contains(item));
}

TEST_F(ScriptingCommandsTest, MakeNewUserShelfOnlyInTheDocument)
{
    ManagedObject* shelf = LibraryCreateCommand::performDefaultImplementation(
        make(QStringLiteral("user shelf"), {{QStringLiteral("name"), QStringLiteral("To Read")}}));
    ASSERT_NE(shelf, nullptr);
    EXPECT_TRUE(shelf->isKindOfEntity(QStringLiteral("YourShelf")));
    EXPECT_EQ(shelf->valueForKey(QStringLiteral("name")).toString(), QStringLiteral("To Read"));

    // The same class, now with a shelf as the location: user shelves are not nested, so nothing is
    // made.
    LibraryCreateCommand::Arguments inShelf = make(QStringLiteral("user shelf"));
    inShelf.location = shelf;
    EXPECT_EQ(LibraryCreateCommand::performDefaultImplementation(inShelf), nullptr);
}

TEST_F(ScriptingCommandsTest, MakeNewLoanLendsTheItemOnceToItsBorrower)
{
    QUMedia* item = library.addItem(QUBookMediumType, QStringLiteral("Dune"));
    ManagedObject* borrower = library.context()->insertNewObject(QStringLiteral("Friend"));
    borrower->setValueForKey(QStringLiteral("Ada"), QStringLiteral("firstName"));
    borrower->setToOne(borrower, QStringLiteral("rootShelf"));
    library.context()->processPendingChangesAndSave();

    LibraryCreateCommand::Arguments arguments = make(QStringLiteral("loan"));
    // Related objects travel in objectValues as lists, apart from the plain values in properties.
    arguments.objectValues.insert(QStringLiteral("medium"), {item});
    arguments.objectValues.insert(QStringLiteral("borrower"), {borrower});
    // Taken before the call, so the date set by the command must fall between this moment and the
    // check below. The comparison needs the date in full precision: a lentDate cut to 12:00:00.000
    // would lie before a start of 12:00:00.250.
    const QDateTime before = QDateTime::currentDateTime();
    ManagedObject* loan = LibraryCreateCommand::performDefaultImplementation(arguments);
    ASSERT_NE(loan, nullptr);
    EXPECT_EQ(loan->toOne(QStringLiteral("borrower")), borrower);
    EXPECT_EQ(item->toOne(QStringLiteral("loan")), loan);
    EXPECT_EQ(library.count(QStringLiteral("Loan")), 1);
    const QDateTime lent = loan->valueForKey(QStringLiteral("lentDate")).toDateTime();
    EXPECT_GE(lent, before) << "lent now";
    EXPECT_LE(lent, QDateTime::currentDateTime());

    // The borrower already holds it: nothing more is made.
    EXPECT_EQ(LibraryCreateCommand::performDefaultImplementation(arguments), nullptr);
    // Neither without an item, nor to a borrower that is no friend.
    LibraryCreateCommand::Arguments withoutItem = make(QStringLiteral("loan"));
    withoutItem.objectValues.insert(QStringLiteral("borrower"), {borrower});
    EXPECT_EQ(LibraryCreateCommand::performDefaultImplementation(withoutItem), nullptr);
    LibraryCreateCommand::Arguments toAnItem = make(QStringLiteral("loan"));
    // A fresh item that nobody has borrowed, so that the refusal comes from the borrower, which
    // here is a book.
    toAnItem.objectValues.insert(QStringLiteral("medium"), {library.addItem(QUToyMediumType, QStringLiteral("Top"))});
    toAnItem.objectValues.insert(QStringLiteral("borrower"), {item});
    EXPECT_EQ(LibraryCreateCommand::performDefaultImplementation(toAnItem), nullptr);
    EXPECT_EQ(library.count(QStringLiteral("Loan")), 1);
}

TEST_F(ScriptingCommandsTest, MakeNewFriendMakesEveryPersonWithAllThePropertiesAFriendOnce)
{
    // The address book: a folder of cards in the private home.
    UserDefaults::resetStandard();
    // Reset here and again at the end, since the address book and the defaults outlive this test
    // in the process and could carry its cards into the next.
    AddressBook::resetShared();
    const QDir cards(AddressBook::defaultFolder());
    ASSERT_TRUE(QDir().mkpath(cards.path()));
    // For ann the template gives UID:ann, N:Smith;Ann;;; and FN:Ann Smith: the N field of a vCard
    // has the family name first, hence %3 before %2. Two people share Smith and two share Ann, so
    // one property alone does not tell them apart.
    for (const auto& [uid, first, last] :
         {std::tuple{"ann", "Ann", "Smith"}, std::tuple{"bob", "Bob", "Smith"}, std::tuple{"cat", "Ann", "Jones"}})
        ASSERT_TRUE(testsupport::writeFile(
            cards.filePath(QString::fromLatin1(uid) + QStringLiteral(".vcf")),
            QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:%1\r\nN:%3;%2;;;\r\nFN:%2 %3\r\nEND:VCARD\r\n")
                .arg(QLatin1String(uid), QLatin1String(first), QLatin1String(last))
                .toUtf8()));

    // The cases run in order on one library, so friends is a running total: Ann Smith is the
    // first, Bob the second, and the last two cases add none.
    struct Case {
        const char* name;
        QVariantMap properties;
        const char* answer;  // the card of the friend answered, or none
        qsizetype friends;  // friends in the library afterwards
    };
    // Ann with Smith fits ann but neither bob nor cat. Smith alone fits ann and bob; ann is a
    // friend already, so bob is made and answered, and the count goes from 1 to 2. An empty set of
    // properties matches nobody, not everybody.
    const Case cases[] = {
        {"all of the properties", {{"firstName", "Ann"}, {"lastName", "Smith"}}, "ann", 1},
        {"several people, one already a friend", {{"lastName", "Smith"}}, "bob", 2},
        {"nobody has them", {{"firstName", "Ann"}, {"lastName", "Brown"}}, nullptr, 2},
        {"nothing to search for", {}, nullptr, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* made = dynamic_cast<QUFriend*>(
            LibraryCreateCommand::performDefaultImplementation(make(QStringLiteral("friend"), c.properties)));
        if (c.answer) {
            ASSERT_NE(made, nullptr);
            EXPECT_EQ(made->addressBookUniqueIDString(), QLatin1String(c.answer));
        } else {
            EXPECT_EQ(made, nullptr);
        }
        EXPECT_EQ(library.count(QStringLiteral("Friend")), c.friends);
        EXPECT_FALSE(library.context()->hasChanges()) << "saved";
    }

    // Only the document makes friends.
    LibraryCreateCommand::Arguments inShelf = make(QStringLiteral("friend"), {{"lastName", "Jones"}});
    // Jones would fit cat, who is no friend yet, so what refuses the make is the shelf given as
    // location.
    inShelf.location = library.addUserShelf(QStringLiteral("Favourites"));
    EXPECT_EQ(LibraryCreateCommand::performDefaultImplementation(inShelf), nullptr);
    EXPECT_EQ(library.count(QStringLiteral("Friend")), 2);
    AddressBook::resetShared();
    UserDefaults::resetStandard();
}

TEST_F(ScriptingCommandsTest, AddAndRemoveItemsOfAUserShelfWithANamedUndoStep)
{
    ManagedObject* shelf = library.addUserShelf(QStringLiteral("Favourites"));
    QUMedia* book = library.addItem(QUBookMediumType, QStringLiteral("Dune"));
    QUMedia* movie = library.addItem(QUMovieMediumType, QStringLiteral("Alien"));

    LibraryScriptCommands::Arguments arguments;
    arguments.directObjects = {book, movie};
    arguments.toLocation = shelf;
    ASSERT_TRUE(LibraryScriptCommands::performDefaultImplementation(LibraryAddScriptCommand, arguments));
    EXPECT_EQ(shelf->toMany(QStringLiteral("media")).size(), 2);
    EXPECT_TRUE(library.document->undoManager()->undoActionName().startsWith(QStringLiteral("Add ")));

    // toLocation is kept from the add: it also names the shelf to remove from.
    arguments.directObjects = {book};
    ASSERT_TRUE(LibraryScriptCommands::performDefaultImplementation(LibraryRemoveScriptCommand, arguments));
    EXPECT_EQ(shelf->toMany(QStringLiteral("media")), QList<ManagedObject*>{movie});
    EXPECT_TRUE(library.document->undoManager()->undoActionName().startsWith(QStringLiteral("Remove ")));
}

TEST_F(ScriptingCommandsTest, AddChangesNothingWithoutAUserShelfOrItems)
{
    ManagedObject* shelf = library.addUserShelf(QStringLiteral("Favourites"));
    QUMedia* book = library.addItem(QUBookMediumType, QStringLiteral("Dune"));
    struct Case {
        const char* what;
        QList<ManagedObject*> objects;
        ManagedObject* location;
    };
    // Each case spoils one argument and leaves the other as a working add would have it.
    const QList<Case> cases = {
        {"no shelf", {book}, nullptr},
        {"an item as the shelf", {book}, book},
        {"no items", {}, shelf},
        {"a shelf as the item", {shelf}, shelf},
    };
    for (const Case& c : cases) {
        LibraryScriptCommands::Arguments arguments;
        arguments.directObjects = c.objects;
        arguments.toLocation = c.location;
        LibraryScriptCommands::performDefaultImplementation(LibraryAddScriptCommand, arguments);
        EXPECT_TRUE(shelf->toMany(QStringLiteral("media")).isEmpty()) << c.what;
    }
    // A name that is neither add nor remove is answered with false.
    EXPECT_FALSE(LibraryScriptCommands::performDefaultImplementation(QStringLiteral("count"), {}));
}

TEST_F(ScriptingCommandsTest, EvaluatedMediaKeepsItemsOnceAndLeavesOtherObjectsOut)
{
    ManagedObject* shelf = library.addUserShelf(QStringLiteral("Favourites"));
    QUMedia* book = library.addItem(QUBookMediumType, QStringLiteral("Dune"));
    // Four entries shrink to one: the second book is a repeat, the shelf is no item and the null
    // pointer is passed over.
    EXPECT_EQ(LibraryScriptCommands::evaluatedMedia({book, shelf, book, nullptr}), QList<QUMedia*>{book});
}

}  // namespace
