#pragma once

#include "CaptureDeviceInfo.h"
#include "Error.h"
#include "VideoScanningPipeline.h"

#include <QObject>
#include <QPointer>
#include <QString>

class CaptureDevices;
class UserDefaults;

// The camera scanner without its window: whether it is up (a user default,
// so that it comes back at the next launch), which camera is chosen and
// whether it runs. Video runs only while the scanner is up, a camera is
// chosen and the application is active; cameras come and go freely, and
// another takes over when the chosen one goes. Accepted codes come out of
// codeRead() on the controller's thread.
class VideoScanningController : public QObject {
    Q_OBJECT
public:
    static inline const QString VideoBarcodeScannerIsUpUserDefaultsKey = QStringLiteral("videoBarcodeScannerIsUp");
    static inline const QString VideoBarcodeScannerDeviceUniqueIDUserDefaultsKey =
        QStringLiteral("videoBarcodeScannerDeviceUniqueID");
    // The blur the decoder models for a camera focused on barcodes and for
    // the built-in camera whose lens is fixed far.
    static constexpr unsigned kFocusedBlurKernelExtent = 6;
    static constexpr unsigned kFixedFocusBuiltInBlurKernelExtent = 8;

    static void registerDefaults(UserDefaults& defaults);

    // Neither is owned; both must outlive the controller. An open scanner
    // (the default set) opens on the next pass of the event loop.
    VideoScanningController(CaptureDevices* devices, UserDefaults* defaults, QObject* parent = nullptr);
    ~VideoScanningController() override;

    VideoScanningPipeline& pipeline() { return pipeline_; }

    bool isScannerUp() const;
    // Opening and closing the scanner everywhere goes through the default.
    void setScannerUp(bool up);

    CaptureDeviceInfoList availableCaptureDevices() const { return available_; }
    CaptureDeviceInfo captureDevice() const { return captureDevice_; }
    // Chooses the camera (saved as the user's choice when not null) and runs
    // it when the application is active.
    void setCaptureDevice(const CaptureDeviceInfo& device);
    // The saved camera when it is connected and free, else the first listed.
    void openDefaultCaptureDevice();

    bool isApplicationActive() const { return applicationActive_; }
    void setApplicationActive(bool active);
    bool isRunning() const { return pipeline_.isRunning(); }

    int guideType() const { return guideType_; }
    // The machine's model name, for the built-in camera check (by default
    // read from the firmware's tables).
    void setMachineProductName(const QString& name) { machineProductName_ = name; }

signals:
    void scannerOpened();
    void scannerClosed();
    void availableCaptureDevicesChanged();
    void captureDeviceChanged();
    void guideTypeChanged(int guideType);
    void videoStarted();
    void videoStopped();
    void codeRead(const QString& code, qint64 capturedNanoseconds);
    // A failure the user should see (a camera that cannot be opened or
    // sends what cannot be read); video is stopped.
    void errorOccurred(const Error& error);

private:
    void scannerDefaultChanged();
    void chosenCameraChanged();
    void openScanner();
    void closeScanner();
    bool startVideo(Error* error);
    void startVideoOrReport();
    void stopVideo();
    void refreshAvailableCaptureDevices();
    void deviceConnected(const CaptureDeviceInfo& device);
    void deviceDisconnected(const CaptureDeviceInfo& device);
    void streamEnded(const Error& error);
    void setGuideType(int guideType);
    void replaceCaptureDevice(const CaptureDeviceInfo& device);

    QPointer<CaptureDevices> devices_;
    UserDefaults* defaults_;
    VideoScanningPipeline pipeline_;
    CaptureDeviceInfoList available_;
    CaptureDeviceInfo captureDevice_;
    bool applicationActive_ = true;
    bool open_ = false;
    int guideType_ = 0;
    QString machineProductName_;
};
