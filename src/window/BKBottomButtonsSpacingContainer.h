#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

// A row of buttons at the bottom of a pane that closes up when one of them
// is hidden: the visible children stand side by side, `horizontalSpacing`
// apart, from the left edge (or from the right edge when the container is
// pinned at the right), and the container is as wide as they are. A child
// that is shown, hidden or resized lays the row out again.
class BKBottomButtonsSpacingContainer : public QWidget {
    Q_OBJECT

public:
    explicit BKBottomButtonsSpacingContainer(QWidget* parent = nullptr);
    ~BKBottomButtonsSpacingContainer() override;

    double horizontalSpacing() const { return horizontalSpacing_; }
    void setHorizontalSpacing(double spacing);

    // Left to right unless the container keeps its right edge.
    bool layoutSubviewsFromLeftToRight() const { return leftToRight_; }
    void setLayoutSubviewsFromLeftToRight(bool leftToRight);

    // Takes the children as they stand now, in the order of their x
    // (ascending from the left, descending from the right), and lays them
    // out from then on.
    void awakeFromNib();
    // Lays the row out now when it needs it.
    void layOutIfNeeded();
    bool needsRelayout() const { return needsRelayout_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void markForRelayout();
    // Places the visible children in a row `rowWidth` wide; answers the
    // width they take.
    int placeChildren(int rowWidth);

    QList<QPointer<QWidget>> children_;
    double horizontalSpacing_ = 8;
    bool leftToRight_ = true;
    bool awake_ = false;
    bool inRelayout_ = false;
    bool needsRelayout_ = false;
};
