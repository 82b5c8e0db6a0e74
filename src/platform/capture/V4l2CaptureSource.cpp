/*
 * Streams grey frames from a video4linux camera through libv4l2 with memory-mapped buffers. open()
 * checks the device, tries a fixed focus, negotiates the format, then maps and queues the buffers
 * and starts streaming; a failure at any step goes through close(), which undoes as much as was
 * done. run() waits on the stop descriptor and the camera, takes a filled buffer, converts it,
 * calls the handler and gives the buffer back to the driver. close() must not run while run()
 * does, since it unmaps the memory that run() reads.
 */
#include "V4l2CaptureSource.h"

#include "CameraFocusTable.h"
#include "CaptureLogging.h"
#include "CaptureStream.h"

#include <QFile>

#include <fcntl.h>
#include <libv4l2.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/mman.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

namespace {

// Only a request: the driver may grant another number, and the code below goes by what it granted.
constexpr unsigned kBufferCount = 4;

// Repeats a call that a signal interrupted, so callers see only real results and errors.
int xioctl(int fd, unsigned long request, void* argument)
{
    int result;
    do {
        result = v4l2_ioctl(fd, request, argument);
    } while (result < 0 && errno == EINTR);
    return result;
}

// The first character sits in the lowest byte: 0x56595559 holds 59 55 59 56 from the bottom up,
// which reads "YUYV". Unprintable bytes become '?' so that the text can go into logs and messages.
QString fourCharacters(std::uint32_t code)
{
    QString text;
    for (int shift = 0; shift < 32; shift += 8) {
        const char c = char((code >> shift) & 0xff);
        text += QLatin1Char(c >= 32 && c < 127 ? c : '?');
    }
    return text;
}

// EIO is counted with the two "no such device" errors, so an input/output error while streaming is
// reported as a disconnection.
bool isGone(int errnoValue)
{
    return errnoValue == ENODEV || errnoValue == ENXIO || errnoValue == EIO;
}

}  // namespace

V4l2CaptureSource::V4l2CaptureSource(QString devicePath, quint16 usbVendorId, quint16 usbProductId)
    : path_(std::move(devicePath)), vendorId_(usbVendorId), productId_(usbProductId)
{
}

V4l2CaptureSource::~V4l2CaptureSource()
{
    close();
}

// An errnoValue of 0 means that no system call failed, and the error then carries no reason text.
Error V4l2CaptureSource::failure(qint64 code, const QString& description, int errnoValue) const
{
    Error error = Error::make(CaptureStream::ErrorDomain, code, description,
                              errnoValue ? QString::fromLocal8Bit(std::strerror(errnoValue)) : QString());
    error.setUserInfoValue(Error::FilePathErrorKey, path_);
    return error;
}

