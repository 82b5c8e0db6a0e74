#pragma once

#include "DecompressionLimit.h"

#include "Error.h"

#include <QByteArray>

#include <optional>

// bzip2 compression of data held in memory (one stream, 900 k blocks).
namespace BKbzip2 {

// One bzip2 stream; `receiver` itself when it is empty. A failure of the
// compression library is a programming error (NamedException "Internal Error").
QByteArray dataCompressedWithBzip2(const QByteArray& receiver);

// The contents of the first bzip2 stream of `receiver` (bytes after its end
// are ignored); `receiver` itself when it is empty. On failure (corrupt or
// truncated data, or more than `maxOutput` bytes of output) the result is
// empty and `error`, when given, receives an error in the Cocoa domain with
// code -1, the description "Decompression failed" and the cause as its
// failure reason.
std::optional<QByteArray> dataDecompressedWithBzip2Error(const QByteArray& receiver, Error* error = nullptr,
                                                         qint64 maxOutput = kDefaultDecompressionLimit);

}  // namespace BKbzip2
