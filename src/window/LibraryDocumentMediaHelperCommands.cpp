// The media helper's commands on the selected items: the action table's
// rows, the keys typed into the item views, and what the views drag, copy
// and take as drops. The work is the document's (LibraryMediaCommands,
// LibraryMediaPasteboard, LibraryDrops, TypeToSelect); this forwards.

#include "HidRemote.h"
#include "LibraryDocument.h"
#include "LibraryDocumentMediaHelper.h"
#include "LibraryDocumentShelvesHelper.h"
#include "LibraryDrops.h"
#include "LibraryMediaCommands.h"
#include "LibraryMediaPasteboard.h"
#include "LibraryWindowActions.h"
#include "LocalizedStrings.h"
#include "QUMedia.h"
#include "QUMediaArrayController.h"
#include "QUShelf.h"
#include "QUShelfOutlineView.h"
#include "QUYourShelf.h"
#include "ShelvesTreeModel.h"
#include "WindowLogging.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QScrollBar>

namespace {

// The short names "delete:" and "duplicate:" stand for the same commands as the two longer ones.
// Validation and execution test for both spellings, so a command given a further name must be
// added in both places.
const QString DeleteSelectedMediaAction = QStringLiteral("deleteSelectedMedia:");
const QString DeleteAction = QStringLiteral("delete:");
const QString DuplicateSelectedMediaAction = QStringLiteral("duplicateSelectedMedia:");
const QString DuplicateAction = QStringLiteral("duplicate:");
const QString MakeNewShelfFromSelectedMediaAction = QStringLiteral("makeNewShelfFromSelectedMedia:");
const QString EmailSelectedMediaAction = QStringLiteral("emailSelectedMedia:");
const QString CopyAction = QStringLiteral("copy:");
const QString PasteAction = QStringLiteral("paste:");
const QString ToggleDetailsPanelAction = QStringLiteral("toggleDetailsPanel:");

// The data stays the clipboard's property: callers read it at once and neither keep nor delete it.
// The result can be null, and the paste code passes it on as it is.
const QMimeData* clipboardData()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard ? clipboard->mimeData() : nullptr;
}

}  // namespace

// Gives the selection as media in the controller's order, leaving out other kinds of objects and
// items that are deleted but still selected. The list is a snapshot, so a command can change the
// selection while it works through it.
QList<QUMedia*> LibraryDocumentMediaHelper::selectedMedia() const
{
    QList<QUMedia*> media;
    for (ManagedObject* object : arrayController_->selectedObjects()) {
        if (auto* medium = dynamic_cast<QUMedia*>(object); medium && !medium->isDeleted())
            media.append(medium);
    }
    return media;
}

QList<QUMedia*> LibraryDocumentMediaHelper::draggableMediaInSelectedObjects() const
{
    QList<QUMedia*> media = selectedMedia();
    // Filters the snapshot, not the selection: with five items selected of which two may not be
    // dragged, a drag or Copy carries three and all five stay selected.
    media.removeIf([](const QUMedia* medium) { return !medium->isDraggableByUser(); });
    return media;
}

QMimeData* LibraryDocumentMediaHelper::mimeDataForDraggableSelectedMedia() const
{
    return LibraryMediaPasteboard::writeMedia(draggableMediaInSelectedObjects());
}

// Delete and duplicate pass these shelves on with the items. Without a shelves helper the list is
// empty, not an error.
QList<QUShelf*> LibraryDocumentMediaHelper::selectedShelfObjects() const
{
    LibraryDocumentShelvesHelper* shelves = shelvesHelper();
    return shelves ? shelves->selectedShelfObjects() : QList<QUShelf*>();
}

// Decides where Paste goes. False also when there is no outline, so the item table is then the
// target.
bool LibraryDocumentMediaHelper::sourceListHasFocus() const
{
    LibraryDocumentShelvesHelper* shelves = shelvesHelper();
    QUShelfOutlineView* outline = shelves ? shelves->shelfOutlineView() : nullptr;
    return outline && outline->hasFocus();
}

