#pragma once

#include <QWidget>

class QButtonGroup;
class QUBarcodeVideoPreviewView;
class QVBoxLayout;
class VideoScanningController;

// The camera scanner's window: the live picture, 4:3 from 160 × 120 to
// 640 × 480, snapping to the exact halves and quarters while it is
// dragged near them, with the list of cameras over its top left corner.
// Closing it takes the scanner down (through the user default).
class VideoScannerPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize kMinimumContentSize{160, 120};
    static constexpr QSize kMaximumContentSize{640, 480};

    explicit VideoScannerPanel(VideoScanningController* controller, QWidget* parent = nullptr);
    ~VideoScannerPanel() override;

    QUBarcodeVideoPreviewView* previewView() const { return preview_; }
    // The camera buttons, in the list's order.
    QList<QWidget*> cameraButtons() const;

    // The content size for a size the user drags to: 4:3 within the
    // limits, snapped near the halves.
    static QSize contentSizeForProposedSize(const QSize& proposed);

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuildCameraButtons();
    void markChosenCamera();
    void showNewFrame();

    VideoScanningController* controller_;
    QUBarcodeVideoPreviewView* preview_ = nullptr;
    QWidget* cameraList_ = nullptr;
    QVBoxLayout* cameraLayout_ = nullptr;
    QButtonGroup* cameraGroup_ = nullptr;
    bool snapping_ = false;
};
