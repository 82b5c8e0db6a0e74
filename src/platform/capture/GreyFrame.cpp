/*
 * Turns raw camera rows into the mirrored grey frames the decoder reads, and copies such a frame
 * into an image. Both conversions first let plan() check the sizes, choose a whole step through
 * the source and size the frame, then pick every step-th pixel of every step-th row without
 * averaging. The source bytes are only read, so the finished frame does not depend on the caller's
 * buffer.
 */
#include "GreyFrame.h"

#include <algorithm>
#include <limits>

QImage GreyFrame::toImage() const
{
    if (isEmpty() || pixels.size() < std::size_t(width) * std::size_t(height))
        return {};
    QImage image(width, height, QImage::Format_Grayscale8);
    // Copied row by row because QImage pads its rows to four bytes while the frame's rows are
    // packed.
    for (int y = 0; y < height; ++y)
        std::copy_n(pixels.data() + std::size_t(y) * std::size_t(width), width, image.scanLine(y));
    return image;
}

namespace {

// Sizes of the handed-on picture and the step through the source; false
// when the source makes no picture.
bool plan(std::size_t byteCount, int width, int height, int bytesPerLine, int bytesPerPixel, int* step,
          GreyFrame& frame)
{
    frame.width = frame.height = 0;
    frame.pixels.clear();
    if (width <= 0 || height <= 0 || bytesPerLine < width * bytesPerPixel)
        return false;
    // The last row need only hold its pixels, not the whole stride.
    const std::size_t needed =
        std::size_t(bytesPerLine) * std::size_t(height - 1) + std::size_t(width) * std::size_t(bytesPerPixel);
    if (byteCount < needed)
        return false;
    *step = (width + kGreyFrameMaximumWidth - 1) / kGreyFrameMaximumWidth;
    // The step is the width over the maximum, rounded up: 1280 gives (1280 + 639) / 640 = 2, so
    // 1280 × 720 becomes 640 × 360. A width of 641 also steps by 2 and gives 320, the remainder
    // being dropped.
    frame.width = width / *step;
    frame.height = height / *step;
    // A very flat picture can vanish: 1280 × 1 has step 2, and 1 / 2 is 0 rows.
    if (frame.width <= 0 || frame.height <= 0) {
        frame.width = frame.height = 0;
        return false;
    }
    // clear() kept the capacity, so a frame whose pixels the handler did not take is refilled
    // without a new allocation.
    frame.pixels.resize(std::size_t(frame.width) * std::size_t(frame.height));
    return true;
}

}  // namespace

namespace GreyFrameConversion {

bool fromPacked422(const std::uint8_t* data, std::size_t byteCount, int width, int height, int bytesPerLine,
                   PackedLuma luma, GreyFrame& frame)
{
    int step = 1;
    if (!data || !plan(byteCount, width, height, bytesPerLine, 2, &step, frame))
        return false;
    // Each pixel has a luma byte of its own, at even offsets when luma comes first and odd ones
    // otherwise; the chroma bytes between are skipped.
    const int lumaOffset = luma == PackedLuma::First ? 0 : 1;
    for (int y = 0; y < frame.height; ++y) {
        const std::uint8_t* row = data + std::size_t(y) * std::size_t(step) * std::size_t(bytesPerLine);
        std::uint8_t* out = frame.pixels.data() + std::size_t(y) * std::size_t(frame.width);
        // Written right to left: the mirror image.
        for (int x = 0; x < frame.width; ++x)
            out[frame.width - 1 - x] = row[std::size_t(x) * std::size_t(step) * 2 + std::size_t(lumaOffset)];
    }
    return true;
}

bool fromGrey(const std::uint8_t* data, std::size_t byteCount, int width, int height, int bytesPerLine,
              GreyFrame& frame)
{
    int step = 1;
    if (!data || !plan(byteCount, width, height, bytesPerLine, 1, &step, frame))
        return false;
    for (int y = 0; y < frame.height; ++y) {
        const std::uint8_t* row = data + std::size_t(y) * std::size_t(step) * std::size_t(bytesPerLine);
        std::uint8_t* out = frame.pixels.data() + std::size_t(y) * std::size_t(frame.width);
        for (int x = 0; x < frame.width; ++x)
            out[frame.width - 1 - x] = row[std::size_t(x) * std::size_t(step)];
    }
    return true;
}

}  // namespace GreyFrameConversion
