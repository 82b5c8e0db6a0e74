#include "ImportExportCommands.h"

#include "LibraryDocument.h"
#include "LibraryWindow.h"
#include "LibraryWindowActions.h"
#include "LocalizedStrings.h"
#include "QUExportSheetWindowController.h"
#include "QUFlatFileImporter.h"

#include <QPointer>

namespace ImportExportCommands {

void install(LibraryWindow& window)
{
    QPointer<LibraryWindow> owner(&window);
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
}

void watchDrops(LibraryDocument* document, LibraryWindow* window)
{
    if (!document)
        return;
    QPointer<LibraryWindow> owner(window);
    QObject::connect(document, &LibraryDocument::importFileDropped, document, [document, owner](const QString& path) {
        QUFlatFileImporter::runModalSheetForLibraryDocument(document, owner, path);
    });
}

}  // namespace ImportExportCommands
