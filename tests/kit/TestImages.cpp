#include "TestImages.h"

#include <QBuffer>

namespace testsupport {

QByteArray pngBytes(const QImage& image)
{
    return imageBytes(image, "PNG");
}

QByteArray imageBytes(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QByteArray filledPngBytes(int width, int height, const QColor& color)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    return pngBytes(image);
}

}  // namespace testsupport
