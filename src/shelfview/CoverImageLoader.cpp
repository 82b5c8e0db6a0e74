/*
 * Passes cover requests from the GUI thread through a locked queue to pool workers and brings
 * pictures or title cards back as signals. request() notes a key in pending_ and queues a job;
 * drain() takes jobs until the queue is empty, reads and decodes the bytes or falls back to a
 * card, and posts the result to finished(), which clears the key and emits. The mutex guards the
 * queue and the worker count, while pending_ stays with the GUI thread and needs no lock. Ending
 * the loader or changing its library first empties the queue, then waits for the workers.
 */
#include "CoverImageLoader.h"

#include "ImageReading.h"
#include "ManagedObject.h"
#include "ManagedObjectContext.h"
#include "PersistentStoreCoordinator.h"
#include "QUCoverImageManagedObject.h"
#include "QUCoverLayer.h"
#include "QUiTunesAbstractCollectionMedia.h"
#include "ShelfViewLogging.h"
#include "ThreadPriority.h"

#include <QFont>
#include <QHash>
#include <QLinearGradient>
#include <QMutex>
#include <QMutexLocker>
#include <QPainter>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <deque>
#include <exception>

namespace {

// Decoding gives way to the window's thread by this much niceness.
constexpr int DecodingNicenessSteps = 4;

// The serial sits from bit 32 up, the width in bits 16 to 31 and the height below: cover 1 at 100
// × 150 gives 4301521046. A serial of 2^32 or more would lose its upper bits.
quint64 coverLoaderKeyOf(quint64 cover, const QSize& size)
{
    // A cover's sizes stay far below 2^16 pixels a side.
    return (cover << 32) ^ (quint64(quint16(size.width())) << 16) ^ quint64(quint16(size.height()));
}

}  // namespace

struct CoverImageLoader::Shared {
    struct Job {
        Request request;
        quint64 key = 0;
        // Copied when the request is made, so that a worker never reads the loader's coordinator_
        // from its own thread.
        PersistentStoreCoordinator* coordinator = nullptr;
    };
    QMutex mutex;
    std::deque<Job> queue;  // not yet started, first asked first
    int workers = 0;  // pool tasks taking the queue
};

struct CoverImageLoader::Result {
    quint64 cover = 0;
    QSize size;
    quint64 key = 0;
    bool cardOnly = false;
    std::optional<QImage> picture;
    QImage card;
};

