#include "BarcodeVectorOps.h"

#include <algorithm>
#include <cmath>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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
#ifdef __SSE2__
    // minps(a, b) is a < b ? a : b and maxps(a, b) is a > b ? a : b: the
    // same choices as the loop below, which the compiler leaves scalar.
    __m128 low = _mm_loadu_ps(lo);
    __m128 high = low;
    for (; i + 4 <= count; i += 4) {
        const __m128 v = _mm_loadu_ps(values + i);
        low = _mm_min_ps(v, low);
        high = _mm_max_ps(v, high);
    }
    _mm_storeu_ps(lo, low);
    _mm_storeu_ps(hi, high);
#else
    for (; i + 4 <= count; i += 4) {
        for (std::size_t k = 0; k < 4; ++k) {
            lo[k] = values[i + k] < lo[k] ? values[i + k] : lo[k];
            hi[k] = values[i + k] > hi[k] ? values[i + k] : hi[k];
        }
    }
#endif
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
    // A 32-bit index converts to float four at a time; a 64-bit unsigned one
    // only one by one. Rows are far shorter than 2^31.
    const int n = static_cast<int>(count);
    for (int i = 0; i < n; ++i)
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
