#pragma once

#include "BKDetailActionButton.h"

#include <QColor>
#include <utility>

// The small blue capsule with an arrowhead and a white title that a detail
// row uses as its action button ("Look Up", "Show"). Grey at rest, blue
// while the pointer is over it, darker blue while pressed. A click acts
// after any field being edited has committed its text (`triggered`).
class BKDetailArrowButton : public BKDetailActionButton {
    Q_OBJECT

public:
    enum class Look { Disabled, Pressed, MouseInside, Normal };

    explicit BKDetailArrowButton(const QString& title = {}, QWidget* parent = nullptr);
    ~BKDetailArrowButton() override;

    bool arrowLeft() const { return arrowLeft_; }
    void setArrowLeft(bool left);
    Look look() const;
    // The outer and inner capsule colours of a look.
    static std::pair<QColor, QColor> colorsForLook(Look look);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool arrowLeft_ = false;
};
