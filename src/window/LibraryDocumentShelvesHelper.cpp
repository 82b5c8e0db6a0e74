/*
 * Runs the source list of the library window: which shelves have top-level rows, which are
 * selected, the commands on them, drops and pastes, and the widths of the split view around the
 * list. Rows are worked out by shelves() and handed to the model by reloadShelves(), which runs
 * again after store changes, header changes and new shelves. Commands come in by action name, are
 * checked against the selection, change the store and save. Rows need a document with a loaded
 * window; invalidate() must run while the document is still attached, since removing the header
 * observers needs its context.
 */
#include "LibraryDocumentShelvesHelper.h"

#include "LibraryDrops.h"

#include "FetchRequest.h"
#include "LibraryDocument.h"
#include "LibraryWindowActions.h"
#include "LocalizedStrings.h"
#include "QUAllMediaOfASingleEntityTypeShelf.h"
#include "QUBonjourShelvesHeaderShelf.h"
#include "QUFriend.h"
#include "QUFriendsShelvesHeaderShelf.h"
#include "QULibraryManagedObject.h"
#include "QULibraryManagedObjectContext.h"
#include "QULoan.h"
#include "QUMedia.h"
#include "QURootShelfManagedObject.h"
#include "QUShelfCreationSheetWindowController.h"
#include "QUShelfOutlineView.h"
#include "QUSmartShelf.h"
#include "QUSpeechManager.h"
#include "QUUserShelvesHeaderShelf.h"
#include "QUYourShelf.h"
#include "QUiTunesShelvesHeaderShelf.h"
#include "ShelvesTreeModel.h"
#include "UndoManager.h"
#include "UserDefaults.h"
#include "WindowLogging.h"

#include <QAction>
#include <QEvent>
#include <QItemSelectionModel>
#include <QMenu>
#include <QSet>
#include <QSplitter>
#include <QSplitterHandle>

#include <algorithm>

namespace {

const QString AddNewShelfAction = QStringLiteral("addNewShelf:");
const QString RenameSelectedShelfAction = QStringLiteral("renameSelectedShelf:");
const QString DeleteSelectedShelvesAction = QStringLiteral("deleteSelectedShelves:");
const QString DuplicateSelectedShelvesAction = QStringLiteral("duplicateSelectedShelves:");
const QString AddNewItemAction = QStringLiteral("addNewItem:");
const QString RequestChatAction = QStringLiteral("requestChat");
const QString DeleteAction = QStringLiteral("delete:");
const QString DuplicateAction = QStringLiteral("duplicate:");

// Tests the entity name and not the C++ class. Null gives false, so callers may pass a failed
// lookup.
bool isBonjourFriend(const QUShelf* shelf)
{
    return shelf && shelf->isKindOfEntity(QUBonjourFriendEntityName);
}

}  // namespace

LibraryDocumentShelvesHelper::LibraryDocumentShelvesHelper(QObject* parent)
    : LibraryDocumentHelper(parent), model_(new ShelvesTreeModel(this))
{
    // The menu entries and the action table refer to these four commands by the same constants, so
    // a command renamed in one place only would no longer be found.
    addAction(AddNewShelfAction, [this](const QVariant&) { runShelfCreationSheet(); });
    addAction(RenameSelectedShelfAction, [this](const QVariant&) { renameSelectedShelf(); });
    addAction(DeleteSelectedShelvesAction, [this](const QVariant&) { deleteSelectedShelves(); });
    addAction(DuplicateSelectedShelvesAction, [this](const QVariant&) { duplicateSelectedShelves(); });
    // Changes below other kinds of shelves don't alter which top-level rows exist, so they cause
    // no reload here.
    connect(model_, &ShelvesTreeModel::childrenShelvesChanged, this, [this](QUShelf* shelf) {
        // A header's children decide whether it shows.
        if (dynamic_cast<QUHeaderShelf*>(shelf))
            reloadShelves();
    });
    // The window always shows some shelf: when the selected one goes (a
    // nearby library leaving the network, a deleted shelf), the library is
    // selected, rather than the window going on naming a shelf that is no
    // longer there.
    connect(model_, &QAbstractItemModel::rowsRemoved, this, [this] {
        // Runs after the rows are gone. A selection that survived elsewhere is respected; and when
        // the library itself has no row, as while the list is being emptied, nothing is selected.
        if (model_->selectionModel()->hasSelection())
            return;
        QULibraryManagedObject* root = library();
        if (root && model_->indexForShelf(root).isValid())
            setSelectedShelves({root});
    });
}

// A virtual call from a destructor binds to this class, so an override of invalidate() in a
// subclass would not run here.
LibraryDocumentShelvesHelper::~LibraryDocumentShelvesHelper()
{
    if (libraryDocument())
        invalidate();
}

void LibraryDocumentShelvesHelper::setLibraryDocument(LibraryDocument* document)
{
    // Must precede the base call, after which libraryDocument() gives the new document and the old
    // one's signals could no longer be cut off.
    if (libraryDocument())
        disconnect(libraryDocument(), nullptr, this, nullptr);
    LibraryDocumentHelper::setLibraryDocument(document);
    // The drop handler is tied to one document and changes with it. Without a document it is null,
    // which makes validateDrop ignore and acceptDrop refuse.
    drops_ = document ? std::make_unique<LibraryDrops>(document) : nullptr;
    if (!document)
        return;
    // The rows exist once the window is up; the document says so after
    // it has asked for the window.
    connect(document, &LibraryDocument::showWindowsRequested, this, &LibraryDocumentShelvesHelper::reloadShelves,
            Qt::QueuedConnection);
    // Before the window is loaded shelves() has no value and this leaves the list empty; the
    // queued connection above then fills it.
    reloadShelves();
}

void LibraryDocumentShelvesHelper::invalidate()
{
    drops_.reset();
    // Needs the nearby-sharing header and the document's context, so it has to run before the
    // header pointers are cleared and before the base class is invalidated.
    unwatchHeaders();
    model_->clear();
    iTunesHeader_ = nullptr;
    // Cleared with the pointer, or a document set later would never have its store asked for the
    // header.
    iTunesHeaderLookedUp_ = false;
    userHeader_ = nullptr;
    friendsHeader_ = nullptr;
    bonjourHeader_ = nullptr;
    if (libraryDocument())
        disconnect(libraryDocument(), nullptr, this, nullptr);
    LibraryDocumentHelper::invalidate();
}

