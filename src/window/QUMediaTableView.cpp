/*
 * Shows the library's items as rows and sorts out what a press, drag, key or drop on them means
 * before QTableView sees it. A press is tried as a link arrow, then as rating stars, then as the
 * start of an item drag; the state it leaves (pressedArrow_, the delegate's tracked cell, mayDrag_
 * and pendingSoleSelection_) decides what the following move and release do. Menus, deletion, drag
 * data, drops and the scroll notice are left to the helper set with setMediaHelper, and without
 * one those parts do nothing.
 */
#include "QUMediaTableView.h"

#include "ArrayControllerItemModel.h"
#include "BKMetalTableHeaderView.h"
#include "LibraryDocumentMediaHelper.h"
#include "MediaDragImage.h"
#include "QULinkToAmazonTextFieldCell.h"
#include "QUMediaTableCellDelegate.h"
#include "QUNoticeView.h"

#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPixmap>
#include <QScrollBar>

QUMediaTableView::QUMediaTableView(QWidget* parent) : QTableView(parent)
{
    setObjectName(QStringLiteral("mediumTable"));
    setAccessibleName(QStringLiteral("Items"));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    // No cell opens an editor. Ratings are changed through the delegate's editorEvent, which the
    // mouse and key handlers below call directly.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAcceptDrops(true);
    setDropIndicatorShown(false);
    setShowGrid(false);
    setAlternatingRowColors(true);
    setWordWrap(false);
    // The view does not sort its model on a header click; the header still reports clicks and
    // shows the indicator.
    setSortingEnabled(false);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // A style's own minimum row height could otherwise keep a small TableRowHeight from taking
    // effect.
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setDefaultSectionSize(LibraryDocumentMediaHelper::TableRowHeight);
    setHorizontalHeader(new BKMetalTableHeaderView(this));
    QHeaderView* header = horizontalHeader();
    header->setObjectName(QStringLiteral("mediumTableHeader"));
    header->setSectionsMovable(true);
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setHighlightSections(false);
    // The last column fills the table, so no blank strip of header is
    // left at the right of a wide window.
    header->setStretchLastSection(true);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setFixedHeight(LibraryDocumentMediaHelper::HeaderHeight + 4);
    // Keeps a right click on the header from also travelling up to contextMenuEvent, which would
    // open the items' menu; eventFilter opens the column menu instead.
    header->setContextMenuPolicy(Qt::PreventContextMenu);
    // Mouse events of the header arrive at its viewport, so the filter has to sit there and not on
    // the header.
    header->viewport()->installEventFilter(this);

    cornerButton_ = new QUColumnSelectingCornerView(this);
    // Reads the header's height, so it must come after the header has been given its fixed height.
    cornerButton_->setFixedSize(verticalScrollBar()->sizeHint().width(), header->height());
    addScrollBarWidget(cornerButton_, Qt::AlignTop);
    // The corner button sits in the scroll bar's container and would vanish along with a hidden
    // bar, even when all rows fit.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    connect(cornerButton_, &QAbstractButton::pressed, this,
            [this] { popUpColumnMenu(cornerButton_->mapToGlobal(QPoint(0, cornerButton_->height()))); });

    // The notice follows a held scroller.
    for (QScrollBar* bar : {verticalScrollBar(), horizontalScrollBar()}) {
        // The helper is set after construction and its notice may be null, so both are tested at
        // each signal and not once here.
        connect(bar, &QScrollBar::sliderPressed, this, [this] {
            if (helper_ && helper_->noticeView())
                helper_->noticeView()->scrollerPressed();
        });
        connect(bar, &QScrollBar::sliderReleased, this, [this] {
            if (helper_ && helper_->noticeView())
                helper_->noticeView()->scrollerReleased();
        });
    }
    // Unlike the slider signals, this one also comes when keys or code scroll the table.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (helper_)
            helper_->tableScrolled();
    });
}

QUMediaTableView::~QUMediaTableView() = default;

void QUMediaTableView::setModel(QAbstractItemModel* model)
{
    // Cuts the old model's signals to this view, so that its later changes no longer reset the
    // accessibility layer.
    if (this->model())
        disconnect(this->model(), nullptr, this, nullptr);
    QTableView::setModel(model);
    if (!model)
        return;
    // The accessibility layer keeps the cells it handed out by row and
    // column; rows inserted, removed or moved would leave a screen reader
    // reading another item's cells. Any such change starts it afresh.
    const auto rowsChanged = [this] {
        // Spares the work when no assistive client is listening.
        if (!QAccessible::isActive())
            return;
        QAccessibleTableModelChangeEvent event(this, QAccessibleTableModelChangeEvent::ModelReset);
        QAccessible::updateAccessibility(&event);
    };
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(model, signal, this, rowsChanged);
    connect(model, &QAbstractItemModel::rowsMoved, this, rowsChanged);
    // A model that sorts in place reports it through this signal, with no rows inserted or
    // removed.
    connect(model, &QAbstractItemModel::layoutChanged, this, rowsChanged);
    connect(model, &QAbstractItemModel::columnsInserted, this, rowsChanged);
    connect(model, &QAbstractItemModel::columnsRemoved, this, rowsChanged);
}

