/*
 * Runs picture-making jobs on a thread pool and gives their results back in name order. add()
 * takes a place from a semaphore, starts the job and files its future under the name; the job
 * frees the place when it ends. takeAll() empties the map and waits for the futures one by one.
 * The map is guarded by a mutex, while the stop flag and the semaphore sit in a state the jobs
 * share.
 */
#include "PublishedPictures.h"

#include <QBuffer>
#include <QColor>
#include <QMutexLocker>
#include <QScopeGuard>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace {

// PNG is lossless, so this number trades file size against time and leaves the pixels alone.
constexpr int PngQuality = 80;

}  // namespace

PublishedPictures::PublishedPictures(int waitingLimit, int threads)
    : state_(std::make_shared<State>(std::max(1, waitingLimit)))
{
    pool_.setMaxThreadCount(threads > 0 ? threads : std::max(1, QThread::idealThreadCount()));
}

PublishedPictures::~PublishedPictures()
{
    // Stopping first lets queued jobs return without making anything, so the wait lasts only for
    // those already running.
    stop();
    pool_.waitForDone();
}

bool PublishedPictures::contains(const QString& name) const
{
    const QMutexLocker locker(&lock_);
    return pictures_.count(name) != 0;
}

bool PublishedPictures::add(const QString& name, Making make)
{
    if (isStopped())
        return false;
    if (contains(name))
        return true;
    // Waits for a picture to be made when enough wait; each one made
    // frees its place, also once stopped, so this never waits for ever.
    state_->free.acquire();
    // Locked only after the wait, so that contains() and takeAll() are not held up by a full pool.
    // Meanwhile another thread may have added the name or stopped the making, hence the second
    // check, which gives the unused place back.
    const QMutexLocker locker(&lock_);
    if (isStopped() || pictures_.count(name) != 0) {
        state_->free.release();
        return !isStopped();
    }
    pictures_.emplace(name, QtConcurrent::run(&pool_, [make = std::move(make), state = state_]() {
                          // The guard frees the place on every way out, also when `make` throws.
                          const auto made = qScopeGuard([&state] { state->free.release(); });
                          if (state->stopped.load())
                              return Picture{};
                          return make();
                      }));
    return true;
}

void PublishedPictures::stop()
{
    state_->stopped.store(true);
}

bool PublishedPictures::takeAll(const Take& take)
{
    std::map<QString, QFuture<Picture>> pictures;
    {
        const QMutexLocker locker(&lock_);
        // Taken out under the lock, waited for without it.
        pictures.swap(pictures_);
    }
    for (auto& [name, future] : pictures) {
        if (isStopped())
            return false;
        Picture picture = future.result();
        // A picture the stop kept from being made is no picture.
        if (isStopped())
            return false;
        if (picture.isEmpty())
            continue;
        if (!take(name, std::move(picture))) {
            stop();
            return false;
        }
    }
    return !isStopped();
}

QByteArray PublishedPictures::pngData(const QImage& image)
{
    QByteArray data;
    if (image.isNull())
        return data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG", PngQuality))
        data.clear();
    return data;
}

QByteArray PublishedPictures::greySquare(QSize size)
{
    // 0 x 40 becomes 40 x 40; 0 x 0 stays empty through both steps and ends as 1 x 1.
    if (size.width() <= 0)
        size.setWidth(size.height());
    if (size.height() <= 0)
        size.setHeight(size.width());
    if (size.isEmpty())
        size = QSize(1, 1);
    QImage image(size, QImage::Format_ARGB32);
    image.fill(QColor(0xd8, 0xd8, 0xd8));
    return pngData(image);
}

QByteArray PublishedPictures::coverPngData(const QImage& drawn, QSize size)
{
    QByteArray bytes = pngData(drawn);
    if (bytes.isEmpty())
        bytes = greySquare(size);
    return bytes;
}
