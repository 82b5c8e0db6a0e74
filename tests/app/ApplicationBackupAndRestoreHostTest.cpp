/*
 * Runs backup and restore against a launched application in an isolated home, with a recording
 * user interface answering the file panels and alerts. The fixture launches the delegate, then
 * builds the window, then the host that joins the two, and stores two items, Dune and Emma. A
 * restore closes the library document and opens another, so the tests go through document() again
 * after it and compare the window, the application and the titles with the new object. Failed and
 * half-finished restores are held to much the same checks. Teardown runs the other way round:
 * host, window, delegate.
 */
#include "ApplicationBackupAndRestoreHost.h"
#include "FetchRequest.h"
#include "FileManagerBzip2.h"
#include "LaunchTestSupport.h"
#include "LibraryDocument.h"
#include "LibraryWindow.h"
#include "ManagedObject.h"
#include "PersistentStore.h"
#include "PersistentStoreCoordinator.h"
#include "QUActivityPanel.h"
#include "QUApplication.h"
#include "QUApplicationDelegate.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "QUMediaDataFetcherManagedObject.h"
#include "RecordingUserInterface.h"
#include "TestSupport.h"
#include "UserDefaults.h"

#include <QAction>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using testsupport::RecordingUserInterface;

class ApplicationBackupAndRestore : public ::testing::Test {
protected:
    void SetUp() override
    {
        UserDefaults::resetStandard();
        QUMediaDataFetcherManagedObject::registerDefaults();
        UserDefaults::standard().setBool(QUShowActivityPanelPreferenceName, false);
        delegate = std::make_unique<QUApplicationDelegate>(&ui);
        // Reports no modifier key held, so the startup repair does not depend on the real
        // keyboard.
        delegate->startupFileRepair().setKeyboardModifiersQuery([] { return Qt::KeyboardModifiers(); });
        ASSERT_TRUE(delegate->applicationDidFinishLaunching());
        window = std::make_unique<LibraryWindow>();
        // Closing the window asks the application to quit through this handler, which the
        // mid-restore test relies on.
        window->setQuitHandler(&QUApplication::windowAsksToQuit);
        host = std::make_unique<ApplicationBackupAndRestoreHost>(delegate.get(), &ui);
        host->setWindow(window.get());
        window->show();
        addItems({QStringLiteral("Dune"), QStringLiteral("Emma")});
    }
    void TearDown() override
    {
        // The host was given raw pointers to the delegate and the window, so it goes first, and
        // the window goes before the delegate whose document it shows.
        host.reset();
        window.reset();
        delegate.reset();
        endLaunch();
    }

    LibraryDocument* document() const { return delegate->document(); }

    void addItems(const QStringList& titles)
    {
        for (const QString& title : titles)
            document()
                ->libraryManagedObjectContext()
                ->insertNewObject(QUMediumEntityName)
                ->setValueForKey(title, QStringLiteral("title"));
        // Saved at once so that a backup of the store includes the items. A failed assertion here
        // leaves only this method; the calling test runs on.
        ASSERT_TRUE(document()->libraryManagedObjectContext()->processPendingChangesAndSave());
    }

    QStringList titles() const
    {
        // Gives a marker when no document is open, so a comparison fails with a readable text
        // instead of crashing on a null pointer.
        if (!document())
            return {QStringLiteral("<no document>")};
        QStringList result;
        for (ManagedObject* medium :
             document()->libraryManagedObjectContext()->executeFetchRequest(FetchRequest(QUMediumEntityName)))
            result.append(medium->valueForKey(QStringLiteral("title")).toString());
        std::sort(result.begin(), result.end());
        return result;
    }

    // The window's menu item that sends `action`, enabled or not as its
    // menu would show it.
    QAction* menuItem(const QString& action) const
    {
        for (QMenu* menu : window->menuBar()->findChildren<QMenu*>()) {
            for (QAction* item : menu->actions()) {
                if (item->data().toString() == action) {
                    // The menu is not opened on screen, so its signal is sent by hand to let the
                    // item's enabled state be brought up to date before it is returned.
                    emit menu->aboutToShow();
                    return item;
                }
            }
        }
        return nullptr;
    }

    // A backup of the library as it is now, made through the window's menu.
    QString backUp()
    {
        ui.savePath = home.filePath(QStringLiteral("Saved.quindlelibrary2backup"));
        QAction* item = menuItem(QStringLiteral("backupLibrary:"));
        EXPECT_TRUE(item && item->isEnabled());
        if (item)
            item->trigger();
        // With no message at all the index is -1, for which value() gives an empty string, so the
        // check fails without reading out of range.
        EXPECT_EQ(ui.messages().value(ui.messages().size() - 1), QStringLiteral("Backup Successful"));
        // Cleared so that a later messages() list starts with the test's own alerts.
        ui.alerts.clear();
        return ui.savePath;
    }

