#pragma once

#include <QScrollBar>

// The slim scroll bar of the about box's text: no arrows, a dark rounded
// slot and a light rounded knob.
class QUAboutBetaScroller : public QScrollBar {
    Q_OBJECT

public:
    explicit QUAboutBetaScroller(Qt::Orientation orientation = Qt::Vertical, QWidget* parent = nullptr);
    ~QUAboutBetaScroller() override;

    QRect knobRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};
