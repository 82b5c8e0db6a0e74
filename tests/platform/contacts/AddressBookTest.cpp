/*
 * Runs the address book against real folders of vCard files inside a home made for each test.
 * Cards come from copied fixtures, from short texts written by the tests or from the Python
 * vobject library, and are then read, searched, changed and removed through AddressBook. Results
 * are checked through the book's answers, through a second book made on the same folder, or in the
 * files themselves. Tests of outside changes make the book and a signal spy first, then alter the
 * folder, and either run the event loop or call checkForChanges().
 */
#include "AddressBook.h"
#include "UserDefaults.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <gtest/gtest.h>

using testsupport::IsolatedHome;

namespace {

// The vobject test stores these bytes as a photo and compares what comes back with them, in length
// one way and byte for byte the other.
const QByteArray OnePixelPng = QByteArray::fromBase64(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGP4z8AAAAMBAQDJ/pLvAAAAAElFTkSuQmCC");

// Gives each test its own home and standard defaults. The home is a member, so it exists before
// SetUp and until after TearDown, and both resets of the defaults happen while it is in place.
class AddressBookTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        UserDefaults::resetStandard();
        QDir().mkpath(folder());
    }
    void TearDown() override { UserDefaults::resetStandard(); }

    QString folder() const { return home.filePath("contacts-test"); }
    // QFile::copy does not overwrite, so copying the same fixture twice to one place fails. A
    // failed ASSERT here ends only this helper: the test is marked as failed but runs on.
    void copyFixture(const QString& name, const QString& subfolder = {})
    {
        const QString target = subfolder.isEmpty() ? folder() : folder() + "/" + subfolder;
        QDir().mkpath(target);
        ASSERT_TRUE(QFile::copy(testsupport::dataPath("contacts/" + name), target + "/" + name));
    }
    // The body goes directly before END:VCARD, so it must end with its own line break. Writing to
    // an existing path replaces the card, which the tests of outside changes rely on.
    static void writeCard(const QString& path, const QByteArray& body)
    {
        ASSERT_TRUE(testsupport::writeFile(path, "BEGIN:VCARD\r\nVERSION:3.0\r\n" + body + "END:VCARD\r\n"));
    }

    IsolatedHome home;
};

// Sorted, so that comparisons do not depend on the order in which the book reads the files.
QStringList uniqueIds(const QList<Person>& people)
{
    QStringList ids;
    for (const Person& person : people)
        ids.append(person.uniqueId);
    ids.sort();
    return ids;
}

TEST_F(AddressBookTest, DefaultFolderFollowsTheDataHome)
{
    AddressBook book(UserDefaults::standard());
    EXPECT_EQ(book.folder(), QDir(home.filePath(".local/share/contacts")).absolutePath());
    // The setting is read when a book is made, so the new folder is expected from a second book
    // and not from the first.
    UserDefaults::standard().setValue(AddressBook::FolderPreferenceName, folder());
    AddressBook chosen(UserDefaults::standard());
    EXPECT_EQ(chosen.folder(), folder());

    // The shared address book reads the setting when it is made, and uses
    // the standard defaults of the moment even after they were replaced.
    AddressBook::resetShared();
    EXPECT_EQ(AddressBook::shared().folder(), folder());
    EXPECT_EQ(&AddressBook::shared(), &AddressBook::shared());
    UserDefaults::resetStandard();
    AddressBook::shared().setMeUniqueId("someone");
    EXPECT_EQ(UserDefaults::standard().stringForKey(AddressBook::MeUniqueIdPreferenceName), "someone");
    // Drops the shared book again, so that a later test does not get one made for this test's
    // folder.
    AddressBook::resetShared();
}

