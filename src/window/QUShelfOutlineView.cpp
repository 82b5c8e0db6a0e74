/*
 * Shows the shelves of a LibraryDocumentShelvesHelper as a tree and passes what the user does with
 * rows on to that helper. setShelvesHelper installs the helper's model and selection model; rows
 * that appear later come through rowsAppeared, which sets their first open or shut state. Renaming
 * runs from mouseDoubleClickEvent through editRow to closeEditor, with eventFilter cancelling it
 * on a third click. Drags and drops share validateDragAt, and dropTargetRow_ carries the result to
 * paintEvent. Icon size changes travel through UserDefaults and come back as a new layout.
 */
#include "QUShelfOutlineView.h"
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPainter>

#include "LibraryDocumentShelvesHelper.h"
#include "QUAbstractFriendShelf.h"
#include "QUHeaderShelf.h"
#include "QUShelf.h"
#include "QUStringWithIconAndCountTextFieldCell.h"
#include "ShelvesTreeModel.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QNativeGestureEvent>

#include <cmath>

namespace {

// Zoom steps smaller than this in either direction are dropped by magnify, so a resting or
// trembling pinch does not flip the icon size.
constexpr double MinimumMagnification = 0.045;
// Integer division gives 41 ms, about 24 frames a second.
constexpr int SpinnerIntervalMs = 1000 / 24;

}  // namespace

QUShelfOutlineView::QUShelfOutlineView(QWidget* parent)
    : QTreeView(parent), cell_(new QUStringWithIconAndCountTextFieldCell(this))
{
    setObjectName(QStringLiteral("shelfOutlineView"));
    setAcceptDrops(true);
    // paintEvent outlines the drop row itself, so Qt's own indicator stays off.
    setDropIndicatorShown(false);
    setAccessibleName(QStringLiteral("Shelves"));
    setHeaderHidden(true);
    // A view does not take ownership of its delegate; cell_ is freed because it was created as a
    // child of this view.
    setItemDelegate(cell_);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // With no triggers set, a click or key does not open an editor by itself. Renaming goes
    // through editRow, which asks the helper first and then forces the editor open.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The tree measures one row and uses that height for the rest, so the delegate must give every
    // row the same height. The icon size is one setting for all rows, which fits this.
    setUniformRowHeights(true);
    // A double click means rename here, so it must not open or shut the row as well.
    setExpandsOnDoubleClick(false);
    setAnimated(false);
    redisplayTimer_.setSingleShot(true);
    redisplayTimer_.setInterval(SpinnerIntervalMs);
    // The repaint makes a cell that still spins draw again and call noteCellNeedsTimer, which
    // starts the timer for the next frame.
    connect(&redisplayTimer_, &QTimer::timeout, this, [this] { viewport()->update(); });
    // Small or large rows: every row's height changes on the next turn.
    defaultsConnection_ =
        connect(&UserDefaults::standard(), &UserDefaults::valueChanged, this, [this](const QString& key) {
            // The layout is queued so that it runs after the valueChanged signal has returned, not
            // in the middle of its other receivers.
            if (key == QUSourceIconIsSmallPreferenceName)
                QMetaObject::invokeMethod(
                    this, [this] { doItemsLayout(); }, Qt::QueuedConnection);
        });
    // A row that may not collapse opens again (its triangle is not shown,
    // but the keyboard can still ask).
    connect(this, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
        // The collapsed signal arrives when the row is already shut, so the row cannot be held
        // open beforehand and is expanded again here.
        if (!LibraryDocumentShelvesHelper::shouldCollapseItem(shelfAt(index)))
            expand(index);
    });
}

QUShelfOutlineView::~QUShelfOutlineView()
{
    redisplayTimer_.stop();
    // The defaults object is shared and can still emit while this view goes away, so the
    // connection is cut before the view's members are destroyed.
    disconnect(defaultsConnection_);
}

