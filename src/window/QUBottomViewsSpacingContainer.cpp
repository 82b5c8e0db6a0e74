#include "QUBottomViewsSpacingContainer.h"

#include <QEvent>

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
    if ((watched == left_ || watched == right_)
        && (event->type() == QEvent::Show || event->type() == QEvent::Hide || event->type() == QEvent::Resize
            || event->type() == QEvent::Move))
        placeMiddleContainer();
    return QWidget::eventFilter(watched, event);
}

void QUBottomViewsSpacingContainer::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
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
    const double free = double(rightEdge) - middle_->width() - leftEdge;
    if (free < MinimumFreeSpace) {
        middle_->hide();
    } else {
        middle_->move(int(std::rint(leftEdge + free / 2)), middle_->y());
        middle_->show();
    }
    inRelayout_ = false;
}