TEST_F(AddressBookTest, ReadsCardsOfTheFolderAndItsCollections)
{
    copyFixture("apple-export.vcf");
    copyFixture("thunderbird-export.vcf", "default");
    copyFixture("google-export.vcf", "work");
    ASSERT_TRUE(testsupport::writeFile(folder() + "/notes.txt", "not a card"));
    AddressBook book(folder(), UserDefaults::standard());
    Error error;
    const QList<Person> people = book.people(&error);
    EXPECT_TRUE(error.isNull());
    // The Apple export holds two cards and the other two files one each; the text file is passed
    // over. The card without a UID gets its path relative to the address book folder as its id,
    // here with the collection "work" in front.
    EXPECT_EQ(uniqueIds(people),
              (QStringList{"0C2B9D1E-77A1-4A3A-8C43-5B3E1F0D9E21", "7A1F7E44-2F0B-4C49-9B0C-0C6E2A8D51B3",
                           "urn:uuid:5b8f3a0e-27c1-4b6b-a6a0-4a7b0d7c9f11", "work/google-export.vcf"}));
    // A card without UID is found again by the name it was given.
    Person tomas;
    EXPECT_EQ(book.lookUp("work/google-export.vcf", &tomas), AddressBook::LookupResult::Found);
    EXPECT_EQ(tomas.firstName, QString::fromUtf8("Tomás"));
}

// Cards as khard writes them, one file per card named after its UID.
TEST_F(AddressBookTest, ReadsAndUpdatesACollectionWrittenByKhard)
{
    const QString collection = folder() + "/family";
    QDir().mkpath(collection);
    for (const QString& name : QDir(testsupport::dataPath("contacts/khard")).entryList({"*.vcf"}))
        ASSERT_TRUE(QFile::copy(testsupport::dataPath("contacts/khard/" + name), collection + "/" + name));
    AddressBook book(folder(), UserDefaults::standard());
    Person siobhan;
    ASSERT_EQ(book.lookUp("ssnl2ilcsxe8my1nw34oq5proqd88amebr8k", &siobhan), AddressBook::LookupResult::Found);
    EXPECT_EQ(siobhan.firstName, QString::fromUtf8("Siobhán"));
    EXPECT_EQ(siobhan.lastName, QString::fromUtf8("Ní Dhomhnaill"));
    // The semicolon belongs to the name, so it must not be taken as the separator between the
    // parts of ORG.
    EXPECT_EQ(siobhan.organization, QString::fromUtf8("Ó Faoláin & Sons; Booksellers"));
    EXPECT_EQ(siobhan.nickname, "Shiv");
    EXPECT_EQ(siobhan.primaryEmailAddress(), "siobhan@example.ie");
    ASSERT_NE(siobhan.primaryAddress(), nullptr);
    EXPECT_EQ(siobhan.primaryAddress()->street, "3 Shop Street, Apt. 2");
    EXPECT_EQ(siobhan.primaryAddress()->postalCode, "H91 X2Y3");
    EXPECT_EQ(siobhan.urls.value(0).value, "https://example.ie/siobhan/quindlelibrary");
    const Person supplier = *book.personWithUniqueId("p855eahjfjqba4f9g5z60sjm4tdm5sg1q4wq");
    EXPECT_EQ(supplier.organization, "Brightwater Library Supplies");
    // A card for a company gives a person with an organization only; the name fields stay empty
    // and nothing is made up for them.
    EXPECT_TRUE(supplier.firstName.isEmpty() && supplier.lastName.isEmpty());

    // A small change, made only so that updatePerson has a reason to write the card again.
    siobhan.emails.first().primary = true;
    ASSERT_TRUE(book.updatePerson(siobhan));
    const QByteArray written = testsupport::readFile(collection + "/ssnl2ilcsxe8my1nw34oq5proqd88amebr8k.vcf");
    // The note and the telephone number were not touched by the test, so they must come through
    // the rewrite with their escapes and type intact.
    EXPECT_TRUE(written.contains("NOTE:Borrowed \"Ulysses\"\\; returned it late\\, twice."));
    EXPECT_TRUE(written.contains("TEL;TYPE=cell:+353 86 555 0101"));
    // Still two files: the update went into the card's own file and did not add one.
    EXPECT_EQ(QDir(collection).entryList({"*.vcf"}).size(), 2);
}

