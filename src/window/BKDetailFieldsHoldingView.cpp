/*
 * Shows the fields of the selected items as rows of label, value and optional action button, and
 * decides which rows appear and where. `addFields` builds the views from specs and binds them to
 * the controller. Changes of selection, marker, text height, viewport size or editing mode ask for
 * a relayout, which is queued so that several requests share one pass. That pass describes the
 * fields as rows, measures them, has `DetailFieldsLayout` compute the frames and applies those to
 * the views.
 */
#include "BKDetailFieldsHoldingView.h"

#include "ArrayController.h"
#include "BKDetailTabButton.h"
#include "BKDetailTabPopUpButton.h"
#include "BKExtensions.h"
#include "BKLabelTextField.h"
#include "EntityDescription.h"
#include "KeyPathBinding.h"
#include "ManagedObjectContext.h"
#include "QUAbstractAmazonAttributesHolderManagedObject.h"
#include "QUAbstractManagedObject.h"
#include "QUMediumKeyPathHolder.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFrame>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

namespace {

// Views of rows that are not shown are parked this far out as well as hidden.
constexpr int HiddenCoordinate = -10000000;

QColor nonEditingLabelTextGrayColor()
{
    return QColor::fromHsvF(0.6f, 0.16f, 0.6f);
}

QColor darkHighlightGrayColor()
{
    return QColor(56, 119, 213);
}

}  // namespace

BKDetailFieldsHoldingView::BKDetailFieldsHoldingView(ArrayController* controller, QWidget* parent)
    : QWidget(parent), controller_(controller)
{
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    // The controller may be null; no selection signals arrive then, and completions come back
    // empty.
    if (controller) {
        connect(controller, &ArrayController::selectionChanged, this,
                &BKDetailFieldsHoldingView::relayoutOrderedDetailFieldsOnce);
        connect(controller, &ArrayController::selectedObjectsChanged, this,
                &BKDetailFieldsHoldingView::relayoutOrderedDetailFieldsOnce);
        connect(controller, &ArrayController::arrangedObjectsReset, this,
                &BKDetailFieldsHoldingView::relayoutOrderedDetailFieldsOnce);
    }
}

BKDetailFieldsHoldingView::~BKDetailFieldsHoldingView() = default;

void BKDetailFieldsHoldingView::setScrollArea(QScrollArea* scrollArea)
{
    // The filter moves from the old viewport to the new one, so a scroll area no longer in use
    // cannot ask for relayouts.
    if (watchedViewport_)
        watchedViewport_->removeEventFilter(this);
    scrollArea_ = scrollArea;
    watchedViewport_ = scrollArea ? scrollArea->viewport() : nullptr;
    if (watchedViewport_)
        watchedViewport_->installEventFilter(this);
    relayoutOrderedDetailFieldsOnce();
}

QWidget* BKDetailFieldsHoldingView::makeValueView(const FieldSpec& spec)
{
    switch (spec.control) {
    case Control::Text: {
        auto* field = new BKDetailTextField(this);
        field->setFormat(spec.format);
        field->setMultiLine(spec.multiLine);
        // The key is copied because the completion callback outlives the `spec` reference.
        const QString key = spec.key;
        field->setCompletionSource([this, key](const QString& partial) { return completionsForKey(key, partial); });
        // Typing can make a field taller, which shifts the rows around it. A height change during
        // a relayout asks for nothing more, because requests are ignored while one runs.
        connect(field, &BKDetailTextField::heightChanged, this,
                &BKDetailFieldsHoldingView::relayoutOrderedDetailFieldsOnce);
        connect(field, &BKDetailTextField::doubleClicked, this, &BKDetailFieldsHoldingView::doubleClickOnTextField);
        connect(field, &BKDetailTextField::returnPressed, this, &BKDetailFieldsHoldingView::returnPressedInField);
        connect(field, &BKDetailTextField::editingStarted, this, [this, field] {
            editedField_ = field;
            update();
        });
        connect(field, &BKDetailTextField::editingEnded, this, [this] {
            editedField_ = nullptr;
            update();
        });
        return field;
    }
    case Control::CheckBox:
        return new BKDetailTabButton(this);
    case Control::TypePopUp:
        return new BKDetailTabPopUpButton(this);
    case Control::Separator: {
        auto* line = new QFrame(this);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
        line->setFixedHeight(1);
        return line;
    }
    // A space has no widget, so it yields null and code that walks the fields has to test
    // `valueView`.
    case Control::Space:
        break;
    }
    return nullptr;
}

