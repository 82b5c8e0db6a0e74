/*
 * Tests the application object and its delegate from launch to quit: start-up defaults, the
 * warning about a second copy, action dispatch, opened item files, preferences and closing. The
 * fixture launches a delegate with a recording user interface and adds its own document helper,
 * whose journal shows which calls travelled from the application through the current document to a
 * helper. Tests that need control over the launch itself, or no document, build what they need
 * instead of using the fixture. The recording interface's answer is the index of the alert button
 * it presses, which decides whether a launch or a quit goes on.
 */
#include "FakeNetServiceBackend.h"
#include "FetchRequest.h"
#include "ItemMetadataFiles.h"
#include "LaunchTestSupport.h"
#include "LibraryDocument.h"
#include "LibraryDocumentHelper.h"
#include "LibraryDocumentMediaHelper.h"
#include "LibraryDocumentSharingHelper.h"
#include "LibraryWindow.h"
#include "NearbyLibraries.h"
#include "PrivateBus.h"
#include "PropertyList.h"
#include "QUApplication.h"
#include "QUApplicationDelegate.h"
#include "QUPreferencesSheetController.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "QUMediaDataFetcherManagedObject.h"
#include "RecordingUserInterface.h"
#include "TestSupport.h"
#include "UserDefaults.h"
#include "UserInterface.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QScopeGuard>
#include <QTest>

#include <gtest/gtest.h>

using testsupport::readFile;
using testsupport::RecordingUserInterface;
using testsupport::writeFile;

namespace {

// A document helper that writes what happens to it into a list the test can read. It also stands
// in for a running network publication, which makes the document ask before quitting.
class Helper : public LibraryDocumentHelper {
public:
    explicit Helper(QStringList* journal) : journal_(journal)
    {
        // Registering the action makes this helper the one found when the action is sent without a
        // target.
        addAction(QStringLiteral("journalAction:"),
                  [this](const QVariant&) { journal_->append(QStringLiteral("journalAction:")); });
    }
    void invalidate() override
    {
        journal_->append(QStringLiteral("invalidate"));
        LibraryDocumentHelper::invalidate();
    }
    bool networkPublishInProgress() const override { return publishing; }
    // Set by a test; while it is true, terminate() brings up an alert first.
    bool publishing = false;

private:
    // Not owned. The list must outlive the document, whose closing writes to it.
    QStringList* journal_;
};

class Application : public ::testing::Test {
protected:
    void SetUp() override
    {
        UserDefaults::resetStandard();
        delegate = std::make_unique<QUApplicationDelegate>(&ui);
        ASSERT_TRUE(delegate->applicationDidFinishLaunching());
        helper = new Helper(&journal);
        delegate->document()->addHelper(helper);
    }
    void TearDown() override
    {
        // Released here instead of by the destructor: journal is declared after delegate and would
        // be destroyed first, while closing a document still appends to it.
        delegate.reset();
        endLaunch();
    }
    LibraryDocument* document() const { return delegate->document(); }

    testsupport::IsolatedHome home;
    RecordingUserInterface ui;
    std::unique_ptr<QUApplicationDelegate> delegate;
    Helper* helper = nullptr;
    QStringList journal;
};

}  // namespace

