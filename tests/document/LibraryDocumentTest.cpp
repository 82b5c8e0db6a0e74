/*
 * Runs a library document against real files in a private home, from creating or converting the
 * file to closing it. Opening tests look at the file and at the alerts the recording interface
 * collects; an answer must be set before the call that asks. Upgrade tests first write a file with
 * an old model, then open it with a newer one and compare bytes and contents. Helper tests add
 * recording helpers that share one journal, which shows who was told what and in which order. The
 * document owns its helpers, so a journal must outlive it.
 */
#include "LibraryDocumentTestSupport.h"

#include "../model/fixture/LibraryFixtureContents.h"

#include "EntityDescription.h"
#include "FetchRequest.h"
#include "ItemMetadataFiles.h"
#include "LibraryModel.h"
#include "LibraryModelVersions.h"
#include "ManagedObject.h"
#include "ManagedObjectModel.h"
#include "MappingModel.h"
#include "NotificationCenter.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "QUPersistentStoreCoordinator.h"
#include "QURecommendationManagedObject.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>

using namespace documenttest;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// Written out in full instead of being asked of the document, so a change of the default folder or
// file name makes the opening tests fail.
QString libraryFile(const testsupport::IsolatedHome& home)
{
    return home.filePath(QStringLiteral(".local/share/Quindle Library 2/Quindle Library Items.quindleLibrary2"));
}

// The sqlite3 shell's answer to a query on a file, or the empty string when
// the shell is missing.
QString sqlite(const QString& path, const QString& query)
{
    // A query that fails also gives an empty string, since only standard output is returned. A
    // caller that expects text has to ask haveProgram() itself first.
    if (!testsupport::haveProgram(QStringLiteral("sqlite3")))
        return {};
    return QString::fromUtf8(testsupport::run(QStringLiteral("sqlite3"), {path, query}).standardOutput).trimmed();
}

// Plays one turn of the event loop: posted events are delivered first, then whatever else is
// waiting. The document's delayed save needs this, as no loop runs during a test.
void endEvent()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

}  // namespace

// Opening

using LibraryDocumentOpening = DocumentFixture;

