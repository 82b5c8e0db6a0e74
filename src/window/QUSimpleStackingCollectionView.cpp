/*
 * Stacks one view per object in columns and keeps them in step with an ArrayController. A
 * controller signal leads to resetCollectionViewItems, which calls reloadValue at once if the view
 * is on screen or leaves it to showEvent. reloadValue reuses or makes the views and stack places
 * them. objects_ and views_ are parallel lists, and selection_ holds positions in them, so they
 * must change together. Size changes go through scheduleStack, which gathers them into one later
 * pass.
 */
#include "QUSimpleStackingCollectionView.h"

#include "ArrayController.h"
#include "ManagedObject.h"
#include "StackingLayout.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

const QList<SortDescriptor>& QUSimpleStackingCollectionView::sortDescriptorsForOrderProperty()
{
    // Built on first use and kept, so the returned reference stays valid.
    static const QList<SortDescriptor> descriptors{
        SortDescriptor(QUSimpleStackingCollectionViewItemOrderAttributeKey, true)};
    return descriptors;
}

bool QUSimpleStackingCollectionView::orderIsEven(const ManagedObject* object)
{
    // A null object is not even, while an object whose order is missing or not a number reads as 0
    // and is.
    return object && object->valueForKey(QUSimpleStackingCollectionViewItemOrderAttributeKey).toLongLong() % 2 == 0;
}

QWidget* QUSimpleStackingCollectionView::makeTitledRow(QWidget* parent, const QString& title, const QString& detail,
                                                       bool boldTitle)
{
    auto* row = new QWidget(parent);
    auto* layout = new QVBoxLayout(row);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setSpacing(1);
    auto* titleLabel = new QLabel(title, row);
    titleLabel->setObjectName(QStringLiteral("title"));
    // Plain text keeps a title with angle brackets or ampersands from being read as markup.
    titleLabel->setTextFormat(Qt::PlainText);
    titleLabel->setWordWrap(true);
    // The label lets presses through to the row and from there to the collection, so a click on
    // the text selects the item.
    titleLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    if (boldTitle) {
        QFont bold = titleLabel->font();
        bold.setBold(true);
        titleLabel->setFont(bold);
    }
    layout->addWidget(titleLabel);
    if (!detail.isEmpty()) {
        auto* detailLabel = new QLabel(detail, row);
        detailLabel->setObjectName(QStringLiteral("detail"));
        detailLabel->setTextFormat(Qt::PlainText);
        detailLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
        QFont small = detailLabel->font();
        small.setPointSizeF(small.pointSizeF() * 0.85);
        detailLabel->setFont(small);
        layout->addWidget(detailLabel);
    }
    row->setAccessibleName(title);
    return row;
}

QUSimpleStackingCollectionView::QUSimpleStackingCollectionView(QWidget* parent) : QWidget(parent)
{
    tracker_ = new BKRubberBandTracker(this, this, this);
    connect(tracker_, &BKRubberBandTracker::autoscrollRequested, this, [this](const QPointF& point) {
        // With margins of 0 the area scrolls just far enough to bring the point into view.
        if (scrollArea_)
            scrollArea_->ensureVisible(qRound(point.x()), qRound(point.y()), 0, 0);
    });
}

QUSimpleStackingCollectionView::~QUSimpleStackingCollectionView()
{
    for (const auto& connection : std::as_const(controllerConnections_))
        disconnect(connection);
}

void QUSimpleStackingCollectionView::placeInScrollArea(QScrollArea* scrollArea)
{
    // The filter comes off the old viewport while viewport_ still points to it; afterwards its
    // resizes would keep restacking this view.
    if (viewport_)
        viewport_->removeEventFilter(this);
    scrollArea_ = scrollArea;
    viewport_ = scrollArea ? scrollArea->viewport() : nullptr;
    if (!scrollArea)
        return;
    // stack sets this widget's size itself. A resizable scroll area would stretch it to the
    // viewport and undo that.
    scrollArea->setWidgetResizable(false);
    scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area takes ownership of this view here.
    scrollArea->setWidget(this);
    // The visible area changes size: stack again.
    viewport_->installEventFilter(this);
}

QScrollArea* QUSimpleStackingCollectionView::enclosingScrollArea() const
{
    return scrollArea_;
}

ArrayController* QUSimpleStackingCollectionView::controller() const
{
    return controller_;
}