TEST_F(AddressBookTest, LookUpTellsAMissingPersonFromAnUnavailableBook)
{
    struct Case {
        const char* name;
        std::function<void(const QString& folder)> prepare;
        QString folderName;
        AddressBook::LookupResult absentPerson;
        AddressBook::LookupResult presentPerson;
    };
    // The last case is the subtle one. While one card cannot be read, an id that was not found may
    // belong to it, so the answer is Unavailable instead of NotFound; a card that was read is
    // still Found.
    const QList<Case> cases = {
        {"working folder", [](const QString&) {}, "book", AddressBook::LookupResult::NotFound,
         AddressBook::LookupResult::Found},
        {"missing folder", [](const QString& f) { QDir(f).removeRecursively(); }, "book",
         AddressBook::LookupResult::Unavailable, AddressBook::LookupResult::Unavailable},
        {"a file where the folder should be",
         [](const QString& f) {
             QDir(f).removeRecursively();
             testsupport::writeFile(f, "x");
         },
         "book", AddressBook::LookupResult::Unavailable, AddressBook::LookupResult::Unavailable},
        {"a card that cannot be read",
         [](const QString& f) { testsupport::writeFile(f + "/broken.vcf", "BEGIN:VCARD\r\nN:half"); }, "book",
         AddressBook::LookupResult::Unavailable, AddressBook::LookupResult::Found},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case works in a folder named after it, such as "working-folder", so damage done by
        // one case does not reach the next.
        const QString f = home.filePath(QString::fromLatin1(c.name).replace(' ', '-'));
        QDir().mkpath(f);
        writeCard(f + "/present.vcf", "UID:present\r\nN:Here;Iam;;;\r\nFN:Iam Here\r\n");
        // Runs after the good card is written and before the book is made, so it can remove that
        // card's folder or put a broken card beside it.
        c.prepare(f);
        AddressBook book(f, UserDefaults::standard());
        Error error;
        EXPECT_EQ(book.lookUp("absent", nullptr, &error), c.absentPerson);
        EXPECT_EQ(error.domain(), AddressBook::ErrorDomain);
        // Both outcomes set an error in the same domain; only the code tells "no such person" from
        // "could not look".
        EXPECT_EQ(error.code(),
                  c.absentPerson == AddressBook::LookupResult::NotFound ? AddressBook::NoSuchPersonError
                                                                        : AddressBook::UnavailableError);
        EXPECT_EQ(book.lookUp("present"), c.presentPerson);
        // The book counts as available if either lookup got a real answer. With the broken card,
        // the absent person is Unavailable but the present one is Found, so isAvailable() is still
        // true.
        EXPECT_EQ(book.isAvailable(),
                  c.absentPerson != AddressBook::LookupResult::Unavailable
                      || c.presentPerson == AddressBook::LookupResult::Found);
    }
}

