/*
 * Turns byte arrays into bzip2 streams and back by driving the low-level library interface with a
 * fixed output buffer on the stack. Both directions share one loop shape: refill the input when it
 * has run dry, offer an empty buffer, call the library, append what came out. Each loop ends on
 * BZ_STREAM_END or on an error. Compression throws on failure, while decompression reports through
 * the error argument and an empty optional. A guard ends the stream however the function is left.
 */
#include "BKbzip2.h"

#include "CompressionErrors.h"
#include "NamedException.h"

#include <bzlib.h>

#include <algorithm>
#include <climits>

namespace {

constexpr int kBufferSize = 10240;
// bz_stream counts input in unsigned int; larger data is fed in pieces.
constexpr qsizetype kMaxInputPiece = qsizetype(1) << 30;

// Releases a stream on every way out.
template <typename End>
class StreamGuard {
public:
    // Make the guard only after the init call has succeeded, as its destructor ends the stream
    // without a check; `stream` must outlive it.
    StreamGuard(bz_stream* stream, End end) : stream_(stream), end_(end) { }
    ~StreamGuard() { end_(stream_); }
    StreamGuard(const StreamGuard&) = delete;
    StreamGuard& operator=(const StreamGuard&) = delete;

private:
    bz_stream* stream_;
    End end_;
};

[[noreturn]] void internalError(const QString& reason)
{
    throw NamedException(QStringLiteral("Internal Error"), reason);
}

}  // namespace

namespace BKbzip2 {

QByteArray dataCompressedWithBzip2(const QByteArray& receiver)
{
    if (receiver.isEmpty())
        return receiver;

    bz_stream stream{};
    const int initResult = BZ2_bzCompressInit(&stream, 9, 0, 0);
    if (initResult != BZ_OK)
        internalError(
            QStringLiteral("-dataCompressedWithBzip2: BZ2_bzCompressInit() returned error code %1").arg(initResult));
    const StreamGuard guard(&stream, [](bz_stream* s) { BZ2_bzCompressEnd(s); });

    QByteArray result;
    char buffer[kBufferSize];
    qsizetype offset = 0;
    int status = BZ_RUN_OK;
    while (status != BZ_STREAM_END) {
        // The next piece is loaded once the last is used up, so 2.5 GiB goes in as 1, 1 and 0.5
        // GiB.
        if (stream.avail_in == 0 && offset < receiver.size()) {
            const qsizetype piece = std::min(kMaxInputPiece, receiver.size() - offset);
            stream.next_in = const_cast<char*>(receiver.constData() + offset);
            stream.avail_in = static_cast<unsigned int>(piece);
            offset += piece;
        }
        // Once the last byte has been handed over, the action changes to BZ_FINISH and stays
        // there: offset no longer moves, and the library forbids new input after a finish has
        // begun. Finishing earlier would cut off the later pieces.
        const bool lastPiece = offset == receiver.size();
        stream.next_out = buffer;
        stream.avail_out = kBufferSize;
        status = BZ2_bzCompress(&stream, lastPiece ? BZ_FINISH : BZ_RUN);
        if (lastPiece ? (status != BZ_FINISH_OK && status != BZ_STREAM_END) : status != BZ_RUN_OK)
            internalError(QStringLiteral("-dataCompressedWithBzip2: BZ2_bzCompress() not finishing with "
                                         "BZ_FINISH_OK or BZ_STREAM_END (got %1)")
                              .arg(status));
        // avail_out is the room left, so with 10,000 bytes left in the 10,240-byte buffer, 240 are
        // appended.
        result.append(buffer, kBufferSize - qsizetype(stream.avail_out));
    }
    return result;
}

std::optional<QByteArray> dataDecompressedWithBzip2Error(const QByteArray& receiver, Error* error, qint64 maxOutput)
{
    using CompressionErrors::Direction;
    if (receiver.isEmpty())
        return receiver;

    // The library's code goes into the failure reason; the error's own code stays -1.
    const auto fail = [&](int code) -> std::optional<QByteArray> {
        CompressionErrors::report(
            error,
            CompressionErrors::make(
                Direction::Decompressing, Error::CocoaErrorDomain, -1,
                QStringLiteral("-dataDecompressedWithBzip2 -- BZ2_bzDecompress() != BZ_OK, BZ_STREAM_END (== %1)")
                    .arg(code)));
        return std::nullopt;
    };

    bz_stream stream{};
    const int initResult = BZ2_bzDecompressInit(&stream, 0, 0);
    if (initResult != BZ_OK) {
        CompressionErrors::report(
            error,
            CompressionErrors::make(
                Direction::Decompressing, Error::CocoaErrorDomain, -1,
                QStringLiteral("-dataDecompressedWithBzip2 -- BZ2_bzDecompressInit() == %1").arg(initResult)));
        return std::nullopt;
    }
    const StreamGuard guard(&stream, [](bz_stream* s) { BZ2_bzDecompressEnd(s); });

    QByteArray result;
    char buffer[kBufferSize];
    qsizetype offset = 0;
    while (true) {
        if (stream.avail_in == 0 && offset < receiver.size()) {
            const qsizetype piece = std::min(kMaxInputPiece, receiver.size() - offset);
            stream.next_in = const_cast<char*>(receiver.constData() + offset);
            stream.avail_in = static_cast<unsigned int>(piece);
            offset += piece;
        }
        const unsigned int inputBefore = stream.avail_in;
        stream.next_out = buffer;
        stream.avail_out = kBufferSize;
        const int status = BZ2_bzDecompress(&stream);
        const qsizetype produced = kBufferSize - qsizetype(stream.avail_out);
        if (status != BZ_OK && status != BZ_STREAM_END)
            return fail(status);
        // Checked before appending, so the result stays within the cap; reaching it exactly is
        // allowed, and a negative cap means no limit. With a cap of 15,000 a first full buffer
        // passes, and a second would make 20,480 and fails.
        if (maxOutput >= 0 && result.size() + produced > maxOutput) {
            CompressionErrors::report(error, CompressionErrors::limitExceeded(maxOutput));
            return std::nullopt;
        }
        result.append(buffer, produced);
        if (status == BZ_STREAM_END)
            return result;
        // The input is used up before the end of the stream: without this
        // check the loop would ask the library for more forever.
        if (produced == 0 && stream.avail_in == inputBefore)
            return fail(BZ_UNEXPECTED_EOF);
    }
}

}  // namespace BKbzip2
