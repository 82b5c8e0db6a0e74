/*
 * Shows in the item table the union of the items on the selected shelves and keeps its selection,
 * columns and sort order. showItemsOfSelectedShelves() follows the shelves, counts in
 * memberCounts_ how many hold each item, and fills arrayController_ with the counted items; later
 * shelf changes come through addMembers() and removeMembers(). The selection lives in the table,
 * the controller and remembered_: syncingSelection_ keeps the first two from answering each other,
 * and remembered_ outlasts rows that vanish for a while. Header changes made by the program run
 * under isLoadingOrSavingMediumTableColumns_, so that they are not stored as the user's.
 */
#include "LibraryDocumentMediaHelper.h"

#include "LibraryDocumentDetailsHelper.h"

#include "ArrayController.h"
#include "ArrayControllerItemModel.h"
#include "BKExtensions.h"
#include "EntityDescription.h"
#include "HidRemote.h"
#include "LibraryDocument.h"
#include "LibraryDocumentShelvesHelper.h"
#include "LibraryWindowActions.h"
#include "LocalizedStrings.h"
#include "MediaRangeLabel.h"
#include "MediaSearchIndex.h"
#include "QULibraryManagedObjectContext.h"
#include "QULinkToAmazonTextFieldCell.h"
#include "QUMedia.h"
#include "QUMediaArrayController.h"
#include "QUMediaTableCellDelegate.h"
#include "QUMediaTableView.h"
#include "QUMediumAttributesMenu.h"
#include "QUMediumKeyPathHolder.h"
#include "QUNoticeView.h"
#include "QUShelf.h"
#include "QUShelfOutlineView.h"
#include "QUTargetForMediaSearchField.h"
#include "ShelvesTreeModel.h"
#include "SourceListValueTransformers.h"
#include "UserDefaults.h"
#include "WindowLogging.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QScopedValueRollback>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

const QString ToggleViewAsCoversAction = QStringLiteral("toggleViewAsCovers:");
const QString SizeCoversToMinimumAction = QStringLiteral("sizeCoversToMinimum:");
const QString SizeCoversToMaximumAction = QStringLiteral("sizeCoversToMaximum:");
const QString SelectSearchFieldAction = QStringLiteral("selectSearchField:");
const QString SelectAllMediaAction = QStringLiteral("selectAllMedia:");
const QString ToggleEmptyShelfIsHiddenAction = QStringLiteral("toggleEmptyShelfIsHidden:");
const QString ShowDetailsPanelAction = QStringLiteral("showDetailsPanel:");
// The two keys of a stored column's record. columnEntriesForShelf() reads them and
// saveColumnsInMediumTableForSelectedShelfIfSingular() writes them, so a changed name would make
// the columns already stored on shelves unreadable.
const QString KeyKey = QStringLiteral("key");
const QString WidthKey = QStringLiteral("width");
const QString ReadingVoice = QStringLiteral("Alex");

// Widths a stored column may have; anything else is damage.
constexpr double MinimumStoredWidth = 8;
constexpr double MaximumStoredWidth = 4000;
// Least starting width of a column with no width of its own yet; a larger minimum or cell width
// goes before it in applyColumns().
constexpr int DefaultColumnWidth = 60;
constexpr int HeaderPadding = 18;
// The wait starts again with each change: widths changed at 0, 100 and 200 ms are saved once, at
// about 600 ms.
constexpr int ColumnSaveDelayMs = 400;

// A null item gives an empty title, which lets sentenceForReadingMedium() take null as well.
QString titleOf(const ManagedObject* medium)
{
    return medium ? medium->valueForKey(QStringLiteral("title")).toString() : QString();
}

}  // namespace

// What one selected shelf contributes to the shown items: the shelf's own
// controller followed row by row, or (for shelves whose items are a
// relationship) the shelf's "media" read again when it changes.
struct LibraryDocumentMediaHelper::Source {
    // May point to a shelf that is gone. Before it is dereferenced, the context is asked whether
    // objectID still leads to this same pointer.
    QUShelf* shelf = nullptr;
    // Copied while the shelf is known to exist, so that the question to the context needs nothing
    // from the shelf itself.
    ManagedObjectID objectID;
    QPointer<ManagedObjectContext> context;
    QPointer<ArrayController> controller;
    // The items this shelf is known to hold. It can run ahead of memberCounts_ by the items in
    // `joining`, which addJoining() counts later.
    QSet<ManagedObject*> members;
    // Filled before rows go and emptied after: once they are removed, their row numbers no longer
    // lead to them.
    QList<ManagedObject*> leaving;
    // Rows the shelf showed since it last told a change of its arrangement.
    QList<ManagedObject*> joining;
    // Kept one by one because the lambdas behind them hold a raw pointer to this Source;
    // unfollowShelves() ends them before the Source is freed.
    QList<QMetaObject::Connection> connections;
    // Zero means no observer, as for a shelf followed through its controller.
    ManagedObject::ObserverId observer = 0;
};

// The order of the connections matters here. Qt calls slots in the order they were connected, so
// those made before itemModel_ run ahead of the model's own, and those made after it run once the
// model has followed the change. Moving the model's creation would let the table's loss of rows
// pass for a choice of the user.
LibraryDocumentMediaHelper::LibraryDocumentMediaHelper(QObject* parent) : LibraryDocumentHelper(parent)
{
    arrayController_ = new QUMediaArrayController(this);
    // Without a running application object there is no state to follow, and the helper works
    // without it.
    if (qGuiApp) {
        connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                applicationDidBecomeActive();
            else
                applicationDidResignActive();
        });
    }
    arrayController_->setAutomaticallyRearrangesObjects(true);
    // The search filter stays while items arrive, and new items are not selected. What is selected
    // after a change is settled by reselectRemembered(), and an empty selection is allowed.
    arrayController_->setClearsFilterPredicateOnInsertion(false);
    arrayController_->setSelectsInsertedObjects(false);
    arrayController_->setAvoidsEmptySelection(false);
    // The view drops the selection of rows that leave; while the controller
    // changes its rows that is not the user's choice, and the remembered
    // items stay. Told before the item model hears of the change...
    for (auto signal : {&ArrayController::rowsAboutToBeRemoved, &ArrayController::rowsAboutToBeInserted}) {
        // While this is set, viewSelectionChanged() returns at once, so remembered_ keeps the
        // items whose rows are going.
        connect(arrayController_, signal, this, [this] { syncingSelection_ = true; });
    }
    connect(arrayController_, &ArrayController::layoutAboutToBeChanged, this, [this] { syncingSelection_ = true; });
    connect(arrayController_, &ArrayController::arrangedObjectsAboutToBeReset, this,
            [this] { syncingSelection_ = true; });
    itemModel_ = new ArrayControllerItemModel(arrayController_, this);
    // ... and done after it has followed.
    for (auto signal : {&ArrayController::rowsRemoved, &ArrayController::rowsInserted}) {
        connect(arrayController_, signal, this, [this] { syncingSelection_ = false; });
    }
    connect(arrayController_, &ArrayController::layoutChanged, this, [this] {
        // The flag has to fall before the push, since pushSelectionToView() does nothing while it
        // is set.
        syncingSelection_ = false;
        pushSelectionToView();
    });
    connect(arrayController_, &ArrayController::arrangedObjectsReset, this, [this] {
        syncingSelection_ = false;
        pushSelectionToView();
    });
    connect(arrayController_, &ArrayController::selectionChanged, this,
            &LibraryDocumentMediaHelper::controllerSelectionChanged);
    // Runs after each change of the shown rows, such as a cleared filter, so that remembered items
    // that are back get selected again.
    connect(arrayController_, &ArrayController::arrangedObjectsChanged, this,
            &LibraryDocumentMediaHelper::reselectRemembered);

    searchIndex_ = new MediaSearchIndex(this);
    arrayController_->setSearchIndex(searchIndex_);
    searchTarget_ = new QUTargetForMediaSearchField(this);
    searchTarget_->setShelfMediaArrayController(arrayController_);
    searchTarget_->setSearchIndex(searchIndex_);

    UserDefaults::standard().registerDefaults({{ShowScrollingInformationPreferenceName, true}});
    // Switching between list and covers goes through the stored preference: toggleViewAsCovers()
    // just flips it, and the change is answered here. A change made elsewhere in the program has
    // the same effect.
    defaultsConnection_ =
        connect(&UserDefaults::standard(), &UserDefaults::valueChanged, this, [this](const QString& key) {
            if (key == MediaUseListModePreferenceName)
                listModeDefaultChanged();
        });

    addAction(ToggleViewAsCoversAction, [this](const QVariant&) { toggleViewAsCovers(); });
    addAction(SizeCoversToMinimumAction, [this](const QVariant&) { sizeCoversToMinimum(); });
    addAction(SizeCoversToMaximumAction, [this](const QVariant&) { sizeCoversToMaximum(); });
    addAction(SelectSearchFieldAction, [this](const QVariant&) { selectSearchField(); });
    addAction(SelectAllMediaAction, [this](const QVariant&) { selectAllMedia(); });
    addAction(ToggleEmptyShelfIsHiddenAction, [](const QVariant&) {});
}

