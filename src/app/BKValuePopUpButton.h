#pragma once

#include <QComboBox>
#include <QVariant>

// A pop-up button whose items stand for values (a country code, a size in
// pixels): `selectedValue` is the chosen item's value, so a binding can tie
// it to a setting that stores the value rather than the item's title.
class BKValuePopUpButton : public QComboBox {
    Q_OBJECT
    Q_PROPERTY(QVariant selectedValue READ selectedValue WRITE setSelectedValue NOTIFY selectedValueChanged USER true)

public:
    explicit BKValuePopUpButton(QWidget* parent = nullptr);

    void addItemWithValue(const QString& title, const QVariant& value);
    QVariant selectedValue() const;
    // Chooses the item of `value`; a value no item has leaves no item
    // chosen (the setting is shown as it is, not replaced).
    void setSelectedValue(const QVariant& value);

signals:
    void selectedValueChanged();
};