void QUSimpleStackingCollectionView::setController(ArrayController* controller)
{
    // Without this, a controller that was replaced would go on resetting the view.
    for (const auto& connection : std::as_const(controllerConnections_))
        disconnect(connection);
    controllerConnections_.clear();
    controller_ = controller;
    if (controller) {
        // Selection changes reset the content as well, because a subclass such as QUSimilarView
        // derives its objects from the selection.
        for (auto signal : {&ArrayController::arrangedObjectsChanged, &ArrayController::contentChanged,
                            &ArrayController::selectionChanged})
            controllerConnections_.append(
                connect(controller, signal, this, &QUSimpleStackingCollectionView::resetCollectionViewItems));
    }
    // Also runs for a null controller, which empties the view.
    resetCollectionViewItems();
}

void QUSimpleStackingCollectionView::setItemPrototype(ItemViewFactory factory, QSize prototypeSize)
{
    factory_ = std::move(factory);
    prototypeSize_ = prototypeSize;
    // Views made by the old prototype go.
    for (QWidget* view : std::as_const(views_))
        delete view;
    // Both lists are emptied before the reset. reloadValue would otherwise find the old objects
    // and reuse views that have been deleted.
    views_.clear();
    objects_.clear();
    resetCollectionViewItems();
}

QList<ManagedObject*> QUSimpleStackingCollectionView::sortedManagedObjectsToInspect() const
{
    if (!controller_)
        return {};
    QList<ManagedObject*> objects = controller_->arrangedObjects();
    SortDescriptor::sort(objects, sortDescriptors());
    return objects;
}

int QUSimpleStackingCollectionView::columnWidthForSize(QSize size, qsizetype itemCount) const
{
    return StackingLayout::columnWidth(size.width(), prototypeSize_.width(), itemCount);
}

int QUSimpleStackingCollectionView::topOfColumnsWithWidth(int) const
{
    return 0;
}

QWidget* QUSimpleStackingCollectionView::itemViewForObject(const ManagedObject* object) const
{
    // The cast is needed just to search a list of non-const pointers; the object is not changed.
    // indexOf finds the first place of an object listed twice.
    const qsizetype index = objects_.indexOf(const_cast<ManagedObject*>(object));
    return index < 0 ? nullptr : views_.at(index);
}

void QUSimpleStackingCollectionView::resetCollectionViewItems()
{
    // Set before the visibility test, so a view that is hidden now loads when showEvent finds the
    // flag.
    needsReload_ = true;
    if (isVisible() && window() && window()->isVisible()) {
        reloadValue();
    } else {
        // Nothing to keep up to date while unseen.
        for (QWidget* view : std::as_const(views_))
            view->deleteLater();
        views_.clear();
        objects_.clear();
        selection_.clear();
    }
    update();
}

void QUSimpleStackingCollectionView::reloadValue()
{
    // A reload set off from within a reload, for example while the factory runs, returns here and
    // does not disturb the lists in use.
    if (insideReload_)
        return;
    ++insideReload_;
    const QList<ManagedObject*> objects = sortedManagedObjectsToInspect();
    QList<QWidget*> views;
    bool reused = false;
    const int width = columnWidthForSize(QSize(viewportWidth(false), viewportHeight()), objects.size());
    for (ManagedObject* object : objects) {
        const qsizetype old = objects_.indexOf(object);
        // An old view is taken at most once. If an object is listed twice, its first place reuses
        // the view and its second gets a new one.
        if (old >= 0 && !views.contains(views_.at(old))) {
            views.append(views_.at(old));
            reused = true;
            continue;
        }
        QWidget* view = factory_ ? factory_(object, this) : new QWidget(this);
        // A starting size for the new view; stack gives it its final frame below.
        view->resize(std::max(width, 1), prototypeSize_.height());
        views.append(view);
    }
    // The views of objects no longer shown go.
    for (QWidget* view : std::as_const(views_)) {
        if (!views.contains(view)) {
            // Hidden at once, since deleteLater waits for the event loop and the view would stay
            // on screen until then.
            view->hide();
            view->deleteLater();
        }
    }
    const bool selectionKept = reused;
    objects_ = objects;
    views_ = views;
    // If at least one view was carried over, the selected positions stay, except those past the
    // new end. Positions 1 and 4 with three views left become just 1.
    if (!selectionKept)
        selection_.clear();
    else
        selection_.erase(
            std::remove_if(selection_.begin(), selection_.end(), [&](qsizetype i) { return i >= views_.size(); }),
            selection_.end());
    // The views are placed before the scroll position is touched, since stacking sets the content
    // height and with it the scroll range.
    stack();
    // A wholly new collection starts at the top; a changed one keeps its
    // place.
    if ((objects.isEmpty() || !reused) && scrollArea_)
        scrollArea_->verticalScrollBar()->setValue(0);
    needsReload_ = false;
    // The guard is released before itemsChanged goes out, so a receiver may cause another reload.
    --insideReload_;
    updateItemSelection();
    emit itemsChanged();
}

