/*
 * Encodes pictures as PNG, in memory or to a file, and paints a path with a glow around it.
 * Writing to a file starts with the in-memory encoding, so a picture that cannot be encoded fails
 * before the file is opened. Empty results stand for failure in the functions that return data or
 * an image.
 */
#include "BKImageExtensions.h"

#include "Error.h"

#include <QBuffer>
#include <QPainter>
#include <QSaveFile>

#include <cmath>

namespace BKImageExtensions {

QByteArray pngData(const QImage& image)
{
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        return {};
    QByteArray data;
    QBuffer buffer(&data);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
        return {};
    return data;
}

bool writePNGToFile(const QImage& image, const QString& path, Error* error)
{
    const QByteArray data = pngData(image);
    // Fills in the error if the caller wants one and returns false, so each failing step can
    // return its result directly.
    const auto fail = [&](const QString& reason) {
        if (error)
            *error = Error::make(Error::CocoaErrorDomain, Error::FileWriteUnknownError,
                                 QStringLiteral("The picture could not be saved to \u201c%1\u201d.").arg(path), reason);
        return false;
    };
    if (data.isEmpty())
        return fail(QStringLiteral("The picture is empty."));
    // QSaveFile writes to a temporary file and replaces the target on commit(), so a failed write
    // leaves an existing picture as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    if (file.write(data) != data.size())
        return fail(file.errorString());
    if (!file.commit())
        return fail(file.errorString());
    return true;
}

QImage imageWithHighlightedPath(const QPainterPath& path, double radius, const QColor& fillColor,
                                const QColor& shadowColor)
{
    if (path.isEmpty())
        return {};
    const double spread = std::max(0.0, radius);
    // The picture is the path's bounds, at the origin: whoever draws it
    // places it where the path was, so the glow shows only where the
    // bounds are not filled (round corners, holes).
    const QRectF bounds = path.boundingRect();
    const QPainterPath placed = path.translated(-bounds.left(), -bounds.top());
    // Rounded up so that a fractional edge is not cut off: a width of 10.2 gives 11 pixels. A flat
    // line has no height and ends in the null image below.
    const QSize size(int(std::ceil(bounds.width())), int(std::ceil(bounds.height())));
    if (size.isEmpty())
        return {};
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    if (spread > 0) {
        // The glow: strokes growing thinner and stronger toward the edge,
        // kept outside the path.
        QPainterPath outside;
        outside.addRect(QRectF(QPointF(0, 0), QSizeF(size)));
        outside = outside.subtracted(placed);
        painter.setClipPath(outside);
        // A radius of 3 gives three strokes, 6, 4 and 2 wide. Half of each lies outside the path,
        // so they reach 3, 2 and 1 pixels out. With an opaque shadow each has alpha 0.5, and they
        // add up where they overlap near the edge.
        const int steps = std::max(1, int(std::ceil(spread)));
        for (int step = steps; step >= 1; --step) {
            QColor ring = shadowColor;
            ring.setAlphaF(shadowColor.alphaF() / float(steps) * 1.5F);
            painter.setPen(QPen(ring, 2.0 * spread * step / steps, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter.drawPath(placed);
        }
        // The clip leaves out the path's inside, so the fill below would not show with it on.
        painter.setClipping(false);
    }
    painter.fillPath(placed, fillColor);
    return image;
}

}  // namespace BKImageExtensions
