/*
 * Builds blocking transfers on one wait loop, waitUntilReady, which the read and write loops enter
 * before each piece. Frames are put together from writeData and readDataOfLength, and the gzip
 * transfer feeds the same reader's output through zlib into a file. A wait also succeeds when the
 * stream leaves its usable states, so the loops check the status again before they touch the
 * stream. A frame's tag must be read before its payload, as nothing here can step back. The two
 * size limits are shared by all streams; directoryListingFromData works on bytes already received.
 */
#include "BKStreamExtensions.h"

#include <FtpListingParser.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QtEndian>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

namespace BKExtensions {

namespace {

// Atomic, so that a limit can be changed while another thread is reading.
std::atomic<quint32> frameLengthCap{64u * 1024 * 1024};
std::atomic<qint64> ungzippedLengthCap{qint64(1) << 30};

// The largest compressed piece read at a time and also the size of the output buffer on the stack.
constexpr qint64 kUngzipChunk = 4096;

qint64 readBufferSize()
{
    // Four memory pages, worked out once: 16384 bytes with 4096-byte pages. sysconf answers -1 on
    // failure, hence the fallback.
    static const qint64 size = [] {
        const long page = ::sysconf(_SC_PAGESIZE);
        return qint64(page > 0 ? page : 4096) * 4;
    }();
    return size;
}

qint64 milliseconds(double seconds)
{
    // Written as a negation so that NaN counts as no waiting time too. Long times are capped at
    // INT_MAX because the stream's wait calls take an int; fractions of a millisecond are cut off,
    // so 0.0005 gives 0.
    if (!(seconds > 0))
        return 0;
    if (seconds > double(INT_MAX) / 1000.0)
        return INT_MAX;
    return qint64(seconds * 1000.0);
}

int slice(const QDeadlineTimer& deadline, bool withTarget)
{
    // A negative remaining time is Qt's sign for a deadline that never expires. With 10 s left the
    // wait is 50 ms when there is a target to ask, else the full 10000 ms.
    qint64 left = deadline.remainingTime();
    if (left < 0 || left > INT_MAX)
        left = INT_MAX;
    if (withTarget)
        left = qMin<qint64>(left, kCallbackIntervalMs);
    return int(left);
}

bool readable(const Stream& stream)
{
    // A stream in any other state, such as AtEnd, ends the read loops, which then decide whether
    // they have what they need.
    const Stream::Status status = stream.status();
    return status == Stream::Status::Open || status == Stream::Status::Reading;
}

bool writable(const Stream& stream)
{
    const Stream::Status status = stream.status();
    return status == Stream::Status::Open || status == Stream::Status::Writing;
}

// Waits until the stream is ready (a read or write will not block). False
// when the time-out passed or the target said no; true also when the stream
// left Open, so that the caller sees why.
template <typename StreamType, typename AskTarget>
bool waitUntilReady(StreamType& stream, double timeout, bool (*usable)(const Stream&),
                    bool (StreamType::*ready)() const, bool (StreamType::*wait)(int), bool haveTarget,
                    AskTarget askTarget)
{
    // One deadline covers all slices of this wait. The transfer loops call again for the next
    // piece and so start a new one.
    const QDeadlineTimer deadline(milliseconds(timeout));
    for (;;) {
        // Checked before the target and the deadline, so a ready stream goes on without asking,
        // and bytes that arrive in the last slice still count. With a time-out of 0 this is a
        // single look without waiting.
        if (!usable(stream) || (stream.*ready)())
            return true;
        if (haveTarget && !askTarget())
            return false;
        if (deadline.hasExpired())
            return false;
        (stream.*wait)(slice(deadline, haveTarget));
    }
}

bool waitForBytes(InputStream& stream, double timeout, BKInputStreamPeriodicCallbackTarget* target, qint64 done,
                  qint64 byteCount)
{
    // The lambda runs only when the flag before it is true, so a null target is not dereferenced.
    return waitUntilReady(stream, timeout, readable, &InputStream::hasBytesAvailable, &InputStream::waitReadable,
                          target != nullptr,
                          [&] { return target->shouldContinueReadingFromInputStream(stream, done, byteCount); });
}

bool waitForSpace(OutputStream& stream, double timeout, BKOutputStreamPeriodicCallbackTarget* target, qint64 done,
                  qint64 byteCount)
{
    return waitUntilReady(stream, timeout, writable, &OutputStream::hasSpaceAvailable, &OutputStream::waitWritable,
                          target != nullptr,
                          [&] { return target->shouldContinueWritingToOutputStream(stream, done, byteCount); });
}

QByteArray bigEndian(quint32 value)
{
    QByteArray bytes(4, Qt::Uninitialized);
    qToBigEndian(value, bytes.data());
    return bytes;
}

std::optional<quint32> readBigEndian(InputStream& stream, double timeout, BKInputStreamPeriodicCallbackTarget* target)
{
    // The target gets a byteCount of 0 here, so the four header bytes do not show up as the size
    // of a transfer.
    const std::optional<QByteArray> bytes = readDataOfLength(stream, 4, timeout, target, false);
    if (!bytes)
        return std::nullopt;
    return qFromBigEndian<quint32>(bytes->constData());
}

quint32 readTag(InputStream& stream, double timeout, BKInputStreamPeriodicCallbackTarget* target)
{
    // Failure and the value kNotFound look the same from here on, so a protocol cannot use that
    // number as a real tag.
    return readBigEndian(stream, timeout, target).value_or(kNotFound);
}

std::optional<QByteArray> readPayload(InputStream& stream, double timeout, BKInputStreamPeriodicCallbackTarget* target)
{
    const std::optional<quint32> length = readBigEndian(stream, timeout, target);
    // Refused before any payload is read, so those bytes are still in the stream and the next read
    // would take them for a header. A length of 0 is valid and gives an empty array, not a missing
    // one.
    if (!length || *length > maximumFrameLength())
        return std::nullopt;
    return readDataOfLength(stream, qint64(*length), timeout, target, true);
}

// The destination of a gzip transfer, closed on every path.
class OutputFile {
public:
    explicit OutputFile(const QString& path)
    {
        const QByteArray name = QFile::encodeName(path);
        do {
            // An existing file is emptied at once, so a transfer that breaks off later leaves the
            // part written so far. O_CLOEXEC keeps the descriptor out of programs started
            // meanwhile.
            fd_ = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        } while (fd_ < 0 && errno == EINTR);
    }
    ~OutputFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool isOpen() const { return fd_ >= 0; }