LibraryDocumentMediaHelper::~LibraryDocumentMediaHelper()
{
    // Shelf observers and connections must go while the members they use still exist. A virtual
    // call from a destructor reaches this class's own invalidate(), not one of a subclass.
    if (libraryDocument())
        invalidate();
    // Ended by hand because the shared defaults live on, and Qt would cut the connection only in
    // the QObject destructor, after this class's members are gone.
    disconnect(defaultsConnection_);
}

void LibraryDocumentMediaHelper::setLibraryDocument(LibraryDocument* document)
{
    // The old document is let go before the base class takes the new one, as libraryDocument() is
    // the way to reach it. With null the method ends after that, and the content is left for
    // invalidate() to clear.
    if (libraryDocument())
        disconnect(libraryDocument(), nullptr, this, nullptr);
    LibraryDocumentHelper::setLibraryDocument(document);
    if (!document)
        return;
    QULibraryManagedObjectContext* context = document->libraryManagedObjectContext();
    arrayController_->setManagedObjectContext(context);
    searchIndex_->setManagedObjectContext(context, QUMediumEntityName);
    // Made beside the window's opening, so that the first letter typed
    // finds it ready: a large library's texts by the threads that read
    // its items for the window's rows, as they read them.
    searchIndex_->prepareInBackground(searchTarget_->categoryIndex(), true);
    // The shelves helper may come after this one; its rows exist once the
    // window is up.
    connect(document, &LibraryDocument::showWindowsRequested, this,
            &LibraryDocumentMediaHelper::showItemsOfSelectedShelves, Qt::QueuedConnection);
}

// Takes the helper apart from the outside in. The shelves are unfollowed first, so that nothing
// refills the controller; then the content goes, and last the contexts it came from. The
// document's signals are cut before the base class is told, while libraryDocument() can still be
// asked.
void LibraryDocumentMediaHelper::invalidate()
{
    remote_.reset();
    unfollowShelves();
    disconnect(shelfSelectionConnection_);
    remembered_.clear();
    shownShelves_.clear();
    arrayController_->setContent({});
    arrayController_->setManagedObjectContext(nullptr);
    searchIndex_->setManagedObjectContext(nullptr, QString());
    if (libraryDocument())
        disconnect(libraryDocument(), nullptr, this, nullptr);
    LibraryDocumentHelper::invalidate();
}

// Looked up at each use rather than kept, since the shelves helper may be added after this one.
// Callers must take null for an answer.
LibraryDocumentShelvesHelper* LibraryDocumentMediaHelper::shelvesHelper() const
{
    LibraryDocument* document = libraryDocument();
    return document ? document->helper<LibraryDocumentShelvesHelper>() : nullptr;
}

// Views

void LibraryDocumentMediaHelper::setMediumTable(QUMediaTableView* table)
{
    // The old table is released completely: its way back to this helper, its own signals, and
    // those of its header and selection model, which are separate objects and need their own
    // disconnect.
    if (table_) {
        table_->setMediaHelper(nullptr);
        disconnect(table_, nullptr, this, nullptr);
        disconnect(table_->horizontalHeader(), nullptr, this, nullptr);
        if (table_->selectionModel())
            disconnect(table_->selectionModel(), nullptr, this, nullptr);
    }
    table_ = table;
    if (!table)
        return;
    table->setMediaHelper(this);
    // Must come before the selection is connected: setModel() gives the view a new selection
    // model, and a connection made earlier would stay with the old one.
    table->setModel(itemModel_);
    if (!noticeView_)
        noticeView_ = new QUNoticeView(table->viewport());
    connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &LibraryDocumentMediaHelper::viewSelectionChanged);
    QHeaderView* header = table->horizontalHeader();
    connect(header, &QHeaderView::sectionClicked, this, [this](int logical) {
        const QString key =
            itemModel_->headerData(logical, Qt::Horizontal, ArrayControllerItemModel::KeyPathRole).toString();
        sortByColumnKey(key);
    });
    connect(header, &QHeaderView::sectionMoved, this, [this](int, int, int newVisual) {
        if (isLoadingOrSavingMediumTableColumns_ || !table_)
            return;
        // The cover column stays in front.
        QHeaderView* movedHeader = table_->horizontalHeader();
        const int cover = itemModel_->columnOfKeyPath(QUMediaPlainTinyCoverImageDataKey);
        // A column dropped in front of the cover is pushed back by moving the cover to place 0, so
        // it ends at place 1. The flag covers just this inner move, whose own sectionMoved signal
        // then returns early; it has to be down again before columnsMovedOrResized(), which saves
        // nothing while it is set.
        if (newVisual == 0 && cover >= 0 && movedHeader->visualIndex(cover) != 0) {
            const QScopedValueRollback<bool> guard(isLoadingOrSavingMediumTableColumns_, true);
            movedHeader->moveSection(movedHeader->visualIndex(cover), 0);
        }
        columnsMovedOrResized();
    });
    connect(header, &QHeaderView::sectionResized, this, [this](int logical, int, int newSize) {
        if (isLoadingOrSavingMediumTableColumns_ || !table_)
            return;
        const QString key =
            itemModel_->headerData(logical, Qt::Horizontal, ArrayControllerItemModel::KeyPathRole).toString();
        // A column without known limits may be 0 to 600 wide. With limits of 60 and 300, a drag to
        // 500 is set back to 300. The upper bound is raised to the lower one where needed, because
        // std::clamp requires them in order.
        const auto limits = columnLimits_.value(key, {0.0, 600.0});
        const int clamped = std::clamp(newSize, int(limits.first), std::max(int(limits.first), int(limits.second)));
        if (clamped != newSize) {
            const QScopedValueRollback<bool> guard(isLoadingOrSavingMediumTableColumns_, true);
            table_->horizontalHeader()->resizeSection(logical, clamped);
        }
        columnsMovedOrResized();
    });
    showItemsOfSelectedShelves();
}

