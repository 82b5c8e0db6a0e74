#pragma once

#include <QAbstractButton>
#include <QHeaderView>

class QPainter;

// The light "metal" look of the library window's table headers: a grey
// gradient, darker in the active window, a dark line along the bottom and a
// divider at the right of each column; bold small titles with a faint white
// shadow; the sort indicator of a sorted column.
namespace BKMetalTableHeaderCell {

// The grey levels of the gradient from top to bottom and where they stand.
struct Gradient {
    QList<double> levels;
    QList<double> locations;
};
Gradient backgroundGradient(bool selected, bool windowIsMain);

void drawHeaderBackgroundInRect(QPainter* painter, const QRect& rect, bool selected, bool windowIsMain);
void drawHeaderDividerLineOnRightSideOfRect(QPainter* painter, const QRect& rect, bool windowIsMain);
QFont headerFont(const QFont& base);

}  // namespace BKMetalTableHeaderCell

// The item table's header in that look. Clicks keep the header's own
// behaviour (sorting, resizing, moving columns); the table asks for the
// column menu on a right or Control-click. The shades follow whether the
// window is active.
class BKMetalTableHeaderView : public QHeaderView {
    Q_OBJECT

public:
    explicit BKMetalTableHeaderView(QWidget* parent = nullptr);
    ~BKMetalTableHeaderView() override;

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
};

// The corner above the vertical scroll bar that offers the column menu:
// the header's background, pressed while its menu is up, and a small
// configure mark.
class QUColumnSelectingCornerView : public QAbstractButton {
    Q_OBJECT

public:
    explicit QUColumnSelectingCornerView(QWidget* parent = nullptr);
    ~QUColumnSelectingCornerView() override;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
};