    bool writeAll(const unsigned char* bytes, size_t length)
    {
        while (length > 0) {
            // write may take fewer bytes than offered, so the loop moves on by what was taken. A
            // call interrupted by a signal is repeated.
            const ssize_t n = ::write(fd_, bytes, length);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            bytes += n;
            length -= size_t(n);
        }
        return true;
    }

    // Closes early so that the caller learns of write errors that some file systems report only
    // now. The file must be open.
    bool close()
    {
        const int fd = fd_;
        // Cleared first, so the destructor does not close a number that may by then belong to
        // another file.
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_ = -1;
};

class Inflater {
public:
    Inflater() { result_ = inflateInit2(&stream_, 31); }  // a gzip header and trailer, nothing else
    ~Inflater()
    {
        // After a failed inflateInit2 there is no state to free.
        if (result_ == Z_OK)
            inflateEnd(&stream_);
    }
    // A copy would share zlib's internal state and free it twice.
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    int initResult() const { return result_; }
    z_stream* operator->() { return &stream_; }
    z_stream* get() { return &stream_; }

private:
    // Zeroed because inflateInit2 reads the allocator fields; null there selects zlib's own
    // allocation.
    z_stream stream_{};
    int result_ = Z_OK;
};

}  // namespace

quint32 maximumFrameLength()
{
    return frameLengthCap.load();
}

void setMaximumFrameLength(quint32 length)
{
    frameLengthCap.store(length);
}

qint64 maximumUngzippedLength()
{
    return ungzippedLengthCap.load();
}

void setMaximumUngzippedLength(qint64 length)
{
    // A negative limit becomes 0, with which even one byte of output is too much.
    ungzippedLengthCap.store(qMax<qint64>(0, length));
}

bool openWithTimeout(Stream& stream, double timeout)
{
    if (stream.status() != Stream::Status::NotOpen)
        return false;
    stream.open();
    // The status afterwards decides, not the wait's own result. After a time-out the stream is not
    // closed here; that is left to the caller.
    stream.waitOpened(int(milliseconds(timeout)));
    return stream.status() == Stream::Status::Open;
}

bool writeData(OutputStream& stream, const QByteArray& data, double timeout,
               BKOutputStreamPeriodicCallbackTarget* target, bool sendByteCountToTarget)
{
    const qint64 length = data.size();
    const qint64 byteCount = sendByteCountToTarget ? length : 0;
    qint64 written = 0;
    while (written < length) {
        if (!writable(stream))
            return false;
        if (!waitForSpace(stream, timeout, target, written, byteCount))
            return false;
        // The wait reports true for a stream that has failed or closed meanwhile, so the status is
        // needed again before writing.
        if (!writable(stream))
            return false;
        const qint64 n = stream.write(data.constData() + written, length - written);
        if (n < 0)
            return false;
        // A write may take part of the data or nothing; the loop then waits for room again with a
        // fresh time-out.
        written += n;
    }
    return true;
}

bool writeCommandTag(OutputStream& stream, quint32 tag, const QByteArray& data,
                     BKOutputStreamPeriodicCallbackTarget* target)
{
    // A payload whose length does not fit the 4-byte field cannot be framed;
    // refusing it keeps the peer from reading a wrong length.
    if (quint64(data.size()) > quint64(UINT32_MAX))
        return false;
    // The pieces go out in wire order and the first failure stops the rest. Tag 1 with three bytes
    // of payload is 00 00 00 01, 00 00 00 03 and the three bytes. The target is told the total for
    // the payload alone.
    return writeData(stream, bigEndian(tag), kFrameTimeout, target, false)
        && writeData(stream, bigEndian(quint32(data.size())), kFrameTimeout, target, false)
        && writeData(stream, data, kFrameTimeout, target, true);
}

std::optional<QByteArray> readDataOfLength(InputStream& stream, qint64 length, double timeout,
                                           BKInputStreamPeriodicCallbackTarget* target, bool sendByteCountToTarget)
{
    if (length < 0)
        return std::nullopt;
    const qint64 byteCount = sendByteCountToTarget ? length : 0;
    const qint64 bufferSize = readBufferSize();
    QByteArray result;
    // Grow with what arrives rather than trusting a length from the peer.
    result.reserve(qMin<qint64>(length, qint64(1) << 20));
    while (result.size() < length) {
        // Leaves the loop instead of failing directly; the length check at the end then rejects
        // the incomplete result.
        if (!readable(stream))
            break;
        if (!waitForBytes(stream, timeout, target, result.size(), byteCount))
            return std::nullopt;
        if (!readable(stream))
            break;
        const qint64 have = result.size();
        // Asking for no more than is missing keeps the next frame's bytes in the stream. For 20000
        // bytes and a 16384-byte buffer the first read asks for 16384 and, if all of them come,
        // the second for 3616.
        const qint64 want = qMin(bufferSize, length - have);
        result.resize(have + want);
        const qint64 n = stream.read(result.data() + have, want);
        if (n < 0)
            return std::nullopt;
        // Cuts off the part of the buffer that the read did not fill; it holds undefined bytes.
        result.resize(have + n);
    }
    if (result.size() != length)
        return std::nullopt;
    return result;
}

std::optional<QByteArray> readAllDataWithTimeout(InputStream& stream, double timeout)
{
    const qint64 bufferSize = readBufferSize();
    QByteArray result;
    // The result grows without an upper limit until the stream stops being readable.
    while (readable(stream)) {
        if (!waitForBytes(stream, timeout, nullptr, 0, 0))
            return std::nullopt;
        if (!readable(stream))
            break;
        const qint64 have = result.size();
        result.resize(have + bufferSize);
        const qint64 n = stream.read(result.data() + have, bufferSize);
        if (n < 0)
            return std::nullopt;
        result.resize(have + n);
    }
    // Tells a proper end from an error. A stream already at its end gives an empty array, one that
    // was not opened gives nothing.
    if (stream.status() != Stream::Status::AtEnd)
        return std::nullopt;
    return result;
}

quint32 readCommandTag(InputStream& stream, BKInputStreamPeriodicCallbackTarget* target)
{
    return readTag(stream, kFrameTimeout, target);
}

std::optional<QByteArray> readCommandData(InputStream& stream, BKInputStreamPeriodicCallbackTarget* target)
{
    return readPayload(stream, kFrameTimeout, target);
}

std::optional<QByteArray> readDataAndCommandTag(InputStream& stream, quint32* tag, double timeout,
                                                BKInputStreamPeriodicCallbackTarget* target)
{
    const quint32 read = readTag(stream, timeout, target);
    if (read == kNotFound)
        return std::nullopt;
    // Stored before the payload is read. When the tag itself fails to arrive, the caller's
    // variable is left untouched.
    if (tag)
        *tag = read;
    return readPayload(stream, timeout, target);
}

qint64 readDataAndUngzipToPath(InputStream& stream, const QString& path, BKInputStreamPeriodicCallbackTarget* target)
{
    const std::optional<quint32> announced = readBigEndian(stream, kFrameTimeout, target);
    if (!announced)
        return kUngzipFailed;
    const qint64 length = qint64(*announced);  // unsigned: 2 GiB and more is a length like any other
    // Returns before the file is opened, so an existing file at the path keeps its contents.
    if (length == 0)
        return 0;

    OutputFile file(path);
    if (!file.isOpen())
        return kUngzipFailed;
    Inflater inflater;
    if (inflater.initResult() != Z_OK)
        return inflater.initResult();

    // Read once, so a limit changed during the transfer applies from the next one.
    const qint64 outputCap = maximumUngzippedLength();
    qint64 received = 0;
    qint64 produced = 0;
    bool ended = false;
    unsigned char output[kUngzipChunk];
    while (received < length) {
        std::optional<QByteArray> chunk =
            readDataOfLength(stream, qMin(kUngzipChunk, length - received), kFrameTimeout, target, false);
        if (!chunk)
            return kUngzipFailed;
        received += chunk->size();
        // Reports progress over the whole transfer after every piece. The waits inside
        // readDataOfLength ask the same target too, but with the count within the current piece
        // and a byteCount of 0.
        if (target && !target->shouldContinueReadingFromInputStream(stream, received, length))
            return kUngzipFailed;
        if (ended)
            continue;  // bytes after the member: read so the stream stays in step
        inflater->next_in = reinterpret_cast<unsigned char*>(chunk->data());
        inflater->avail_in = uInt(chunk->size());
        // A full output buffer means that more may be pending. A piece that inflates to 10000
        // bytes takes three rounds of 4096, 4096 and 1808. The loop ends with room to spare, which
        // means zlib has used up the input and the chunk can go.
        do {
            inflater->next_out = output;
            inflater->avail_out = sizeof output;
            const int rc = inflate(inflater.get(), Z_NO_FLUSH);
            switch (rc) {
            case Z_NEED_DICT:
            case Z_DATA_ERROR:
                return kUngzipDataError;
            case Z_MEM_ERROR:
                return kUngzipMemoryError;
            case Z_STREAM_ERROR:
                return Z_STREAM_ERROR;  // a broken inflater state; never expected
            // Z_BUF_ERROR also lands here. It comes when the last round filled the buffer exactly
            // and nothing is left; count is then 0 and the loop ends.
            default:
                break;
            }
            const qint64 count = qint64(sizeof output - inflater->avail_out);
            // Tested before writing, so the file does not grow past the limit; output of exactly
            // that size is accepted.
            if (produced + count > outputCap)
                return kUngzipOutputTooLarge;
            if (!file.writeAll(output, size_t(count)))
                return kUngzipFailed;
            produced += count;
            if (rc == Z_STREAM_END) {
                ended = true;
                break;
            }
        } while (inflater->avail_out == 0);
    }
    // All announced bytes came, but the gzip member's end was not among them.
    if (!ended)
        return kUngzipDataError;
    if (!file.close())
        return kUngzipFailed;
    // The compressed length, not the size of the file.
    return length;
}

QMap<QString, QVariantMap> directoryListingFromData(const QByteArray& data)
{
    QMap<QString, QVariantMap> listing;
    // A view into the caller's data, moved forward line by line without copying.
    QByteArrayView rest(data);
    for (;;) {
        QVariantMap entry;
        const qsizetype consumed = FtpListingParser::parseLine(rest, &entry);
        // Without progress the loop would not end, so whatever follows is left unread.
        if (consumed <= 0)
            break;
        rest = rest.sliced(consumed);
        if (entry.isEmpty())
            continue;
        QString name = entry.value(FtpListingParser::NameKey).toString();
        // The slash keeps a directory apart from a file of the same name in the map, and it must
        // be added before the test for "./" and "../".
        if (entry.value(FtpListingParser::TypeKey).toInt() == FtpListingParser::DirectoryType)
            name += u'/';
        if (name == QLatin1String("./") || name == QLatin1String("../"))
            continue;
        listing.insert(name, entry);
    }
    return listing;
}

}  // namespace BKExtensions