void LibraryDocumentMediaHelper::setFilterField(QLineEdit* field)
{
    if (filterField_)
        disconnect(filterField_, nullptr, this, nullptr);
    filterField_ = field;
    if (!field)
        return;
    field->setPlaceholderText(searchTarget_->placeholderString());
    field->setToolTip(searchTarget_->toolTip());
    // The field's text is the filter: clearing the field from code also runs an empty search
    // through this connection.
    connect(field, &QLineEdit::textChanged, this, [this](const QString& text) { searchTarget_->search(text); });
    connect(searchTarget_, &QUTargetForMediaSearchField::searchCategoryChanged, field, [this] {
        if (!filterField_)
            return;
        filterField_->setPlaceholderText(searchTarget_->placeholderString());
        filterField_->setToolTip(searchTarget_->toolTip());
    });
}

// List mode

bool LibraryDocumentMediaHelper::mediaUseListMode()
{
    return UserDefaults::standard().boolForKey(MediaUseListModePreferenceName);
}

void LibraryDocumentMediaHelper::toggleViewAsCovers()
{
    // Changes nothing but the preference; the view follows when the valueChanged signal reaches
    // listModeDefaultChanged().
    UserDefaults::standard().setBool(MediaUseListModePreferenceName, !mediaUseListMode());
}

void LibraryDocumentMediaHelper::listModeDefaultChanged()
{
    // The columns are read again, as a switch back to the list needs.
    loadColumnsInMediumTableForSelectedShelves();
    emit mediaUseListModeChanged(mediaUseListMode());
}

void LibraryDocumentMediaHelper::sizeCoversToMinimum()
{
    UserDefaults::standard().setInteger(CoverImageMaximumHeightInPixelsPreferenceName, CoverSizeSliderMinimum);
}

void LibraryDocumentMediaHelper::sizeCoversToMaximum()
{
    UserDefaults::standard().setInteger(CoverImageMaximumHeightInPixelsPreferenceName, CoverSizeSliderMaximum);
}

void LibraryDocumentMediaHelper::selectSearchField()
{
    if (!filterField_)
        return;
    filterField_->setFocus(Qt::ShortcutFocusReason);
    filterField_->selectAll();
}

void LibraryDocumentMediaHelper::selectAllMedia()
{
    // The arranged objects are those the filter lets through, so items hidden by a search are not
    // selected. remembered_ is set here by hand because a selection pushed from the controller to
    // the table does not pass through viewSelectionChanged() again.
    const QList<ManagedObject*> all = arrayController_->arrangedObjects();
    remembered_ = QSet<ManagedObject*>(all.cbegin(), all.cend());
    arrayController_->setSelectedObjects(all);
    emit shelfMediaSelectionIndexesChanged();
}

// Shown items

void LibraryDocumentMediaHelper::showItemsOfSelectedShelves()
{
    // Runs at the first showing of the window, when a table is set, and at each change of the
    // shelf selection. The shelf connection is made on the first run that finds the shelves
    // helper, and just once.
    LibraryDocumentShelvesHelper* shelves = shelvesHelper();
    if (shelves && !shelfSelectionConnection_) {
        shelfSelectionConnection_ =
            connect(shelves->shelvesTreeModel()->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                    &LibraryDocumentMediaHelper::showItemsOfSelectedShelves);
    }
    const QList<QUShelf*> selected = shelves ? shelves->selectedShelfObjects() : QList<QUShelf*>();
    // The same shelves already followed need no refill, which makes repeated calls cheap.
    // selectMedia() relies on this when the selection signal has already done the work. An empty
    // selection has no sources and so goes on each time.
    if (selected == shownShelves_ && !sources_.empty())
        return;
    shownShelves_ = selected;
    followShelves(selected);
    // The sort order is set before the content, so that the new rows are arranged by the order of
    // the new shelves as they come in.
    applySortDescriptorsOfSelectedShelves();
    {
        // While this is set, addMembers() and removeMembers() keep the counts but leave the
        // controller alone, as it is in the middle of taking its content.
        const QScopedValueRollback<bool> filling(fillingContent_, true);
        arrayController_->setContent(unionOfSources());
    }
    loadColumnsInMediumTableForSelectedShelves();
    reselectRemembered();
    searchIndex_->prepareInBackground(searchTarget_->categoryIndex());
    // The rows of the shelves shown are read: a read the index still
    // waits for is not coming.
    if (!selected.isEmpty())
        searchIndex_->stopAwaitingReadInParts();
    // Starts the chain of idle steps once; the flag keeps later shelf changes from starting a
    // second chain beside it.
    if (!searchIndexPreparing_) {
        searchIndexPreparing_ = true;
        QTimer::singleShot(0, this, &LibraryDocumentMediaHelper::prepareSearchIndexStep);
    }
}

void LibraryDocumentMediaHelper::prepareSearchIndexStep()
{
    // Where no thread makes it, the search field's index is made while the
    // window waits for the user, a few milliseconds at a time between the
    // events, so that the first letter typed finds it made.
    if (libraryDocument() && !searchIndex_->prepareStep(searchTarget_->categoryIndex(), 8))
        QTimer::singleShot(0, this, &LibraryDocumentMediaHelper::prepareSearchIndexStep);
}

// Builds one Source for each shelf and counts its items in memberCounts_, but does not touch the
// controller's content: the caller sets that from unionOfSources(). A shelf with a controller is
// followed by its row signals, one without by an observer on its media relationship. Null and
// deleted shelves are passed over, so there may be fewer sources than shelves.
void LibraryDocumentMediaHelper::followShelves(const QList<QUShelf*>& shelves)
{
    unfollowShelves();
    const std::weak_ptr<int> alive = alive_;
    for (QUShelf* shelf : shelves) {
        if (!shelf || shelf->isDeleted())
            continue;
        auto source = std::make_unique<Source>();
        // The lambdas below hold this pointer. It stays valid while sources_ grows, because the
        // Source is on the heap and only its owning pointer moves.
        Source* raw = source.get();
        source->shelf = shelf;
        source->objectID = shelf->objectID();
        source->context = shelf->managedObjectContext();
        if (ArrayController* controller = shelf->mediaArrayController()) {
            source->controller = controller;
            const QList<ManagedObject*> arranged = controller->arrangedObjects();
            source->members = QSet<ManagedObject*>(arranged.cbegin(), arranged.cend());
            // Row by row: one item that joins the shelf is one row here.
            source->connections.append(connect(
                controller, &ArrayController::rowsAboutToBeRemoved, this, [this, raw](qsizetype first, qsizetype last) {
                    // Items waiting in `joining` are counted before any leave. Otherwise an item
                    // that came and went in between would be missing from memberCounts_ at its
                    // removal, and would then be added after it had left the shelf.
                    addJoining(raw);
                    raw->leaving = raw->controller->arrangedObjects().mid(first, last - first + 1);
                }));
            source->connections.append(connect(controller, &ArrayController::rowsRemoved, this, [this, raw] {
                const QList<ManagedObject*> leaving = std::exchange(raw->leaving, {});
                QList<ManagedObject*> left;
                for (ManagedObject* object : leaving) {
                    // Only items really taken out of the members are passed on, so one shelf takes
                    // no more than one from an item's count.
                    if (raw->members.remove(object))
                        left.append(object);
                }
                removeMembers(left);
            }));
            // A slice of an import comes into a sorted shelf as many short
            // runs of rows: the items are handed over once the shelf has
            // placed them all, so that they are merged in at once rather
            // than each searched for its row among the shown ones.
            source->connections.append(
                connect(controller, &ArrayController::rowsInserted, this, [raw](qsizetype first, qsizetype last) {
                    const QList<ManagedObject*> arranged = raw->controller->arrangedObjects();
                    for (qsizetype row = first; row <= last; ++row) {
                        ManagedObject* object = arranged.at(row);
                        // An item already known to the shelf is not counted again, as when its row
                        // is taken out and put back at another place.
                        if (!raw->members.contains(object)) {
                            raw->members.insert(object);
                            raw->joining.append(object);
                        }
                    }
                }));
            source->connections.append(
                connect(controller, &ArrayController::arrangedObjectsChanged, this, [this, raw] { addJoining(raw); }));
            // A reset or a new layout does not say which rows came or went, so sourceChanged()
            // compares the whole list.
            for (auto signal : {&ArrayController::arrangedObjectsReset, &ArrayController::layoutChanged}) {
                source->connections.append(connect(controller, signal, this, [this, raw] { sourceChanged(raw); }));
            }
        } else {
            source->members = shelf->media();
            source->observer =
                shelf->addObserver(QUShelfMediaRelationshipKey, [this, raw, alive](ManagedObject*, const QString&) {
                    // The observer is registered with the shelf and is no Qt connection, so Qt
                    // does not end it with this helper. The weak pointer is checked before `this`
                    // is used.
                    if (!alive.expired())
                        sourceChanged(raw);
                });
        }
        // An item on two of the shelves ends with a count of 2 and is still one row. It leaves the
        // list when both shelves have let it go.
        for (ManagedObject* object : std::as_const(source->members))
            ++memberCounts_[object];
        sources_.push_back(std::move(source));
    }
    // The shelves of another store (a friend's library nearby) show objects
    // of that store's context, whose edits are told there and not in the
    // document's: the items follow that context while only its shelves
    // are shown.
    LibraryDocument* document = libraryDocument();
    ManagedObjectContext* followed = document ? document->libraryManagedObjectContext() : nullptr;
    ManagedObjectContext* shown = nullptr;
    // Two shelves of one other store make the controller follow that store's context; one shelf of
    // it beside a shelf of the document's library leaves the document's context in place, as does
    // showing no shelf.
    bool oneContext = !sources_.empty();
    for (const auto& source : sources_) {
        if (shown && source->context != shown)
            oneContext = false;
        shown = source->context;
    }
    if (oneContext && shown)
        followed = shown;
    arrayController_->setManagedObjectContext(followed);
}

