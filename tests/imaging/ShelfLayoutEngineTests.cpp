/*
 * Builds shelf layouts from item sizes, a viewport and a cover size preference, and checks the
 * numbers that come back: items per shelf, cover frames, heights and scroll position.
 * ShelfLayoutEngine::layout takes its input in one struct and returns a new layout; the anchor
 * tests also hand it the previous layout, from which it finds the cover to hold in place. Layouts
 * outside the zoom test use a preference of 220, which makes 20 points an inch, so expected values
 * can be worked out by hand.
 */
#include "ShelfLayoutEngine.h"

#include <gtest/gtest.h>

namespace {

ShelfLayoutInput books(int count, double width = 1000, double visibleHeight = 600)
{
    ShelfLayoutInput input;
    // Sizes repeat every six items, so item 150 is 6 by 9 inches, or 120 by 180 points.
    for (int i = 0; i < count; ++i)
        input.itemSizesInInches.append(QSizeF(6 + (i % 3), 9 + (i % 2)));  // 6–8 by 9–10 inches
    input.viewport = {width, 0.0, visibleHeight};
    input.coverSizePreference = 220;  // 20 points an inch
    return input;
}

}  // namespace

TEST(ShelfLayoutEngine, ShelfSizes)
{
    // 9.5 inches at 20 points are 190, so the shelf here adds 65 points to the cover's height.
    EXPECT_EQ(ShelfLayoutEngine::totalShelfHeight(9.5, 20), 255);
    EXPECT_NEAR(ShelfLayoutEngine::pointsPerInchForPreference(256), 23.2727, 1e-4);
    // Preferences are held between 96 and 512 before the division by 11, so 10 counts as 96 and
    // 9999 as 512.
    EXPECT_EQ(ShelfLayoutEngine::pointsPerInchForPreference(10), 96.0 / 11.0);
    EXPECT_EQ(ShelfLayoutEngine::pointsPerInchForPreference(9999), 512.0 / 11.0);
    EXPECT_EQ(ShelfLayoutEngine::extraSpaceBelowBottomShelf(23.4), 23);
    struct Case {
        int count;
        const char* type;
        const char* skin;
    };
    // The type decides the skin for a single selected item; two tools fall back to basicWood just
    // as an empty selection does.
    const Case skins[] = {{1, "Tool", "pegboard"},  {1, "Apparel", "corkboard"}, {1, "Gadget", "metal"},
                          {1, "Book", "basicWood"}, {2, "Tool", "basicWood"},    {0, "", "basicWood"}};
    for (const Case& c : skins)
        EXPECT_EQ(ShelfLayoutEngine::skinForSelection(c.count, QLatin1String(c.type)), QLatin1String(c.skin));
}

TEST(ShelfLayoutEngine, FillsShelvesKeepingTheMinimumPadding)
{
    struct Case {
        const char* what;
        QList<QSizeF> sizes;
        double width;
        QList<int> perShelf;  // covers on each filled shelf
    };
    // With n covers there are n + 1 gaps, as the ends count too. Four covers on 890 points leave
    // 90 / 5 = 18, which fits; on 889 they leave 17.8, so the fourth moves down.
    const Case cases[] = {
        // p = 20: padding at least 18 points; 200-point covers on 1000 points.
        {"four fit, a fifth would leave 0/6 < 18", QList<QSizeF>(5, QSizeF(10, 10)), 1000, {4, 1}},
        {"a gap of exactly the padding fits", QList<QSizeF>(4, QSizeF(10, 10)), 890, {4}},
        {"a point less and it does not", QList<QSizeF>(4, QSizeF(10, 10)), 889, {3, 1}},
        {"a cover wider than the shelf stands alone", {QSizeF(80, 10), QSizeF(1, 1)}, 1000, {1, 1}},
        {"no items", {}, 1000, {}},
    };
    for (const Case& c : cases) {
        ShelfLayoutInput input;
        input.itemSizesInInches = c.sizes;
        input.viewport = {c.width, 0, 100};
        input.coverSizePreference = 220;
        const ShelfLayout layout = ShelfLayoutEngine::layout(input);
        QList<int> counts;
        // Empty shelves are left out of the count, so the expected lists name filled shelves
        // alone.
        for (const ShelfRow& row : layout.shelves)
            if (row.itemCount > 0)
                counts.append(row.itemCount);
        EXPECT_EQ(counts, c.perShelf) << c.what;
        EXPECT_EQ(layout.shelves.back().itemCount, 0) << c.what << ": an empty shelf below";
    }
    ShelfLayoutInput input;
    input.itemSizesInInches = {QSizeF(80, 10), QSizeF(1, 1)};
    input.viewport = {1000, 0, 100};
    input.coverSizePreference = 220;
    // 80 inches at 20 points are 1600, and the shelf reports the shortfall of 600 as a negative
    // width instead of stopping at zero.
    EXPECT_EQ(ShelfLayoutEngine::layout(input).shelves.front().remainingWidth, 1000 - 1600);
}

