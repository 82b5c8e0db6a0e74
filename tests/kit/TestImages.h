#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>

namespace testsupport {

// `image` encoded as PNG, as a file or a drop would carry it.
QByteArray pngBytes(const QImage& image);
// A PNG of one colour.
QByteArray filledPngBytes(int width, int height, const QColor& color);

}  // namespace testsupport