// An unknown action is refused. The title is written whenever the pointer is given and the command
// has a variable title, even if the answer is false, so a disabled row still has the right
// wording; other commands leave it untouched.
bool LibraryDocumentMediaHelper::validateMediaCommand(const QString& action, QString* title) const
{
    if (!libraryDocument())
        return false;
    // Menus are validated with every selection change, of up to every item
    // of the library: each rule looks at as few items as it can.
    const QList<ManagedObject*> selected = arrayController_->selectedObjects();
    // Stops at the first item that satisfies the rule: with 10,000 selected and a fitting first
    // one, a single item is looked at. An empty selection gives false, which disables the command.
    auto anyMedium = [&selected](const auto& rule) {
        return std::any_of(selected.begin(), selected.end(), [&rule](const ManagedObject* object) {
            const auto* medium = dynamic_cast<const QUMedia*>(object);
            return medium && !medium->isDeleted() && rule(medium);
        });
    };
    if (action == DeleteSelectedMediaAction || action == DeleteAction) {
        if (title) {
            LibraryDocumentShelvesHelper* shelves = shelvesHelper();
            *title = LibraryMediaCommands::deleteTitle(shelves ? shelves->classesOfSelectedShelves() : QSet<QString>(),
                                                       selected.size());
        }
        // Only the first selected object is tested, so the cost doesn't grow with the selection.
        // The pointer is null for an empty selection or an object that isn't a medium, and the
        // command is then disabled.
        auto* first = selected.isEmpty() ? nullptr : dynamic_cast<QUMedia*>(selected.first());
        return first && LibraryMediaCommands::canDeleteAtLeastSomeOfTheSelectedMedia({first});
    }
    if (action == DuplicateSelectedMediaAction || action == DuplicateAction) {
        if (title)
            *title = LibraryMediaCommands::duplicateTitle(selected.size());
        // One item that isn't mirrored is enough to enable the command, even among mirrored ones.
        return anyMedium([](const QUMedia* medium) { return !LibraryMediaCommands::isMirroredMedium(medium); });
    }
    if (action == MakeNewShelfFromSelectedMediaAction) {
        ManagedObject* library = libraryDocument()->library();
        // At least one item must belong to this document's own library; items under another root
        // shelf don't enable the command by themselves.
        return anyMedium([library](const QUMedia* medium) { return medium->rootShelf() == library; });
    }
    if (action == EmailSelectedMediaAction)
        return anyMedium([](const QUMedia*) { return true; });
    if (action == CopyAction)
        return anyMedium([](const QUMedia* medium) { return medium->isDraggableByUser(); });
    if (action == PasteAction) {
        const QMimeData* data = clipboardData();
        // performMediaCommand makes the same choice by focus. The two must stay alike, or Paste
        // would be enabled for one target and carried out on the other.
        if (sourceListHasFocus()) {
            LibraryDocumentShelvesHelper* shelves = shelvesHelper();
            return shelves && shelves->canPasteOnSelectedRow(data);
        }
        return canDropOnTable(data);
    }
    return false;
}