bool V4l2CaptureSource::open(Error* error)
{
    close();
    // Builds the error before close(), and takes errno by value, because the calls made while
    // closing may overwrite errno. It returns false so that each step can fail in a single return
    // statement.
    const auto fail = [&](qint64 code, const QString& description, int errnoValue) {
        if (error)
            *error = failure(code, description, errnoValue);
        close();
        return false;
    };
    const QString cannotOpen = QStringLiteral("The camera could not be opened.");
    // Non-blocking, so that taking a buffer when none is ready answers EAGAIN instead of holding
    // up the capture thread out of reach of the stop pipe.
    fd_ = v4l2_open(QFile::encodeName(path_).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        // Saved at once, since building the message strings may change errno.
        const int e = errno;
        return fail(e == EBUSY ? CaptureStream::DeviceBusyError : CaptureStream::OpenFailedError,
                    e == EBUSY ? QStringLiteral("The camera is in use by another application.") : cannotOpen, e);
    }
    v4l2_capability capability{};
    if (xioctl(fd_, VIDIOC_QUERYCAP, &capability) < 0)
        return fail(CaptureStream::OpenFailedError, cannotOpen, errno);
    // The capabilities field covers the whole physical device, whose nodes may differ;
    // device_caps, where the driver fills it in, describes just the node that was opened.
    const std::uint32_t caps =
        (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps : capability.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING))
        return fail(CaptureStream::OpenFailedError, QStringLiteral("The device is no camera that streams video."), 0);

    // close() leaves this flag alone, so the result of an earlier opening is cleared here. A
    // camera that cannot be focused is still opened; only the flag stays false.
    focused_ = false;
    if (const auto fraction = CameraFocusTable::shared().focusFraction(vendorId_, productId_))
        focused_ = setFixedFocus(*fraction);

    // VIDIOC_S_FMT may succeed with a size or pixel format other than the one asked for, writing
    // its choice back into the structure. Everything below therefore reads the answer, not the
    // request.
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = 640;
    format.fmt.pix.height = 480;
    format.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
    format.fmt.pix.field = V4L2_FIELD_ANY;
    if (xioctl(fd_, VIDIOC_S_FMT, &format) < 0) {
        const int e = errno;
        return fail(e == EBUSY ? CaptureStream::DeviceBusyError : CaptureStream::OpenFailedError,
                    e == EBUSY ? QStringLiteral("The camera is in use by another application.") : cannotOpen, e);
    }
    const std::uint32_t pixelFormat = format.fmt.pix.pixelformat;
    grey_ = pixelFormat == V4L2_PIX_FMT_GREY;
    // Also true for grey pictures, where it has no effect because run() tests grey_ first.
    lumaFirst_ = pixelFormat != V4L2_PIX_FMT_UYVY;
    if (pixelFormat != V4L2_PIX_FMT_YUYV && pixelFormat != V4L2_PIX_FMT_UYVY && !grey_) {
        const QString kind = fourCharacters(pixelFormat);
        qCWarning(lcCapture).noquote()
            << QStringLiteral("Warning: please file bug for incompatible video camera [%1 formatDescription %2].")
                   .arg(kind,
                        QStringLiteral("{width = %1; height = %2; bytesPerLine = %3; device = \"%4\"}")
                            .arg(format.fmt.pix.width)
                            .arg(format.fmt.pix.height)
                            .arg(format.fmt.pix.bytesperline)
                            .arg(path_));
        return fail(CaptureStream::UnsupportedFormatError,
                    QStringLiteral("The camera sends pictures in a format (%1) that cannot be read.").arg(kind), 0);
    }
    width_ = int(format.fmt.pix.width);
    height_ = int(format.fmt.pix.height);
    bytesPerLine_ = int(format.fmt.pix.bytesperline);
    // A driver that reports no stride is taken to pack its rows: 640 pixels make 1280 bytes in
    // 4:2:2 and 640 in grey.
    if (bytesPerLine_ <= 0)
        bytesPerLine_ = width_ * (grey_ ? 1 : 2);

    v4l2_requestbuffers request{};
    request.count = kBufferCount;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (xioctl(fd_, VIDIOC_REQBUFS, &request) < 0 || request.count == 0) {
        const int e = errno;
        return fail(e == EBUSY ? CaptureStream::DeviceBusyError : CaptureStream::OpenFailedError,
                    e == EBUSY ? QStringLiteral("The camera is in use by another application.") : cannotOpen, e);
    }
    // Buffers are queued before streaming starts, because the driver fills only queued ones. They
    // are appended in index order, so the driver's index is also the position in buffers_, which
    // run() depends on.
    for (unsigned index = 0; index < request.count; ++index) {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = index;
        if (xioctl(fd_, VIDIOC_QUERYBUF, &buffer) < 0)
            return fail(CaptureStream::OpenFailedError, cannotOpen, errno);
        void* start = v4l2_mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, buffer.m.offset);
        if (start == MAP_FAILED)
            return fail(CaptureStream::OpenFailedError, cannotOpen, errno);
        // Recorded before it is queued, so that close() unmaps it even if queueing fails.
        buffers_.push_back({start, buffer.length});
        if (xioctl(fd_, VIDIOC_QBUF, &buffer) < 0)
            return fail(CaptureStream::OpenFailedError, cannotOpen, errno);
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(fd_, VIDIOC_STREAMON, &type) < 0)
        return fail(CaptureStream::OpenFailedError, cannotOpen, errno);
    // Set only once streaming has begun, so that close() sends VIDIOC_STREAMOFF just when there is
    // a stream to end.
    streaming_ = true;
    qCInfo(lcCapture).noquote() << "Camera" << path_ << "streams" << fourCharacters(pixelFormat) << width_ << "x"
                                << height_ << (focused_ ? "at its fixed focus" : "");
    return true;
}

bool V4l2CaptureSource::setFixedFocus(double fraction)
{
    v4l2_queryctrl query{};
    query.id = V4L2_CID_FOCUS_ABSOLUTE;
    if (xioctl(fd_, VIDIOC_QUERYCTRL, &query) < 0 || (query.flags & V4L2_CTRL_FLAG_DISABLED)) {
        qCInfo(lcCapture).noquote() << "Camera" << path_ << "has no focus control";
        return false;
    }
    // Autofocus goes off before the position is set, as it would otherwise move the lens away
    // again.
    v4l2_control automatic{};
    automatic.id = V4L2_CID_FOCUS_AUTO;
    automatic.value = 0;
    // Cameras without autofocus have no such control; that is fine.
    if (xioctl(fd_, VIDIOC_S_CTRL, &automatic) < 0 && errno != EINVAL) {
        qCInfo(lcCapture).noquote() << "Camera" << path_ << "kept its autofocus:" << std::strerror(errno);
        return false;
    }
    // Subtracted as doubles, since the difference of two extreme int limits could overflow.
    const double range = double(query.maximum) - double(query.minimum);
    const int step = query.step > 0 ? query.step : 1;
    v4l2_control focus{};
    focus.id = V4L2_CID_FOCUS_ABSOLUTE;
    // Rounded to a whole number of steps from the minimum, as the control takes no values between.
    // With limits 0 and 250, step 5 and fraction 0.25, 62.5 / 5 = 12.5 rounds to 13 steps, giving
    // 65.
    focus.value = query.minimum + int(std::lround(fraction * range / step)) * step;
    if (xioctl(fd_, VIDIOC_S_CTRL, &focus) < 0) {
        qCInfo(lcCapture).noquote() << "Camera" << path_ << "could not be focused:" << std::strerror(errno);
        return false;
    }
    return true;
}

