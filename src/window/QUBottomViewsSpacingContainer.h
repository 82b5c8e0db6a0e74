#pragma once

#include <QPointer>
#include <QWidget>

// The bottom bar of a pane with a group of controls at the left, one at
// the right and one in the middle: the middle group stands centred in the
// room between the other two and hides when less than 16 points are left
// beside it. Any change of the side groups (shown, hidden, resized) or of
// the bar's size places it again; the right group keeps its distance from
// the bar's right edge.
class QUBottomViewsSpacingContainer : public QWidget {
    Q_OBJECT

public:
    static constexpr int MinimumFreeSpace = 16;

    explicit QUBottomViewsSpacingContainer(QWidget* parent = nullptr);
    ~QUBottomViewsSpacingContainer() override;

    QWidget* leftContainer() const { return left_; }
    QWidget* middleContainer() const { return middle_; }
    QWidget* rightContainer() const { return right_; }
    void setLeftContainer(QWidget* container);
    void setMiddleContainer(QWidget* container);
    void setRightContainer(QWidget* container);

    // Starts following the side groups.
    void awakeFromNib();
    // Places the middle group now.
    void placeMiddleContainer();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void follow(QWidget* container, bool on);
    // Where the right group stands from the right edge, kept as the bar
    // is resized (as it was placed, or last moved).
    void rememberRightMargin();

    QPointer<QWidget> left_;
    QPointer<QWidget> middle_;
    QPointer<QWidget> right_;
    int rightMargin_ = 0;
    bool awake_ = false;
    bool inRelayout_ = false;
};
