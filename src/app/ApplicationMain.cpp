#include "ApplicationMain.h"

#include "AppLogging.h"
#include "ApplicationBackupAndRestoreHost.h"
#include "ApplicationRelaunch.h"
#include "ApplicationUserInterface.h"
#include "BKAboutWindow.h"
#include "BKBugReportWindowController.h"
#include "BKLocalizedNibBundle.h"
#include "BKSoftwareUpdateChecker.h"
#include "BKSoftwareUpdateWindowController.h"
#include "BluetoothScanningCommands.h"
#include "CSMScriptMenu.h"
#include "DevicesInWindow.h"
#include "CrashReporter.h"
#include "FreedMemory.h"
#include "FriendLibraryMerge.h"
#include "ImportExportCommands.h"
#include "LibraryDocument.h"
#include "LibraryDocumentDevicesHelper.h"
#include "LibraryDocumentScripting.h"
#include "LibraryDocumentVideoScanningHelper.h"
#include "LibraryWindow.h"
#include "LibraryWindowActions.h"
#include "LocalizedStrings.h"
#include "NamedException.h"
#include "NearbyLibraries.h"
#include "NearbySharingCommands.h"
#include "PrintingCommands.h"
#include "PublishingCommands.h"
#include "QUDevicesView.h"
#include "QUApplication.h"
#include "QUApplicationDelegate.h"
#include "QUBluetoothScannerController.h"
#include "QUPreferencesSheetController.h"
#include "QuitSignalNotifier.h"
#include "RunFolder.h"
#include "SafeText.h"
#include "SingleInstance.h"
#include "SoftwareUpdateInstaller.h"
#include "SoftwareUpdateSignature.h"
#include "UserDefaults.h"
#include "UserGuide.h"
#include "VideoScanningController.h"

#include <QDebug>
#include <QFileInfo>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>

#include <cstdio>
#include <exception>
#include <typeinfo>

namespace {

// An exception that reached the top of the run. With the crash reporter
// installed (the program's main does so) it ends the process with a
// report that the next start offers; otherwise (an embedding test) it is
// printed and the run fails.
void endAfterUncaughtException(const QString& name, const QString& reason)
{
    if (CrashReporter::isInstalled())
        CrashReporter::terminateWithException(name, reason);
    std::fprintf(stderr, "quindle-library-2: %s: %s\n", qUtf8Printable(name), qUtf8Printable(reason));
}

}  // namespace

