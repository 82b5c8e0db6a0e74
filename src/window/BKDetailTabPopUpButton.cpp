/*
 * Shows a bound value as the entry that holds it and announces entries the user picks, even the
 * current one again; values set by code stay silent.
 */
#include "BKDetailTabPopUpButton.h"

#include "BKDetailTabButton.h"

#include <QSignalBlocker>

BKDetailTabPopUpButton::BKDetailTabPopUpButton(QWidget* parent) : QComboBox(parent)
{
    connect(this, &QComboBox::activated, this, [this] { emit objectValueEdited(); });
}

void BKDetailTabPopUpButton::setObjectValue(const QVariant& value)
{
    const QSignalBlocker blocker(this);
    // findData gives -1 for an unknown value, which clears the choice.
    setCurrentIndex(value.isValid() ? findData(value) : -1);
}

void BKDetailTabPopUpButton::focusInEvent(QFocusEvent* event)
{
    QComboBox::focusInEvent(event);
    BKDetailTabButton::scrollToVisible(this);
}