TEST(ApplicationDefaults, DebuggingSwitchesOfAnEarlierRunAreClearedAndTheDefaultsRegistered)
{
    testsupport::IsolatedHome home;
    UserDefaults::resetStandard();
    UserDefaults& defaults = UserDefaults::standard();
    const QStringList switches = {
        QStringLiteral("com.apple.CoreData.SQLDebug"), QStringLiteral("periodicEventsLogWindow"),
        QStringLiteral("automaticDeletionsLogWindow"), QStringLiteral("insertUpdateDeleteLogWindow"),
        QStringLiteral("amazonLookupLogWindow")};
    for (const QString& key : switches)
        defaults.setBool(key, true);
    defaults.setInteger(QStringLiteral("QUCoverImageMaximumHeightInPixelsPreference"), 300);

    QUApplication::prepareUserDefaults();
    // Asks for a stored value, since boolForKey would also give false for a key that is merely
    // registered as off.
    for (const QString& key : switches)
        EXPECT_FALSE(defaults.hasStoredValue(key)) << key.toStdString();
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("QUMediaUseListModePreference")), 0);
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("QUCoverImageMaximumHeightInPixelsPreference")), 300);
    EXPECT_FALSE(defaults.boolForKey(QStringLiteral("doNotRemindForUpdates")));
    EXPECT_FALSE(defaults.boolForKey(QStringLiteral("QUSourceIconIsSmallPreference")));
    // A stored value hides the registered one. With the stored 300 removed, the registered 256
    // shows, which proves that it was registered and not written over the user's setting.
    defaults.removeObjectForKey(QStringLiteral("QUCoverImageMaximumHeightInPixelsPreference"));
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("QUCoverImageMaximumHeightInPixelsPreference")), 256);
    UserDefaults::resetStandard();
}

TEST_F(Application, ActionsWithoutATargetGoToTheCurrentDocumentsHelper)
{
    QUApplication* application = QUApplication::instance();
    ASSERT_TRUE(application);
    EXPECT_EQ(application->currentDocument(), document());
    // Finding, validating and sending must agree: the helper's registered action succeeds in all
    // three, while an unknown one gives a null target and false twice.
    EXPECT_EQ(application->targetForAction(QStringLiteral("journalAction:")), helper);
    EXPECT_TRUE(application->validateMenuItem(QStringLiteral("journalAction:")));
    EXPECT_TRUE(application->sendAction(QStringLiteral("journalAction:")));
    EXPECT_EQ(journal, QStringList{QStringLiteral("journalAction:")});

    EXPECT_EQ(application->targetForAction(QStringLiteral("nobodysAction:")), nullptr);
    EXPECT_FALSE(application->validateMenuItem(QStringLiteral("nobodysAction:")));
    EXPECT_FALSE(application->sendAction(QStringLiteral("nobodysAction:")));
    // No camera here: the camera items stay disabled.
    EXPECT_FALSE(
        application->validateMenuItem(QStringLiteral("toggleVideoScanning:"), QUApplication::CameraMenuItemTag));
}

TEST_F(Application, ATypedNumberGoesFromTheWindowToTheScanLog)
{
    LibraryWindow window(document());
    window.scanField()->setText(QStringLiteral("9780140449136"));
    // Return hands the text over and empties the field, ready for the next number; the log gets
    // the number with a line break.
    QTest::keyClick(window.scanField(), Qt::Key_Return);
    EXPECT_TRUE(window.scanField()->text().isEmpty());
    EXPECT_EQ(readFile(document()->scannerLogPath()), QByteArray("9780140449136\n"));

    // A scanner outside the window hands its string to the application.
    QUApplication::instance()->processBarcode(QStringLiteral("12345"));
    EXPECT_EQ(readFile(document()->scannerLogPath()), QByteArray("9780140449136\n12345\n"));
}