void BKDetailFieldsHoldingView::addFields(const QList<FieldSpec>& specs)
{
    for (const FieldSpec& spec : specs) {
        Field field;
        field.spec = spec;
        field.valueView = makeValueView(spec);
        if (field.valueView)
            field.valueView->move(HiddenCoordinate, HiddenCoordinate);
        // Separators and spaces are stored without label, binding or action button. Their null
        // `binding` is what the other methods use to tell them from real fields.
        if (spec.control == Control::Separator || spec.control == Control::Space) {
            fields_.append(field);
            continue;
        }
        const QString name = QUMediumKeyPathHolder::humanReadableNameForKey(spec.key);
        field.valueView->setObjectName(spec.key);
        field.valueView->setAccessibleName(name);
        if (spec.hasLabel) {
            field.label = new BKLabelTextField(name, this);
            field.label->setObjectName(spec.key + QStringLiteral("Label"));
            field.label->setBuddy(field.valueView);
            const QString keyPath = field.keyPath();
            field.label->setMenuSource(
                [this, keyPath] { return hasPopUpMenuForKeyPath(keyPath); },
                [this, keyPath](QWidget* parent) { return popUpMenuForKeyPath(keyPath, parent); });
            field.label->move(HiddenCoordinate, HiddenCoordinate);
        }
        field.binding = new KeyPathBinding(field.valueView, "objectValue", controller_, spec.key, field.valueView);
        field.binding->setNoSelectionPlaceholder(QString());
        field.binding->setNotApplicablePlaceholder(QString());
        // The placeholder for differing values depends on the control: a check box gets its mixed
        // state, a text field a readable phrase. The pop-up is given none here.
        if (spec.control == Control::CheckBox) {
            field.binding->setMultipleValuesPlaceholder(BKDetailTabButton::MixedValue);
        } else if (spec.control == Control::Text) {
            // An empty text field shows its own name as the hint, through the `placeholderText`
            // property named below.
            field.binding->setNullPlaceholder(BKExtensions::iCapitalizedString(name));
            field.binding->setMultipleValuesPlaceholder(
                QUMediumKeyPathHolder::humanReadableMultipleValuesStringForKey(spec.key));
            field.binding->setPlaceholderProperty("placeholderText");
        }
        // The marker helps decide whether a row is shown, so a change of marker can add or remove
        // rows.
        connect(field.binding, &KeyPathBinding::markerChanged, this,
                &BKDetailFieldsHoldingView::relayoutOrderedDetailFieldsOnce);
        // After the binding has set the value on the items.
        const QString key = spec.key;
        // Qt calls slots in the order they were connected, so these connections have to stay below
        // the creation of the binding. Listeners to `valueEdited` can then read the new value from
        // the items.
        if (auto* text = qobject_cast<BKDetailTextField*>(field.valueView))
            connect(text, &BKDetailTextField::objectValueEdited, this, [this, key] { emit valueEdited(key); });
        else if (auto* check = qobject_cast<BKDetailTabButton*>(field.valueView))
            connect(check, &BKDetailTabButton::objectValueEdited, this, [this, key] { emit valueEdited(key); });
        else if (auto* popUp = qobject_cast<BKDetailTabPopUpButton*>(field.valueView))
            connect(popUp, &BKDetailTabPopUpButton::objectValueEdited, this, [this, key] { emit valueEdited(key); });
        fields_.append(field);
    }
    relayoutOrderedDetailFieldsOnce();
}

const BKDetailFieldsHoldingView::Field* BKDetailFieldsHoldingView::fieldForKey(const QString& key) const
{
    for (const Field& field : fields_) {
        // The binding test keeps separators and spaces from matching, even when asked for an empty
        // key. The pointer returned refers into `fields_`, so do not keep it across a call to
        // `addFields`.
        if (field.spec.key == key && field.binding)
            return &field;
    }
    return nullptr;
}

// On success the view becomes the button's parent and the button stays hidden until a relayout
// places it. A null button removes the present one. When no field has the key the answer is false
// and the button is left untouched with the caller.
bool BKDetailFieldsHoldingView::setActionButtonForKey(const QString& key, QAbstractButton* button)
{
    for (Field& field : fields_) {
        if (field.spec.key != key || !field.binding)
            continue;
        // The former button is deleted before the new one is stored, so the two must be different
        // objects.
        delete field.actionButton;
        field.actionButton = button;
        if (button) {
            button->setParent(this);
            button->hide();
        }
        relayoutOrderedDetailFieldsOnce();
        return true;
    }
    return false;
}