// Validates again before acting, because a row's enabled state may be older than the current
// selection. The result tells whether something was done, not merely whether the action is known.
bool LibraryDocumentMediaHelper::performMediaCommand(const QString& action)
{
    LibraryDocument* document = libraryDocument();
    if (!document || !validateMediaCommand(action))
        return false;
    // Read before any work is done, since deleting, duplicating or selecting a new shelf can
    // change what is selected.
    const QList<QUMedia*> media = selectedMedia();
    if (action == DeleteSelectedMediaAction || action == DeleteAction)
        return !LibraryMediaCommands::deleteSelectedMedia(document, media, selectedShelfObjects()).isEmpty();
    if (action == DuplicateSelectedMediaAction || action == DuplicateAction) {
        const QList<QUMedia*> copies =
            LibraryMediaCommands::duplicateSelectedMedia(document, media, selectedShelfObjects());
        // The copies replace the originals as the selection, so a following command works on them.
        // The false keeps their titles from being read aloud.
        if (!copies.isEmpty())
            selectMedia(copies, false);
        return !copies.isEmpty();
    }
    if (action == MakeNewShelfFromSelectedMediaAction) {
        QUYourShelf* shelf = LibraryMediaCommands::makeNewShelfFromSelectedMedia(document, media);
        if (!shelf)
            return false;
        if (LibraryDocumentShelvesHelper* shelves = shelvesHelper()) {
            // Selecting has to come first: renameSelectedShelf takes no shelf and edits whichever
            // single row is selected.
            shelves->setSelectedShelves({shelf});
            shelves->renameSelectedShelf();
        }
        return true;
    }
    if (action == EmailSelectedMediaAction)
        return LibraryMediaCommands::emailMedia(document, media);
    if (action == CopyAction) {
        QMimeData* data = mimeDataForDraggableSelectedMedia();
        if (!data)
            return false;
        // The clipboard takes ownership of the data, so it must not be deleted or used here
        // afterwards.
        QGuiApplication::clipboard()->setMimeData(data);
        return true;
    }
    if (action == PasteAction) {
        const QMimeData* data = clipboardData();
        if (sourceListHasFocus()) {
            LibraryDocumentShelvesHelper* shelves = shelvesHelper();
            return shelves && shelves->pasteOnSelectedRow(data);
        }
        return dropOnTable(data);
    }
    return false;
}

// Maps both spellings to the long name, so "delete:" from a view runs as "deleteSelectedMedia:".
// Other actions give false here even if performMediaCommand knows them, Copy and Paste among them.
bool LibraryDocumentMediaHelper::performActionForView(const QString& action)
{
    if (action == DeleteAction || action == DeleteSelectedMediaAction)
        return performMediaCommand(DeleteSelectedMediaAction);
    if (action == DuplicateAction || action == DuplicateSelectedMediaAction)
        return performMediaCommand(DuplicateSelectedMediaAction);
    return false;
}

bool LibraryDocumentMediaHelper::canDropOnTable(const QMimeData* data) const
{
    return libraryDocument() && LibraryDrops::canDropOnTable(data);
}

bool LibraryDocumentMediaHelper::dropOnTable(const QMimeData* data)
{
    LibraryDocument* document = libraryDocument();
    // The drop handler lives only for this call; nothing is kept between two drops on the table.
    return document && LibraryDrops(document).dropOnTable(data);
}

void LibraryDocumentMediaHelper::registerCommandRows(LibraryWindowActions* actions)
{
    using Row = LibraryWindowActions::Row;
    // Captured in place of a plain this. Once the helper is destroyed the pointer is null, so
    // performing does nothing and validating reports a disabled row under its own title.
    const QPointer<LibraryDocumentMediaHelper> guard(this);
    auto rowFor = [guard](const QString& action, const QString& menu, const QString& title,
                          const QKeySequence& shortcut = {}, bool separatorBefore = false) {
        Row row;
        row.action = action;
        row.menu = menu;
        row.title = title;
        row.shortcut = shortcut;
        row.separatorBefore = separatorBefore;
        row.perform = [guard, action](const QVariant&) {
            if (guard)
                guard->performMediaCommand(action);
        };
        // The window's table outlives a helper whose document was replaced.
        row.validate = [guard, action, title] {
            // Stays empty for commands without a variable title. Copy therefore keeps "Copy",
            // while Delete Item shows what deleteTitle made for the present selection.
            QString shown;
            const bool enabled = guard && guard->validateMediaCommand(action, &shown);
            return LibraryWindowActions::State{enabled, shown.isEmpty() ? title : shown};
        };
        return row;
    };
    // Rows with an empty menu name carry the short action names. They share the perform and
    // validate code with the menu rows, so both spellings are enabled and titled alike.
    const Row rows[] = {
        rowFor(CopyAction, LibraryWindowActions::EditMenu, QULocalizedString("Copy"), QKeySequence::Copy, true),
        rowFor(PasteAction, LibraryWindowActions::EditMenu, QULocalizedString("Paste"), QKeySequence::Paste),
        rowFor(DeleteSelectedMediaAction, LibraryWindowActions::ItemMenu, QULocalizedString("Delete Item"), {}, true),
        rowFor(DuplicateSelectedMediaAction, LibraryWindowActions::ItemMenu, QULocalizedString("Duplicate Item")),
        rowFor(MakeNewShelfFromSelectedMediaAction, LibraryWindowActions::ItemMenu,
               QULocalizedString("New Shelf from Selection")),
        rowFor(EmailSelectedMediaAction, LibraryWindowActions::ItemMenu, QULocalizedString("Mail Selected Items")),
        // The item views' own commands (their keys and context menu).
        rowFor(DeleteAction, QString(), QULocalizedString("Delete Item")),
        rowFor(DuplicateAction, QString(), QULocalizedString("Duplicate Item")),
    };
    for (const Row& row : rows)
        actions->addRow(row);
    // Shortcuts follow the item selection.
    connect(arrayController_, &ArrayController::selectionChanged, actions, &LibraryWindowActions::validateSoon,
            Qt::UniqueConnection);
}