// Keeps the music-player header pointer in step with the store: an inserted header is adopted and
// watched, a deleted one is forgotten. The looked-up flag stays set after a deletion, so a
// successor is found here and not by another fetch.
void LibraryDocumentShelvesHelper::libraryManagedObjectContextObjectsDidChange(const ObjectChanges& changes)
{
    if (!iTunesHeader_) {
        for (ManagedObject* object : changes.inserted) {
            if (object->entityName() == QUiTunesShelvesHeaderShelfEntityName) {
                iTunesHeader_ = dynamic_cast<QUiTunesShelvesHeaderShelf*>(object);
                watchHeader(iTunesHeader_);
                break;
            }
        }
    } else if (changes.deleted.contains(iTunesHeader_)) {
        iTunesHeader_ = nullptr;
    }
    // Headers show while they have children: whether they do is read
    // again after every change (the headers keep their children cached).
    reloadShelves();
}

// Rows

void LibraryDocumentShelvesHelper::setShelfOutlineView(QUShelfOutlineView* view)
{
    outlineView_ = view;
    // The view learns of its helper before the reload, so that it can already ask about rows when
    // they appear.
    if (view)
        view->setShelvesHelper(this);
    reloadShelves();
}

// The one place that decides whether there is a library to work on. Null stands for no document, a
// closed one, one without a context, or a root of another class; the callers take it to mean that
// there is nothing to do.
QULibraryManagedObject* LibraryDocumentShelvesHelper::library() const
{
    LibraryDocument* document = libraryDocument();
    if (!document || document->isClosed() || !document->libraryManagedObjectContext())
        return nullptr;
    return dynamic_cast<QULibraryManagedObject*>(document->library());
}

QUiTunesShelvesHeaderShelf* LibraryDocumentShelvesHelper::iTunesShelvesHeaderShelf()
{
    // The mirror of the music-player library makes the header; the source
    // list only shows the one there is. The store is asked once; after
    // that a new header is noticed among the inserted objects.
    if (!iTunesHeader_ && !iTunesHeaderLookedUp_ && library()) {
        // Set before the fetch and regardless of its result. A library without this header would
        // otherwise be searched again at each reload, and reloads follow each change of the store.
        iTunesHeaderLookedUp_ = true;
        FetchRequest request(QUiTunesShelvesHeaderShelfEntityName);
        // Only objects of exactly this entity count, not those of entities derived from it.
        request.setIncludesSubentities(false);
        const QList<ManagedObject*> found =
            libraryDocument()->libraryManagedObjectContext()->executeFetchRequest(request);
        if (!found.isEmpty())
            iTunesHeader_ = dynamic_cast<QUiTunesShelvesHeaderShelf*>(found.first());
        watchHeader(iTunesHeader_);
    }
    return iTunesHeader_;
}

// Unlike the music-player header, this one is made when the library lacks it, so merely asking can
// change the store. Without a library nothing is cached and the next call tries again.
QUUserShelvesHeaderShelf* LibraryDocumentShelvesHelper::userShelvesHeaderShelf()
{
    if (!userHeader_) {
        if (QULibraryManagedObject* root = library())
            userHeader_ = QUUserShelvesHeaderShelf::loadOrMakeShelfInRootShelf(root);
        // Reached with null when there is no library; watchHeader ignores that.
        watchHeader(userHeader_);
    }
    return userHeader_;
}

QUFriendsShelvesHeaderShelf* LibraryDocumentShelvesHelper::borrowersShelvesHeaderShelf()
{
    // Follows the same pattern as the user's header: loaded or made on the first call that finds a
    // library, then kept until invalidate().
    if (!friendsHeader_) {
        if (QULibraryManagedObject* root = library())
            friendsHeader_ = QUShelf::loadOrMakeShelfInRootShelf<QUFriendsShelvesHeaderShelf>(root);
        watchHeader(friendsHeader_);
    }
    return friendsHeader_;
}

QUBonjourShelvesHeaderShelf* LibraryDocumentShelvesHelper::bonjourShelvesHeaderShelf() const
{
    return bonjourHeader_;
}

// This header is handed in from outside and never fetched or made here. Null takes its row away at
// the reload.
void LibraryDocumentShelvesHelper::setBonjourShelvesHeaderShelf(QUBonjourShelvesHeaderShelf* header)
{
    bonjourHeader_ = header;
    watchHeader(header);
    reloadShelves();
}

// No value means that the list can't be built yet; a value contains at least the library. The
// order of the rows is fixed here: library, music player, the user's shelves, nearby libraries,
// borrowers.
std::optional<QList<QUShelf*>> LibraryDocumentShelvesHelper::shelves()
{
    LibraryDocument* document = libraryDocument();
    QULibraryManagedObject* root = library();
    if (!document || !document->hasLoadedNib() || !root)
        return std::nullopt;
    QList<QUShelf*> rows{root};
    const QList<QUShelf*> headers{iTunesShelvesHeaderShelf(), userShelvesHeaderShelf(), bonjourShelvesHeaderShelf(),
                                  borrowersShelvesHeaderShelf()};
    for (QUShelf* header : headers) {
        // A header can be missing, deleted but still pointed to, or without anything to show. If
        // only the user's header passes, the result has two rows: the library and that header.
        if (header && !header->isDeleted() && header->shelfShouldBeVisibleRightNow())
            rows.append(header);
    }
    return rows;
}

// May be called at any time, even from within itself: nested calls only leave a request behind and
// return, so the model is never filled by two calls at once.
void LibraryDocumentShelvesHelper::reloadShelves()
{
    // Reading the rows can make a header, which changes the context: a
    // reload asked for meanwhile runs once this one is done.
    if (reloading_) {
        reloadAgain_ = true;
        return;
    }
    reloading_ = true;
    // Taken before the rows change, to tell the first filling from later ones. Going from 0 to 3
    // rows selects the library if nothing is selected; going from 3 to 4 leaves the selection
    // alone.
    const bool hadRows = model_->rowCount() > 0;
    // Repeats until a pass ends without a new request. A pass that makes a header can cause a
    // second one, which finds the header in place.
    do {
        reloadAgain_ = false;
        // A missing value becomes an empty list, so the rows disappear when the document can't
        // supply them.
        model_->setTopLevelShelves(shelves().value_or(QList<QUShelf*>()));
    } while (reloadAgain_);
    reloading_ = false;
    // The window opens on the library.
    if (!hadRows && model_->rowCount() > 0 && model_->selectedObjects().isEmpty())
        setSelectedShelves({library()});
}

// Registers at most one observer for a header, so callers needn't know whether it is watched
// already. Null is ignored.
void LibraryDocumentShelvesHelper::watchHeader(QUShelf* header)
{
    if (!header)
        return;
    for (const HeaderWatch& watch : std::as_const(headerWatches_)) {
        if (watch.header == header)
            return;
    }
    // The observer can outlive its use. It holds only a weak reference to the token, which expires
    // when the helper is destroyed or unwatchHeaders replaces it; this is tested before the helper
    // is touched.
    const std::weak_ptr<int> alive = alive_;
    const quint64 id = header->addObserver(QUShelfChildrenShelvesKey, [this, alive](ManagedObject*, const QString&) {
        if (!alive.expired())
            reloadShelves();
    });
    // The object ID is stored beside the pointer because the header may be gone by the time the
    // observer is to be removed.
    headerWatches_.append(HeaderWatch{header, header->objectID(), id});
}

