#pragma once

#include <QCheckBox>
#include <QVariant>

// The check box of a yes-or-no detail row. Its bound value is a number (0
// or 1); items that disagree show the mixed state. A click sets the value
// and announces the edit.
class BKDetailTabButton : public QCheckBox {
    Q_OBJECT
    Q_PROPERTY(QVariant objectValue READ objectValue WRITE setObjectValue NOTIFY objectValueEdited)

public:
    // The value the binding shows when the selected items disagree.
    static inline const QString MixedValue = QStringLiteral("mixed");

    explicit BKDetailTabButton(QWidget* parent = nullptr);

    // Brings `widget` into sight in the scroll area that holds it (a
    // control tabbed to below the fold).
    static void scrollToVisible(QWidget* widget);

    QVariant objectValue() const;
    void setObjectValue(const QVariant& value);

signals:
    void objectValueEdited();

protected:
    void focusInEvent(QFocusEvent* event) override;
    void nextCheckState() override;
};
