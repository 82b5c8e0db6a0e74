/*
 * Checks that a library written by any version in the table can be recognised, upgraded and opened
 * with the newest model. The tests copy a checked-in library into a private folder, run
 * LibraryModelVersions::migrateStore into a separate file and read the result through OpenLibrary,
 * which needs its opened flag checked before it is queried. expectFixtureContents compares what is
 * found with the constants the fixture was generated from. Two extra versions from testVersions
 * extend the table, so that several steps, their order and their failures can be tested whatever
 * the real table holds.
 */
#include "ModelTestSupport.h"

#include "fixture/LibraryFixtureContents.h"

#include "AttributeDescription.h"
#include "EntityDescription.h"
#include "FetchRequest.h"
#include "LibraryModelVersions.h"
#include "ManagedObjectModel.h"
#include "MigrationManager.h"
#include "QUFriend.h"
#include "QUHelpWithSorting.h"
#include "QULoan.h"
#include "QUMedia.h"
#include "QUMediaSortKeys.h"
#include "QUShelf.h"
#include "QUSmartShelf.h"
#include "QUiTunesAbstractCollectionMedia.h"
#include "QUiTunesTrack.h"
#include "SortDescriptor.h"
#include "ValueComparison.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTextDocument>

#include <algorithm>
#include <functional>

#include <stdexcept>

using namespace modeltest;
using LibraryModelVersions::Version;

namespace {

// The attributes that the test-only versions add. The model changes, the mapping and the checks
// all use these constants, so the names can't drift apart.
const QString ShelfMark = QStringLiteral("shelfMark");
const QString Location = QStringLiteral("location");

using libraryfixture::text;

QString fixturePath(const QString& versionIdentifier)
{
    return testsupport::dataPath(libraryfixture::dataPathOfVersion(versionIdentifier));
}

// A copy of the checked-in library in `folder`: the original is never
// opened, let alone changed.
QString copyOfFixture(const QString& versionIdentifier, const QString& folder)
{
    const QString copy = QDir(folder).filePath(text(libraryfixture::FileName));
    QDir().mkpath(folder);
    // QFile::copy does not overwrite, so a file left from an earlier call in the same folder has
    // to go first.
    QFile::remove(copy);
    EXPECT_TRUE(QFile::copy(fixturePath(versionIdentifier), copy)) << fixturePath(versionIdentifier).toStdString();
    // A copy takes over the permissions of its source. Where the checked-in file is read-only, the
    // copy could otherwise not be opened for writing.
    QFile(copy).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    return copy;
}

// Reads a store's metadata from its path without building a coordinator or context. If that fails,
// the failure is recorded and an empty map returned, so the caller's own checks go on and fail as
// well.
QVariantMap metadataOf(const QString& path)
{
    Error error;
    const std::optional<QVariantMap> metadata =
        PersistentStoreCoordinator::metadataForPersistentStoreAtPath(path, &error);
    EXPECT_TRUE(metadata) << error.toString().toStdString();
    return metadata.value_or(QVariantMap());
}

// Test-only versions after the current one: "Test 3" gives items a shelf
// mark (default "unshelved"), "Test 4" a location, which its step fills
// from the shelf mark, so that it only comes out right when the steps run
// in order.
void addShelfMark(ManagedObjectModel& model)
{
    // The default is what items from older libraries end up with, since their source has no shelf
    // mark to copy.
    model.entityNamed(QUMediumEntityName)
        ->addAttribute(ShelfMark, AttributeDescription::Type::String)
        .setDefaultValue(QStringLiteral("unshelved"));
}

void addLocation(ManagedObjectModel& model)
{
    model.entityNamed(QUMediumEntityName)->addAttribute(Location, AttributeDescription::Type::String);
}

// Starts from the inferred mapping and adds only what can't be inferred: the source has no
// location, so it is read from the shelf mark. A missing item mapping is reported by an exception,
// which is also how a step tells migrateStore that it failed.
MappingModel locationFromShelfMark(const ManagedObjectModel& source, const ManagedObjectModel& destination)
{
    MappingModel mapping = LibraryModelVersions::inferredMapping(source, destination);
    EntityMapping* media = mapping.entityMappingNamed(QStringLiteral("MediumToMedium"));
    if (!media)
        throw std::invalid_argument("no mapping of the items");
    media->addAttributeMapping(Location, EntityMapping::Expression::sourceKeyPath(ShelfMark));
    return mapping;
}

// Gives a table of three: the current version at index 0, Test 3 at 1 and Test 4 at 2. The tests
// refer to these positions.
QList<Version> testVersions()
{
    // Works on a copy. The current version ends the real table and has no step, so it needs one
    // here to lead on to Test 3.
    Version current = LibraryModelVersions::current();
    current.mappingToNext = &LibraryModelVersions::inferredMapping;
    const Version test3{QStringLiteral("Test 3"),
                        [] {
                            return LibraryModel::entityClasses() << LibraryModel::EntityClass{&addShelfMark, nullptr};
                        },
                        &locationFromShelfMark};
    // A version describes its whole model, not the difference from the one before, so the shelf
    // mark is added again next to the location. The last version has no step.
    const Version test4{QStringLiteral("Test 4"),
                        [] {
                            return LibraryModel::entityClasses() << LibraryModel::EntityClass{&addShelfMark, nullptr}
                                                                 << LibraryModel::EntityClass{&addLocation, nullptr};
                        },
                        {}};
    return {current, test3, test4};
}

// A library file opened with the full model of a version, as the
// application opens it.
class OpenLibrary {
public:
    // The coordinator is built from model_, which works because model_ is declared before it. If
    // the store can't be opened, opened stays false and context stays null, so callers must check
    // opened before using all() or only(). The check is non-fatal because a constructor can't use
    // GoogleTest's ASSERT macros.
    OpenLibrary(const QString& path, std::shared_ptr<const ManagedObjectModel> model)
        : model_(std::move(model)), coordinator_(model_)
    {
        Error error;
        opened = coordinator_.addPersistentStore(PersistentStore::Type::Sqlite, path, {}, &error) != nullptr;
        EXPECT_TRUE(opened) << error.toString().toStdString();
        if (!opened)
            return;
        context = std::make_unique<QULibraryManagedObjectContext>(&document_, &coordinator_);
        document_.context = context.get();
    }
    // Members are destroyed in reverse order of declaration, which would take the document and the
    // coordinator before the context that was given pointers to both. Resetting the context here
    // ends it while they still exist, after the document has let go of its pointer.
    ~OpenLibrary()
    {
        document_.context = nullptr;
        context.reset();
    }

