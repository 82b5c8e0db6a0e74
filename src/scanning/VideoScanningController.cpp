/*
 * Keeps the camera in step with the saved defaults, the application's active state and the cameras
 * that come and go. Opening leads through openDefaultCaptureDevice(), which picks a camera, to
 * startVideo(), which configures and starts the pipeline. Changes of the defaults are handled on a
 * later pass of the event loop, the other events at once. Wherever the camera changes, stopVideo()
 * runs before replaceCaptureDevice(), so the pipeline does not go on with a camera that
 * captureDevice_ no longer names.
 */
#include "VideoScanningController.h"

#include "CameraModel.h"
#include "CaptureDevices.h"
#include "CaptureStream.h"
#include "UserDefaults.h"
#include "VideoScanningLogging.h"

#include <QTimer>

void VideoScanningController::registerDefaults(UserDefaults& defaults)
{
    defaults.registerDefaults({{VideoBarcodeScannerIsUpUserDefaultsKey, false}});
}

VideoScanningController::VideoScanningController(CaptureDevices* devices, UserDefaults* defaults, QObject* parent)
    : QObject(parent), devices_(devices), defaults_(defaults), machineProductName_(CameraModel::machineProductName())
{
    registerDefaults(*defaults_);
    connect(devices_, &CaptureDevices::deviceConnected, this, &VideoScanningController::deviceConnected);
    connect(devices_, &CaptureDevices::deviceDisconnected, this, &VideoScanningController::deviceDisconnected);
    connect(&pipeline_, &VideoScanningPipeline::codeRead, this, &VideoScanningController::codeRead);
    connect(&pipeline_, &VideoScanningPipeline::streamEnded, this, &VideoScanningController::streamEnded);
    // The list is filled before any camera is chosen, because openDefaultCaptureDevice() falls
    // back on it.
    refreshAvailableCaptureDevices();
    defaults_->observe(VideoBarcodeScannerIsUpUserDefaultsKey, this, [this] { scannerDefaultChanged(); });
    defaults_->observe(VideoBarcodeScannerDeviceUniqueIDUserDefaultsKey, this, [this] { chosenCameraChanged(); });
    // The initial value counts as a change: an open scanner comes back.
    scannerDefaultChanged();
}

VideoScanningController::~VideoScanningController()
{
    // Stops the pipeline directly rather than through stopVideo(), so no videoStopped() is emitted
    // from a controller being destroyed.
    pipeline_.stop();
}

bool VideoScanningController::isScannerUp() const
{
    return defaults_->boolForKey(VideoBarcodeScannerIsUpUserDefaultsKey);
}

void VideoScanningController::setScannerUp(bool up)
{
    defaults_->setBool(VideoBarcodeScannerIsUpUserDefaultsKey, up);
}

void VideoScanningController::scannerDefaultChanged()
{
    // On the next pass of the event loop, after whoever set it is done.
    QTimer::singleShot(0, this, [this] {
        // The default is read when the timer fires, not when it was queued. If it is set and
        // cleared within one pass, both calls find it cleared and nothing opens in between.
        if (isScannerUp())
            openScanner();
        else
            closeScanner();
    });
}

void VideoScanningController::chosenCameraChanged()
{
    // Our own choice is saved before the camera changes: on the next pass
    // of the event loop it names the camera in use and nothing happens.
    QTimer::singleShot(0, this, [this] {
        // A closed scanner needs no switch: the saved choice is read again when it opens.
        if (!open_)
            return;
        const QString chosen = defaults_->stringForKey(VideoBarcodeScannerDeviceUniqueIDUserDefaultsKey);
        if (chosen.isEmpty() || chosen == captureDevice_.uniqueId)
            return;
        // A camera that is not connected is taken when it comes; until
        // then the one in use goes on, and the choice stays as it is.
        if (!devices_ || devices_->deviceWithUniqueId(chosen).isNull()) {
            qCInfo(lcVideoScanning).noquote() << "The chosen camera" << chosen << "is not connected";
            return;
        }
        openDefaultCaptureDevice();
    });
}