TEST(ShelfLayoutEngine, EvenGapsAndCoversOnThePlank)
{
    ShelfLayoutInput input = books(0);
    // The covers are 200 and 160 points high, so equal bottoms show that they are aligned at the
    // foot and not at the top.
    input.itemSizesInInches = {QSizeF(10, 10), QSizeF(5, 8)};
    const ShelfLayout layout = ShelfLayoutEngine::layout(input);
    // 1000 − 200 − 100 = 700 spare, three gaps of 233.33.
    const QRectF a = layout.coverFrames[0], b = layout.coverFrames[1];
    EXPECT_EQ(a.left(), 233);
    // The exact edges are 433.33 and 666.67; snapped outwards they become 434 and 666, a gap of
    // 232, hence the tolerance of 2.
    EXPECT_NEAR(b.left() - a.right(), 233.3, 2.0);  // frames snap outwards to whole pixels
    EXPECT_EQ(layout.shelfHeight, ShelfLayoutEngine::totalShelfHeight(10, 20));
    EXPECT_EQ(a.bottom(), b.bottom()) << "both stand on the plank";
    EXPECT_EQ(a.bottom(), layout.shelfHeight - 15);
    for (const QRectF& frame : layout.coverFrames)
        EXPECT_EQ(frame, frame.toAlignedRect().toRectF()) << "whole pixels";
}

TEST(ShelfLayoutEngine, HeightsFillTheVisibleArea)
{
    struct Case {
        const char* what;
        int items;
        double visible;
    };
    const Case cases[] = {{"empty library", 0, 1000}, {"few items, tall window", 3, 2000}, {"many items", 200, 600}};
    for (const Case& c : cases) {
        const ShelfLayout layout = ShelfLayoutEngine::layout(books(c.items, 1000, c.visible));
        // Enough shelves are laid out to cover the window even when the items need fewer.
        EXPECT_GE(layout.shelfHeight * layout.shelves.size(), c.visible) << c.what;
        EXPECT_GE(layout.viewHeight, c.visible) << c.what;
        EXPECT_GE(layout.tallestInches, 5.0) << c.what;
        if (c.items == 0) {
            EXPECT_EQ(layout.shelfHeight, ShelfLayoutEngine::totalShelfHeight(5.0, 20))
                << "no item counts under 5 inches";
        }
    }
    const ShelfLayout many = ShelfLayoutEngine::layout(books(200));
    const double filled = many.shelfHeight * many.shelves.size();
    // The last shelf adds just 20 points to the scrolled height instead of its full height.
    EXPECT_EQ(many.viewHeight, filled - many.shelfHeight + 20);
    EXPECT_EQ(ShelfLayoutEngine::shelfIndexForOffset(many, many.shelfHeight * 1.5), 1);
    // Past the last shelf there is no index and -1 comes back, while an offset above the top
    // counts as the first shelf.
    EXPECT_EQ(ShelfLayoutEngine::shelfIndexForOffset(many, 1e9), -1);
    EXPECT_EQ(ShelfLayoutEngine::shelfIndexForOffset(many, -5), 0);
}

TEST(ShelfLayoutEngine, AnchorKeepsItsPlaceOnZoom)
{
    ShelfLayoutInput input = books(300);
    const ShelfLayout before = ShelfLayoutEngine::layout(input);
    const int selected = 150;
    input.selectedIndexes = {selected};
    input.viewport.visibleTop = before.coverFrames[selected].top() - 100;
    // The cover's place is its distance from the top of the view divided by the room left around
    // it: here about 100 / (600 - 180) = 0.238. Zoom changes the cover's height, so the ratio is
    // compared and not the distance.
    const double ratioBefore = (before.coverFrames[selected].top() - input.viewport.visibleTop)
        / (input.viewport.visibleHeight - before.coverFrames[selected].height());
    for (double preference : {300.0, 512.0, 96.0}) {
        input.coverSizePreference = preference;
        // Each step starts from the same earlier layout, so rounding from one zoom does not carry
        // into the next.
        const ShelfLayout after = ShelfLayoutEngine::layout(input, &before);
        EXPECT_EQ(after.anchorIndex, selected);
        const QRectF frame = after.coverFrames[selected];
        const double ratioAfter = (frame.top() - after.visibleTop) / (input.viewport.visibleHeight - frame.height());
        EXPECT_NEAR(ratioAfter, ratioBefore, 1e-9) << preference;
    }
}

TEST(ShelfLayoutEngine, AnchorWithoutAVisibleSelection)
{
    ShelfLayoutInput input = books(300);
    const ShelfLayout before = ShelfLayoutEngine::layout(input);
    // At the very bottom the anchor comes from the second-to-last shelf.
    input.viewport.visibleTop = before.viewHeight - input.viewport.visibleHeight;
    const ShelfLayout after = ShelfLayoutEngine::layout(input, &before);
    const ShelfRow& secondToLast = before.shelves[before.shelves.size() - 2];
    if (secondToLast.itemCount > 0) {
        // The last cover on that shelf is the anchor; a shelf without covers gives -1.
        EXPECT_EQ(after.anchorIndex, secondToLast.firstItem + secondToLast.itemCount - 1);
    } else {
        EXPECT_EQ(after.anchorIndex, -1);
    }
    // Selected covers out of view do not anchor; several visible ones
    // anchor on the middle index.
    input.viewport.visibleTop = 0;
    input.selectedIndexes = {299};
    EXPECT_NE(ShelfLayoutEngine::layout(input, &before).anchorIndex, 299);
    // Covers 0 to 5 take 840 points of the first shelf and 6 starts the second, so all three are
    // in view. The anchor 3 is not itself selected, and it differs from 2, the middle entry of the
    // list.
    input.selectedIndexes = {0, 2, 6};
    EXPECT_EQ(ShelfLayoutEngine::layout(input, &before).anchorIndex, 3);
    // A reset to no items keeps no anchor and scrolls to the top.
    input.itemSizesInInches.clear();
    // The selection still holds 0, 2 and 6 and the earlier layout 300 covers, so neither may be
    // used to index the item list, which is now empty.
    const ShelfLayout empty = ShelfLayoutEngine::layout(input, &before);
    EXPECT_EQ(empty.anchorIndex, -1);
    EXPECT_EQ(empty.visibleTop, 0);
}