    testsupport::IsolatedHome home;
    RecordingUserInterface ui;
    std::unique_ptr<QUApplicationDelegate> delegate;
    std::unique_ptr<LibraryWindow> window;
    std::unique_ptr<ApplicationBackupAndRestoreHost> host;
};

TEST_F(ApplicationBackupAndRestore, TheCommandsAreTheDocumentsAndNeedTheHost)
{
    for (const char* action : {"backupLibrary:", "restoreLibrary:"}) {
        EXPECT_EQ(document()->validateUserInterfaceItem(QString::fromLatin1(action)), std::optional<bool>(true))
            << action;
        EXPECT_TRUE(QUApplication::instance()->validateMenuItem(QString::fromLatin1(action))) << action;
    }
    // Without the host the document still answers for the command, but with false rather than no
    // answer, and performing it shows no alert.
    host.reset();
    EXPECT_EQ(document()->validateUserInterfaceItem(QStringLiteral("backupLibrary:")), std::optional<bool>(false));
    ASSERT_TRUE(menuItem(QStringLiteral("restoreLibrary:")));
    EXPECT_FALSE(menuItem(QStringLiteral("restoreLibrary:"))->isEnabled());
    EXPECT_FALSE(document()->performAction(QStringLiteral("backupLibrary:")));
    EXPECT_TRUE(ui.messages().isEmpty());
}

TEST_F(ApplicationBackupAndRestore, ABackupRestoredReplacesTheDocumentEverywhere)
{
    const QString backup = backUp();
    ASSERT_TRUE(FileManagerBzip2::decompressItemAtPath(backup, home.filePath(QStringLiteral("unpacked"))));
    // Not in the backup, so it must be gone after the restore; if it remained, the current library
    // would not have been replaced.
    addItems({QStringLiteral("Added after the backup")});
    // Kept to tell the new document from the old; the check of isClosed() below needs the old
    // object to stay allocated after the restore.
    LibraryDocument* before = document();
    const QPointer<QUActivityPanel> panelBefore = window->activityPanel();

    ui.openPath = backup;
    EXPECT_TRUE(window->performAction(QStringLiteral("restoreLibrary:")));
    EXPECT_EQ(
        ui.messages(),
        (QStringList{QStringLiteral("Restore Will Overwrite Current Library"), QStringLiteral("Restore Successful")}));
    ASSERT_TRUE(document());
    EXPECT_NE(document(), before);
    EXPECT_TRUE(before->isClosed());
    EXPECT_EQ(titles(), (QStringList{QStringLiteral("Dune"), QStringLiteral("Emma")}));
    // The window, the application and the commands all follow the new document.
    EXPECT_EQ(window->document(), document());
    EXPECT_EQ(QUApplication::instance()->currentDocument(), document());
    EXPECT_EQ(document()->backupAndRestoreHost(), host.get());
    ASSERT_TRUE(window->activityPanel());
    EXPECT_TRUE(panelBefore.isNull());  // the old document's panel went with it
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->documentBeingReplaced());

    // The restored library is used from then on: a second restore works too.
    ui.alerts.clear();
    EXPECT_TRUE(window->performAction(QStringLiteral("restoreLibrary:")));
    EXPECT_EQ(ui.messages().value(1), QStringLiteral("Restore Successful"));
    EXPECT_EQ(titles(), (QStringList{QStringLiteral("Dune"), QStringLiteral("Emma")}));
}

// A backup whose store was made by a model this program does not know: it
// passes every check of the file, and the library then fails to open it.
QString backupOfAnUnknownModel(const QString& backup, const QString& scratch)
{
    const QString database = QDir(scratch).filePath(QStringLiteral("unknown-model"));
    if (!FileManagerBzip2::decompressItemAtPath(backup, database))
        return {};
    const auto metadata = PersistentStoreCoordinator::metadataForPersistentStoreAtPath(database);
    const QString hash = metadata ? metadata->value(PersistentStore::ModelVersionHashKey).toString() : QString();
    // The property list is stored as a blob, so it is cast to text for replace() and back again.
    // Changing just the model hash leaves a readable database that no known model matches.
    const auto edit = testsupport::run(
        QStringLiteral("sqlite3"),
        {database,
         QStringLiteral("UPDATE Z_METADATA SET Z_PLIST = CAST(replace(CAST(Z_PLIST AS TEXT), '%1', "
                        "'0000000000000000000000000000000000000000000000000000000000000000') AS BLOB);")
             .arg(hash)});
    const QString packed = QDir(scratch).filePath(QStringLiteral("unknown-model.quindlelibrary2backup"));
    // An empty hash must be caught here: sqlite's replace() with an empty search text changes
    // nothing, so the edit would succeed and the backup would still be a good one.
    if (hash.isEmpty() || edit.exitCode != 0 || !FileManagerBzip2::compressItemAtPath(database, packed))
        return {};
    return packed;
}