QWidget* BKDetailFieldsHoldingView::valueViewForKey(const QString& key) const
{
    const Field* field = fieldForKey(key);
    return field ? field->valueView : nullptr;
}

void BKDetailFieldsHoldingView::setEditing(bool editing)
{
    if (editing == editing_)
        return;
    // Pending text is committed while the view is still in editing mode; the relayout that follows
    // the switch makes the fields read-only.
    if (!editing)
        commitEditing();
    editing_ = editing;
    relayoutOrderedDetailFieldsOnce();
}

void BKDetailFieldsHoldingView::commitEditing()
{
    // Text is committed in the fields first, and only then is the focus dropped, if it lies inside
    // this view.
    for (const Field& field : std::as_const(fields_)) {
        if (auto* text = qobject_cast<BKDetailTextField*>(field.valueView))
            text->commitEditing();
    }
    if (QWidget* focus = QApplication::focusWidget(); focus && isAncestorOf(focus))
        focus->clearFocus();
}

bool BKDetailFieldsHoldingView::hasPopUpMenuForKeyPath(const QString&) const
{
    return false;
}

QMenu* BKDetailFieldsHoldingView::popUpMenuForKeyPath(const QString&, QWidget*)
{
    return nullptr;
}

// The number that means "no value" for an attribute is read from the entity's user info. If the
// entity, the attribute or the entry is missing the result is 0.
qlonglong BKDetailFieldsHoldingView::emptyNumberForKey(const QString& key) const
{
    const EntityDescription* entity = QUMediumKeyPathHolder::itemEntity();
    const AttributeDescription* attribute = entity ? entity->attributeNamed(key) : nullptr;
    return attribute ? attribute->userInfo().value(QUUserInfoEmptyIntValueAttributeKey).toLongLong() : 0;
}

QStringList BKDetailFieldsHoldingView::completionsForKey(const QString& key, const QString& partial) const
{
    // Nothing typed means no lookup, and a lookup without a result becomes an empty list.
    if (!controller_ || partial.isEmpty())
        return {};
    return QUAbstractManagedObject::possibleCompletionsOfString(partial, controller_->managedObjectContext(),
                                                                QUMediumKeyPathHolder::itemEntity(), key)
        .value_or(QStringList());
}

// Needs a field with a binding. The marker is asked first: Null is empty, while any other marker
// except None counts as filled, so a row with multiple values is not taken for an empty one.
bool BKDetailFieldsHoldingView::isEmptyValue(const Field& field) const
{
    switch (field.binding->marker()) {
    case KeyPathBinding::Marker::Null:
        return true;
    case KeyPathBinding::Marker::None:
        break;
    default:
        return false;
    }
    const QVariant value = field.binding->value();
    if (!value.isValid() || value.isNull())
        return true;
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString().isEmpty();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::Bool:
        // A number is empty when it equals the attribute's own empty number: with -1 registered,
        // -1 is empty and 0 is a real value. With nothing registered 0 is empty, and so is a false
        // Bool.
        return value.toLongLong() == emptyNumberForKey(field.spec.key);
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble() == double(emptyNumberForKey(field.spec.key));
    // A value of another type, a date for instance, counts as filled once it is not null.
    default:
        return false;
    }
}

int BKDetailFieldsHoldingView::contentWidth() const
{
    if (scrollArea_) {
        // With a viewport of 300 and a bar of 15 this gives 285 while the bar is hidden; once the
        // bar takes its 15 from the viewport, the viewport itself measures 285.
        int width = scrollArea_->viewport()->width();
        // Room for the scroll bar even before it shows, so the columns do
        // not change when it comes.
        if (!scrollArea_->verticalScrollBar()->isVisible())
            width -= scrollArea_->verticalScrollBar()->sizeHint().width();
        return std::max(0, width);
    }
    return width();
}

int BKDetailFieldsHoldingView::viewportHeight() const
{
    return scrollArea_ ? scrollArea_->viewport()->height() : 0;
}

void BKDetailFieldsHoldingView::relayoutOrderedDetailFieldsOnce()
{
    // Placing and resizing views during a relayout can bring requests back here; accepting them
    // would queue one relayout after another.
    if (inRelayout_)
        return;
    // Every request queues a call; the first to run does the relayout and
    // the others find nothing left to do.
    needRelayout_ = true;
    scheduleRelayout();
    update();
}

