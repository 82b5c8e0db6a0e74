#include "BarcodeVectorOps.h"

#include <algorithm>
#include <cmath>

namespace BarcodeVectorOps {

void planar8ToFloat(const std::uint8_t* source, float* destination, std::size_t count)
{
    constexpr float scale = 1.0f / 255.0f;
    for (std::size_t i = 0; i < count; ++i)
        destination[i] = static_cast<float>(source[i]) * scale;
}

void planar8ToFloatDownscaled(const std::uint8_t* source, std::size_t sourceCount, float* destination,
                              std::size_t destinationCount)
{
    for (std::size_t j = 0; j < destinationCount; ++j) {
        const std::size_t from = j * sourceCount / destinationCount;
        const std::size_t to = std::max(from + 1, (j + 1) * sourceCount / destinationCount);
        unsigned sum = 0;
        for (std::size_t i = from; i < to; ++i)
            sum += source[i];
        destination[j] = static_cast<float>(sum) / (255.0f * static_cast<float>(to - from));
    }
}

Extrema minimumAndMaximum(const float* values, std::size_t count)
{
    // Four lanes, so the compiler can keep them in one vector register.
    float lo[4] = {values[0], values[0], values[0], values[0]};
    float hi[4] = {values[0], values[0], values[0], values[0]};
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        for (std::size_t k = 0; k < 4; ++k) {
            lo[k] = values[i + k] < lo[k] ? values[i + k] : lo[k];
            hi[k] = values[i + k] > hi[k] ? values[i + k] : hi[k];
        }
    }
    for (; i < count; ++i) {
        lo[0] = values[i] < lo[0] ? values[i] : lo[0];
        hi[0] = values[i] > hi[0] ? values[i] : hi[0];
    }
    return {std::min(std::min(lo[0], lo[1]), std::min(lo[2], lo[3])),
            std::max(std::max(hi[0], hi[1]), std::max(hi[2], hi[3]))};
}

float maximumValue(const float* values, std::size_t count)
{
    return minimumAndMaximum(values, count).maximum;
}

float sumOfAbsoluteDifferences(const float* a, const float* b, std::size_t count)
{
    // Four running sums keep the additions independent of each other.
    float sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        sum[0] += std::fabs(a[i] - b[i]);
        sum[1] += std::fabs(a[i + 1] - b[i + 1]);
        sum[2] += std::fabs(a[i + 2] - b[i + 2]);
        sum[3] += std::fabs(a[i + 3] - b[i + 3]);
    }
    for (; i < count; ++i)
        sum[0] += std::fabs(a[i] - b[i]);
    return (sum[0] + sum[1]) + (sum[2] + sum[3]);
}

void convolveTruncatedRange(const float* source, float* destination, std::size_t count, const float* kernel,
                            std::size_t extent, std::size_t from, std::size_t to)
{
    const std::ptrdiff_t e = static_cast<std::ptrdiff_t>(extent);
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(count);
    for (std::ptrdiff_t i = static_cast<std::ptrdiff_t>(from); i < static_cast<std::ptrdiff_t>(to); ++i) {
        if (i >= e && i + e < n) {
            // The whole kernel lies inside: its taps already sum to one.
            const float* s = source + (i - e);
            float sum = 0.0f;
            for (std::ptrdiff_t k = 0; k <= 2 * e; ++k)
                sum += kernel[k] * s[k];
            destination[i] = sum;
            continue;
        }
        const std::ptrdiff_t first = std::max<std::ptrdiff_t>(0, i - e);
        const std::ptrdiff_t last = std::min<std::ptrdiff_t>(n - 1, i + e);
        float sum = 0.0f;
        float weight = 0.0f;
        for (std::ptrdiff_t j = first; j <= last; ++j) {
            const float k = kernel[j - i + e];
            sum += k * source[j];
            weight += k;
        }
        destination[i] = weight > 0.0f ? sum / weight : source[i];
    }
}

void convolveTruncated(const float* source, float* destination, std::size_t count, const float* kernel,
                       std::size_t extent)
{
    convolveTruncatedRange(source, destination, count, kernel, extent, 0, count);
}

namespace {

void stretchToRange(float* values, std::size_t count, Extrema range)
{
    const float span = range.maximum - range.minimum;
    if (!(span > 0.0f)) {
        std::fill(values, values + count, 0.0f);
        return;
    }
    const float scale = 1.0f / span;
    for (std::size_t i = 0; i < count; ++i)
        values[i] = (values[i] - range.minimum) * scale;
}

}  // namespace

void addRampAndContrastStretch(float* values, std::size_t count, float first, float step)
{
    if (count == 0)
        return;
    for (std::size_t i = 0; i < count; ++i)
        values[i] += first + static_cast<float>(i) * step;
    stretchToRange(values, count, minimumAndMaximum(values, count));
}

void contrastStretch(float* values, std::size_t count)
{
    if (count == 0)
        return;
    stretchToRange(values, count, minimumAndMaximum(values, count));
}
}  // namespace BarcodeVectorOps