void LibraryDocumentShelvesHelper::unwatchHeaders()
{
    LibraryDocument* document = libraryDocument();
    ManagedObjectContext* context = document ? document->libraryManagedObjectContext() : nullptr;
    for (const HeaderWatch& watch : std::as_const(headerWatches_)) {
        // The nearby-sharing header lives in a context of its own.
        ManagedObjectContext* owner = watch.header == bonjourHeader_ ? nullptr : context;
        // The stored pointer is only compared until the context confirms that it still has this
        // very object under the ID; only then is it used. Where that can't be confirmed the
        // observer stays registered and the expired token silences it.
        if (owner && owner->objectRegisteredForID(watch.objectID) == watch.header)
            watch.header->removeObserver(watch.observer);
    }
    headerWatches_.clear();
    // A new token makes the old one expire, so observers that could not be removed do nothing.
    // Watches registered later use the new one.
    alive_ = std::make_shared<int>(0);
}

// The order matters to shelvesWithMinimalSelectionChangesToContainMedia, which takes the first
// shelf that has an item: the library's own children come before the user's shelves.
QList<QUShelf*> LibraryDocumentShelvesHelper::shelvesAppropriateForSearchingForMedia()
{
    QList<QUShelf*> result;
    if (QULibraryManagedObject* root = library())
        result += root->childrenShelves().value_or(QList<QUShelf*>());
    if (QUUserShelvesHeaderShelf* header = userShelvesHeaderShelf())
        result += header->childrenShelves().value_or(QList<QUShelf*>());
    return result;
}

// Has no value without a library, which differs from an empty list of shelves. Unlike the search
// list it also includes the children of the music-player header.
std::optional<QList<QUShelf*>> LibraryDocumentShelvesHelper::shelvesAppropriateForPublishing()
{
    QULibraryManagedObject* root = library();
    if (!root)
        return std::nullopt;
    QList<QUShelf*> result = root->childrenShelves().value_or(QList<QUShelf*>());
    if (QUUserShelvesHeaderShelf* header = userShelvesHeaderShelf())
        result += header->childrenShelves().value_or(QList<QUShelf*>());
    if (QUiTunesShelvesHeaderShelf* header = iTunesShelvesHeaderShelf())
        result += header->childrenShelves().value_or(QList<QUShelf*>());
    return result;
}

// Finds a small set of shelves that shows the items. Say shelf A is selected and shows item 1,
// while item 2 is in B and C: item 1 keeps A, item 2 adds B as the first match, and the result is
// A and B.
QSet<QUShelf*> LibraryDocumentShelvesHelper::shelvesWithMinimalSelectionChangesToContainMedia(
    const QList<QUMedia*>& media, const QList<QUMedia*>& currentlyDisplayedMedia)
{
    QSet<QUShelf*> result;
    // A set, because it is asked once for each item and the shown list can be long.
    const QSet<QUMedia*> shown(currentlyDisplayedMedia.cbegin(), currentlyDisplayedMedia.cend());
    const QList<QUShelf*> selected = selectedShelfObjects();
    const QList<QUShelf*> searchable = shelvesAppropriateForSearchingForMedia();
    for (QUMedia* medium : media) {
        if (shown.contains(medium)) {
            for (QUShelf* shelf : selected)
                result.insert(shelf);
            continue;
        }
        for (QUShelf* shelf : searchable) {
            // An item found on no searchable shelf adds nothing, so the result can be empty or
            // cover only part of the items.
            if (shelf->media().contains(medium)) {
                result.insert(shelf);
                break;
            }
        }
    }
    return result;
}

void LibraryDocumentShelvesHelper::setSelectedShelves(const QList<ManagedObject*>& shelves)
{
    model_->setSelectedObjects(shelves);
}

QList<QUShelf*> LibraryDocumentShelvesHelper::selectedShelfObjects() const
{
    return model_->selectedObjects();
}

QList<ManagedObject*> LibraryDocumentShelvesHelper::selectedShelves() const
{
    QList<ManagedObject*> result;
    for (QUShelf* shelf : selectedShelfObjects())
        result.append(shelf);
    return result;
}

QSet<QString> LibraryDocumentShelvesHelper::classesOfSelectedShelves() const
{
    QSet<QString> classes;
    for (QUShelf* shelf : selectedShelfObjects())
        classes.insert(shelf->entityName());
    return classes;
}

// Gives the entity name shared by the whole selection. An empty selection and a mixed one both
// give an empty string, so the result doesn't tell them apart.
QString LibraryDocumentShelvesHelper::classOfEverySelectedShelf() const
{
    const QSet<QString> classes = classesOfSelectedShelves();
    return classes.size() == 1 ? *classes.cbegin() : QString();
}

// Commands

void LibraryDocumentShelvesHelper::save() const
{
    // Does nothing without a document or context, so commands may call it without checking first.
    if (LibraryDocument* document = libraryDocument()) {
        if (QULibraryManagedObjectContext* context = document->libraryManagedObjectContext())
            context->processPendingChangesAndSave();
    }
}

// Gives null when no sheet was made; the handler for the chosen shelf is connected only to a real
// one. Without an outline there is no window to pass along.
QUShelfCreationSheetWindowController* LibraryDocumentShelvesHelper::runShelfCreationSheet()
{
    QWidget* window = outlineView_ ? outlineView_->window() : nullptr;
    auto* sheet = QUSheetWindowController::runModalSheetForLibraryDocument<QUShelfCreationSheetWindowController>(
        libraryDocument(), window);
    if (sheet)
        connectShelfSheet(sheet);
    return sheet;
}

// Takes a UUID and not a pointer, because a double click queues this call and the shelf may be
// gone when it runs. The shelf is looked up among the selected ones; if it is no longer there, no
// sheet opens and the result is null.
QUShelfCreationSheetWindowController* LibraryDocumentShelvesHelper::runShelfModificationSheet(const QString& uuid)
{
    QUShelf* shelf = nullptr;
    for (QUShelf* each : selectedShelfObjects()) {
        if (each->uuidString() == uuid)
            shelf = each;
    }
    QWidget* window = outlineView_ ? outlineView_->window() : nullptr;
    QUShelfCreationSheetWindowController* sheet = nullptr;
    // Both casts fail for null and for other kinds of shelves, which leaves the sheet null.
    if (auto* smart = dynamic_cast<QUSmartShelf*>(shelf))
        sheet = QUShelfCreationSheetWindowController::runModalSheetToEditSmartShelf(libraryDocument(), smart, window);
    else if (auto* person = dynamic_cast<QUFriend*>(shelf))
        sheet = QUShelfCreationSheetWindowController::runModalSheetToEditFriend(libraryDocument(), person, window);
    if (sheet)
        connectShelfSheet(sheet);
    return sheet;
}