TEST(ApplicationSecondCopy, AnotherCopyOnTheSessionBusIsWarnedAbout)
{
    testsupport::IsolatedHome home;
    // The program's private bus is the session bus the application asks,
    // whichever test connected to it first.
    testsupport::PrivateBus* bus = testsupport::programBus();
    ASSERT_NE(bus, nullptr) << "the application's tests run on a private session bus";
    // Nobody else yet: no warning.
    {
        RecordingUserInterface ui;
        QUApplicationDelegate delegate(&ui);
        EXPECT_TRUE(delegate.applicationWillFinishLaunching());
        EXPECT_TRUE(ui.alerts.isEmpty());
    }
    // A separate connection plays the other process, so the bus name has an owner that is not the
    // delegate under test.
    testsupport::ScopedBusConnection other(bus->address(), QStringLiteral("the other copy"));
    ASSERT_TRUE(other->registerService(QUApplicationDelegate::BusName));
    struct Case {
        const char* button;
        int answer;
        bool goesOn;
    };
    // The answer is the position in the button list below: 0 presses Quit and the launch stops, 1
    // presses Continue and it goes on.
    for (const Case c : {Case{"Quit", 0, false}, Case{"Continue", 1, true}}) {
        SCOPED_TRACE(c.button);
        RecordingUserInterface ui(c.answer);
        QUApplicationDelegate delegate(&ui);
        EXPECT_EQ(delegate.applicationWillFinishLaunching(), c.goesOn);
        ASSERT_EQ(ui.alerts.size(), 1);
        const RecordingUserInterface::Alert& alert = ui.alerts.first();
        EXPECT_EQ(alert.messageText, QCoreApplication::applicationName() + QStringLiteral(" is Already Running"));
        EXPECT_EQ(alert.informativeText,
                  QStringLiteral("The other copy is using your library. If you continue, this copy opens it "
                                 "read-only: you can look, but nothing you change here is saved. Please quit now "
                                 "unless that is what you want."));
        EXPECT_EQ(alert.buttons, (QStringList{QStringLiteral("Quit"), QStringLiteral("Continue")}));
        EXPECT_EQ(alert.style, UserInterface::AlertStyle::Critical);
        EXPECT_EQ(delegate.document(), nullptr) << "no library is opened before the launch goes on";
    }
    // The other copy quits: its name is gone before the next test asks.
    EXPECT_TRUE(other->unregisterService(QUApplicationDelegate::BusName));
}

// A copy that continues after the warning only reads the library, so that
// what the first copy changes afterwards is not lost. The first copy is
// found by the lock it holds on the library folder, bus or no bus.
TEST_F(Application, ASecondCopyFindsTheLibraryHeldAndOnlyReadsIt)
{
    QUMedia* first =
        dynamic_cast<QUMedia*>(document()->libraryManagedObjectContext()->insertNewObject(QUMediumEntityName));
    ASSERT_TRUE(first);
    first->setValueForKey(QStringLiteral("Dune"), QStringLiteral("title"));
    // Saved before the second copy opens the library, because that copy reads from the store and
    // not from this context.
    ASSERT_TRUE(document()->libraryManagedObjectContext()->processPendingChangesAndSave());

    RecordingUserInterface secondUi(1);  // Continue
    QUApplicationDelegate second(&secondUi);
    EXPECT_TRUE(second.applicationWillFinishLaunching());
    ASSERT_EQ(secondUi.messages(),
              QStringList{QCoreApplication::applicationName() + QStringLiteral(" is Already Running")});
    // The warning step opens nothing by itself, so the document is opened here in a step of its
    // own. The first copy's lock makes it read-only.
    ASSERT_TRUE(second.openDocument());
    LibraryDocument* reader = second.document();
    ASSERT_TRUE(reader->isReadOnly());
    EXPECT_FALSE(document()->isReadOnly());
    EXPECT_EQ(reader->libraryManagedObjectContext()->executeFetchRequest(FetchRequest(QUMediumEntityName)).size(), 1)
        << "the second copy reads the library";

    // The first copy goes on writing; the second saves nothing.
    first->setValueForKey(QStringLiteral("Dune Messiah"), QStringLiteral("title"));
    EXPECT_TRUE(document()->libraryManagedObjectContext()->processPendingChangesAndSave());
    // An insertion is possible in memory; the save is what fails, and the error kept by the
    // context says why.
    reader->libraryManagedObjectContext()
        ->insertNewObject(QUMediumEntityName)
        ->setValueForKey(QStringLiteral("Emma"), QStringLiteral("title"));
    EXPECT_FALSE(reader->libraryManagedObjectContext()->processPendingChangesAndSave());
    EXPECT_TRUE(reader->libraryManagedObjectContext()->unsavedChangesError().localizedDescription().contains(
        QStringLiteral("read-only")));
    // Runs events that are waiting, so an alert put off to the event loop would be counted too.
    QCoreApplication::processEvents();
    EXPECT_EQ(secondUi.alerts.size(), 1) << "no failed-save alert for a read-only library";
    // Both copies must be closed before the library is opened again, or a lock still held would
    // make the third document read-only.
    second.closeDocument();

    delegate->closeDocument();
    LibraryDocument reopened(&ui);
    ASSERT_TRUE(reopened.open());
    EXPECT_FALSE(reopened.isReadOnly()) << "both copies let go of the library";
    QStringList stored;
    for (ManagedObject* medium :
         reopened.libraryManagedObjectContext()->executeFetchRequest(FetchRequest(QUMediumEntityName)))
        stored.append(medium->valueForKey(QStringLiteral("title")).toString());
    EXPECT_EQ(stored, QStringList{QStringLiteral("Dune Messiah")});
    reopened.close();
}

