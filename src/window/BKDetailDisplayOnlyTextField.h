#pragma once

#include <QLabel>

// A detail row's value that is shown and never edited or selected: no
// frame or background, centred, never takes the focus. The layout gives it
// its width as it gives the editable fields theirs.
class BKDetailDisplayOnlyTextField : public QLabel {
    Q_OBJECT

public:
    explicit BKDetailDisplayOnlyTextField(QWidget* parent = nullptr);
    ~BKDetailDisplayOnlyTextField() override;

    int maximumFieldWidth() const { return width(); }
    void setMaximumFieldWidth(int width);
};
