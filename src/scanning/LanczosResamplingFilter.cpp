#include "LanczosResamplingFilter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

double sinc(double x)
{
    if (std::fabs(x) < 1e-12)
        return 1.0;
    const double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

}  // namespace

LanczosResamplingFilter::LanczosResamplingFilter(std::size_t sourceCount, std::size_t destinationCount, int lobes)
    : sourceCount_(sourceCount), destinationCount_(destinationCount)
{
    const double scale = static_cast<double>(destinationCount) / static_cast<double>(sourceCount);
    const double stretch = std::min(1.0, scale);  // kernel argument per source sample
    const double radius = lobes / stretch;
    const long last = static_cast<long>(sourceCount) - 1;
    taps_.reserve(destinationCount);
    std::vector<double> bucket;
    for (std::size_t i = 0; i < destinationCount; ++i) {
        const double centre = (static_cast<double>(i) + 0.5) / scale - 0.5;
        const long lo = static_cast<long>(std::ceil(centre - radius));
        const long hi = static_cast<long>(std::floor(centre + radius));
        const long first = std::clamp(lo, 0L, last);
        const long end = std::clamp(hi, 0L, last);
        bucket.assign(static_cast<std::size_t>(end - first + 1), 0.0);
        double total = 0.0;
        for (long j = lo; j <= hi; ++j) {
            const double t = (static_cast<double>(j) - centre) * stretch;
            if (std::fabs(t) >= lobes)
                continue;
            const double w = sinc(t) * sinc(t / lobes);
            bucket[static_cast<std::size_t>(std::clamp(j, 0L, last) - first)] += w;  // edges extended
            total += w;
        }
        taps_.push_back({static_cast<std::size_t>(first), bucket.size(), weights_.size()});
        for (const double w : bucket)
            weights_.push_back(static_cast<float>(total != 0.0 ? w / total : 0.0));
    }
}

void LanczosResamplingFilter::apply(const float* source, float* destination) const
{
    for (std::size_t i = 0; i < destinationCount_; ++i) {
        const Tap& tap = taps_[i];
        const float* s = source + tap.first;
        const float* w = weights_.data() + tap.offset;
        float sum = 0.0f;
        for (std::size_t k = 0; k < tap.count; ++k)
            sum += w[k] * s[k];
        destination[i] = sum;
    }
}