int QUSimpleStackingCollectionView::viewportWidth(bool withScrollBar) const
{
    if (!scrollArea_)
        return width();
    // Measured from the area's frame and not its viewport, whose width depends on whether the
    // scroll bar is showing. A 300 pixel area with a 15 pixel bar gives 300 or 285.
    int available = scrollArea_->contentsRect().width();
    if (withScrollBar)
        available -= scrollArea_->verticalScrollBar()->sizeHint().width();
    return std::max(0, available);
}

int QUSimpleStackingCollectionView::viewportHeight() const
{
    return scrollArea_ ? std::max(0, scrollArea_->contentsRect().height()) : height();
}

void QUSimpleStackingCollectionView::scheduleStack()
{
    // Several requests in one turn lead to a single pass. Requests made during a pass are dropped,
    // because stacking resizes views itself and would otherwise keep asking for more.
    if (stackScheduled_ || insideStack_)
        return;
    stackScheduled_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared first, so that the next request after this pass can be queued.
            stackScheduled_ = false;
            stack();
        },
        Qt::QueuedConnection);
}

void QUSimpleStackingCollectionView::stack()
{
    if (insideStack_)
        return;
    ++insideStack_;
    const int visibleHeight = viewportHeight();
    int contentWidth = viewportWidth(false);
    int contentHeight = 0;
    // First without the scroll bar; once more with it when the content
    // turns out taller than the visible area. Never more than two passes.
    for (bool withScrollBar : {false, true}) {
        contentWidth = viewportWidth(withScrollBar);
        const int column = columnWidthForSize(QSize(contentWidth, visibleHeight), views_.size());
        QList<int> heights;
        heights.reserve(views_.size());
        for (QWidget* view : std::as_const(views_)) {
            // A view with wrapped text gets taller as the column narrows, so it is asked for its
            // height at this column width, and again in the second pass.
            int height = view->hasHeightForWidth() ? view->heightForWidth(column) : view->sizeHint().height();
            // A widget without a layout has a size hint of -1; it gets the prototype's height.
            if (height <= 0)
                height = prototypeSize_.height();
            // A row that fixes its height (or bounds it) keeps to it.
            height = std::clamp(height, view->minimumHeight(), std::max(view->minimumHeight(), view->maximumHeight()));
            heights.append(height);
        }
        const StackingLayout::Placement placement =
            StackingLayout::place(contentWidth, column, topOfColumnsWithWidth(contentWidth), heights);
        for (qsizetype i = 0; i < views_.size(); ++i) {
            QWidget* view = views_.at(i);
            const QRect& frame = placement.frames.at(i);
            // An empty frame means there is no room for this view, so it is hidden; a later pass
            // with a usable frame shows it again.
            if (frame.isEmpty()) {
                view->hide();
                continue;
            }
            // Setting only frames that differ avoids needless resizes and repaints.
            if (view->geometry() != frame)
                view->setGeometry(frame);
            if (!view->isVisible())
                view->show();
        }
        contentHeight = placement.contentHeight;
        // The policy is set to match the width this pass used, so the bar does not cover the
        // columns or leave a gap.
        if (scrollArea_)
            scrollArea_->setVerticalScrollBarPolicy(withScrollBar ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
        // With 400 pixels visible, content of 390 ends here without a bar, while 520 goes round
        // again with the narrower width. Outside a scroll area the width cannot change, so one
        // pass is enough.
        if (!scrollArea_ || contentHeight <= visibleHeight)
            break;
    }
    if (scrollArea_) {
        // At least as tall as the visible area, so a press below the last item still lands on this
        // view and can start a band.
        const QSize size(contentWidth, std::max(contentHeight, visibleHeight));
        if (this->size() != size)
            resize(size);
    }
    --insideStack_;
}

void QUSimpleStackingCollectionView::setSelectionIndexes(const QList<qsizetype>& indexes)
{
    QList<qsizetype> sorted;
    for (qsizetype i : indexes) {
        // Positions out of range and repeats are dropped. With five views, 3, 1, 3, 9 becomes 1, 3
        // after sorting.
        if (i >= 0 && i < views_.size() && !sorted.contains(i))
            sorted.append(i);
    }
    std::sort(sorted.begin(), sorted.end());
    // Both lists are sorted, so this compares the sets whatever order the caller used. An
    // unchanged selection sends no signal.
    if (sorted == selection_)
        return;
    selection_ = sorted;
    updateItemSelection();
    emit selectionIndexesChanged();
}

QList<qsizetype> QUSimpleStackingCollectionView::indexesOfItemsInsideOfRect(const QRectF& rect) const
{
    QList<qsizetype> inside;
    for (qsizetype i = 0; i < views_.size(); ++i) {
        // Touching part of an item is enough. A rectangle with no width or no height intersects
        // nothing, so a band must have some size to pick an item.
        if (views_.at(i)->isVisible() && QRectF(views_.at(i)->geometry()).intersects(rect))
            inside.append(i);
    }
    return inside;
}

void QUSimpleStackingCollectionView::updateItemSelection()
{
    for (qsizetype i = 0; i < views_.size(); ++i) {
        const bool selected = selection_.contains(i);
        // A view without the property reads as not selected, which is right for new ones. Only
        // views whose state changes are repainted.
        if (views_.at(i)->property("selected").toBool() != selected) {
            views_.at(i)->setProperty("selected", selected);
            views_.at(i)->update();
        }
    }
    update();
}

// The point is in this widget's own coordinates, which scroll with the content. Gaps between items
// and hidden items give -1.
int QUSimpleStackingCollectionView::itemIndexAt(const QPoint& point) const
{
    for (qsizetype i = 0; i < views_.size(); ++i) {
        if (views_.at(i)->isVisible() && views_.at(i)->geometry().contains(point))
            return static_cast<int>(i);
    }
    return -1;
}

void QUSimpleStackingCollectionView::mousePressEvent(QMouseEvent* event)
{
    // Presses on an item's background come here (its controls keep
    // theirs): a band of a point selects the item, a drag selects more.
    if (event->button() == Qt::LeftButton) {
        tracker_->begin(event);
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void QUSimpleStackingCollectionView::mouseDoubleClickEvent(QMouseEvent* event)
{
    const int index = itemIndexAt(event->position().toPoint());
    if (index >= 0 && event->button() == Qt::LeftButton) {
        emit itemDoubleClicked(index);
        event->accept();
        return;
    }
    QWidget::mouseDoubleClickEvent(event);
}

void QUSimpleStackingCollectionView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Picks up a reset that came while the view was hidden, and the first load if the flag is set.
    if (needsReload_)
        reloadValue();
}

void QUSimpleStackingCollectionView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
}

bool QUSimpleStackingCollectionView::eventFilter(QObject* watched, QEvent* event)
{
    // The event is only observed; the viewport still gets it.
    if (viewport_ && watched == viewport_.data() && event->type() == QEvent::Resize)
        scheduleStack();
    return QWidget::eventFilter(watched, event);
}

bool QUSimpleStackingCollectionView::event(QEvent* event)
{
    // An item view that changed its size hint (a field that grew) asks
    // its parent for a new layout: the columns are stacked again.
    if (event->type() == QEvent::LayoutRequest)
        scheduleStack();
    return QWidget::event(event);
}

void QUSimpleStackingCollectionView::paintEvent(QPaintEvent*)
{
    if (selection_.isEmpty())
        return;
    QPainter painter(this);
    QColor highlight = palette().color(QPalette::Highlight);
    // A widget paints before its children, so this tint lies behind the item views and shows where
    // they leave their background unpainted.
    highlight.setAlphaF(0.35F);
    for (qsizetype i : std::as_const(selection_)) {
        if (i < views_.size())
            painter.fillRect(views_.at(i)->geometry(), highlight);
    }
}