// Must be called before the sources are replaced or the helper goes, since the connections and
// observers point into them. The counts go too, but the controller's content stays until the
// caller sets a new one.
void LibraryDocumentMediaHelper::unfollowShelves()
{
    for (const auto& source : sources_) {
        for (const QMetaObject::Connection& connection : std::as_const(source->connections))
            disconnect(connection);
        // Only a shelf still in its context can be told; one that is gone
        // took its observers along.
        if (source->observer != 0 && source->context
            && source->context->objectRegisteredForID(source->objectID) == source->shelf)
            source->shelf->removeObserver(source->observer);
    }
    sources_.clear();
    memberCounts_.clear();
}

// Moves the waiting items into the counts. The list is emptied before addMembers() runs, so a
// signal that leads back here finds nothing to count twice.
void LibraryDocumentMediaHelper::addJoining(Source* source)
{
    if (!source->joining.isEmpty())
        addMembers(std::exchange(source->joining, {}));
}

void LibraryDocumentMediaHelper::sourceChanged(Source* source)
{
    addJoining(source);
    // The order of the tests matters: the context must exist to be asked, and the shelf is
    // dereferenced only after the context has confirmed that the pointer still stands for it.
    if (!source->context || source->context->objectRegisteredForID(source->objectID) != source->shelf
        || source->shelf->isDeleted())
        return;
    QSet<ManagedObject*> now;
    if (source->controller) {
        const QList<ManagedObject*> arranged = source->controller->arrangedObjects();
        // Rows that only came (a slice of an import merged in at once):
        // those new to the shelf are found without a set of every row.
        QList<ManagedObject*> joined;
        for (ManagedObject* object : arranged) {
            if (!source->members.contains(object))
                joined.append(object);
        }
        // If the rows that are not new make up the former members, none has left. With 100 members
        // and 103 rows, 3 of them new, 103 - 3 is 100 and the three are simply added. Had one left
        // as well, 102 - 3 would be 99 and the full comparison below would run. This counts on
        // each item having one row.
        if (arranged.size() - joined.size() == source->members.size()) {
            for (ManagedObject* object : std::as_const(joined))
                source->members.insert(object);
            addMembers(joined);
            return;
        }
        now = QSet<ManagedObject*>(arranged.cbegin(), arranged.cend());
    } else {
        now = source->shelf->media();
    }
    // The members are replaced before the views are told, so a signal set off by the changes below
    // compares against the new state.
    const QSet<ManagedObject*> before = std::exchange(source->members, now);
    QList<ManagedObject*> left;
    for (ManagedObject* object : before) {
        if (!now.contains(object))
            left.append(object);
    }
    removeMembers(left);
    QList<ManagedObject*> joined;
    for (ManagedObject* object : std::as_const(now)) {
        if (!before.contains(object))
            joined.append(object);
    }
    addMembers(joined);
}

void LibraryDocumentMediaHelper::addMembers(const QList<ManagedObject*>& objects)
{
    // The items new to the union, handed over at once: a slice of an
    // import is a few steps of the views, not a row each.
    QList<ManagedObject*> added;
    for (ManagedObject* object : objects) {
        // A missing entry starts at 0, so the first shelf to bring the item makes it 1 and the
        // item is shown. A second shelf makes it 2 and adds no row.
        if (++memberCounts_[object] == 1)
            added.append(object);
    }
    if (!fillingContent_)
        arrayController_->addObjects(added);
}

void LibraryDocumentMediaHelper::removeMembers(const QList<ManagedObject*>& objects)
{
    QList<ManagedObject*> removed;
    for (ManagedObject* object : objects) {
        auto found = memberCounts_.find(object);
        // From 2 the count falls to 1 and the row stays; from 1 it falls to 0 and the item is
        // taken out. An item that was not counted is passed over.
        if (found == memberCounts_.end() || --found.value() > 0)
            continue;
        memberCounts_.erase(found);
        removed.append(object);
    }
    if (!fillingContent_)
        arrayController_->removeObjects(removed);
}

QList<ManagedObject*> LibraryDocumentMediaHelper::unionOfSources() const
{
    // Gives each item once, in the hash's arbitrary order. The order on screen comes from the
    // controller's sort descriptors.
    QList<ManagedObject*> objects;
    objects.reserve(memberCounts_.size());
    for (auto it = memberCounts_.cbegin(); it != memberCounts_.cend(); ++it)
        objects.append(it.key());
    return objects;
}

// Selection

void LibraryDocumentMediaHelper::controllerSelectionChanged()
{
    pushSelectionToView();
}

void LibraryDocumentMediaHelper::pushSelectionToView()
{
    // With the flag set, the selection either comes from the table itself or the rows are just
    // changing; in the second case layoutChanged and arrangedObjectsReset push again afterwards.
    if (!table_ || !table_->selectionModel() || syncingSelection_)
        return;
    const QScopedValueRollback<bool> syncing(syncingSelection_, true);
    const QItemSelection selection = itemModel_->selectionForObjects(arrayController_->selectedObjects());
    table_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    if (!selection.isEmpty()) {
        const QModelIndex current = selection.first().topLeft();
        // NoUpdate moves the current cell, where the keyboard goes on from, without changing the
        // selection made on the line above.
        table_->selectionModel()->setCurrentIndex(current, QItemSelectionModel::NoUpdate);
    }
}

