/*
 * Lays out the detail rows: those before the first separator flow into balanced columns, the rest
 * are stacked across the full width below. layout() picks the shown rows, tabulates the height of
 * each run of them, searches for the best split into columns and then places the frames. The
 * height table and the placing must count gaps and spaces alike, or columns and total height would
 * disagree. The last split is kept in members and reused while its inputs stay the same.
 */
#include "DetailFieldsLayout.h"

#include <algorithm>
#include <limits>

// Decides the attributes one by one and shows a separator or space only between two shown
// attributes, so none leads, trails or doubles up. Attribute, space, separator, attribute shows
// the separator and drops the space.
QList<bool> DetailFieldsLayout::visibleRows(const QList<Row>& rows, bool editing)
{
    QList<bool> shown(rows.size(), false);
    int pending = -1;  // a separator or space waiting for a shown row after it
    bool attributeShownSinceLast = false;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const Row& row = rows.at(i);
        if (row.kind != Kind::Attribute) {
            // Of a space and a separator that meet, the separator stays.
            if (pending < 0 || row.kind == Kind::Separator)
                pending = int(i);
            continue;
        }
        bool show;
        // The marker beats all else. An empty row needs editing and relevance, or its own flag; a
        // filled one is hidden only if it is meant for editing and nobody edits.
        if (row.hiddenByMarker)
            show = false;
        else if (row.isEmpty)
            show = (editing && row.isRelevant) || row.alwaysShowEvenIfNull;
        else
            show = editing || !row.onlyShowDuringEditing;
        // A hidden attribute leaves the pending divider waiting, so that it can still serve the
        // next shown one.
        if (!show)
            continue;
        shown[i] = true;
        if (pending >= 0 && attributeShownSinceLast)
            shown[pending] = true;
        // Cleared even when the divider was not shown: one before the first shown attribute is
        // dropped for good.
        pending = -1;
        attributeShownSinceLast = true;
    }
    return shown;
}

// Counts separators whether shown or not, so the border between the sections does not move with
// editing. Without a separator all rows belong to the columns.
int DetailFieldsLayout::fullWidthSectionStart(const QList<Row>& rows)
{
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (rows.at(i).kind == Kind::Separator)
            return int(i);
    }
    return int(rows.size());
}

int DetailFieldsLayout::columnCount(int contentWidth)
{
    // At least one column, which also keeps columnWidth() from dividing by zero.
    return std::max(1, contentWidth / ColumnUnitWidth);
}

int DetailFieldsLayout::columnWidth(int contentWidth)
{
    return std::max(0, contentWidth) / columnCount(contentWidth);
}

int DetailFieldsLayout::labelColumnWidth(const QList<Row>& rows, const QList<bool>& shown)
{
    // Starts at -1 to tell "no label at all" from a label of width 0.
    int widest = -1;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (shown.value(i) && rows.at(i).kind == Kind::Attribute && rows.at(i).hasLabel)
            widest = std::max(widest, rows.at(i).labelSize.width());
    }
    return widest < 0 ? Margin : widest + 2 + Margin;
}

QList<int> DetailFieldsLayout::maximumValueWidths(const QList<Row>& rows, const QList<bool>& shown, int contentWidth)
{
    QList<int> widths(rows.size(), 0);
    const int fullStart = fullWidthSectionStart(rows);
    const int column = columnWidth(contentWidth);
    const int labelColumn = labelColumnWidth(rows, shown);
    QList<int> groupsTaken;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const Row& row = rows.at(i);
        if (!shown.value(i))
            continue;
        if (i >= fullStart) {
            // Separators across the width too, as their frame width.
            if (row.kind != Kind::Space)
                widths[i] = contentWidth - 2 * Margin;
            continue;
        }
        if (row.kind != Kind::Attribute)
            continue;
        // With a column of 300, a label column of 80 and a button 24 wide, 196 remain, less Margin
        // and RowGap.
        int width = column - (row.hasLabel ? labelColumn : Margin) - Margin;
        if (row.hasActionButton) {
            // Rows of one group share a button, which stands at the group's first shown row; the
            // later ones keep their full width. A negative group means a button of its own.
            // layout() applies the same rule when it places the buttons.
            const bool first = row.actionButtonGroup < 0 || !groupsTaken.contains(row.actionButtonGroup);
            if (row.actionButtonGroup >= 0)
                groupsTaken.append(row.actionButtonGroup);
            if (first)
                width -= row.actionButtonSize.width() + RowGap;
        }
        widths[i] = width;
    }
    return widths;
}

