/*
 * Paints metal header bars and, for the covers bar, makes a line of text work as a sort control.
 * The base class paints the background and leaves the interior to the virtual drawInterior, which
 * the covers bar overrides. That bar rebuilds its strings from the title and the controller's
 * first sort descriptor whenever they are needed and measures the layout from them, so painting,
 * hover and clicks work from the same rectangles with nothing cached. The attribute's menu and a
 * click on the direction both end in sortBy, and the controller's change signals repaint the bar.
 */
#include "QUHeaderMetalView.h"

#include "ArrayController.h"
#include "BKMetalTableHeaderView.h"
#include "LocalizedStrings.h"
#include "QUMediumAttributesMenu.h"
#include "QUMediumKeyPathHolder.h"
#include "QUShelf.h"
#include "ShelvesTreeModel.h"

#include <QItemSelectionModel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <cmath>

namespace {

// Added to the width of the attribute's piece alone, so that the arrow at its right end does not
// cover the name.
constexpr int PopUpArrowRoom = 10;
constexpr int SortMenuDelayMs = 100;

// Draws the text twice, a faint white copy one point lower and then the black one, which makes the
// letters look engraved. The black copy has to come last to lie on top.
void drawHeaderText(QPainter* painter, const QRect& rect, const QString& text, const QFont& font)
{
    painter->setFont(font);
    painter->setPen(QColor::fromRgbF(1, 1, 1, 0.3F));
    painter->drawText(rect.translated(0, 1), Qt::AlignLeft | Qt::AlignVCenter, text);
    painter->setPen(Qt::black);
    painter->drawText(rect, Qt::AlignLeft | Qt::AlignVCenter, text);
}

}  // namespace

QUHeaderMetalView::QUHeaderMetalView(QWidget* parent) : QWidget(parent), title_(QULocalizedString("Title"))
{
    // Qt does not erase the background of an opaque widget, so paintEvent must fill the whole of
    // rect() itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QUHeaderMetalView::~QUHeaderMetalView() = default;

void QUHeaderMetalView::setTitle(const QString& title)
{
    title_ = title;
    setAccessibleName(title);
    update();
}

void QUHeaderMetalView::setIsEditing(bool editing)
{
    editing_ = editing;
    update();
}

bool QUHeaderMetalView::event(QEvent* event)
{
    // The shade depends on isActiveWindow(), so a change of activation has to ask for a repaint.
    // The event still goes on to QWidget for its normal handling.
    if (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate)
        update();
    return QWidget::event(event);
}

void QUHeaderMetalView::mousePressEvent(QMouseEvent* event)
{
    // Taken here, so that a press never reaches the window (to move it).
    event->accept();
}

void QUHeaderMetalView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    BKMetalTableHeaderCell::drawHeaderBackgroundInRect(&painter, rect(), false, isActiveWindow());
    drawInterior(&painter, interiorFrame());
}

void QUHeaderMetalView::drawInterior(QPainter* painter, const QRect& interior)
{
    drawHeaderText(painter, interior, title_, BKMetalTableHeaderCell::headerFont(font()));
}

QUCoversHeaderMetalView::QUCoversHeaderMetalView(QWidget* parent) : QUHeaderMetalView(parent)
{
    setObjectName(QStringLiteral("coversHeader"));
    // Without tracking Qt sends moves only while a button is held, and the hot spots would not
    // light up on a plain hover.
    setMouseTracking(true);
}

QUCoversHeaderMetalView::~QUCoversHeaderMetalView() = default;

void QUCoversHeaderMetalView::setShelvesTreeModel(ShelvesTreeModel* model)
{
    // The old model is disconnected before the pointer changes, or its selection would go on
    // retitling this bar. A model already destroyed reads as null through the QPointer and is
    // skipped.
    if (shelves_)
        disconnect(shelves_->selectionModel(), nullptr, this, nullptr);
    shelves_ = model;
    if (model)
        connect(model->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                &QUCoversHeaderMetalView::shelvesChanged);
    // No signal comes for a selection that already exists, so the title is brought up to date by
    // hand.
    shelvesChanged();
}

void QUCoversHeaderMetalView::setShelfMediaArrayController(ArrayController* controller)
{
    // Disconnecting first also keeps the connections single when the same controller is set again.
    if (controller_)
        disconnect(controller_, nullptr, this, nullptr);
    controller_ = controller;
    if (controller) {
        // A new order rearranges the items; the bar says it again.
        connect(controller, &ArrayController::arrangedObjectsChanged, this, qOverload<>(&QWidget::update));
        connect(controller, &ArrayController::layoutChanged, this, qOverload<>(&QWidget::update));
    }
    update();
}

void QUCoversHeaderMetalView::shelvesChanged()
{
    const QList<QUShelf*> selected = shelves_ ? shelves_->selectedObjects() : QList<QUShelf*>();
    // With nothing selected, or no model, the last title stays in place.
    if (!selected.isEmpty()) {
        QStringList names;
        for (QUShelf* shelf : selected)
            names.append(shelf->name());
        setTitle(names.join(QULocalizedString(", ")));
    }
    update();
}

