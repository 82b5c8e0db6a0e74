/*
 * Lays out and paints the rows of a tree list and places the editor in which a row is renamed. A
 * paint asks the index for its values by role, has calculateDrawingBounds split the row into
 * frames, lets the style draw background and selection, and then draws icon, badge, spinner and
 * title into their frames. updateEditorGeometry runs the same calculation, so the editor starts
 * where the title was drawn; a change to the icon size in one of the two must be made in the other
 * too.
 */
#include "QUStringWithIconAndCountTextFieldCell.h"

#include "SourceListValueTransformers.h"

#include "LibraryDocumentShelvesHelper.h"
#include "QUShelf.h"
#include "QUShelfOutlineView.h"
#include "ShelvesTreeModel.h"

#include <QApplication>
#include <QDateTime>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>

#include <cmath>

namespace {

constexpr int IconInset = 2;
constexpr int BadgeInset = 3;
// Both ends together: 5 pixels left of the number and 5 right of it.
constexpr int BadgePadding = 10;
constexpr int SpinnerSize = 16;
constexpr int SpinnerInset = 3;

// Gives a null image when the role holds no picture, which the callers take as a row without an
// icon.
QImage iconOf(const QModelIndex& index)
{
    return index.data(Qt::DecorationRole).value<QImage>();
}

}  // namespace

QUStringWithIconAndCountTextFieldCell::QUStringWithIconAndCountTextFieldCell(QUShelfOutlineView* view)
    : QStyledItemDelegate(view), view_(view)
{
}

QUStringWithIconAndCountTextFieldCell::~QUStringWithIconAndCountTextFieldCell() = default;

int QUStringWithIconAndCountTextFieldCell::rowHeight(bool smallIcons)
{
    return QUSourceListRowHeightValueTransformer::transformedValue(smallIcons);
}

QUStringWithIconAndCountTextFieldCell::Layout
QUStringWithIconAndCountTextFieldCell::calculateDrawingBounds(const QRect& cellFrame, const QSize& iconSize,
                                                              qint64 count, int viewLeft)
{
    Layout layout;
    // The title's frame starts as the whole cell and is cut down from both sides. In a cell 200 by
    // 22 at 0,0, a 16 by 16 icon lands at x 2, y 3 and the title starts at x 20.
    QRect text = cellFrame;
    if (!iconSize.isEmpty()) {
        text.setLeft(text.left() + IconInset);
        QRect icon(text.left(), cellFrame.top(), iconSize.width(), cellFrame.height());
        text.setLeft(text.left() + iconSize.width());
        const int cut = int(std::floor((icon.height() - iconSize.height()) / 2.0));
        // setTop moves the top edge alone and so changes the height, which is why the height is
        // set after it.
        icon.setTop(icon.top() + cut);
        icon.setHeight(iconSize.height());
        layout.iconFrame = icon;
        text.setLeft(text.left() + IconInset);
    }
    if (count != 0) {
        layout.badgeText = QString::number(count);
        layout.badgeFont = QFont(QStringLiteral("Helvetica"));
        layout.badgeFont.setBold(true);
        layout.badgeFont.setPixelSize(cellFrame.height() <= 22 ? 11 : 12);
        const QFontMetrics metrics(layout.badgeFont);
        const int textWidth = metrics.horizontalAdvance(layout.badgeText);
        const int textHeight = metrics.height();
        text.setRight(text.right() - BadgeInset);
        // The minimum keeps the rounded ends, each half the height in radius, from overlapping on
        // a short number.
        const int width = std::max(textHeight, textWidth + BadgePadding);
        // QRect::right() is left + width - 1, hence the + 1. With a cell from x 0 to 199 and a
        // badge 24 wide, the right edge moves to 196, the badge covers 173 to 196 and the title
        // ends at 172.
        QRect badge(text.right() - width + 1, cellFrame.top(), width, cellFrame.height());
        text.setRight(text.right() - width);
        badge.setTop(cellFrame.top() + (cellFrame.height() - textHeight) / 2);
        badge.setHeight(textHeight);
        layout.badgeFrame = badge;
    }
    // Counted from the view's edge, not the cell's, so an indented row has its spinner in the same
    // column as the others.
    layout.spinnerFrame = QRect(viewLeft + SpinnerInset, cellFrame.top() + (cellFrame.height() - SpinnerSize) / 2,
                                SpinnerSize, SpinnerSize);
    layout.textFrame = text;
    return layout;
}

int QUStringWithIconAndCountTextFieldCell::spinnerFrameAt(double seconds)
{
    const qint64 step = qint64(std::rint(seconds * SpinnerFramesPerSecond));
    // C++ keeps the sign of a remainder, so 6 is added before the second one: step -1 gives frame
    // 6, not 0. At 0.25 seconds the step is 3 and the frame 4; a full turn takes half a second.
    return int(((step % SpinnerFrameCount) + SpinnerFrameCount) % SpinnerFrameCount) + 1;
}

QColor QUStringWithIconAndCountTextFieldCell::inactiveBadgeColor(const QColor& color)
{
    const int grey = qGray(color.rgb());
    return QColor(grey, grey, grey, color.alpha());
}