TEST_F(LibraryDocumentOpening, ANewLibraryIsCreatedInTheDataFolderAndKnownAgainOnReopening)
{
    ASSERT_FALSE(QFileInfo::exists(libraryFile(home)));
    openDocument();
    EXPECT_TRUE(document->isBrandNewLibrary());
    EXPECT_EQ(document->fileName(), libraryFile(home));
    EXPECT_TRUE(QFileInfo::exists(libraryFile(home)));
    EXPECT_EQ(document->scannerLogPath(),
              QFileInfo(libraryFile(home)).dir().filePath(QStringLiteral("Scanned UPCs Log.txt")));
    // Kept to compare after reopening: the same identifier means the same store was found again,
    // not a new one made in its place.
    const QString uuid = document->uuidString();
    EXPECT_FALSE(uuid.isEmpty());
    document->libraryManagedObjectContext()
        ->insertNewObject(QUMediumEntityName)
        ->setValueForKey(QStringLiteral("Kept"), QStringLiteral("title"));
    // The new medium is not saved by hand; closing has to do it. Destroying the document as well
    // lets go of the file before another program looks at it.
    document->close();
    document.reset();

    if (testsupport::haveProgram(QStringLiteral("sqlite3"))) {
        EXPECT_EQ(sqlite(libraryFile(home), QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
    }

    openDocument();
    EXPECT_FALSE(document->isBrandNewLibrary());
    EXPECT_EQ(document->uuidString(), uuid);
    // Nothing is carried over in memory, so the one medium found here was read from the file.
    const QList<ManagedObject*> media =
        document->libraryManagedObjectContext()->executeFetchRequest(FetchRequest(QUMediumEntityName));
    ASSERT_EQ(media.size(), 1);
    EXPECT_EQ(media.first()->valueForKey(QStringLiteral("title")).toString(), QStringLiteral("Kept"));
    EXPECT_TRUE(ui.alerts.isEmpty());
}

TEST_F(LibraryDocumentOpening, ABrandNewLibraryFirstShownDropsTheMetadataFilesOfAnEarlierOne)
{
    const QString stale = QDir(ItemMetadataFiles::standardDirectory()).filePath(QStringLiteral("earlier.quindle2book"));
    // The assertions inside return from the lambda only, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    auto leaveStaleFile = [&] {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(stale).path()));
        ASSERT_TRUE(writeFile(stale, "from an earlier library"));
    };
    ASSERT_NO_FATAL_FAILURE(leaveStaleFile());
    openDocument();
    ASSERT_TRUE(document->isBrandNewLibrary());
    EXPECT_TRUE(QFileInfo::exists(stale));  // opening alone leaves them
    int requests = 0;
    QObject::connect(document.get(), &LibraryDocument::showWindowsRequested, [&] { ++requests; });

    // The first showing of a brand-new library does the clearing. It also emits the request for
    // windows, which is counted apart from the clearing because the second showing must do one
    // without the other.
    document->showWindows();
    EXPECT_EQ(requests, 1);
    EXPECT_FALSE(QFileInfo::exists(stale));
    EXPECT_TRUE(document->hasLoadedNib());
    // Shown again (an item opened from outside): brought forward only.
    ASSERT_NO_FATAL_FAILURE(leaveStaleFile());
    document->showWindows();
    EXPECT_EQ(requests, 2);
    EXPECT_TRUE(QFileInfo::exists(stale));

    // A library that existed before keeps the files it has.
    document->close();
    // A second document over the same folder. The file now exists, so the library is no longer
    // brand new and even its first showing must leave the metadata files alone.
    openDocument();
    ASSERT_FALSE(document->isBrandNewLibrary());
    document->showWindows();
    EXPECT_TRUE(QFileInfo::exists(stale));
    EXPECT_TRUE(ui.alerts.isEmpty());
}

TEST_F(LibraryDocumentOpening, AFileThatIsNoLibraryIsReportedAndLeftAlone)
{
    QDir().mkpath(QFileInfo(libraryFile(home)).path());
    const QByteArray junk = "this is not a library, just some text that happens to sit there\n";
    ASSERT_TRUE(writeFile(libraryFile(home), junk));
    // Not openDocument(), which expects open() to succeed.
    makeDocument();
    // Set ahead of open(), because the alert is raised and answered while open() is still running.
    ui.answer = 1;  // Quit, rather than repair or restore
    EXPECT_FALSE(document->open());
    EXPECT_FALSE(document->isOpen());
    ASSERT_EQ(ui.alerts.size(), 1);
    EXPECT_EQ(ui.alerts.first().style, UserInterface::AlertStyle::Critical);
    EXPECT_EQ(ui.alerts.first().messageText,
              QStringLiteral("The library file “%1” is damaged.").arg(libraryFile(home)));
    // Byte for byte as before: neither the attempt to open nor the refusal may write to the file.
    EXPECT_EQ(readFile(libraryFile(home)), junk);
    // A document that did not open takes no scans.
    document->scannerSawString(QStringLiteral("9780140449136"));
    EXPECT_FALSE(
        QFileInfo::exists(QFileInfo(libraryFile(home)).dir().filePath(QStringLiteral("Scanned UPCs Log.txt"))));
}

// Works on copies, one folder for each version, so that converting one library touches neither the
// checked-in file nor the next round.
TEST_F(LibraryDocumentOpening, TheCheckedInLibraryOfEveryModelVersionOpensWithItsItemsAndLoans)
{
    using namespace libraryfixture;
    const QList<LibraryModelVersions::Version>& versions = LibraryModelVersions::versions();
    for (qsizetype i = 0; i < versions.size(); ++i) {
        const QString identifier = versions.at(i).identifier;
        SCOPED_TRACE(identifier.toStdString());
        const QString fixture = testsupport::dataPath(dataPathOfVersion(identifier));
        const QString folder = home.filePath(QStringLiteral("library-%1").arg(i));
        const QString path = QDir(folder).filePath(LibraryDocument::librarySQLFileName());
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(QFile::copy(fixture, path)) << fixture.toStdString();
        // QFile::copy() also copies the permissions, and a checked-in file may be read-only. The
        // document needs to write to convert it.
        QFile(path).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        // Read from the copy before the document opens it. The identifier has to survive the
        // conversion, so it is compared with the document's afterwards.
        const QString storeIdentifier = PersistentStoreCoordinator::metadataForPersistentStoreAtPath(path)
                                            ->value(PersistentStore::UUIDKey)
                                            .toString();

        makeDocument();
        // Must come before open(), which looks for the library file in this folder.
        document->setLibraryFolder(folder);
        Error error;
        ASSERT_TRUE(document->open(&error)) << error.toString().toStdString();
        EXPECT_FALSE(document->isBrandNewLibrary());
        EXPECT_EQ(document->uuidString(), storeIdentifier);
        QStringList titles;
        for (const QUMedia* medium : document->media())
            titles.append(medium->valueForKey(QStringLiteral("title")).toString());
        // Both lists are sorted because the order of media() is not part of what is tested.
        titles.sort();
        QStringList expected;
        for (const Item& item : Items)
            expected.append(QString::fromUtf8(item.title));
        for (const SortingItem& item : SortingItems)
            expected.append(QString::fromUtf8(item.title));
        expected.sort();
        EXPECT_EQ(titles, expected);
        const QList<ManagedObject*> loans =
            document->libraryManagedObjectContext()->executeFetchRequest(FetchRequest(QStringLiteral("Loan")));
        ASSERT_EQ(loans.size(), 1);
        EXPECT_EQ(loans.first()->valueForKeyPath(QStringLiteral("medium.title")).toString(),
                  QString::fromUtf8(LentTitle));
        EXPECT_EQ(loans.first()->valueForKeyPath(QStringLiteral("borrower.firstName")).toString(),
                  QString::fromUtf8(FriendFirstName));
        // The checked-in libraries were written when the column indexes
        // listed every row; opened, they list only the rows with a value.
        const testsupport::ProcessResult indexes =
            testsupport::run(QStringLiteral("sqlite3"),
                             {path,
                              QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index' AND name "
                                             "LIKE 'Z_I_%' AND name NOT LIKE '%Z_ENT' AND sql NOT LIKE "
                                             "'% IS NOT NULL';")});
        // The query lists column indexes whose SQL does not end in IS NOT NULL, leaving out the
        // entity indexes ending in Z_ENT. Empty output therefore means no full index is left.
        EXPECT_EQ(indexes.standardOutput.trimmed(), QByteArray()) << indexes.standardError.toStdString();
        document.reset();
    }
    // Alerts are not cleared between rounds, so this one check covers the opening of all versions.
    EXPECT_TRUE(ui.alerts.isEmpty());
}

