/*
 * Draws a capsule button with an arrowhead at one end and its title in the remaining space. `look`
 * turns the button's state into one of four looks, `colorsForLook` turns that into two colours,
 * and `paintEvent` fills the capsule with them. The size hint and the painting rely on the same
 * font and arrow room, so change them together.
 */
#include "BKDetailArrowButton.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace {

QFont titleFont()
{
    QFont font(QStringLiteral("Helvetica"));
    font.setBold(true);
    font.setPixelSize(10);
    return font;
}

constexpr int ArrowRoom = 10;

}  // namespace

BKDetailArrowButton::BKDetailArrowButton(const QString& title, QWidget* parent) : BKDetailActionButton(parent)
{
    setText(title);
    setAccessibleName(title);
}

BKDetailArrowButton::~BKDetailArrowButton() = default;

void BKDetailArrowButton::setArrowLeft(bool left)
{
    // The arrow takes the same room at either end, so a repaint is enough and the size hint stays
    // valid.
    arrowLeft_ = left;
    update();
}

BKDetailArrowButton::Look BKDetailArrowButton::look() const
{
    // The order decides between states that overlap: a disabled button ignores the pointer, and a
    // pressed one looks pressed even though the pointer is inside.
    if (!isEnabled())
        return Look::Disabled;
    if (isDown())
        return Look::Pressed;
    return mouseIsInside() ? Look::MouseInside : Look::Normal;
}

std::pair<QColor, QColor> BKDetailArrowButton::colorsForLook(Look look)
{
    switch (look) {
    case Look::Disabled:
        return {QColor::fromRgbF(0.9F, 0.9F, 0.9F), QColor::fromRgbF(0.9F, 0.9F, 0.9F)};
    case Look::Pressed:
        return {QColor(50, 97, 175), QColor(73, 122, 194)};
    case Look::MouseInside:
        return {QColor(56, 119, 213), QColor(87, 146, 238)};
    case Look::Normal:
        break;
    }
    return {QColor::fromRgbF(0.5F, 0.5F, 0.5F), QColor::fromRgbF(0.6F, 0.6F, 0.6F)};
}

QSize BKDetailArrowButton::sizeHint() const
{
    const QFontMetrics metrics(titleFont());
    // The 14 covers the 7-point title inset at both ends; a title 40 wide asks for 40 + 14 + 10 =
    // 64.
    return {metrics.horizontalAdvance(text()) + 14 + ArrowRoom, 16};
}

void BKDetailArrowButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto [outer, inner] = colorsForLook(look());
    // The bottom gives up one point more than the top to leave room for the shadow: at height 16
    // the capsule runs from 0.5 to 14.5, so the radius is 7.
    const QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -1.5);
    const double radius = capsule.height() / 2;
    // A soft shadow one point below.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, int(0.15 * 255)));
    painter.drawRoundedRect(capsule.translated(0, 1), radius, radius);
    painter.setBrush(outer);
    painter.drawRoundedRect(capsule, radius, radius);
    const QRectF innerCapsule = capsule.adjusted(1, 1, -1, -1);
    painter.setBrush(inner);
    painter.drawRoundedRect(innerCapsule, innerCapsule.height() / 2, innerCapsule.height() / 2);

    // The arrowhead at the end it names, the title in the rest.
    const double middle = capsule.center().y();
    const double tip = arrowLeft_ ? capsule.left() + 5 : capsule.right() - 5;
    const double back = arrowLeft_ ? tip + 4 : tip - 4;
    QPainterPath arrow;
    arrow.moveTo(back, middle - 3.5);
    arrow.lineTo(tip, middle);
    arrow.lineTo(back, middle + 3.5);
    arrow.closeSubpath();
    painter.setBrush(Qt::white);
    painter.drawPath(arrow);
    QRectF titleRect = capsule.adjusted(7, 0, -7, 0);
    if (arrowLeft_)
        titleRect.setLeft(titleRect.left() + ArrowRoom);
    else
        titleRect.setRight(titleRect.right() - ArrowRoom);
    painter.setPen(Qt::white);
    painter.setFont(titleFont());
    painter.drawText(titleRect, Qt::AlignCenter, text());
    QPainterPath outline;
    outline.addRoundedRect(capsule, radius, radius);
    drawFocusRing(painter, outline);
}