int runApplication(int argc, char* argv[], const std::function<void(LibraryWindow&)>& windowShown)
{
    // Strings from outside (scans, URLs, file names) reach log lines;
    // none may flood standard error.
    SafeText::capLogLines();
    // Before any thread: what the workers of a large library's opening
    // free must be able to go back to the system.
    FreedMemory::keepArenasReleasable();
    try {
        // No graphics context is made at start for the web engine that
        // lays out printed pages (Qt::AA_ShareOpenGLContexts): it would load
        // the graphics driver at every start. The engine makes the context
        // it shares itself when it is loaded, at the first print.
        QUApplication application(argc, argv);
        // SIGTERM, SIGINT and SIGHUP quit in order: saved, the library let
        // go of, temporaries removed.
        QuitSignalNotifier quitSignals;
        QObject::connect(&quitSignals, &QuitSignalNotifier::quitRequested, &application, &QUApplication::quitOnSignal);
        // The run's temporary folder goes however main() is left.
        const auto removeTemporaries = qScopeGuard([] { RunFolder::remove(); });
        QUApplication::prepareUserDefaults();

        // A later launch with files or library addresses hands them to the
        // copy that runs and ends there.
        const QStringList arguments = QUApplication::arguments().mid(1);
        if (!arguments.isEmpty() && SingleInstance::handOffToRunningCopy(arguments))
            return 0;

        ApplicationUserInterface userInterface;
        QUApplicationDelegate delegate(&userInterface);
        if (!delegate.applicationWillFinishLaunching())
            return 0;
        if (!delegate.applicationDidFinishLaunching()) {
            delegate.applicationWillTerminate();
            return delegate.userChoseToQuit() ? 0 : 1;
        }

        // Friends' libraries, from their web sites or nearby, merge into
        // their friend shelves off the window's way.
        FriendLibraryMerge::installAsSharedLibraryMerger();
        // Libraries shared nearby, under SHARED in the source list; made
        // before the window and gone after it.
        NearbyLibraries nearby;
        nearby.setUserInterface(&userInterface);

        LibraryWindow window(delegate.document());
        // Closing the window quits, asking the document first.
        window.setQuitHandler(&QUApplication::windowAsksToQuit);
        window.restoreFrame();
        BKLocalizedNibBundle::localizeWindow(&window);
        userInterface.setWindow(&window);
        // Backup and restore; a restore opens a new document that the window
        // and the bus follow.
        ApplicationBackupAndRestoreHost backupAndRestore(&delegate, &userInterface);
        backupAndRestore.setWindow(&window);
        // The document on the session bus for scripts; it also takes the
        // application's bus name, so later launches hand their arguments here.
        LibraryDocumentScripting scripting(delegate.document());
        scripting.setFileOpener([&delegate](const QString& path) { return delegate.openFile(path); });
        QObject::connect(&delegate, &QUApplicationDelegate::documentChanged, &scripting,
                         &LibraryDocumentScripting::setDocument);
        QString busError;
        if (!scripting.publish(&busError))
            qCWarning(lcApp).noquote() << "quindle-library-2: scripting is off:" << busError;
        scripting.openArguments(arguments);
        // Bug reports from the Help menu; a crash report of an earlier run
        // is offered once the launch is over.
        BKBugReportWindowController bugReports;
        bugReports.setVersion(application.versionNumberString());
        bugReports.setVersionNumber(application.versionNumberString());
        bugReports.setScreenshotWindow(&window);
        bugReports.setUserInterface(&userInterface);
        window.actions()->addRow(
            {.action = QStringLiteral("showBugReportWindow:"),
             .menu = LibraryWindowActions::HelpMenu,
             .title = LocalizedStrings::localizedString(QStringLiteral("Send Bug Report\u2026")),
             .perform = [&bugReports](const QVariant&) { bugReports.showWindow(); },
             .validate = [] { return LibraryWindowActions::State{.enabled = true, .title = {}}; }});
        bugReports.scheduleCrashReportCheck();
        // The user guide, in the desktop's browser.
        window.actions()->addRow(
            {.action = QStringLiteral("showHelp:"),
             .menu = LibraryWindowActions::HelpMenu,
             .title = LocalizedStrings::localizedString(UserGuide::MenuTitle),
             .perform =
                 [&userInterface](const QVariant&) {
                     if (!UserGuide::open())
                         userInterface.alert(
                             UserInterface::AlertStyle::Warning,
                             LocalizedStrings::localizedString(QStringLiteral("The help could not be opened.")),
                             LocalizedStrings::localizedString(
                                 QStringLiteral("No web browser is set up to open it on this computer.")),
                             {LocalizedStrings::localizedString(QStringLiteral("OK"))});
                 },
             .validate = [] { return LibraryWindowActions::State{.enabled = true, .title = {}}; }});
        // The about panel and the preferences sheet.
        BKAboutWindow aboutPanel(application.versionNumberString());
        window.actions()->addRow(
            {.action = QStringLiteral("orderFrontStandardAboutPanel:"),
             .menu = LibraryWindowActions::HelpMenu,
             .title = LocalizedStrings::localizedString(QStringLiteral("About Quindle Library 2")),
             .perform = [&aboutPanel](const QVariant&) { aboutPanel.showCentered(); },
             .validate = [] { return LibraryWindowActions::State{.enabled = true, .title = {}}; }});
        QPointer<QUPreferencesSheetController> preferences;
        window.actions()->addRow(
            {.action = QStringLiteral("showPreferencesPanelCentered:"),
             .menu = LibraryWindowActions::EditMenu,
             .title = LocalizedStrings::localizedString(QStringLiteral("Preferences\u2026")),
             .perform =
                 [&](const QVariant&) {
                     if (!preferences)
                         preferences = new QUPreferencesSheetController(delegate.document(), &window,
                                                                        delegate.amazonServersCountriesDictionaries());
                     preferences->showSheet();
                 },
             .validate =
                 [&delegate] {
                     return LibraryWindowActions::State{.enabled = delegate.document() != nullptr, .title = {}};
                 }});

        // Software updates: the listing is a setting (empty: no checks),
        // the running program the first place a new one goes.
        UserDefaults& defaults = UserDefaults::standard();
        defaults.registerDefaults(
            {{BKSoftwareUpdateChecker::ListingUrlPreferenceName, QStringLiteral(QL_UPDATE_LISTING_URL)},
             {BKSoftwareUpdateChecker::PublicKeyPreferenceName,
              QString::fromLatin1(SoftwareUpdateSignature::builtInPublicKey())}});
        BKSoftwareUpdateChecker updates;
        updates.setApplicationName(QUApplication::applicationName());
        updates.setRunningVersion(application.versionNumberString());
        updates.setListingUrl(QUrl(defaults.stringForKey(BKSoftwareUpdateChecker::ListingUrlPreferenceName)));
        updates.setPublicKey(defaults.stringForKey(BKSoftwareUpdateChecker::PublicKeyPreferenceName).toLatin1());
        updates.setDestinations(SoftwareUpdateInstaller::defaultDestinations(
            QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()));
        updates.setUserInterface(&userInterface);
        BKSoftwareUpdateWindowController updateWindow(&updates);
        QObject::connect(&updates, &BKSoftwareUpdateChecker::updateFound, &updateWindow,
                         &BKSoftwareUpdateWindowController::showWindow);
        QObject::connect(&updates, &BKSoftwareUpdateChecker::relaunchRequested, &window,
                         [&window](const QString& path) {
                             // The new copy starts once this run has ended in order.
                             ApplicationRelaunch::request(path);
                             window.close();
                         });
        window.actions()->addRow(
            {.action = QStringLiteral("checkForSoftwareUpdates:"),
             .menu = LibraryWindowActions::HelpMenu,
             .title = LocalizedStrings::localizedString(QStringLiteral("Check for Updates\u2026")),
             .perform = [&updates](const QVariant&) { updates.checkForUpdates(true); },
             .validate =
                 [&updates] {
                     return LibraryWindowActions::State{
                         .enabled = !updates.isChecking()
                             && !UserDefaults::standard()
                                     .stringForKey(BKSoftwareUpdateChecker::ListingUrlPreferenceName)
                                     .isEmpty(),
                         .title = {}};
                 }});
        // The camera scanner: a helper of every document the window shows,
        // shown and hidden from the Window menu.
        const auto addVideoScanning = [](LibraryDocument* document) {
            if (document && !document->helper<LibraryDocumentVideoScanningHelper>())
                document->addHelper(new LibraryDocumentVideoScanningHelper);
        };
        addVideoScanning(delegate.document());
        QObject::connect(&delegate, &QUApplicationDelegate::documentChanged, &window, addVideoScanning);
        window.actions()->addRow({.action = LibraryDocumentVideoScanningHelper::ToggleVideoScanningAction,
                                  .menu = LibraryWindowActions::WindowMenu,
                                  .title = LocalizedStrings::localizedString(QStringLiteral("Camera Scanner")),
                                  .tag = QUApplication::CameraMenuItemTag,
                                  .checked = [] {
                                      return UserDefaults::standard().boolForKey(
                                          VideoScanningController::VideoBarcodeScannerIsUpUserDefaultsKey);
                                  }});
        if (QUBluetoothScannerController* bluetooth = delegate.bluetoothScannerController())
            BluetoothScanningCommands::install(window, bluetooth);
        // Import and export in the File menu; dropped text files import; a new
        // library takes in the older version's.
        ImportExportCommands::install(window);
        ImportExportCommands::watchDocument(delegate.document(), &window);
        QObject::connect(
            &delegate, &QUApplicationDelegate::documentChanged, &window,
            [&window](LibraryDocument* document) { ImportExportCommands::watchDocument(document, &window); });
        // Publishing the library as a web site, from the File menu.
        PublishingCommands::install(window);
        PublishingCommands::watchDocument(delegate.document(), &window);
        QObject::connect(
            &delegate, &QUApplicationDelegate::documentChanged, &window,
            [&window](LibraryDocument* document) { PublishingCommands::watchDocument(document, &window); });
        // Printing the selected shelves through a print template.
        PrintingCommands::install(window);
        // Phones and players under DEVICES, below the shelves; the pane of
        // the one chosen in place of the items.
        auto* devices = new QUDevicesView;
        auto* devicesInWindow = new DevicesInWindow(window, devices);
        const auto showDevices = [devices, devicesInWindow](LibraryDocument* document) {
            devices->setHelper(document ? document->helper<LibraryDocumentDevicesHelper>() : nullptr);
            devicesInWindow->followShelves();
        };
        showDevices(delegate.document());
        QObject::connect(&delegate, &QUApplicationDelegate::documentChanged, devices, showDevices);
        NearbySharingCommands::watchDocument(nearby, delegate.document());
        QObject::connect(&delegate, &QUApplicationDelegate::documentChanged, &window,
                         [&nearby](LibraryDocument* document) { NearbySharingCommands::watchDocument(nearby, document); });
        nearby.start();
        window.actions()->populateMenuBar(window.menuBar());
        // The Scripts menu, before Help; its scripts drive the library over
        // the bus.
        CSMScriptMenu scriptMenu(window.menuBar());
        scriptMenu.setUserInterface(&userInterface);
        scriptMenu.setLibraryUrlProvider([&delegate] {
            const LibraryDocument* document = delegate.document();
            return document && !document->fileName().isEmpty() ? QUrl::fromLocalFile(document->fileName()) : QUrl();
        });
        scriptMenu.applicationDidFinishLaunching();
        // A restored library rebuilds the window's menus; Scripts goes back
        // before Help.
        QObject::connect(&delegate, &QUApplicationDelegate::documentChanged, &scriptMenu,
                         &CSMScriptMenu::placeInMenuBar, Qt::QueuedConnection);
        if (!defaults.boolForKey(QUApplication::DoNotRemindForUpdatesPreferenceName))
            QTimer::singleShot(0, &updates, [&updates] { updates.checkForUpdates(false); });
        window.show();
        if (windowShown)
            windowShown(window);
        const auto finish = [&delegate] {
            if (LibraryDocument* document = delegate.document())
                document->close();
            delegate.applicationWillTerminate();
        };
        QObject::connect(&application, &QCoreApplication::aboutToQuit, &delegate, finish);
        // A quit signal during the launch (an alert was open) has ended the
        // loops that ran; the main loop is not begun.
        if (application.quitSignal()) {
            finish();
            return 0;
        }
        return QUApplication::exec();
    } catch (const NamedException& e) {
        endAfterUncaughtException(e.name(), e.reason());
    } catch (const std::exception& e) {
        endAfterUncaughtException(QString::fromUtf8(typeid(e).name()), QString::fromUtf8(e.what()));
    } catch (...) {
        endAfterUncaughtException(QStringLiteral("thrown"), QStringLiteral("an object that is no exception"));
    }
    return 1;
}