void LibraryDocumentMediaHelper::viewSelectionChanged()
{
    if (syncingSelection_ || !table_)
        return;
    // Setting the controller's selection makes it signal a change, which would push the same
    // selection back to the table; the flag stops that round trip.
    const QScopedValueRollback<bool> syncing(syncingSelection_, true);
    const QList<ManagedObject*> objects = itemModel_->objectsForIndexes(table_->selectionModel()->selectedRows());
    arrayController_->setSelectedObjects(objects);
    // This is where the user's own choice is recorded. It replaces the old one whole, so a click
    // on empty space that clears the selection clears the remembered items as well.
    remembered_ = QSet<ManagedObject*>(objects.cbegin(), objects.cend());
    emit shelfMediaSelectionIndexesChanged();
}

void LibraryDocumentMediaHelper::reselectRemembered()
{
    if (remembered_.isEmpty() || syncingSelection_)
        return;
    // The remembered items that are shown again are selected again.
    QList<ManagedObject*> shown;
    const QList<ManagedObject*> selected = arrayController_->selectedObjects();
    // A few remembered items are looked up one by one; for more, a single walk over the shown rows
    // with a set lookup for each is used. If three are remembered and the filter hides one, two
    // get selected, and remembered_ keeps all three for when the filter goes.
    if (remembered_.size() <= 16) {
        for (ManagedObject* object : std::as_const(remembered_)) {
            if (arrayController_->indexOfArrangedObject(object) >= 0)
                shown.append(object);
        }
    } else {
        // A const list: walking the controller's own shared list must not
        // copy its hundred thousand pointers.
        const QList<ManagedObject*> arranged = arrayController_->arrangedObjects();
        for (ManagedObject* object : arranged) {
            if (remembered_.contains(object))
                shown.append(object);
        }
    }
    // The same items in another order count as equal, so the controller is not given a selection
    // it already has and sends no needless change signal.
    if (shown.size() != selected.size()
        || !std::all_of(shown.cbegin(), shown.cend(), [&](ManagedObject* object) { return selected.contains(object); }))
        arrayController_->setSelectedObjects(shown);
}

// Gives the rows of the remembered items in rising order. Items not shown have no row, so the list
// can be shorter than remembered_; selectMedia() uses that difference to see whether something is
// still to come.
QList<qsizetype> LibraryDocumentMediaHelper::shelfMediaSelectionIndexes() const
{
    QList<qsizetype> indexes;
    if (remembered_.size() <= 16) {
        for (ManagedObject* object : remembered_) {
            const qsizetype index = arrayController_->indexOfArrangedObject(object);
            if (index >= 0)
                indexes.append(index);
        }
        // A set has no order of its own, so these rows need sorting, while the walk further down
        // meets them in order.
        std::sort(indexes.begin(), indexes.end());
        return indexes;
    }
    // Many items: one walk over the shown ones.
    const QList<ManagedObject*> arranged = arrayController_->arrangedObjects();
    for (qsizetype index = 0; index < arranged.size(); ++index) {
        if (remembered_.contains(arranged.at(index)))
            indexes.append(index);
    }
    return indexes;
}

void LibraryDocumentMediaHelper::setShelfMediaSelectionIndexes(const QList<qsizetype>& indexes)
{
    // A content swap or an empty list says nothing about what the user
    // chose.
    if (arrayController_->isSettingContent() || arrayController_->arrangedCount() == 0)
        return;
    const QList<ManagedObject*> arranged = arrayController_->arrangedObjects();
    QSet<ManagedObject*> chosen;
    for (qsizetype index : indexes) {
        // Rows outside the list are ignored and a row given twice counts once, so indexes from
        // before a change do no harm beyond choosing other items.
        if (index >= 0 && index < arranged.size())
            chosen.insert(arranged.at(index));
    }
    remembered_ = chosen;
    arrayController_->setSelectedObjects(QList<ManagedObject*>(chosen.cbegin(), chosen.cend()));
    emit shelfMediaSelectionIndexesChanged();
}

void LibraryDocumentMediaHelper::selectMediaOnCurrentShelves(const QList<ManagedObject*>& media)
{
    // Remembers all the items asked for, even those not shown now: reselectRemembered() selects
    // them when their rows appear.
    remembered_ = QSet<ManagedObject*>(media.cbegin(), media.cend());
    arrayController_->setSelectedObjects(media);
    emit shelfMediaSelectionIndexesChanged();
    if (!table_)
        return;
    // The last row first, then the first, so that the first ends in view.
    const QList<qsizetype> rows = shelfMediaSelectionIndexes();
    if (rows.isEmpty())
        return;
    table_->scrollTo(itemModel_->index(int(rows.last()), 0));
    table_->scrollTo(itemModel_->index(int(rows.first()), 0));
}

QString LibraryDocumentMediaHelper::sentenceForReadingMedium(const ManagedObject* medium)
{
    const QString title = titleOf(medium);
    const QString creators =
        medium ? medium->valueForKey(QStringLiteral("creatorsCompositeString")).toString() : QString();
    if (creators.isEmpty())
        return title;
    // Creators are stored one to a line: the title "Emma" with the creators "A" and "B" reads
    // "Emma, by A and B."
    const QString joined = creators.split(u'\n', Qt::SkipEmptyParts).join(QULocalizedString(" and "));
    // Both values are filled in by one arg() call, so a title that itself contains "%2" is left as
    // it is.
    return QULocalizedString("%1, by %2.").arg(title, joined);
}

// Clears the search, changes the shelf selection only where the items need it, then selects and
// scrolls to them. The order is needed: a filter or the wrong shelves would leave the items
// without rows to select.
void LibraryDocumentMediaHelper::selectMedia(const QList<QUMedia*>& media, bool readTitle)
{
    if (media.isEmpty())
        return;
    // The search field's filter goes, so that the items can show. Without
    // one there is nothing to clear, and clearing would still go over
    // every item of the search index.
    if (filterField_ && !filterField_->text().isEmpty())
        filterField_->clear();
    if (!searchTarget_->searchString().isEmpty() || !arrayController_->filterPredicate().isNull())
        searchTarget_->search(QString());
    if (LibraryDocumentShelvesHelper* shelves = shelvesHelper()) {
        // Only whether each asked-for item is shown matters: one walk over
        // the shown items, looking each up among the few asked for.
        const QSet<const ManagedObject*> asked(media.cbegin(), media.cend());
        QList<QUMedia*> shown;
        const QList<ManagedObject*> arranged = arrayController_->arrangedObjects();
        for (ManagedObject* object : arranged) {
            if (asked.contains(object))
                shown.append(static_cast<QUMedia*>(object));
        }
        const QSet<QUShelf*> wanted = shelves->shelvesWithMinimalSelectionChangesToContainMedia(media, shown);
        if (!wanted.isEmpty()) {
            const QList<QUShelf*> current = shelves->selectedShelfObjects();
            const QSet<QUShelf*> currentSet(current.cbegin(), current.cend());
            if (wanted != currentSet) {
                QList<ManagedObject*> list;
                for (QUShelf* shelf : wanted)
                    list.append(shelf);
                shelves->setSelectedShelves(list);
                // Called directly so that the rows are there for the selection below, whether or
                // not the shelf selection has signalled yet. If it has, this call returns early.
                showItemsOfSelectedShelves();
            }
        }
    }
    QList<ManagedObject*> objects;
    for (QUMedia* medium : media)
        objects.append(medium);
    selectMediaOnCurrentShelves(objects);
    // An item saved in this event reaches the shelves' rows at its end:
    // it is selected again then.
    const bool allShown = shelfMediaSelectionIndexes().size() >= remembered_.size();
    if (!allShown) {
        const std::weak_ptr<int> alive = alive_;
        QTimer::singleShot(0, this, [this, objects, alive] {
            if (alive.expired() || !libraryDocument())
                return;
            QList<ManagedObject*> still;
            for (ManagedObject* object : objects) {
                // By the time this runs an item may have been deleted. Its pointer is only
                // compared with the counted ones, not dereferenced, and an item no longer on a
                // shown shelf is dropped.
                if (memberCounts_.contains(object))
                    still.append(object);
            }
            if (!still.isEmpty())
                selectMediaOnCurrentShelves(still);
        });
    }
    // Of several items only the last is read aloud.
    if (readTitle && libraryDocument())
        libraryDocument()->speak(sentenceForReadingMedium(media.last()), ReadingVoice);
}

