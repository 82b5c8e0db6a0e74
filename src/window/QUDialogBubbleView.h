#pragma once

#include <QPainterPath>
#include <QWidget>

// A yellow speech bubble: a rounded body with a tail down to the view's
// bottom-left corner. What it says goes in child widgets, laid out in its
// body (contentsMargins keep them off the tail).
class QUDialogBubbleView : public QWidget {
    Q_OBJECT

public:
    // Room under the body for the tail.
    static constexpr double TailHeight = 20;
    static constexpr double CornerRadius = 10;
    // The tail's base along the body's bottom edge.
    static constexpr double TailWidth = 10;

    explicit QUDialogBubbleView(QWidget* parent = nullptr);
    ~QUDialogBubbleView() override;

    // The outline for `rect` (y down), its lines `lineWidth` wide, on a
    // screen of `devicePixelRatio`: the edges fall on the middle of device
    // pixels, so a line of one pixel stays sharp.
    static QPainterPath bubblePath(const QRectF& rect, double lineWidth = 1, double devicePixelRatio = 1);

protected:
    void paintEvent(QPaintEvent* event) override;
};
