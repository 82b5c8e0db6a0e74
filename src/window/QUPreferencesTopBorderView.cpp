#include "QUPreferencesTopBorderView.h"

#include <QPaintEvent>
#include <QPainter>

QUPreferencesTopBorderView::QUPreferencesTopBorderView(QWidget* parent) : QWidget(parent) { }

QUPreferencesTopBorderView::~QUPreferencesTopBorderView() = default;

void QUPreferencesTopBorderView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    // The area to draw, a point wider at both sides: filled two points up,
    // framed in grey one point up, and (a point larger all round) framed
    // in white.
    const QRect area = event->rect();
    const QRect wider = area.adjusted(-1, 0, 1, 0);
    painter.fillRect(wider.translated(0, -2), QColor(Qt::lightGray));
    painter.setPen(QColor(Qt::gray));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(wider.translated(0, -1).adjusted(0, 0, -1, -1));
    painter.setPen(QColor::fromRgbF(1, 1, 1, 0.8F));
    painter.drawRect(area.adjusted(-1, -1, 1, 1).translated(0, -1).adjusted(0, 0, -1, -1));
}
