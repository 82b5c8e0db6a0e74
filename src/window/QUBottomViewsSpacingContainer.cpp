/*
 * Keeps a middle widget centred between two side widgets by watching them through event filters.
 * Setters may be called before awakeFromNib(), but filters are installed and the middle is placed
 * only from that call on. After it, setters, side-group events and the bar's own resizing all end
 * in placeMiddleContainer(). Positions are compared as they stand, so the groups must be direct
 * children of the bar.
 */
#include "QUBottomViewsSpacingContainer.h"

#include <QEvent>
#include <QResizeEvent>

#include <cmath>

QUBottomViewsSpacingContainer::QUBottomViewsSpacingContainer(QWidget* parent) : QWidget(parent) { }

QUBottomViewsSpacingContainer::~QUBottomViewsSpacingContainer() = default;

void QUBottomViewsSpacingContainer::follow(QWidget* container, bool on)
{
    if (!container || !awake_)
        return;
    if (on)
        container->installEventFilter(this);
    else
        container->removeEventFilter(this);
}

void QUBottomViewsSpacingContainer::setLeftContainer(QWidget* container)
{
    // The old group is released before the pointer changes; otherwise its events would go on
    // reaching this filter.
    follow(left_, false);
    left_ = container;
    follow(container, true);
    placeMiddleContainer();
}

void QUBottomViewsSpacingContainer::setMiddleContainer(QWidget* container)
{
    middle_ = container;
    placeMiddleContainer();
}

void QUBottomViewsSpacingContainer::setRightContainer(QWidget* container)
{
    follow(right_, false);
    right_ = container;
    rememberRightMargin();
    follow(container, true);
    placeMiddleContainer();
}

void QUBottomViewsSpacingContainer::awakeFromNib()
{
    awake_ = true;
    follow(left_, true);
    follow(right_, true);
    placeMiddleContainer();
}

bool QUBottomViewsSpacingContainer::eventFilter(QObject* watched, QEvent* event)
{
    // The margin is taken before the middle is placed, so a right group moved from outside keeps
    // its new distance at the next resize.
    if (watched == right_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        rememberRightMargin();
    if ((watched == left_ || watched == right_)
        && (event->type() == QEvent::Show || event->type() == QEvent::Hide || event->type() == QEvent::Resize
            || event->type() == QEvent::Move))
        placeMiddleContainer();
    return QWidget::eventFilter(watched, event);
}

void QUBottomViewsSpacingContainer::rememberRightMargin()
{
    // In a bar 400 wide, a group at x 300 that is 90 wide gives a margin of 10.
    if (right_)
        rightMargin_ = width() - (right_->x() + right_->width());
}

void QUBottomViewsSpacingContainer::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The right group keeps its distance from the right edge.
    if (right_)
        right_->move(width() - rightMargin_ - right_->width(), right_->y());
    placeMiddleContainer();
}

void QUBottomViewsSpacingContainer::placeMiddleContainer()
{
    if (!awake_ || inRelayout_ || !middle_)
        return;
    inRelayout_ = true;
    // The room between the left group's right edge and the right group.
    const int leftEdge = left_ ? left_->x() + left_->width() : 0;
    const int rightEdge = right_ ? right_->x() : width();
    // With edges at 100 and 300 and a middle 150 wide, 50 is free and the middle goes to 125. At
    // 185 wide only 15 is free, so it hides.
    const double free = double(rightEdge) - middle_->width() - leftEdge;
    if (free < MinimumFreeSpace) {
        middle_->hide();
    } else {
        middle_->move(int(std::rint(leftEdge + free / 2)), middle_->y());
        middle_->show();
    }
    inRelayout_ = false;
}