// Upgrading from older model versions: notes gain a page count in 1.7 and
// a mark in 2.0, which its step fills from the page count.

namespace {

const QString NoteEntity = QStringLiteral("Note");

// The shape every version starts from. It has to run before addPages() and addMark(), which look
// the entity up by name and use the result without a check.
void defineOldNote(ManagedObjectModel& model)
{
    EntityDescription& note = model.addEntity(NoteEntity);
    note.setSuperentityName(QUAbstractManagedObjectEntityName);
    note.addAttribute(QStringLiteral("text"), AttributeDescription::Type::String);
}

void addPages(ManagedObjectModel& model)
{
    model.entityNamed(NoteEntity)->addAttribute(QStringLiteral("pages"), AttributeDescription::Type::Integer32);
}

void addMark(ManagedObjectModel& model)
{
    model.entityNamed(NoteEntity)->addAttribute(QStringLiteral("mark"), AttributeDescription::Type::String);
}

// The inferred mapping carries over what both models share, such as the text. The new attribute
// has no source, so it gets the constant 7, a value the tests can recognize later.
MappingModel pagesStep(const ManagedObjectModel& source, const ManagedObjectModel& destination)
{
    MappingModel mapping = LibraryModelVersions::inferredMapping(source, destination);
    mapping.entityMappingNamed(QStringLiteral("NoteToNote"))
        ->addAttributeMapping(QStringLiteral("pages"), EntityMapping::Expression::constant(7));
    return mapping;
}

// Reads the source's page count, which exists only once pagesStep() has run. The integer 7 ends up
// as the string "7", as the mark is a string attribute.
MappingModel markStep(const ManagedObjectModel& source, const ManagedObjectModel& destination)
{
    MappingModel mapping = LibraryModelVersions::inferredMapping(source, destination);
    mapping.entityMappingNamed(QStringLiteral("NoteToNote"))
        ->addAttributeMapping(QStringLiteral("mark"),
                              EntityMapping::Expression::sourceKeyPath(QStringLiteral("pages")));
    return mapping;
}

// Ordered from oldest to newest; SetUp() relies on this when it takes the first and last. The
// mapping in an entry leads to the entry after it, so the last one has none. Each model repeats
// the definitions of the one before and adds one more.
QList<LibraryModelVersions::Version> noteVersions()
{
    using Classes = QList<LibraryModel::EntityClass>;
    return {
        {QStringLiteral("Library 1.5"),
         [] {
             return Classes{{&defineOldNote, nullptr}};
         },
         &pagesStep},
        {QStringLiteral("Library 1.7"),
         [] {
             return Classes{{&defineOldNote, nullptr}, {&addPages, nullptr}};
         },
         &markStep},
        {QStringLiteral("Library 2.0"),
         [] {
             return Classes{{&defineOldNote, nullptr}, {&addPages, nullptr}, {&addMark, nullptr}};
         },
         {}},
    };
}

}  // namespace