TEST_F(ApplicationBackupAndRestore, AFailedRestoreKeepsTheCurrentLibrary)
{
    ASSERT_TRUE(testsupport::haveProgram(QStringLiteral("sqlite3")));
    const QString backup = backUp();
    addItems({QStringLiteral("Kept")});
    const QStringList current = titles();
    // Dune, Emma and Kept. The last is missing from the backup, so the titles also show whether
    // old contents slipped in.
    ASSERT_EQ(current.size(), 3);
    const QString notCompressed = home.filePath(QStringLiteral("plain.quindlelibrary2backup"));
    ASSERT_TRUE(testsupport::writeFile(notCompressed, "not compressed at all"));
    const QString unknownModel = backupOfAnUnknownModel(backup, home.path());
    ASSERT_FALSE(unknownModel.isEmpty());

    struct Case {
        const char* name;
        QString path;
        bool documentReplaced;  // the old library had to be opened again
    };
    const Case cases[] = {
        {"not bzip2", notCompressed, false},
        {"library of an unknown model", unknownModel, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LibraryDocument* before = document();
        ui.alerts.clear();
        ui.openPath = c.path;
        EXPECT_TRUE(window->performAction(QStringLiteral("restoreLibrary:")));
        EXPECT_FALSE(ui.messages().contains(QStringLiteral("Restore Successful")))
            << ui.messages().join(u'|').toStdString();
        ASSERT_TRUE(document());
        // The plain text file is refused while the old document is still open, so the pointer
        // stays the same. The other file fails on opening, after the old document was closed, and
        // the old library comes back in a new object.
        EXPECT_EQ(document() != before, c.documentReplaced);
        EXPECT_EQ(titles(), current);
        EXPECT_EQ(window->document(), document());
        EXPECT_EQ(QUApplication::instance()->currentDocument(), document());
        EXPECT_FALSE(window->documentBeingReplaced());
    }
}

TEST_F(ApplicationBackupAndRestore, ClosingTheWindowMidRestoreNeitherQuitsNorCloses)
{
    // Calls the host's two steps by hand to stop between closing and opening, the moment at which
    // the window has no document.
    host->closeLibraryDocument();
    EXPECT_EQ(window->document(), nullptr);
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(QUApplication::instance()->isTerminating());

    Error error;
    ASSERT_TRUE(host->openLibraryDocument(&error)) << error.toString().toStdString();
    EXPECT_EQ(window->document(), document());
    EXPECT_EQ(titles(), (QStringList{QStringLiteral("Dune"), QStringLiteral("Emma")}));
    // Afterwards closing the window quits as always, closing the document.
    EXPECT_TRUE(window->close());
    EXPECT_TRUE(document()->isClosed());
}

TEST_F(ApplicationBackupAndRestore, TheActivityPanelBelongsToTheDocumentAndFollowsItsPreference)
{
    QUActivityPanel* panel = window->activityPanel();
    ASSERT_TRUE(panel);
    EXPECT_FALSE(panel->isVisible());
    // The stored preference alone moves the panel; no call to the window is needed.
    UserDefaults::standard().setBool(QUShowActivityPanelPreferenceName, true);
    EXPECT_TRUE(panel->isVisible());
    UserDefaults::standard().setBool(QUShowActivityPanelPreferenceName, false);
    EXPECT_FALSE(panel->isVisible());
}

TEST_F(ApplicationBackupAndRestore, AnItemFileHandedOverBringsTheWindowBack)
{
    auto* medium = dynamic_cast<QUMedia*>(
        document()->libraryManagedObjectContext()->executeFetchRequest(FetchRequest(QUMediumEntityName)).value(0));
    ASSERT_TRUE(medium);
    window->hide();
    delegate->showOrAddMedium(medium->uuidString(), {});
    EXPECT_TRUE(window->isVisible());
}

}  // namespace
