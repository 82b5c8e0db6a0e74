#pragma once

#include "Error.h"
#include "ImageReadLimits.h"

#include <QByteArray>
#include <QImage>
#include <QSizeF>
#include <QString>

#include <optional>

// Decoding of untrusted images (downloads, dropped files, stored covers).
// Every format Qt reads goes through QImageReader with an allocation limit
// and a check of the size its header declares; JPEG 2000 goes through
// Jpeg2000 with the same limits. A hostile file gives an Error, never a
// multi-gigabyte allocation.
namespace ImageReading {

// The first image of `bytes`.
std::optional<QImage> read(const QByteArray& bytes, const ImageReadLimits& limits = {}, Error* error = nullptr);

// The first image of `bytes`, decoded only as large as drawing it to
// cover `wanted` needs (both sides at least wanted's, proportions kept):
// JPEG 2000 drops its finer resolution levels, other formats are scaled by
// their reader. An image smaller than `wanted` comes at its own size. The
// limits judge the size the file declares, as for read().
std::optional<QImage> readForSize(const QByteArray& bytes, const QSize& wanted, const ImageReadLimits& limits = {},
                                  Error* error = nullptr);

// The first image of the file at `path`; missing, unreadable or oversized
// files give an Error too. A file larger than the limits allow is refused
// before it is read. `encoded`, when given, receives the file's bytes when
// they decode.
std::optional<QImage> readFile(const QString& path, const ImageReadLimits& limits = {}, Error* error = nullptr,
                               QByteArray* encoded = nullptr);

// The pixel size declared by the header of `bytes`, without decoding.
std::optional<QSize> size(const QByteArray& bytes, Error* error = nullptr);

// The resolution recorded in the file (dots per inch, horizontal and
// vertical), or nullopt when the file records none. PNG (pHYs) and JPEG
// (JFIF) carry it in a form we read.
std::optional<QSizeF> dotsPerInch(const QByteArray& bytes);

}  // namespace ImageReading
