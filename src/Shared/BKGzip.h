#pragma once

#include "DecompressionLimit.h"

#include <QByteArray>

#include <optional>

// gzip compression of data held in memory (one member, level 9).
namespace BKGzip {

// One gzip member (header, deflate stream, trailer); empty input still
// gives a complete member. A failure of the compression library is a
// programming error (NamedException).
QByteArray gzippedData(const QByteArray& receiver);

// The inflated first member. Data that is not gzip (2 bytes or fewer, or
// not starting with 0x1F 0x8B) is returned unchanged, so callers may pass
// plain and compressed data alike. Empty on corrupt or truncated data and
// when the output would exceed `maxOutput` bytes.
std::optional<QByteArray> ungzippedData(const QByteArray& receiver, qint64 maxOutput = kDefaultDecompressionLimit);

}  // namespace BKGzip