// Columns

QList<LibraryDocumentMediaHelper::ColumnEntry> LibraryDocumentMediaHelper::defaultColumnEntries()
{
    // Used for a shelf without a usable stored column, and when no shelf is selected. Neither
    // column has a width, so applyColumns() works one out.
    return {{QStringLiteral("title"), std::nullopt}, {QStringLiteral("creatorsCompositeString"), std::nullopt}};
}

bool LibraryDocumentMediaHelper::isKnownColumnKey(const QString& key)
{
    // The cover column is not one to be chosen or stored:
    // loadColumnsInMediumTableForSelectedShelves() puts it in front by itself, so a stored record
    // of it is refused here.
    if (key.isEmpty() || key == QUMediaPlainTinyCoverImageDataKey)
        return false;
    static const QStringList known = QUMediumKeyPathHolder::interestingKeyPaths();
    if (known.contains(key))
        return true;
    const EntityDescription* entity = QUMediumKeyPathHolder::itemEntity();
    return entity && entity->attributeNamed(key);
}

// Turns the shelf's stored records into columns that can be shown. Of two records with the same
// key the first counts. A null shelf, or one whose records are all left out, gets the default
// columns, so the result is not empty.
QList<LibraryDocumentMediaHelper::ColumnEntry> LibraryDocumentMediaHelper::columnEntriesForShelf(QUShelf* shelf)
{
    const QVariant stored = shelf ? shelf->mediumTableColumns() : QVariant();
    QList<ColumnEntry> entries;
    QSet<QString> seen;
    for (const QVariant& element : stored.toList()) {
        const QVariantMap record = element.toMap();
        const QString key = record.value(KeyKey).toString();
        if (!isKnownColumnKey(key)) {
            // A column whose key the items lack would show nothing but
            // errors: it is left out, and says so once per load.
            qCWarning(lcWindow).noquote() << "Shelf" << (shelf ? shelf->uuidString() : QString())
                                          << "has a table column for an unknown key, left out:" << key.left(80);
            continue;
        }
        if (seen.contains(key))
            continue;
        seen.insert(key);
        ColumnEntry entry{key, std::nullopt};
        if (record.contains(WidthKey)) {
            bool ok = false;
            const double width = record.value(WidthKey).toDouble(&ok);
            // A stored width of 2 becomes 8 and one of 9000 becomes 4000. A value that is not a
            // finite number counts as no width at all, and the column gets its usual one.
            if (ok && std::isfinite(width))
                entry.width = std::clamp(width, MinimumStoredWidth, MaximumStoredWidth);
        }
        entries.append(entry);
    }
    return entries.isEmpty() ? defaultColumnEntries() : entries;
}

QStringList LibraryDocumentMediaHelper::columnKeys() const
{
    QStringList keys;
    if (!table_)
        return itemModel_->keyPaths();
    const QHeaderView* header = table_->horizontalHeader();
    // Walks the places on screen from the left, since a dragged header changes these and not the
    // model's columns. Without a table there are no places, and the model's own order is given.
    for (int visual = 0; visual < itemModel_->columnCount(); ++visual)
        keys.append(itemModel_->columns().at(header->logicalIndex(visual)).keyPath);
    return keys;
}

double LibraryDocumentMediaHelper::columnWidth(const QString& key) const
{
    const int column = itemModel_->columnOfKeyPath(key);
    if (column < 0 || !table_)
        return 0;
    return table_->horizontalHeader()->sectionSize(column);
}

// Merges the columns of the shown shelves into the present ones. Columns that stay keep their
// place and width unless a shelf says otherwise, and columns no shelf wants are dropped at the
// end.
void LibraryDocumentMediaHelper::loadColumnsInMediumTableForSelectedShelves()
{
    if (isLoadingOrSavingMediumTableColumns_ || !table_)
        return;
    const QScopedValueRollback<bool> guard(isLoadingOrSavingMediumTableColumns_, true);
    QStringList keys = columnKeys();
    QHash<QString, double> widths;
    for (const QString& key : std::as_const(keys))
        widths.insert(key, columnWidth(key));
    QSet<QString> wanted;
    QList<QUShelf*> shelves = shownShelves_;
    // Null stands for no shelf and yields the default columns, so the table has columns even when
    // nothing is selected.
    if (shelves.isEmpty())
        shelves.append(nullptr);
    for (QUShelf* shelf : std::as_const(shelves)) {
        QList<ColumnEntry> entries = columnEntriesForShelf(shelf);
        entries.prepend({QUMediaPlainTinyCoverImageDataKey, std::nullopt});
        for (qsizetype i = 0; i < entries.size(); ++i) {
            const ColumnEntry& entry = entries.at(i);
            wanted.insert(entry.key);
            if (!keys.contains(entry.key))
                keys.append(entry.key);
            // Differences below one pixel are left out, as the header holds whole widths: a stored
            // 120.4 shown as 120 is no change.
            if (entry.width && (!widths.contains(entry.key) || std::abs(widths.value(entry.key) - *entry.width) >= 1.0))
                widths.insert(entry.key, *entry.width);
            const qsizetype position = keys.indexOf(entry.key);
            // Moves the column to its place in this shelf's list. From cover, title, year, a shelf
            // that lists cover and year gives cover, year, title. With several shelves the last
            // one has the final word on the front places, and the earlier ones' other columns
            // follow.
            if (position != i && keys.size() > i)
                keys.move(position, i);
        }
    }
    keys.removeIf([&](const QString& key) { return !wanted.contains(key); });
    applyColumns(keys, widths);
}