Error V4l2CaptureSource::run(int stopFd, const FrameHandler& handler)
{
    GreyFrame frame;
    std::uint64_t sequence = 0;
    for (;;) {
        // There is no timeout: with no frames arriving, the stop descriptor is what wakes this
        // wait.
        pollfd fds[2] = {{stopFd, POLLIN, 0}, {fd_, POLLIN, 0}};
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return failure(CaptureStream::ReadFailedError, QStringLiteral("The camera could not be read."), errno);
        }
        // Tested before the camera, so a stop request wins over a frame that is ready at the same
        // moment.
        if (fds[0].revents)
            return {};
        if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL))
            return failure(CaptureStream::DeviceGoneError, QStringLiteral("The camera was disconnected."), ENODEV);
        if (!(fds[1].revents & POLLIN))
            continue;
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        if (xioctl(fd_, VIDIOC_DQBUF, &buffer) < 0) {
            const int e = errno;
            // The wakeup brought no finished buffer; nothing was taken, so nothing has to be
            // queued again.
            if (e == EAGAIN)
                continue;
            if (isGone(e))
                return failure(CaptureStream::DeviceGoneError, QStringLiteral("The camera was disconnected."), e);
            return failure(CaptureStream::ReadFailedError, QStringLiteral("The camera could not be read."), e);
        }
        // A buffer the driver marks as damaged is not converted, but it still goes back to the
        // queue below.
        if (buffer.index < buffers_.size() && !(buffer.flags & V4L2_BUF_FLAG_ERROR)) {
            const Buffer& mapped = buffers_[buffer.index];
            // A driver that leaves bytesused at 0 is taken to have filled the buffer, and a larger
            // figure is cut to the mapped length so that no read passes its end. The conversion
            // refuses a frame with too few bytes.
            const std::size_t used =
                buffer.bytesused ? std::min<std::size_t>(buffer.bytesused, mapped.length) : mapped.length;
            const auto* data = static_cast<const std::uint8_t*>(mapped.start);
            const bool converted = grey_
                ? GreyFrameConversion::fromGrey(data, used, width_, height_, bytesPerLine_, frame)
                : GreyFrameConversion::fromPacked422(data, used, width_, height_, bytesPerLine_,
                                                     lumaFirst_ ? GreyFrameConversion::PackedLuma::First
                                                                : GreyFrameConversion::PackedLuma::Second,
                                                     frame);
            if (converted) {
                // Counts only frames handed on, so damaged or short ones leave no gap in the
                // numbers.
                frame.sequence = ++sequence;
                frame.capturedNanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                std::chrono::steady_clock::now().time_since_epoch())
                                                .count();
                // The frame holds its own pixels, so the handler may keep them after the buffer is
                // reused. Until it returns, though, this buffer is withheld from the driver, and a
                // slow handler leaves fewer to fill.
                handler(frame);
            }
        }
        // Every buffer taken must be returned, whether converted or not, or the driver would run
        // out of buffers and the frames would cease.
        if (xioctl(fd_, VIDIOC_QBUF, &buffer) < 0) {
            const int e = errno;
            return failure(isGone(e) ? CaptureStream::DeviceGoneError : CaptureStream::ReadFailedError,
                           isGone(e) ? QStringLiteral("The camera was disconnected.")
                                     : QStringLiteral("The camera could not be read."),
                           e);
        }
    }
}

void V4l2CaptureSource::close()
{
    // A negative fd_ means nothing is held, so repeated calls do nothing.
    if (fd_ < 0)
        return;
    // Streaming ends before the unmapping, so the driver is no longer filling the buffers when
    // their memory goes; the descriptor is closed last because the stop call still needs it.
    if (streaming_) {
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        xioctl(fd_, VIDIOC_STREAMOFF, &type);
        streaming_ = false;
    }
    for (const Buffer& buffer : buffers_)
        v4l2_munmap(buffer.start, buffer.length);
    buffers_.clear();
    v4l2_close(fd_);
    fd_ = -1;
}
