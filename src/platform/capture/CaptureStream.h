#pragma once

#include "CaptureDeviceInfo.h"
#include "CaptureSource.h"
#include "Error.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

// A running camera: opens the device, then reads and converts its frames on
// a capture thread of its own, which waits on the device and on a stop pipe
// so that stopping never waits for a frame. A camera that fails or is
// unplugged ends its thread cleanly and says why once.
class CaptureStream {
public:
    static inline const QString ErrorDomain = QStringLiteral("CaptureErrorDomain");
    enum ErrorCode : qint64 {
        OpenFailedError = 1,
        UnsupportedFormatError = 2,
        DeviceBusyError = 3,
        DeviceGoneError = 4,
        ReadFailedError = 5,
    };

    using FrameHandler = CaptureSource::FrameHandler;
    // Called once on the capture thread when the stream ends by itself.
    using EndHandler = std::function<void(const Error& error)>;

    // A stream of the device's frames (a recording plays at 30 frames a
    // second, looping).
    explicit CaptureStream(const CaptureDeviceInfo& device);
    // A stream of any source (for sources made elsewhere).
    explicit CaptureStream(std::unique_ptr<CaptureSource> source);
    ~CaptureStream();
    CaptureStream(const CaptureStream&) = delete;
    CaptureStream& operator=(const CaptureStream&) = delete;

    // Opens the source and starts the capture thread; false (with the
    // error) when the device cannot be opened or give frames.
    bool start(FrameHandler frames, EndHandler ended, Error* error);
    // Ends the capture thread and closes the device; returns at once when
    // not running. Never call from the frame or end handlers.
    void stop();
    bool isRunning() const { return thread_.joinable(); }
    bool focusedAtFixedDistance() const { return source_ && source_->focusedAtFixedDistance(); }

private:
    std::unique_ptr<CaptureSource> source_;
    std::thread thread_;
    int stopPipe_[2] = {-1, -1};
};
