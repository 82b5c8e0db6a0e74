#pragma once

#include "BKBarcodeScanner.h"
#include "CaptureStream.h"
#include "Error.h"
#include "FrameMailbox.h"
#include "GreyFrame.h"
#include "VideoScanningGeometry.h"

#include <QImage>
#include <QObject>
#include <QRectF>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// The road of camera frames to codes: the capture thread converts each frame
// and posts it to a one-slot mailbox; a decode worker reads the newest frame
// with the barcode scanner (under its lock); codes, the preview's newest
// picture and the decoder's candidate markers reach the owner's thread by
// queued calls, so neither thread ever waits for the window.
class VideoScanningPipeline : public QObject {
    Q_OBJECT
public:
    // Reads one frame; the default reads it with scanner(). Called on the
    // decode worker with the scanner locked.
    using Decoder = std::function<QString(const GreyFrame& frame, BKBarcodeScannerDelegateProtocol* delegate)>;

    struct Counts {
        std::uint64_t captured = 0;
        std::uint64_t decoded = 0;
        std::uint64_t dropped = 0;
    };

    explicit VideoScanningPipeline(QObject* parent = nullptr);
    ~VideoScanningPipeline() override;

    BKBarcodeScanner& scanner() { return scanner_; }
    // Sets the scanner's blur kernel extent under its lock.
    void setBlurKernelExtent(unsigned extent);
    void setDecoder(Decoder decoder);
    // The part of the frame the preview shows; markers are placed in it.
    void setAreaOfInterest(const QRectF& area);
    // Whether candidate markers are worked out and sent (off: never).
    void setReportsPartialBarcodes(bool reports);

    // Starts the stream through the mailbox and decoder; false (with the
    // error) when the stream could not start.
    bool start(std::unique_ptr<CaptureStream> stream, Error* error);
    // Stops the stream and the worker. Codes and frames still queued to the
    // owner are not delivered after this.
    void stop();
    bool isRunning() const { return stream_ != nullptr; }
    bool focusedAtFixedDistance() const { return stream_ && stream_->focusedAtFixedDistance(); }

    // The newest frame, for the preview (null before the first).
    QImage latestFrame() const;
    Counts counts() const;

signals:
    // A code the scanner accepted, with when its frame was taken (the steady
    // clock's nanoseconds).
    void codeRead(const QString& code, qint64 capturedNanoseconds);
    // A newer frame is ready in latestFrame(); sent at most once until read.
    void frameAvailable();
    void partialBarcodeFound(const VideoScanningGeometry::PartialBarcodeMarker& marker);
    // The stream ended by itself (the camera failed or went away).
    void streamEnded(const Error& error);

private:
    class MarkerDelegate;

    void handleFrame(GreyFrame& frame);
    void decodeLoop();
    void postToOwner(std::function<void()> call);

    BKBarcodeScanner scanner_;
    std::unique_ptr<MarkerDelegate> markerDelegate_;
    Decoder decoder_;
    std::unique_ptr<CaptureStream> stream_;
    FrameMailbox mailbox_;
    std::thread worker_;
    // Bumped at every start and stop: calls queued to the owner by an
    // earlier run are dropped.
    std::atomic<std::uint64_t> generation_{0};

    mutable std::mutex previewMutex_;
    QImage latest_;
    mutable std::atomic<bool> previewPending_{false};
    std::atomic<std::uint64_t> decoded_{0};
};

Q_DECLARE_METATYPE(VideoScanningGeometry::PartialBarcodeMarker)
