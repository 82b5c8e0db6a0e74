#include "ParallelBzip2.h"

#include "BKbzip2.h"

#include <QCryptographicHash>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <deque>
#include <exception>
#include <optional>
#include <thread>
#include <vector>

namespace {

constexpr quint64 BlockMagic = 0x314159265359ULL;
constexpr quint64 EndOfStreamMagic = 0x177245385090ULL;
constexpr qint64 HeaderBits = 32;  // "BZh9"

// `count` bits (at most 57) of `data` from bit `position`, most
// significant first; 0 past the end.
quint64 streamBitsAt(const QByteArray& data, qint64 position, int count)
{
    quint64 value = 0;
    for (int i = 0; i < count; ++i) {
        const qint64 bit = position + i;
        const qsizetype byte = qsizetype(bit >> 3);
        const int set = byte < data.size() ? (quint8(data[byte]) >> (7 - (bit & 7))) & 1 : 0;
        value = (value << 1) | quint64(set);
    }
    return value;
}

// Finds the block of a one-block stream: where it ends and its checksum;
// false when the stream is not one (a piece that made two blocks has
// another combined checksum).
bool locateBlock(const QByteArray& s, qint64* blockEnd, quint32* blockCrc)
{
    if (s.size() < 14 || !s.startsWith("BZh9") || streamBitsAt(s, HeaderBits, 48) != BlockMagic)
        return false;
    const auto crc = quint32(streamBitsAt(s, HeaderBits + 48, 32));
    const qint64 total = qint64(s.size()) * 8;
    for (int pad = 0; pad < 8; ++pad) {
        const qint64 end = total - pad - 80;
        if (end <= HeaderBits + 80)
            return false;
        if (streamBitsAt(s, end, 48) == EndOfStreamMagic && quint32(streamBitsAt(s, end + 48, 32)) == crc
            && streamBitsAt(s, total - pad, pad) == 0) {
            *blockEnd = end;
            *blockCrc = crc;
            return true;
        }
    }
    return false;
}

// Appends bits to a byte array.
class Bzip2BitWriter {
public:
    explicit Bzip2BitWriter(qsizetype reserve) { out_.reserve(reserve); }

    void put(quint64 value, int count)
    {
        for (int i = count - 1; i >= 0; --i)
            putBit(int((value >> i) & 1));
    }
    // Bits [from, to) of `data`.
    void copy(const QByteArray& data, qint64 from, qint64 to)
    {
        // Bit by bit up to a byte boundary of the source, then whole
        // source bytes, then the rest.
        while (from < to && (from & 7) != 0)
            putBit(int(streamBitsAt(data, from++, 1)));
        const auto* bytes = reinterpret_cast<const quint8*>(data.constData());
        if (filled_ == 0) {
            const qint64 whole = (to - from) >> 3;
            out_.append(reinterpret_cast<const char*>(bytes + (from >> 3)), qsizetype(whole));
            from += whole * 8;
        } else {
            for (; from + 8 <= to; from += 8)
                putByte(bytes[from >> 3]);
        }
        while (from < to)
            putBit(int(streamBitsAt(data, from++, 1)));
    }
    QByteArray finish()
    {
        if (filled_ > 0)
            out_.append(char(current_ << (8 - filled_)));
        filled_ = 0;
        current_ = 0;
        return std::move(out_);
    }

private:
    void putBit(int bit)
    {
        current_ = quint8((current_ << 1) | bit);
        if (++filled_ == 8) {
            out_.append(char(current_));
            filled_ = 0;
            current_ = 0;
        }
    }
    void putByte(quint8 byte)
    {
        // `filled_` bits are waiting: they and the byte's high bits make
        // one byte, its low bits wait.
        out_.append(char(quint8(current_ << (8 - filled_)) | quint8(byte >> filled_)));
        current_ = quint8(byte & ((1u << filled_) - 1));
    }

    QByteArray out_;
    quint8 current_ = 0;
    int filled_ = 0;
};

// Pieces compressed lately, by a digest of their bytes. A library
// published again unchanged writes the same pieces, and their blocks are
// taken from here instead of being compressed again, which was most of
// the work of such a publish. Shared by every compressor of the run,
// holding at most CacheLimit compressed bytes; the oldest go first.
class PieceCache {
public:
    static constexpr qsizetype CacheLimit = 32 * 1024 * 1024;

    struct Entry {
        QByteArray stream;
        qint64 blockEnd = 0;
        quint32 crc = 0;
    };

    static PieceCache& shared()
    {
        static PieceCache* const cache = new PieceCache;
        return *cache;
    }

    static QByteArray keyOf(const QByteArray& data)
    {
        // The length as well, so that only bytes of one size can meet.
        return QCryptographicHash::hash(data, QCryptographicHash::Sha256) + QByteArray::number(data.size());
    }

    std::optional<Entry> find(const QByteArray& key)
    {
        const QMutexLocker locker(&lock_);
        const auto found = entries_.constFind(key);
        if (found == entries_.constEnd())
            return std::nullopt;
        return found.value();
    }

    void insert(const QByteArray& key, const Entry& entry)
    {
        if (entry.stream.size() > CacheLimit / 4)
            return;
        const QMutexLocker locker(&lock_);
        if (entries_.contains(key))
            return;
        entries_.insert(key, entry);
        order_.push_back(key);
        bytes_ += entry.stream.size();
        while (bytes_ > CacheLimit && !order_.empty()) {
            bytes_ -= entries_.take(order_.front()).stream.size();
            order_.pop_front();
        }
    }

private:
    QMutex lock_;
    QHash<QByteArray, Entry> entries_;
    std::deque<QByteArray> order_;
    qsizetype bytes_ = 0;
};

}  // namespace

