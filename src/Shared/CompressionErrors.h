#pragma once

#include "Error.h"

#include <QString>

// The errors of the compression utilities: a localized "Compression
// failed" or "Decompression failed" with the cause as failure reason.
namespace CompressionErrors {

inline const QString Bzip2ErrorDomain = QStringLiteral("bzip2ErrorDomain");

enum class Direction { Compressing, Decompressing };

Error make(Direction direction, const QString& domain, qint64 code, const QString& reason);

// The POSIX error `errnoValue` met on `path`.
Error posix(Direction direction, int errnoValue, const QString& path);

// Output went past `limit` bytes.
Error limitExceeded(qint64 limit);

// Stores `error` when the caller gave a place for it.
inline void report(Error* place, const Error& error)
{
    if (place)
        *place = error;
}

}  // namespace CompressionErrors
