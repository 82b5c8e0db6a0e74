/*
 * Paints its layers from the back: black, the frame stretched over the whole view, the traces and
 * marker bars, and the guides. The other methods keep the state ready and ask for a repaint, so
 * paintEvent() only draws. The guide type decides both the part of the frame cut out and where the
 * guides go. Traces move with each new frame, markers stay until replaced or hidden, and both
 * depend on showLaserTraces_, which follows the user default while the view lives.
 */
#include "QUBarcodeVideoPreviewView.h"

#include "UserDefaults.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

#include <chrono>
#include <cmath>

namespace {

// The trace: a thin red beam fading out at both ends, wider than the
// largest view so that it can flicker sideways.
QImage makeLaserImage()
{
    QImage image(960, 7, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    QLinearGradient across(0, 0, image.width(), 0);
    across.setColorAt(0.0, QColor(255, 0, 0, 0));
    across.setColorAt(0.15, QColor(255, 40, 40, 255));
    across.setColorAt(0.85, QColor(255, 40, 40, 255));
    across.setColorAt(1.0, QColor(255, 0, 0, 0));
    // A full-strength line in row 3, then rows 1 to 5 over it at 35 per cent for a soft glow.
    painter.fillRect(QRect(0, 3, image.width(), 1), across);
    painter.setOpacity(0.35);
    painter.fillRect(QRect(0, 1, image.width(), 5), across);
    return image;
}

}  // namespace

QUBarcodeVideoPreviewView::QUBarcodeVideoPreviewView(QWidget* parent)
    : QWidget(parent), random_(std::uint32_t(std::chrono::steady_clock::now().time_since_epoch().count()))
{
    setObjectName(QStringLiteral("barcodeVideoPreviewView"));
    setAccessibleName(tr("Camera Picture"));
    // Qt does not clear the background under this attribute, so paintEvent() must cover the whole
    // view; its black fill does.
    setAttribute(Qt::WA_OpaquePaintEvent);
    UserDefaults& defaults = UserDefaults::standard();
    // Registered before the first read, so that traces are on when the user has set nothing.
    defaults.registerDefaults({{ShowLaserTracesPreferenceName, true}});
    showLaserTracesChanged();
    // The preference takes effect at once, on a preview already showing.
    defaults.observe(ShowLaserTracesPreferenceName, this, [this] { showLaserTracesChanged(); });
    repositionFocusGuides();
}

void QUBarcodeVideoPreviewView::showLaserTracesChanged()
{
    showLaserTraces_ = UserDefaults::standard().boolForKey(ShowLaserTracesPreferenceName);
    if (showLaserTraces_) {
        // The image must exist before the traces are placed, as its width enters into their
        // positions.
        if (laserImage_.isNull())
            laserImage_ = makeLaserImage();
        repositionLaserTraces();
    } else {
        // Otherwise old bars would show again once traces are switched back on.
        hideMarkers();
    }
    update();
}

QUBarcodeVideoPreviewView::~QUBarcodeVideoPreviewView() = default;

void QUBarcodeVideoPreviewView::setGuideType(int guideType)
{
    if (guideType == guideType_)
        return;
    guideType_ = guideType;
    // A frame already held keeps its old cut until the next one comes.
    areaOfInterest_ = VideoScanningGeometry::guideForType(guideType).areaOfInterest;
    repositionFocusGuides();
    update();
    emit guideTypeChanged(guideType);
}

void QUBarcodeVideoPreviewView::addNewGrayscaleVideoFrame(const QImage& frame)
{
    // Done first, so that the traces move even when the frame is null.
    repositionLaserTraces();
    if (frame.isNull() || areaOfInterest_.isEmpty()) {
        frame_ = frame;
    } else {
        const QRectF area = areaOfInterest_;
        // The area is given in fractions of the frame: an x of 0.25 in a 640-pixel width starts
        // the cut at column 160.
        const auto scaled = [](int size, double fraction) { return int(std::lround(size * fraction)); };
        frame_ = frame.copy(QRect(scaled(frame.width(), area.x()), scaled(frame.height(), area.y()),
                                  scaled(frame.width(), area.width()), scaled(frame.height(), area.height())));
    }
    update();
}

void QUBarcodeVideoPreviewView::setPartialBarcodeFound(const VideoScanningGeometry::PartialBarcodeMarker& marker)
{
    // Rows run from 0 to 4; a marker for another row is ignored, as it would index past the array.
    if (!showLaserTraces_ || marker.rowIndex >= unsigned(kRows))
        return;
    Marker& shown = markers_[marker.rowIndex];
    if (marker.opacity > 0 && marker.width > 0) {
        shown.rect = VideoScanningGeometry::markerRect(marker, QRectF(rect()));
        shown.opacity = marker.opacity;
    } else {
        shown.opacity = 0;
    }
    update();
}

void QUBarcodeVideoPreviewView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    repositionFocusGuides();
    repositionLaserTraces();
    // Bars placed for the old size would sit in the wrong place.
    hideMarkers();
}

