#pragma once

#include <QSize>
#include <QString>
#include <QtGlobal>

// How large an image we agree to decode. Every limit is checked from the
// file's header, before any pixel memory is allocated, so a hostile file
// that claims enormous dimensions is refused instead of exhausting memory.
struct ImageReadLimits {
    // Neither side may exceed this many pixels.
    int maximumSide = 20000;
    // Width × height may not exceed this.
    qint64 maximumPixelCount = 40'000'000;
    // What decoding may allocate at most, in megabytes (the decoder's own
    // buffers and the resulting image together).
    int allocationLimitMegabytes = 256;
    // Encoded input larger than this is not even read into memory.
    qint64 maximumEncodedBytes = 256ll * 1024 * 1024;

    // Empty when `size` is acceptable, else a sentence saying why not.
    QString refusalForSize(const QSize& size) const;
    qint64 allocationLimitBytes() const { return qint64(allocationLimitMegabytes) * 1024 * 1024; }
};