TEST_F(Application, ABrandNewLibraryDropsOldMetadataFilesWhenItsWindowFirstShows)
{
    ASSERT_TRUE(document()->isBrandNewLibrary());
    const QString stale = QDir(ItemMetadataFiles::standardDirectory()).filePath(QStringLiteral("old.quindle2book"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(stale).path()));
    ASSERT_TRUE(writeFile(stale, "left by an earlier library"));
    LibraryWindow window(document());
    // Building the window leaves the file in place; the first show is what removes it.
    EXPECT_TRUE(QFileInfo::exists(stale));
    window.show();
    EXPECT_FALSE(QFileInfo::exists(stale));
}

TEST_F(Application, QuittingAsksTheDocumentThenClosesIt)
{
    QUApplication* application = QUApplication::instance();
    helper->publishing = true;
    ui.answer = 1;  // "Don't Quit"
    // A refused quit must leave everything as it was: document open, helper not invalidated,
    // terminating flag down.
    EXPECT_FALSE(application->terminate());
    EXPECT_FALSE(application->isTerminating());
    EXPECT_FALSE(document()->isClosed());
    EXPECT_EQ(ui.messages(), QStringList{QStringLiteral("Network publishing is in progress.")});
    EXPECT_TRUE(journal.isEmpty());

    ui.answer = 0;  // "Quit"
    EXPECT_TRUE(application->terminate());
    EXPECT_TRUE(document()->isClosed());
    EXPECT_EQ(journal, QStringList{QStringLiteral("invalidate")});
    // The flag is down again once terminate() has returned, also after a quit that was accepted.
    EXPECT_FALSE(application->isTerminating());
}