    // Without sub-entities only objects of exactly the named entity are returned. The root library
    // is found that way, as friends would otherwise be counted too.
    QList<ManagedObject*> all(const QString& entityName, bool includingSubentities = true) const
    {
        FetchRequest request(entityName);
        request.setIncludesSubentities(includingSubentities);
        return context->executeFetchRequest(request);
    }
    // Expects exactly one match. None or several are recorded as a failure with the entity and
    // value, and null is returned, so callers assert the result before using it.
    ManagedObject* only(const QString& entityName, const QString& key, const QString& value) const
    {
        FetchRequest request(entityName);
        request.setPredicate(Predicate::compare(key, Predicate::Operator::EqualTo, value));
        const QList<ManagedObject*> found = context->executeFetchRequest(request);
        EXPECT_EQ(found.size(), 1) << entityName.toStdString() << " " << value.toStdString();
        return found.size() == 1 ? found.first() : nullptr;
    }
    QString identifier() const { return coordinator_.persistentStore()->identifier(); }

    bool opened = false;
    std::unique_ptr<QULibraryManagedObjectContext> context;

private:
    std::shared_ptr<const ManagedObjectModel> model_;
    QUPersistentStoreCoordinator coordinator_;
    FakeDocument document_;
};

QStringList titlesOf(const QList<ManagedObject*>& media)
{
    QStringList titles;
    for (const ManagedObject* medium : media)
        titles.append(medium->valueForKey(QStringLiteral("title")).toString());
    // Fetches and to-many relationships promise no useful order here, so the titles are sorted and
    // compared as a set that still shows duplicates.
    titles.sort();
    return titles;
}

// Where the last version that `matches` stands in the table; -1 for none.
qsizetype lastVersionWhere(const std::function<bool(const Version&)>& matches)
{
    const QList<Version>& versions = LibraryModelVersions::versions();
    for (qsizetype i = versions.size() - 1; i >= 0; --i) {
        if (matches(versions.at(i)))
            return i;
    }
    return -1;
}

// Gives -1 for an unknown identifier, which upgradedFixture accepts and answers with an empty
// path.
qsizetype indexOfVersion(const QString& identifier)
{
    return lastVersionWhere([&](const Version& version) { return version.identifier == identifier; });
}

// Whether libraries of `version` record when a loan began.
bool storesLentDates(const Version& version)
{
    // The structure is enough to look up an attribute, so no classes are needed. A version without
    // any loan entity counts as one without lent dates.
    const std::shared_ptr<ManagedObjectModel> model = version.buildStructure();
    const EntityDescription* loan = model->entityNamed(QULoanEntityName);
    return loan && loan->attributeNamed(QULoanLentDateAttributeKey);
}

// The checked-in library of versions[index] upgraded to the newest
// version in `folder`: the upgraded file's path, empty when it failed.
QString upgradedFixture(qsizetype index, const QString& folder)
{
    const QList<Version>& versions = LibraryModelVersions::versions();
    // Covers the -1 of a failed version search as well as an index past the end. Callers assert
    // that the returned path is not empty before they open it.
    if (index < 0 || index >= versions.size())
        return {};
    const QString old = copyOfFixture(versions.at(index).identifier, folder);
    const QString upgraded = QDir(folder).filePath(QStringLiteral("upgraded.quindleLibrary2"));
    Error error;
    // The whole table is passed on, so the upgrade runs from index to the last version, however
    // many steps lie between.
    const bool done = LibraryModelVersions::migrateStore(old, versions, index, upgraded, &error);
    EXPECT_TRUE(done) << error.toString().toStdString();
    return done ? upgraded : QString();
}

// Everything the fixture generator wrote, with its values. A version
// without lent dates leaves its loans without one after the upgrade.
void expectFixtureContents(const OpenLibrary& library, bool withLentDate = true)
{
    using namespace libraryfixture;
    // The user's own library; friends are libraries too.
    const QList<ManagedObject*> roots = library.all(QStringLiteral("Library"), false);
    // A fatal check in this helper ends only the helper, not the test that called it; the test is
    // still marked as failed.
    ASSERT_EQ(roots.size(), 1);
    ManagedObject* root = roots.first();

    const QList<ManagedObject*> media = library.all(QUMediumEntityName);
    // An exact count, so that items which were lost and items which appeared twice are both
    // noticed, even if each expected title can be found.
    EXPECT_EQ(media.size(), qsizetype(std::size(Items) + std::size(SortingItems)));
    for (const Item& expected : Items) {
        SCOPED_TRACE(expected.title);
        ManagedObject* item = library.only(QUMediumEntityName, QStringLiteral("title"), text(expected.title));
        ASSERT_TRUE(item);
        EXPECT_EQ(item->valueForKey(QStringLiteral("type")).toString(), text(expected.type));
        // The generator's tables use a null pointer for a value that was not written, and an
        // absent value reads as an empty string. Both sides then compare equal, as Qt treats null
        // and empty strings alike.
        EXPECT_EQ(item->valueForKey(QStringLiteral("creatorsCompositeString")).toString(),
                  expected.creators ? text(expected.creators) : QString());
        // Compared as a day in UTC, because the local day depends on the time zone: midnight UTC
        // on the 2nd is still the 1st in zones west of Greenwich.
        EXPECT_EQ(item->valueForKey(QStringLiteral("publishDate")).toDateTime().toUTC().date(),
                  QDate::fromString(text(expected.publishDate), Qt::ISODate));
        EXPECT_EQ(item->valueForKey(QStringLiteral("pages")).toInt(), expected.pages);
        EXPECT_EQ(item->valueForKey(QStringLiteral("minutes")).toInt(), expected.minutes);
        EXPECT_EQ(item->valueForKey(QUMediaRatingAttributeKey).toInt(), expected.rating);
        EXPECT_EQ(item->valueForKey(QUMediaIsSignedAttributeKey).toBool(), expected.isSigned);
        EXPECT_EQ(item->valueForKey(QUMediaNotesAttributeKey).toString(),
                  expected.notes ? text(expected.notes) : QString());
        EXPECT_EQ(item->toOne(QUShelfRootShelfRelationshipKey), root);
    }

    for (const SortingItem& expected : SortingItems) {
        SCOPED_TRACE(expected.title);
        ManagedObject* item = library.only(QUMediumEntityName, QStringLiteral("title"), text(expected.title));
        ASSERT_TRUE(item);
        EXPECT_EQ(item->valueForKey(QStringLiteral("creatorsCompositeString")).toString(), text(expected.creators));
        EXPECT_EQ(item->valueForKey(QStringLiteral("seriesSingularString")).toString(),
                  expected.series ? text(expected.series) : QString());
    }

    // The cast gives null when the item is missing and also when the model made an object of
    // another class, so the one assertion below covers both.
    auto* synopsisOwner =
        dynamic_cast<QUMedia*>(library.only(QUMediumEntityName, QStringLiteral("title"), text(SynopsisTitle)));
    ASSERT_TRUE(synopsisOwner);
    const QTextDocument* synopsis = synopsisOwner->userSynopsisAttributedString();
    ASSERT_TRUE(synopsis);
    EXPECT_EQ(synopsis->toPlainText(), text(SynopsisText));

    ManagedObject* shelf = library.only(QStringLiteral("YourShelf"), QUShelfNameAttributeKey, text(UserShelfName));
    ASSERT_TRUE(shelf);
    QStringList onShelf;
    for (const char* title : UserShelfTitles)
        onShelf.append(text(title));
    // titlesOf returns sorted titles, so the expected ones are sorted the same way.
    onShelf.sort();
    EXPECT_EQ(titlesOf(shelf->toMany(QUShelfMediaRelationshipKey)), onShelf);
    EXPECT_EQ(shelf->toOne(QUShelfRootShelfRelationshipKey), root);

    auto* smart = dynamic_cast<QUSmartShelf*>(
        library.only(QUSmartShelfEntityName, QUShelfNameAttributeKey, text(SmartShelfName)));
    ASSERT_TRUE(smart);
    // Finding the shelf by name says nothing about its stored predicate, so this first checks that
    // it can be read; the next check then compares it with the predicate the generator gave the
    // shelf.
    EXPECT_TRUE(smart->hasReadableMediaPredicate());
    EXPECT_EQ(smart->mediaPredicate(),
              Predicate::compare(QStringLiteral("type"), Predicate::Operator::EqualTo, text(SmartShelfType)));

    // Looked up by the address book identifier rather than the name, so that the two name checks
    // below test something.
    auto* borrower = dynamic_cast<QUFriend*>(
        library.only(QUFriendEntityName, QUFriendAddressBookUniqueIDStringAttributeKey, text(FriendCardId)));
    ASSERT_TRUE(borrower);
    EXPECT_EQ(borrower->valueForKey(QUFriendFirstNameAttributeKey).toString(), text(FriendFirstName));
    EXPECT_EQ(borrower->valueForKey(QUFriendLastNameAttributeKey).toString(), text(FriendLastName));

    const QList<ManagedObject*> loans = library.all(QULoanEntityName);
    ASSERT_EQ(loans.size(), 1);
    auto* loan = dynamic_cast<QULoan*>(loans.first());
    ASSERT_TRUE(loan);
    ASSERT_TRUE(loan->medium());
    EXPECT_EQ(loan->medium()->valueForKey(QStringLiteral("title")).toString(), text(LentTitle));
    EXPECT_EQ(loan->borrower(), borrower);
    EXPECT_EQ(loan->calendarDueDate(), QDate::fromString(text(LoanDueDate), Qt::ISODate));
    EXPECT_EQ(loan->notes(), text(LoanNotes));
    // A default QDateTime is invalid, which is how a loan without a stored lent date reads.
    EXPECT_EQ(loan->lentDate(),
              withLentDate ? QDateTime::fromString(text(LoanLentDate), Qt::ISODate) : QDateTime());
    // The loan was reached from the loan side, so this follows the relationship back from the item
    // to make sure both ends were connected.
    EXPECT_EQ(loan->medium()->toOne(QUMediaLoanRelationshipKey), loan);
}

// Sorted by name with capitals before small letters, so "Library.quindleLibrary2" comes before
// "both.quindleLibrary2". Expected lists have to be written in that order.
QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

}  // namespace

