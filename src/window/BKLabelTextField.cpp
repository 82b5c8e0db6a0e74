/*
 * Draws a detail row's label and, when the row has a menu, a gear before the text that opens it on
 * a click. The two callbacks from setMenuSource() decide everything: painting, hovering and
 * clicking each ask hasPopUpMenu() afresh, so a menu may come or go without the label being told.
 * Without a menu the label paints and takes clicks as a plain QLabel.
 */
#include "BKLabelTextField.h"

#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

BKLabelTextField::BKLabelTextField(const QString& text, QWidget* parent) : QLabel(text, parent)
{
    setAlignment(Qt::AlignRight | Qt::AlignTop);
    QFont bold = font();
    bold.setBold(true);
    setFont(bold);
    setAttribute(Qt::WA_Hover);
}

void BKLabelTextField::setMenuSource(std::function<bool()> hasMenu, std::function<QMenu*(QWidget*)> makeMenu)
{
    hasMenu_ = std::move(hasMenu);
    makeMenu_ = std::move(makeMenu);
}

QMenu* BKLabelTextField::popUpMenu(QWidget* parent) const
{
    // Both callbacks are tested because calling an empty std::function throws.
    return hasPopUpMenu() && makeMenu_ ? makeMenu_(parent) : nullptr;
}

QSize BKLabelTextField::sizeHint() const
{
    const QSize text = QLabel::sizeHint();
    // GearWidth + 2 is the same 14 points by which paintEvent() moves the text, so a text 50 wide
    // asks for 64. The room is kept without a menu too.
    return QSize(text.width() + GearWidth + 2, text.height() + 1);
}

void BKLabelTextField::sizeToFit()
{
    resize(sizeHint());
}

void BKLabelTextField::paintEvent(QPaintEvent* event)
{
    if (!hasPopUpMenu()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A small cog: a ring with six teeth, white on the highlight while
    // the mouse is over the row.
    const QRectF gear(1, (height() - 10) / 2.0, 10, 10);
    const QColor ink = mouseInside_ ? QColor(Qt::white) : palette().color(QPalette::WindowText);
    if (mouseInside_) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(56, 119, 213));
        painter.drawRoundedRect(rect(), height() / 2.0, height() / 2.0);
    }
    painter.setPen(QPen(ink, 2.0));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(gear.adjusted(2.5, 2.5, -2.5, -2.5));
    for (int i = 0; i < 6; ++i) {
        painter.save();
        painter.translate(gear.center());
        painter.rotate(i * 60.0);
        painter.drawLine(QPointF(0, 3), QPointF(0, 5));
        painter.restore();
    }
    painter.setPen(ink);
    painter.setFont(font());
    painter.drawText(rect().adjusted(GearWidth + 2, 0, 0, 0), int(alignment()), text());
}

void BKLabelTextField::mousePressEvent(QMouseEvent* event)
{
    QMenu* menu = popUpMenu(this);
    if (!menu) {
        QLabel::mousePressEvent(event);
        return;
    }
    emit menuAboutToPopUp(menu);
    // popup() returns at once, so the menu cannot be deleted here; it goes when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(mapToGlobal(QPoint(0, height())));
}

void BKLabelTextField::enterEvent(QEnterEvent* event)
{
    QLabel::enterEvent(event);
    // Only a label with a menu lights up.
    if (hasPopUpMenu()) {
        mouseInside_ = true;
        update();
    }
}

void BKLabelTextField::leaveEvent(QEvent* event)
{
    QLabel::leaveEvent(event);
    // Tests the flag, not the menu: a menu that vanished under the mouse would otherwise leave the
    // highlight on.
    if (mouseInside_) {
        mouseInside_ = false;
        update();
    }
}
