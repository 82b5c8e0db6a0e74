#pragma once

#include <QLabel>

// A label with an engraved look: its text carries a white shadow one point
// below, without blur.
class BKMetalTextField : public QLabel {
    Q_OBJECT

public:
    explicit BKMetalTextField(QWidget* parent = nullptr);
    explicit BKMetalTextField(const QString& text, QWidget* parent = nullptr);
    ~BKMetalTextField() override;

protected:
    void paintEvent(QPaintEvent* event) override;
};
