#pragma once

#include "BKInputStreamPeriodicCallbackTarget.h"
#include "BKOutputStreamPeriodicCallbackTarget.h"

#include <InputStream.h>
#include <OutputStream.h>

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QVariantMap>

#include <optional>

// Blocking calls on our step-by-step streams for code that runs a protocol
// one step after the other (FTP transfers, the phone sync): open with a
// time-out, write or read a given amount, and framed messages of a 4-byte
// big-endian tag, a 4-byte big-endian length and the payload.
//
// Every wait is a poll() on the stream with the caller's time-out; while
// waiting, a callback target is asked every kCallbackIntervalMs whether to
// go on, so progress display and cancelling keep working. Failures,
// time-outs and cancelling all show only in the result; a failed call
// leaves the stream somewhere inside a message and the caller closes it.
namespace BKExtensions {

// How often a waiting call asks its callback target.
inline constexpr int kCallbackIntervalMs = 50;

// The time-out of the framed calls without one of their own, in seconds.
inline constexpr double kFrameTimeout = 10.0;

// readCommandTag's answer when no complete tag arrived.
inline constexpr quint32 kNotFound = 2147483647;

// readDataAndUngzipToPath's answers besides the compressed length.
inline constexpr qint64 kUngzipFailed = -1;  // the stream or the file failed, or cancelled
inline constexpr qint64 kUngzipDataError = -3;  // not a complete gzip member
inline constexpr qint64 kUngzipMemoryError = -4;  // the inflater ran out of memory
inline constexpr qint64 kUngzipOutputTooLarge = -7;  // the output went beyond maximumUngzippedLength()

// The longest payload a framed read accepts (default 64 MiB); a longer
// frame is refused before anything is allocated for it.
quint32 maximumFrameLength();
void setMaximumFrameLength(quint32 length);

// The most a gzip transfer may write into its file (default 1 GiB).
qint64 maximumUngzippedLength();
void setMaximumUngzippedLength(qint64 length);

// Opens a stream that is not open yet and waits at most `timeout` seconds
// for it to leave Opening; true when it is open. A stream in any other
// state gives false at once.
bool openWithTimeout(Stream& stream, double timeout);

// Writes all of `data`, waiting for room at most `timeout` seconds each
// time (a slow transfer that keeps moving never times out). Empty data
// succeeds without looking at the stream.
bool writeData(OutputStream& stream, const QByteArray& data, double timeout,
               BKOutputStreamPeriodicCallbackTarget* target = nullptr, bool sendByteCountToTarget = false);

// Writes one framed message, each piece with a 10 s time-out.
bool writeCommandTag(OutputStream& stream, quint32 tag, const QByteArray& data,
                     BKOutputStreamPeriodicCallbackTarget* target = nullptr);

// Exactly `length` bytes, waiting for each piece at most `timeout`
// seconds; nothing when the stream ends early, fails, times out or the
// target cancels.
std::optional<QByteArray> readDataOfLength(InputStream& stream, qint64 length, double timeout,
                                           BKInputStreamPeriodicCallbackTarget* target = nullptr,
                                           bool sendByteCountToTarget = false);

// Everything up to the end of the stream; nothing after an error or when
// no byte came for `timeout` seconds.
std::optional<QByteArray> readAllDataWithTimeout(InputStream& stream, double timeout);

// The tag of the next frame, or kNotFound when fewer than 4 bytes arrive.
quint32 readCommandTag(InputStream& stream, BKInputStreamPeriodicCallbackTarget* target = nullptr);

// The length and payload of a frame whose tag was read already.
std::optional<QByteArray> readCommandData(InputStream& stream, BKInputStreamPeriodicCallbackTarget* target = nullptr);

// A whole frame: its payload, with its tag stored in `tag` (when given)
// once the tag has arrived, so that a caller can tell which message broke
// off. `timeout` applies to each wait of the tag, the length and the payload.
std::optional<QByteArray> readDataAndCommandTag(InputStream& stream, quint32* tag, double timeout = kFrameTimeout,
                                                BKInputStreamPeriodicCallbackTarget* target = nullptr);

// Receives a 4-byte big-endian length L and L bytes of one gzip member and
// inflates them into the file at `path`, 4 KiB at a time. Answers L (0 and
// no file for an empty transfer) or one of the negative kUngzip values.
qint64 readDataAndUngzipToPath(InputStream& stream, const QString& path,
                               BKInputStreamPeriodicCallbackTarget* target = nullptr);

// The entries of a raw FTP LIST answer by name; a directory's name ends in
// "/", "./" and "../" are left out, a later entry replaces an earlier one
// of the same name, lines that are no entries are skipped.
QMap<QString, QVariantMap> directoryListingFromData(const QByteArray& data);

}  // namespace BKExtensions
