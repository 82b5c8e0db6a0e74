/*
 * Adds a window's import and export menu rows and runs the start-up steps for a document it shows.
 * Menu rows and dropped files lead to the import or export sheets; the 1.5 export picks its folder
 * here, then hands a new exporter to the run it shares with the export sheet. Start-up work waits
 * for the event loop and keeps a fixed order: mirror the music library, try the older library's
 * import, and offer the first-launch choices only if that import did not start. The document's
 * brand-new flag links these steps, which is why their order matters.
 */
#include "ImportExportCommands.h"

#include "FirstLaunchImportOptions.h"
#include "LibraryDocument.h"
#include "LibraryDocumentServices.h"
#include "LibraryWindow.h"
#include "LibraryWindowActions.h"
#include "LocalizedStrings.h"
#include "Progress.h"
#include "QUExportSheetWindowController.h"
#include "QUFirstLaunchImportOptionsSheetWindowController.h"
#include "QUFlatFileImporter.h"
#include "QULibrary15Exporter.h"
#include "QULibraryV1Importer.h"
#include "QUiTunesTrackParser.h"
#include "UserDefaults.h"
#include "UserInterface.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

namespace ImportExportCommands {

void install(LibraryWindow& window)
{
    // The closures below hold the window weakly: once it is destroyed the pointer reads null, the
    // rows report themselves disabled and their actions do nothing.
    QPointer<LibraryWindow> owner(&window);
    // Looks the document up at the time of the call, so the rows are disabled while the window has
    // none and enabled again once it gets one.
    const auto documentOpen = [owner] {
        return LibraryWindowActions::State{.enabled = owner && owner->document() != nullptr, .title = {}};
    };
    LibraryWindowActions* actions = window.actions();
    actions->addRow({.action = QString::fromLatin1(ImportTextAction),
                     .menu = LibraryWindowActions::FileMenu,
                     .title = QULocalizedString("Import Text\u2026"),
                     .separatorBefore = true,
                     .perform =
                         [owner](const QVariant&) {
                             if (owner)
                                 QUFlatFileImporter::runModalSheetForLibraryDocument(owner->document(), owner);
                         },
                     .validate = documentOpen});
    actions->addRow({.action = QString::fromLatin1(ExportToApplicationAction),
                     .menu = LibraryWindowActions::FileMenu,
                     .title = QULocalizedString("Export\u2026"),
                     .perform =
                         [owner](const QVariant&) {
                             if (owner)
                                 QUExportSheetWindowController::runModalSheetForLibraryDocument(owner->document(),
                                                                                                owner);
                         },
                     .validate = documentOpen});
    actions->addRow({.action = QString::fromLatin1(ExportToLibrary15Action),
                     .menu = LibraryWindowActions::FileMenu,
                     .title = QULocalizedString("Export to Quindle Library 1.5\u2026"),
                     .perform =
                         [owner](const QVariant&) {
                             if (owner)
                                 exportToLibrary15(owner->document());
                         },
                     .validate = documentOpen});
}

void exportToLibrary15(LibraryDocument* document)
{
    // A missing document, or one without a user interface, ends the command silently: both the
    // folder panel and the replace question need that interface.
    UserInterface* ui = document ? document->userInterface() : nullptr;
    if (!ui)
        return;
    UserInterface::FilePanel panel;
    panel.title = QULocalizedString("Export Library");
    panel.canCreateDirectories = true;
    panel.choosesFolders = true;
    const QString chosen = ui->runOpenPanel(panel);
    if (chosen.isEmpty())
        return;
    // The folder written may differ from the one chosen, so the existence check and the export
    // both use this derived path.
    const QString target = QULibrary15Exporter::targetFolderForChosenFolder(chosen);
    const QFileInfo existing(target);
    // exists() follows links and is false for a link whose destination is gone; isSymLink()
    // catches that case, so a dangling link also brings up the question.
    if (existing.exists() || existing.isSymLink()) {
        const int answer = ui->alert(
            UserInterface::AlertStyle::Warning,
            QULocalizedString("\"Quindle Library\" already exists. Do you want to replace it?"),
            QULocalizedString("A file or folder with the same name already exists in %1. Replacing it will overwrite "
                              "its current contents.")
                .arg(QFileInfo(existing.absolutePath()).fileName()),
            {QULocalizedString("OK"), QULocalizedString("Cancel")});
        // The answer is compared with the position of "OK" in the button list, 0; with "Cancel",
        // or any other value, nothing is written.
        if (answer != 0)
            return;
    }
    // The exporter starts as a child of the document and the run takes over deleting it, so no
    // pointer is kept here.
    QUExportSheetWindowController::runExporter(new QULibrary15Exporter(document->services(), document), document,
                                               target);
}

void watchDrops(LibraryDocument* document, LibraryWindow* window)
{
    if (!document)
        return;
    QPointer<LibraryWindow> owner(window);
    // The document is both sender and context, so the connection ends with it and the plain
    // pointer is never used after its end. The window may go earlier and is therefore held weakly.
    QObject::connect(document, &LibraryDocument::importFileDropped, document, [document, owner](const QString& path) {
        QUFlatFileImporter::runModalSheetForLibraryDocument(document, owner, path);
    });
}

bool importOlderLibraryIfNew(LibraryDocument* document)
{
    // The import needs an open, writable library. The importer itself decides from the services
    // and the brand-new flag whether there is anything to bring in.
    if (!document || !document->isOpen() || document->isReadOnly()
        || !QULibraryV1Importer::shouldImport(document->services(), document->isBrandNewLibrary()))
        return false;
    auto* importer = new QULibraryV1Importer(document->services(), document);
    Error error;
    // A failed start may leave the error unset, in which case nothing is shown. Returning false
    // lets watchDocument go on to the first-launch choices, as the brand-new flag is still set.
    if (!importer->start(&error)) {
        delete importer;
        if (error)
            document->presentError(error);
        return false;
    }
    // Cleared only once the import has started. From here on offerFirstLaunchChoicesIfNew does
    // nothing for this document.
    document->setBrandNewLibrary(false);
    const std::shared_ptr<Progress> progress = importer->progress();
    QPointer<LibraryDocument> target(document);
    QObject::connect(importer, &QULibraryV1Importer::finished, document,
                     [importer, target](const QULibraryV1Importer::Result& result) {
                         // Deferred because the importer is still emitting the signal that called
                         // this handler.
                         importer->deleteLater();
                         if (result.outcome == QULibraryV1Importer::Outcome::Quit) {
                             QCoreApplication::quit();
                             return;
                         }
                         if (target && result.outcome == QULibraryV1Importer::Outcome::Failed)
                             target->presentError(result.error);
                     });
    // Closing the library meanwhile leaves it as it was; the import runs
    // again at the next launch.
    QObject::connect(document, &LibraryDocument::aboutToClose, importer, [importer] { delete importer; });
    if (UserInterface* ui = document->userInterface())
        ui->showProgress(
            progress,
            {.title = QULocalizedString("Upgrading your library..."), .leftImageName = QStringLiteral("hud-icon-ql1")});
    return true;
}

void offerFirstLaunchChoicesIfNew(LibraryDocument* document, QWidget* window)
{
    if (!document || !document->isOpen() || document->isReadOnly() || !document->isBrandNewLibrary())
        return;
    // Someone who answered in an earlier library is not asked again; the new library is set up
    // directly instead of through the sheet.
    if (UserDefaults::standard().boolForKey(FirstLaunchImportOptions::AnsweredPreferenceName))
        QUFirstLaunchImportOptionsSheetWindowController::startEmptyWithoutAsking(document);
    else
        QUFirstLaunchImportOptionsSheetWindowController::runModalSheetForLibraryDocument(document, window);
}

void mirrorMusicLibrary(LibraryDocument* document)
{
    if (!document || !document->isOpen() || document->isReadOnly())
        return;
    auto* parser = new QUiTunesTrackParser(document->services(), document);
    // The mirror lives as long as the library is open.
    QObject::connect(document, &LibraryDocument::aboutToClose, parser, [parser] { delete parser; });
    // Asked before parsing starts, so the answer describes the mirror as this read found it.
    const bool afresh = parser->buildsAfresh();
    parser->parseTracks();
    // Building the mirror from nothing takes a while with a large library:
    // the user sees it and may stop it (the next launch completes it).
    // Later reads follow the player's changes unseen, and so does the
    // first one of a brand-new library, whose start-up panels and sheets
    // come first.
    UserInterface* ui = document->userInterface();
    // The progress is looked at only after parseTracks() and may be null, in which case no panel
    // appears. The brand-new flag must still be set here for a new library, so this function has
    // to run before importOlderLibraryIfNew, which clears it.
    if (afresh && !document->isBrandNewLibrary() && parser->progress() && ui)
        ui->showProgress(parser->progress(),
                         {.title = QULocalizedString("Reading your music library..."), .cancellable = true});
}

void watchDocument(LibraryDocument* document, LibraryWindow* window)
{
    watchDrops(document, window);
    if (!document)
        return;
    // After the window has come up.
    QPointer<LibraryDocument> target(document);
    QPointer<LibraryWindow> owner(window);
    // The timer is tied to the document, so nothing runs if the document goes before the event
    // loop gets there. A window lost in the meantime reaches the choices as null.
    QTimer::singleShot(0, document, [target, owner] {
        mirrorMusicLibrary(target);
        if (!importOlderLibraryIfNew(target))
            offerFirstLaunchChoicesIfNew(target, owner);
    });
}

}  // namespace ImportExportCommands