void QUShelfOutlineView::setShelvesHelper(LibraryDocumentShelvesHelper* helper)
{
    if (helper_ == helper)
        return;
    // This must come before setModel, while model() still returns the old model. Otherwise the old
    // model would go on calling rowsAppeared and noteHeaderShelves.
    if (model())
        disconnect(model(), nullptr, this, nullptr);
    helper_ = helper;
    // With the set empty, each header of the new model counts as new and gets its first state
    // again.
    headerShelvesSet_.clear();
    if (!helper) {
        setModel(nullptr);
        return;
    }
    ShelvesTreeModel* shelves = helper->shelvesTreeModel();
    setModel(shelves);
    // setModel gives the view a selection model of its own, so the shared one has to be set
    // afterwards. It must belong to the same model, which is why both come from shelves.
    setSelectionModel(shelves->selectionModel());
    // Slots run in the order they were connected. Connecting after setModel lets the tree take in
    // the new rows before rowsAppeared expands or collapses them.
    connect(shelves, &QAbstractItemModel::rowsInserted, this, &QUShelfOutlineView::rowsAppeared);
    connect(shelves, &QAbstractItemModel::modelReset, this,
            [this] { rowsAppeared(QModelIndex(), 0, model()->rowCount() - 1); });
    // A removed header leaves the set, so if it comes back later it is treated as new.
    connect(shelves, &QAbstractItemModel::rowsRemoved, this, &QUShelfOutlineView::noteHeaderShelves);
    // Rows already in the model send no rowsInserted, so they are visited by hand. An empty model
    // gives a last row of -1 and the loop does nothing.
    rowsAppeared(QModelIndex(), 0, shelves->rowCount() - 1);
}

QUShelf* QUShelfOutlineView::shelfAt(const QModelIndex& index) const
{
    // helper_ is a QPointer, so this also gives null once the helper has been destroyed.
    return helper_ ? helper_->shelvesTreeModel()->shelfForIndex(index) : nullptr;
}

void QUShelfOutlineView::rowsAppeared(const QModelIndex& parent, int first, int last)
{
    if (!model())
        return;
    // Header rows seen for the first time open (friends' stay shut); the
    // rest keep what the user did to them. Rows below new rows are new too.
    std::function<void(const QModelIndex&, int, int)> visit = [&](const QModelIndex& under, int from, int to) {
        for (int row = from; row <= to; ++row) {
            const QModelIndex index = model()->index(row, 0, under);
            const QUShelf* shelf = shelfAt(index);
            // headerShelvesSet_ still holds the headers known before this call, as it is rebuilt
            // after the walk. Updating it earlier would make new headers look old and leave them
            // in the tree's default state.
            if (dynamic_cast<const QUHeaderShelf*>(shelf) && !headerShelvesSet_.contains(shelf)) {
                if (dynamic_cast<const QUAbstractFriendShelf*>(shelf))
                    collapse(index);
                else
                    expand(index);
            }
            // The walk goes down through rows that are not new headers too, since a new header may
            // sit under them.
            const int children = model()->rowCount(index);
            if (children > 0)
                visit(index, 0, children - 1);
        }
    };
    visit(parent, first, last);
    noteHeaderShelves();
}

// Rebuilds the set from the whole tree instead of editing it, so shelves that are gone drop out
// without being tracked. The stored pointers are compared and not followed, so one left from a
// deleted shelf is not read through.
void QUShelfOutlineView::noteHeaderShelves()
{
    QSet<const QUShelf*> shown;
    std::function<void(const QModelIndex&)> visit = [&](const QModelIndex& under) {
        for (int row = 0; row < model()->rowCount(under); ++row) {
            const QModelIndex index = model()->index(row, 0, under);
            if (const auto* header = dynamic_cast<const QUHeaderShelf*>(shelfAt(index)))
                shown.insert(header);
            visit(index);
        }
    };
    if (model())
        visit(QModelIndex());
    headerShelvesSet_ = shown;
}

// True from a double click until the system's double click time has run out or eventFilter has
// used up the click. With a time of 400 ms, a press 250 ms after the double click counts and one
// after 450 ms does not.
bool QUShelfOutlineView::isThirdClick() const
{
    return sinceDoubleClick_.isValid() && sinceDoubleClick_.elapsed() <= QApplication::doubleClickInterval();
}

// Returns true if an editor was opened. A count of 0 comes from closeEditor and just restores the
// selection; other counts are put to the helper, which decides whether that shelf may be renamed
// by that many clicks.
bool QUShelfOutlineView::editRow(const QModelIndex& index, int clickCount)
{
    if (!helper_ || !index.isValid())
        return false;
    if (clickCount == 0) {
        // Editing moved on by Tab or Return: no next row is edited, the
        // row just edited is selected alone.
        if (lastEditedRow_.isValid())
            selectionModel()->select(lastEditedRow_, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        return false;
    }
    if (!helper_->shouldEditItem(shelfAt(index), clickCount))
        return false;
    // Kept as a persistent index, so it still points at the same row if the rename makes the model
    // insert, remove or move rows around it.
    lastEditedRow_ = index;
    setCurrentIndex(index);
    // AllEditTriggers forces the editor open in spite of NoEditTriggers; the item itself must
    // still be enabled and editable.
    return edit(index, QAbstractItemView::AllEditTriggers, nullptr);
}

// For the next and previous hints the base class would open an editor on a neighbouring row.
// Handing it SubmitModelCache instead closes this editor and opens no other, and editRow with 0
// then selects the edited row. Other hints pass through unchanged.
void QUShelfOutlineView::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint)
{
    const bool movedOn = hint == QAbstractItemDelegate::EditNextItem || hint == QAbstractItemDelegate::EditPreviousItem;
    QTreeView::closeEditor(editor, movedOn ? QAbstractItemDelegate::SubmitModelCache : hint);
    if (movedOn)
        editRow(lastEditedRow_, 0);
}