void QUBarcodeVideoPreviewView::hideMarkers()
{
    for (Marker& marker : markers_)
        marker.opacity = 0;
}

void QUBarcodeVideoPreviewView::repositionLaserTraces()
{
    if (!showLaserTraces_)
        return;
    for (int row = 0; row < kRows; ++row)
        lasers_[std::size_t(row)] = VideoScanningGeometry::laserTracePosition(
            unsigned(row), QRectF(rect()), laserImage_.width(), std::uint32_t(random_()), areaOfInterest_);
}

void QUBarcodeVideoPreviewView::repositionFocusGuides()
{
    const QRect guide = VideoScanningGeometry::focusGuideRect(QRectF(rect()), guideType_);
    // The picture depends on the size alone, so with the size unchanged moving it is enough.
    if (!guideImage_.isNull() && guideImage_.size() == guide.size()) {
        guideRect_ = guide;
        return;
    }
    guideRect_ = guide;
    const int w = guide.width();
    const int h = guide.height();
    if (w <= 0 || h <= 0) {
        guideImage_ = QImage();
        return;
    }
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    const QColor green(0, 255, 0);
    // Two brackets.
    for (const QRect& bar : {QRect(0, 0, 10, 1), QRect(0, 0, 2, h), QRect(0, h - 1, 10, 1), QRect(w - 10, 0, 10, 1),
                             QRect(w - 2, 0, 2, h), QRect(w - 10, h - 1, 10, 1)})
        painter.fillRect(bar, green);
    // Three arrows pointing in from each side.
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(green, 1));
    // For h = 100 the step is 16 and the middle 50.5, giving arrows at 34.5, 50.5 and 66.5; the
    // half pixel centres the 1-pixel pen on a pixel row.
    const double step = std::trunc(h / 6.0);
    const double middle = std::rint(h * 0.5) + 0.5;
    for (const double y : {middle - step, middle, middle + step}) {
        QPainterPath arrows;
        arrows.moveTo(10, y);
        arrows.lineTo(2, y);
        arrows.moveTo(6, y - 3);
        arrows.lineTo(2, y);
        arrows.lineTo(6, y + 3);
        arrows.moveTo(w - 10, y);
        arrows.lineTo(w - 2, y);
        arrows.moveTo(w - 6, y - 3);
        arrows.lineTo(w - 2, y);
        arrows.lineTo(w - 6, y + 3);
        painter.drawPath(arrows);
    }
    // Painting ends before the image is shared with guideImage_; copying an image still being
    // painted would duplicate its pixels.
    painter.end();
    guideImage_ = image;
    ++guideDrawCount_;
}

void QUBarcodeVideoPreviewView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (!frame_.isNull())
        painter.drawImage(QRectF(rect()), frame_);
    // Traces, bars and guides lighten the picture, never darken it.
    painter.setCompositionMode(QPainter::CompositionMode_Lighten);
    if (showLaserTraces_) {
        // A position is the left end of the beam's middle line, so the 7-pixel image is moved up
        // by 3.5.
        for (const QPointF& position : lasers_)
            painter.drawImage(position - QPointF(0, laserImage_.height() / 2.0), laserImage_);
        for (const Marker& marker : markers_) {
            if (marker.opacity <= 0)
                continue;
            painter.setOpacity(marker.opacity);
            painter.fillRect(marker.rect, QColor(0, 255, 255));
        }
    }
    if (!guideImage_.isNull()) {
        // Set anew because the last marker drawn leaves its own opacity on the painter.
        painter.setOpacity(0.5);
        painter.drawImage(guideRect_.topLeft(), guideImage_);
    }
}
