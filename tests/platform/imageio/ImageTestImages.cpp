/*
 * Builds repeatable test pictures and measures how far two pictures differ. Both difference
 * measures run through one channel walker, which brings the images to a common format and hands
 * over absolute differences, so they agree on which pictures can be compared. The checksum over
 * raw bytes stands on its own beside them.
 */
#include "ImageTestImages.h"

#include <QRandomGenerator>

#include <cmath>
#include <cstdlib>

namespace imagetest {

QImage pattern(int width, int height, Kind kind, quint32 seed)
{
    QRandomGenerator random(seed);
    QImage image(width, height,
                 kind == Kind::Grey      ? QImage::Format_Grayscale8
                     : kind == Kind::Rgb ? QImage::Format_RGB32
                                         : QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // One draw per pixel whatever the kind, so a seed gives the same noise in grey and in
            // colour.
            const int noise = int(random.bounded(24));
            // For widths above 1 the ramp reaches 255 at the right edge, so noise of 1 to 23 wraps
            // round to 0 to 22 and makes a hard edge.
            const int red = (x * 255 / std::max(1, width - 1) + noise) % 256;
            const int green = (y * 255 / std::max(1, height - 1)) % 256;
            const int blue = ((x / 7 + y / 5) % 2) ? 230 : 20;
            if (kind == Kind::Grey) {
                image.scanLine(y)[x] = uchar((red + green) / 2);
            } else {
                const int alpha = kind == Kind::Rgba ? (x + y) * 255 / std::max(1, width + height - 2) : 255;
                reinterpret_cast<QRgb*>(image.scanLine(y))[x] = qRgba(red, green, blue, alpha);
            }
        }
    }
    return image;
}

namespace {
template <typename Accumulate>
bool forEachChannel(const QImage& a, const QImage& b, Accumulate accumulate)
{
    // Two null images have equal sizes and no pixels, so they pass without a single call.
    if (a.size() != b.size())
        return false;
    const QImage left = a.convertToFormat(QImage::Format_ARGB32);
    const QImage right = b.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < left.height(); ++y) {
        const auto* l = reinterpret_cast<const QRgb*>(left.constScanLine(y));
        const auto* r = reinterpret_cast<const QRgb*>(right.constScanLine(y));
        for (int x = 0; x < left.width(); ++x) {
            accumulate(std::abs(qRed(l[x]) - qRed(r[x])));
            accumulate(std::abs(qGreen(l[x]) - qGreen(r[x])));
            accumulate(std::abs(qBlue(l[x]) - qBlue(r[x])));
            accumulate(std::abs(qAlpha(l[x]) - qAlpha(r[x])));
        }
    }
    return true;
}
}  // namespace

int maximumChannelDifference(const QImage& a, const QImage& b)
{
    int maximum = 0;
    if (!forEachChannel(a, b, [&](int d) { maximum = std::max(maximum, d); }))
        return -1;
    return maximum;
}

double meanChannelDifference(const QImage& a, const QImage& b)
{
    double sum = 0;
    qint64 count = 0;
    if (!forEachChannel(a, b, [&](int d) {
            sum += d;
            ++count;
        }))
        return -1;
    // Alpha counts too: opaque grey pixels 4 apart give (4 + 4 + 4 + 0) / 4 = 3.
    return count ? sum / double(count) : 0.0;
}

quint32 crc32(const QByteArray& data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : data) {
        // Without the cast a signed char such as 0x80 would be sign-extended and flip the upper 24
        // bits.
        crc ^= uchar(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc ^ 0xFFFFFFFFu;
}

}  // namespace imagetest
