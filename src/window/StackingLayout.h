#pragma once

#include <QList>
#include <QRect>

// The arithmetic of the stacking collection view, apart from any widget:
// how wide its columns are, how many items each column takes, and where
// each item goes.
namespace StackingLayout {

// The width of each column when `count` items of at least
// `prototypeWidth` points share `width` points: as many columns as fit
// (at least one, at most one per item), sharing the width equally. Zero
// means "no columns": no items, no prototype width, or no width at all.
int columnWidth(double width, int prototypeWidth, qsizetype count);

// How many columns of `columnWidth` fit in `width`; none for a column
// width of zero.
int columnCount(double width, int columnWidth);

// Items per column for `count` items in `columns` columns, top-to-bottom
// then left-to-right: earlier columns take the odd items (5 in 2 give 3
// and 2). Empty without columns.
QList<qsizetype> itemsPerColumn(qsizetype count, int columns);

struct Placement {
    // One frame per item, in order; items beyond the columns get none
    // (an empty rectangle).
    QList<QRect> frames;
    // The lowest bottom edge of the frames (0 without any).
    int contentHeight = 0;
};

// Stacks items of the given heights into columns `columnWidth` points
// wide (as many as fit in `width`), every column starting at `top`.
Placement place(double width, int columnWidth, int top, const QList<int>& heights);

}  // namespace StackingLayout