// Starts each test with a library file of the oldest version holding one note. A test then calls
// prepare() and opens the document itself, which leaves room to damage the version list or replace
// the file mover in between.
class LibraryDocumentUpgrade : public DocumentFixture {
protected:
    void SetUp() override
    {
        oldModel = versions.first().build();
        newModel = versions.last().build();
        QDir().mkpath(QFileInfo(libraryFile(home)).path());
        // Coordinator and context are local and end with SetUp(), the context first. The tests
        // thus read and open a file that no other store object is holding.
        QUPersistentStoreCoordinator coordinator(oldModel);
        Error error;
        ASSERT_TRUE(coordinator.addPersistentStore(PersistentStore::Type::Sqlite, libraryFile(home), {}, &error))
            << error.toString().toStdString();
        ManagedObjectContext context(&coordinator);
        context.insertNewObject(NoteEntity)->setValueForKey(QStringLiteral("old words"), QStringLiteral("text"));
        ASSERT_TRUE(context.save(&error)) << error.toString().toStdString();
    }

    // Copies the version list as it stands now, so a test that alters `versions` must do so before
    // calling this. Without versions, mid(2) leaves just "Library 2.0", and the file's own version
    // 1.5 is then unknown.
    LibraryDocument* prepare(bool withVersions = true)
    {
        makeDocument();
        document->setManagedObjectModel(newModel);
        document->setModelVersions(withVersions ? versions : versions.mid(2));
        return document.get();
    }

    // Files made by an upgrade sit beside the library and are named after it: the full file name,
    // a dot, today's date and the suffix.
    QString dated(const QString& suffix) const
    {
        return libraryFile(home) + u'.' + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")) + suffix;
    }
    QString conversionPath() const { return dated(QStringLiteral(".libraryConversionInProcess")); }
    // The dot of a version number turns into an underscore, so "Library 1.5" appears as "Library
    // 1_5" in the name.
    QString backupPath() const { return dated(QStringLiteral(".vLibrary 1_5-before-upgrade-to-vLibrary 2_0")); }

    QList<LibraryModelVersions::Version> versions = noteVersions();
    std::shared_ptr<ManagedObjectModel> oldModel;
    std::shared_ptr<ManagedObjectModel> newModel;
};