namespace ParallelBzip2 {

QByteArray compressed(const QByteArray& data, int threads)
{
    if (data.size() <= PieceSize)
        return BKbzip2::dataCompressedWithBzip2(data);
    Compressor compressor(threads);
    compressor.write(0, data);
    return compressor.finish({0});
}

Compressor::Compressor(int threads)
    : threads_(threads > 0 ? threads : std::max(1, QThread::idealThreadCount()))
{
}

Compressor::~Compressor()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    wake_.notify_all();
    room_.notify_all();
    for (std::thread& worker : workers_)
        worker.join();
}

void Compressor::write(int channel, const QByteArray& bytes)
{
    QByteArray& pending = pending_[channel];
    pending.append(bytes);
    if (pending.size() < PieceSize)
        return;
    qsizetype at = 0;
    for (; pending.size() - at >= PieceSize; at += PieceSize)
        submit(channel, pending.mid(at, PieceSize));
    pending.remove(0, at);
}

void Compressor::submit(int channel, QByteArray data)
{
    const qsizetype sequence = sequences_[channel]++;
    std::unique_lock lock(mutex_);
    if (workers_.size() < size_t(threads_) && queue_.size() >= workers_.size())
        workers_.emplace_back([this] { work(); });
    // A few pieces a thread may wait; more would only hold memory.
    room_.wait(lock, [this] { return queue_.size() < 2 * size_t(threads_) || failure_ || stopping_; });
    queue_.push_back({channel, sequence, std::move(data)});
    lock.unlock();
    wake_.notify_one();
}

Compressor::Piece Compressor::compressedPiece(QByteArray data, const std::function<void()>& failed)
{
    const QByteArray key = PieceCache::keyOf(data);
    if (const std::optional<PieceCache::Entry> cached = PieceCache::shared().find(key))
        return {cached->stream, cached->blockEnd, cached->crc};
    Piece piece;
    try {
        piece.stream = BKbzip2::dataCompressedWithBzip2(data);
    } catch (...) {
        failed();
    }
    // A piece too small for a block of its own (cannot happen with
    // pieces this size) keeps its raw bytes: finish() then compresses the
    // whole stream with one compressor.
    if (!locateBlock(piece.stream, &piece.blockEnd, &piece.crc))
        piece.stream = std::move(data);
    else
        PieceCache::shared().insert(key, {piece.stream, piece.blockEnd, piece.crc});
    return piece;
}

void Compressor::work()
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return !queue_.empty() || stopping_; });
            if (queue_.empty())
                return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        room_.notify_one();
        Piece piece = compressedPiece(std::move(job.data), [this] {
            std::lock_guard lock(mutex_);
            if (!failure_)
                failure_ = std::current_exception();
        });
        std::lock_guard lock(mutex_);
        done_[{job.channel, job.sequence}] = std::move(piece);
    }
}

QByteArray Compressor::finish(const std::vector<int>& order)
{
    for (const int channel : order) {
        QByteArray& pending = pending_[channel];
        if (!pending.isEmpty())
            submit(channel, std::exchange(pending, QByteArray()));
    }
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    // The workers empty the queue before they stop.
    wake_.notify_all();
    for (std::thread& worker : workers_)
        worker.join();
    workers_.clear();
    // Whatever was queued after the last worker left.
    while (!queue_.empty()) {
        Job job = std::move(queue_.front());
        queue_.pop_front();
        done_[{job.channel, job.sequence}] = compressedPiece(std::move(job.data), [] { throw; });
    }
    if (failure_)
        std::rethrow_exception(failure_);

    std::vector<const Piece*> pieces;
    qsizetype size = 0;
    bool whole = true;
    for (const int channel : order) {
        for (auto it = done_.lower_bound({channel, 0}); it != done_.end() && it->first.first == channel; ++it) {
            pieces.push_back(&it->second);
            size += it->second.stream.size();
            whole = whole && it->second.blockEnd > 0;
        }
    }
    if (pieces.empty())
        return BKbzip2::dataCompressedWithBzip2(QByteArray());
    if (!whole) {
        // Cannot happen with pieces this size; should it, one compressor
        // alone still gives a right stream.
        QByteArray data;
        for (const Piece* piece : pieces)
            data += piece->blockEnd > 0 ? BKbzip2::dataDecompressedWithBzip2Error(piece->stream, nullptr).value_or(QByteArray())
                                        : piece->stream;
        return BKbzip2::dataCompressedWithBzip2(data);
    }
    Bzip2BitWriter writer(size + 16);
    writer.put(quint64(quint8('B')) << 24 | quint64(quint8('Z')) << 16 | quint64(quint8('h')) << 8 | quint8('9'), 32);
    quint32 combined = 0;
    for (const Piece* piece : pieces) {
        writer.copy(piece->stream, HeaderBits, piece->blockEnd);
        combined = ((combined << 1) | (combined >> 31)) ^ piece->crc;
    }
    writer.put(EndOfStreamMagic, 48);
    writer.put(combined, 32);
    return writer.finish();
}

}  // namespace ParallelBzip2
