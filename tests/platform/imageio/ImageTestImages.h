#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

// Synthetic pictures and comparisons shared by the image I/O tests.
namespace imagetest {

enum class Kind { Grey, Rgb, Rgba };

// Gradients with a few hard edges, deterministic for a seed.
QImage pattern(int width, int height, Kind kind, quint32 seed = 1);

// Largest difference of any channel between two images of one size, after
// both are turned into ARGB32 (non-premultiplied); -1 when the sizes differ.
int maximumChannelDifference(const QImage& a, const QImage& b);
// Mean absolute difference over all channels; -1 when the sizes differ.
double meanChannelDifference(const QImage& a, const QImage& b);

// CRC-32 as PNG chunks use it.
quint32 crc32(const QByteArray& data);

}  // namespace imagetest