TEST_F(LibraryDocumentUpgrade, AnOlderFileIsConvertedAndTheOriginalKeptBeside)
{
    // A conversion cut short earlier the same day is cleared first.
    ASSERT_TRUE(writeFile(conversionPath(), "left over"));
    // Read before opening, because afterwards this path holds the converted file. The backup must
    // match these bytes exactly.
    const QByteArray original = readFile(libraryFile(home));
    ASSERT_TRUE(prepare()->open());
    EXPECT_TRUE(ui.alerts.isEmpty());
    EXPECT_FALSE(document->isBrandNewLibrary());
    const QList<ManagedObject*> notes =
        document->libraryManagedObjectContext()->executeFetchRequest(FetchRequest(QStringLiteral("Note")));
    ASSERT_EQ(notes.size(), 1);
    EXPECT_EQ(notes.first()->valueForKey(QStringLiteral("text")).toString(), QStringLiteral("old words"));
    // Both steps ran, in order.
    EXPECT_EQ(notes.first()->valueForKey(QStringLiteral("pages")).toInt(), 7);
    // Proof of the order: the first step wrote 7 into the pages and the second copied it here. Run
    // on the 1.5 file directly, the second step would have had no pages to read.
    EXPECT_EQ(notes.first()->valueForKey(QStringLiteral("mark")).toString(), QStringLiteral("7"));
    EXPECT_FALSE(QFileInfo::exists(conversionPath()));
    EXPECT_EQ(readFile(backupPath()), original);

    // The upgrade ran on a worker under the progress panel, which it took
    // down at the end; it cannot be cancelled half way.
    ASSERT_EQ(ui.progressPanels.size(), 1);
    EXPECT_EQ(ui.progressPanels.first().title, QStringLiteral("Upgrading your library..."));
    EXPECT_FALSE(ui.progressPanels.first().cancellable);
    EXPECT_TRUE(ui.progresses.first()->isFinished());
}

TEST_F(LibraryDocumentUpgrade, AVersionWithoutItsStepCannotBeUpgradedAndTheFileStaysAsItWas)
{
    const QByteArray original = readFile(libraryFile(home));
    // Breaks the chain in its second link: 1.5 to 1.7 still has a step, 1.7 to 2.0 has none. The
    // message nevertheless names both ends of the whole upgrade, not the link that is lacking.
    versions[1].mappingToNext = {};
    EXPECT_FALSE(prepare()->open());
    ASSERT_EQ(ui.alerts.size(), 1);
    EXPECT_TRUE(ui.alerts.first().informativeText.contains(
        QStringLiteral("from version 'Library 1.5' to version 'Library 2.0'")))
        << ui.alerts.first().informativeText.toStdString();
    EXPECT_EQ(readFile(libraryFile(home)), original);
    // Even though the first step could have been done, no half-converted file may stay behind.
    EXPECT_FALSE(QFileInfo::exists(conversionPath()));
}

TEST_F(LibraryDocumentUpgrade, WhenTheNewFileCannotTakeItsPlaceTheOriginalComesBack)
{
    const QByteArray original = readFile(libraryFile(home));
    prepare();
    QStringList moves;
    // Refuses every move that starts from the conversion file and performs the others for real.
    // Moving the original aside therefore works, putting the new file in its place fails, and
    // moving the original back works again. The prefix test also catches files whose names extend
    // the conversion path.
    document->setFileMover([&](const QString& from, const QString& to) {
        moves.append(QFileInfo(from).fileName());
        if (from.startsWith(conversionPath())) {
            // Set as a failing rename() would set it when source and target are on different file
            // systems.
            errno = EXDEV;
            return false;
        }
        return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
    });
    EXPECT_FALSE(document->open());
    EXPECT_GE(moves.size(), 3);  // aside, the failed move into place, back
    EXPECT_EQ(readFile(libraryFile(home)), original);
    EXPECT_FALSE(QFileInfo::exists(conversionPath()));
    // Gone because the backup was moved back, not copied.
    EXPECT_FALSE(QFileInfo::exists(backupPath()));
    ASSERT_EQ(ui.alerts.size(), 1);
    EXPECT_EQ(ui.alerts.first().messageText, QStringLiteral("Your Library Cannot be Upgraded"));
    EXPECT_EQ(ui.alerts.first().buttons, QStringList{QStringLiteral("Quit")});
    EXPECT_TRUE(ui.alerts.first().informativeText.contains(QStringLiteral("Here is my debugging information.")));

    // The original still opens with the program that wrote it.
    QUPersistentStoreCoordinator coordinator(oldModel);
    Error error;
    EXPECT_TRUE(coordinator.addPersistentStore(PersistentStore::Type::Sqlite, libraryFile(home), {}, &error))
        << error.toString().toStdString();
}

