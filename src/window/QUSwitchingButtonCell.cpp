/*
 * Paints a checkable push button entirely by itself with the drawing functions of the metal table
 * header. The base's paintEvent is not called, so enabled state, icon, title and keyboard focus
 * are handled here, painted from the background up.
 */
#include "QUSwitchingButtonCell.h"

#include "BKMetalTableHeaderView.h"
#include "CheckableButtonAccessible.h"

#include <QPainter>

QUSwitchingButtonCell::QUSwitchingButtonCell(const QString& title, QWidget* parent) : QPushButton(title, parent)
{
    setCheckable(true);
    setFlat(true);
    // Its click shows or hides what it switches, for a screen reader too.
    CheckableButtonAccessible::install(this);
    if (!title.isEmpty())
        setAccessibleName(title);
}

QUSwitchingButtonCell::~QUSwitchingButtonCell() = default;

void QUSwitchingButtonCell::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const bool main = isActiveWindow();
    BKMetalTableHeaderCell::drawHeaderBackgroundInRect(&painter, rect(), drawsSelected(), main);
    BKMetalTableHeaderCell::drawHeaderDividerLineOnRightSideOfRect(&painter, rect(), main);
    painter.setFont(BKMetalTableHeaderCell::headerFont(font()));
    painter.setPen(isEnabled() ? palette().color(QPalette::ButtonText)
                               : palette().color(QPalette::Disabled, QPalette::ButtonText));
    if (!icon().isNull()) {
        // Centred by the size of the pixmap received, which can be smaller than iconSize().
        const QPixmap picture = icon().pixmap(iconSize());
        painter.drawPixmap((width() - picture.width()) / 2, (height() - picture.height()) / 2, picture);
    } else {
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1));
        // A one pixel outline reaches one pixel past the rectangle's width and height, so both are
        // shortened to keep it inside the button.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}