void LibraryDocumentShelvesHelper::connectShelfSheet(QUShelfCreationSheetWindowController* sheet)
{
    connect(sheet, &QUShelfCreationSheetWindowController::shelfChosen, this, [this](ManagedObject* shelf) {
        // The chosen shelf may be new, and it needs its row in the list before it can be selected.
        reloadShelves();
        setSelectedShelves({shelf});
    });
}

QUYourShelf* LibraryDocumentShelvesHelper::addNewShelfWithName(const QString& name)
{
    QULibraryManagedObject* root = library();
    if (!root)
        return nullptr;
    auto* shelf = QUShelf::newShelfInRootShelf<QUYourShelf>(root);
    if (!shelf)
        return nullptr;
    // With an empty name the shelf keeps the one it was created with.
    if (!name.isEmpty())
        shelf->setName(name);
    // Save, reload, select, in this order: the selection goes through the model, which has to know
    // the new shelf first.
    save();
    reloadShelves();
    setSelectedShelves({shelf});
    return shelf;
}

void LibraryDocumentShelvesHelper::renameSelectedShelf()
{
    if (!canRenameSelectedShelf() || !outlineView_)
        return;
    // The check above guarantees exactly one selected shelf, so the first path of the selection is
    // the row to edit.
    const QModelIndex index = model_->indexForIndexPath(model_->selectionIndexPaths().value(0));
    // As if the row were double-clicked.
    outlineView_->editRow(index, 2);
}

// Deletes directly, without an undo step of its own, a save or a reload. A shelf that may not be
// deleted, already is, or has left its context is passed over silently.
void LibraryDocumentShelvesHelper::deleteShelf(QUShelf* shelf)
{
    if (!shelf || !shelf->isDeletableByUser() || shelf->isDeleted() || !shelf->managedObjectContext())
        return;
    shelf->managedObjectContext()->deleteObject(shelf);
}

// All or nothing: if one selected shelf may not be deleted, none is. Names and identifiers are
// read before the deletion, because they are needed afterwards for the undo step.
void LibraryDocumentShelvesHelper::deleteSelectedShelves()
{
    const QList<QUShelf*> selected = selectedShelfObjects();
    if (selected.isEmpty() || !canDeleteSelectedShelves())
        return;
    const QString actionName = selected.size() == 1
        ? QULocalizedString("Delete Shelf \"%1\"").arg(selected.first()->name())
        : QULocalizedString("Delete Shelves");
    // Each once, however often it shows in the list.
    QList<QUShelf*> unique;
    for (QUShelf* shelf : selected) {
        if (!unique.contains(shelf))
            unique.append(shelf);
    }
    UndoManager* undo = libraryDocument() ? libraryDocument()->undoManager() : nullptr;
    for (QUShelf* shelf : std::as_const(unique)) {
        // The record a deleted shelf is undone from does not say whose it
        // is, and a shelf without its root shelf shows nowhere. This step,
        // registered first, runs after the shelf is back and gives it its
        // root shelf again.
        QURootShelfManagedObject* root = shelf->rootShelf();
        LibraryServices* services = shelf->libraryDocument();
        // Without an undo manager, services or a root shelf no restoring step is registered, but
        // the shelf is deleted all the same.
        if (undo && services && root) {
            const EntityDescription* entity = shelf->entity();
            const EntityDescription* rootEntity = root->entity();
            const QString uuid = shelf->uuidString();
            const QString rootUuid = root->uuidString();
            // The closure keeps entities and UUIDs and looks the objects up when it runs, because
            // pointers to the shelf would not stay valid across deletion and undo. The cast is
            // there only because the undo target isn't taken as const.
            undo->registerUndo(const_cast<EntityDescription*>(entity), [entity, rootEntity, uuid, rootUuid, services] {
                QULibraryManagedObjectContext* context = services->libraryManagedObjectContext();
                if (!context)
                    return;
                auto* back = dynamic_cast<QUShelf*>(context->managedObjectWithUUIDString(uuid, entity));
                auto* owner =
                    dynamic_cast<QURootShelfManagedObject*>(context->managedObjectWithUUIDString(rootUuid, rootEntity));
                // Nothing is done if the shelf did not come back, already has a root shelf, or its
                // root shelf can't be found. A link that is already there is thus not overwritten.
                if (!back || back->rootShelf() || !owner)
                    return;
                back->setRootShelf(owner);
                context->processPendingChangesAndSave();
            });
        }
        shelf->userRequestsDelete();
    }
    // Named once the step holds what it undoes.
    if (undo)
        undo->setActionName(actionName);
    save();
}

void LibraryDocumentShelvesHelper::duplicateSelectedShelves()
{
    const QList<QUShelf*> selected = selectedShelfObjects();
    if (selected.isEmpty() || !canDuplicateSelectedShelves())
        return;
    LibraryDocument* document = libraryDocument();
    UndoManager* undo = document ? document->undoManager() : nullptr;
    const QString actionName = selected.size() == 1
        ? QULocalizedString("Duplicate Shelf \"%1\"").arg(selected.first()->name())
        : QULocalizedString("Duplicate Shelves");
    for (QUShelf* shelf : selected) {
        // Only the two kinds that canDuplicateSelectedShelves accepts have a copy step here. A
        // further kind has to be added in both places, or its copy stays null and the shelf is
        // skipped.
        QUShelf* copy = nullptr;
        if (auto* yours = dynamic_cast<QUYourShelf*>(shelf))
            copy = yours->copy();
        else if (auto* smart = dynamic_cast<QUSmartShelf*>(shelf))
            copy = smart->copy();
        if (!copy)
            continue;
        copy->setName(nameForCopyOfShelf(shelf));
        LibraryServices* services = copy->libraryDocument();
        if (undo && services) {
            const EntityDescription* entity = copy->entity();
            const QString uuid = copy->uuidString();
            // Undoing deletes the copy by entity and UUID, looked up at that time, so the step
            // doesn't depend on the copy's pointer. With several shelves there is one such step
            // for each copy.
            undo->registerUndo(const_cast<EntityDescription*>(entity), [entity, uuid, services] {
                QUAbstractManagedObject::deleteManagedObjectWithUUIDString(entity, uuid, services);
            });
        }
    }
    // Named last: making a copy may name a step of its own.
    if (undo)
        undo->setActionName(actionName);
    save();
}

