/*
 * Paints a decorative band and keeps it along its parent's bottom edge. A new thickness and a
 * resize of the parent both lead to followParent, which works out the geometry afresh from the
 * parent's current size. Painting uses only the widget's own size.
 */
#include "QUSheetContentBorderView.h"

#include <QEvent>
#include <QLinearGradient>
#include <QPainter>

namespace {

QColor white(qreal level)
{
    return QColor::fromRgbF(level, level, level, 1.0);
}

}  // namespace

QUSheetContentBorderView::QUSheetContentBorderView(QWidget* parent) : QWidget(parent)
{
    // Pure decoration: the buttons on the band take the clicks.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    if (parent) {
        parent->installEventFilter(this);
    }
}

QUSheetContentBorderView::~QUSheetContentBorderView() = default;

void QUSheetContentBorderView::setThickness(int thickness)
{
    thickness_ = thickness;
    followParent();
}

void QUSheetContentBorderView::followParent()
{
    const QWidget* parent = parentWidget();
    if (!parent) {
        resize(width(), thickness_);
        return;
    }
    // A 400 by 300 parent and a thickness of 40 put the band at y 260.
    setGeometry(0, parent->height() - thickness_, parent->width(), thickness_);
}

bool QUSheetContentBorderView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        followParent();
    }
    // The event is not consumed here, so the parent still handles its own resize.
    return QWidget::eventFilter(watched, event);
}

void QUSheetContentBorderView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const int w = width();
    const int h = height();
    // Runs upward: stop 0 is the bottom edge.
    QLinearGradient gradient(0, h, 0, 0);
    gradient.setColorAt(0, white(0.6));
    gradient.setColorAt(1, white(0.75));
    painter.fillRect(rect(), gradient);
    if (h < 1) {
        return;
    }
    // A dark line on top with a light line under it, and a darker line at
    // the very bottom.
    painter.fillRect(QRect(0, 0, w, 1), white(0.25));
    // At height 2 the bottom line takes the second row, so the light line needs a third.
    if (h > 2) {
        painter.fillRect(QRect(0, 1, w, 1), white(0.85));
    }
    if (h > 1) {
        painter.fillRect(QRect(0, h - 1, w, 1), white(0.4));
    }
}