// The queued call is tied to this view, so Qt drops it if the view is destroyed before it runs.
void BKDetailFieldsHoldingView::scheduleRelayout()
{
    // Once, after the event that asked (however many asked). A relayout
    // still running then (an edit it committed saved the library, and the
    // save let events through) is waited for, not skipped: the request
    // would otherwise be lost with the flag still set.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (inRelayout_)
                scheduleRelayout();
            else if (needRelayout_)
                relayoutOrderedDetailFields();
        },
        Qt::QueuedConnection);
}

bool BKDetailFieldsHoldingView::event(QEvent* event)
{
    return QWidget::event(event);
}

bool BKDetailFieldsHoldingView::eventFilter(QObject* watched, QEvent* event)
{
    // Compared as a plain object: the scroll area may be going.
    if (watched && watched == watchedViewport_.data() && event->type() == QEvent::Resize)
        relayoutOrderedDetailFieldsOnce();
    return QWidget::eventFilter(watched, event);
}

void BKDetailFieldsHoldingView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    relayoutOrderedDetailFieldsOnce();
}

// Works in passes: describe the fields as rows, measure the visible ones, compute the frames,
// apply them, then fix the tab order and the view's own size. `inRelayout_` stays set throughout,
// so an early return added in between must clear it or no later relayout will run.
void BKDetailFieldsHoldingView::relayoutOrderedDetailFields()
{
    if (inRelayout_)
        return;
    inRelayout_ = true;
    needRelayout_ = false;
    const QSet<QString> relevant = relevantKeys();
    const int width = contentWidth();

    QList<DetailFieldsLayout::Row> rows;
    rows.reserve(fields_.size());
    // Every field adds exactly one row, spaces included, so `rows`, `shown`, `widths` and the
    // result's frames share the index of `fields_`. Skipping a field here would shift the rest.
    for (const Field& field : std::as_const(fields_)) {
        DetailFieldsLayout::Row row;
        switch (field.spec.control) {
        case Control::Separator:
            row.kind = DetailFieldsLayout::Kind::Separator;
            row.valueSize = QSize(0, 1);
            break;
        case Control::Space:
            row.kind = DetailFieldsLayout::Kind::Space;
            break;
        default:
            // These two markers mean there is nothing to show for the field; several differing
            // values do not hide it.
            row.hiddenByMarker = field.binding->marker() == KeyPathBinding::Marker::NoSelection
                || field.binding->marker() == KeyPathBinding::Marker::NotApplicable;
            row.isEmpty = isEmptyValue(field);
            row.isRelevant = relevant.contains(field.spec.key);
            row.alwaysShowEvenIfNull = field.spec.alwaysShowEvenIfNull;
            row.onlyShowDuringEditing = field.spec.onlyShowDuringEditing;
            row.verticallyCenterLabel = field.spec.verticallyCenterLabel;
            row.hasLabel = field.label != nullptr;
            if (field.label)
                row.labelSize = field.label->sizeHint();
            if (field.actionButton) {
                row.hasActionButton = true;
                row.actionButtonSize = field.actionButton->sizeHint();
            }
            break;
        }
        rows.append(row);
    }

    // Widths first: a value's height follows from the width it gets.
    const QList<bool> shown = DetailFieldsLayout::visibleRows(rows, editing_);
    const QList<int> widths = DetailFieldsLayout::maximumValueWidths(rows, shown, width);
    const int fullStart = DetailFieldsLayout::fullWidthSectionStart(rows);
    const int columnWidth = DetailFieldsLayout::columnWidth(width);
    for (qsizetype i = 0; i < fields_.size(); ++i) {
        const Field& field = fields_.at(i);
        DetailFieldsLayout::Row& row = rows[i];
        if (!shown.at(i) || !field.valueView)
            continue;
        if (row.kind == DetailFieldsLayout::Kind::Separator) {
            // From `fullStart` on a separator uses the width worked out for its row; above that it
            // spans one column less a margin at both ends, so a column of 200 with margins of 10
            // would give 180.
            row.valueSize = QSize(i >= fullStart ? widths.at(i) : columnWidth - 2 * DetailFieldsLayout::Margin, 1);
        } else if (auto* text = qobject_cast<BKDetailTextField*>(field.valueView)) {
            // The width has to be set before the height is fitted, since the wrapping of the text
            // depends on it.
            text->setMaximumFieldWidth(widths.at(i));
            text->resizeFrameVerticallyToFit();
            row.valueSize = text->size();
        } else {
            QSize hint = field.valueView->sizeHint();
            // A control keeps its natural width unless the row has less: a hint of 120 in a row of
            // 90 becomes 90, and a negative width becomes 0.
            hint.setWidth(std::min(hint.width(), std::max(0, widths.at(i))));
            row.valueSize = hint;
        }
    }

    const DetailFieldsLayout::Result result = layout_.layout(rows, editing_, width, viewportHeight());
    const QColor labelColor = editing_ ? QColor(Qt::black) : nonEditingLabelTextGrayColor();
    const auto setFrame = [](QWidget* view, const QRect& frame) {
        // An unchanged frame is not set again, and a hidden view is moved before it is shown, so
        // it does not appear at its parked position.
        if (view->geometry() != frame)
            view->setGeometry(frame);
        if (view->isHidden())
            view->show();
    };
    const auto hide = [](QWidget* view) {
        // Many rows lack a label, a button or even a value view, so null is accepted.
        if (!view)
            return;
        view->hide();
        view->move(HiddenCoordinate, HiddenCoordinate);
    };
    QWidget* previous = nullptr;
    for (qsizetype i = 0; i < fields_.size(); ++i) {
        const Field& field = fields_.at(i);
        if (!result.shown.at(i)) {
            hide(field.valueView);
            hide(field.label);
            hide(field.actionButton);
            continue;
        }
        const DetailFieldsLayout::Frames& frames = result.frames.at(i);
        if (field.valueView)
            setFrame(field.valueView, frames.value);
        if (field.label) {
            setFrame(field.label, frames.label);
            QPalette palette = field.label->palette();
            palette.setColor(QPalette::WindowText, labelColor);
            field.label->setPalette(palette);
        }
        if (field.actionButton && !frames.actionButton.isNull())
            setFrame(field.actionButton, frames.actionButton);
        if (field.binding) {
            // Editing needs both the view's editing mode and a binding that allows it. Text fields
            // turn read-only instead of disabled; other controls are disabled.
            const bool editable = editing_ && field.binding->isEditable();
            if (auto* text = qobject_cast<BKDetailTextField*>(field.valueView))
                text->setEditable(editable);
            else
                field.valueView->setEnabled(editable);
        }
    }
    // The tab chain follows the placed values.
    for (int index : result.keyOrder) {
        QWidget* view = fields_.at(index).valueView;
        // Neighbours are linked in pairs: a key order of 0, 2, 5 links 0 to 2 and then 2 to 5.
        if (previous)
            QWidget::setTabOrder(previous, view);
        previous = view;
    }
    const QSize oldSize = size();
    const QSize newSize(width, result.height);
    if (newSize != oldSize) {
        // Read before the resize, which can make the scroll area adjust its bar; the saved
        // position is put back below if the content grew and is taller than the viewport.
        const int oldVisibleTop = scrollArea_ ? scrollArea_->verticalScrollBar()->value() : 0;
        resize(newSize);
        // Growing, the rows in sight stay where they are.
        if (scrollArea_ && newSize.height() > oldSize.height() && oldSize.height() > 0
            && newSize.height() > viewportHeight())
            scrollArea_->verticalScrollBar()->setValue(oldVisibleTop);
    }
    lastResult_ = result;
    // Cleared before `didRelayout` goes out, so a listener that asks for another relayout is
    // heard.
    inRelayout_ = false;
    update();
    emit didRelayout();
}

