/*
 * Connects a document's publishing helper to the File menu and to the settings sheet. install()
 * registers three rows whose closures look the helper up through the window each time they run, so
 * they follow the window when it shows another document. watchDocument() is what puts the helper
 * on a document; without it the lookup gives null and the rows are disabled. The closures hold
 * guarded pointers, since they may run after the window or the document is gone.
 */
#include "PublishingCommands.h"

#include "LibraryDocument.h"
#include "LibraryDocumentPublishingHelper.h"
#include "LibraryDocumentShelvesHelper.h"
#include "LibraryWindow.h"
#include "LibraryWindowActions.h"
#include "LocalizedStrings.h"
#include "QUPublishingSettingsSheetWindowController.h"
#include "QUiWebPublisher.h"

#include <QPointer>

namespace PublishingCommands {

namespace {

// Null when the window is gone, shows no document, or shows one without a publishing helper; each
// caller tests for it.
LibraryDocumentPublishingHelper* helperOf(const QPointer<LibraryWindow>& window)
{
    LibraryDocument* document = window ? window->document() : nullptr;
    return document ? document->helper<LibraryDocumentPublishingHelper>() : nullptr;
}

}  // namespace

void install(LibraryWindow& window)
{
    QPointer<LibraryWindow> owner(&window);
    // The opener is set by a static call, not on one helper, so the helper to configure arrives as
    // an argument. The sheet opens on this window whichever helper asks, and nothing opens when
    // the window, the helper or its document is null.
    LibraryDocumentPublishingHelper::setSettingsSheetOpener(
        [owner](LibraryDocumentPublishingHelper* helper, bool publishWhenFinished) {
            if (owner && helper && helper->libraryDocument())
                QUPublishingSettingsSheetWindowController::runModalSheetForLibraryDocument(helper->libraryDocument(),
                                                                                          owner, publishWhenFinished);
        });
    LibraryWindowActions* actions = window.actions();
    // The row is registered with the title "Publish to Folder", because no helper need exist yet;
    // validation then supplies the title the helper gives for its own document.
    actions->addRow({.action = LibraryDocumentPublishingHelper::PublishAction,
                     .menu = LibraryWindowActions::FileMenu,
                     .title = LocalizedStrings::stringWithFormat(QULocalizedString("Publish to %@"),
                                                                 {QULocalizedString("Folder")}),
                     .separatorBefore = true,
                     .perform =
                         [owner](const QVariant&) {
                             if (LibraryDocumentPublishingHelper* helper = helperOf(owner))
                                 helper->publish();
                         },
                     .validate =
                         [owner] {
                             LibraryDocumentPublishingHelper* helper = helperOf(owner);
                             // The row is enabled only when there is a helper and it agrees to the
                             // action. The test for null comes first, so the helper is not called
                             // when it is missing.
                             return LibraryWindowActions::State{
                                 .enabled = helper && helper->validateUserInterfaceItem(
                                                          LibraryDocumentPublishingHelper::PublishAction),
                                 .title = helper ? helper->publishMenuTitle() : QString()};
                         }});
    actions->addRow({.action = LibraryDocumentPublishingHelper::ConfigurePublishingAction,
                     .menu = LibraryWindowActions::FileMenu,
                     .title = QULocalizedString("Publishing Settings\u2026"),
                     .perform =
                         [owner](const QVariant&) {
                             if (LibraryDocumentPublishingHelper* helper = helperOf(owner))
                                 helper->configurePublishing(false);
                         },
                     .validate =
                         [owner] {
                             LibraryDocumentPublishingHelper* helper = helperOf(owner);
                             // Only the publish row passes a title from its helper; this row and
                             // the next leave it empty.
                             return LibraryWindowActions::State{
                                 .enabled = helper && helper->validateUserInterfaceItem(
                                                          LibraryDocumentPublishingHelper::ConfigurePublishingAction),
                                 .title = {}};
                         }});
    actions->addRow({.action = LibraryDocumentPublishingHelper::VisitPublishedWebsiteAction,
                     .menu = LibraryWindowActions::FileMenu,
                     .title = QULocalizedString("Visit Published Website"),
                     .perform =
                         [owner](const QVariant&) {
                             if (LibraryDocumentPublishingHelper* helper = helperOf(owner))
                                 helper->visitPublishedWebsite();
                         },
                     .validate =
                         [owner] {
                             LibraryDocumentPublishingHelper* helper = helperOf(owner);
                             return LibraryWindowActions::State{
                                 .enabled = helper && helper->validateUserInterfaceItem(
                                                          LibraryDocumentPublishingHelper::VisitPublishedWebsiteAction),
                                 .title = {}};
                         }});
}

void watchDocument(LibraryDocument* document, LibraryWindow* window)
{
    Q_UNUSED(window);
    // The helper on the document marks it as set up: a second call finds it and returns, so the
    // factory and the provider are not installed twice.
    if (!document || document->helper<LibraryDocumentPublishingHelper>())
        return;
    auto* helper = new LibraryDocumentPublishingHelper;
    // The factory builds the publisher for the helper passed to it and captures nothing, so it
    // holds no pointer that could go stale.
    helper->addPublisherFactory([](LibraryDocumentPublishingHelper* owner) { return new QUiWebPublisher(owner); });
    document->addHelper(helper);
    // The provider is kept by the helper and may be called later, so it holds the document by a
    // pointer that turns null when the document is destroyed.
    QPointer<LibraryDocument> guarded(document);
    helper->setShelvesAppropriateForPublishingProvider([guarded]() -> QList<QUShelf*> {
        // Looked up at each call, so a shelves helper that joins the document after this one is
        // still found.
        LibraryDocumentShelvesHelper* shelves =
            guarded ? guarded->helper<LibraryDocumentShelvesHelper>() : nullptr;
        // A missing document, a missing shelves helper and a helper without an answer all become
        // an empty list; the caller cannot tell them from a document with no fit shelves.
        return shelves ? shelves->shelvesAppropriateForPublishing().value_or(QList<QUShelf*>()) : QList<QUShelf*>();
    });
}

}  // namespace PublishingCommands