QString LibraryDocumentShelvesHelper::nameForCopyOfShelf(QUShelf* shelf) const
{
    // "Reading copy", then "Reading copy 2" and so on: a name no shelf of
    // the same owner has yet, so that the copy can be told from the
    // original in the source list.
    QSet<QString> taken;
    if (ManagedObjectContext* context = shelf->managedObjectContext()) {
        FetchRequest request(QUShelfEntityName);
        for (ManagedObject* object : context->executeFetchRequest(request)) {
            auto* other = dynamic_cast<QUShelf*>(object);
            // Names under another root shelf don't count, and neither do those of deleted shelves,
            // so such names can be used again.
            if (other && !other->isDeleted() && other->rootShelf() == shelf->rootShelf())
                taken.insert(other->name());
        }
    }
    const QString base = QULocalizedString("%1 copy").arg(shelf->name());
    QString name = base;
    // Counting starts at 2 because the plain name stands for the first copy. If "Reading copy" and
    // "Reading copy 2" are taken, n = 2 gives a taken name, n = 3 gives "Reading copy 3", and the
    // loop ends.
    for (int n = 2; taken.contains(name); ++n)
        name = QULocalizedString("%1 copy %2").arg(shelf->name()).arg(n);
    return name;
}

bool LibraryDocumentShelvesHelper::canDeleteSelectedShelves() const
{
    const QList<QUShelf*> selected = selectedShelfObjects();
    // The test for emptiness is needed because all_of is true for an empty range, which would
    // enable the command with nothing selected.
    return !selected.isEmpty()
        && std::all_of(selected.cbegin(), selected.cend(), [](QUShelf* shelf) { return shelf->isDeletableByUser(); });
}

bool LibraryDocumentShelvesHelper::canDuplicateSelectedShelves() const
{
    const QList<QUShelf*> selected = selectedShelfObjects();
    // The kinds listed here are the ones duplicateSelectedShelves can copy. One selected shelf of
    // another kind disables the command for the whole selection.
    return !selected.isEmpty() && std::all_of(selected.cbegin(), selected.cend(), [](QUShelf* shelf) {
        return dynamic_cast<QUYourShelf*>(shelf) || dynamic_cast<QUSmartShelf*>(shelf);
    });
}

// Covers only names edited in the row itself. Smart shelves and friends are changed in the sheet
// that a double click opens.
bool LibraryDocumentShelvesHelper::canRenameSelectedShelf() const
{
    const QList<QUShelf*> selected = selectedShelfObjects();
    return selected.size() == 1 && dynamic_cast<QUYourShelf*>(selected.first());
}

bool LibraryDocumentShelvesHelper::validateUserInterfaceItem(const QString& action) const
{
    // Creating a shelf depends on the document and not on the selection: there must be a library,
    // and the document must not be read-only.
    if (action == AddNewShelfAction)
        return library() != nullptr && libraryDocument() && !libraryDocument()->isReadOnly();
    if (action == DeleteSelectedShelvesAction)
        return canDeleteSelectedShelves();
    // A duplicate that would do nothing is not offered either.
    if (action == DuplicateSelectedShelvesAction)
        return canDuplicateSelectedShelves();
    if (action == RenameSelectedShelfAction)
        return canRenameSelectedShelf();
    return LibraryDocumentHelper::validateUserInterfaceItem(action);
}

QString LibraryDocumentShelvesHelper::titleForSelection(const QString& one, const QString& several) const
{
    // Counts selected rows, not distinct shelves: 0 or 1 gives the singular, 2 or more the plural.
    return model_->selectionIndexPaths().size() < 2 ? one : several;
}

// Takes the views' short names as well as the long ones. The item is optional and, if given, is
// retitled even when the answer is false.
bool LibraryDocumentShelvesHelper::validateActionOnItem(const QString& action, QAction* item) const
{
    if (action == DeleteAction) {
        if (item)
            item->setText(titleForSelection(QULocalizedString("Delete Shelf"), QULocalizedString("Delete Shelves")));
        return canDeleteSelectedShelves();
    }
    if (action == DuplicateAction) {
        if (item)
            item->setText(
                titleForSelection(QULocalizedString("Duplicate Shelf"), QULocalizedString("Duplicate Shelves")));
        return canDuplicateSelectedShelves();
    }
    return validateUserInterfaceItem(action);
}

bool LibraryDocumentShelvesHelper::performActionForView(const QString& action)
{
    // Passing null checks the action without changing a menu item's title.
    if (!validateActionOnItem(action, nullptr))
        return false;
    if (action == DeleteAction) {
        deleteSelectedShelves();
        return true;
    }
    if (action == DuplicateAction) {
        duplicateSelectedShelves();
        return true;
    }
    return performAction(action);
}

// The outline's delegate

bool LibraryDocumentShelvesHelper::isGroupItem(const QUShelf* shelf)
{
    // A friend's shelf is left out even if its class is also a header, so it is shown as an
    // ordinary row and not as a group title.
    return dynamic_cast<const QUHeaderShelf*>(shelf) && !dynamic_cast<const QUAbstractFriendShelf*>(shelf);
}

bool LibraryDocumentShelvesHelper::shouldCollapseItem(const QUShelf* shelf)
{
    return shelf && shelf->canBeCollapsed();
}

bool LibraryDocumentShelvesHelper::shouldSelectItem(const QUShelf* shelf)
{
    return shelf && shelf->isSelectable();
}

// True only means editing the name in the row. For kinds changed in the sheet the answer is false,
// and the sheet is opened as a side effect of asking.
bool LibraryDocumentShelvesHelper::shouldEditItem(QUShelf* shelf, int clickCount) const
{
    // A triple click selects; it never starts editing.
    if (clickCount > 2 || !shelf)
        return false;
    // Smart shelves and friends of the user's own library are modified in
    // the shelf sheet, opened by a double click once the click is over.
    if (dynamic_cast<QUSmartShelf*>(shelf) || dynamic_cast<QUFriend*>(shelf)) {
        if (clickCount == 2 && ownLibrary(shelf)) {
            // The question is const but opening the sheet isn't. The helper is also the context of
            // the queued call, so Qt drops the call if the helper is destroyed first.
            auto* self = const_cast<LibraryDocumentShelvesHelper*>(this);
            const QString uuid = shelf->uuidString();
            QMetaObject::invokeMethod(
                self, [self, uuid] { self->runShelfModificationSheet(uuid); }, Qt::QueuedConnection);
        }
        return false;
    }
    if (isBonjourFriend(shelf))
        return false;
    return dynamic_cast<QUYourShelf*>(shelf) != nullptr;
}

bool LibraryDocumentShelvesHelper::ownLibrary(const QUShelf* shelf) const
{
    QULibraryManagedObject* root = library();
    // Both sides are compared as plain managed objects because their static types differ. A shelf
    // without a root shelf gives false, since the library is known to exist at this point.
    return root && shelf && static_cast<const ManagedObject*>(shelf->rootShelf()) == root;
}