TEST_F(Application, AnItemFileHandedToTheApplicationShowsItsItem)
{
    auto* medium =
        dynamic_cast<QUMedia*>(document()->libraryManagedObjectContext()->insertNewObject(QUMediumEntityName));
    ASSERT_TRUE(document()->libraryManagedObjectContext()->processPendingChangesAndSave());
    const QString folder = home.filePath(QStringLiteral("files"));
    QDir().mkpath(folder);
    // Writes a binary property list into the folder and returns its path, so the cases differ just
    // in file name and record.
    auto write = [&](const QString& name, const QVariantMap& record) {
        const QString path = QDir(folder).filePath(name);
        EXPECT_TRUE(PropertyList::writeFile(path, record, PropertyList::Format::Binary));
        return path;
    };
    // Found by the UUID inside the record; the file name a means nothing to the library.
    const QString known =
        write(QStringLiteral("a.quindle2book"), {{QStringLiteral("uuidString"), medium->uuidString()}});
    // An item file by its extension but naming no item: it is accepted and selects nothing.
    const QString empty = write(QStringLiteral("b.quindle2book"), {{QStringLiteral("title"), QStringLiteral("x")}});
    // Carries a valid UUID, yet the extension is not one of an item file, so it is refused.
    const QString foreign = write(QStringLiteral("c.plist"), {{QStringLiteral("uuidString"), medium->uuidString()}});
    const QString broken = QDir(folder).filePath(QStringLiteral("d.quindle2movie"));
    ASSERT_TRUE(writeFile(broken, "not a property list"));
    // The files the application itself writes for an item, and one that
    // carries nothing but is named by its item's UUID.
    auto* book = dynamic_cast<QUMedia*>(document()->libraryManagedObjectContext()->insertNewObject(QUMediumEntityName));
    book->setValueForKey(QUBookMediumType, QStringLiteral("type"));
    book->setValueForKey(QStringLiteral("0306406152"), QStringLiteral("isbn"));
    book->setToOne(document()->library(), QStringLiteral("rootShelf"));
    ASSERT_TRUE(document()->libraryManagedObjectContext()->processPendingChangesAndSave());
    ItemMetadataFiles files(folder);
    ASSERT_TRUE(files.writeMedium(*book));
    // Taken while the book still exists; the path is used again after the book is deleted.
    const QString ours = files.pathForMedium(*book);
    const QString named =
        write(medium->uuidString() + QStringLiteral(".quindle2toy"), {{QStringLiteral("title"), QStringLiteral("x")}});

    // The window's item views select the item.
    auto* media = document()->helper<LibraryDocumentMediaHelper>();
    ASSERT_NE(media, nullptr) << "the delegate adds the item views' helper";
    struct Case {
        QString path;
        bool accepted;
        QUMedia* selected;
    };
    const Case cases[] = {
        {known, true, medium},  {ours, true, book},        {named, true, medium},
        {empty, true, nullptr}, {foreign, false, nullptr}, {broken, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QFileInfo(c.path).fileName().toStdString());
        // Empties the selection first. Otherwise the row for b.quindle2book, which expects none,
        // would still find the item selected by the row before it.
        media->selectMediaOnCurrentShelves({});
        EXPECT_EQ(delegate->openFile(c.path), c.accepted);
        const QSet<ManagedObject*> expected = c.selected ? QSet<ManagedObject*>{c.selected} : QSet<ManagedObject*>();
        EXPECT_EQ(media->rememberedSelection(), expected);
    }

    // The file of an item the library no longer has: its number is looked
    // up, and the job is stored.
    document()->libraryManagedObjectContext()->deleteObject(book);
    // The deletion is saved before the file is opened, so the UUID in it leads to no item and the
    // lookup path is taken.
    ASSERT_TRUE(document()->libraryManagedObjectContext()->processPendingChangesAndSave());
    journal.clear();
    EXPECT_TRUE(delegate->openFile(ours));
    EXPECT_TRUE(journal.isEmpty());
    QStringList looked;
    // Exactly one job is expected; its key is the ISBN written into the file, as the book itself
    // is gone.
    for (ManagedObject* job :
         document()->libraryManagedObjectContext()->executeFetchRequest(FetchRequest(QUMediaDataFetcherEntityName)))
        looked.append(dynamic_cast<QUMediaDataFetcherManagedObject*>(job)->fetchKeyValue());
    EXPECT_EQ(looked, QStringList{QStringLiteral("0306406152")});
}