void BKDetailFieldsHoldingView::mousePressEvent(QMouseEvent* event)
{
    // A click on the background ends the edit.
    if (QWidget* focus = QApplication::focusWidget(); focus && isAncestorOf(focus))
        focus->clearFocus();
    QWidget::mousePressEvent(event);
}

void BKDetailFieldsHoldingView::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    // The field being edited stands out as a white card with a soft shadow.
    if (!editedField_ || !editedField_->isVisible() || !editedField_->hasFocus())
        return;
    QPainter painter(this);
    // The card reaches 3 points past the field at the sides and 2 above and below: a field of 80
    // by 20 at (100, 50) gets a card of 86 by 24 at (97, 48). It is painted on this view, so the
    // field itself draws on top.
    const QRect card = editedField_->geometry().adjusted(-3, -2, 3, 2);
    // Four overlapping rectangles are drawn from the outside in, with alpha 14, 28, 42 and 56, so
    // the shadow darkens towards the card.
    for (int i = 4; i > 0; --i) {
        QColor shadow(0, 0, 0, 14 * (5 - i));
        painter.fillRect(card.translated(0, 2).adjusted(-i, -i, i, i), shadow);
    }
    painter.fillRect(card, Qt::white);
    painter.setPen(darkHighlightGrayColor());
    // A one-pixel pen draws the right and bottom edges just outside the rectangle it is given, so
    // it is made one smaller to keep the border on the card.
    painter.drawRect(card.adjusted(0, 0, -1, -1));
}