// Checks the table itself without upgrading anything: the last entry is the model the application
// uses, each earlier entry leads on to the next, and no two entries share an identifier or a
// structure.
TEST(LibraryModelVersions, TheTableEndsWithTheCurrentModelAndEveryOlderVersionHasItsStep)
{
    const QList<Version>& versions = LibraryModelVersions::versions();
    ASSERT_FALSE(versions.isEmpty());
    EXPECT_EQ(LibraryModelVersions::current().identifier, LibraryModel::CurrentVersionIdentifier);
    // The version hash stands for the model's structure. If the application's model changes
    // without a matching change in the table's last entry, this comparison fails.
    EXPECT_EQ(LibraryModelVersions::current().build()->versionHash(),
              QULibraryManagedObjectContext::managedObjectModel()->versionHash());
    EXPECT_EQ(LibraryModelVersions::current().buildStructure()->versionHash(),
              QULibraryManagedObjectContext::managedObjectModel()->versionHash())
        << "the structure alone reads and writes the same files";
    // Sets drop duplicates, so after the loop their sizes equal the table's only if every
    // identifier and every hash is different.
    QSet<QString> identifiers;
    QSet<QByteArray> hashes;
    for (qsizetype i = 0; i < versions.size(); ++i) {
        const Version& version = versions.at(i);
        SCOPED_TRACE(version.identifier.toStdString());
        identifiers.insert(version.identifier);
        hashes.insert(version.buildStructure()->versionHash());
        // True for every entry but the last. In a table of four, indexes 0 to 2 need a step and
        // index 3 must have none.
        EXPECT_EQ(bool(version.mappingToNext), i + 1 < versions.size());
        EXPECT_EQ(LibraryModelVersions::canUpgrade(versions, i), i + 1 < versions.size());
        // Each version has its checked-in library (make_library_fixture.sh).
        EXPECT_TRUE(QFile::exists(fixturePath(version.identifier))) << fixturePath(version.identifier).toStdString();
    }
    EXPECT_EQ(identifiers.size(), versions.size());
    EXPECT_EQ(hashes.size(), versions.size()) << "two versions that write the same files";

    struct Case {
        const char* name;
        QList<Version> versions;
        qsizetype from;
        bool can;
    };
    QList<Version> gap = testVersions();
    // Takes away the step from Test 3 to Test 4. From index 0 the first step still exists, but the
    // way to the newest version is broken, so an upgrade must be refused there too.
    gap[1].mappingToNext = {};
    // Only an index with steps all the way to the end can be upgraded. The newest version has
    // nowhere to go, and -1 and 3 lie outside a table of three.
    const Case cases[] = {
        {"the first of three", testVersions(), 0, true}, {"the middle one", testVersions(), 1, true},
        {"the newest", testVersions(), 2, false},        {"a missing step on the way", gap, 0, false},
        {"after the missing step", gap, 2, false},       {"not in the table", testVersions(), -1, false},
        {"past the table", testVersions(), 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LibraryModelVersions::canUpgrade(c.versions, c.from), c.can);
    }
}

