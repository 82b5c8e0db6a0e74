/*
 * Runs one capture source on a thread of its own. start() makes the stop pipe, opens the source on
 * the caller's thread and hands it with the handlers to the new thread; stop() writes to the pipe,
 * joins the thread and only then closes source and pipe. A valid stopPipe_[0] marks an opened
 * source, and a joinable thread_ one not yet joined, even if its run() has already returned.
 */
#include "CaptureStream.h"

#include "CaptureLogging.h"
#include "RecordingCaptureSource.h"
#include "V4l2CaptureSource.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {

std::unique_ptr<CaptureSource> sourceFor(const CaptureDeviceInfo& device)
{
    if (device.kind == CaptureDeviceInfo::Kind::Recording)
        return std::make_unique<RecordingCaptureSource>(device.path, device.width, device.height);
    return std::make_unique<V4l2CaptureSource>(device.path, device.usbVendorId, device.usbProductId);
}

}  // namespace

CaptureStream::CaptureStream(const CaptureDeviceInfo& device) : source_(sourceFor(device)) { }

CaptureStream::CaptureStream(std::unique_ptr<CaptureSource> source) : source_(std::move(source)) { }

CaptureStream::~CaptureStream()
{
    stop();
}

bool CaptureStream::start(FrameHandler frames, EndHandler ended, Error* error)
{
    // An earlier thread must be joined first: assigning to a joinable std::thread terminates the
    // program.
    stop();
    if (!source_) {
        if (error)
            *error = Error::make(ErrorDomain, OpenFailedError, QStringLiteral("No camera was given."));
        return false;
    }
    if (::pipe2(stopPipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        if (error)
            *error = Error::posix(errno, QStringLiteral("The camera could not be started."));
        return false;
    }
    if (!source_->open(error)) {
        ::close(stopPipe_[0]);
        ::close(stopPipe_[1]);
        stopPipe_[0] = stopPipe_[1] = -1;
        return false;
    }
    const int stopFd = stopPipe_[0];
    CaptureSource* source = source_.get();
    thread_ = std::thread([source, stopFd, frames = std::move(frames), ended = std::move(ended)] {
        Error failure;
        // An exception leaving the thread function would terminate the program. The frame handler
        // runs inside run(), so what it throws also ends up here as a ReadFailedError.
        try {
            failure = source->run(stopFd, frames);
        } catch (const std::exception& e) {
            failure = Error::make(ErrorDomain, ReadFailedError, QStringLiteral("The camera stopped."),
                                  QString::fromUtf8(e.what()));
        } catch (...) {
            failure = Error::make(ErrorDomain, ReadFailedError, QStringLiteral("The camera stopped."));
        }
        // A null error means a requested stop, which is not reported to the end handler.
        if (failure) {
            qCInfo(lcCapture).noquote() << "Capture ended:" << failure.plainDescription();
            if (ended)
                ended(failure);
        }
    });
    return true;
}

void CaptureStream::stop()
{
    // Also true when the source ended by itself; the byte then goes unread and the join returns at
    // once.
    if (thread_.joinable()) {
        const char byte = 0;
        // The pipe is empty and non-blocking: this never waits.
        [[maybe_unused]] const ssize_t written = ::write(stopPipe_[1], &byte, 1);
        thread_.join();
    }
    // Must follow the join: until then the thread polls this descriptor and uses the source.
    if (stopPipe_[0] >= 0) {
        source_->close();
        ::close(stopPipe_[0]);
        ::close(stopPipe_[1]);
        stopPipe_[0] = stopPipe_[1] = -1;
    }
}
