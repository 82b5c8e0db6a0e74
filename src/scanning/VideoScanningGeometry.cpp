/*
 * Computes where the guide, the candidate marker and the laser trace go in the preview, and which
 * size the window snaps to. Nothing is kept between calls. Positions start as fractions of the
 * whole frame; when an area of interest is shown, its origin is subtracted and the result divided
 * by its size, and only then is it scaled to the preview's bounds. Lengths are divided without the
 * subtraction.
 */
#include "VideoScanningGeometry.h"

#include "BKBarcodeScanner.h"

#include <algorithm>
#include <cmath>

namespace VideoScanningGeometry {

Guide guideForType(int guideType)
{
    switch (guideType) {
    case FocusedCameraGuide:
        return {QRectF(), 0.4, 0.36};
    case Late2009iMacIntertnaliSightGuide:
        return {QRectF(0.7, 0.35, 0.3, 0.3), 0.15, 0.14};
    // Any type without a case of its own gets the guide of an unfocused camera.
    default:
        return {QRectF(), 0.32, 0.31};
    }
}

QRect focusGuideRect(const QRectF& bounds, int guideType)
{
    const Guide guide = guideForType(guideType);
    double widthFraction = guide.widthFraction;
    double heightFraction = guide.heightFraction;
    if (!guide.areaOfInterest.isEmpty()) {
        // The guide's fractions count the whole frame here, so they grow when only a part is
        // shown. For the built-in camera 0.15 / 0.3 gives half the width: a preview 300 wide
        // starting at 0 has its guide from 75 to 225.
        widthFraction /= guide.areaOfInterest.width();
        heightFraction /= guide.areaOfInterest.height();
    }
    const QRectF inset =
        bounds.adjusted(bounds.width() * (1 - widthFraction) / 2, bounds.height() * (1 - heightFraction) / 2,
                        -bounds.width() * (1 - widthFraction) / 2, -bounds.height() * (1 - heightFraction) / 2);
    // Rounded outward to whole points.
    const int left = int(std::floor(inset.left()));
    const int top = int(std::floor(inset.top()));
    const int right = int(std::ceil(inset.right()));
    const int bottom = int(std::ceil(inset.bottom()));
    return QRect(left, top, std::max(0, right - left), std::max(0, bottom - top));
}

PartialBarcodeMarker partialBarcodeMarker(const BKBarcodeScanner& scanner, unsigned startingQuietZoneIndex,
                                          unsigned endingQuietZoneIndex, int startingQuietZoneOffset,
                                          int endingQuietZoneOffset, float barcodeBadness, const QRectF& areaOfInterest)
{
    const BKBarcodeScanner::LineInfo& line = scanner.currentLineInfo();
    PartialBarcodeMarker marker;
    marker.rowIndex = line.rowToScanIndex;
    marker.y = BKBarcodeScanner::rowFraction(line.rowToScanIndex);
    // Indexes past the zones found (a report of nothing) give no bar.
    const unsigned zones = std::min<unsigned>(line.quietZoneCount, BKBarcodeScanner::kMaximumQuietZones + 1);
    const double samples = line.sampleCount > 0 ? double(line.sampleCount) : 640.0;
    if (startingQuietZoneIndex < zones && endingQuietZoneIndex < zones) {
        const auto& start = line.quietZones[startingQuietZoneIndex];
        const double endOfStart = double(start.location) + double(start.length);
        const double startOfEnd = double(line.quietZones[endingQuietZoneIndex].location);
        // The bar reaches past the gap between the zones by 5/95 of it on each side. With the
        // first zone ending at 100 and the second starting at 290, guard is 10; without offsets
        // the bar runs from 90 to 300, a width of 210 samples.
        const double guard = (startOfEnd - endOfStart) / 95.0 * 5.0;
        marker.left = (endOfStart - guard + startingQuietZoneOffset) / samples;
        marker.width = (startOfEnd + guard + endingQuietZoneOffset) / samples - marker.left;
    }
    if (!areaOfInterest.isEmpty()) {
        marker.y = (marker.y - areaOfInterest.y()) / areaOfInterest.height();
        marker.left = (marker.left - areaOfInterest.x()) / areaOfInterest.width();
        marker.width = marker.width / areaOfInterest.width();
    }
    const double accepted = scanner.deconvolvedBarcodeAcceptedSingleReadBadness();
    // Opacity falls evenly from 1 at badness 0 to 0 at twice the accepted badness. With 10
    // accepted, a badness of 5 gives (20 - 5) / 20 = 0.75.
    marker.opacity = accepted > 0 ? std::max(0.0, 2 * accepted - double(barcodeBadness)) / (2 * accepted) : 0.0;
    if (!std::isfinite(marker.opacity))
        marker.opacity = 0;
    return marker;
}

QRectF markerRect(const PartialBarcodeMarker& marker, const QRectF& bounds)
{
    // A 5-point bar whose lower edge sits just below the row read.
    return QRectF(bounds.x() + bounds.width() * marker.left, bounds.height() * marker.y - 4,
                  bounds.width() * marker.width, 5);
}

QPointF laserTracePosition(unsigned rowIndex, const QRectF& bounds, double laserWidth, std::uint32_t random,
                           const QRectF& areaOfInterest)
{
    double y = BKBarcodeScanner::rowFraction(rowIndex);
    if (!areaOfInterest.isEmpty())
        y = (y - areaOfInterest.y()) / areaOfInterest.height();
    const double spare = std::trunc(laserWidth - bounds.width());
    // A trace no wider than the view has no room to flicker: it stays put.
    const double x = spare >= 1 ? -double(random % std::uint32_t(spare)) : 0.0;
    return QPointF(x, std::rint(y * bounds.height()));
}

QSizeF snappedContentSize(const QSizeF& maximum, const QSizeF& proposed)
{
    // Written as negations so that NaN is turned away too.
    if (!(proposed.width() > 0) || !(maximum.width() > 0))
        return proposed;
    const double octaves = std::log2(maximum.width() / proposed.width());
    // Clamped at 0, so a size slightly above the maximum snaps back to it and is never doubled.
    const double k = std::max(0.0, std::round(octaves));
    // With a maximum of 1280 x 960, a width of 700 is 0.87 octaves down, within 0.2 of 1, and
    // becomes 640 x 480. A width of 900 is 0.51 down and stays as proposed.
    if (std::abs(octaves - k) > 0.2)
        return proposed;
    const double divisor = std::exp2(k);
    return QSizeF(maximum.width() / divisor, maximum.height() / divisor);
}

}  // namespace VideoScanningGeometry