// The helper may be null; each use in this class tests for that first.
void QUMediaTableView::setMediaHelper(LibraryDocumentMediaHelper* helper)
{
    helper_ = helper;
}

// Gives the first visible row and the number of rows, not the last row: rows 10 to 24 give {10,
// 15}. An empty table gives {0, 0}.
std::pair<int, int> QUMediaTableView::visibleRowRange() const
{
    if (!model() || model()->rowCount() == 0)
        return {0, 0};
    const int first = rowAt(0);
    if (first < 0)
        return {0, 0};
    int last = rowAt(viewport()->height() - 1);
    // The rows end above the bottom of the viewport, so the last row of the model is the last
    // visible one. Three rows in a tall window give {0, 3}.
    if (last < 0)
        last = model()->rowCount() - 1;
    return {first, last - first + 1};
}

void QUMediaTableView::popUpColumnMenu(const QPoint& globalPosition)
{
    if (!helper_)
        return;
    QMenu* menu = helper_->popUpMenuForConfiguringTableColumns(this);
    if (!menu)
        return;
    // popup returns while the menu is still open, so the menu has to delete itself once closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPosition);
}

bool QUMediaTableView::eventFilter(QObject* watched, QEvent* event)
{
    // A right click or a Control-click on the headers chooses columns
    // instead of sorting.
    if (watched == horizontalHeader()->viewport() && event->type() == QEvent::MouseButtonPress) {
        auto* press = static_cast<QMouseEvent*>(event);
        if (press->button() == Qt::RightButton
            || (press->button() == Qt::LeftButton && press->modifiers().testFlag(Qt::ControlModifier))) {
            popUpColumnMenu(press->globalPosition().toPoint());
            // Swallowing the press keeps the header from starting a click, a move or a resize of
            // the section.
            return true;
        }
    }
    return QTableView::eventFilter(watched, event);
}

void QUMediaTableView::contextMenuEvent(QContextMenuEvent* event)
{
    const QModelIndex index = indexAt(event->pos());
    // The clicked row becomes the selection unless it is part of it.
    if (index.isValid() && !selectionModel()->isRowSelected(index.row(), QModelIndex())) {
        // Done before the menu is asked for, because the helper builds it for the selected items.
        selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // NoUpdate moves the current cell along without touching the selection just made.
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    }
    if (!helper_)
        return;
    if (QMenu* menu = helper_->actionMenuForSelectedItems(this)) {
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(event->globalPos());
    }
}

// True when the point, in viewport coordinates, lies on the arrow of a link cell whose value shows
// one. `index` may be null and is written only on success. Press and release both use this test,
// so they agree on where an arrow is.
bool QUMediaTableView::linkArrowAt(const QPoint& position, QModelIndex* index) const
{
    const QModelIndex at = indexAt(position);
    if (!at.isValid())
        return false;
    auto* cell = qobject_cast<QULinkToAmazonTextFieldCell*>(itemDelegateForColumn(at.column()));
    if (!cell || !QULinkToAmazonTextFieldCell::valueShowsArrow(at.data(Qt::DisplayRole)))
        return false;
    QRect arrow;
    QULinkToAmazonTextFieldCell::arrowRectAndTextRectForCellBounds(visualRect(at), &arrow, nullptr);
    if (!arrow.contains(position))
        return false;
    if (index)
        *index = at;
    return true;
}

