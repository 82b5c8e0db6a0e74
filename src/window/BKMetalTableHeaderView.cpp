/*
 * Paints the metal table header and the corner button beside it from one set of drawing functions,
 * so that the two join without a seam. The header fills its whole viewport first, then QHeaderView
 * calls paintSection() for the columns, which paints background, divider, title and sort arrow in
 * that order. Both widgets read the window's active state while painting and repaint when it
 * changes.
 */
#include "BKMetalTableHeaderView.h"

#include <QEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionHeader>

namespace {

QColor grey(double level)
{
    return QColor::fromRgbF(float(level), float(level), float(level));
}

bool windowIsActive(const QWidget* widget)
{
    return widget && widget->isActiveWindow();
}

}  // namespace

namespace BKMetalTableHeaderCell {

Gradient backgroundGradient(bool selected, bool windowIsMain)
{
    Gradient gradient;
    if (windowIsMain) {
        gradient.levels = {0.985, 0.89875, 0.72625, 0.64};
        gradient.locations = {0, 0.32, 0.68, 1};
    } else {
        gradient.levels = {0.99, 0.935, 0.825, 0.77};
        gradient.locations = {0, 0.3, 0.7, 1};
    }
    // Only the levels turn round, the locations stay: a pressed cell in the active window starts
    // at 0.64 on top and ends at 0.985. Both lists must keep the same length, as the drawing loop
    // reads them by one index.
    if (selected)
        std::reverse(gradient.levels.begin(), gradient.levels.end());
    return gradient;
}

void drawHeaderBackgroundInRect(QPainter* painter, const QRect& rect, bool selected, bool windowIsMain)
{
    // A one-point line along the bottom, the gradient above it.
    const QRect body(rect.left(), rect.top(), rect.width(), std::max(0, rect.height() - 1));
    const Gradient shades = backgroundGradient(selected, windowIsMain);
    QLinearGradient gradient(body.topLeft(), body.bottomLeft());
    for (qsizetype i = 0; i < shades.levels.size(); ++i)
        gradient.setColorAt(shades.locations.at(i), grey(shades.levels.at(i)));
    painter->fillRect(body, gradient);
    // QRect::bottom() is the last row inside the rectangle, the one the body leaves out: with top
    // 0 and height 22 the gradient covers rows 0 to 20 and the line row 21.
    painter->fillRect(QRect(rect.left(), rect.bottom(), rect.width(), 1), grey(windowIsMain ? 0.41 : 0.67));
}

void drawHeaderDividerLineOnRightSideOfRect(QPainter* painter, const QRect& rect, bool windowIsMain)
{
    // The divider takes the last column inside the section, so it must be drawn after the
    // background, which fills that column too.
    const QRect column(rect.right(), rect.top(), 1, std::max(0, rect.height() - 1));
    QLinearGradient gradient(column.topLeft(), column.bottomLeft());
    gradient.setColorAt(0, grey(windowIsMain ? 0.14 : 0.4));
    gradient.setColorAt(1, grey(windowIsMain ? 0.23 : 0.46));
    painter->fillRect(column, gradient);
    // Repeats the shade of the bottom line, so that the line runs on unbroken under the divider.
    painter->fillRect(QRect(rect.right(), rect.bottom(), 1, 1), grey(windowIsMain ? 0.41 : 0.67));
}

QFont headerFont(const QFont& base)
{
    QFont font = base;
    font.setBold(true);
    // A 13 point base gives 11.05, an 8 point one 6.8 and so 7. A font sized in pixels reports -1
    // as its point size and also ends at 7.
    font.setPointSizeF(std::max(7.0, base.pointSizeF() * 0.85));
    return font;
}

}  // namespace BKMetalTableHeaderCell

BKMetalTableHeaderView::BKMetalTableHeaderView(QWidget* parent) : QHeaderView(Qt::Horizontal, parent)
{
    setObjectName(QStringLiteral("mediumTableHeader"));
}

BKMetalTableHeaderView::~BKMetalTableHeaderView() = default;

bool BKMetalTableHeaderView::event(QEvent* event)
{
    // The shades follow the window's active state with no other event.
    if (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate)
        viewport()->update();
    return QHeaderView::event(event);
}

