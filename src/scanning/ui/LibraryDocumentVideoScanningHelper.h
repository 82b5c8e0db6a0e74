#pragma once

#include "LibraryDocumentHelper.h"
#include "SpeechAudio.h"
#include "VideoScannerPanel.h"

#include <QPointer>

#include <memory>

class CaptureDevices;
class VideoScanningController;

// The document helper that makes a camera a barcode scanner: it keeps the
// camera scanner's window (opened and closed through the user default
// "videoBarcodeScannerIsUp"), follows the application's activation, and
// hands each code the camera reads to the document, with a beep.
class LibraryDocumentVideoScanningHelper : public LibraryDocumentHelper {
    Q_OBJECT
public:
    // Shows or hides the camera scanner; enabled while a camera is listed.
    static inline const QString ToggleVideoScanningAction = QStringLiteral("toggleVideoScanning:");

    // The machine's cameras (and recordings), unless a list is given (not
    // owned; it must outlive the helper).
    explicit LibraryDocumentVideoScanningHelper(CaptureDevices* devices = nullptr, QObject* parent = nullptr);
    ~LibraryDocumentVideoScanningHelper() override;

    VideoScanningController* controller() const { return controller_.get(); }
    // The window, once the scanner has been opened.
    VideoScannerPanel* window() const { return window_; }

    bool validateUserInterfaceItem(const QString& action) const override;
    void invalidate() override;

    // The sound played for each code read (16-bit mono PCM from a WAV file);
    // false when the data is no such file.
    static bool readWave(const QByteArray& data, SpeechAudio* audio);

signals:
    // A code was read and handed to the document.
    void codeHandedToDocument(const QString& code, qint64 capturedNanoseconds);

private:
    void openWindow();
    void closeWindow();
    void codeRead(const QString& code, qint64 capturedNanoseconds);
    void beep();

    std::unique_ptr<CaptureDevices> ownDevices_;
    std::unique_ptr<VideoScanningController> controller_;
    QPointer<VideoScannerPanel> window_;
    std::shared_ptr<const SpeechAudio> beep_;
};
