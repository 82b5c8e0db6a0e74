/*
 * Maps a check box to and from a bound value of 0, 1 or mixed. Setting the value does not emit
 * `objectValueEdited`; a click settles the state first and then emits it, so a listener reads the
 * new value.
 */
#include "BKDetailTabButton.h"

#include <QScrollArea>

BKDetailTabButton::BKDetailTabButton(QWidget* parent) : QCheckBox(parent)
{
    setTristate(false);
}

QVariant BKDetailTabButton::objectValue() const
{
    // Qt counts a mixed box as checked too, so the partial state is asked first; it reads as no
    // value.
    return checkState() == Qt::PartiallyChecked ? QVariant() : QVariant(int(isChecked()));
}

void BKDetailTabButton::setObjectValue(const QVariant& value)
{
    const bool mixed = value.typeId() == QMetaType::QString && value.toString() == MixedValue;
    if (mixed) {
        setTristate(true);
        setCheckState(Qt::PartiallyChecked);
        return;
    }
    // Dropping tristate ends a mixed display. No value shows as off.
    setTristate(false);
    setChecked(value.isValid() && value.toBool());
}

void BKDetailTabButton::nextCheckState()
{
    // From mixed or off a click turns every item on.
    const bool on = checkState() != Qt::Checked;
    setTristate(false);
    setChecked(on);
    emit objectValueEdited();
}

void BKDetailTabButton::scrollToVisible(QWidget* widget)
{
    // Stops at the nearest scroll area; without one nothing happens.
    for (QWidget* ancestor = widget->parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        if (auto* scrollArea = qobject_cast<QScrollArea*>(ancestor)) {
            scrollArea->ensureWidgetVisible(widget);
            break;
        }
    }
}

void BKDetailTabButton::focusInEvent(QFocusEvent* event)
{
    QCheckBox::focusInEvent(event);
    scrollToVisible(this);
}
