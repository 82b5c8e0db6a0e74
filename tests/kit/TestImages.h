#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>

namespace testsupport {

// `image` encoded as PNG, as a file or a drop would carry it.
QByteArray pngBytes(const QImage& image);
// `image` encoded in `format` ("JPEG", "PNG", ...).
QByteArray imageBytes(const QImage& image, const char* format);
// A PNG of one colour.
QByteArray filledPngBytes(int width, int height, const QColor& color);

}  // namespace testsupport
