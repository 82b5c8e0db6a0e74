/*
 * Draws a simple picture of a scanner, pen or handheld, with a lamp that can glow. The family
 * given at construction decides the body's outline and the lamp's place; shading, glow and lamp
 * are then painted the same way for both. setGlowing() asks for a repaint only when the state
 * changes.
 */
#include "QUBluetoothScannerPictureView.h"

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

QUBluetoothScannerPictureView::QUBluetoothScannerPictureView(Family family, QWidget* parent)
    : QWidget(parent), family_(family)
{
    setAccessibleName(family == PenFamily ? tr("Pen scanner") : tr("Cordless scanner"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void QUBluetoothScannerPictureView::setGlowing(bool glowing)
{
    if (glowing == glowing_)
        return;
    glowing_ = glowing;
    update();
}

void QUBluetoothScannerPictureView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect()).adjusted(6, 6, -6, -6);
    QPainterPath body;
    QPointF led;
    if (family_ == PenFamily) {
        // A slim pen lying across, its reading end to the left.
        const QRectF pen(area.left(), area.center().y() - 11, area.width(), 22);
        // A radius of half the 22-pixel height makes both ends fully round.
        body.addRoundedRect(pen, 11, 11);
        led = QPointF(pen.right() - 24, pen.center().y());
    } else {
        // A handheld scanner: a broad head and a handle.
        const QRectF head(area.left(), area.top(), area.width() * 0.55, area.height());
        body.addRoundedRect(head, 14, 14);
        // The handle starts 10 pixels inside the head and ends at the area's right edge: for a
        // width of 100, the head spans 0 to 55 and the handle 45 to 100.
        body.addRoundedRect(QRectF(head.right() - 10, area.center().y() - 16, area.width() * 0.45 + 10, 32), 12, 12);
        led = QPointF(head.center().x(), head.top() + 18);
    }
    QLinearGradient shade(area.topLeft(), area.bottomLeft());
    shade.setColorAt(0, QColor(88, 92, 98));
    shade.setColorAt(1, QColor(40, 42, 46));
    painter.setPen(QPen(QColor(20, 20, 22), 1.5));
    painter.setBrush(shade);
    // simplified() merges head and handle, so no outline shows where they overlap.
    painter.drawPath(body.simplified());
    // Painted before the lamp, so that the lamp stays sharp on top.
    if (glowing_) {
        QRadialGradient glow(led, 16);
        glow.setColorAt(0, QColor(120, 180, 255, 230));
        glow.setColorAt(1, QColor(40, 110, 255, 0));
        painter.setPen(Qt::NoPen);
        painter.setBrush(glow);
        painter.drawEllipse(led, 16, 16);
    }
    painter.setPen(QPen(QColor(10, 10, 12), 1));
    painter.setBrush(glowing_ ? QColor(90, 160, 255) : QColor(30, 34, 44));
    painter.drawEllipse(led, 4.5, 4.5);
}
