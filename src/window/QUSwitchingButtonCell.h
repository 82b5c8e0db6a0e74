#pragma once

#include <QPushButton>

// A button that switches between two states and looks like a section of
// the metal table header: its background is the header's, selected while
// it is on or pressed, with the header's divider line at its right.
class QUSwitchingButtonCell : public QPushButton {
    Q_OBJECT

public:
    explicit QUSwitchingButtonCell(const QString& title = {}, QWidget* parent = nullptr);
    ~QUSwitchingButtonCell() override;

    // Whether it draws as a selected header section now.
    bool drawsSelected() const { return isChecked() || isDown(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};