// Entry from * n + to holds the height of the rows from..to, both included; entries with to before
// from stay 0. For rows of 20, a space and 30, the run of the first two is 20 high, and all three
// make 50 + RowGap + SpaceHeight.
std::vector<unsigned> DetailFieldsLayout::columnHeights(const QList<Row>& rows)
{
    const qsizetype n = rows.size();
    std::vector<unsigned> heights(size_t(n * n), 0);
    for (qsizetype from = 0; from < n; ++from) {
        // Everything from `from` up to the row before `to`, counting a space
        // only once a later row makes it an inner one.
        unsigned before = 0;
        int stacked = 0;
        for (qsizetype to = from; to < n; ++to) {
            const Row& row = rows.at(to);
            unsigned height = before;
            if (row.kind != Kind::Space)
                height += unsigned(std::max(0, row.valueSize.height())) + (stacked > 0 ? RowGap : 0);
            heights[size_t(from * n + to)] = height;
            if (row.kind != Kind::Space) {
                before = height;
                ++stacked;
            } else if (to > from) {
                // Goes into the running height but not into the space's own entry, so a trailing
                // space adds nothing. One that opens the run is skipped by the test above.
                before += SpaceHeight;
            }
        }
    }
    return heights;
}

double DetailFieldsLayout::columnScore(unsigned height, int columnIndex, int rowCount)
{
    const double h = rowCount > 0 ? double(height) : 0.0;
    // The fourth power punishes a tall column far more than two middling ones: 200 and 200 score
    // 3.2e9, 300 and 100 score 8.2e9. The small second term breaks near ties in favour of the
    // earlier columns: three rows in column 2 cost 0.06. Doubles hold powers that would overflow
    // an int.
    return h * h * h * h + double(columnIndex * rowCount) / 100.0;
}

QList<int> DetailFieldsLayout::bestDistribution(const std::vector<unsigned>& heights, int rowCount, int columns,
                                                double* score)
{
    columns = std::max(1, columns);
    QList<int> counts(columns, 0);
    if (rowCount <= 0) {
        if (score)
            *score = 0;
        return counts;
    }
    // best[c][p]: the least score of columns c.. holding rows p..; choice
    // the rows column c then takes. Filled from the last column backwards,
    // trying the same counts in the same order and keeping a total only
    // when strictly lower, so the answer and its ties are those of trying
    // every distribution.
    const int stride = rowCount + 1;
    // The extra column and the extra entry per column stay 0: with no rows left to place, nothing
    // more is added to the score.
    std::vector<double> best(size_t((columns + 1) * stride), 0.0);
    std::vector<int> choice(size_t((columns + 1) * stride), 0);
    for (int c = columns - 1; c >= 0; --c) {
        for (int placed = 0; placed < rowCount; ++placed) {
            const int remaining = rowCount - placed;
            // The last column has to take all that remain, or rows would be lost.
            const int least = c == columns - 1 ? remaining : 0;
            double bestTotal = std::numeric_limits<double>::max();
            int bestCount = remaining;
            // Larger counts come first, so on a tie the earlier column keeps more rows.
            for (int n = remaining; n >= least; --n) {
                const unsigned height = n > 0 ? heights[size_t(placed * rowCount + placed + n - 1)] : 0;
                const double total = columnScore(height, c, n) + best[size_t((c + 1) * stride + placed + n)];
                if (total < bestTotal) {
                    bestTotal = total;
                    bestCount = n;
                }
            }
            best[size_t(c * stride + placed)] = bestTotal;
            choice[size_t(c * stride + placed)] = bestCount;
        }
    }
    int placed = 0;
    // Follows the choices forwards. With three rows (stride 4), a choice of 2 at entry 0 leads to
    // entry 1 * 4 + 2, where the next column takes the third.
    for (int c = 0; c < columns && placed < rowCount; ++c) {
        counts[c] = choice[size_t(c * stride + placed)];
        placed += counts[c];
    }
    if (score)
        *score = best[0];
    return counts;
}

