#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

// The handful of array operations the barcode readers are built on, written
// as plain loops the compiler can vectorise. Every function works on caller
// storage and allocates nothing.
namespace BarcodeVectorOps {

// 0 -> 0.0, 255 -> 1.0.
void planar8ToFloat(const std::uint8_t* source, float* destination, std::size_t count);

// Box-averages `sourceCount` bytes down to `destinationCount` floats in 0..1
// (sourceCount >= destinationCount), for rows wider than the sample buffer.
void planar8ToFloatDownscaled(const std::uint8_t* source, std::size_t sourceCount, float* destination,
                              std::size_t destinationCount);

struct Extrema {
    float minimum;
    float maximum;
};
// Lowest and highest of `count` (> 0) values.
Extrema minimumAndMaximum(const float* values, std::size_t count);
float maximumValue(const float* values, std::size_t count);

// Sum of |a[i] - b[i]| over `count` values, in four running sums (i mod 4)
// added as (0 + 1) + (2 + 3). Inline: the readers call it on short spans
// hundreds of times per row.
inline float sumOfAbsoluteDifferences(const float* a, const float* b, std::size_t count)
{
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

// Convolution with a (2 * extent + 1)-tap kernel whose taps sum to one. Where
// the kernel reaches past the ends of the array it is cut off
// and the taps that remain are renormalised.
void convolveTruncated(const float* source, float* destination, std::size_t count, const float* kernel,
                       std::size_t extent);
// The same, written only for destination samples [from, to).
void convolveTruncatedRange(const float* source, float* destination, std::size_t count, const float* kernel,
                            std::size_t extent, std::size_t from, std::size_t to);

// Stretches the values linearly so that the lowest becomes 0.0 and the highest
// 1.0; a flat array becomes all 0.0.
void contrastStretch(float* values, std::size_t count);

// Adds `first + i * step` to value i, then stretches as contrastStretch().
void addRampAndContrastStretch(float* values, std::size_t count, float first, float step);

// The two halves of those, for callers that need only some of the stretched
// values: the ramp, returning the extremes of the result (count > 0)...
Extrema addRampFindingExtrema(float* values, std::size_t count, float first, float step);
// ...and the stretch of `count` values by the extremes `range` of the whole
// array (0.0 throughout when it is flat); source may be destination.
void stretchToRange(const float* source, float* destination, std::size_t count, Extrema range);

}  // namespace BarcodeVectorOps
