#include "ParallelBzip2.h"

#include "BKbzip2.h"

#include <QThread>

#include <algorithm>
#include <atomic>
#include <exception>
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

// One compressed piece: where its single block ends and its checksum.
struct Bzip2Piece {
    QByteArray stream;
    qint64 blockEnd = 0;  // in bits: the end-of-stream marker's start
    quint32 crc = 0;
};

// Finds the block of a one-block stream; false when the stream is not
// one (a piece that made two blocks has another combined checksum).
bool locateBlock(Bzip2Piece& piece)
{
    const QByteArray& s = piece.stream;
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
            piece.blockEnd = end;
            piece.crc = crc;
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

}  // namespace

namespace ParallelBzip2 {

QByteArray compressed(const QByteArray& data, int threads)
{
    const qsizetype count = (data.size() + PieceSize - 1) / PieceSize;
    if (count <= 1)
        return BKbzip2::dataCompressedWithBzip2(data);
    std::vector<Bzip2Piece> pieces(static_cast<size_t>(count));
    std::atomic<qsizetype> next{0};
    std::exception_ptr failure;
    std::atomic<bool> failed{false};
    const auto work = [&] {
        try {
            for (qsizetype i = next++; i < count && !failed; i = next++) {
                const QByteArray piece = QByteArray::fromRawData(data.constData() + i * PieceSize,
                                                                 std::min(PieceSize, data.size() - i * PieceSize));
                pieces[size_t(i)].stream = BKbzip2::dataCompressedWithBzip2(piece);
            }
        } catch (...) {
            if (!failed.exchange(true))
                failure = std::current_exception();
        }
    };
    const int available = threads > 0 ? threads : std::max(1, QThread::idealThreadCount());
    const int helpers = int(std::min<qsizetype>(count, available)) - 1;
    std::vector<std::thread> workers;
    workers.reserve(size_t(helpers));
    for (int i = 0; i < helpers; ++i)
        workers.emplace_back(work);
    work();
    for (std::thread& worker : workers)
        worker.join();
    if (failure)
        std::rethrow_exception(failure);

    qsizetype size = 0;
    for (Bzip2Piece& piece : pieces) {
        // Cannot happen with pieces this small; should it, one compressor
        // alone still gives a right stream.
        if (!locateBlock(piece))
            return BKbzip2::dataCompressedWithBzip2(data);
        size += piece.stream.size();
    }
    Bzip2BitWriter writer(size + 16);
    writer.put(quint64(quint8('B')) << 24 | quint64(quint8('Z')) << 16 | quint64(quint8('h')) << 8 | quint8('9'), 32);
    quint32 combined = 0;
    for (const Bzip2Piece& piece : pieces) {
        writer.copy(piece.stream, HeaderBits, piece.blockEnd);
        combined = ((combined << 1) | (combined >> 31)) ^ piece.crc;
    }
    writer.put(EndOfStreamMagic, 48);
    writer.put(combined, 32);
    return writer.finish();
}

}  // namespace ParallelBzip2