// Keys

bool LibraryDocumentMediaHelper::wantsKeyDown(const QKeyEvent* event) const
{
    // A static question that leaves the typing state in typeToSelect_ alone, so a view may ask it
    // before deciding to call keyDown. A null event is answered with false.
    return event && TypeToSelect::wantsKey(event->key(), event->modifiers(), event->text());
}

// typeToSelect_ keeps its state between keys and receives the event's time, the shown items in
// their order and the first sort key. The matches are read only for the Selected outcome.
void LibraryDocumentMediaHelper::keyDown(QKeyEvent* event)
{
    QList<ManagedObject*> matches;
    const TypeToSelect::Outcome outcome =
        typeToSelect_.keyDown(event->key(), event->text(), event->timestamp(), arrayController_->arrangedObjects(),
                              arrayController_->firstSortDescriptorKey(), &matches);
    // Accepted up front for all outcomes; only Ignored takes it back below, so that Qt offers the
    // key to the parent widget.
    event->accept();
    switch (outcome) {
    // Moves the scroll bar only; the selection stays as it is. The same holds for the bottom.
    case TypeToSelect::Outcome::ScrollToTop:
        if (table_)
            table_->verticalScrollBar()->setValue(table_->verticalScrollBar()->minimum());
        break;
    case TypeToSelect::Outcome::ScrollToBottom:
        if (table_)
            table_->verticalScrollBar()->setValue(table_->verticalScrollBar()->maximum());
        break;
    case TypeToSelect::Outcome::ToggleDetailsPanel:
        if (LibraryDocument* document = libraryDocument())
            document->performAction(ToggleDetailsPanelAction);
        break;
    case TypeToSelect::Outcome::Selected:
        selectMediaOnCurrentShelves(matches);
        break;
    case TypeToSelect::Outcome::NoMatch:
        QApplication::beep();
        break;
    case TypeToSelect::Outcome::Ignored:
        event->ignore();
        break;
    }
}

// The remote

namespace {

// One finder shared by all helpers, made on first use so that it exists whenever setRemoteFinder
// is called. Returning a reference lets the setter replace it in place.
std::function<std::unique_ptr<HidRemote>()>& remoteFinder()
{
    static std::function<std::unique_ptr<HidRemote>()> finder = [] { return HidRemote::firstRemote(); };
    return finder;
}

}  // namespace

void LibraryDocumentMediaHelper::setRemoteFinder(std::function<std::unique_ptr<HidRemote>()> finder)
{
    // Takes effect at the next search for a remote; one that a helper already holds is kept.
    remoteFinder() = std::move(finder);
}