void QUMediaTableView::mousePressEvent(QMouseEvent* event)
{
    QModelIndex arrow;
    if (event->button() == Qt::LeftButton && linkArrowAt(event->position().toPoint(), &arrow)) {
        pressedArrow_ = arrow;
        if (auto* cell = qobject_cast<QULinkToAmazonTextFieldCell*>(itemDelegateForColumn(arrow.column())))
            cell->setPressedArrow(arrow);
        viewport()->update(visualRect(arrow));
        // The base class never sees this press, so a click on an arrow leaves the selection as it
        // was.
        return;
    }
    // Forgets what an earlier press left behind before this one is judged.
    mayDrag_ = false;
    pendingSoleSelection_ = QPersistentModelIndex();
    const QModelIndex index = indexAt(event->position().toPoint());
    // A press on the stars of a rating cell sets the rating: the row
    // becomes the selection and the stars follow the pointer until the
    // release; no items are dragged. With a modifier the press selects.
    if (event->modifiers() == Qt::NoModifier && ratingCell(index)
        && ratingCell(index)->editorEvent(event, model(), cellOption(index), index)) {
        if (selectionModel())
            selectionModel()->setCurrentIndex(index,
                                              QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // The delegate only records the stars; the cell must be repainted for them to appear.
        viewport()->update(visualRect(index));
        return;
    }
    if (event->button() == Qt::LeftButton && index.isValid() && helper_) {
        const bool selected = selectionModel() && selectionModel()->isRowSelected(index.row(), index.parent());
        // Items are dragged by a selected row, or by the cover column of
        // any row (which selects it first).
        if (selected && event->modifiers() == Qt::NoModifier) {
            mayDrag_ = true;
            dragStart_ = event->position().toPoint();
            // Kept for the release, which reduces the selection to this row. Starting a drag
            // clears it, so that step is skipped after a drag.
            pendingSoleSelection_ = index;
            setCurrentIndex(index);
            return;
        }
        // This tests for the column shown first, not for a fixed one: once the user moves the
        // headers, dragging starts from whichever column is leftmost.
        mayDrag_ = horizontalHeader()->visualIndex(index.column()) == 0;
        dragStart_ = event->position().toPoint();
    }
    // Here the base class makes the selection, so by the time a drag starts the helper can read
    // the pressed row from it.
    QTableView::mousePressEvent(event);
}

void QUMediaTableView::mouseMoveEvent(QMouseEvent* event)
{
    if (QModelIndex tracked = trackedRatingCell(); tracked.isValid()) {
        // Moves go to the cell where the press began, even when the pointer has wandered onto
        // another row, so the stars follow until the release.
        ratingCell(tracked)->editorEvent(event, model(), cellOption(tracked), tracked);
        viewport()->update(visualRect(tracked));
        return;
    }
    if (mayDrag_ && (event->buttons() & Qt::LeftButton) && helper_
        && (event->position().toPoint() - dragStart_).manhattanLength() >= QApplication::startDragDistance()) {
        // Cleared before the drag runs: exec has its own event loop, and the release that ends a
        // drag may not arrive here.
        mayDrag_ = false;
        pendingSoleSelection_ = QPersistentModelIndex();
        // Null means that nothing selected can be dragged; the gesture then ends without a drag.
        if (QMimeData* data = helper_->mimeDataForDraggableSelectedMedia()) {
            // Qt deletes the drag object when it is done, and the drag owns the mime data, so
            // neither is deleted here.
            auto* drag = new QDrag(this);
            drag->setMimeData(data);
            const QImage image = MediaDragImage::forMedia(helper_->draggableMediaInSelectedObjects());
            if (!image.isNull()) {
                drag->setPixmap(QPixmap::fromImage(image));
                drag->setHotSpot(QPoint(image.width() / 2, image.height() / 2));
            }
            // Only copy and link are offered, with copy as the default, so a target is not offered
            // a move of the items.
            drag->exec(Qt::CopyAction | Qt::LinkAction, Qt::CopyAction);
        }
        return;
    }
    QTableView::mouseMoveEvent(event);
}

void QUMediaTableView::mouseReleaseEvent(QMouseEvent* event)
{
    mayDrag_ = false;
    if (QModelIndex tracked = trackedRatingCell(); tracked.isValid()) {
        // The delegate stores the rating and forgets the tracked cell in this call; `tracked` is a
        // copy taken before, so it can still be used for the repaint.
        ratingCell(tracked)->editorEvent(event, model(), cellOption(tracked), tracked);
        viewport()->update(visualRect(tracked));
        return;
    }
    if (pendingSoleSelection_.isValid() && selectionModel()) {
        // No drag came of the press: it selects its row alone.
        selectionModel()->select(pendingSoleSelection_,
                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // There is no return here: the release still goes on to the base class, which finishes its
        // own handling.
        pendingSoleSelection_ = QPersistentModelIndex();
    }
    if (!pressedArrow_.isValid()) {
        QTableView::mouseReleaseEvent(event);
        return;
    }
    const QModelIndex pressed = pressedArrow_;
    // Cleared before the link is followed, so the press is over whatever the action does.
    pressedArrow_ = QPersistentModelIndex();
    auto* cell = qobject_cast<QULinkToAmazonTextFieldCell*>(itemDelegateForColumn(pressed.column()));
    // Done wherever the pointer is now, so the arrow does not stay drawn as pressed after a
    // release elsewhere.
    if (cell)
        cell->setPressedArrow({});
    viewport()->update(visualRect(pressed));
    // Released over the arrow it was pressed on: the link is followed.
    QModelIndex released;
    // Sliding off the arrow, or onto the arrow of another cell, before letting go cancels the
    // click.
    if (!cell || !linkArrowAt(event->position().toPoint(), &released) || released != pressed)
        return;
    auto* model = qobject_cast<ArrayControllerItemModel*>(this->model());
    ManagedObject* item = model ? model->objectForIndex(pressed) : nullptr;
    // The click may be answered with a menu; null means there is none to show.
    if (QMenu* menu = cell->performActionForClick(item, pressed.data(Qt::DisplayRole), this)) {
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(event->globalPosition().toPoint());
    }
}

void QUMediaTableView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // A double click anywhere, the arrows included, opens the details.
    if (event->button() == Qt::LeftButton && helper_) {
        // Works on the selection and not on the cell under the pointer.
        helper_->showDetailsForSelectedItems();
        return;
    }
    QTableView::mouseDoubleClickEvent(event);
}

void QUMediaTableView::keyPressEvent(QKeyEvent* event)
{
    // Tried before the rating cell and the helper get the key. Backspace deletes, alone or with
    // Shift; with Control or Alt it falls through to the steps below.
    if (helper_ && (event->matches(QKeySequence::Delete) || event->key() == Qt::Key_Backspace)
        && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        helper_->performActionForView(QStringLiteral("delete:"));
        event->accept();
        return;
    }
    // The current cell, when it is a rating, takes its keys first.
    if (const QModelIndex current = currentIndex();
        ratingCell(current) && ratingCell(current)->editorEvent(event, model(), cellOption(current), current)) {
        // On an editable rating cell, Right changes the stars and does not move to the next
        // column. Keys the delegate refuses, such as Up and Down, go on to the helper and then to
        // the table.
        event->accept();
        viewport()->update(visualRect(current));
        return;
    }
    if (helper_ && helper_->wantsKeyDown(event)) {
        helper_->keyDown(event);
        return;
    }
    QTableView::keyPressEvent(event);
}

// Null for an invalid index and for cells of another kind, so callers use it both as the test and
// to reach the delegate.
QUMediaTableCellDelegate* QUMediaTableView::ratingCell(const QModelIndex& index) const
{
    auto* cell = index.isValid() ? qobject_cast<QUMediaTableCellDelegate*>(itemDelegateForIndex(index)) : nullptr;
    return cell && cell->kind() == QUMediaTableCellDelegate::Kind::Rating ? cell : nullptr;
}

QModelIndex QUMediaTableView::trackedRatingCell() const
{
    if (!model())
        return {};
    // Each delegate keeps its own tracked cell, so the columns are searched until one reports a
    // drag. Columns without a delegate of this type fail the cast and are passed over.
    for (int column = 0; column < model()->columnCount(); ++column) {
        auto* cell = qobject_cast<QUMediaTableCellDelegate*>(itemDelegateForColumn(column));
        if (cell && cell->trackedRatingCell().isValid())
            return cell->trackedRatingCell();
    }
    return {};
}

// Builds the option for direct calls to editorEvent. The delegate finds the stars from its
// rectangle and font, so both must match what is painted; visualRect is in viewport coordinates,
// like the mouse positions.
QStyleOptionViewItem QUMediaTableView::cellOption(const QModelIndex& index) const
{
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = visualRect(index);
    return option;
}

void QUMediaTableView::wheelEvent(QWheelEvent* event)
{
    // A turn of the wheel shows the notice as a held scroller does.
    QUNoticeView* notice = helper_ ? helper_->noticeView() : nullptr;
    // Comes before the scrolling, as with a held scroller, and the same notice gets the matching
    // release afterwards.
    if (notice)
        notice->scrollerPressed();
    QTableView::wheelEvent(event);
    if (notice) {
        // Called here as well because at the end of its range the scroll bar does not change and
        // sends no valueChanged.
        helper_->tableScrolled();
        notice->scrollerReleased();
    }
}

LibraryDocumentMediaHelper* QUMediaTableView::mediaHelper() const
{
    return helper_;
}

// Drops

void QUMediaTableView::dragEnterEvent(QDragEnterEvent* event)
{
    // A drag has to be accepted on entering before its moves and drop are delivered, so both
    // events use one test.
    dragMoveEvent(event);
}

void QUMediaTableView::dragMoveEvent(QDragMoveEvent* event)
{
    // Our own drags and anything that is no catalogue link go on to the
    // window (files, people).
    if (!helper_ || event->source() == this || !helper_->canDropOnTable(event->mimeData())) {
        event->ignore();
        return;
    }
    // Set explicitly, so that a source proposing another action is still told that its data was
    // copied.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void QUMediaTableView::dropEvent(QDropEvent* event)
{
    // dropOnTable does the work as part of this test; when it reports failure the drop is ignored
    // like one the table never wanted.
    if (!helper_ || event->source() == this || !helper_->dropOnTable(event->mimeData())) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}
