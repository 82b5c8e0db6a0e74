/*
 * Checks the mailbox that hands camera frames from one thread to another, then the arithmetic that
 * places things over the video: the snapped picture size, focus guides, barcode markers and laser
 * traces. The geometry tests mostly run tables of cases through free functions. The marker test
 * first has a real BKBarcodeScanner decode a made-up row, because a marker is worked out from the
 * quiet zones that decoding leaves in the scanner. Places are fractions of the frame or, with an
 * area of interest, fractions of that area.
 */
#include "VideoScanningGeometry.h"
#include "BKBarcodeScanner.h"
#include "FrameMailbox.h"

#include <gtest/gtest.h>

#include <thread>

using namespace VideoScanningGeometry;

TEST(FrameMailbox, KeepsOnlyTheNewestFrameAndCountsTheReplaced)
{
    FrameMailbox mailbox;
    GreyFrame frame;
    for (std::uint64_t k = 1; k <= 3; ++k) {
        frame.width = frame.height = 1;
        frame.pixels = {std::uint8_t(k)};
        frame.sequence = k;
        // post tells whether it pushed out a frame nobody took: false for frame 1, true for 2 and
        // 3.
        EXPECT_EQ(mailbox.post(frame), k > 1);
    }
    GreyFrame taken;
    ASSERT_TRUE(mailbox.take(taken));
    EXPECT_EQ(taken.sequence, 3u);
    const FrameMailbox::Counts counts = mailbox.counts();
    EXPECT_EQ(counts.posted, 3u);
    EXPECT_EQ(counts.replaced, 2u);
    EXPECT_EQ(counts.taken, 1u);

    // A waiting reader wakes for the next frame, and with false on close.
    std::thread poster([&] {
        GreyFrame next;
        next.sequence = 9;
        mailbox.post(next);
    });
    // Whether the post comes before or after this call, take blocks until a frame is there, so
    // either order of the threads passes.
    ASSERT_TRUE(mailbox.take(taken));
    EXPECT_EQ(taken.sequence, 9u);
    poster.join();
    std::thread closer([&] { mailbox.close(); });
    EXPECT_FALSE(mailbox.take(taken));
    closer.join();
    mailbox.reopen();
    // Reopening starts afresh: this post replaces nothing, and it counts as the first although
    // four came before it.
    EXPECT_FALSE(mailbox.post(frame));
    EXPECT_EQ(mailbox.counts().posted, 1u);
}

TEST(VideoScanningGeometry, SnapsNearTheHalvesOnly)
{
    // The targets are this size and its halves, 320 and 160 wide. A width of 280 is 40 short of
    // 320 and still snaps; 250 is 70 short and stays.
    const QSizeF maximum(640, 480);
    const struct {
        double width;
        double height;
        double expectedWidth;
        double expectedHeight;
    } cases[] = {
        {640, 480, 640, 480},     {600, 450, 640, 480},     {330, 247.5, 320, 240},
        {300, 225, 320, 240},     {280, 210, 320, 240},     {170, 127.5, 160, 120},
        {250, 187.5, 250, 187.5}, {450, 337.5, 450, 337.5}, {0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        const QSizeF snapped = snappedContentSize(maximum, QSizeF(c.width, c.height));
        EXPECT_DOUBLE_EQ(snapped.width(), c.expectedWidth);
        EXPECT_DOUBLE_EQ(snapped.height(), c.expectedHeight);
    }
}

TEST(VideoScanningGeometry, FocusGuidesFollowTheGuideType)
{
    const QRectF bounds(0, 0, 640, 480);
    const struct {
        int guideType;
        QRect expected;
        bool cropped;
    } cases[] = {
        {FocusedCameraGuide, QRect(192, 153, 256, 174), false},  // 0.4 × 0.36
        {UnfocusedCameraGuide, QRect(217, 165, 206, 150), false},  // 0.32 × 0.31
        {7, QRect(217, 165, 206, 150), false},  // unknown types as 1
        {Late2009iMacIntertnaliSightGuide, QRect(160, 127, 320, 225), true},  // 0.15 / 0.3 × 0.14 / 0.3, outward
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.guideType);
        EXPECT_EQ(focusGuideRect(bounds, c.guideType), c.expected);
        EXPECT_EQ(guideForType(c.guideType).areaOfInterest.isEmpty(), !c.cropped);
    }
}