// Makes the table show these columns in this order. The caller must hold
// isLoadingOrSavingMediumTableColumns_, because the moves and resizes below send the same header
// signals as a user's drag and would be saved to the shelf.
void LibraryDocumentMediaHelper::applyColumns(const QStringList& keys, const QHash<QString, double>& widths)
{
    // Noted before the columns change and set again at the end, so that the selection outlasts the
    // change.
    const QList<ManagedObject*> selected = arrayController_->selectedObjects();
    QList<ArrayControllerItemModel::Column> columns;
    for (const QString& key : keys) {
        const QString title = key == QUMediaPlainTinyCoverImageDataKey
            ? QString()
            : BKExtensions::iCapitalizedString(QUMediumKeyPathHolder::humanReadableNameForKey(key));
        columns.append({key, title});
    }
    // The keys come in screen order, so columns the user has dragged differ from the model's order
    // here and the model takes over the new one.
    const bool changed = columns != itemModel_->columns();
    if (changed) {
        const int before = itemModel_->columnCount();
        itemModel_->setColumns(columns);
        // The delegates of the old columns go with them.
        for (int column = 0; column < std::max(before, int(columns.size())); ++column) {
            // The view does not own its column delegates, so they are freed here. The loop covers
            // the larger of the old and new counts so that no delegate is left behind a column
            // that is gone, and deleteLater() waits in case one is still in use.
            if (QAbstractItemDelegate* old = table_->itemDelegateForColumn(column)) {
                table_->setItemDelegateForColumn(column, nullptr);
                old->deleteLater();
            }
        }
    }
    QHeaderView* header = table_->horizontalHeader();
    const QFont font = table_->font();
    const QFontMetrics headerMetrics(header->font());
    for (int column = 0; column < int(keys.size()); ++column) {
        const QString& key = keys.at(column);
        // After setColumns() the model's order is the wanted one, so each column goes to the place
        // with its own number and undoes what is left of earlier drags.
        if (header->visualIndex(column) != column)
            header->moveSection(header->visualIndex(column), column);
        if (changed || !table_->itemDelegateForColumn(column)) {
            const QUMediaTableCellDelegate::Kind kind = QUMediaTableCellDelegate::kindForKey(key);
            QUMediaTableCellDelegate* cell = nullptr;
            if (const auto action = QULinkToAmazonTextFieldCell::actionForKey(key))
                cell = new QULinkToAmazonTextFieldCell(kind, key, *action, table_);
            else
                cell = new QUMediaTableCellDelegate(kind, key, table_);
            table_->setItemDelegateForColumn(column, cell);
        }
        if (key == QUMediaPlainTinyCoverImageDataKey) {
            header->setSectionResizeMode(column, QHeaderView::Fixed);
            header->resizeSection(column, CoverColumnWidth);
            // Equal limits make the resize handler hold the cover at this one width.
            columnLimits_.insert(key, {CoverColumnWidth, CoverColumnWidth});
            continue;
        }
        // The header's first word is its least width, the whole name its
        // most; the cell's own limits widen both.
        const QString title = columns.at(column).title;
        const QString firstWord = title.section(u' ', 0, 0);
        const double headerMinimum = headerMetrics.horizontalAdvance(firstWord) + HeaderPadding;
        const double headerMaximum = headerMetrics.horizontalAdvance(title) + HeaderPadding;
        const QUMediaTableCellDelegate::Limits cell = QUMediaTableCellDelegate::limitsForKey(key, font);
        const double maximum = std::max(headerMaximum, cell.maximum);
        // For example, if the first word is 50 wide, the whole name 90, and the cell's limits are
        // 40 and 200, the column may be from 68 to 200 wide: 50 + 18 goes before 40, and 200
        // before 90 + 18.
        const double minimum = std::max(headerMinimum, cell.minimum);
        columnLimits_.insert(key, {minimum, maximum});
        // Where both limits are equal there is nothing to drag, so the divider is fixed.
        header->setSectionResizeMode(column, minimum == maximum ? QHeaderView::Fixed : QHeaderView::Interactive);
        double width = widths.value(key, 0);
        // No width, or 0 as columnWidth() gives for a column not shown, means that one is worked
        // out from the cell and the least widths.
        if (width <= 0)
            width = std::max({minimum, cell.width, double(DefaultColumnWidth)});
        // Only the lower limit acts on a known width: with limits of 68 and 200, 40 becomes 68 but
        // 260 stays 260.
        width = std::clamp(width, minimum, std::max(minimum, std::max(maximum, width)));
        if (std::abs(header->sectionSize(column) - width) >= 1.0)
            header->resizeSection(column, int(std::lround(width)));
    }
    // The sorted column may now have another number, or be gone.
    updateSortIndicator();
    if (changed) {
        arrayController_->setSelectedObjects(selected);
        pushSelectionToView();
    }
}

void LibraryDocumentMediaHelper::columnsMovedOrResized()
{
    saveColumnsInMediumTableForSelectedShelfIfSingular();
}

void LibraryDocumentMediaHelper::saveColumnsInMediumTableForSelectedShelfIfSingular()
{
    // With several shelves shown the columns are a mixture that belongs to none of them, so they
    // are not stored. Changes made by the program, marked by the flag, are not stored either.
    if (isLoadingOrSavingMediumTableColumns_ || shownShelves_.size() != 1 || !table_)
        return;
    QUShelf* shelf = shownShelves_.first();
    if (!shelf || shelf->isDeleted())
        return;
    // Setting the shelf's columns may be noticed elsewhere; a reload of the columns that came of
    // it would return at once.
    const QScopedValueRollback<bool> guard(isLoadingOrSavingMediumTableColumns_, true);
    QVariantList entries;
    for (const QString& key : columnKeys()) {
        if (key == QUMediaPlainTinyCoverImageDataKey)
            continue;
        entries.append(QVariantMap{{KeyKey, key}, {WidthKey, columnWidth(key)}});
    }
    // Unchanged columns do not touch the shelf, so no save is started for them.
    if (shelf->mediumTableColumns() == QVariant(entries))
        return;
    // The shelf has the new columns at once; only the writing of the library waits for the timer.
    shelf->setMediumTableColumns(entries);
    // A drag of a divider changes the widths many times: the library is
    // saved once it rests.
    if (!columnSaveTimer_) {
        columnSaveTimer_ = new QTimer(this);
        columnSaveTimer_->setSingleShot(true);
        columnSaveTimer_->setInterval(ColumnSaveDelayMs);
        connect(columnSaveTimer_, &QTimer::timeout, this, [this] {
            // The document may have closed or gone during the wait, so it is asked for again when
            // the timer fires.
            if (LibraryDocument* document = libraryDocument(); document && !document->isClosed())
                document->libraryManagedObjectContext()->processPendingChangesAndSave();
        });
    }
    columnSaveTimer_->start();
}

bool LibraryDocumentMediaHelper::addColumnWithAttributeKey(const QString& key)
{
    // False when the column is already shown, is unknown, or there is no table. The shelf is not
    // changed here: toggleColumnWithAttributeKey() saves afterwards.
    if (!table_ || !isKnownColumnKey(key) || itemModel_->columnOfKeyPath(key) >= 0)
        return false;
    QStringList keys = columnKeys();
    keys.append(key);
    QHash<QString, double> widths;
    for (const QString& shown : std::as_const(keys))
        widths.insert(shown, columnWidth(shown));
    // A column not yet shown reads as 0 wide, so its entry is taken out and applyColumns() chooses
    // the width.
    widths.remove(key);
    {
        const QScopedValueRollback<bool> guard(isLoadingOrSavingMediumTableColumns_, true);
        applyColumns(keys, widths);
    }
    return true;
}

bool LibraryDocumentMediaHelper::removeColumnWithAttributeKey(const QString& key)
{
    if (!table_ || key == QUMediaPlainTinyCoverImageDataKey || itemModel_->columnOfKeyPath(key) < 0)
        return false;
    QStringList keys = columnKeys();
    keys.removeAll(key);
    QHash<QString, double> widths;
    for (const QString& shown : std::as_const(keys))
        widths.insert(shown, columnWidth(shown));
    const QScopedValueRollback<bool> guard(isLoadingOrSavingMediumTableColumns_, true);
    applyColumns(keys, widths);
    return true;
}

void LibraryDocumentMediaHelper::toggleColumnWithAttributeKey(const QString& key)
{
    // Removing fails for a column that is not shown, and that answer is the test for adding it.
    // The save comes after both, once their flag is down, or it would be skipped.
    if (!removeColumnWithAttributeKey(key))
        addColumnWithAttributeKey(key);
    saveColumnsInMediumTableForSelectedShelfIfSingular();
}

