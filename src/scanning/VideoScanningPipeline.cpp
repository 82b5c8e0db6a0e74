/*
 * Runs one capture stream at a time and keeps three threads apart: handleFrame() is called by the
 * stream, decodeLoop() runs on worker_, and signals leave through calls queued to the owner's
 * thread. start() opens the mailbox and the worker before the stream; stop() takes them down from
 * the stream onwards. Each queued call carries the generation it was posted under and is dropped
 * if that has changed. The scanner's lock is taken around scanner_ and decoder_, previewMutex_
 * guards latest_, and the marker delegate has a mutex for its area.
 */
#include "VideoScanningPipeline.h"

#include <QMetaObject>
#include <QPointer>

class VideoScanningPipeline::MarkerDelegate : public BKBarcodeScannerDelegateProtocol {
public:
    explicit MarkerDelegate(VideoScanningPipeline* owner) : owner_(owner) { }

    void barcodeScanner(BKBarcodeScanner& scanner, unsigned startingQuietZoneIndex, unsigned endingQuietZoneIndex,
                        int startingQuietZoneOffset, int endingQuietZoneOffset, float barcodeBadness) override
    {
        if (!reports)
            return;
        QRectF area;
        {
            // The area is copied out so that the lock is not held while the marker is worked out.
            std::lock_guard lock(mutex);
            area = areaOfInterest;
        }
        const auto marker = VideoScanningGeometry::partialBarcodeMarker(scanner, startingQuietZoneIndex,
                                                                        endingQuietZoneIndex, startingQuietZoneOffset,
                                                                        endingQuietZoneOffset, barcodeBadness, area);
        owner_->postToOwner([owner = owner_, marker] { emit owner->partialBarcodeFound(marker); });
    }

    std::atomic<bool> reports{true};
    std::mutex mutex;
    QRectF areaOfInterest;

private:
    VideoScanningPipeline* owner_;
};

VideoScanningPipeline::VideoScanningPipeline(QObject* parent)
    : QObject(parent), markerDelegate_(std::make_unique<MarkerDelegate>(this))
{
    qRegisterMetaType<VideoScanningGeometry::PartialBarcodeMarker>();
}

VideoScanningPipeline::~VideoScanningPipeline()
{
    // A std::thread destroyed while still joinable would end the program.
    stop();
}

void VideoScanningPipeline::setBlurKernelExtent(unsigned extent)
{
    std::lock_guard lock(scanner_);
    scanner_.setBlurKernelExtent(extent);
}

void VideoScanningPipeline::setDecoder(Decoder decoder)
{
    // Waits for the frame being decoded, so the decoder is not replaced while it runs.
    std::lock_guard lock(scanner_);
    decoder_ = std::move(decoder);
}

void VideoScanningPipeline::setAreaOfInterest(const QRectF& area)
{
    std::lock_guard lock(markerDelegate_->mutex);
    markerDelegate_->areaOfInterest = area;
}

void VideoScanningPipeline::setReportsPartialBarcodes(bool reports)
{
    markerDelegate_->reports = reports;
}

bool VideoScanningPipeline::start(std::unique_ptr<CaptureStream> stream, Error* error)
{
    stop();
    if (!stream)
        return false;
    mailbox_.reopen();
    decoded_ = 0;
    // On a new object stop() has just made this 1, so the first run is number 2.
    const std::uint64_t generation = ++generation_;
    worker_ = std::thread([this] { decodeLoop(); });
    const bool started = stream->start([this](GreyFrame& frame) { handleFrame(frame); },
                                       [this, generation](const Error& failure) {
                                           // A late failure of an old stream may be posted after a
                                           // new start and so carry the new number; comparing with
                                           // the run's own number drops it.
                                           postToOwner([this, generation, failure] {
                                               if (generation == generation_)
                                                   emit streamEnded(failure);
                                           });
                                       },
                                       error);
    // Closing the mailbox ends decodeLoop(), so the join returns; the new number drops what the
    // failed attempt queued.
    if (!started) {
        mailbox_.close();
        worker_.join();
        ++generation_;
        return false;
    }
    stream_ = std::move(stream);
    return true;
}

void VideoScanningPipeline::stop()
{
    ++generation_;
    if (stream_) {
        stream_->stop();
        stream_.reset();
    }
    mailbox_.close();
    if (worker_.joinable())
        worker_.join();
    // The call announcing the last frame may have been dropped with the old generation; a flag
    // left set would keep the next run from announcing its frames.
    std::lock_guard lock(previewMutex_);
    latest_ = QImage();
    previewPending_ = false;
}

QImage VideoScanningPipeline::latestFrame() const
{
    // Reading re-arms the announcement: three frames before a read send one frameAvailable(), and
    // the next frame after it sends another.
    std::lock_guard lock(previewMutex_);
    previewPending_ = false;
    return latest_;
}

VideoScanningPipeline::Counts VideoScanningPipeline::counts() const
{
    const FrameMailbox::Counts mail = mailbox_.counts();
    return {mail.posted, decoded_, mail.replaced};
}

void VideoScanningPipeline::postToOwner(std::function<void()> call)
{
    const std::uint64_t generation = generation_;
    QMetaObject::invokeMethod(
        this,
        [this, generation, call = std::move(call)] {
            if (generation == generation_)
                call();
        },
        Qt::QueuedConnection);
}

void VideoScanningPipeline::handleFrame(GreyFrame& frame)
{
    // The preview gets its own copy; the window asks for it when it can.
    QImage picture = frame.toImage();
    {
        std::lock_guard lock(previewMutex_);
        latest_ = std::move(picture);
    }
    if (!previewPending_.exchange(true))
        postToOwner([this] { emit frameAvailable(); });
    mailbox_.post(frame);
}

void VideoScanningPipeline::decodeLoop()
{
    // An exception leaving a thread function would end the program, hence the catch here and
    // around each frame.
    try {
        BKBarcodeScanner::prepareSharedFilters();
    } catch (...) {
        // Made at the first frame instead, where a failure costs that frame.
    }
    GreyFrame frame;
    while (mailbox_.take(frame)) {
        QString code;
        try {
            std::lock_guard lock(scanner_);
            if (decoder_) {
                code = decoder_(frame, markerDelegate_.get());
            } else {
                code = scanner_.scanImageSize(QSizeF(frame.width, frame.height), frame.pixels.data(),
                                              std::uint32_t(frame.width), markerDelegate_.get());
            }
        } catch (...) {
            // One unreadable frame must not end the scanning.
            code = QString();
        }
        // Frames that threw or held no code count too. Only a null string means no code; an empty
        // one would be emitted.
        ++decoded_;
        if (!code.isNull()) {
            const qint64 taken = frame.capturedNanoseconds;
            postToOwner([this, code, taken] { emit codeRead(code, taken); });
        }
    }
}
