/*
 * Tests the arithmetic that places detail rows in columns, using plain Row values and no widgets.
 * Rows are first filtered for visibility, then their heights are tabulated for every run of
 * neighbouring rows, and a search over that table decides how many rows each column gets. The
 * search is checked against a slow reference written here, which has to agree even on ties. The
 * remaining tests pin exact pixel positions, so a change to a margin or gap shows up as a changed
 * sum.
 */
#include "DetailFieldsLayout.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <limits>

namespace {

using Kind = DetailFieldsLayout::Kind;
using Row = DetailFieldsLayout::Row;

// A row with a 60 by 14 label. One line is 17 high, and with these labels the label column comes
// to 60 + 2 + 12 = 74, a number used in the expectations below.
Row attribute(int height = 17, bool empty = false)
{
    Row row;
    row.labelSize = QSize(60, 14);
    row.valueSize = QSize(100, height);
    row.isEmpty = empty;
    return row;
}

Row separator()
{
    Row row;
    row.kind = Kind::Separator;
    row.valueSize = QSize(100, 1);
    return row;
}

// Carries no size of its own; the layout supplies the height of a space.
Row space()
{
    Row row;
    row.kind = Kind::Space;
    return row;
}

// Tries every distribution, as the pane first did: the same column score,
// counts tried from all remaining rows down to none, a total kept only
// when strictly lower.
double exhaustive(int columnIndex, int columns, int placed, int rowCount, const std::vector<unsigned>& heights,
                  QList<int>& counts)
{
    // Clears this column and those after it, so counts left by an earlier, worse attempt don't
    // survive when the rows run out early.
    for (int c = columnIndex; c < columns; ++c)
        counts[c] = 0;
    if (placed >= rowCount || columnIndex >= columns)
        return 0;
    const int remaining = rowCount - placed;
    double best = std::numeric_limits<double>::max();
    QList<int> scratch = counts;
    // The last column has no choice and takes all that remains, so its loop runs once. Elsewhere
    // the larger counts come first, and with the strict comparison below a tie goes to the fuller
    // earlier column.
    for (int n = remaining; n >= (columnIndex == columns - 1 ? remaining : 0); --n) {
        // The table is rowCount by rowCount, indexed by first and last row, both included. With 3
        // rows, 1 placed and n = 2 the index is 1 * 3 + 1 + 2 - 1 = 5, the run from row 1 to row
        // 2. For n = 0 there is no last row, hence the separate zero.
        const unsigned height = n > 0 ? heights[size_t(placed * rowCount + placed + n - 1)] : 0;
        const double score = DetailFieldsLayout::columnScore(height, columnIndex, n)
            + exhaustive(columnIndex + 1, columns, placed + n, rowCount, heights, scratch);
        if (score < best) {
            best = score;
            // The recursion filled in only the later columns of scratch, so this column's own
            // count has to be written after the copy.
            counts = scratch;
            counts[columnIndex] = n;
        }
    }
    return best;
}

TEST(DetailFieldsLayout, DistributionMatchesTheExhaustiveSearch)
{
    // A fixed seed gives the same trials on each run, so a failing trial number can be reproduced.
    QRandomGenerator random(20261213);
    for (int trial = 0; trial < 5000; ++trial) {
        QList<Row> rows;
        // Gives 0 to 14 rows, and below 1 to 5 columns. That includes no rows at all and more
        // columns than rows, while the exhaustive search stays small enough for thousands of
        // trials.
        const int rowCount = int(random.bounded(15));
        for (int i = 0; i < rowCount; ++i) {
            const quint32 pick = random.bounded(10);
            // Few distinct heights make ties, which the order must settle alike.
            Row row = pick == 0 ? space() : pick == 1 ? separator() : attribute(int(random.bounded(1, 5)) * 17);
            rows.append(row);
        }
        const int columns = int(random.bounded(1, 6));
        const std::vector<unsigned> heights = DetailFieldsLayout::columnHeights(rows);
        QList<int> expected(columns, 0);
        const double expectedScore = exhaustive(0, columns, 0, rowCount, heights, expected);
        double score = -1;
        const QList<int> counts = DetailFieldsLayout::bestDistribution(heights, rowCount, columns, &score);
        ASSERT_EQ(counts, expected) << "trial " << trial << ", " << rowCount << " rows, " << columns << " columns";
        if (rowCount > 0) {
            // The totals are compared without tolerance. With no rows only the counts are checked,
            // and they have to be all zero.
            ASSERT_EQ(score, expectedScore) << "trial " << trial;
        }
    }
}

TEST(DetailFieldsLayout, ColumnHeights)
{
    // attribute 10, space, attribute 20, space
    const QList<Row> rows{attribute(10), space(), attribute(20), space()};
    const std::vector<unsigned> h = DetailFieldsLayout::columnHeights(rows);
    // Reads the height of the run from row `from` to row `to`, both included, in a table of 4 by
    // 4.
    const auto at = [&h](int from, int to) { return h[size_t(from * 4 + to)]; };
    EXPECT_EQ(at(0, 0), 10u);
    EXPECT_EQ(at(0, 1), 10u);  // a trailing space counts nothing
    EXPECT_EQ(at(0, 2), 10u + 14 + 4 + 20);  // an inner one its 14 points
    EXPECT_EQ(at(0, 3), 48u);
    EXPECT_EQ(at(1, 2), 20u);  // nor does a leading one
    EXPECT_EQ(at(1, 1), 0u);
}

TEST(DetailFieldsLayout, ThreeEqualRowsInTwoColumnsPutTwoInTheFirst)
{
    const QList<Row> rows{attribute(), attribute(), attribute()};
    // Giving {1, 2} instead would produce the same two column heights, 38 and 17. Only the
    // column's index in the score or the order of trying can decide, and both counts are fixed
    // here so that neither changes unnoticed.
    EXPECT_EQ(DetailFieldsLayout::bestDistribution(DetailFieldsLayout::columnHeights(rows), 3, 2), (QList<int>{2, 1}));
}

TEST(DetailFieldsLayout, ColumnsFollowTheWidth)
{
    struct Case {
        int width;
        int columns;
        int columnWidth;
    };
    // A column needs at least 309, and there is at least one however narrow the pane. 617 / 309
    // still gives one, 618 gives two of 309, and 1000 gives three of 333 with the leftover pixel
    // dropped.
    for (const Case& c : {Case{100, 1, 100}, Case{308, 1, 308}, Case{309, 1, 309}, Case{617, 1, 617}, Case{618, 2, 309},
                          Case{1000, 3, 333}}) {
        EXPECT_EQ(DetailFieldsLayout::columnCount(c.width), c.columns) << c.width;
        EXPECT_EQ(DetailFieldsLayout::columnWidth(c.width), c.columnWidth) << c.width;
    }
}

TEST(DetailFieldsLayout, Visibility)
{
    const auto a = [](bool empty) { return attribute(17, empty); };
    struct Case {
        const char* name;
        QList<Row> rows;
        bool editing;
        QList<bool> shown;
    };
    Row relevantEmpty = a(true);
    relevantEmpty.isRelevant = true;
    Row always = a(true);
    always.alwaysShowEvenIfNull = true;
    // These two rows hold a value, so when they are hidden it is their flag that hides them and
    // not emptiness.
    Row editingOnly = a(false);
    editingOnly.onlyShowDuringEditing = true;
    Row marked = a(false);
    marked.hiddenByMarker = true;
    // Separators and spaces show only between shown rows, and one gap yields one of them: a
    // separator wins over a space on either side, and of two spaces the first stays. Hidden rows
    // are skipped in this, so spaces on both sides of one count as neighbours.
    const QList<Case> cases{
        {"leading and trailing separators stay hidden",
         {separator(), a(false), space(), separator()},
         false,
         {false, true, false, false}},
        {"a separator between two shown rows shows", {a(false), separator(), a(false)}, false, {true, true, true}},
        {"of a space and a separator only the separator",
         {a(false), space(), separator(), a(false)},
         false,
         {true, false, true, true}},
        {"separator then space: still the separator",
         {a(false), separator(), space(), a(false)},
         false,
         {true, true, false, true}},
        {"two spaces: one", {a(false), space(), space(), a(false)}, false, {true, true, false, true}},
        {"spaces around hidden rows collapse",
         {a(false), space(), a(true), space(), a(false)},
         false,
         {true, true, false, false, true}},
        {"empty relevant rows show while editing", {relevantEmpty, a(true)}, true, {true, false}},
        {"empty relevant rows hide otherwise", {relevantEmpty}, false, {false}},
        {"always shown even when empty", {always}, false, {true}},
        {"editing-only rows", {editingOnly, editingOnly}, false, {false, false}},
        {"editing-only rows while editing", {editingOnly}, true, {true}},
        {"a marker hides even while editing", {marked}, true, {false}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DetailFieldsLayout::visibleRows(c.rows, c.editing), c.shown) << c.name;
}

TEST(DetailFieldsLayout, PlacementAndFullWidthSection)
{
    DetailFieldsLayout layout;
    Row wide = attribute(30);
    wide.labelSize = QSize(80, 14);
    Row notes = attribute(40);
    notes.hasLabel = false;
    notes.alwaysShowEvenIfNull = true;
    notes.isEmpty = true;
    // The three labelled rows are shared out over the columns, while the separator and the
    // unlabelled notes form the section across the full width. Notes are empty and show only
    // through alwaysShowEvenIfNull.
    const QList<Row> rows{wide, attribute(17), attribute(17), separator(), notes};
    const DetailFieldsLayout::Result r = layout.layout(rows, false, 700, 100);
    EXPECT_EQ(r.columnCount, 2);
    EXPECT_EQ(r.columnWidth, 350);
    EXPECT_EQ(r.labelColumnWidth, 80 + 2 + 12);
    // 30 against 17 + 4 + 17 = 38 costs less than 51 against 17.
    EXPECT_EQ(r.columnCounts, (QList<int>{1, 2}));
    EXPECT_EQ(r.frames[0].value.topLeft(), QPoint(94, 12));
    EXPECT_EQ(r.frames[0].label.topLeft(), QPoint(14, 12));
    EXPECT_EQ(r.frames[1].value.topLeft(), QPoint(350 + 94, 12));
    EXPECT_EQ(r.frames[2].value.topLeft(), QPoint(350 + 94, 12 + 17 + 4));
    // Below the tallest column (38), across the width.
    EXPECT_EQ(r.frames[3].value.topLeft(), QPoint(12, 12 + 38 + 12));
    EXPECT_EQ(r.frames[4].value.topLeft(), QPoint(12, 12 + 38 + 12 + 1 + 4));
    // The 36 is three margins of 12: above the columns, between them and the wide section, and at
    // the bottom. The sum is 119, more than the viewport's 100, so the content decides the height.
    EXPECT_EQ(r.height, 38 + (1 + 4 + 40) + 36);
    // The separator, index 3, can't take the keyboard focus and is left out of the order.
    EXPECT_EQ(r.keyOrder, (QList<int>{0, 1, 2, 4}));

    const QList<int> widths = DetailFieldsLayout::maximumValueWidths(rows, r.shown, 700);
    // What is left of a column after the label part and the right margin: 350 - 94 - 12 = 244. The
    // rows across the width lose only a margin on either side.
    EXPECT_EQ(widths[0], 350 - 94 - 12);
    EXPECT_EQ(widths[3], 700 - 24);
    EXPECT_EQ(widths[4], 700 - 24);
}

TEST(DetailFieldsLayout, NothingShownLeavesTheViewportHeight)
{
    DetailFieldsLayout layout;
    const QList<Row> rows{attribute(17, true), space(), attribute(17, true)};
    EXPECT_EQ(layout.layout(rows, false, 400, 250).height, 250);
}

TEST(DetailFieldsLayout, ActionButtons)
{
    DetailFieldsLayout layout;
    Row flush = attribute(20);
    flush.hasActionButton = true;
    flush.actionButtonSize = QSize(16, 10);
    flush.actionButtonIsFlushAgainstValueView = true;
    Row edge = attribute(20);
    edge.hasActionButton = true;
    edge.actionButtonSize = QSize(16, 10);
    edge.actionButtonGroup = 1;
    Row sharing = edge;
    const QList<Row> rows{flush, edge, sharing};
    const DetailFieldsLayout::Result r = layout.layout(rows, false, 300, 0);
    // A flush button stands 4 after the value's own right edge, at 74 + 100 + 4 = 178, and is
    // centred on it: (20 - 10) / 2 = 5 down. The other kind stands at the column's right margin
    // instead.
    EXPECT_EQ(r.frames[0].actionButton.topLeft(), QPoint(74 + 100 + 4, 12 + 5));
    EXPECT_EQ(r.frames[1].actionButton.topLeft(), QPoint(300 - 12 - 16, r.frames[1].value.y() + 5));
    // Rows of one group share a single button, placed at the first of them. The second gets no
    // frame, and so below keeps the 20 that the button and its gap take from the first row's
    // value.
    EXPECT_TRUE(r.frames[2].actionButton.isNull());
    const QList<int> widths = DetailFieldsLayout::maximumValueWidths(rows, r.shown, 300);
    EXPECT_EQ(widths[1], 300 - 74 - 12 - 20);
    EXPECT_EQ(widths[2], 300 - 74 - 12);
}

TEST(DetailFieldsLayout, SearchesAgainOnlyWhenSomethingChanged)
{
    DetailFieldsLayout layout;
    QList<Row> rows{attribute(), attribute(), attribute()};
    layout.layout(rows, false, 700, 0);
    layout.layout(rows, false, 700, 0);
    // The second call had the same rows and width, so the distribution found before is used again.
    // A changed row height or width has to cause a new search, or the columns would stay balanced
    // for old sizes.
    EXPECT_EQ(layout.searchCount(), 1);
    rows[1].valueSize.setHeight(40);
    layout.layout(rows, false, 700, 0);
    EXPECT_EQ(layout.searchCount(), 2);
    layout.layout(rows, false, 1000, 0);
    EXPECT_EQ(layout.searchCount(), 3);
}

}  // namespace