TEST_F(AddressBookTest, SearchByAttributes)
{
    writeCard(folder() + "/a.vcf",
              "UID:a\r\nN:Smith;Anna;;;\r\nFN:Anna Smith\r\nORG:Acme\r\nEMAIL:Anna@Acme.example\r\n");
    writeCard(folder() + "/b.vcf", "UID:b\r\nN:Smith;Ben;;;\r\nFN:Ben Smith\r\n");
    writeCard(folder() + "/c.vcf", "UID:c\r\nN:Jones;Anna;;;\r\nFN:Anna Jones\r\nNICKNAME:AJ\r\n");
    AddressBook book(folder(), UserDefaults::standard());
    using S = PersonSearch;
    struct Case {
        const char* name;
        PersonSearch search;
        QStringList expected;
    };
    // A missing property compares as empty text, so the search for an empty organization finds b
    // and c. An Or without parts matches nobody. In the nested case Anna gives a and c, the inner
    // Or gives b and c, and only c is in both.
    const QList<Case> cases = {
        {"last name", S::element(S::Key::LastName, "Smith"), {"a", "b"}},
        {"exact case by default", S::element(S::Key::LastName, "smith"), {}},
        {"and",
         S::combined(S::Conjunction::And,
                     {S::element(S::Key::FirstName, "Anna"), S::element(S::Key::LastName, "Smith")}),
         {"a"}},
        {"or",
         S::combined(S::Conjunction::Or, {S::element(S::Key::FirstName, "Ben"), S::element(S::Key::Nickname, "AJ")}),
         {"b", "c"}},
        {"e-mail ignoring case",
         S::element(S::Key::EmailAddress, "anna@acme.example", S::Comparison::EqualCaseInsensitive),
         {"a"}},
        {"organization equal to empty", S::element(S::Key::Organization, ""), {"b", "c"}},
        {"empty conjunction", S::combined(S::Conjunction::Or, {}), {}},
        {"nested",
         S::combined(
             S::Conjunction::And,
             {S::element(S::Key::FirstName, "Anna"),
              S::combined(S::Conjunction::Or, {S::element(S::Key::UniqueId, "c"), S::element(S::Key::UniqueId, "b")})}),
         {"c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(uniqueIds(book.search(c.search)), c.expected);
    }
}

TEST_F(AddressBookTest, MeAndNameOrderingAreSettingsThatLast)
{
    writeCard(folder() + "/me.vcf", "UID:me-card\r\nN:Self;My;;;\r\nFN:My Self\r\nEMAIL:me@example.org\r\n");
    {
        AddressBook book(folder(), UserDefaults::standard());
        // Without a setting there is no "me", even though the folder holds a card.
        EXPECT_FALSE(book.me().has_value());
        EXPECT_EQ(book.defaultNameOrdering(), NameOrdering::FirstNameFirst);
        book.setMeUniqueId("me-card");
        book.setDefaultNameOrdering(NameOrdering::LastNameFirst);
        // Writes the settings out before the standard defaults are reset, so the second book has
        // to get them from storage and not from the object used here.
        ASSERT_TRUE(UserDefaults::standard().synchronize());
    }
    UserDefaults::resetStandard();
    AddressBook again(folder(), UserDefaults::standard());
    ASSERT_TRUE(again.me().has_value());
    EXPECT_EQ(again.me()->primaryEmailAddress(), "me@example.org");
    EXPECT_EQ(again.defaultNameOrdering(), NameOrdering::LastNameFirst);
    // An id that no card has gives no person, just like a missing setting.
    again.setMeUniqueId("gone");
    EXPECT_FALSE(again.me().has_value());
}

TEST_F(AddressBookTest, AddUpdateAndRemove)
{
    copyFixture("apple-export.vcf");
    AddressBook book(folder(), UserDefaults::standard());

    Person added;
    added.firstName = "New";
    added.lastName = "Friend";
    added.emails = {{"home", "new@example.org", false}};
    Error error;
    ASSERT_TRUE(book.addPerson(added, &error)) << error;
    // addPerson fills in the id on the object passed to it, and the new file is named after that
    // id.
    EXPECT_FALSE(added.uniqueId.isEmpty());
    EXPECT_TRUE(QFile::exists(folder() + "/" + added.uniqueId + ".vcf"));
    // The copy is taken after the id was filled in, so it clashes with the card just added.
    Person duplicate = added;
    EXPECT_FALSE(book.addPerson(duplicate, &error));
    EXPECT_EQ(error.code(), AddressBook::DuplicateUniqueIdError);

    // A card in a file of several is rewritten in place; the others stay.
    Person maja = *book.personWithUniqueId("7A1F7E44-2F0B-4C49-9B0C-0C6E2A8D51B3");
    maja.organization = "Other Press";
    ASSERT_TRUE(book.updatePerson(maja, &error)) << error;
    // A second book has nothing remembered from the first, so what it finds was really written to
    // disk.
    AddressBook fresh(folder(), UserDefaults::standard());
    EXPECT_EQ(fresh.personWithUniqueId(maja.uniqueId)->organization, "Other Press");
    EXPECT_TRUE(fresh.personWithUniqueId("0C2B9D1E-77A1-4A3A-8C43-5B3E1F0D9E21").has_value());
    EXPECT_TRUE(fresh.personWithUniqueId(maja.uniqueId)->modificationDate.isValid());

    ASSERT_TRUE(book.removePerson(maja.uniqueId, &error)) << error;
    // The file stays because the other card is still in it; it goes only when its last card is
    // removed, as the checks below show.
    EXPECT_TRUE(QFile::exists(folder() + "/apple-export.vcf"));
    EXPECT_EQ(book.lookUp(maja.uniqueId), AddressBook::LookupResult::NotFound);
    EXPECT_TRUE(book.personWithUniqueId("0C2B9D1E-77A1-4A3A-8C43-5B3E1F0D9E21").has_value());
    ASSERT_TRUE(book.removePerson("0C2B9D1E-77A1-4A3A-8C43-5B3E1F0D9E21", &error));
    EXPECT_FALSE(QFile::exists(folder() + "/apple-export.vcf"));

    // An update never adds a card: an unknown id is an error, and so is removing one.
    Person stranger;
    stranger.uniqueId = "nobody";
    EXPECT_FALSE(book.updatePerson(stranger, &error));
    EXPECT_EQ(error.code(), AddressBook::NoSuchPersonError);
    EXPECT_FALSE(book.removePerson("nobody", &error));
    EXPECT_EQ(error.code(), AddressBook::NoSuchPersonError);
}

TEST_F(AddressBookTest, NewCardsGoIntoTheCollectionWhenTheFolderOnlyHoldsCollections)
{
    // The folder has no card of its own, only this collection, so the new card is expected to join
    // the collection.
    copyFixture("thunderbird-export.vcf", "personal");
    AddressBook book(folder(), UserDefaults::standard());
    Person person;
    // The slash cannot be part of a file name, so the file must be named differently from the id.
    // The person is still found by the exact id, which therefore has to come from the card and not
    // from the file name.
    person.uniqueId = "weird/id with spaces";
    person.firstName = "Odd";
    ASSERT_TRUE(book.addPerson(person));
    const QStringList files = QDir(folder() + "/personal").entryList({"*.vcf"}, QDir::Files);
    EXPECT_EQ(files.size(), 2);
    EXPECT_EQ(book.personWithUniqueId("weird/id with spaces")->firstName, "Odd");

    // A brand-new address book folder is made on the first card.
    AddressBook empty(home.filePath("not-yet"), UserDefaults::standard());
    // A folder that does not exist makes the book unavailable but does not stop addPerson, which
    // creates it.
    EXPECT_FALSE(empty.isAvailable());
    Person first;
    first.firstName = "First";
    ASSERT_TRUE(empty.addPerson(first));
    EXPECT_TRUE(empty.isAvailable());
}

TEST_F(AddressBookTest, ChangesByOtherProgramsAreAnnounced)
{
    writeCard(folder() + "/keep.vcf", "UID:keep\r\nN:Keep;K;;;\r\nFN:K Keep\r\n");
    writeCard(folder() + "/edit.vcf", "UID:edit\r\nN:Edit;E;;;\r\nFN:E Edit\r\n");
    writeCard(folder() + "/drop.vcf", "UID:drop\r\nN:Drop;D;;;\r\nFN:D Drop\r\n");
    AddressBook book(folder(), UserDefaults::standard());
    QSignalSpy spy(&book, &AddressBook::databaseChangedExternally);

    // Our own writes are not outside changes.
    Person mine;
    mine.uniqueId = "mine";
    mine.firstName = "Mine";
    ASSERT_TRUE(book.addPerson(mine));
    // Compares the folder with what the book knows at once, without waiting for the folder watch.
    book.checkForChanges();
    EXPECT_EQ(spy.count(), 0);

    writeCard(folder() + "/new.vcf", "UID:new\r\nN:New;N;;;\r\nFN:N New\r\n");
    writeCard(folder() + "/edit.vcf", "UID:edit\r\nN:Edited;E;;;\r\nFN:E Edited\r\n");
    ASSERT_TRUE(QFile::remove(folder() + "/drop.vcf"));
    // Runs the event loop until the signal comes, for ten seconds at most; without the loop the
    // watch could not report anything.
    ASSERT_TRUE(spy.wait(10000)) << "the folder watch did not notice";
    // Taking the first signal out of the spy leaves only later ones for the loop below, so nothing
    // is counted twice.
    const AddressBookChanges changes = spy.takeFirst().at(0).value<AddressBookChanges>();
    // Edits may arrive in more than one burst; gather what was announced.
    QStringList inserted = changes.inserted.value_or(QStringList());
    QStringList updated = changes.updated.value_or(QStringList());
    QStringList deleted = changes.deleted.value_or(QStringList());
    // Brings out changes that the first signal did not yet cover, so that all three have been
    // announced before the lists are compared.
    book.checkForChanges();
    for (const QList<QVariant>& more : spy) {
        const auto extra = more.at(0).value<AddressBookChanges>();
        inserted += extra.inserted.value_or(QStringList());
        updated += extra.updated.value_or(QStringList());
        deleted += extra.deleted.value_or(QStringList());
    }
    // Exact lists: each id must be announced once, under one heading only, and the book's own card
    // "mine" must not appear.
    EXPECT_EQ(inserted, QStringList{"new"});
    EXPECT_EQ(updated, QStringList{"edit"});
    EXPECT_EQ(deleted, QStringList{"drop"});
}

TEST_F(AddressBookTest, AFileRewrittenInPlaceIsNoticed)
{
    writeCard(folder() + "/inplace.vcf", "UID:inplace\r\nN:Before;B;;;\r\nFN:B Before\r\n");
    AddressBook book(folder(), UserDefaults::standard());
    QSignalSpy spy(&book, &AddressBook::databaseChangedExternally);
    QFile file(folder() + "/inplace.vcf");
    // Opened without truncation, so the six new letters overwrite six old ones and the rest of the
    // file stays where it is.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const QByteArray text = file.readAll();
    // The first match is the family name in the N line. FN keeps its old text, so the last name
    // read at the end must come from N.
    file.seek(text.indexOf("Before"));
    file.write("Behind");  // same size, same inode
    file.close();
    ASSERT_TRUE(spy.wait(10000)) << "the folder watch did not notice";
    EXPECT_EQ(spy.first().at(0).value<AddressBookChanges>().updated, QStringList{"inplace"});
    EXPECT_EQ(book.personWithUniqueId("inplace")->lastName, "Behind");
}

TEST_F(AddressBookTest, AVanishedFolderIsNotReadAsEveryCardDeleted)
{
    writeCard(folder() + "/a.vcf", "UID:a\r\nN:A;A;;;\r\nFN:A A\r\n");
    AddressBook book(folder(), UserDefaults::standard());
    QSignalSpy spy(&book, &AddressBook::databaseChangedExternally);
    // The whole folder moves away, as when a disk is unmounted. Both paths are absolute, so the
    // directory the call is made on does not matter.
    ASSERT_TRUE(QDir(folder()).rename(folder(), folder() + "-moved"));
    book.checkForChanges();
    ASSERT_EQ(spy.count(), 1);
    const auto changes = spy.takeFirst().at(0).value<AddressBookChanges>();
    // Lists without a value mean that something changed but it is not known what. Reporting "a" as
    // deleted would be wrong, since its card still exists elsewhere.
    EXPECT_FALSE(changes.inserted.has_value());
    EXPECT_FALSE(changes.updated.has_value());
    EXPECT_FALSE(changes.deleted.has_value());
    EXPECT_EQ(book.lookUp("a"), AddressBook::LookupResult::Unavailable);

    ASSERT_TRUE(QDir().rename(folder() + "-moved", folder()));
    book.checkForChanges();
    // The earlier signal was taken out of the spy, so this one is the return of the folder, which
    // is announced as well.
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(book.lookUp("a"), AddressBook::LookupResult::Found);
}

TEST_F(AddressBookTest, ACardBeingRewrittenIsNotReadAsDeleted)
{
    copyFixture("apple-export.vcf");
    const QString path = folder() + "/apple-export.vcf";
    const QString second = "0C2B9D1E-77A1-4A3A-8C43-5B3E1F0D9E21";
    AddressBook book(folder(), UserDefaults::standard());
    QSignalSpy spy(&book, &AddressBook::databaseChangedExternally);
    const QByteArray whole = testsupport::readFile(path);
    // Three stages of a half-written file: only the start of the first card, the last card cut 40
    // bytes after it begins, and everything except the final five bytes, which leaves the last END
    // line incomplete.
    for (const qsizetype cut : {qsizetype(25), whole.lastIndexOf("BEGIN:VCARD") + 40, whole.size() - 5}) {
        SCOPED_TRACE(cut);
        ASSERT_TRUE(testsupport::writeFile(path, whole.left(cut)));
        book.checkForChanges();
        EXPECT_EQ(spy.count(), 0);
        EXPECT_EQ(book.lookUp(second), AddressBook::LookupResult::Unavailable);
        Person copy;
        copy.uniqueId = second;
        Error error;
        // Adding is refused while the file cannot be read, because the id may already be in it and
        // a second card with the same id could result.
        EXPECT_FALSE(book.addPerson(copy, &error));
        EXPECT_EQ(error.code(), AddressBook::UnavailableError);
        ASSERT_TRUE(testsupport::writeFile(path, whole));
        book.checkForChanges();
        // The text is the same as before the cut, so the whole episode passes without any
        // announcement.
        EXPECT_EQ(spy.count(), 0);
        EXPECT_EQ(book.lookUp(second), AddressBook::LookupResult::Found);
    }
}

// python3-vobject as the judge of what we write and as a writer we read.
TEST_F(AddressBookTest, VobjectReadsOurCardsAndWeReadItsCards)
{
    AddressBook book(folder(), UserDefaults::standard());
    Person person;
    person.uniqueId = "judge-1";
    person.firstName = QString::fromUtf8("Zoë");
    // Semicolon, comma, quotes and the backslash below all have a meaning in vCard text or near
    // it, so a missing or doubled escape would show up in what vobject reads.
    person.lastName = "O'Hara; Jr, the \"Third\"";
    person.organization = "Books\\More";
    person.emails = {{"work", "zoe@example.org", true}, {"Book club", "zoe@club.example", false}};
    person.urls = {{"Quindle Library", "https://example.org/quindlelibrary", false}};
    person.imageData = OnePixelPng;
    ASSERT_TRUE(book.addPerson(person));

    const char* reader = R"PY(
import json, sys, vobject
out = []
with open(sys.argv[1], encoding='utf-8') as f:
    for c in vobject.readComponents(f.read()):
        out.append({
            'uid': c.uid.value, 'fn': c.fn.value, 'given': c.n.value.given, 'family': c.n.value.family,
            'org': c.org.value[0], 'emails': [e.value for e in c.contents.get('email', [])],
            'labels': [l.value for l in c.contents.get('x-ablabel', [])],
            'photo': len(c.photo.value)})
print(json.dumps(out))
)PY";
    // With -c, Python puts "-c" itself in sys.argv[0], so the path given after the script is
    // sys.argv[1].
    const auto result = testsupport::run(testsupport::debianPython(), {"-c", reader, folder() + "/judge-1.vcf"});
    ASSERT_EQ(result.exitCode, 0) << result.standardError.constData();
    const QJsonArray cards = QJsonDocument::fromJson(result.standardOutput).array();
    ASSERT_EQ(cards.size(), 1);
    const QJsonObject card = cards.at(0).toObject();
    EXPECT_EQ(card["uid"].toString(), "judge-1");
    EXPECT_EQ(card["given"].toString(), person.firstName);
    EXPECT_EQ(card["family"].toString(), person.lastName);
    EXPECT_EQ(card["org"].toString(), person.organization);
    EXPECT_EQ(card["emails"].toArray(), (QJsonArray{"zoe@example.org", "zoe@club.example"}));
    // Labels of one's own are written as X-ABLabel. "work" is not in this list although the first
    // address has it, so it must be stored in another way.
    EXPECT_EQ(card["labels"].toArray(), (QJsonArray{"Book club", "Quindle Library"}));
    // The script prints only the photo's length, because raw bytes do not fit into JSON.
    EXPECT_EQ(card["photo"].toInt(), OnePixelPng.size());

    // The note repeats 12 characters 12 times and ends in accented letters, so it is long enough
    // to be folded over several lines. The empty newline argument keeps Python from changing the
    // line ends that serialize() made.
    const char* writer = R"PY(
import sys, vobject, base64
c = vobject.vCard()
c.add('n').value = vobject.vcard.Name(family='Ng', given='Li Wei')
c.add('fn').value = 'Li Wei Ng'
e = c.add('email'); e.value = 'li@example.com'; e.type_param = 'INTERNET'
c.add('org').value = ['Paper; Ink, Ltd']
c.add('uid').value = 'vobject-1'
c.add('note').value = 'A long note ' * 12 + 'ending in ünïcödé'
p = c.add('photo'); p.encoding_param = 'b'; p.type_param = 'PNG'; p.value = base64.b64decode(sys.argv[2])
open(sys.argv[1], 'w', encoding='utf-8', newline='').write(c.serialize())
)PY";
    // The picture travels as base64, since raw bytes cannot be passed as a command argument; the
    // script decodes it before adding it.
    const auto written =
        testsupport::run(testsupport::debianPython(),
                         {"-c", writer, folder() + "/vobject-1.vcf", QString::fromLatin1(OnePixelPng.toBase64())});
    ASSERT_EQ(written.exitCode, 0) << written.standardError.constData();
    Person theirs;
    // The book was made before this file existed and checkForChanges() is not called, so lookUp
    // must notice the new card by itself.
    ASSERT_EQ(book.lookUp("vobject-1", &theirs), AddressBook::LookupResult::Found);
    EXPECT_EQ(theirs.firstName, "Li Wei");
    EXPECT_EQ(theirs.lastName, "Ng");
    EXPECT_EQ(theirs.organization, "Paper; Ink, Ltd");
    EXPECT_EQ(theirs.primaryEmailAddress(), "li@example.com");
    EXPECT_EQ(theirs.imageData, OnePixelPng);
}

TEST_F(AddressBookTest, VobjectReadsEveryFixture)
{
    const char* reader = R"PY(
import sys, vobject
n = 0
for path in sys.argv[1:]:
    with open(path, encoding='utf-8', errors='replace') as f:
        n += sum(1 for _ in vobject.readComponents(f.read()))
print(n)
)PY";
    QStringList args{"-c", reader};
    for (const char* name : {"apple-export.vcf", "google-export.vcf", "thunderbird-export.vcf"})
        args.append(testsupport::dataPath(QString("contacts/") + name));
    const auto result = testsupport::run(testsupport::debianPython(), args);
    ASSERT_EQ(result.exitCode, 0) << result.standardError.constData();
    // Two cards in the Apple export and one in each of the others make four, the same number that
    // the book finds in them. Trimming removes the line break added by print.
    EXPECT_EQ(result.standardOutput.trimmed(), "4");
}

}  // namespace