TEST(VideoScanningGeometry, MarkersComeFromTheRowsCandidate)
{
    BKBarcodeScanner scanner;
    // A row with a symbol's quiet zones at 100..140 and 530..560.
    std::vector<std::uint8_t> row(640, 255);
    for (int x = 140; x < 530; x += 8)
        std::fill_n(row.begin() + x, 4, 0);
    float badness = 0;
    // Called for its side effect: it fills currentLineInfo with the quiet zones read below.
    scanner.decodeRow(row.data(), 640, &badness, nullptr);
    const auto& line = scanner.currentLineInfo();
    ASSERT_GE(line.quietZoneCount, 2u);
    const unsigned last = line.quietZoneCount - 1;
    const double accepted = scanner.deconvolvedBarcodeAcceptedSingleReadBadness();
    ASSERT_GT(accepted, 0);

    const double endOfFirst = line.quietZones[0].location + line.quietZones[0].length;
    const double startOfLast = line.quietZones[last].location;
    // An EAN-13 symbol is 95 modules wide, so this is five modules in pixels; the marker reaches
    // that far past the symbol at both ends. For 390 pixels between the zones it is about 20.5.
    const double guard = (startOfLast - endOfFirst) / 95.0 * 5.0;
    const struct {
        const char* name;
        float badness;
        double opacity;
    } cases[] = {
        {"perfect", 0.0f, 1.0},
        {"as bad as accepted", float(accepted), 0.5},
        {"twice accepted", float(2 * accepted), 0.0},
        {"nothing found", BKBarcodeScanner::kNothingFoundBadness, 0.0},
    };
    // The opacities fit 1 − badness / (2 × accepted), held at 0 from there on.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The 2 and −3 are pixels added to the left and the right end, each on its own.
        const PartialBarcodeMarker marker = partialBarcodeMarker(scanner, 0, last, 2, -3, c.badness, QRectF());
        EXPECT_NEAR(marker.opacity, c.opacity, 1e-6);
        EXPECT_NEAR(marker.left, (endOfFirst - guard + 2) / 640.0, 1e-9);
        EXPECT_NEAR(marker.width, (startOfLast + guard - 3) / 640.0 - marker.left, 1e-9);
        EXPECT_DOUBLE_EQ(marker.y, BKBarcodeScanner::rowFraction(line.rowToScanIndex));
    }
    // In an area of interest, the same place in the area's fractions.
    const QRectF area(0.7, 0.35, 0.3, 0.3);
    const PartialBarcodeMarker whole = partialBarcodeMarker(scanner, 0, last, 0, 0, 0, QRectF());
    const PartialBarcodeMarker inArea = partialBarcodeMarker(scanner, 0, last, 0, 0, 0, area);
    // The symbol begins well left of the area, so this is negative: a marker is not clamped to the
    // area.
    EXPECT_NEAR(inArea.left, (whole.left - 0.7) / 0.3, 1e-9);
    EXPECT_NEAR(inArea.width, whole.width / 0.3, 1e-9);
    EXPECT_NEAR(inArea.y, (whole.y - 0.35) / 0.3, 1e-9);
    // Zone indexes past the zones found place nothing.
    const PartialBarcodeMarker outside = partialBarcodeMarker(scanner, 0, 500, 0, 0, 0, QRectF());
    EXPECT_EQ(outside.width, 0);
    // The bar in the view: 5 points high, its lower edge just under the row.
    const QRectF bar = markerRect(whole, QRectF(0, 0, 320, 240));
    EXPECT_DOUBLE_EQ(bar.height(), 5);
    EXPECT_DOUBLE_EQ(bar.left(), 320 * whole.left);
    EXPECT_DOUBLE_EQ(bar.bottom(), 240 * whole.y + 1);
}

TEST(VideoScanningGeometry, LaserTracesFlickerOnlyWhenWiderThanTheView)
{
    const QRectF bounds(0, 0, 640, 480);
    const struct {
        double laserWidth;
        std::uint32_t random;
        double x;
    } cases[] = {{960, 5, -5}, {960, 325, -5}, {960, 0, 0}, {640, 12345, 0}, {500, 7, 0}, {640.5, 9, 0}};
    // The shift is the random number modulo the spare width: 960 − 640 = 320, so 325 gives −5 just
    // as 5 does. At 640.5 less than one whole pixel is spare, and the trace stays at 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.laserWidth);
        const QPointF position = laserTracePosition(2, bounds, c.laserWidth, c.random, QRectF());
        EXPECT_DOUBLE_EQ(position.x(), c.x);
        EXPECT_DOUBLE_EQ(position.y(), std::rint(BKBarcodeScanner::rowFraction(2) * 480));
    }
    const QPointF inArea = laserTracePosition(0, bounds, 960, 1, QRectF(0.7, 0.35, 0.3, 0.3));
    EXPECT_DOUBLE_EQ(inArea.y(), std::rint((BKBarcodeScanner::rowFraction(0) - 0.35) / 0.3 * 480));
}
