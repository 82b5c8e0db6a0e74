#pragma once

#include "VideoScanningGeometry.h"

#include <QImage>
#include <QRectF>
#include <QWidget>

#include <array>
#include <random>

// The live picture of the camera scanner: the newest grey frame (only its
// area of interest for the camera that needs one), green guides showing
// where to hold the barcode, flickering laser traces over the five rows the
// decoder reads, and a cyan bar over the part of a row where the decoder
// found a candidate, the brighter the better the read.
class QUBarcodeVideoPreviewView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int guideType READ guideType WRITE setGuideType NOTIFY guideTypeChanged)
public:
    static inline const QString ShowLaserTracesPreferenceName = QStringLiteral("showVideoBarcodeLaserTraces");
    static constexpr int kRows = 5;

    // Reads "showVideoBarcodeLaserTraces" once: without traces there are no
    // traces and no markers at all.
    explicit QUBarcodeVideoPreviewView(QWidget* parent = nullptr);
    ~QUBarcodeVideoPreviewView() override;

    int guideType() const { return guideType_; }
    void setGuideType(int guideType);
    QRectF areaOfInterestRectangle() const { return areaOfInterest_; }

    // A new frame to show; the traces move.
    void addNewGrayscaleVideoFrame(const QImage& frame);
    // A candidate marker from the decoder (opacity 0 or no width hides it).
    void setPartialBarcodeFound(const VideoScanningGeometry::PartialBarcodeMarker& marker);

    bool showsLaserTraces() const { return showLaserTraces_; }
    QImage currentFrame() const { return frame_; }
    QRect focusGuideRect() const { return guideRect_; }
    QImage focusGuideImage() const { return guideImage_; }
    // Times the guide picture was drawn anew (a move alone does not count).
    int focusGuideDrawCount() const { return guideDrawCount_; }
    // The markers' bars and opacities, by row.
    QRectF markerRect(int row) const { return markers_.at(std::size_t(row)).rect; }
    double markerOpacity(int row) const { return markers_.at(std::size_t(row)).opacity; }
    QPointF laserTracePosition(int row) const { return lasers_.at(std::size_t(row)); }
    QImage laserImage() const { return laserImage_; }

    QSize sizeHint() const override { return QSize(640, 480); }

signals:
    void guideTypeChanged(int guideType);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Marker {
        QRectF rect;
        double opacity = 0;
    };

    void repositionFocusGuides();
    void repositionLaserTraces();
    void hideMarkers();
    void showLaserTracesChanged();

    int guideType_ = 0;
    QRectF areaOfInterest_;
    bool showLaserTraces_ = true;
    QImage frame_;
    QImage laserImage_;
    QImage guideImage_;
    QRect guideRect_;
    int guideDrawCount_ = 0;
    std::array<Marker, kRows> markers_{};
    std::array<QPointF, kRows> lasers_{};
    std::minstd_rand random_;
};