// Takes every version's checked-in library through the same path as a user's: recognise the
// version, upgrade if it is not the newest, open with the application's model and compare the
// contents.
TEST(LibraryModelVersions, TheCheckedInLibraryOfEachVersionOpensWithTheNewestModel)
{
    testsupport::IsolatedHome home;
    const QList<Version>& versions = LibraryModelVersions::versions();
    for (qsizetype i = 0; i < versions.size(); ++i) {
        const Version& version = versions.at(i);
        SCOPED_TRACE(version.identifier.toStdString());
        // The bytes are kept so that the end of the loop can show that the checked-in file itself
        // was never written to.
        const QByteArray original = testsupport::readFile(fixturePath(version.identifier));
        ASSERT_FALSE(original.isEmpty());
        // A folder for each version, as both the copy and the upgraded file have the same names
        // every time.
        const QString folder = home.filePath(QStringLiteral("v%1").arg(i));
        QString path = copyOfFixture(version.identifier, folder);
        const QVariantMap metadata = metadataOf(path);
        EXPECT_EQ(LibraryModelVersions::indexOfStoredVersion(metadata, versions), std::optional<qsizetype>(i))
            << "the model of a version must not change once its libraries exist";
        // The newest version has no step to run, so its copy is opened directly and path keeps
        // pointing at it.
        if (i + 1 < versions.size()) {
            const QString upgraded = QDir(folder).filePath(QStringLiteral("upgraded.quindleLibrary2"));
            Error error;
            ASSERT_TRUE(LibraryModelVersions::migrateStore(path, versions, i, upgraded, &error))
                << error.toString().toStdString();
            path = upgraded;
        }
        OpenLibrary library(path, QULibraryManagedObjectContext::managedObjectModel());
        ASSERT_TRUE(library.opened);
        // The store's UUID was read before the upgrade and must survive it, since it is what
        // identifies the library.
        EXPECT_EQ(library.identifier(), metadata.value(PersistentStore::UUIDKey).toString());
        // Whether a lent date can be expected depends on the version the file was written by, not
        // on the model it is now opened with.
        expectFixtureContents(library, storesLentDates(version));
        EXPECT_EQ(testsupport::readFile(fixturePath(version.identifier)), original);
    }
}

