/*
 * Paints a checkable button as a green title over a dark copy one pixel lower, with a frame drawn
 * the same way while it is checked.
 */
#include "QUCameraButtonCell.h"

#include <QFontMetrics>
#include <QPainter>

namespace {

QFont titleFont()
{
    QFont font(QStringLiteral("Courier"), 12, QFont::Bold);
    font.setStyleHint(QFont::TypeWriter);
    // Replaces the point size given above, so the height in pixels does not follow the screen's
    // resolution.
    font.setPixelSize(12);
    return font;
}

const QColor kGreen(0, 255, 0);

}  // namespace

QUCameraButtonCell::QUCameraButtonCell(const QString& title, QWidget* parent) : QAbstractButton(parent)
{
    setText(title);
    setAccessibleName(title);
    setCheckable(true);
    setFont(titleFont());
    setCursor(Qt::PointingHandCursor);
}

QSize QUCameraButtonCell::sizeHint() const
{
    const QFontMetrics metrics(font());
    return QSize(metrics.horizontalAdvance(text()), metrics.height()) + QSize(6, 6);
}

QRect QUCameraButtonCell::titleRect() const
{
    // The 3-pixel margins match the 6 pixels sizeHint() adds: a 100 × 20 button has its title at
    // (3, 4), 94 × 14.
    return rect().adjusted(3, 3, -3, -3).translated(0, 1);
}

void QUCameraButtonCell::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (isChecked()) {
        // The chosen camera's frame, shadowed like the text.
        painter.setPen(QColor(0, 0, 0, 160));
        painter.drawRect(rect().adjusted(0, 1, -1, 0));
        painter.setPen(kGreen);
        // drawRect() outlines one pixel beyond the width and height, hence the -1.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
    painter.setFont(font());
    painter.setPen(QColor(0, 0, 0, 160));
    painter.drawText(titleRect().translated(0, 1), Qt::AlignLeft | Qt::AlignVCenter, text());
    painter.setPen(kGreen);
    painter.drawText(titleRect(), Qt::AlignLeft | Qt::AlignVCenter, text());
}