// The pool gets half the ideal thread count, held between 1 and 4: 6 gives 3 workers, 16 gives 4,
// and 1 still gives one.
CoverImageLoader::CoverImageLoader(QObject* parent) : QObject(parent), shared_(std::make_shared<Shared>())
{
    // Decoding is CPU work; leave cores for the window and the rest.
    pool_.setMaxThreadCount(std::clamp(QThread::idealThreadCount() / 2, 1, 4));
    pool_.setExpiryTimeout(30'000);
}

CoverImageLoader::~CoverImageLoader()
{
    // Emptying the queue first limits the wait to the jobs already taken. The wait is needed
    // because the workers run drain() through a plain `this`.
    cancelAll();
    pool_.waitForDone();
}

void CoverImageLoader::setCoordinator(PersistentStoreCoordinator* coordinator)
{
    if (coordinator == coordinator_)
        return;
    cancelAll();
    pool_.waitForDone();
    coordinator_ = coordinator;
}

bool CoverImageLoader::request(const Request& request)
{
    if (request.size.isEmpty())
        return false;
    const quint64 key = coverLoaderKeyOf(request.cover, request.size);
    if (pending_.contains(key))
        return false;
    pending_.insert(key);
    bool startWorker = false;
    {
        QMutexLocker locker(&shared_->mutex);
        shared_->queue.push_back({request, key, coordinator_});
        // A worker leaves only after it has seen the queue empty under this same lock, so the job
        // just pushed is either reached by a counted worker or gets a new one. At the limit no
        // task is started, and the busy workers take the job in turn.
        if (shared_->workers < pool_.maxThreadCount()) {
            ++shared_->workers;
            startWorker = true;
        }
    }
    if (startWorker)
        pool_.start([this] { drain(); });
    return true;
}

void CoverImageLoader::drain()
{
    // The loader outlives its workers (its destructor waits for them); what
    // they hand over goes by queued calls, checked against its going away.
    ThreadPriority::lowerCurrentThread(DecodingNicenessSteps);
    std::shared_ptr<Shared> shared = shared_;
    QPointer<CoverImageLoader> self(this);
    for (;;) {
        Shared::Job job;
        {
            QMutexLocker locker(&shared->mutex);
            if (shared->queue.empty()) {
                --shared->workers;
                return;
            }
            job = std::move(shared->queue.front());
            shared->queue.pop_front();
        }
        const Request& request = job.request;
        Result result{request.cover, request.size, job.key, request.cardOnly, std::nullopt, {}};
        // Nothing may leave the worker: a failure is an empty result.
        try {
            QByteArray bytes = request.bytes;
            // Bytes that came with the request win over the stored picture. Without them, an
            // identifier and a coordinator are both needed to read any; otherwise `bytes` stays
            // empty and the job ends in the title card.
            if (!request.cardOnly && bytes.isEmpty() && !request.coverImageID.isNull() && job.coordinator) {
                ManagedObjectContext* context = job.coordinator->managedObjectContextForCurrentBackgroundThread();
                Error error;
                ManagedObject* object = context->existingObjectWithID(request.coverImageID, &error);
                if (auto* cover = dynamic_cast<QUCoverImageManagedObject*>(object)) {
                    bytes = cover->plainCoverImageData();
                    // The worker's context keeps no pictures: memory follows
                    // what is drawn, not what was ever read.
                    if (ManagedObject* record = cover->toOne(QUCoverImageLazyCoverImageDataRelationshipKey))
                        context->refreshObject(record, false);
                    // The cover is refreshed after its data record, since the record is reached
                    // through it.
                    context->refreshObject(cover, false);
                } else if (auto* collection = dynamic_cast<QUiTunesAbstractCollectionMedia*>(object)) {
                    // A mirrored album's picture is searched for in the music
                    // player's files.
                    bytes = collection->plainCoverImageData();
                    for (ManagedObject* track : collection->iTunesTracks())
                        context->refreshObject(track, false);
                    context->refreshObject(collection, false);
                }
            }
            if (!request.cardOnly && !bytes.isEmpty()) {
                Error error;
                result.picture = CoverPictureFormats::decode(bytes, request.size, request.treatment, &error);
                if (!result.picture)
                    qCWarning(lcShelfView).noquote()
                        << QStringLiteral("A cover picture cannot be shown: %1").arg(error.plainDescription());
            }
        } catch (const std::exception& exception) {
            qCWarning(lcShelfView) << "Reading a cover failed:" << exception.what();
            result.picture.reset();
        } catch (...) {
            qCWarning(lcShelfView) << "Reading a cover failed";
            result.picture.reset();
        }
        // One fallback serves a card-only request, missing bytes, an undecodable picture and an
        // exception.
        if (!result.picture)
            result.card = titleCard(request.title, request.size, request.devicePixelRatio);
        // finished() has to run on the loader's own thread, because it changes pending_, which has
        // no lock.
        QMetaObject::invokeMethod(
            this,
            [self, result = std::move(result)] {
                if (self)
                    self->finished(result);
            },
            Qt::QueuedConnection);
    }
}

// The key leaves pending_ before any signal goes out, so a receiver may ask for the same cover and
// size again at once. A picture gives one signal; a search without success gives titleCardDrawn
// and then coverFailed, and a card-only request never gives coverFailed.
void CoverImageLoader::finished(const Result& result)
{
    // A result cancelled meanwhile (a new library) was taken out already.
    if (!pending_.remove(result.key))
        return;
    if (result.picture) {
        emit coverDecoded(result.cover, result.size, *result.picture);
        return;
    }
    if (!result.card.isNull())
        emit titleCardDrawn(result.cover, result.size, result.card);
    if (!result.cardOnly)
        emit coverFailed(result.cover, result.size);
}

bool CoverImageLoader::isPending(quint64 cover, const QSize& size) const
{
    return pending_.contains(coverLoaderKeyOf(cover, size));
}

// A job that a worker has taken is no longer in the queue, so it keeps its pending key and still
// reports its result. The predicate also clears the key of each job it rejects; otherwise that
// cover could not be requested again at this size.
void CoverImageLoader::keepOnly(const QSet<quint64>& covers)
{
    QMutexLocker locker(&shared_->mutex);
    std::deque<Shared::Job>& queue = shared_->queue;
    const auto unwanted = [this, &covers](const Shared::Job& job) {
        if (covers.contains(job.request.cover))
            return false;
        pending_.remove(job.key);
        return true;
    };
    queue.erase(std::remove_if(queue.begin(), queue.end(), unwanted), queue.end());
}

void CoverImageLoader::cancelAll()
{
    QMutexLocker locker(&shared_->mutex);
    for (const Shared::Job& job : shared_->queue)
        pending_.remove(job.key);
    shared_->queue.clear();
}

// This waits for the workers, not for the queued calls they posted: keys can still be pending
// afterwards, until the event loop delivers the results.
void CoverImageLoader::waitForDone()
{
    pool_.waitForDone();
}

std::optional<QImage> CoverImageLoader::decodeToFill(const QByteArray& bytes, const QSize& size, Error* error)
{
    if (size.isEmpty())
        return std::nullopt;
    std::optional<QImage> decoded =
        ImageReading::readForSize(bytes, size, QUCoverImageManagedObject::imageReadLimits(), error);
    if (!decoded || decoded->isNull() || decoded->width() <= 0 || decoded->height() <= 0)
        return std::nullopt;
    const QImage& image = *decoded;
    // Fill the size: the larger scale, centred, the overflow cut.
    const double scale = std::max(double(size.width()) / image.width(), double(size.height()) / image.height());
    // A 200 × 200 image filling 100 × 150 takes the scale 0.75, the larger of 0.5 and 0.75. It is
    // drawn at 150 × 150 from x = -25, so 25 pixels are cut on the left and on the right.
    const QSizeF drawn(image.width() * scale, image.height() * scale);
    QImage result(size, QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(
        QRectF(QPointF((size.width() - drawn.width()) / 2.0, (size.height() - drawn.height()) / 2.0), drawn), image);
    painter.end();
    return result;
}

// Paints on a QImage because the workers call this, and a QPixmap belongs to the GUI thread.
QImage CoverImageLoader::titleCard(const QString& title, const QSize& pixels, qreal devicePixelRatio)
{
    if (pixels.isEmpty())
        return {};
    const qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    QImage card(pixels, QImage::Format_ARGB32_Premultiplied);
    card.setDevicePixelRatio(ratio);
    card.fill(Qt::transparent);
    // With the ratio set on the image, the painter works in logical units: 200 × 300 pixels at
    // ratio 2 make a rectangle of 100 × 150, a font size of 11 and a margin of about 8.3.
    const QRectF rect(QPointF(0, 0), QSizeF(pixels) / ratio);
    QPainter painter(&card);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor color = QUCoverLayer::titleCardColor(title);
    QLinearGradient fill(rect.topLeft(), rect.bottomRight());
    fill.setColorAt(0, color.lighter(125));
    fill.setColorAt(1, color.darker(130));
    painter.fillRect(rect, fill);
    painter.setPen(QColor(255, 255, 255, 230));
    QFont font = painter.font();
    // The size follows the width between 54 and 162 units and stays at 6 or 18 outside that range.
    font.setPixelSize(std::clamp(int(rect.width() / 9), 6, 18));
    font.setBold(true);
    painter.setFont(font);
    const double margin = std::max(2.0, rect.width() / 12);
    painter.drawText(rect.adjusted(margin, margin, -margin, -margin),
                     Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, title);
    painter.end();
    return card;
}