void QUShelfOutlineView::mouseDoubleClickEvent(QMouseEvent* event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    QTreeView::mouseDoubleClickEvent(event);
    // The clock starts before the editor opens, so a third press landing in that editor is already
    // measured against it.
    sinceDoubleClick_.start();
    if (event->button() == Qt::LeftButton && index.isValid())
        editRow(index, 2);
}

bool QUShelfOutlineView::eventFilter(QObject* watched, QEvent* event)
{
    // The third click of a triple click lands in the editor the double
    // click opened: a triple click does not edit, so the editor goes.
    if (event->type() == QEvent::MouseButtonPress && isThirdClick()) {
        // The view filters the events of its editors, so watched is the editor here. The editing
        // state is checked because a quick press can also come when no rename was started.
        if (auto* editor = qobject_cast<QWidget*>(watched); editor && state() == QAbstractItemView::EditingState) {
            // Spent at once, so the next press is an ordinary one even inside the same interval.
            sinceDoubleClick_.invalidate();
            QTreeView::closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
            return true;
        }
    }
    return QTreeView::eventFilter(watched, event);
}

// QTreeView asks this for mouse and keyboard selection alike, so both obey it. NoUpdate leaves the
// present selection alone: clicking a header does not clear the selected shelves.
QItemSelectionModel::SelectionFlags QUShelfOutlineView::selectionCommand(const QModelIndex& index,
                                                                         const QEvent* event) const
{
    // Rows that may not be selected (the headers) never join a selection.
    if (index.isValid() && !LibraryDocumentShelvesHelper::shouldSelectItem(shelfAt(index)))
        return QItemSelectionModel::NoUpdate;
    return QTreeView::selectionCommand(index, event);
}

QMenu* QUShelfOutlineView::menuForEvent(const QPoint& position)
{
    if (!helper_)
        return nullptr;
    const QModelIndex index = indexAt(position);
    // With rows 2, 3 and 4 selected, a click on 3 keeps all three for the menu, while a click on 7
    // leaves 7 alone selected. A click on a header or on empty space changes nothing, and the menu
    // is still built.
    if (index.isValid() && LibraryDocumentShelvesHelper::shouldSelectItem(shelfAt(index))
        && !selectionModel()->isRowSelected(index.row(), index.parent())) {
        // The current index moves without touching the selection; the next call then replaces the
        // selection in one step.
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    return helper_->actionMenu(this);
}

void QUShelfOutlineView::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = menuForEvent(viewport()->mapFrom(this, event->pos()));
    if (!menu)
        return;
    // popup returns before the user has chosen, so the menu cannot be deleted in this method. It
    // deletes itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    event->accept();
}

void QUShelfOutlineView::keyPressEvent(QKeyEvent* event)
{
    // During a rename these keys belong to the text, so they are not turned into shelf actions.
    if (helper_ && state() != QAbstractItemView::EditingState) {
        QString action;
        if (event->matches(QKeySequence::Delete) || event->key() == Qt::Key_Backspace)
            action = QStringLiteral("delete:");
        else if (event->key() == Qt::Key_D && event->modifiers() == Qt::ControlModifier)
            action = QStringLiteral("duplicate:");
        if (!action.isEmpty()) {
            helper_->performActionForView(action);
            event->accept();
            return;
        }
    }
    QTreeView::keyPressEvent(event);
}

void QUShelfOutlineView::drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const
{
    // Only rows that may collapse have a triangle.
    if (!LibraryDocumentShelvesHelper::shouldCollapseItem(shelfAt(index)))
        return;
    QTreeView::drawBranches(painter, rect, index);
}

void QUShelfOutlineView::magnify(double amount)
{
    if (std::abs(amount) < MinimumMagnification)
        return;
    // The setting is written only when it would change. A step of 0.2 with small icons turns them
    // off, the same step with large icons writes nothing, and 0.03 does not get this far.
    const bool small = QUShelf::sourceIconIsSmall();
    if (amount > 0 && small)
        UserDefaults::standard().setBool(QUSourceIconIsSmallPreferenceName, false);
    else if (amount <= 0 && !small)
        UserDefaults::standard().setBool(QUSourceIconIsSmallPreferenceName, true);
}

