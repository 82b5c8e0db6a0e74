/*
 * Fills a tool window with the preview of the pipeline's frames and lays a column of exclusive
 * camera buttons over it. After construction signals drive it: a new frame goes to the preview, a
 * changed device list rebuilds the buttons, a changed device marks its button again. Clicks and
 * closing go the other way, as requests to the controller. The controller is used without a null
 * test, from the constructor on, so it must exist first and stay alive while the panel is in use.
 */
#include "VideoScannerPanel.h"

#include "QUBarcodeVideoPreviewView.h"
#include "QUCameraButtonCell.h"
#include "VideoScanningController.h"
#include "VideoScanningGeometry.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>

VideoScannerPanel::VideoScannerPanel(VideoScanningController* controller, QWidget* parent)
    : QWidget(parent, Qt::Tool), controller_(controller)
{
    setObjectName(QStringLiteral("videoScannerPanel"));
    setWindowTitle(tr("Camera Scanner"));
    setAccessibleName(tr("Camera Scanner"));
    setMinimumSize(kMinimumContentSize);
    setMaximumSize(kMaximumContentSize);
    resize(kMaximumContentSize);

    preview_ = new QUBarcodeVideoPreviewView(this);
    preview_->setGeometry(rect());
    preview_->setGuideType(controller_->guideType());

    cameraList_ = new QWidget(this);
    cameraList_->setObjectName(QStringLiteral("availableCaptureDevicesMatrix"));
    cameraList_->setAccessibleName(tr("Cameras"));
    cameraLayout_ = new QVBoxLayout(cameraList_);
    cameraLayout_->setContentsMargins(6, 6, 6, 6);
    cameraLayout_->setSpacing(2);
    cameraGroup_ = new QButtonGroup(this);
    cameraGroup_->setExclusive(true);

    VideoScanningPipeline& pipeline = controller_->pipeline();
    connect(&pipeline, &VideoScanningPipeline::frameAvailable, this, &VideoScannerPanel::showNewFrame);
    connect(&pipeline, &VideoScanningPipeline::partialBarcodeFound, preview_,
            &QUBarcodeVideoPreviewView::setPartialBarcodeFound);
    // The pipeline is told to report partial barcodes only if the preview draws laser traces; the
    // answer is read once, here.
    pipeline.setReportsPartialBarcodes(preview_->showsLaserTraces());
    connect(controller_, &VideoScanningController::guideTypeChanged, preview_,
            &QUBarcodeVideoPreviewView::setGuideType);
    connect(controller_, &VideoScanningController::availableCaptureDevicesChanged, this,
            &VideoScannerPanel::rebuildCameraButtons);
    connect(controller_, &VideoScanningController::captureDeviceChanged, this, &VideoScannerPanel::markChosenCamera);
    rebuildCameraButtons();
}

VideoScannerPanel::~VideoScannerPanel() = default;

QList<QWidget*> VideoScannerPanel::cameraButtons() const
{
    QList<QWidget*> buttons;
    for (QAbstractButton* button : cameraGroup_->buttons())
        buttons.append(button);
    return buttons;
}

// Only the proposed width counts: 300 × 400 becomes 300 × 225 before snapping, and a width of 100
// is first raised to 160. The limits are applied again at the end, because snapping and rounding
// come after the first clamp.
QSize VideoScannerPanel::contentSizeForProposedSize(const QSize& proposed)
{
    const int width = std::clamp(proposed.width(), kMinimumContentSize.width(), kMaximumContentSize.width());
    const QSizeF fourByThree(width, width * 3.0 / 4.0);
    const QSizeF snapped = VideoScanningGeometry::snappedContentSize(QSizeF(kMaximumContentSize), fourByThree);
    return QSize(int(std::lround(snapped.width())), int(std::lround(snapped.height())))
        .expandedTo(kMinimumContentSize)
        .boundedTo(kMaximumContentSize);
}

void VideoScannerPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const QSize wanted = contentSizeForProposedSize(event->size());
    // On a visible window resize() delivers another resizeEvent before it returns. snapping_ makes
    // that inner call accept its size and do the layout, so the two cannot chase each other and
    // the outer call has nothing left to do.
    if (wanted != event->size() && !snapping_) {
        snapping_ = true;
        resize(wanted);
        snapping_ = false;
        return;
    }
    preview_->setGeometry(rect());
    cameraList_->adjustSize();
    cameraList_->move(0, 0);
    cameraList_->raise();
}

// Ignoring the event keeps Qt from hiding the window itself.
void VideoScannerPanel::closeEvent(QCloseEvent* event)
{
    // The window goes down when the default says so.
    event->ignore();
    controller_->setScannerUp(false);
}

void VideoScannerPanel::rebuildCameraButtons()
{
    // buttons() returns a list of its own, so taking buttons out of the group does not disturb the
    // loop.
    for (QAbstractButton* button : cameraGroup_->buttons()) {
        cameraGroup_->removeButton(button);
        delete button;
    }
    for (const CaptureDeviceInfo& device : controller_->availableCaptureDevices()) {
        auto* button = new QUCameraButtonCell(device.name, cameraList_);
        button->setProperty("captureDeviceUniqueId", device.uniqueId);
        cameraGroup_->addButton(button);
        cameraLayout_->addWidget(button);
        // Keeps the id and looks the device up at the time of the click; if it has left the list
        // by then, nothing happens.
        connect(button, &QAbstractButton::clicked, this, [this, id = device.uniqueId] {
            for (const CaptureDeviceInfo& candidate : controller_->availableCaptureDevices()) {
                if (candidate.uniqueId == id)
                    controller_->setCaptureDevice(candidate);
            }
        });
    }
    cameraList_->adjustSize();
    cameraList_->raise();
    markChosenCamera();
}

void VideoScannerPanel::markChosenCamera()
{
    const QString chosen = controller_->captureDevice().uniqueId;
    for (QAbstractButton* button : cameraGroup_->buttons()) {
        // The group is exclusive, so checking this button unchecks the previous one.
        if (button->property("captureDeviceUniqueId").toString() == chosen)
            button->setChecked(true);
    }
    // An exclusive group refuses to uncheck its checked button, so exclusivity is lifted for the
    // moment when no camera is chosen.
    if (chosen.isEmpty() && cameraGroup_->checkedButton()) {
        cameraGroup_->setExclusive(false);
        cameraGroup_->checkedButton()->setChecked(false);
        cameraGroup_->setExclusive(true);
    }
    preview_->update();
}

void VideoScannerPanel::showNewFrame()
{
    preview_->addNewGrayscaleVideoFrame(controller_->pipeline().latestFrame());
}