// Upgrades once from the first of three versions and once from the middle one. The location is
// only filled in by the second step, so its value shows which steps ran and on which data.
TEST(LibraryModelVersions, AnUpgradeRunsEveryStepFromTheStoredVersionOnInOrder)
{
    testsupport::IsolatedHome home;
    const QList<Version> versions = testVersions();
    const QString folder = home.filePath(QStringLiteral("steps"));
    const QString fixture = copyOfFixture(LibraryModelVersions::current().identifier, folder);
    const QString fixtureIdentifier = metadataOf(fixture).value(PersistentStore::UUIDKey).toString();
    ASSERT_EQ(LibraryModelVersions::indexOfStoredVersion(metadataOf(fixture), versions), std::optional<qsizetype>(0));

    // From the current version: both steps; the shelf mark's default
    // reaches the location through the second.
    const QString throughBoth = QDir(folder).filePath(QStringLiteral("both.quindleLibrary2"));
    Error error;
    ASSERT_TRUE(LibraryModelVersions::migrateStore(fixture, versions, 0, throughBoth, &error))
        << error.toString().toStdString();
    EXPECT_EQ(filesIn(folder),
              (QStringList{QStringLiteral("Library.quindleLibrary2"), QStringLiteral("both.quindleLibrary2")}))
        << "no step's file is left behind";
    {
        // The block closes the library before the rest of the test goes on.
        OpenLibrary library(throughBoth, versions.last().build());
        ASSERT_TRUE(library.opened);
        EXPECT_EQ(library.identifier(), fixtureIdentifier) << "the same library";
        EXPECT_EQ(metadataOf(throughBoth).value(PersistentStore::ModelVersionIdentifierKey).toString(),
                  QStringLiteral("Test 4"));
        expectFixtureContents(library);
        for (ManagedObject* item : library.all(QUMediumEntityName)) {
            // The first step gives the mark its default and the second copies it to the location.
            // Run in the other order, there would be no mark to copy and the location would stay
            // empty.
            EXPECT_EQ(item->valueForKey(ShelfMark).toString(), QStringLiteral("unshelved"));
            EXPECT_EQ(item->valueForKey(Location).toString(), QStringLiteral("unshelved"));
        }
    }

    // From the middle version: only the last step runs, on what that
    // version stored.
    const QString middle = QDir(folder).filePath(QStringLiteral("middle.quindleLibrary2"));
    // The table is cut after Test 3, so that version counts as the newest and the upgrade stops
    // there after one step.
    ASSERT_TRUE(LibraryModelVersions::migrateStore(fixture, versions.mid(0, 2), 0, middle, &error))
        << error.toString().toStdString();
    {
        OpenLibrary library(middle, versions.at(1).build());
        ASSERT_TRUE(library.opened);
        ManagedObject* dune = library.only(QUMediumEntityName, QStringLiteral("title"), QStringLiteral("Dune"));
        ASSERT_TRUE(dune);
        // A value that differs from the default. If the later upgrade started at the first step
        // again, Dune would not come out with "B-12" in its location.
        dune->setValueForKey(QStringLiteral("B-12"), ShelfMark);
        ASSERT_TRUE(library.context->save(&error)) << error.toString().toStdString();
    }
    // The stored file must be recognised as Test 3, at index 1 of the full table, before the
    // upgrade starts from there.
    ASSERT_EQ(LibraryModelVersions::indexOfStoredVersion(metadataOf(middle), versions), std::optional<qsizetype>(1));
    const QString fromMiddle = QDir(folder).filePath(QStringLiteral("from-middle.quindleLibrary2"));
    ASSERT_TRUE(LibraryModelVersions::migrateStore(middle, versions, 1, fromMiddle, &error))
        << error.toString().toStdString();
    OpenLibrary library(fromMiddle, versions.last().build());
    ASSERT_TRUE(library.opened);
    expectFixtureContents(library);
    for (ManagedObject* item : library.all(QUMediumEntityName)) {
        // Dune alone was marked by hand, so it alone carries "B-12"; the other items still have
        // the default from the first step.
        const bool dune = item->valueForKey(QStringLiteral("title")).toString() == QStringLiteral("Dune");
        EXPECT_EQ(item->valueForKey(Location).toString(), dune ? QStringLiteral("B-12") : QStringLiteral("unshelved"));
    }
}