void VideoScanningController::openScanner()
{
    // This also runs for a scanner that is already open, for instance when the application becomes
    // active without a camera. The signal is then left out, but a camera is still looked for.
    const bool wasOpen = open_;
    open_ = true;
    if (!wasOpen)
        emit scannerOpened();
    openDefaultCaptureDevice();
}

void VideoScanningController::closeScanner()
{
    // At launch with the default unset this runs on a scanner that never opened; each step then
    // finds nothing to do and no signal goes out.
    stopVideo();
    replaceCaptureDevice({});
    if (open_) {
        open_ = false;
        emit scannerClosed();
    }
}

void VideoScanningController::setApplicationActive(bool active)
{
    if (applicationActive_ == active)
        return;
    applicationActive_ = active;
    if (!active) {
        // The camera runs only while the application is in front.
        stopVideo();
    } else if (isScannerUp()) {
        if (!captureDevice_.isNull())
            startVideoOrReport();
        else
            openScanner();
    }
}

void VideoScanningController::openDefaultCaptureDevice()
{
    const CaptureDeviceInfo saved = devices_
        ? devices_->deviceWithUniqueId(defaults_->stringForKey(VideoBarcodeScannerDeviceUniqueIDUserDefaultsKey))
        : CaptureDeviceInfo();
    // The saved camera is already running, so restarting it would only interrupt the picture.
    if (!saved.isNull() && saved == captureDevice_ && isRunning())
        return;
    if (!saved.isNull()) {
        if (!applicationActive_) {
            // While the application is inactive, setCaptureDevice() records the camera without
            // starting it; setApplicationActive() starts it later.
            setCaptureDevice(saved);
            return;
        }
        // These steps are taken here rather than through setCaptureDevice(), which would report
        // every failure at once. The error has to be looked at first, since a busy camera leads to
        // another one and any other failure ends the attempt.
        stopVideo();
        replaceCaptureDevice(saved);
        Error error;
        if (startVideo(&error))
            return;
        if (error.domain() != CaptureStream::ErrorDomain || error.code() != CaptureStream::DeviceBusyError) {
            emit errorOccurred(error);
            return;
        }
        // In use by another application: the first other camera instead.
        qCInfo(lcVideoScanning).noquote() << "The saved camera" << saved.name << "is in use; another is chosen";
    }
    for (const CaptureDeviceInfo& device : std::as_const(available_)) {
        if (device.uniqueId != saved.uniqueId) {
            setCaptureDevice(device);
            return;
        }
    }
    // A busy saved camera with no other beside it stays in captureDevice_, so the next activation
    // tries it again.
    if (saved.isNull())
        setCaptureDevice({});
}

void VideoScanningController::setCaptureDevice(const CaptureDeviceInfo& device)
{
    // The same camera is passed over when there is nothing to start: it is null, already running,
    // or the application is inactive. The same camera standing still in an active application goes
    // on and is started again.
    if (device == captureDevice_ && (device.isNull() || isRunning() || !applicationActive_))
        return;
    if (!device.isNull())
        defaults_->setValue(VideoBarcodeScannerDeviceUniqueIDUserDefaultsKey, device.uniqueId);
    stopVideo();
    replaceCaptureDevice(device);
    if (!captureDevice_.isNull() && applicationActive_)
        startVideoOrReport();
}

void VideoScanningController::replaceCaptureDevice(const CaptureDeviceInfo& device)
{
    if (device == captureDevice_)
        return;
    captureDevice_ = device;
    emit captureDeviceChanged();
}

void VideoScanningController::startVideoOrReport()
{
    Error error;
    // startVideo() also returns false when no camera is chosen, leaving the error unset; that is
    // no failure to report.
    if (!startVideo(&error) && error)
        emit errorOccurred(error);
}

