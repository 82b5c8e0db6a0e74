/*
 * Keeps two structures in step: a hash from key to pixmap, and a list of the same keys running
 * from the least to the most recently used. Each entry holds its own place in the list, so a use
 * or a removal needs no search through it, while eviction and sweeping work from the front. bytes_
 * is the sum of the entries' stored sizes and changes with them.
 */
#include "CoverImageCache.h"

#include <QHashFunctions>

size_t qHash(const CoverImageCache::Key& key, size_t seed) noexcept
{
    return qHashMulti(seed, key.cover, key.size.width(), key.size.height(), key.placeholder);
}

CoverImageCache::CoverImageCache(qint64 byteLimit, qint64 idleMilliseconds)
    : byteLimit_(std::max<qint64>(0, byteLimit)), idle_(idleMilliseconds)
{
}

// A pixmap of 100 × 150 pixels at a depth of 32 bits counts 60000 bytes.
qint64 CoverImageCache::bytesOf(const QPixmap& pixmap)
{
    return qint64(pixmap.width()) * pixmap.height() * std::max(1, pixmap.depth() / 8);
}

QPixmap CoverImageCache::find(const Key& key, qint64 now)
{
    auto it = entries_.find(key);
    if (it == entries_.end())
        return {};
    it->lastUse = now;
    // Moves the list node itself, so the iterator stored in the entry stays valid.
    order_.splice(order_.end(), order_, it->order);
    return it->pixmap;
}

void CoverImageCache::insert(const Key& key, const QPixmap& pixmap, qint64 now)
{
    // The old pixmap goes before the check below, so a null or oversized replacement leaves the
    // key without one.
    remove(key);
    const qint64 bytes = bytesOf(pixmap);
    if (pixmap.isNull() || bytes > byteLimit_)
        return;
    evictUntilFits(bytes);
    order_.push_back(key);
    entries_.insert(key, Entry{pixmap, now, bytes, std::prev(order_.end())});
    bytes_ += bytes;
}

void CoverImageCache::erase(QHash<Key, Entry>::iterator it)
{
    bytes_ -= it->bytes;
    // The list iterator lives in the entry, so it is used before the entry goes.
    order_.erase(it->order);
    entries_.erase(it);
}

void CoverImageCache::remove(const Key& key)
{
    auto it = entries_.find(key);
    if (it != entries_.end())
        erase(it);
}

void CoverImageCache::removeCover(quint64 cover)
{
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it.key().cover == cover) {
            bytes_ -= it->bytes;
            order_.erase(it->order);
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
}

void CoverImageCache::evictUntilFits(qint64 incoming)
{
    while (!order_.empty() && bytes_ + incoming > byteLimit_)
        erase(entries_.find(order_.front()));
}

void CoverImageCache::sweep(qint64 now)
{
    // The least recently drawn come first: stop at the first fresh one.
    while (!order_.empty()) {
        auto it = entries_.find(order_.front());
        if (now - it->lastUse < idle_)
            break;
        erase(it);
    }
}

void CoverImageCache::clear()
{
    entries_.clear();
    order_.clear();
    bytes_ = 0;
}

void CoverImageCache::setByteLimit(qint64 limit)
{
    byteLimit_ = std::max<qint64>(0, limit);
    evictUntilFits(0);
}
