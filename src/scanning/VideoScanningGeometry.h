#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <cstdint>

class BKBarcodeScanner;

// The arithmetic of the camera scanner's window and preview, in the
// preview's coordinates (origin top left, y down). Fractions are of the
// frame, or of its area of interest when one is set.
namespace VideoScanningGeometry {

// Guide types: a camera set to the barcode focus, any other camera, and
// the fixed-focus built-in camera whose corner alone is shown.
enum GuideType : int {
    FocusedCameraGuide = 0,
    UnfocusedCameraGuide = 1,
    Late2009iMacIntertnaliSightGuide = 2,
};

// What the guides of a type ask for: the part of the frame shown (empty:
// all of it) and the guide's size as fractions of that.
struct Guide {
    QRectF areaOfInterest;
    double widthFraction = 0;
    double heightFraction = 0;
};
Guide guideForType(int guideType);

// The guide's rectangle in a preview of `bounds`, rounded outward to
// whole points.
QRect focusGuideRect(const QRectF& bounds, int guideType);

// A candidate the decoder found on one of its rows, as fractions of the
// shown picture: its left edge, width and row; opacity 0 when there is
// nothing to show.
struct PartialBarcodeMarker {
    double left = 0;
    double width = 0;
    double y = 0;
    double opacity = 0;
    unsigned rowIndex = 0;
};
// The marker for the scanner's current row, from the delegate report
// (quiet zones i and j, pixel offsets a and b, badness x).
PartialBarcodeMarker partialBarcodeMarker(const BKBarcodeScanner& scanner, unsigned startingQuietZoneIndex,
                                          unsigned endingQuietZoneIndex, int startingQuietZoneOffset,
                                          int endingQuietZoneOffset, float barcodeBadness,
                                          const QRectF& areaOfInterest);
// The marker's bar in a preview of `bounds`.
QRectF markerRect(const PartialBarcodeMarker& marker, const QRectF& bounds);

// Where the laser trace of row `rowIndex` goes in a preview of `bounds`,
// for a trace image `laserWidth` wide: shifted left by `random` modulo the
// width the trace is wider than the view (no shift when it is not wider).
QPointF laserTracePosition(unsigned rowIndex, const QRectF& bounds, double laserWidth, std::uint32_t random,
                           const QRectF& areaOfInterest);

// The window's content size while the user drags it: near the largest
// size divided by a power of two (within 0.2 of a power of two in width),
// exactly that; otherwise as proposed.
QSizeF snappedContentSize(const QSizeF& maximum, const QSizeF& proposed);

}  // namespace VideoScanningGeometry
