#pragma once

#include <QImage>

#include <cstdint>
#include <vector>

// One camera frame as the decoder reads it: 8-bit grey, one byte per pixel,
// rows packed (row span = width), mirrored left to right so that the picture
// moves the way the user does.
struct GreyFrame {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
    // Counts the frames of one stream from 1.
    std::uint64_t sequence = 0;
    // When the frame was taken, in the steady clock's nanoseconds.
    std::int64_t capturedNanoseconds = 0;

    bool isEmpty() const { return width <= 0 || height <= 0; }
    // A deep copy as an image (for the preview).
    QImage toImage() const;
};

// The widest frame handed on: wider pictures are taken down by a whole
// factor, both ways, so that the decoder's rows fit its buffers.
inline constexpr int kGreyFrameMaximumWidth = 640;

namespace GreyFrameConversion {

// Packed 4:2:2 pixels (two bytes each), luma first (YUYV) or second (UYVY).
enum class PackedLuma { First, Second };

// Makes `frame` the mirrored grey picture of `width` × `height` packed
// 4:2:2 pixels with `bytesPerLine` bytes per row. False (frame emptied) when
// the sizes make no picture or `byteCount` is too short for them.
bool fromPacked422(const std::uint8_t* data, std::size_t byteCount, int width, int height, int bytesPerLine,
                   PackedLuma luma, GreyFrame& frame);
// The same for 8-bit grey pixels.
bool fromGrey(const std::uint8_t* data, std::size_t byteCount, int width, int height, int bytesPerLine,
              GreyFrame& frame);

}  // namespace GreyFrameConversion
