/*
 * Keeps the visible child buttons of a row packed side by side and makes the widget as wide as
 * they are. `awakeFromNib` records the children and starts watching them; until then requests for
 * a layout are ignored. A change of spacing or direction, or a watched event on a child, goes
 * through `markForRelayout` to `layOutIfNeeded`, which has `placeChildren` move the buttons and
 * report the width used.
 */
#include "BKBottomButtonsSpacingContainer.h"

#include <QEvent>

#include <algorithm>
#include <cmath>

BKBottomButtonsSpacingContainer::BKBottomButtonsSpacingContainer(QWidget* parent) : QWidget(parent) { }

BKBottomButtonsSpacingContainer::~BKBottomButtonsSpacingContainer() = default;

void BKBottomButtonsSpacingContainer::setHorizontalSpacing(double spacing)
{
    horizontalSpacing_ = spacing;
    markForRelayout();
}

void BKBottomButtonsSpacingContainer::setLayoutSubviewsFromLeftToRight(bool leftToRight)
{
    leftToRight_ = leftToRight;
    markForRelayout();
}

void BKBottomButtonsSpacingContainer::awakeFromNib()
{
    for (const QPointer<QWidget>& child : std::as_const(children_)) {
        if (child)
            child->removeEventFilter(this);
    }
    children_.clear();
    QList<QWidget*> found = findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    // The sort reads `leftToRight_`, so set the direction before this call; a later change of
    // direction keeps the recorded order.
    std::stable_sort(found.begin(), found.end(), [this](const QWidget* a, const QWidget* b) {
        return leftToRight_ ? a->x() < b->x() : a->x() > b->x();
    });
    for (QWidget* child : found) {
        children_.append(child);
        child->installEventFilter(this);
    }
    awake_ = true;
    needsRelayout_ = false;
    markForRelayout();
}

void BKBottomButtonsSpacingContainer::markForRelayout()
{
    // Moving a child during a layout sends Move events back here through the event filter;
    // `inRelayout_` stops them from starting another layout.
    if (!awake_ || inRelayout_)
        return;
    needsRelayout_ = true;
    update();
    // Laid out before the next paint, and at once for anyone who asks.
    layOutIfNeeded();
}

bool BKBottomButtonsSpacingContainer::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::Resize:
    case QEvent::Move:
        if (watched->parent() == this)
            markForRelayout();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void BKBottomButtonsSpacingContainer::paintEvent(QPaintEvent*)
{
    layOutIfNeeded();
}

int BKBottomButtonsSpacingContainer::placeChildren(int rowWidth)
{
    double offset = 0;
    bool first = true;
    for (const QPointer<QWidget>& child : std::as_const(children_)) {
        // `isHidden` is true for a child that was itself hidden, not for one whose window has yet
        // to show, so a row can be measured early.
        if (!child || child->isHidden())
            continue;
        if (!first)
            offset += horizontalSpacing_;
        first = false;
        const int x = leftToRight_ ? int(std::lround(offset)) : int(std::lround(rowWidth - offset)) - child->width();
        if (child->x() != x)
            child->move(x, child->y());
        offset += child->width();
    }
    return int(std::lround(offset));
}

void BKBottomButtonsSpacingContainer::layOutIfNeeded()
{
    if (!awake_ || !needsRelayout_ || inRelayout_)
        return;
    inRelayout_ = true;
    needsRelayout_ = false;
    // As wide as the row, at least one point; pinned at its left or right,
    // where the children are placed again against the new width.
    const int wanted = std::max(1, placeChildren(width()));
    if (wanted != width()) {
        if (leftToRight_) {
            resize(wanted, height());
        } else {
            // The right edge stays put. Children of 60 and 40 with spacing 8 in a row 200 wide go
            // to x 140 and 92 and take 108; after the resize they are placed again at 48 and 0.
            setGeometry(geometry().right() - wanted + 1, y(), wanted, height());
            placeChildren(wanted);
        }
    }
    inRelayout_ = false;
}