QMenu* LibraryDocumentMediaHelper::popUpMenuForConfiguringTableColumns(QWidget* parent)
{
    QStringList selected = columnKeys();
    selected.removeAll(QUMediaPlainTinyCoverImageDataKey);
    QMenu* menu = mediumAttributesPopUpMenu(
        selected, arrayController_->arrangedObjects(),
        [guard = QPointer<LibraryDocumentMediaHelper>(this)](const QString& key) {
            if (guard)
                guard->toggleColumnWithAttributeKey(key);
        },
        parent);
    menu->setObjectName(QStringLiteral("columnsMenu"));
    menu->setAccessibleName(QStringLiteral("Columns"));
    return menu;
}

// Sorting

QList<SortDescriptor> LibraryDocumentMediaHelper::filledOutSortDescriptors(const SortDescriptor& first)
{
    return QUSortDescriptorsValueTransformer::filledOutSortDescriptors(first);
}

void LibraryDocumentMediaHelper::applySortDescriptorsOfSelectedShelves()
{
    std::optional<QList<SortDescriptor>> stored;
    // With several shelves shown the first one's order applies to all the items. Without a shelf
    // an empty list goes to the transformer.
    if (!shownShelves_.isEmpty() && shownShelves_.first())
        stored = shownShelves_.first()->mediaSortDescriptors();
    arrayController_->setSortDescriptors(
        QUSortDescriptorsValueTransformer::transformedValue(stored.value_or(QList<SortDescriptor>())));
    updateSortIndicator();
}

void LibraryDocumentMediaHelper::sortByColumnKey(const QString& key)
{
    // A click on the cover sorts nothing, but the header may have moved its arrow there by itself,
    // so the arrow is put back.
    if (key.isEmpty() || key == QUMediaPlainTinyCoverImageDataKey) {
        updateSortIndicator();
        return;
    }
    const QList<SortDescriptor> current = arrayController_->sortDescriptors();
    // A first click on the title sorts it upward without regard to case and a second one downward;
    // a click on another column starts upward again.
    const SortDescriptor first = !current.isEmpty() && current.first().keyPath() == key
        ? current.first().reversed()
        : SortDescriptor(key, true, SortDescriptor::Comparator::CaseInsensitive);
    const QList<SortDescriptor> descriptors = filledOutSortDescriptors(first);
    arrayController_->setSortDescriptors(descriptors);
    updateSortIndicator();
    // The order belongs to the shelf when one is shown.
    if (shownShelves_.size() == 1 && shownShelves_.first() && !shownShelves_.first()->isDeleted())
        shownShelves_.first()->setMediaSortDescriptors(QList<SortDescriptor>{first});
}

void LibraryDocumentMediaHelper::updateSortIndicator()
{
    if (!table_)
        return;
    QHeaderView* header = table_->horizontalHeader();
    const QList<SortDescriptor> descriptors = arrayController_->sortDescriptors();
    const int column = descriptors.isEmpty() ? -1 : itemModel_->columnOfKeyPath(descriptors.first().keyPath());
    // A change of the arrow makes the header signal, which a table may take as a request to sort.
    // The arrow only reports the order here, so the signal is held back.
    const QSignalBlocker blocker(header);
    // Section -1 shows no arrow: there is no sort order, or its key has no column in the table.
    if (column < 0)
        header->setSortIndicator(-1, Qt::AscendingOrder);
    else
        header->setSortIndicator(column, descriptors.first().ascending() ? Qt::AscendingOrder : Qt::DescendingOrder);
}

// Notice

QString LibraryDocumentMediaHelper::noticeTextForVisibleRange(qsizetype location, qsizetype length) const
{
    // The notice speaks of the values the list is sorted by, so the label is made from the key of
    // the first sort descriptor and the rows in view.
    const QString key = arrayController_->firstSortDescriptorKey();
    const QUMediumKeyPathHolder* holder = QUMediumKeyPathHolder::mediumKeyPathHolderWithKeyPath(key);
    const QString label =
        MediaRangeLabel::labelForMediaInRange(location, length, holder, arrayController_->arrangedObjects());
    const QString plural = BKExtensions::iCapitalizedString(QUMediumKeyPathHolder::humanReadablePluralNameForKey(key));
    return QULocalizedString("Displaying %1\n%2").arg(plural, label);
}

void LibraryDocumentMediaHelper::tableScrolled()
{
    // The notice shows only while a scroller is held: a scroll made by the
    // program (selecting, sorting) computes no label.
    if (!table_ || !noticeView_ || !noticeView_->isScrollerHeld()
        || !UserDefaults::standard().boolForKey(ShowScrollingInformationPreferenceName))
        return;
    const qsizetype count = arrayController_->arrangedCount();
    const auto [first, length] = table_->visibleRowRange();
    // If all rows are in view there is no place to tell: 40 rows with 40 visible clear the notice,
    // while 500 rows with 30 visible from row 120 get a label for that range.
    if (count == 0 || length == 0 || (first == 0 && length >= count)) {
        noticeView_->updateNoticeWithString(QString(), nullptr);
        return;
    }
    noticeView_->updateNoticeWithString(noticeTextForVisibleRange(first, length), table_->viewport());
}

// What the table hands over

QMenu* LibraryDocumentMediaHelper::actionMenuForSelectedItems(QWidget* parent)
{
    // The item menu is the details pane's, with its Alt variant.
    LibraryDocument* document = libraryDocument();
    auto* details = document ? document->helper<LibraryDocumentDetailsHelper>() : nullptr;
    // The Alt key is read at this moment, when the menu is built; pressing it later does not
    // change the menu. Without a document or details helper there is no menu, and the caller gets
    // null.
    return details ? details->actionMenu(parent, QApplication::queryKeyboardModifiers() & Qt::AltModifier) : nullptr;
}

void LibraryDocumentMediaHelper::showDetailsForSelectedItems()
{
    // Goes through the document's actions by name, so this helper needs nothing of the details
    // pane itself.
    if (LibraryDocument* document = libraryDocument())
        document->performAction(ShowDetailsPanelAction);
}

void LibraryDocumentMediaHelper::registerActions(LibraryWindowActions* actions)
{
    if (!actions)
        return;
    using Row = LibraryWindowActions::Row;
    const Row rows[] = {
        {.action = SelectAllMediaAction,
         .menu = LibraryWindowActions::EditMenu,
         .title = QULocalizedString("Select All Items"),
         .shortcut = QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A)},
        {.action = SelectSearchFieldAction,
         .menu = LibraryWindowActions::EditMenu,
         .title = QULocalizedString("Find"),
         .shortcut = QKeySequence::Find,
         .separatorBefore = true},
        {.action = ToggleViewAsCoversAction,
         .menu = LibraryWindowActions::ViewMenu,
         .title = QULocalizedString("View as Covers"),
         .shortcut = QKeySequence(Qt::CTRL | Qt::Key_B),
         .perform = [](const QVariant&) { toggleViewAsCovers(); },
         .validate =
             [] {
                 // The title names the view the command leads to, not the present one, and is
                 // worked out at each validation because the mode may have changed in between. The
                 // mode is read from the preferences, so the row needs no helper for it.
                 return LibraryWindowActions::State{true,
                                                    mediaUseListMode() ? QULocalizedString("View as Covers")
                                                                       : QULocalizedString("View as List")};
             }},
        {.action = SizeCoversToMinimumAction,
         .menu = LibraryWindowActions::ViewMenu,
         .title = QULocalizedString("Smallest Covers"),
         .separatorBefore = true},
        {.action = SizeCoversToMaximumAction,
         .menu = LibraryWindowActions::ViewMenu,
         .title = QULocalizedString("Largest Covers")},
    };
    for (const Row& row : rows)
        actions->addRow(row);
    registerCommandRows(actions);
}
