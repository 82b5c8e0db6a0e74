/*
 * Packs covers onto shelves of equal height and works out where the view should scroll. layout()
 * first fills the rows and finds the tallest cover, since the shelf height depends on it, then
 * adds empty shelves, places the frames and scrolls so that an anchor cover keeps its relative
 * place. Nothing is remembered between calls here: the previous layout is passed in, and the
 * input's visibleTop is read in that layout's coordinates.
 */
#include "ShelfLayoutEngine.h"

#include <cmath>

namespace {

// Covers are placed on whole device pixels so they draw sharp.
QRectF integral(const QRectF& r)
{
    // Each edge is rounded outwards on its own, so the result encloses the cover: 53.3 to 173.3
    // becomes 53 to 174.
    const double left = std::floor(r.left()), top = std::floor(r.top());
    return QRectF(left, top, std::ceil(r.right()) - left, std::ceil(r.bottom()) - top);
}

// The cover that keeps its place: the middle one of the visible selected
// covers, or the one under the scroller's position.
int findAnchor(const ShelfLayoutInput& input, const ShelfLayout& previous)
{
    const QRectF visible(0, input.viewport.visibleTop, input.viewport.width, input.viewport.visibleHeight);
    QList<int> seen;
    for (int index : input.selectedIndexes)
        if (index >= 0 && index < previous.coverFrames.size() && previous.coverFrames[index].intersects(visible))
            seen.append(index);
    if (!seen.isEmpty()) {
        std::sort(seen.begin(), seen.end());
        // The midpoint of the lowest and highest index, which need not be selected itself: 3, 4
        // and 10 give 6. Unsigned addition keeps the sum from overflowing.
        return int((unsigned(seen.front()) + unsigned(seen.back())) / 2u);
    }
    const qsizetype n = previous.shelves.size();
    if (n <= 1)
        return -1;
    const double scrollable = previous.viewHeight - input.viewport.visibleHeight;
    const double v = scrollable > 0 ? std::clamp(input.viewport.visibleTop / scrollable, 0.0, 1.0) : 0.0;
    // layout() ends with an empty shelf, hence the limit of n - 2. With 5 shelves and v = 0.5 this
    // picks shelf 2, and in a row of 6 covers the fourth one.
    const qsizetype shelf = std::min<qsizetype>(qsizetype(std::floor(double(n - 1) * v)), n - 2);
    const ShelfRow& row = previous.shelves[shelf];
    if (row.itemCount <= 0)
        return -1;
    return row.firstItem + std::min(int(std::floor(v * row.itemCount)), row.itemCount - 1);
}

}  // namespace

double ShelfLayoutEngine::pointsPerInchForPreference(double preference)
{
    // clamp() would let NaN through, so it is replaced first; infinities also become 256 rather
    // than a limit. A preference of 220, if within the limits, gives 20 points.
    if (!std::isfinite(preference))
        preference = 256.0;
    return std::clamp(preference, MinimumPreference, MaximumPreference) / 11.0;
}

double ShelfLayoutEngine::totalShelfHeight(double tallestInches, double pointsPerInch)
{
    const double p = pointsPerInch;
    // Plank, tallest cover and 2.5 inches of headroom: 10 inches at 20 points gives 15 + 200 + 50
    // = 265. Rounding puts the shelf tops, multiples of this height, on whole points.
    return std::round(p * 0.75 + tallestInches * p + p * 2.5);
}

double ShelfLayoutEngine::extraSpaceBelowBottomShelf(double pointsPerInch)
{
    return std::round(pointsPerInch);
}

QString ShelfLayoutEngine::skinForSelection(int selectedShelfCount, const QString& singleMediumTypeOfSelection)
{
    if (selectedShelfCount == 1) {
        if (singleMediumTypeOfSelection == QLatin1String("Tool"))
            return QStringLiteral("pegboard");
        if (singleMediumTypeOfSelection == QLatin1String("Apparel"))
            return QStringLiteral("corkboard");
        if (singleMediumTypeOfSelection == QLatin1String("Gadget"))
            return QStringLiteral("metal");
    }
    return QStringLiteral("basicWood");
}

QStringList ShelfLayoutEngine::skinNames()
{
    return {QStringLiteral("basicWood"), QStringLiteral("pegboard"), QStringLiteral("corkboard"),
            QStringLiteral("metal")};
}

QStringList ShelfLayoutEngine::shelfImageNames(const QString& skin)
{
    QStringList names;
    for (const char* part : {"plankFront", "plankShadow", "backingBoard", "talker"})
        names.append(skin + QStringLiteral(".libraryShelves/") + QLatin1String(part));
    return names;
}

QStringList ShelfLayoutEngine::effectImageNames()
{
    return {QStringLiteral("fire"), QStringLiteral("fire2"),
            QStringLiteral("shelfShadowSeparatingShelvesFromDetailsLayer")};
}