QStringList QUCoversHeaderMetalView::headerStrings() const
{
    // Painting and hit testing pick pieces by fixed index, 2 for the attribute and 4 for the
    // direction, so the list keeps its length even without an order. Empty strings take up no
    // width.
    QStringList strings{title(), QULocalizedString(": by "), QString(), QString(), QString()};
    const QList<SortDescriptor> descriptors = controller_ ? controller_->sortDescriptors() : QList<SortDescriptor>();
    if (descriptors.isEmpty()) {
        strings[1].clear();
        return strings;
    }
    // Only the leading descriptor is named; further ones do not show in the bar.
    const SortDescriptor& first = descriptors.first();
    strings[2] = QUMediumKeyPathHolder::humanReadableNameForKey(first.keyPath());
    strings[3] = QULocalizedString(", ");
    strings[4] = QUMediumKeyPathHolder::humanReadableNameOfSortDirectionForKeyPath(first.keyPath(), first.ascending());
    return strings;
}

QUCoversHeaderMetalView::Layout QUCoversHeaderMetalView::layout() const
{
    // The five pieces on one line, centred in the interior; the attribute
    // gets room for its pop-up arrow.
    const QStringList strings = headerStrings();
    // This must be the font that drawInterior uses, or the rectangles would not fit the painted
    // words.
    const QFontMetrics metrics(BKMetalTableHeaderCell::headerFont(font()));
    QList<int> widths;
    int sum = 0;
    for (qsizetype i = 0; i < strings.size(); ++i) {
        int width = metrics.horizontalAdvance(strings.at(i));
        if (i == 2 && !strings.at(i).isEmpty())
            width += PopUpArrowRoom;
        widths.append(width);
        sum += width;
    }
    const QRect interior = interiorFrame();
    // In a bar 300 wide the interior starts at 1 and is 298 wide; pieces adding up to 120 then
    // start at 1 + 149 - 60 = 90. A line of 320 would start at -10, left of the interior.
    int x = int(std::floor(interior.x() + interior.width() / 2.0 - sum / 2.0));
    Layout result;
    for (int width : widths) {
        // Cutting each piece to the interior keeps the hot spots inside the bar when the line is
        // too long. x still advances by the full width, so later pieces keep their places, and a
        // piece wholly outside becomes empty.
        result.pieces.append(QRect(x, interior.y(), width, interior.height()).intersected(interior));
        x += width;
    }
    return result;
}

QRect QUCoversHeaderMetalView::attributeRect() const
{
    // The string is tested first because an empty name still has a place in the layout. The null
    // rectangle returned instead contains no point, so hover and clicks need no test of their own.
    return headerStrings().at(2).isEmpty() ? QRect() : layout().pieces.at(2);
}

QRect QUCoversHeaderMetalView::directionRect() const
{
    return headerStrings().at(4).isEmpty() ? QRect() : layout().pieces.at(4);
}

void QUCoversHeaderMetalView::drawInterior(QPainter* painter, const QRect& interior)
{
    const QStringList strings = headerStrings();
    const Layout placed = layout();
    const QFont font = BKMetalTableHeaderCell::headerFont(this->font());
    painter->save();
    // The highlight oval is as high as the whole bar and reaches three points past its piece on
    // both sides, so it is clipped to stay off the bar's edge.
    painter->setClipRect(interior);
    for (qsizetype i = 0; i < strings.size(); ++i) {
        const QRect piece = placed.pieces.at(i);
        // The attribute stays lit while its menu is open, wherever the mouse is, because
        // mouseDown_ holds until the menu hides.
        const bool lit = (i == 2 && (overAttribute_ || mouseDown_)) || (i == 4 && overDirection_);
        if (lit && !strings.at(i).isEmpty()) {
            // The highlight oval behind a hot spot.
            painter->setRenderHint(QPainter::Antialiasing);
            const QRectF oval(std::floor(piece.x() - 3.0), rect().y(), std::ceil(piece.width() + 6.0), height());
            painter->setPen(Qt::NoPen);
            painter->setBrush(mouseDown_ ? QColor(0, 0, 0, 70) : QColor(255, 255, 255, 110));
            painter->drawRoundedRect(oval, oval.height() / 2, oval.height() / 2);
        }
        drawHeaderText(painter, piece.translated(0, 1), strings.at(i), font);
    }
    if (!strings.at(2).isEmpty()) {
        // The pop-up arrow at the attribute's right end.
        const QRect piece = placed.pieces.at(2);
        // For a piece at x 100 and 50 wide, right() is 149, so the tip lies at 142 + 3.5 = 145.5.
        // The arrow then spans 142 to 149, within the ten points reserved for it.
        const QPointF tip(std::rint(piece.right() - 8 + 1) + 3.5, piece.center().y() + 3);
        QPainterPath arrow;
        arrow.moveTo(tip + QPointF(-3.5, -4.5));
        arrow.lineTo(tip + QPointF(3.5, -4.5));
        arrow.lineTo(tip);
        arrow.closeSubpath();
        painter->setRenderHint(QPainter::Antialiasing);
        // Set after all the text is drawn and undone by restore(), so the opacity fades the arrow
        // alone.
        painter->setOpacity(isActiveWindow() ? 1.0 : 0.333);
        painter->fillPath(arrow, (overAttribute_ && !mouseDown_) ? QColor(30, 30, 30) : QColor(70, 70, 70));
    }
    painter->restore();
}