// Creating a shelf is offered whatever is selected. With one row the kind of shelf decides what
// follows; with several only a common delete can be added.
QList<LibraryDocumentShelvesHelper::MenuEntry> LibraryDocumentShelvesHelper::actionMenuEntries() const
{
    QList<MenuEntry> entries{{QULocalizedString("Create Shelf"), AddNewShelfAction, true}};
    // Rows are counted apart from shelves, so the single-row entries depend on what is selected in
    // the list and not on how many shelves it stands for.
    const qsizetype rows = model_->selectionIndexPaths().size();
    const QList<QUShelf*> selected = selectedShelfObjects();
    if (rows == 0 || selected.isEmpty())
        return entries;
    if (rows == 1) {
        QUShelf* shelf = selected.first();
        if (dynamic_cast<QUYourShelf*>(shelf) && ownLibrary(shelf)) {
            entries.append({QULocalizedString("Rename Shelf"), RenameSelectedShelfAction, true});
            entries.append({QULocalizedString("Delete Shelf"), DeleteSelectedShelvesAction, true});
            entries.append({QULocalizedString("Duplicate Shelf"), DuplicateSelectedShelvesAction, true});
        } else if (dynamic_cast<QUAllMediaOfASingleEntityTypeShelf*>(shelf) && ownLibrary(shelf)) {
            entries.append({QULocalizedString("Create New %1 on Shelf")
                                .arg(QUMedia::humanReadableNameForMediumType(shelf->mediaType())),
                            AddNewItemAction, true});
        } else if (dynamic_cast<QUFriend*>(shelf)) {
            entries.append({QULocalizedString("Delete Friend"), DeleteSelectedShelvesAction, true});
        } else if (isBonjourFriend(shelf)) {
            // The false marks an entry that isn't routed through the document; actionMenu connects
            // it to chatRequester_ instead.
            entries.append({QULocalizedString("Chat with this person..."), RequestChatAction, false});
        }
        return entries;
    }
    // Every selected shelf must qualify. The user's shelves and smart shelves have to belong to
    // this library, while a friend qualifies without that condition.
    const bool deletable = std::all_of(selected.cbegin(), selected.cend(), [this](QUShelf* shelf) {
        return ((dynamic_cast<QUYourShelf*>(shelf) || dynamic_cast<QUSmartShelf*>(shelf)) && ownLibrary(shelf))
            || dynamic_cast<QUFriend*>(shelf);
    });
    if (deletable)
        entries.append({QULocalizedString("Delete Shelves"), DeleteSelectedShelvesAction, true});
    return entries;
}

QMenu* LibraryDocumentShelvesHelper::actionMenu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    menu->setTitle(QString());
    for (const MenuEntry& entry : actionMenuEntries()) {
        QAction* item = menu->addAction(entry.title);
        item->setData(entry.action);
        if (!entry.toFirstResponder) {
            // Chatting with a nearby library's owner: its browser answers.
            const QList<QUShelf*> selected = selectedShelfObjects();
            QUShelf* shelf = selected.size() == 1 ? selected.first() : nullptr;
            // Needs someone to pass the request to and exactly one selected shelf; otherwise the
            // entry is visible but disabled.
            item->setEnabled(entry.action == RequestChatAction && chatRequester_ && shelf);
            if (item->isEnabled()) {
                QPointer<LibraryDocumentShelvesHelper> self(this);
                connect(item, &QAction::triggered, this, [self, shelf] {
                    // Checked again when the entry is chosen. The remembered pointer is only
                    // compared with the current selection, so a shelf that has gone since the menu
                    // was built is not passed on.
                    if (self && self->chatRequester_ && self->selectedShelfObjects().contains(shelf))
                        self->chatRequester_(shelf);
                });
            }
            continue;
        }
        // The first responder: the document routes the action to whichever
        // helper answers it; nobody answering disables the entry.
        LibraryDocument* document = libraryDocument();
        item->setEnabled(document && document->validateUserInterfaceItem(entry.action).value_or(false));
        // The menu can outlast the document, so the entry holds a guarded pointer and does nothing
        // once the document is gone.
        QPointer<LibraryDocument> guarded(document);
        const QString action = entry.action;
        connect(item, &QAction::triggered, this, [guarded, action] {
            if (guarded)
                guarded->performAction(action);
        });
    }
    return menu;
}

// The split view

int LibraryDocumentShelvesHelper::constrainMinCoordinate(int proposed)
{
    return std::max(proposed, MinimumSourceListWidth);
}

int LibraryDocumentShelvesHelper::minimumItemsAndDetailsWidth(const SplitGeometry& geometry)
{
    // A collapsed details pane is counted with a fixed allowance in place of its width; an open
    // one counts with the width it has now.
    return MinimumItemsWidth + geometry.detailsDividerThickness
        + (geometry.detailsCollapsed ? CollapsedDetailsAllowance : geometry.detailsWidth);
}

// The smallest width the right side may be pressed to. It counts an open details pane with no more
// than the collapsed allowance, so it is never above minimumItemsAndDetailsWidth when that pane is
// open.
int LibraryDocumentShelvesHelper::leastItemsAndDetailsWidth(const SplitGeometry& geometry)
{
    SplitGeometry least = geometry;
    least.detailsWidth = std::min(geometry.detailsWidth, CollapsedDetailsAllowance);
    return minimumItemsAndDetailsWidth(least);
}

// The smallest of three limits wins. With a cap of 300 and room for 250, a proposal of 400 gives
// 250. The room can be negative in a very narrow window, so callers must be ready for a result
// that isn't a usable width.
int LibraryDocumentShelvesHelper::constrainMaxCoordinate(int proposed, const SplitGeometry& geometry)
{
    const int cap = geometry.smallIcons ? MaximumSmallIconsSourceListWidth : MaximumSourceListWidth;
    const int room = geometry.splitWidth - geometry.dividerThickness - minimumItemsAndDetailsWidth(geometry);
    return std::min({proposed, cap, room});
}

// Suppose the right side is 50 above its minimum and the window narrows by 80: the shortfall is
// min(0, 50 - 80) = -30, and the source list gives up 30, though never below its own minimum. If
// the window widens by 80, min(0, 130) is 0 and the right side takes the gain.
LibraryDocumentShelvesHelper::SplitWidths
LibraryDocumentShelvesHelper::resizeSubviewsWithOldSize(const SplitWidths& current, int oldWidth,
                                                        const SplitGeometry& geometry)
{
    // A narrowing window takes from the source list first while the
    // items-and-details area is at its minimum; otherwise the source list
    // keeps its width.
    const int shortfall =
        std::min(0, (current.rest - minimumItemsAndDetailsWidth(geometry)) + (geometry.splitWidth - oldWidth));
    SplitWidths widths;
    widths.sourceList = constrainMinCoordinate(current.sourceList + shortfall);
    // The right side gets whatever remains, so that both widths and the divider add up to the full
    // width even when the source list was held at its minimum.
    widths.rest = geometry.splitWidth - geometry.dividerThickness - widths.sourceList;
    return widths;
}