int ShelfLayoutEngine::shelfIndexForOffset(const ShelfLayout& layout, double y)
{
    if (layout.shelves.isEmpty() || layout.shelfHeight <= 0)
        return -1;
    // Offsets above the first shelf count as shelf 0 and those past the last give -1; with a
    // height of 265, y = 600 falls on shelf 2.
    const auto k = qsizetype(std::max(0.0, std::floor(y / layout.shelfHeight)));
    return k < layout.shelves.size() ? int(k) : -1;
}

ShelfLayout ShelfLayoutEngine::layout(const ShelfLayoutInput& input, const ShelfLayout* previous)
{
    ShelfLayout result;
    result.skin = input.skin;
    const double p = pointsPerInchForPreference(input.coverSizePreference);
    result.pointsPerInch = p;
    result.plankHeight = p * 0.75;
    const double width = std::max(0.0, input.viewport.width);
    const double minimumPadding = p * 0.9;

    // Fill shelves cover by cover: a cover goes on the current shelf while
    // the gaps left around the covers stay at least the minimum padding; a
    // fresh shelf takes its first cover however wide.
    const auto& sizes = input.itemSizesInInches;
    for (int index = 0; index < sizes.size(); ++index) {
        const QSizeF inches(std::max(0.0, sizes[index].width()), std::max(0.0, sizes[index].height()));
        const double w = inches.width() * p;
        bool placed = false;
        if (!result.shelves.isEmpty()) {
            ShelfRow& row = result.shelves.back();
            const double remaining = row.remainingWidth - w;
            // Adding this cover makes itemCount + 2 gaps. At 20 points per inch and width 400,
            // covers 120 wide leave 160 / 3 = 53.3 for the second, above the minimum of 18, but 40
            // / 4 = 10 for the third, which starts a new shelf.
            if (!(minimumPadding > remaining / (row.itemCount + 2))) {
                row.remainingWidth = remaining;
                ++row.itemCount;
                placed = true;
            }
        }
        if (!placed)
            result.shelves.append(ShelfRow{index, 1, width - w, 0.0});
        result.tallestInches = std::max(result.tallestInches, inches.height());
    }
    const double H = totalShelfHeight(result.tallestInches, p);
    result.shelfHeight = H;

    // At least one empty shelf below the covers, and enough to fill the
    // visible height.
    double filled = H * double(result.shelves.size());
    do {
        result.shelves.append(ShelfRow{int(sizes.size()), 0, width, 0.0});
        filled += H;
    } while (filled < input.viewport.visibleHeight);
    // The last empty shelf is left out of the sum. With H = 265, 20 points per inch and two filled
    // shelves, a visible height of 500 gives 530 + 20 = 550, while 700 exceeds 530 and is used as
    // it is, so nothing scrolls.
    result.viewHeight = input.viewport.visibleHeight > filled - H ? input.viewport.visibleHeight
                                                                  : filled - H + extraSpaceBelowBottomShelf(p);

    result.coverFrames.resize(sizes.size());
    for (qsizetype k = 0; k < result.shelves.size(); ++k) {
        ShelfRow& row = result.shelves[k];
        row.top = H * double(k);
        // Negative when a lone cover is wider than the shelf: 500 on 400 gives -50, so it sticks
        // out equally on both sides.
        const double gap = row.remainingWidth / (row.itemCount + 1);
        const double foot = row.top + H - result.plankHeight;
        double x = gap;
        for (int i = row.firstItem; i < row.firstItem + row.itemCount; ++i) {
            const double w = std::max(0.0, sizes[i].width()) * p;
            const double h = std::max(0.0, sizes[i].height()) * p;
            result.coverFrames[i] = integral(QRectF(x, foot - h, w, h));
            x += gap + w;
        }
    }

    // Keep the anchor's relative place in the visible area.
    const double scrollable = std::max(0.0, result.viewHeight - input.viewport.visibleHeight);
    if (previous) {
        result.anchorIndex = findAnchor(input, *previous);
        // The number of covers may differ between the two layouts, so the index is checked against
        // both.
        if (result.anchorIndex >= 0 && result.anchorIndex < previous->coverFrames.size()
            && result.anchorIndex < result.coverFrames.size()) {
            const QRectF old = previous->coverFrames[result.anchorIndex];
            const double free = input.viewport.visibleHeight - old.height();
            // A cover 200 high, 150 below the top of a view 500 high, gives 150 / 300 = 0.5. If it
            // grows to 300 with its top at 900, the view moves to 900 - 0.5 * 200 = 800.
            const double r = free != 0.0 ? (old.top() - input.viewport.visibleTop) / free : 0.0;
            const QRectF now = result.coverFrames[result.anchorIndex];
            result.visibleTop = now.top() - r * (input.viewport.visibleHeight - now.height());
        } else {
            result.anchorIndex = -1;
        }
    }
    // Near either end the anchor's place gives way to the scroll range.
    result.visibleTop = std::clamp(result.visibleTop, 0.0, scrollable);
    return result;
}
