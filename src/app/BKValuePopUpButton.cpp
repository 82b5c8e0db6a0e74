/*
 * Stores each value as the data of its combo box item and passes index changes on as
 * selectedValueChanged. Fill the button before choosing a value, since adding an item clears the
 * choice.
 */
#include "BKValuePopUpButton.h"

namespace {

// Settings come back from the file as the property list stored them: a
// number may return as text or as a boolean.
bool sameValue(const QVariant& item, const QVariant& value)
{
    if (item == value)
        return true;
    if (item.typeId() == QMetaType::Int) {
        bool ok = false;
        // An item of 256 matches the text "256". Text that is no number leaves ok false, so "abc"
        // does not match an item of 0; a boolean never sets ok, hence the separate type test
        // below.
        const int number = value.typeId() == QMetaType::Bool ? int(value.toBool()) : value.toInt(&ok);
        return (ok || value.typeId() == QMetaType::Bool) && number == item.toInt();
    }
    return item.toString() == value.toString();
}

}  // namespace

BKValuePopUpButton::BKValuePopUpButton(QWidget* parent) : QComboBox(parent)
{
    connect(this, &QComboBox::currentIndexChanged, this, &BKValuePopUpButton::selectedValueChanged);
}

void BKValuePopUpButton::addItemWithValue(const QString& title, const QVariant& value)
{
    // A combo box selects the first item it is given. The signals are blocked and the index is put
    // back to -1, so a binding does not hear of a choice nobody made.
    const QSignalBlocker quiet(this);
    addItem(title, value);
    setCurrentIndex(-1);
}

QVariant BKValuePopUpButton::selectedValue() const
{
    return currentIndex() < 0 ? QVariant() : currentData();
}

void BKValuePopUpButton::setSelectedValue(const QVariant& value)
{
    // The first matching item wins, and an invalid value matches none.
    for (int index = 0; index < count(); ++index) {
        if (value.isValid() && sameValue(itemData(index), value)) {
            setCurrentIndex(index);
            return;
        }
    }
    setCurrentIndex(-1);
}
