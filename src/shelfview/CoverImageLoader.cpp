#include "CoverImageLoader.h"

#include "ImageReading.h"
#include "ManagedObject.h"
#include "ManagedObjectContext.h"
#include "PersistentStoreCoordinator.h"
#include "QUCoverImageManagedObject.h"
#include "ShelfViewLogging.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QPainter>
#include <QPointer>
#include <QThread>

#include <exception>

namespace {

quint64 keyOf(quint64 cover, const QSize& size)
{
    // A cover's sizes stay far below 2^16 pixels a side.
    return (cover << 32) ^ (quint64(quint16(size.width())) << 16) ^ quint64(quint16(size.height()));
}

}  // namespace

struct CoverImageLoader::Shared {
    mutable QMutex mutex;
    // What is wanted and not yet started, by cover and size; a request
    // taken out of it before its worker starts is not run.
    QHash<quint64, quint64> waiting;  // key -> cover
    QSet<quint64> queuedOrRunning;
};

CoverImageLoader::CoverImageLoader(QObject* parent) : QObject(parent), shared_(std::make_shared<Shared>())
{
    // Decoding is CPU work; leave cores for the window and the rest.
    pool_.setMaxThreadCount(std::clamp(QThread::idealThreadCount() / 2, 1, 4));
    pool_.setExpiryTimeout(30'000);
}

CoverImageLoader::~CoverImageLoader()
{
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
    const quint64 key = keyOf(request.cover, request.size);
    {
        QMutexLocker locker(&shared_->mutex);
        if (shared_->queuedOrRunning.contains(key))
            return false;
        shared_->queuedOrRunning.insert(key);
        shared_->waiting.insert(key, request.cover);
    }
    std::shared_ptr<Shared> shared = shared_;
    PersistentStoreCoordinator* coordinator = coordinator_;
    QPointer<CoverImageLoader> self(this);
    pool_.start([shared, coordinator, request, key, self] {
        {
            QMutexLocker locker(&shared->mutex);
            if (!shared->waiting.remove(key)) {
                shared->queuedOrRunning.remove(key);
                return;
            }
        }
        std::optional<QImage> image;
        // Nothing may leave the worker: a failure is an empty result.
        try {
            QByteArray bytes = request.bytes;
            if (bytes.isEmpty() && !request.coverImageID.isNull() && coordinator) {
                ManagedObjectContext* context = coordinator->managedObjectContextForCurrentBackgroundThread();
                Error error;
                ManagedObject* object = context->existingObjectWithID(request.coverImageID, &error);
                if (auto* cover = dynamic_cast<QUCoverImageManagedObject*>(object)) {
                    bytes = cover->plainCoverImageData();
                    // The worker's context keeps no pictures: memory follows
                    // what is drawn, not what was ever read.
                    if (ManagedObject* record = cover->toOne(QUCoverImageLazyCoverImageDataRelationshipKey))
                        context->refreshObject(record, false);
                    context->refreshObject(cover, false);
                }
            }
            if (!bytes.isEmpty()) {
                Error error;
                image = CoverPictureFormats::decode(bytes, request.size, request.treatment, &error);
                if (!image)
                    qCWarning(lcShelfView).noquote()
                        << QStringLiteral("A cover picture cannot be shown: %1").arg(error.plainDescription());
            }
        } catch (const std::exception& exception) {
            qCWarning(lcShelfView) << "Reading a cover failed:" << exception.what();
            image.reset();
        } catch (...) {
            qCWarning(lcShelfView) << "Reading a cover failed";
            image.reset();
        }
        {
            QMutexLocker locker(&shared->mutex);
            shared->queuedOrRunning.remove(key);
        }
        if (self)
            QMetaObject::invokeMethod(
                self.data(),
                [self, cover = request.cover, size = request.size, image] {
                    if (self)
                        self->finished(cover, size, image);
                },
                Qt::QueuedConnection);
    });
    return true;
}

void CoverImageLoader::finished(quint64 cover, QSize size, const std::optional<QImage>& image)
{
    if (image)
        emit coverDecoded(cover, size, *image);
    else
        emit coverFailed(cover, size);
}

bool CoverImageLoader::isPending(quint64 cover, const QSize& size) const
{
    QMutexLocker locker(&shared_->mutex);
    return shared_->queuedOrRunning.contains(keyOf(cover, size));
}

qsizetype CoverImageLoader::pendingCount() const
{
    QMutexLocker locker(&shared_->mutex);
    return shared_->queuedOrRunning.size();
}

void CoverImageLoader::keepOnly(const QSet<quint64>& covers)
{
    QMutexLocker locker(&shared_->mutex);
    for (auto it = shared_->waiting.begin(); it != shared_->waiting.end();) {
        if (!covers.contains(it.value())) {
            shared_->queuedOrRunning.remove(it.key());
            it = shared_->waiting.erase(it);
        } else {
            ++it;
        }
    }
}

void CoverImageLoader::cancelAll()
{
    QMutexLocker locker(&shared_->mutex);
    for (auto it = shared_->waiting.cbegin(); it != shared_->waiting.cend(); ++it)
        shared_->queuedOrRunning.remove(it.key());
    shared_->waiting.clear();
}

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
