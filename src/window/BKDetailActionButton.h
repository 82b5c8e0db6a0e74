#pragma once

#include <QAbstractButton>

class QPainter;
class QPainterPath;

// What the action buttons of the details pane share: they know whether the
// pointer is over them (their look follows it), and they act on what the
// user sees. A click first ends the text editing in the window (the field
// loses the focus and commits what was typed), and `triggered` comes on the
// next turn of the event loop, after the commit.
class BKDetailActionButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit BKDetailActionButton(QWidget* parent = nullptr);
    ~BKDetailActionButton() override;

    bool mouseIsInside() const { return mouseInside_; }

signals:
    // The click, once editing has ended.
    void triggered();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    // A focus ring around `shape` (the button's outline) while focused.
    void drawFocusRing(QPainter& painter, const QPainterPath& shape) const;

private:
    void sendAfterEditingEnds();

    bool mouseInside_ = false;
};
