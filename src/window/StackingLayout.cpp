/*
 * Computes column widths, the spread of items over columns and the resulting rectangles. The place
 * function takes a column width, such as one from columnWidth, derives the number of columns, asks
 * itemsPerColumn for the shares and stacks the items.
 */
#include "StackingLayout.h"

#include <algorithm>
#include <cmath>

namespace StackingLayout {

int columnWidth(double width, int prototypeWidth, qsizetype count)
{
    // Nothing to divide by: no columns rather than an infinite or
    // undefined width.
    if (count <= 0 || prototypeWidth <= 0 || !(width > 0) || !std::isfinite(width))
        return 0;
    const double fitting = std::floor(width / prototypeWidth);
    // With width 500, prototype 120 and 3 items, 4 columns fit, 3 are used, and each is 166 wide.
    const double columns = std::clamp(fitting, 1.0, static_cast<double>(count));
    return static_cast<int>(std::floor(width / columns));
}

int columnCount(double width, int columnWidth)
{
    if (columnWidth <= 0 || !(width > 0) || !std::isfinite(width))
        return 0;
    return static_cast<int>(std::floor(width / columnWidth));
}

QList<qsizetype> itemsPerColumn(qsizetype count, int columns)
{
    QList<qsizetype> result;
    qsizetype k = 0;
    // Recomputing the share gives 7 items in 3 columns as 3, 2, 2: the shares are 2.33, then 4 /
    // 2, then 2 / 1.
    for (int left = columns; left > 0; --left) {
        qsizetype j = 0;
        // The share of what is left when the column begins.
        const double share = static_cast<double>(count - k) / left;
        while (k < count && static_cast<double>(j) < share) {
            ++j;
            ++k;
        }
        result.append(j);
    }
    return result;
}

Placement place(double width, int column, int top, const QList<int>& heights)
{
    Placement placement;
    placement.frames.fill(QRect(), heights.size());
    const QList<qsizetype> perColumn = itemsPerColumn(heights.size(), columnCount(width, column));
    qsizetype k = 0;
    int x = 0;
    for (qsizetype inColumn : perColumn) {
        int y = top;
        for (qsizetype j = 0; j < inColumn; ++j, ++k) {
            // A negative height counts as zero, so no item climbs over the one above.
            const int height = std::max(0, heights.at(k));
            placement.frames[k] = QRect(x, y, column, height);
            y += height;
            placement.contentHeight = std::max(placement.contentHeight, y);
        }
        x += column;
    }
    return placement;
}

}  // namespace StackingLayout