TEST_F(LibraryDocumentUpgrade, AFileOfAVersionWeDoNotKnowCannotBeUpgradedAndStaysAsItWas)
{
    const QByteArray original = readFile(libraryFile(home));
    // With 1.5 missing from the list the document cannot tell what the file is. That gives another
    // explanation than a known version without a step, under the same alert title.
    EXPECT_FALSE(prepare(false)->open());
    ASSERT_EQ(ui.alerts.size(), 1);
    EXPECT_EQ(ui.alerts.first().messageText, QStringLiteral("Your Library Cannot be Upgraded"));
    EXPECT_TRUE(ui.alerts.first().informativeText.contains(QStringLiteral("is not in a format I recognize")));
    EXPECT_EQ(readFile(libraryFile(home)), original);
    EXPECT_FALSE(QFileInfo::exists(conversionPath()));
}

// Helpers and notifications

using LibraryDocumentHelpers = DocumentFixture;

TEST_F(LibraryDocumentHelpers, EveryHelperHearsTheChangesAndSavesOfTheLibrary)
{
    openDocument();
    QStringList journal;
    document->addHelper(new RecordingHelper(QStringLiteral("a"), &journal));
    document->addHelper(new RecordingHelper(QStringLiteral("b"), &journal));
    int mediaChanges = 0;
    const NotificationCenter::Token token = NotificationCenter::defaultCenter().addObserver(
        QUSomeMediaDidChangeNotification, nullptr, nullptr, [&](const Notification&) { ++mediaChanges; });

    QULibraryManagedObjectContext* context = document->libraryManagedObjectContext();
    ManagedObject* medium = context->insertNewObject(QUMediumEntityName);
    context->insertNewObject(QUMediumEntityName);
    // Both inserts are reported in one batch: the journal's numbers are inserted, updated and
    // deleted objects, so each helper hears "2/0/0" once rather than "1/0/0" twice.
    context->processPendingChanges();
    // The helpers may be told in either order; sorting keeps the comparison free of it.
    journal.sort();
    EXPECT_EQ(journal, (QStringList{QStringLiteral("a change 2/0/0"), QStringLiteral("b change 2/0/0")}));
    // One notification for the batch, not one for each medium.
    EXPECT_EQ(mediaChanges, 1);

    // The change is saved on its own shortly after.
    journal.clear();
    endEvent();
    EXPECT_TRUE(journal.contains(QStringLiteral("a save 2/0/0"))) << journal.join(u'|').toStdString();
    EXPECT_TRUE(journal.contains(QStringLiteral("b save 2/0/0")));
    EXPECT_FALSE(context->hasChanges());

    journal.clear();
    medium->setValueForKey(QStringLiteral("Changed"), QStringLiteral("title"));
    // This time processPendingChanges() is not called. The turn of the event loop has to bring
    // both the report of the change and the save.
    endEvent();
    EXPECT_TRUE(journal.contains(QStringLiteral("a change 0/1/0"))) << journal.join(u'|').toStdString();
    EXPECT_TRUE(journal.contains(QStringLiteral("a save 0/1/0")));
    EXPECT_GE(mediaChanges, 2);
    // The observer writes to a local counter, so it has to be gone before the test returns.
    NotificationCenter::defaultCenter().removeObserver(token);
    document.reset();  // before the journal goes
}