void QUCoversHeaderMetalView::setHover(const QPoint& point)
{
    const bool attribute = attributeRect().contains(point);
    const bool direction = directionRect().contains(point);
    // Moves arrive in quick succession, so a repaint is asked for only when one of the two states
    // changes.
    if (attribute != overAttribute_ || direction != overDirection_) {
        overAttribute_ = attribute;
        overDirection_ = direction;
        update();
    }
}

void QUCoversHeaderMetalView::leaveEvent(QEvent* event)
{
    // This point lies in neither hot spot, so both lights go out.
    setHover(QPoint(-1, -1));
    QUHeaderMetalView::leaveEvent(event);
}

void QUCoversHeaderMetalView::mouseMoveEvent(QMouseEvent* event)
{
    setHover(event->position().toPoint());
}

QMenu* QUCoversHeaderMetalView::attributeMenu(QWidget* parent)
{
    const QList<SortDescriptor> descriptors = controller_ ? controller_->sortDescriptors() : QList<SortDescriptor>();
    const QStringList current = descriptors.isEmpty() ? QStringList() : QStringList{descriptors.first().keyPath()};
    QMenu* menu = mediumAttributesPopUpMenu(
        current, controller_ ? controller_->arrangedObjects() : QList<ManagedObject*>(),
        [guard = QPointer<QUCoversHeaderMetalView>(this)](const QString& key) {
            // With another parent the menu can outlive the bar; the guarded pointer then turns its
            // action into nothing.
            if (guard)
                guard->sortOnAttributeKey(key);
        },
        parent);
    menu->setObjectName(QStringLiteral("sortAttributeMenu"));
    return menu;
}

void QUCoversHeaderMetalView::sortOnAttributeKey(const QString& keyPath)
{
    if (keyPath.isEmpty())
        return;
    // The bar is the timer's context, so destroying it before the delay ends cancels the call. The
    // key is captured by copy because the caller's string may be gone by then.
    QTimer::singleShot(SortMenuDelayMs, this, [this, keyPath] { sortBy(keyPath, true); });
}

void QUCoversHeaderMetalView::reverseSortDirection()
{
    if (!controller_ || controller_->sortDescriptors().isEmpty())
        return;
    const SortDescriptor& first = controller_->sortDescriptors().first();
    sortBy(first.keyPath(), !first.ascending());
}

void QUCoversHeaderMetalView::sortBy(const QString& keyPath, bool ascending)
{
    if (!controller_)
        return;
    // A handler takes over completely: the controller's descriptors are not touched here, so the
    // handler has to apply the order.
    if (sortHandler_) {
        sortHandler_(keyPath, ascending);
        return;
    }
    const QList<SortDescriptor> current = controller_->sortDescriptors();
    // For the key already in front the present descriptor is kept or reversed; another key gets a
    // new one. Either way the list is replaced by that single descriptor, so secondary orders are
    // dropped.
    if (!current.isEmpty() && current.first().keyPath() == keyPath)
        controller_->setSortDescriptors({ascending == current.first().ascending() ? current.first()
                                                                                  : current.first().reversed()});
    else
        controller_->setSortDescriptors({SortDescriptor(keyPath, ascending)});
}

void QUCoversHeaderMetalView::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    // Without a controller or an order both hot spots are empty, so there is nothing to press.
    if (event->button() != Qt::LeftButton || !controller_ || controller_->sortDescriptors().isEmpty())
        return;
    const QPoint point = event->position().toPoint();
    if (attributeRect().contains(point)) {
        mouseDown_ = true;
        update();
        QMenu* menu = attributeMenu(this);
        // popup() returns while the menu is still open, so the menu has to delete itself when it
        // closes, and its hiding is what ends the pressed look.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        connect(menu, &QMenu::aboutToHide, this, [this] {
            mouseDown_ = false;
            update();
        });
        menu->popup(mapToGlobal(attributeRect().bottomLeft()));
        return;
    }
    // The press is only remembered; waiting for the release lets the user drag away to cancel.
    pressedOnDirection_ = directionRect().contains(point);
}

void QUCoversHeaderMetalView::mouseReleaseEvent(QMouseEvent* event)
{
    // Released on the direction it was pressed on: the order reverses;
    // released elsewhere, nothing changes.
    if (pressedOnDirection_ && directionRect().contains(event->position().toPoint()))
        reverseSortDirection();
    // Cleared whatever the outcome, so that an old press cannot count for a later release.
    pressedOnDirection_ = false;
    update();
}
