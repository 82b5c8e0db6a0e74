#pragma once

#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>

// What of the bookshelf view the layout needs to know: the shelf width,
// and which part of the view is visible (view coordinates, y down from the
// top of the first shelf).
struct ShelfViewport {
    double width = 0.0;
    double visibleTop = 0.0;
    double visibleHeight = 0.0;
};

struct ShelfLayoutInput {
    QList<QSizeF> itemSizesInInches;  // in the arranged order
    double coverSizePreference = 256.0;  // points for an 11-inch item
    QList<int> selectedIndexes;
    ShelfViewport viewport;
    QString skin = QStringLiteral("basicWood");
};

struct ShelfRow {
    int firstItem = 0;
    int itemCount = 0;
    double remainingWidth = 0.0;  // may be negative: a single cover wider than the shelf
    double top = 0.0;
};

struct ShelfLayout {
    double pointsPerInch = 0.0;
    double tallestInches = 5.0;
    double shelfHeight = 0.0;
    double plankHeight = 0.0;
    QString skin;
    QList<ShelfRow> shelves;  // filled shelves first, then empty ones
    QList<QRectF> coverFrames;  // per item, whole device pixels, feet on the plank
    double viewHeight = 0.0;
    double visibleTop = 0.0;  // where the view scrolls to keep the anchor's place
    int anchorIndex = -1;
};

// Lays the items of a shelf selection out on shelves, in real-world sizes
// at the scale the cover size preference gives, keeping the user's place:
// a visible selected cover (or, failing that, the cover under the scroller's
// position) keeps its relative height in the visible area across a zoom or
// a change of content. Pure code over sizes, for tests and benchmarks.
class ShelfLayoutEngine {
public:
    static constexpr double MinimumTallestInches = 5.0;
    static constexpr double MinimumPreference = 96.0;
    static constexpr double MaximumPreference = 512.0;

    // `previous` is the layout now on screen (its frames and scroll place
    // find the anchor); nothing for the first layout.
    static ShelfLayout layout(const ShelfLayoutInput& input, const ShelfLayout* previous = nullptr);

    static double pointsPerInchForPreference(double preference);
    // Plank, tallest item and 2.5 inches of head room, in whole points.
    static double totalShelfHeight(double tallestInches, double pointsPerInch);
    static double extraSpaceBelowBottomShelf(double pointsPerInch);
    // "basicWood", or the skin of the one selected built-in shelf of a
    // medium type that has its own ("pegboard" for tools, "corkboard" for
    // apparel, "metal" for gadgets).
    static QString skinForSelection(int selectedShelfCount, const QString& singleMediumTypeOfSelection);
    // The skins the view can ask for, and the images of one skin, by the
    // names the image holder loads them by ("basicWood.libraryShelves/plankFront").
    static QStringList skinNames();
    static QStringList shelfImageNames(const QString& skin);
    // The other images of the bookshelf: the flames of a burning cover and
    // the shadow strip below the shelves.
    static QStringList effectImageNames();
    // The shelf under a vertical offset of the view; -1 when none.
    static int shelfIndexForOffset(const ShelfLayout& layout, double y);
};
