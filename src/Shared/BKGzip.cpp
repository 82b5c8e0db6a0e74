/*
 * Compression and decompression both pump data through a fixed buffer: the input is topped up,
 * zlib fills the buffer, and the filled part is appended to a growing result until the stream
 * ends. The z_stream belongs to one call, so calls share no state. Once initialised it must be
 * ended on every way out, which is why each loop sits in a try block that releases it before
 * rethrowing. Compression reports failure by throwing; decompression mostly by an empty optional.
 */
#include "BKGzip.h"

#include "NamedException.h"

#include <zlib.h>

#include <algorithm>

namespace {

constexpr int kBufferSize = 16384;
// zlib reads this as 15, the base-two logarithm of the window size, plus 16, which selects the
// gzip wrapper.
constexpr int kGzipWindowBits = 31;  // a 32 KB window with gzip header and trailer
// z_stream counts input in uInt; larger data is fed in pieces.
constexpr qsizetype kMaxInputPiece = qsizetype(1) << 30;

void assertNotStreamError(int returnCode)
{
    if (returnCode == Z_STREAM_ERROR)
        throw NamedException(QStringLiteral("NSInternalInconsistencyException"),
                             QStringLiteral("returnCode != Z_STREAM_ERROR"));
}

// Hands over the next piece only once zlib has used up the last one, so calling it on every pass
// is harmless. The stream keeps a pointer into `data`, which must therefore stay alive and
// unchanged meanwhile.
void feed(z_stream& stream, const QByteArray& data, qsizetype& offset)
{
    if (stream.avail_in != 0 || offset >= data.size())
        return;
    const qsizetype piece = std::min(kMaxInputPiece, data.size() - offset);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData() + offset));
    stream.avail_in = static_cast<uInt>(piece);
    offset += piece;
}

}  // namespace

namespace BKGzip {

QByteArray gzippedData(const QByteArray& receiver)
{
    z_stream stream{};
    const int initResult = deflateInit2(&stream, 9, Z_DEFLATED, kGzipWindowBits, 9, Z_DEFAULT_STRATEGY);
    // Handing the plain data back here would pass it off as compressed.
    if (initResult != Z_OK)
        throw NamedException(QStringLiteral("Internal Error"),
                             QStringLiteral("-gzippedData: deflateInit2() returned error code %1").arg(initResult));

    QByteArray result;
    unsigned char buffer[kBufferSize];
    qsizetype offset = 0;
    int returnCode = Z_OK;
    try {
        while (returnCode != Z_STREAM_END) {
            feed(stream, receiver, offset);
            // Stays true once the final piece is handed over, since zlib wants Z_FINISH repeated
            // until Z_STREAM_END. Empty input finishes on the first pass.
            const bool lastPiece = offset == receiver.size();
            stream.next_out = buffer;
            stream.avail_out = kBufferSize;
            returnCode = deflate(&stream, lastPiece ? Z_FINISH : Z_NO_FLUSH);
            assertNotStreamError(returnCode);
            result.append(reinterpret_cast<const char*>(buffer), kBufferSize - qsizetype(stream.avail_out));
        }
    } catch (...) {
        deflateEnd(&stream);
        throw;
    }
    deflateEnd(&stream);
    return result;
}

std::optional<QByteArray> ungzippedData(const QByteArray& receiver, qint64 maxOutput)
{
    if (receiver.size() <= 2 || quint8(receiver.at(0)) != 0x1F || quint8(receiver.at(1)) != 0x8B)
        return receiver;

    z_stream stream{};
    if (inflateInit2(&stream, kGzipWindowBits) != Z_OK)
        return std::nullopt;

    std::optional<QByteArray> answer;
    QByteArray result;
    unsigned char buffer[kBufferSize];
    qsizetype offset = 0;
    try {
        while (true) {
            feed(stream, receiver, offset);
            const uInt inputBefore = stream.avail_in;
            stream.next_out = buffer;
            stream.avail_out = kBufferSize;
            const int returnCode = inflate(&stream, Z_NO_FLUSH);
            assertNotStreamError(returnCode);
            if (returnCode == Z_NEED_DICT || returnCode == Z_DATA_ERROR || returnCode == Z_MEM_ERROR)
                break;
            const qsizetype produced = kBufferSize - qsizetype(stream.avail_out);
            // Tested before appending, so the result never grows past the limit; a negative
            // `maxOutput` switches the test off.
            if (maxOutput >= 0 && result.size() + produced > maxOutput)
                break;
            result.append(reinterpret_cast<const char*>(buffer), produced);
            // Bytes after the first member are ignored.
            if (returnCode == Z_STREAM_END) {
                answer = result;
                break;
            }
            // Input used up before the end of the member (Z_BUF_ERROR, or
            // no progress at all): the data is truncated.
            if (returnCode == Z_BUF_ERROR || (produced == 0 && stream.avail_in == inputBefore))
                break;
        }
    } catch (...) {
        inflateEnd(&stream);
        throw;
    }
    inflateEnd(&stream);
    return answer;
}

}  // namespace BKGzip
