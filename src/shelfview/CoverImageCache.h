#pragma once

#include <QHash>
#include <QPixmap>
#include <QSize>

#include <list>

// The drawn covers of the bookshelf, one pixmap per cover and drawn size,
// bounded in bytes: the least recently drawn goes first when a new one
// would not fit, and a cover not drawn for a while (16 seconds by default)
// goes at the next sweep, so memory follows what the user looks at. Times
// are milliseconds of whatever clock the owner uses. Main thread only
// (pixmaps live there).
class CoverImageCache {
public:
    struct Key {
        quint64 cover = 0;  // the view's serial of the item, new for each content generation
        QSize size;  // device pixels
        bool placeholder = false;
        friend bool operator==(const Key&, const Key&) = default;
    };

    static constexpr qint64 DefaultByteLimit = 32ll * 1024 * 1024;
    static constexpr qint64 DefaultIdleMilliseconds = 16'000;

    explicit CoverImageCache(qint64 byteLimit = DefaultByteLimit, qint64 idleMilliseconds = DefaultIdleMilliseconds);

    // The pixmap, marked as drawn at `now`; a null pixmap when not held.
    QPixmap find(const Key& key, qint64 now);
    bool contains(const Key& key) const { return entries_.contains(key); }
    // Holds `pixmap` (replacing what the key held); a pixmap larger than the
    // whole limit is not held.
    void insert(const Key& key, const QPixmap& pixmap, qint64 now);
    void remove(const Key& key);
    // Forgets every size of a cover.
    void removeCover(quint64 cover);
    // Drops what was not drawn since `now` less the idle time.
    void sweep(qint64 now);
    void clear();

    qint64 byteCount() const { return bytes_; }
    qint64 byteLimit() const { return byteLimit_; }
    void setByteLimit(qint64 limit);
    qsizetype count() const { return entries_.size(); }

    static qint64 bytesOf(const QPixmap& pixmap);

private:
    struct Entry {
        QPixmap pixmap;
        qint64 lastUse = 0;
        qint64 bytes = 0;
        std::list<Key>::iterator order;  // in order_, most recent at the back
    };

    void evictUntilFits(qint64 incoming);
    void erase(QHash<Key, Entry>::iterator it);

    qint64 byteLimit_;
    qint64 idle_;
    qint64 bytes_ = 0;
    QHash<Key, Entry> entries_;
    std::list<Key> order_;
};

size_t qHash(const CoverImageCache::Key& key, size_t seed = 0) noexcept;