void BKMetalTableHeaderView::paintEvent(QPaintEvent* event)
{
    // The background runs under every column and past the last one.
    {
        // This painter must be gone before the base class opens its own on the same viewport,
        // hence the inner block.
        QPainter painter(viewport());
        BKMetalTableHeaderCell::drawHeaderBackgroundInRect(&painter, viewport()->rect(), false, windowIsActive(this));
    }
    QHeaderView::paintEvent(event);
}

void BKMetalTableHeaderView::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const
{
    if (!rect.isValid())
        return;
    const bool main = windowIsActive(this);
    // The painter comes from the caller, so the font, pen and antialiasing set here must not leak
    // out of this section.
    painter->save();
    BKMetalTableHeaderCell::drawHeaderBackgroundInRect(painter, rect, false, main);
    BKMetalTableHeaderCell::drawHeaderDividerLineOnRightSideOfRect(painter, rect, main);
    const bool sorted = isSortIndicatorShown() && sortIndicatorSection() == logicalIndex;
    constexpr int IndicatorWidth = 12;
    // A sorted column gives up 16 points on the right for the arrow. In a section 100 wide from 0
    // the title then ends at 83, else at 96; the last row is left to the bottom line.
    QRect text = rect.adjusted(4, 0, -(sorted ? IndicatorWidth + 4 : 3), -1);
    const QString title =
        model() ? model()->headerData(logicalIndex, orientation(), Qt::DisplayRole).toString() : QString();
    const QFont font = BKMetalTableHeaderCell::headerFont(this->font());
    painter->setFont(font);
    // Cut to the narrowed width, so a long title ends in dots before it reaches the arrow.
    const QString shown = QFontMetrics(font).elidedText(title, Qt::ElideRight, text.width());
    // A faint white shadow one point below: the engraved look.
    painter->setPen(QColor::fromRgbF(1, 1, 1, 0.3F));
    painter->drawText(text.translated(0, 1), Qt::AlignVCenter | Qt::AlignLeft, shown);
    painter->setPen(Qt::black);
    painter->drawText(text, Qt::AlignVCenter | Qt::AlignLeft, shown);
    if (sorted) {
        // A small triangle: up for ascending, down for descending.
        const QPointF centre(rect.right() - IndicatorWidth / 2.0 - 3, rect.center().y());
        QPainterPath arrow;
        // y grows downwards, so the tip at -2.5 points up. In the section 100 wide the arrow is
        // centred on 90 and spans 86.5 to 93.5, clear of the title.
        if (sortIndicatorOrder() == Qt::AscendingOrder) {
            arrow.moveTo(centre + QPointF(-3.5, 2));
            arrow.lineTo(centre + QPointF(3.5, 2));
            arrow.lineTo(centre + QPointF(0, -2.5));
        } else {
            arrow.moveTo(centre + QPointF(-3.5, -2));
            arrow.lineTo(centre + QPointF(3.5, -2));
            arrow.lineTo(centre + QPointF(0, 2.5));
        }
        arrow.closeSubpath();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->fillPath(arrow, grey(0.25));
    }
    painter->restore();
}

QUColumnSelectingCornerView::QUColumnSelectingCornerView(QWidget* parent) : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("columnSelectingCornerView"));
    setAccessibleName(QStringLiteral("Choose Columns"));
    setToolTip(QStringLiteral("Choose Columns"));
    // A click on the corner leaves the keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
}

QUColumnSelectingCornerView::~QUColumnSelectingCornerView() = default;

QSize QUColumnSelectingCornerView::sizeHint() const
{
    return {16, 22};
}

bool QUColumnSelectingCornerView::event(QEvent* event)
{
    if (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate)
        update();
    return QAbstractButton::event(event);
}

void QUColumnSelectingCornerView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // While the button is down the gradient is reversed, which makes it look pressed in.
    BKMetalTableHeaderCell::drawHeaderBackgroundInRect(&painter, rect(), isDown(), windowIsActive(this));
    // Three short lines: the columns to choose from.
    painter.setPen(QPen(grey(0.2), 1));
    // At the hinted size of 16 by 22 the lines run from x 4 to 11, at y 8, 11 and 14.
    const int left = width() / 2 - 4;
    for (int line = 0; line < 3; ++line) {
        const int y = height() / 2 - 3 + line * 3;
        painter.drawLine(left, y, left + 7, y);
    }
}
