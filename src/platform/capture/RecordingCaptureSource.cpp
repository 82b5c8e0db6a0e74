/*
 * Plays a file of raw YUYV frames as a capture source. open() settles the frame size, from the
 * constructor or the file's name, and counts the whole frames; run() then reads them by index,
 * converts them and hands them on at a steady pace, going back to the first after the last. The
 * wait between frames is a poll on the stop descriptor, so a stop request cuts it short. run()
 * relies on the descriptor, size and frame count that a successful open() left behind.
 */
#include "RecordingCaptureSource.h"

#include "CaptureStream.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

namespace {

Error captureError(qint64 code, const QString& description, const QString& reason = {})
{
    return Error::make(CaptureStream::ErrorDomain, code, description, reason);
}

// Splits "desk.1280x720.yuyv" into "desk", 1280 and 720. The first group is greedy, so in
// "a.1x2.640x480.yuyv" only the last size counts and the name is "a.1x2".
const QRegularExpression& sizedName()
{
    static const QRegularExpression pattern(QStringLiteral("^(.*)\\.([0-9]{1,5})x([0-9]{1,5})\\.yuyv$"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

}  // namespace

RecordingCaptureSource::RecordingCaptureSource(QString path, int width, int height)
    : path_(std::move(path)), width_(width), height_(height)
{
}

RecordingCaptureSource::~RecordingCaptureSource()
{
    close();
}

bool RecordingCaptureSource::frameSizeForPath(const QString& path, int* width, int* height)
{
    const QString fileName = QFileInfo(path).fileName();
    if (!fileName.endsWith(QLatin1String(".yuyv"), Qt::CaseInsensitive))
        return false;
    const QRegularExpressionMatch match = sizedName().match(fileName);
    if (match.hasMatch()) {
        *width = match.captured(2).toInt();
        *height = match.captured(3).toInt();
    } else {
        *width = 640;
        *height = 480;
    }
    // A name such as "a.0x480.yuyv" fits the pattern but is refused here.
    return *width > 0 && *height > 0;
}

QString RecordingCaptureSource::displayNameForPath(const QString& path)
{
    const QString fileName = QFileInfo(path).fileName();
    const QRegularExpressionMatch match = sizedName().match(fileName);
    if (match.hasMatch())
        return match.captured(1);
    // Five characters are the length of ".yuyv".
    return fileName.endsWith(QLatin1String(".yuyv"), Qt::CaseInsensitive) ? fileName.chopped(5) : fileName;
}

bool RecordingCaptureSource::open(Error* error)
{
    close();
    // A size given to the constructor wins over the name. One read from the name is kept in the
    // members, so a later open() does not parse it again.
    if ((width_ <= 0 || height_ <= 0) && !frameSizeForPath(path_, &width_, &height_)) {
        if (error)
            *error = captureError(CaptureStream::OpenFailedError, QStringLiteral("The recording could not be played."),
                                  QStringLiteral("Its name gives no frame size."));
        return false;
    }
    fd_ = ::open(QFile::encodeName(path_).constData(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        if (error)
            *error = Error::posix(errno, QStringLiteral("The recording could not be played."), path_);
        return false;
    }
    struct stat info { };
    // Two bytes a pixel: 640 × 480 takes 614400 bytes. The long long factor comes first because
    // five-digit sizes would overflow an int.
    const long long frameBytes = 2LL * width_ * height_;
    if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < frameBytes) {
        if (error)
            *error = captureError(CaptureStream::OpenFailedError, QStringLiteral("The recording could not be played."),
                                  QStringLiteral("It holds no whole frame of %1 × %2.").arg(width_).arg(height_));
        close();
        return false;
    }
    // Bytes after the last whole frame are ignored: 1500000 bytes at 614400 a frame give 2. The
    // check above keeps the count at 1 or more, which the modulo in run() needs.
    frameCount_ = info.st_size / frameBytes;
    return true;
}

Error RecordingCaptureSource::run(int stopFd, const FrameHandler& handler)
{
    using Clock = std::chrono::steady_clock;
    const std::size_t frameBytes = std::size_t(2) * std::size_t(width_) * std::size_t(height_);
    const auto interval =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / kFramesPerSecond));
    std::vector<std::uint8_t> buffer(frameBytes);
    GreyFrame frame;
    std::uint64_t sequence = 0;
    long long index = 0;
    auto due = Clock::now();
    for (;;) {
        // Reading at an explicit offset makes looping a matter of the index alone; the file
        // position is never moved.
        const ssize_t got = ::pread(fd_, buffer.data(), frameBytes, off_t(index) * off_t(frameBytes));
        if (got < 0)
            return Error::posix(errno, QStringLiteral("The recording could not be read."), path_);
        if (std::size_t(got) < frameBytes) {
            // The file was cut short while playing: start over, or end when
            // not even the first frame is left.
            if (index == 0)
                return captureError(CaptureStream::DeviceGoneError, QStringLiteral("The recording was cut short."));
            index = 0;
            continue;
        }
        const std::int64_t taken =
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
        // Recorded rows have no padding, so the stride is exactly two bytes a pixel. When
        // conversion fails no frame is handed on, but the pacing below goes on.
        if (GreyFrameConversion::fromPacked422(buffer.data(), frameBytes, width_, height_, width_ * 2,
                                               GreyFrameConversion::PackedLuma::First, frame)) {
            frame.sequence = ++sequence;
            frame.capturedNanoseconds = taken;
            handler(frame);
        }
        index = (index + 1) % frameCount_;

        // Counted from the previous due time, not from now, so that reading and handling time does
        // not add up. At about 33 ms a frame, 10 ms of work leaves a wait of 23 ms, 50 ms of work
        // leaves none and the next wait is shorter, and 100 ms restarts the schedule from now.
        due += interval;
        const auto now = Clock::now();
        // A player that fell behind (a slow handler) does not race to catch up.
        if (due < now - interval)
            due = now;
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - now);
        pollfd stop{stopFd, POLLIN, 0};
        int ready;
        do {
            // Clamped to 0 because poll takes a negative timeout as waiting without end.
            ready = ::poll(&stop, 1, int(std::max<long long>(0, wait.count())));
        } while (ready < 0 && errno == EINTR);
        // Zero means the wait ran out and the next frame is due.
        if (ready != 0)
            return {};  // asked to stop
    }
}

void RecordingCaptureSource::close()
{
    // Resetting fd_ makes repeated calls harmless: open(), its failure path, the stream and the
    // destructor may each call this.
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}