// Reads the present widths from the splitters. A splitter that isn't set leaves its fields at
// their defaults, so the limits can be computed before both views exist.
LibraryDocumentShelvesHelper::SplitGeometry LibraryDocumentShelvesHelper::splitGeometry() const
{
    SplitGeometry geometry;
    geometry.smallIcons = QUShelf::sourceIconIsSmall();
    if (shelvesSplitView_) {
        geometry.splitWidth = shelvesSplitView_->width();
        geometry.dividerThickness = shelvesSplitView_->handleWidth();
    }
    if (detailsSplitView_ && detailsSplitView_->count() > 0) {
        geometry.detailsDividerThickness = detailsSplitView_->handleWidth();
        const QList<int> sizes = detailsSplitView_->sizes();
        geometry.detailsWidth = sizes.last();
        // The details pane is the splitter's last widget. It counts as collapsed when it has no
        // width or is hidden.
        geometry.detailsCollapsed = sizes.last() == 0 || !detailsSplitView_->widget(sizes.size() - 1)->isVisible();
    }
    return geometry;
}

// Can be called again with other splitters, or with null to let go of them. The new pointers are
// stored even if there are fewer than two panes, which is why the other methods test the count
// themselves.
void LibraryDocumentShelvesHelper::setSplitViews(QSplitter* shelvesSplitView, QSplitter* detailsSplitView)
{
    if (shelvesSplitView_)
        shelvesSplitView_->removeEventFilter(this);
    shelvesSplitView_ = shelvesSplitView;
    detailsSplitView_ = detailsSplitView;
    shelvesSplitObject_ = shelvesSplitView;
    shelvesSplitHandle_ = nullptr;
    if (!shelvesSplitView || shelvesSplitView->count() < 2)
        return;
    if (LibraryDocument* document = libraryDocument())
        shelvesSplitView->setObjectName(QStringLiteral("splitview-") + document->uuidString());
    // Only the source list collapses; the divider is drawn hidden.
    shelvesSplitView->setCollapsible(0, true);
    shelvesSplitView->setCollapsible(1, false);
    // With factors 0 and 1 the splitter gives extra width to the right side, and the source list
    // keeps its own.
    shelvesSplitView->setStretchFactor(0, 0);
    shelvesSplitView->setStretchFactor(1, 1);
    shelvesSplitView->setHandleWidth(1);
    shelvesSplitView->installEventFilter(this);
    // Handle 1 is the divider between the two panes; a splitter's handle 0 is always hidden. It is
    // watched for the double click that collapses the list.
    if (QSplitterHandle* handle = shelvesSplitView->handle(1)) {
        handle->installEventFilter(this);
        shelvesSplitHandle_ = handle;
    }
    connect(shelvesSplitView, &QSplitter::splitterMoved, this, [this] {
        // Widths set by this class are marked with the flag and must not be limited or noted a
        // second time.
        if (applyingSplit_)
            return;
        // A drag past the limits is held at them (collapsing is not).
        const QList<int> sizes = shelvesSplitView_->sizes();
        if (sizes.value(0) > 0) {
            const SplitGeometry geometry = splitGeometry();
            // The maximum is applied last and so wins if the two limits conflict in a narrow
            // window. A result of zero or less is not applied below, as it would collapse the
            // list.
            const int wanted = constrainMaxCoordinate(constrainMinCoordinate(sizes.value(0)), geometry);
            if (wanted != sizes.value(0) && wanted > 0) {
                applyingSplit_ = true;
                shelvesSplitView_->setSizes({wanted, geometry.splitWidth - geometry.dividerThickness - wanted});
                applyingSplit_ = false;
            }
        }
        noteSplitState();
    });
    // Drops the connection from an earlier call, so that one change of the icon size doesn't apply
    // the limits several times.
    if (defaultsConnection_)
        disconnect(defaultsConnection_);
    defaultsConnection_ =
        connect(&UserDefaults::standard(), &UserDefaults::valueChanged, this, [this](const QString& key) {
            if (key == QUSourceIconIsSmallPreferenceName)
                applySplitLimits();
        });
    applySplitLimits();
    // The starting point for the first resize event, which needs the width from before.
    lastSplitWidth_ = shelvesSplitView->width();
    noteSplitState();
}

// Puts the limits on the panes themselves, so the splitter respects them during a drag. They
// depend on the icon size and the details pane and are therefore set again when the window resizes
// or the preference changes.
void LibraryDocumentShelvesHelper::applySplitLimits()
{
    if (!shelvesSplitView_ || shelvesSplitView_->count() < 2)
        return;
    const SplitGeometry geometry = splitGeometry();
    QWidget* sourceList = shelvesSplitView_->widget(0);
    QWidget* rest = shelvesSplitView_->widget(1);
    sourceList->setMinimumWidth(MinimumSourceListWidth);
    sourceList->setMaximumWidth(geometry.smallIcons ? MaximumSmallIconsSourceListWidth : MaximumSourceListWidth);
    // A narrowing window may take the details pane down to its least
    // width once the items are at theirs.
    rest->setMinimumWidth(leastItemsAndDetailsWidth(geometry));
}

// Has to follow each change of the widths. It records whether the list is collapsed and its last
// width above zero, the one uncollapsing goes back to; a width of 0 never overwrites it.
void LibraryDocumentShelvesHelper::noteSplitState()
{
    if (!shelvesSplitView_ || shelvesSplitView_->count() < 2)
        return;
    const QList<int> sizes = shelvesSplitView_->sizes();
    const int width = sizes.value(0);
    // A splitter not laid out yet has nothing collapsed.
    shelvesViewIsCollapsed_ = width == 0 && sizes.value(1) > 0;
    if (width > 0)
        rememberedSourceListWidth_ = width;
}

void LibraryDocumentShelvesHelper::splitViewResized(int oldWidth)
{
    // A negative old width means that no earlier width is known, so there is nothing to compare
    // with and the state is only noted.
    if (!shelvesSplitView_ || shelvesSplitView_->count() < 2 || oldWidth < 0) {
        noteSplitState();
        return;
    }
    const QList<int> sizes = shelvesSplitView_->sizes();
    // A collapsed side is left to the splitter.
    if (sizes.value(0) > 0 && sizes.value(1) > 0) {
        const SplitGeometry geometry = splitGeometry();
        const SplitWidths widths = resizeSubviewsWithOldSize({sizes.value(0), sizes.value(1)}, oldWidth, geometry);
        // The sizes are set only if the source list has to change; otherwise the splitter's own
        // distribution stands.
        if (widths.sourceList != sizes.value(0)) {
            applyingSplit_ = true;
            shelvesSplitView_->setSizes({widths.sourceList, widths.rest});
            applyingSplit_ = false;
        }
    }
    noteSplitState();
}

