#include "BarcodeVectorOps.h"

#include "BarcodeInstructionSets.h"

#include <algorithm>
#include <cmath>
#include <limits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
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

void stretchToRange(const float* source, float* destination, std::size_t count, Extrema range)
{
    const float span = range.maximum - range.minimum;
    if (!(span > 0.0f)) {
        std::fill(destination, destination + count, 0.0f);
        return;
    }
    const float scale = 1.0f / span;
    for (std::size_t i = 0; i < count; ++i)
        destination[i] = (source[i] - range.minimum) * scale;
}

namespace {

#if defined(__x86_64__) || defined(__i386__)

// Eight values at a time in one pass. Each value gets the same ramp as in
// the plain loop (the float index counts exactly far beyond any row); the
// extremes are the same whatever the order they are looked at, as the values
// are never NaN and never -0 (sums that start at +0 and add finite values).
__attribute__((target("avx"))) Extrema addRampFindingExtremaAvx(float* values, int n, float first, float step)
{
    const __m256 firsts = _mm256_set1_ps(first);
    const __m256 steps = _mm256_set1_ps(step);
    const __m256 eight = _mm256_set1_ps(8.0f);
    __m256 index = _mm256_setr_ps(0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f);
    __m256 low = _mm256_set1_ps(std::numeric_limits<float>::infinity());
    __m256 high = _mm256_set1_ps(-std::numeric_limits<float>::infinity());
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 v = _mm256_add_ps(_mm256_loadu_ps(values + i), _mm256_add_ps(firsts, _mm256_mul_ps(index, steps)));
        _mm256_storeu_ps(values + i, v);
        low = _mm256_min_ps(v, low);
        high = _mm256_max_ps(v, high);
        index = _mm256_add_ps(index, eight);
    }
    alignas(32) float lows[8];
    alignas(32) float highs[8];
    _mm256_store_ps(lows, low);
    _mm256_store_ps(highs, high);
    float lo = lows[0];
    float hi = highs[0];
    for (int k = 1; k < 8; ++k) {
        lo = std::min(lo, lows[k]);
        hi = std::max(hi, highs[k]);
    }
    for (; i < n; ++i) {
        values[i] += first + static_cast<float>(i) * step;
        lo = std::min(lo, values[i]);
        hi = std::max(hi, values[i]);
    }
    return {lo, hi};
}

#endif

}  // namespace

Extrema addRampFindingExtrema(float* values, std::size_t count, float first, float step)
{
    // A 32-bit index converts to float several at a time; a 64-bit unsigned
    // one only one by one. Rows are far shorter than 2^31.
    const int n = static_cast<int>(count);
#if defined(__x86_64__) || defined(__i386__)
    if (BarcodeInstructionSets::current() >= BarcodeInstructionSets::Level::Avx)
        return addRampFindingExtremaAvx(values, n, first, step);
#endif
    for (int i = 0; i < n; ++i)
        values[i] += first + static_cast<float>(i) * step;
    return minimumAndMaximum(values, count);
}

void addRampAndContrastStretch(float* values, std::size_t count, float first, float step)
{
    if (count == 0)
        return;
    stretchToRange(values, values, count, addRampFindingExtrema(values, count, first, step));
}

void contrastStretch(float* values, std::size_t count)
{
    if (count == 0)
        return;
    stretchToRange(values, values, count, minimumAndMaximum(values, count));
}
}  // namespace BarcodeVectorOps
