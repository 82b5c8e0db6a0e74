#pragma once

#include "Error.h"
#include "GreyFrame.h"

#include <functional>

// Where a capture stream's frames come from (a camera or a recording). The
// stream opens the source on the caller's thread, runs it on its capture
// thread, and closes it after that thread has ended.
class CaptureSource {
public:
    // Called on the capture thread with each converted frame; the handler
    // may take the frame's pixels (swap them away).
    using FrameHandler = std::function<void(GreyFrame& frame)>;

    virtual ~CaptureSource() = default;
    virtual bool open(Error* error) = 0;
    // Delivers frames until `stopFd` becomes readable (a clean stop: null
    // answer) or the source fails or goes away (the error).
    virtual Error run(int stopFd, const FrameHandler& handler) = 0;
    virtual void close() = 0;
    // Whether the camera was set to a fixed focus for barcodes when opened.
    virtual bool focusedAtFixedDistance() const { return false; }
};
