#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QString>

class Error;

// Small services on images that the window and the exporters share.
namespace BKImageExtensions {

// The image as PNG data; empty for an image of no size.
QByteArray pngData(const QImage& image);

// Writes the image's PNG data to `path`, atomically: the file is either the
// whole new picture or what it was before. False (with the reason in
// `error` when given) for an image of no size or a failed write.
bool writePNGToFile(const QImage& image, const QString& path, Error* error = nullptr);

// A picture of the path filled with `fillColor` inside a glow of
// `shadowColor` that spreads `radius` points around its edge (the glow
// only outside the path). The picture is as large as the path's bounds,
// with their corner at its origin, so the glow shows inside the bounds
// where the path leaves room; a null image for an empty path.
QImage imageWithHighlightedPath(const QPainterPath& path, double radius, const QColor& fillColor,
                                const QColor& shadowColor);

}  // namespace BKImageExtensions