bool QUShelfOutlineView::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            // Each zoom event is judged by its own value; steps are not added up. The event counts
            // as handled even when magnify ignores it.
            magnify(gesture->value());
            return true;
        }
    }
    return QTreeView::viewportEvent(event);
}

// Starting a running timer restarts it, so many spinning cells drawn in one paint lead to a single
// repaint.
void QUShelfOutlineView::noteCellNeedsTimer()
{
    // One frame after the last spinning cell drew; the spinner stops when
    // no cell draws it any more.
    redisplayTimer_.start();
}

LibraryDocumentShelvesHelper* QUShelfOutlineView::shelvesHelper() const
{
    return helper_;
}

// Drops

Qt::DropAction QUShelfOutlineView::validateDragAt(const QMimeData* data, const QPoint& position,
                                                  Qt::KeyboardModifiers modifiers, QUShelf** target)
{
    *target = nullptr;
    if (!helper_)
        return Qt::IgnoreAction;
    const QModelIndex index = indexAt(position);
    if (!index.isValid())
        return Qt::IgnoreAction;
    // Only on a row itself: its middle half, not the gap near its edges.
    const QRect rect = visualRect(index);
    // For a row at top 40 with height 20, bottom() is 59 and the quarter is 5, so y from 45 to 54
    // counts as on the row. Outside that band the helper is still asked, with onRow false.
    const bool onRow =
        position.y() >= rect.top() + rect.height() / 4 && position.y() <= rect.bottom() - rect.height() / 4;
    // Ctrl is the desktop's copy modifier.
    return helper_->validateDrop(data, shelfAt(index), onRow, modifiers.testFlag(Qt::ControlModifier), target);
}

void QUShelfOutlineView::setDropTargetRow(const QModelIndex& index)
{
    // Drag moves arrive many times over the same row; without this check each would repaint the
    // view.
    if (QPersistentModelIndex(index) == dropTargetRow_)
        return;
    dropTargetRow_ = index;
    // The old row must lose its outline as the new one gains it, so the whole viewport is redrawn.
    viewport()->update();
}

void QUShelfOutlineView::dragEnterEvent(QDragEnterEvent* event)
{
    dragMoveEvent(event);
}

void QUShelfOutlineView::dragMoveEvent(QDragMoveEvent* event)
{
    QUShelf* target = nullptr;
    const Qt::DropAction action =
        validateDragAt(event->mimeData(), event->position().toPoint(), event->modifiers(), &target);
    // An action without a target counts as a refusal too, since there would be no row to outline
    // or drop on.
    if (action == Qt::IgnoreAction || !target) {
        setDropTargetRow({});
        event->ignore();
        return;
    }
    setDropTargetRow(helper_->shelvesTreeModel()->indexForShelf(target));
    // The helper's action can differ from the one the drag proposed, so it is set explicitly
    // before the event is accepted.
    event->setDropAction(action);
    event->accept();
}

void QUShelfOutlineView::dragLeaveEvent(QDragLeaveEvent* event)
{
    setDropTargetRow({});
    event->accept();
}

void QUShelfOutlineView::dropEvent(QDropEvent* event)
{
    // Cleared first, so the outline goes whether the drop is taken or refused.
    setDropTargetRow({});
    QUShelf* target = nullptr;
    // The drop is validated afresh instead of trusting the last move, because position and
    // modifiers may have changed. acceptDrop is reached only when this check has given an action
    // and a target.
    const Qt::DropAction action =
        validateDragAt(event->mimeData(), event->position().toPoint(), event->modifiers(), &target);
    if (action == Qt::IgnoreAction || !target || !helper_->acceptDrop(event->mimeData(), target)) {
        event->ignore();
        return;
    }
    event->setDropAction(action);
    event->accept();
}

void QUShelfOutlineView::paintEvent(QPaintEvent* event)
{
    QTreeView::paintEvent(event);
    // The index becomes invalid by itself if its row is removed during a drag, and then no outline
    // is drawn.
    if (!dropTargetRow_.isValid())
        return;
    QPainter painter(viewport());
    QPen pen(palette().color(QPalette::Highlight), 2);
    painter.setPen(pen);
    // The 2 pixel pen reaches one pixel to each side of its path, so the rectangle is inset by one
    // to keep the line within the row.
    painter.drawRoundedRect(visualRect(dropTargetRow_).adjusted(1, 1, -1, -1), 4, 4);
}