// Covers three cases: a listening remote is left alone, a held but silent one is started again,
// and without one the finder is asked. Finding none is normal and isn't logged.
void LibraryDocumentMediaHelper::applicationDidBecomeActive()
{
    if (remote_ && remote_->isListening())
        return;
    if (!remote_) {
        remote_ = remoteFinder()();
        if (!remote_)
            return;
        // Connected only in the branch that has just obtained the remote, so a retry with the same
        // one doesn't make a press arrive twice.
        connect(remote_.get(), &HidRemote::buttonPressed, this, &LibraryDocumentMediaHelper::hwhidAppleRemoteButton);
        // Gone mid-press: the remote is let go; the next activation looks again.
        connect(remote_.get(), &HidDevice::listeningEnded, this, [this] {
            // The remote is the sender of the signal being handled, so destroying it here would
            // pull it from under its own call. Releasing empties remote_ at once, and the deletion
            // waits for the event loop.
            if (remote_)
                remote_.release()->deleteLater();
        });
        remote_->setListenInExclusiveMode(true);
    }
    // Failures come as negative error codes, hence the minus: -13 is logged with the text for
    // error 13. The remote is kept, so the next activation tries to start it again without a new
    // search.
    if (const int result = remote_->startListening(); result != 0)
        qCWarning(lcWindow).noquote() << "Couldn't open the remote:" << qt_error_string(-result);
}

void LibraryDocumentMediaHelper::applicationDidResignActive()
{
    if (remote_ && remote_->isListening()) {
        if (const int result = remote_->stopListening(); result != 0)
            qCWarning(lcWindow).noquote() << "Couldn't close the remote:" << qt_error_string(-result);
    }
    // Let go even if stopping failed, so the next activation begins with the finder.
    remote_.reset();
}

void LibraryDocumentMediaHelper::hwhidAppleRemoteButton(int button, bool pressedDown)
{
    if (!pressedDown || button < 0 || button > 7)
        return;
    LibraryDocument* document = libraryDocument();
    if (!document)
        return;
    // The bookshelf view is not built: covers are never focused, so the
    // moves that belong to it do nothing and the item view is the table.
    const bool coversFocused = false;
    LibraryDocumentShelvesHelper* shelves = shelvesHelper();
    QUShelfOutlineView* outline = shelves ? shelves->shelfOutlineView() : nullptr;
    const bool shelvesFocused = outline && outline->hasFocus();
    // Uses outline unchecked, so it may be called only when shelvesFocused is true, which implies
    // an outline. On the first or last row the neighbouring index is invalid and the selection
    // stays put.
    auto moveShelfSelection = [outline](bool up) {
        const QModelIndex current = outline->currentIndex();
        const QModelIndex next = up ? outline->indexAbove(current) : outline->indexBelow(current);
        if (current.isValid() && next.isValid())
            outline->setCurrentIndex(next);
    };
    switch (button) {
    case 0:
    case 1:
        if (coversFocused) {
            if (button == 0 && arrayController_->canSelectPrevious())
                arrayController_->selectPrevious();
            else if (button == 1 && arrayController_->canSelectNext())
                arrayController_->selectNext();
        } else if (shelvesFocused) {
            moveShelfSelection(button == 0);
        }
        break;
    case 2:
        document->performAction(ToggleDetailsPanelAction);
        break;
    case 3:
        if (coversFocused) {
            for (QUMedia* medium : selectedMedia())
                medium->openBestAssociatedURL();
        } else if (table_) {
            table_->setFocus(Qt::OtherFocusReason);
        }
        break;
    case 4:
    case 5:
        break;
    // Goes to the item table and makes sure there is something to act on: the first shown item is
    // selected if none is. An existing selection is kept, and an empty list is left without one.
    case 6:
        if (table_)
            table_->setFocus(Qt::OtherFocusReason);
        if (!arrayController_->arrangedObjects().isEmpty() && arrayController_->selectionIndexes().isEmpty())
            arrayController_->setSelectionIndexes({0});
        break;
    // The counterpart of button 6: focus returns to the source list, after which buttons 0 and 1
    // move its selection again.
    case 7:
        if (outline)
            outline->setFocus(Qt::OtherFocusReason);
        break;
    default:
        break;
    }
}
