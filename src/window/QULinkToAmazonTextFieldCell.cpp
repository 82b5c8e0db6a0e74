/*
 * Paints a table cell as text with a round arrow button at its right end, and carries out the link
 * behind that arrow. The action is fixed at construction, and actionForKey tells which one suits a
 * key. Painting and performActionForClick both ask valueShowsArrow, so a value that shows no arrow
 * triggers no action either. A click leads straight to performAction, or to a menu whose entries
 * call it when there are several lines to choose from.
 */
#include "QULinkToAmazonTextFieldCell.h"

#include "QUAbstractAmazonAttributesHolderManagedObject.h"

#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStyle>

namespace {

constexpr int ArrowSide = 12;

}  // namespace

QULinkToAmazonTextFieldCell::QULinkToAmazonTextFieldCell(Kind kind, QString keyPath, Action action, QObject* parent)
    : QUMediaTableCellDelegate(kind, std::move(keyPath), parent), action_(action)
{
}

QULinkToAmazonTextFieldCell::~QULinkToAmazonTextFieldCell() = default;

// The two exact keys are tested before the kind, so they keep their own action whatever kindForKey
// says of them. An empty result means that the key has no link.
std::optional<QULinkToAmazonTextFieldCell::Action> QULinkToAmazonTextFieldCell::actionForKey(const QString& keyPath)
{
    if (keyPath == QLatin1String("title"))
        return Action::ViewOnAmazon;
    if (keyPath == QLatin1String("seriesSingularString"))
        return Action::ViewOnAmazonUsingTitleString;
    if (kindForKey(keyPath) == Kind::Names)
        return Action::ViewOnAmazonWorksOfSingleCreatorString;
    return std::nullopt;
}

QSize QULinkToAmazonTextFieldCell::arrowSize()
{
    return {ArrowSide, ArrowSide};
}

void QULinkToAmazonTextFieldCell::arrowRectAndTextRectForCellBounds(const QRect& bounds, QRect* arrowRect,
                                                                    QRect* textRect)
{
    const QSize image = arrowSize();
    const int stripWidth = image.width() + 2;
    // Bounds of 100 by 20 at the origin give a strip of 14 from x 86, text from 0 to 85 and the
    // arrow at (86, 4), with two points free to its right. The + 1 is needed because right() is
    // the last column inside the rectangle. Either output pointer may be null.
    const QRect strip(bounds.right() - stripWidth + 1, bounds.top(), stripWidth, bounds.height());
    if (textRect)
        *textRect = QRect(bounds.left(), bounds.top(), bounds.width() - stripWidth, bounds.height());
    if (arrowRect)
        *arrowRect = QRect(QPoint(strip.x(), strip.y() + (strip.height() - image.height()) / 2), image);
}

bool QULinkToAmazonTextFieldCell::valueShowsArrow(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return false;
    // Strings and lists count when they are not empty; other values are judged by their text, so
    // the number 0 shows an arrow.
    if (value.metaType().id() == QMetaType::QString)
        return !value.toString().isEmpty();
    if (value.canConvert<QVariantList>())
        return !value.toList().isEmpty();
    return !value.toString().isEmpty();
}

void QULinkToAmazonTextFieldCell::performAction(ManagedObject* item, const QString& value) const
{
    // The cast gives null for a null item as well as for one of another type, so both are passed
    // over quietly.
    const auto* medium = dynamic_cast<const QUAbstractAmazonAttributesHolderManagedObject*>(item);
    if (!medium)
        return;
    switch (action_) {
    case Action::ViewOnAmazon:
        medium->viewOnAmazon();
        break;
    case Action::ViewOnAmazonUsingTitleString:
        medium->viewOnAmazonUsingTitleString(value);
        break;
    case Action::ViewOnAmazonWorksOfSingleCreatorString:
        medium->viewOnAmazonWorksOfSingleCreatorString(value);
        break;
    }
}

// The menu comes back unshown, for the caller to pop up. Null means that the action has already
// run or that there was nothing to do.
QMenu* QULinkToAmazonTextFieldCell::performActionForClick(ManagedObject* item, const QVariant& value,
                                                          QWidget* menuParent) const
{
    if (!item || !valueShowsArrow(value))
        return nullptr;
    // Empty parts are skipped so that a trailing line break does not count: "A" with a break after
    // it is one line and acts at once, while "A" and "B" on two lines lead to a menu.
    const QStringList lines = value.toString().split(u'\n', Qt::SkipEmptyParts);
    // ViewOnAmazon uses the item alone and no text, so there is no line to choose.
    if (action_ != Action::ViewOnAmazon && lines.size() > 1) {
        auto* menu = new QMenu(menuParent);
        menu->setObjectName(QStringLiteral("linkCellMenu"));
        QFont font = menu->font();
        font.setPointSizeF(9);
        menu->setFont(font);
        for (const QString& line : lines) {
            // Each entry captures its own line by copy, because the list is gone when the user
            // chooses.
            QAction* entry = menu->addAction(line);
            // The item may be gone by the time the menu is chosen from.
            connect(entry, &QAction::triggered, this, [this, item, line, guard = QPointer<QMenu>(menu)] {
                if (guard)
                    performAction(item, line);
            });
        }
        return menu;
    }
    performAction(item, value.toString());
    return nullptr;
}

void QULinkToAmazonTextFieldCell::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                        const QModelIndex& index) const
{
    const QVariant value = index.data(Qt::DisplayRole);
    // Without an arrow the base class paints the cell, and the text is not narrowed.
    if (!valueShowsArrow(value)) {
        QUMediaTableCellDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    // The style draws the background and selection without the text; otherwise it would appear a
    // second time beneath the narrower text painted below.
    background.text.clear();
    // An option need not carry a widget, so the application's style stands in.
    QStyle* style = background.widget ? background.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, background.widget);
    QRect arrow;
    QRect text;
    arrowRectAndTextRectForCellBounds(option.rect, &arrow, &text);
    paintText(painter, option, text, textForValue(value));
    // A round button with an arrow pointing right; lit while pressed.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // One delegate paints many cells, so the pressed look is tied to the exact index.
    const bool pressed = pressedArrow_.isValid() && pressedArrow_ == index;
    const bool selected = option.state & QStyle::State_Selected;
    const QColor circle =
        pressed ? QColor(90, 90, 90) : (selected ? QColor(255, 255, 255, 200) : QColor(170, 170, 170));
    painter->setPen(Qt::NoPen);
    painter->setBrush(circle);
    painter->drawEllipse(QRectF(arrow).adjusted(0.5, 0.5, -0.5, -0.5));
    QPainterPath head;
    const QPointF centre = QRectF(arrow).center();
    head.moveTo(centre + QPointF(-2, -3.5));
    head.lineTo(centre + QPointF(2.5, 0));
    head.lineTo(centre + QPointF(-2, 3.5));
    // On a selected row the circle is nearly white and a white head would vanish, so the head
    // takes the highlight colour. The pressed circle is dark and keeps the white one.
    painter->setPen(QPen(selected && !pressed ? option.palette.color(QPalette::Highlight) : Qt::white, 1.6));
    painter->setBrush(Qt::NoBrush);
    painter->drawPath(head);
    painter->restore();
}