TEST(ApplicationDesktopFiles, TheItemFileTypesAreKnownToTheMimeDatabase)
{
    if (!testsupport::haveProgram(QStringLiteral("update-mime-database")))
        GTEST_SKIP() << "update-mime-database (shared-mime-info) is missing";
    testsupport::IsolatedHome home;
    // The tool reads descriptions from the packages folder under the given directory and writes
    // the merged globs2 next to it, so this layout is required.
    const QString packages = home.filePath(QStringLiteral("mime/packages"));
    QDir().mkpath(packages);
    const QByteArray xml = readFile(testsupport::sourcePath(QStringLiteral("resources/desktop/quindle-library-2.xml")));
    ASSERT_FALSE(xml.isEmpty());
    ASSERT_TRUE(writeFile(packages + QStringLiteral("/quindle-library-2.xml"), xml));
    const auto result =
        testsupport::run(QStringLiteral("update-mime-database"), {home.filePath(QStringLiteral("mime"))});
    ASSERT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    const QString globs = QString::fromUtf8(readFile(home.filePath(QStringLiteral("mime/globs2"))));
    const QString desktop = QString::fromUtf8(readFile(
        testsupport::sourcePath(QStringLiteral("resources/desktop/com.brightkettle.QuindleLibrary2.desktop"))));
    EXPECT_TRUE(desktop.contains(QStringLiteral("x-scheme-handler/quindlelibrary2;")));
    for (const char* kind :
         {"book", "movie", "music", "videogame", "software", "tool", "toy", "electronic", "apparel"}) {
        const QString type = QStringLiteral("application/x-quindle2") + QLatin1String(kind);
        // For book this looks for application/x-quindle2book:*.quindle2book, the part of a globs2
        // line after its weight.
        EXPECT_TRUE(globs.contains(type + QStringLiteral(":*.quindle2") + QLatin1String(kind))) << kind;
        // The semicolon ends an entry in the desktop file's list, so a longer type name with the
        // same start would not match.
        EXPECT_TRUE(desktop.contains(type + u';')) << kind;
    }
}

namespace {

TEST_F(Application, ThePreferencesShareTheLibraryAndShowNearbyLibrariesByTheirCheckBoxes)
{
    NearbyLibraries::registerDefaults();
    // Takes the place of the network, so sharing can be seen as a list of services. Declared
    // before the guard and the preferences, it is destroyed after both, and the shared pointer is
    // cleared while it still exists.
    FakeNetServiceBackend backend;
    NetServiceBackend::setShared(&backend);
    const auto restore = qScopeGuard([] { NetServiceBackend::setShared(nullptr); });
    QUPreferencesSheetController preferences(document(), nullptr, {});
    // Keyed by accessible name; a missing box comes back as null and stops the test at the
    // assertions.
    QHash<QString, QCheckBox*> boxes;
    for (QCheckBox* box : preferences.findChildren<QCheckBox*>())
        boxes.insert(box->accessibleName(), box);
    QCheckBox* share = boxes.value(QStringLiteral("Share my library"));
    QCheckBox* nearby = boxes.value(QStringLiteral("Show libraries shared nearby"));
    ASSERT_NE(share, nullptr);
    ASSERT_NE(nearby, nullptr);
    EXPECT_TRUE(preferences.toolbarSelectableItemIdentifiers().contains(QUPreferencesSheetController::SharingIdentifier));

    // Sharing is off and browsing on until the user says otherwise.
    EXPECT_FALSE(share->isChecked());
    EXPECT_TRUE(nearby->isChecked());
    auto* sharing = document()->helper<LibraryDocumentSharingHelper>();
    ASSERT_NE(sharing, nullptr);
    EXPECT_FALSE(sharing->isSharing());

    // A click acts as the user would: it stores the preference, and the document's helper starts
    // publishing one service.
    share->click();
    EXPECT_TRUE(UserDefaults::standard().boolForKey(LibraryDocumentSharingHelper::SharingEnabledPreference));
    EXPECT_TRUE(sharing->isSharing());
    EXPECT_EQ(backend.services().size(), 1);
    // Browsing is on by registered default, so switching it off has to store false.
    nearby->click();
    EXPECT_FALSE(UserDefaults::standard().boolForKey(NearbyLibraries::BrowsingEnabledPreference));
    // Sharing is switched off before the test ends, since the document outlives the fake backend,
    // which is local to this test.
    share->click();
    EXPECT_FALSE(sharing->isSharing());
    EXPECT_TRUE(backend.services().isEmpty());
}

}  // namespace
