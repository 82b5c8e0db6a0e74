#pragma once

#include <QComboBox>
#include <QVariant>

// The pop-up of a detail row whose value is one of a fixed list (an item's
// type): each entry shows a title and stands for a value. Choosing an entry
// announces the edit; a value not in the list (items that disagree) shows
// no entry.
class BKDetailTabPopUpButton : public QComboBox {
    Q_OBJECT
    Q_PROPERTY(QVariant objectValue READ objectValue WRITE setObjectValue NOTIFY objectValueEdited)

public:
    explicit BKDetailTabPopUpButton(QWidget* parent = nullptr);

    QVariant objectValue() const { return currentIndex() >= 0 ? currentData() : QVariant(); }
    void setObjectValue(const QVariant& value);

signals:
    void objectValueEdited();

protected:
    void focusInEvent(QFocusEvent* event) override;
};