bool VideoScanningController::startVideo(Error* error)
{
    if (isRunning())
        return true;
    stopVideo();
    if (captureDevice_.isNull())
        return false;
    qCInfo(lcVideoScanning).noquote() << QStringLiteral("modelIdentifierString %1, self.captureDevice.uniqueID %2")
                                             .arg(machineProductName_, captureDevice_.uniqueId);
    const bool builtIn = CameraModel::isFixedFocusBuiltInCamera(machineProductName_, captureDevice_);
    // The blur and the area of interest are set before the pipeline starts, so the first frame is
    // already read with the values for this camera.
    pipeline_.setBlurKernelExtent(builtIn ? kFixedFocusBuiltInBlurKernelExtent : kFocusedBlurKernelExtent);
    if (builtIn) {
        qCInfo(lcVideoScanning) << "guideType QUBarcodeVideoPreviewViewGuideTypeLate2009iMacIntertnaliSight";
        pipeline_.setAreaOfInterest(
            VideoScanningGeometry::guideForType(VideoScanningGeometry::Late2009iMacIntertnaliSightGuide)
                .areaOfInterest);
    } else {
        // Clears the area that an earlier built-in camera may have left in the pipeline; otherwise
        // only that corner of the new picture would be read.
        pipeline_.setAreaOfInterest({});
    }
    if (!pipeline_.start(std::make_unique<CaptureStream>(captureDevice_), error))
        return false;
    // Set before videoStarted(), so its receivers already find the right guide. A failed start
    // leaves the guide as it was.
    setGuideType(builtIn                                  ? VideoScanningGeometry::Late2009iMacIntertnaliSightGuide
                     : pipeline_.focusedAtFixedDistance() ? VideoScanningGeometry::FocusedCameraGuide
                                                          : VideoScanningGeometry::UnfocusedCameraGuide);
    emit videoStarted();
    return true;
}

void VideoScanningController::stopVideo()
{
    // Silent when nothing runs, so callers need not check first.
    if (!pipeline_.isRunning())
        return;
    pipeline_.stop();
    emit videoStopped();
}

void VideoScanningController::setGuideType(int guideType)
{
    // guideType_ begins as 0, which is FocusedCameraGuide. A first camera of that type therefore
    // gives no signal, and a view has to read guideType() for its initial state.
    if (guideType_ == guideType)
        return;
    guideType_ = guideType;
    emit guideTypeChanged(guideType);
}

void VideoScanningController::refreshAvailableCaptureDevices()
{
    const CaptureDeviceInfoList devices = devices_ ? devices_->devices() : CaptureDeviceInfoList();
    // An unchanged list gives no signal, so this can be called on every device event.
    if (devices == available_)
        return;
    available_ = devices;
    emit availableCaptureDevicesChanged();
}

void VideoScanningController::deviceConnected(const CaptureDeviceInfo& device)
{
    refreshAvailableCaptureDevices();
    if (!isScannerUp())
        return;
    // The camera the user chose, coming while another stands in for it,
    // takes over.
    const bool chosen = device.uniqueId != captureDevice_.uniqueId
        && device.uniqueId == defaults_->stringForKey(VideoBarcodeScannerDeviceUniqueIDUserDefaultsKey);
    // A newcomer that is not the saved choice leaves a running camera alone. When nothing runs,
    // any arrival is a reason to try again.
    if (!isRunning() || chosen)
        openDefaultCaptureDevice();
}

void VideoScanningController::deviceDisconnected(const CaptureDeviceInfo& device)
{
    refreshAvailableCaptureDevices();
    if (device.uniqueId != captureDevice_.uniqueId)
        return;  // another camera went: the chosen one runs on
    stopVideo();
    replaceCaptureDevice({});
    if (!available_.isEmpty() && isScannerUp())
        openDefaultCaptureDevice();
}

void VideoScanningController::streamEnded(const Error& error)
{
    // captureDevice_ stays set, which is how deviceDisconnected() recognizes the camera when its
    // removal is reported.
    stopVideo();
    // A camera that was unplugged is followed by its udev removal, which
    // chooses another; anything else the user is told.
    if (error.domain() == CaptureStream::ErrorDomain && error.code() == CaptureStream::DeviceGoneError)
        return;
    emit errorOccurred(error);
}