void QUStringWithIconAndCountTextFieldCell::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                                  const QModelIndex& index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const bool selected = opt.state & QStyle::State_Selected;
    const bool group = index.data(ShelvesTreeModel::IsGroupRole).toBool();
    const QImage icon = iconOf(index);
    // The side is never more than the picture's own height, so icons shrink but do not grow: 64 by
    // 64 becomes 20 by 20 in a row 22 high.
    const int iconSide = std::min(icon.height(), option.rect.height() - 2);
    const QSize iconSize = icon.isNull() ? QSize() : icon.size().scaled(iconSide, iconSide, Qt::KeepAspectRatio);
    const qint64 count = index.data(ShelvesTreeModel::CountRole).toLongLong();
    const Layout layout = calculateDrawingBounds(option.rect, iconSize, count, view_ ? 0 : option.rect.left());

    // The row's background and selection as the style draws them, without
    // its text and icon.
    opt.text.clear();
    opt.icon = QIcon();
    opt.features &= ~QStyleOptionViewItem::HasDecoration;
    QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);

    // Pen, font and render hint are put back by restore() at the end, since the same painter goes
    // on to other rows.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (!icon.isNull())
        painter->drawImage(layout.iconFrame, icon);

    if (count != 0) {
        QColor text = index.data(ShelvesTreeModel::CountForegroundRole).value<QColor>();
        QColor background = index.data(ShelvesTreeModel::CountBackgroundRole).value<QColor>();
        // Without a widget there is no window to ask, and the row counts as active.
        const bool active = !opt.widget || opt.widget->isActiveWindow();
        if (!active)
            background = inactiveBadgeColor(background);
        // A selected row turns the badge inside out.
        if (selected)
            std::swap(text, background);
        QPainterPath path;
        const qreal radius = layout.badgeFrame.height() / 2.0;
        path.addRoundedRect(QRectF(layout.badgeFrame), radius, radius);
        painter->fillPath(path, background);
        painter->setFont(layout.badgeFont);
        painter->setPen(text);
        painter->drawText(layout.badgeFrame, Qt::AlignCenter, layout.badgeText);
    }

    if (index.data(ShelvesTreeModel::IsSpinningRole).toBool()) {
        // The frame comes from the clock and not from a counter, so spinners painted together
        // agree and a late repaint skips frames instead of slowing the turn.
        const double seconds = QDateTime::currentMSecsSinceEpoch() / 1000.0;
        const int frame = spinnerFrameAt(seconds);
        // Six spokes; the one of the frame is full, the others fade.
        const QRectF box(layout.spinnerFrame);
        const QPointF centre = box.center();
        const QColor ink = selected ? opt.palette.color(QPalette::HighlightedText) : opt.palette.color(QPalette::Text);
        for (int spoke = 0; spoke < SpinnerFrameCount; ++spoke) {
            QColor colour = ink;
            // How many frames ago this spoke was the full one. In frame 1, spoke 0 has age 0,
            // spoke 5 age 1 (alpha 0.86) and spoke 1 age 5 (alpha 0.3).
            const int age = (frame - 1 - spoke + SpinnerFrameCount) % SpinnerFrameCount;
            colour.setAlphaF(1.0 - age * 0.14);
            painter->setPen(QPen(colour, 2, Qt::SolidLine, Qt::RoundCap));
            const double angle = spoke * 2.0 * M_PI / SpinnerFrameCount;
            // Angle 0 points up and, as y grows downwards, larger angles go clockwise.
            const QPointF direction(std::sin(angle), -std::cos(angle));
            painter->drawLine(centre + direction * box.width() * 0.2, centre + direction * box.width() * 0.45);
        }
        if (view_)
            view_->noteCellNeedsTimer();
    }

    const QFont font = titleFont(opt.font, group);
    painter->setFont(font);
    painter->setPen(selected ? opt.palette.color(QPalette::HighlightedText) : opt.palette.color(QPalette::Text));
    // A wide badge in a narrow cell can leave the title a negative width, which is taken as 0.
    const QString title = QFontMetrics(font).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideMiddle,
                                                        std::max(0, layout.textFrame.width()));
    painter->drawText(layout.textFrame, Qt::AlignVCenter | Qt::AlignLeft, title);
    painter->restore();
}

QFont QUStringWithIconAndCountTextFieldCell::titleFont(const QFont& viewFont, bool group)
{
    // A 13 point view font becomes 11 with small icons, and 10 for a group. A font set in pixels
    // reports a point size of -1 and skips the first step.
    QFont font = viewFont;
    // Small rows take the small system size (11 against 13).
    if (QUShelf::sourceIconIsSmall() && font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * 11.0 / 13.0);
    if (group) {
        font.setBold(true);
        font.setCapitalization(QFont::AllUppercase);
        font.setPointSizeF(std::max(6.0, font.pointSizeF() - 1));
    }
    return font;
}

QSize QUStringWithIconAndCountTextFieldCell::sizeHint(const QStyleOptionViewItem& option,
                                                      const QModelIndex& index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // The width stays the base's; the height depends on the icon setting alone, not on the text or
    // font.
    size.setHeight(rowHeight(QUShelf::sourceIconIsSmall()));
    return size;
}

QWidget* QUStringWithIconAndCountTextFieldCell::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                                             const QModelIndex& index) const
{
    QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
    // The view also gets the editor's events, through its own eventFilter.
    if (editor && view_)
        editor->installEventFilter(view_);
    return editor;
}

void QUStringWithIconAndCountTextFieldCell::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                                                 const QModelIndex& index) const
{
    // From the text's left edge to the cell's right edge: the icon stays
    // visible, the badge is covered.
    const QImage icon = iconOf(index);
    const int iconSide = std::min(icon.height(), option.rect.height() - 2);
    const QSize iconSize = icon.isNull() ? QSize() : icon.size().scaled(iconSide, iconSide, Qt::KeepAspectRatio);
    // A count of 0 leaves the badge out, so the title's frame reaches the cell's right edge.
    const Layout layout = calculateDrawingBounds(option.rect, iconSize, 0);
    editor->setGeometry(QRect(QPoint(layout.textFrame.left(), option.rect.top()), option.rect.bottomRight()));
}