void LibraryDocumentShelvesHelper::collapseShelfOutlineView()
{
    if (!shelvesSplitView_ || shelvesSplitView_->count() < 2 || shelvesViewIsCollapsed_)
        return;
    // Must come before the sizes are set to 0, or the width to return to would be lost.
    noteSplitState();
    const int total = shelvesSplitView_->width() - shelvesSplitView_->handleWidth();
    applyingSplit_ = true;
    shelvesSplitView_->setSizes({0, total});
    applyingSplit_ = false;
    // Read back from the splitter, which has the last word on sizes, so the flag tells what really
    // happened and not what was asked for.
    shelvesViewIsCollapsed_ = shelvesSplitView_->sizes().value(0) == 0;
}

void LibraryDocumentShelvesHelper::uncollapseShelfOutlineView()
{
    if (!shelvesSplitView_ || shelvesSplitView_->count() < 2 || !shelvesViewIsCollapsed_)
        return;
    const SplitGeometry geometry = splitGeometry();
    // The window may have become narrower since the list was collapsed, so the remembered width is
    // limited again. The default is used when no width above zero was ever noted.
    const int width = constrainMaxCoordinate(
        rememberedSourceListWidth_ > 0 ? rememberedSourceListWidth_ : DefaultUncollapsedSourceListWidth, geometry);
    applyingSplit_ = true;
    shelvesSplitView_->setSizes({width, geometry.splitWidth - geometry.dividerThickness - width});
    applyingSplit_ = false;
    noteSplitState();
}

bool LibraryDocumentShelvesHelper::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize && watched == shelvesSplitObject_ && shelvesSplitView_) {
        // The resize event arrives when the splitter already has its new width, so the old one is
        // taken from the last event. The limits are renewed before the widths are shared out,
        // since they depend on the new geometry.
        const int oldWidth = lastSplitWidth_;
        lastSplitWidth_ = shelvesSplitView_->width();
        applySplitLimits();
        splitViewResized(oldWidth);
    } else if (event->type() == QEvent::MouseButtonDblClick && watched == shelvesSplitHandle_ && shelvesSplitView_) {
        collapseShelfOutlineView();
        // The double click ends here and doesn't reach the handle. Resize events are passed on,
        // because the splitter needs them for its own layout.
        return true;
    }
    return LibraryDocumentHelper::eventFilter(watched, event);
}

// The action table

void LibraryDocumentShelvesHelper::registerActions(LibraryWindowActions* actions)
{
    if (!actions)
        return;
    struct Entry {
        QString action;
        QString menu;
        QString title;
        // The title while several rows are selected; none: the same.
        QString severalTitle;
        QKeySequence shortcut;
    };
    const Entry entries[] = {
        {AddNewShelfAction, LibraryWindowActions::FileMenu, QULocalizedString("Create Shelf"), QString(),
         QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N)},
        {RenameSelectedShelfAction, LibraryWindowActions::ShelfMenu, QULocalizedString("Rename Shelf"), QString(), {}},
        {DuplicateSelectedShelvesAction,
         LibraryWindowActions::ShelfMenu,
         QULocalizedString("Duplicate Shelf"),
         QULocalizedString("Duplicate Shelves"),
         {}},
        {DeleteSelectedShelvesAction,
         LibraryWindowActions::ShelfMenu,
         QULocalizedString("Delete Shelf"),
         QULocalizedString("Delete Shelves"),
         {}},
    };
    for (const Entry& entry : entries) {
        LibraryWindowActions::Row row;
        row.action = entry.action;
        row.menu = entry.menu;
        row.title = entry.title;
        row.shortcut = entry.shortcut;
        // Only rows with a plural title get a validate function here, as they need a title that
        // changes with the selection.
        if (!entry.severalTitle.isEmpty()) {
            // The window's table outlives a helper whose document was
            // replaced (a restore): a gone helper's rows are disabled.
            row.validate = [guard = QPointer<LibraryDocumentShelvesHelper>(this), entry] {
                if (!guard || !guard->libraryDocument())
                    return LibraryWindowActions::State{false, entry.title};
                return LibraryWindowActions::State{guard->validateUserInterfaceItem(entry.action),
                                                   guard->titleForSelection(entry.title, entry.severalTitle)};
            };
        }
        actions->addRow(row);
    }
    // Shortcuts and toolbar buttons follow the selection.
    connect(model_->selectionModel(), &QItemSelectionModel::selectionChanged, actions,
            &LibraryWindowActions::validateSoon, Qt::UniqueConnection);
}

// Scans onto the selected shelves

bool LibraryDocumentShelvesHelper::scanMediumOntoSelectedShelves(QUMedia* medium, const QList<ManagedObject*>& shelves)
{
    // False without a document, since the drop handler exists only together with one.
    return drops_ && drops_->scanMediumOntoShelves(medium, shelves);
}

// Drops and pastes on the rows

Qt::DropAction LibraryDocumentShelvesHelper::validateDrop(const QMimeData* data, QUShelf* proposed, bool onRow,
                                                          bool copyModifier, QUShelf** target)
{
    // Cleared first, so the caller never sees a stale shelf when the drop is refused.
    if (target)
        *target = nullptr;
    if (!drops_)
        return Qt::IgnoreAction;
    const LibraryDrops::Validation answer =
        drops_->validateDrop(data, proposed, onRow, copyModifier, [this](QUShelf* shelf) -> QUShelf* {
            return model_->shelfForIndex(model_->indexForShelf(shelf).parent());
        });
    if (target)
        *target = answer.target;
    switch (answer.operation) {
    case LibraryDrops::Copy:
        return Qt::CopyAction;
    case LibraryDrops::Link:
        return Qt::LinkAction;
    case LibraryDrops::None:
        break;
    }
    return Qt::IgnoreAction;
}

bool LibraryDocumentShelvesHelper::acceptDrop(const QMimeData* data, QUShelf* target)
{
    return drops_ && drops_->acceptDrop(data, target, true);
}

// A paste is judged as a drop onto the selected row without the copy modifier. It needs exactly
// one selected shelf, since several would leave the target open.
bool LibraryDocumentShelvesHelper::canPasteOnSelectedRow(const QMimeData* data)
{
    const QList<QUShelf*> selected = selectedShelfObjects();
    return selected.size() == 1 && validateDrop(data, selected.first(), true, false) != Qt::IgnoreAction;
}

bool LibraryDocumentShelvesHelper::pasteOnSelectedRow(const QMimeData* data)
{
    const QList<QUShelf*> selected = selectedShelfObjects();
    QUShelf* target = nullptr;
    // Validates again in order to learn the target, which is then used in place of the selected
    // shelf; the selection or the clipboard may also have changed since the command was enabled.
    if (selected.size() != 1 || validateDrop(data, selected.first(), true, false, &target) == Qt::IgnoreAction)
        return false;
    return acceptDrop(data, target);
}

QUShelfOutlineView* LibraryDocumentShelvesHelper::shelfOutlineView() const
{
    return outlineView_;
}