TEST_F(LibraryDocumentHelpers, AnActionGoesToTheHelperThatAnswersIt)
{
    openDocument();
    QStringList journal;
    document->addHelper(new RecordingHelper(QStringLiteral("shelves"), &journal, {QStringLiteral("addNewShelf:")}));
    document->addHelper(new RecordingHelper(QStringLiteral("media"), &journal, {QStringLiteral("delete:")}));

    struct Case {
        const char* action;
        bool performed;
        // Three answers are possible: enabled, disabled, or no value when no helper knows the
        // action. The last must stay distinct from a plain false.
        std::optional<bool> enabled;
        const char* heard;
    };
    const Case cases[] = {
        {"addNewShelf:", true, true, "shelves addNewShelf: x"},
        {"delete:", true, true, "media delete: x"},
        {"nobodysAction:", false, std::nullopt, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        journal.clear();
        EXPECT_EQ(document->validateUserInterfaceItem(QString::fromLatin1(c.action)), c.enabled);
        EXPECT_EQ(document->performAction(QString::fromLatin1(c.action), QStringLiteral("x")), c.performed);
        // The whole journal is compared, which also shows that the other helper heard nothing. For
        // "addNewShelf:" it holds just "shelves addNewShelf: x", made of the helper's name, the
        // action and the sender.
        EXPECT_EQ(journal, c.heard ? QStringList{QString::fromLatin1(c.heard)} : QStringList{});
    }
    document.reset();  // before the journal goes
}

TEST_F(LibraryDocumentHelpers, ClosingSavesThenInvalidatesAndDropsEveryHelper)
{
    openDocument();
    QStringList journal;
    document->addHelper(new RecordingHelper(QStringLiteral("a"), &journal));
    document->libraryManagedObjectContext()
        ->insertNewObject(QUMediumEntityName)
        ->setValueForKey(QStringLiteral("Unsaved"), QStringLiteral("title"));
    bool closedSignal = false;
    QObject::connect(document.get(), &LibraryDocument::closed, [&] { closedSignal = true; });

    document->close();
    EXPECT_TRUE(closedSignal);
    ASSERT_FALSE(journal.isEmpty());
    // The exact text matters: a helper that had already lost its document would write "invalidate
    // without document", and this search would return -1.
    const qsizetype invalidated = journal.indexOf(QStringLiteral("a invalidate"));
    const qsizetype destroyed = journal.indexOf(QStringLiteral("a destroyed"));
    const qsizetype saved = journal.indexOf(QStringLiteral("a save 1/0/0"));
    // Checked first, because an absent entry has index -1. Once the save is known to be at 0 or
    // later, the two comparisons below also prove that their entries exist. Saving comes first so
    // that helpers still hear of it; destruction comes last.
    EXPECT_GE(saved, 0) << journal.join(u'|').toStdString();
    EXPECT_GT(invalidated, saved);
    EXPECT_GT(destroyed, invalidated);
    EXPECT_TRUE(document->helpers().isEmpty());
    document->close();  // twice is harmless

    // The journal was only the helper's word for the save. Reading the library afresh shows that
    // the medium reached the file.
    document.reset();
    openDocument();
    EXPECT_EQ(document->libraryManagedObjectContext()->executeFetchRequest(FetchRequest(QUMediumEntityName)).size(), 1);
}

TEST_F(LibraryDocumentHelpers, QuittingDuringANetworkPublishAsksFirst)
{
    openDocument();
    QStringList journal;
    // The pointer is kept to switch the flag on later; the document still owns the helper.
    auto* publishing = new RecordingHelper(QStringLiteral("publishing"), &journal);
    document->addHelper(publishing);
    EXPECT_TRUE(document->canClose());
    EXPECT_TRUE(ui.alerts.isEmpty());

    publishing->publishing = true;
    struct Case {
        int answer;
        bool mayClose;
    };
    // The answer is the index of the button pressed: 0 is "Quit" and lets the document close, 1 is
    // "Don't Quit" and holds it open. Refusing comes first, which shows that the question is asked
    // again after a refusal.
    for (const Case c : {Case{1, false}, Case{0, true}}) {
        // Cleared so that the count of one below belongs to this round.
        ui.alerts.clear();
        ui.answer = c.answer;
        EXPECT_EQ(document->canClose(), c.mayClose);
        ASSERT_EQ(ui.alerts.size(), 1);
        EXPECT_EQ(ui.alerts.first().messageText, QStringLiteral("Network publishing is in progress."));
        EXPECT_EQ(ui.alerts.first().buttons, (QStringList{QStringLiteral("Quit"), QStringLiteral("Don't Quit")}));
    }
    // The publish is still in progress here, yet the document counts as edited only once the
    // application is terminating.
    EXPECT_FALSE(document->isDocumentEdited());
    document->setApplicationIsTerminating(true);
    EXPECT_TRUE(document->isDocumentEdited());
    document.reset();  // before the journal goes
}