DetailFieldsLayout::Result DetailFieldsLayout::layout(const QList<Row>& rows, bool editing, int contentWidth,
                                                      int viewportHeight)
{
    Result result;
    result.shown = visibleRows(rows, editing);
    // One entry per row, so the indexes match those of the input; hidden rows keep empty
    // rectangles.
    result.frames.resize(rows.size());
    result.columnCount = columnCount(contentWidth);
    result.columnWidth = columnWidth(contentWidth);
    result.labelColumnWidth = labelColumnWidth(rows, result.shown);
    const int fullStart = fullWidthSectionStart(rows);

    std::vector<int> columnRows;
    std::vector<int> fullRows;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (result.shown.at(i))
            (i < fullStart ? columnRows : fullRows).push_back(int(i));
    }
    QList<Row> columnSection;
    for (int index : columnRows)
        columnSection.append(rows.at(index));
    const std::vector<unsigned> heights = columnHeights(columnSection);
    const int n = int(columnRows.size());
    // The search reads nothing but the heights and the column count, so with those and the shown
    // rows unchanged the old split still holds. It tries every count for every starting row in
    // each column, which is worth saving on repeated layouts.
    if (columnRows != lastShownIndexes_ || heights != lastHeights_ || result.columnCount != lastColumns_) {
        lastCounts_ = bestDistribution(heights, n, result.columnCount);
        lastShownIndexes_ = columnRows;
        lastHeights_ = heights;
        lastColumns_ = result.columnCount;
        ++searchCount_;
    }
    result.columnCounts = lastCounts_;

    QList<int> groupsPlaced;
    const auto place = [&](int index, int columnX, int columnWidth, int y) {
        const Row& row = rows.at(index);
        Frames& frames = result.frames[index];
        // Separators have no label or button and stay out of the key order.
        if (row.kind == Kind::Separator) {
            frames.value = QRect(QPoint(columnX + Margin, y), row.valueSize);
            return;
        }
        const int valueX = columnX + (row.hasLabel ? result.labelColumnWidth : Margin);
        frames.value = QRect(QPoint(valueX, y), row.valueSize);
        if (row.hasLabel) {
            // A value 40 high at y 10 with a label 16 high puts the label at 22.
            const int labelY =
                row.verticallyCenterLabel ? y + (row.valueSize.height() - row.labelSize.height()) / 2 : y;
            // Labels end where the value begins, so they line up on the right; the widest starts
            // Margin + 2 from the column's edge.
            frames.label = QRect(QPoint(valueX - row.labelSize.width(), labelY), row.labelSize);
        }
        if (row.hasActionButton) {
            const bool first = row.actionButtonGroup < 0 || !groupsPlaced.contains(row.actionButtonGroup);
            if (row.actionButtonGroup >= 0)
                groupsPlaced.append(row.actionButtonGroup);
            if (first) {
                const int buttonY = y + (row.valueSize.height() - row.actionButtonSize.height()) / 2;
                const int buttonX = row.actionButtonIsFlushAgainstValueView
                    ? frames.value.x() + row.valueSize.width() + RowGap
                    : columnX + columnWidth - Margin - row.actionButtonSize.width();
                frames.actionButton = QRect(QPoint(buttonX, buttonY), row.actionButtonSize);
            }
        }
        // Rows are placed column by column and then down the full-width section, so the keys
        // follow that order.
        result.keyOrder.append(index);
    };
    // Rows down one column (or the full-width section) from `top`.
    const auto stack = [&](const std::vector<int>& indexes, size_t first, size_t count, int columnX, int width,
                           int top) {
        int y = top;
        int stacked = 0;
        for (size_t k = 0; k < count; ++k) {
            const int index = indexes[first + k];
            const Row& row = rows.at(index);
            if (row.kind == Kind::Space) {
                // A space at either end of a column takes no room, just as in columnHeights().
                if (k > 0 && k + 1 < count)
                    y += SpaceHeight;
                continue;
            }
            if (stacked > 0)
                y += RowGap;
            place(index, columnX, width, y);
            y += row.valueSize.height();
            ++stacked;
        }
    };

    unsigned tallest = 0;
    size_t first = 0;
    for (int c = 0; c < result.columnCount; ++c) {
        const int count = result.columnCounts.value(c);
        // An empty column is skipped: it has no entry in the height table, and the index would
        // fall before its run.
        if (count > 0) {
            tallest = std::max(tallest, heights[first * size_t(n) + first + size_t(count) - 1]);
            stack(columnRows, first, size_t(count), c * result.columnWidth, result.columnWidth, Margin);
        }
        // Moves on by the count even after a skipped column, so that each one starts where the
        // last stopped.
        first += size_t(count);
    }
    int height;
    if (fullRows.empty()) {
        height = int(tallest) + 2 * Margin;
    } else {
        QList<Row> fullSection;
        for (int index : fullRows)
            fullSection.append(rows.at(index));
        const std::vector<unsigned> fullHeights = columnHeights(fullSection);
        // The last entry of the table's first line covers the whole section.
        const unsigned sectionHeight = fullHeights[fullRows.size() - 1];
        // The columns start at Margin, so the tallest ends at tallest + Margin; one more Margin
        // separates the sections, and the third in the height below closes the bottom.
        stack(fullRows, 0, fullRows.size(), 0, contentWidth, int(tallest) + 2 * Margin);
        height = int(tallest) + int(sectionHeight) + 3 * Margin;
    }
    // Short content still fills the viewport.
    result.height = std::max(height, viewportHeight);
    return result;
}