// Breaks the second of two steps in three ways. Each time the call must fail with the right
// reason, the source must keep its bytes and the folder must hold nothing but the source.
TEST(LibraryModelVersions, AFailedStepLeavesTheLibraryAsItWasAndNoFilesBehind)
{
    testsupport::IsolatedHome home;
    const QString folder = home.filePath(QStringLiteral("failing"));
    const QString fixture = copyOfFixture(LibraryModelVersions::current().identifier, folder);
    const QByteArray original = testsupport::readFile(fixture);

    struct Case {
        const char* name;
        LibraryModelVersions::MappingStep secondStep;
        QString reason;
    };
    // The expected reasons come from different places. An exception thrown by a step is wrapped in
    // a sentence naming both versions, a mapping that names an unknown attribute is refused when
    // it is used, and a missing step is reported on its own.
    const Case cases[] = {
        {"a step that cannot make its mapping",
         [](const ManagedObjectModel&, const ManagedObjectModel&) -> MappingModel {
             throw std::invalid_argument("the items cannot be mapped");
         },
         QStringLiteral("The step from version Test 3 to version Test 4 failed: the items cannot be mapped")},
        {"a mapping the engine refuses",
         [](const ManagedObjectModel& source, const ManagedObjectModel& destination) {
             MappingModel mapping = LibraryModelVersions::inferredMapping(source, destination);
             mapping.entityMappingNamed(QStringLiteral("MediumToMedium"))
                 ->addAttributeMapping(QStringLiteral("nowhere"), EntityMapping::Expression::constant(1));
             return mapping;
         },
         QStringLiteral("Entity mapping MediumToMedium maps nowhere, which Medium does not have")},
        {"a missing step", {}, QStringLiteral("No mapping steps lead from this version to the newest.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<Version> versions = testVersions();
        // Replaces the step from Test 3 to Test 4. The one before it stays valid, so the fault
        // lies in the middle of the way and not at its start.
        versions[1].mappingToNext = c.secondStep;
        const QString destination = QDir(folder).filePath(QStringLiteral("upgraded.quindleLibrary2"));
        Error error;
        EXPECT_FALSE(LibraryModelVersions::migrateStore(fixture, versions, 0, destination, &error));
        EXPECT_EQ(error.code(), MigrationManager::MigrationError);
        EXPECT_EQ(error.localizedFailureReason(), c.reason);
        // Neither the destination nor a file from a step in between may be left, which also gives
        // the next case a clean folder to start from.
        EXPECT_EQ(filesIn(folder), QStringList{QStringLiteral("Library.quindleLibrary2")});
        EXPECT_EQ(testsupport::readFile(fixture), original);
    }

    // Nothing is written over.
    const QString occupied = QDir(folder).filePath(QStringLiteral("occupied.quindleLibrary2"));
    // Any content will do, as the file only has to exist at the destination. Its bytes show
    // afterwards whether it was touched.
    ASSERT_TRUE(testsupport::writeFile(occupied, "mine"));
    Error error;
    EXPECT_FALSE(LibraryModelVersions::migrateStore(fixture, testVersions(), 0, occupied, &error));
    EXPECT_EQ(testsupport::readFile(occupied), QByteArray("mine"));
}

// A library saved before items stored their sort keys: the upgrade works
// out every item's keys, and the list sorts on them as it sorted before.
TEST(LibraryModelVersions, AnUpgradedLibraryHasEveryItemsSortKeysAndSortsAsBefore)
{
    testsupport::IsolatedHome home;
    // Sorting depends on a locale shared by the whole process, so it is fixed for the order
    // expected below and set back to the default at the end.
    QUHelpWithSorting::setLocale(QLocale(QStringLiteral("en_US")));
    // The version is found by its identifier rather than by a position, so the test keeps its
    // meaning when the table grows.
    const QString upgraded =
        upgradedFixture(indexOfVersion(QStringLiteral("Library 2")), home.filePath(QStringLiteral("sorting")));
    ASSERT_FALSE(upgraded.isEmpty());
    OpenLibrary library(upgraded, QULibraryManagedObjectContext::managedObjectModel());
    ASSERT_TRUE(library.opened);
    const QList<ManagedObject*> items = library.all(QUMediumEntityName);
    ASSERT_EQ(items.size(), qsizetype(std::size(libraryfixture::Items) + std::size(libraryfixture::SortingItems)));

    for (ManagedObject* item : items) {
        const QUMediaSortKeys::Sources sources = QUMediaSortKeys::sourcesOf(*item);
        SCOPED_TRACE(sources.title.toStdString());
        for (const QString& key : QUMediaSortKeys::storedKeys()) {
            // The primitive value is what the upgrade stored; the other side is worked out now
            // from the item's own title, creators and series. The two must agree for each stored
            // key.
            EXPECT_EQ(item->primitiveValueForKey(key), QUMediaSortKeys::valueOfStoredKey(key, sources))
                << key.toStdString();
            // Every item has a title; only one without creators has no
            // creators keys.
            EXPECT_EQ(item->primitiveValueForKey(key).toString().isEmpty(),
                      sources.creators.isEmpty() && key.startsWith(QStringLiteral("creators")))
                << key.toStdString();
        }
    }
    // Reads one stored key of the item with the given title. A missing item gives an empty string,
    // which then fails the comparison.
    const auto valueOf = [&library](const char* title, const QString& key) {
        ManagedObject* item = library.only(QUMediumEntityName, QStringLiteral("title"), text(title));
        return item ? item->primitiveValueForKey(key).toString() : QString();
    };
    // A leading article moves behind the rest of the title after a comma, so "The Wall" is filed
    // under W. The next two lines show the same for French and German articles, even with an
    // English locale set.
    EXPECT_EQ(valueOf("The Wall", QUMediaTitleForSortingAttributeKey), QStringLiteral("Wall, The"));
    EXPECT_EQ(valueOf("Le Monde", QUMediaTitleForSortingAttributeKey), QStringLiteral("Monde, Le"));
    EXPECT_EQ(valueOf("Die Welt", QUMediaTitleForSortingAttributeKey), QStringLiteral("Welt, Die"));
    // The series name is followed by the volume number with leading zeros, so 004 comes before 010
    // even when compared character by character.
    EXPECT_EQ(valueOf("Mort", QUMediaSeriesSingularStringForSortingAttributeKey), QStringLiteral("Discworld      004"));
    EXPECT_EQ(valueOf("Abbey Road", QUMediaCreatorsCompositeStringForSortingAttributeKey),
              QStringLiteral("Beatles, The"));
    // The folded key is in small letters, with the last name first and one creator to a line.
    EXPECT_EQ(valueOf("Eric", QUMediaCreatorsCompositeStringForSortingFoldedAttributeKey),
              QStringLiteral("pratchett, terry\nkirby, josh"));

    // Unlike titlesOf, this keeps the order of the list, since the order is what is being tested.
    const auto titles = [](const QList<ManagedObject*>& objects) {
        QStringList result;
        for (const ManagedObject* object : objects)
            result.append(object->valueForKey(QStringLiteral("title")).toString());
        return result;
    };
    QList<ManagedObject*> byTitle = items;
    // The caller asks for title; the helper turns that descriptor into ones on the stored sort
    // keys, which are then used for sorting.
    SortDescriptor::sort(
        byTitle,
        QUAbstractAmazonAttributesHolderManagedObject::forSortingSuffixedSortDescriptorsFromSortDescriptors(
            {SortDescriptor(QStringLiteral("title"), true, SortDescriptor::Comparator::CaseInsensitive)}));
    // The list shows the rules at work: "The Colour of Magic" sorts under C, "Part 2" comes before
    // "Part 10" because numbers compare by value, and "apple pie" and the title with an accented
    // capital follow all titles that sort under a plain capital letter.
    EXPECT_EQ(titles(byTitle),
              (QStringList{"Abbey Road", "Alien", "The Colour of Magic", "Dune", "Eric", "Guards! Guards!",
                           "Kind of Blue", "Le Monde", "Mort", "Part 2", "Part 10", "Tetris", "The Wall", "Die Welt",
                           "apple pie", QStringLiteral("\u00c9t\u00e9 indien")}));

    // Each column in both directions, against the order the keys worked
    // out from the values give with the comparison the list used so far.
    struct Column {
        // Holds the attribute a column sorts by, the function that works out its sort key and the
        // comparison for two such keys.
        const char* key;
        QString (*workedOut)(const QUMediaSortKeys::Sources&);
        int (*compare)(const QString&, const QString&);
    };
    const Column columns[] = {
        {"title", &QUMediaSortKeys::titleForSorting, &ValueComparison::compareNumeric},
        {"seriesSingularString", &QUMediaSortKeys::seriesSingularStringForSorting, &ValueComparison::compareNumeric},
        {"creatorsCompositeString", &QUMediaSortKeys::creatorsCompositeStringForSorting,
         [](const QString& a, const QString& b) {
             // An item without creators is compared as having no value at all, not as having an
             // empty text, because the two need not sort alike.
             return ValueComparison::sortCompare(a.isEmpty() ? QVariant() : QVariant(a),
                                                 b.isEmpty() ? QVariant() : QVariant(b),
                                                 ValueComparison::CaseInsensitive);
         }},
    };
    for (const Column& column : columns) {
        for (const bool ascending : {true, false}) {
            SCOPED_TRACE(std::string(column.key) + (ascending ? " ascending" : " descending"));
            QList<ManagedObject*> expected = items;
            // Starts from the same list as the sort under test, and a stable sort leaves items
            // with equal keys in that order. Descending turns the comparison round instead of
            // reversing the result, so ties keep their order in both directions.
            std::stable_sort(expected.begin(), expected.end(), [&](ManagedObject* a, ManagedObject* b) {
                const int c = column.compare(column.workedOut(QUMediaSortKeys::sourcesOf(*a)),
                                             column.workedOut(QUMediaSortKeys::sourcesOf(*b)));
                return ascending ? c < 0 : c > 0;
            });
            QList<ManagedObject*> sorted = items;
            SortDescriptor::sort(
                sorted,
                QUAbstractAmazonAttributesHolderManagedObject::forSortingSuffixedSortDescriptorsFromSortDescriptors(
                    {SortDescriptor(QString::fromLatin1(column.key), ascending,
                                    SortDescriptor::Comparator::CaseInsensitive)}));
            EXPECT_EQ(titles(sorted), titles(expected));
        }
    }
    // Undoes the change to the shared locale, so that tests run later in the same process don't
    // depend on this one.
    QUHelpWithSorting::setLocale(QLocale());
}

// Upgrades a library whose version had no mirrored albums, adds an album with one track, and reads
// both back from the file.
TEST(LibraryModelVersions, ALibraryFromBeforeTheMusicPlayerMirrorTakesMirroredAlbumsOnceUpgraded)
{
    testsupport::IsolatedHome home;
    const QString upgraded =
        upgradedFixture(indexOfVersion(QStringLiteral("Library 3")), home.filePath(QStringLiteral("mirror")));
    ASSERT_FALSE(upgraded.isEmpty());
    Error error;
    {
        OpenLibrary library(upgraded, QULibraryManagedObjectContext::managedObjectModel());
        ASSERT_TRUE(library.opened);
        // The version this library comes from did not store lent dates, so the loan is expected
        // without one.
        expectFixtureContents(library, false);
        // The upgrade must bring the entity into the library without inventing any objects for it.
        EXPECT_TRUE(library.all(QUiTunesAbstractCollectionEntityName).isEmpty());
        auto* album = dynamic_cast<QUiTunesAbstractCollectionMedia*>(
            library.context->insertNewObject(QUiTunesAbstractCollectionEntityName));
        ASSERT_TRUE(album);
        album->setValueForKey(QUiTunesAlbumMediumType, QStringLiteral("type"));
        album->setValueForKey(QStringLiteral("joni*blue"), QUiTunesAbstractCollectionKeyAttributeKey);
        ManagedObject* track = library.context->insertNewObject(QUiTunesTrackEntityName);
        track->setValueForKey(QStringLiteral("Blue"), QUiTunesTrackAlbumKey);
        track->setValueForKey(QStringLiteral("A1"), QUiTunesTrackPersistentIDKey);
        // The track has to be linked before the album is updated, as the album takes its
        // attributes from its tracks. No title is set on the album here; the "Blue" expected after
        // reopening comes from the track's album name.
        track->setToOne(album, QUiTunesTrackCollectionRelationshipKey);
        album->updateAttributesFromITunesTracks();
        ASSERT_TRUE(library.context->save(&error)) << error.toString().toStdString();
    }
    // The first library was closed at the end of the block, so everything checked from here on was
    // read from the file and not from objects still in memory.
    OpenLibrary library(upgraded, QULibraryManagedObjectContext::managedObjectModel());
    ASSERT_TRUE(library.opened);
    // The old items and the album, which is an item too.
    EXPECT_EQ(library.all(QUMediumEntityName).size(),
              qsizetype(std::size(libraryfixture::Items) + std::size(libraryfixture::SortingItems)) + 1);
    const QList<ManagedObject*> albums = library.all(QUiTunesAbstractCollectionEntityName);
    ASSERT_EQ(albums.size(), 1);
    EXPECT_EQ(albums.first()->valueForKey(QStringLiteral("title")).toString(), QStringLiteral("Blue"));
    ASSERT_EQ(albums.first()->toMany(QUiTunesAbstractCollectionTracksRelationshipKey).size(), 1);
    // Every track attribute names the player's key it mirrors.
    const EntityDescription* trackEntity =
        QULibraryManagedObjectContext::managedObjectModel()->entityNamed(QUiTunesTrackEntityName);
    ASSERT_TRUE(trackEntity);
    for (const AttributeDescription* attribute : trackEntity->attributes()) {
        // Skips attributes inherited from a superentity, which have no counterpart in the player
        // and so need not name one.
        if (attribute->entity() == trackEntity) {
            EXPECT_FALSE(attribute->userInfo().value(QUShadowsiTunesAttributeUserInfoKey).toString().isEmpty())
                << attribute->name().toStdString();
        }
    }
}

// Covers both kinds of loan in one upgraded library: the old one must stay without a date, and a
// new one must get the current time and keep it through a save.
TEST(LibraryModelVersions, LoansOfALibraryFromBeforeLentDatesHaveNoneAndNewLoansTakeOne)
{
    testsupport::IsolatedHome home;
    // Searches from the newest version back, so this is the last one whose loans have no date.
    // With a table of five the next check expects index 3.
    const qsizetype before = lastVersionWhere([](const Version& version) { return !storesLentDates(version); });
    ASSERT_EQ(before, LibraryModelVersions::versions().size() - 2)
        << "the version just before the current one has no lent dates";
    const QString upgraded = upgradedFixture(before, home.filePath(QStringLiteral("lent")));
    ASSERT_FALSE(upgraded.isEmpty());
    Error error;
    // One second early, so that a date cut to whole seconds still passes: with a start of
    // 12:00:04.7, a loan made at 12:00:05.7 and kept as 12:00:05 is not before it.
    const QDateTime start = QDateTime::currentDateTime().addSecs(-1);
    {
        OpenLibrary library(upgraded, QULibraryManagedObjectContext::managedObjectModel());
        ASSERT_TRUE(library.opened);
        // The old loan: when it began was never recorded, so it has no date.
        const QList<ManagedObject*> loans = library.all(QULoanEntityName);
        ASSERT_EQ(loans.size(), 1);
        auto* kept = dynamic_cast<QULoan*>(loans.first());
        ASSERT_TRUE(kept);
        EXPECT_FALSE(kept->lentDate().isValid());
        // A missing key and an empty value both read as an invalid QVariant, so either way the
        // record shows no made-up date.
        EXPECT_FALSE(kept->attributeDictionary().value(QULoanLentDateAttributeKey).isValid());
        // An item lent now is lent today, and the library saves.
        auto* medium = dynamic_cast<QUAbstractManagedObject*>(
            library.only(QUMediumEntityName, QStringLiteral("title"), QStringLiteral("Alien")));
        ASSERT_TRUE(medium);
        // Lends a second item to the friend who already has the old loan, so no new friend is
        // needed.
        QULoan* made = QULoan::loanWithMedium(medium, kept->borrower(), false);
        ASSERT_TRUE(made);
        // The lent date is not passed in, so the loan must have set it itself; it has to lie
        // between the start of the test and now.
        EXPECT_GE(made->lentDate(), start);
        EXPECT_LE(made->lentDate(), QDateTime::currentDateTime());
        ASSERT_TRUE(library.context->save(&error)) << error.toString().toStdString();
    }
    OpenLibrary library(upgraded, QULibraryManagedObjectContext::managedObjectModel());
    ASSERT_TRUE(library.opened);
    auto* alien =
        dynamic_cast<QUMedia*>(library.only(QUMediumEntityName, QStringLiteral("title"), QStringLiteral("Alien")));
    ASSERT_TRUE(alien);
    // Reached through the item this time, which also shows that the relationship from the item to
    // its new loan was saved.
    auto* loan = dynamic_cast<QULoan*>(alien->toOne(QUMediaLoanRelationshipKey));
    ASSERT_TRUE(loan);
    EXPECT_GE(loan->lentDate(), start) << "stored";
    auto* dune = library.only(QUMediumEntityName, QStringLiteral("title"), QStringLiteral("Dune"));
    ASSERT_TRUE(dune);
    // The old loan is checked again after the save and reopening, as storing the new one must not
    // have given it a date.
    auto* oldLoan = dynamic_cast<QULoan*>(dune->toOne(QUMediaLoanRelationshipKey));
    ASSERT_TRUE(oldLoan);
    EXPECT_FALSE(oldLoan->lentDate().isValid());
}
