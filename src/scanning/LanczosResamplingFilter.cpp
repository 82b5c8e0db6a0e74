#include "LanczosResamplingFilter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// sin and cos of pi * t for t = t0, t0 + step, ...: one rotation per step
// instead of a sine per tap, so filters are quick to make on first use.
class SinePiSequence {
public:
    SinePiSequence(double t0, double step)
        : sin_(std::sin(std::numbers::pi * t0)), cos_(std::cos(std::numbers::pi * t0)),
          stepSin_(std::sin(std::numbers::pi * step)), stepCos_(std::cos(std::numbers::pi * step))
    {
    }
    double sin() const { return sin_; }
    void advance()
    {
        const double s = sin_ * stepCos_ + cos_ * stepSin_;
        cos_ = cos_ * stepCos_ - sin_ * stepSin_;
        sin_ = s;
    }

private:
    double sin_;
    double cos_;
    double stepSin_;
    double stepCos_;
};

}  // namespace

LanczosResamplingFilter::LanczosResamplingFilter(std::size_t sourceCount, std::size_t destinationCount, int lobes)
    : sourceCount_(sourceCount), destinationCount_(destinationCount)
{
    const double scale = static_cast<double>(destinationCount) / static_cast<double>(sourceCount);
    const double stretch = std::min(1.0, scale);  // kernel argument per source sample
    const double radius = lobes / stretch;
    const long last = static_cast<long>(sourceCount) - 1;

    // Weights by source index, edges folded onto the end samples.
    std::vector<std::vector<double>> rows(destinationCount);
    std::vector<long> firsts(destinationCount);
    std::size_t widest = 1;
    for (std::size_t i = 0; i < destinationCount; ++i) {
        const double centre = (static_cast<double>(i) + 0.5) / scale - 0.5;
        const long lo = static_cast<long>(std::ceil(centre - radius));
        const long hi = static_cast<long>(std::floor(centre + radius));
        const long first = std::clamp(lo, 0L, last);
        const long end = std::clamp(hi, 0L, last);
        std::vector<double>& bucket = rows[i];
        bucket.assign(static_cast<std::size_t>(end - first + 1), 0.0);
        double total = 0.0;
        const double t0 = (static_cast<double>(lo) - centre) * stretch;
        SinePiSequence outer(t0, stretch);
        SinePiSequence inner(t0 / lobes, stretch / lobes);
        for (long j = lo; j <= hi; ++j, outer.advance(), inner.advance()) {
            const double t = (static_cast<double>(j) - centre) * stretch;
            if (std::fabs(t) >= lobes)
                continue;
            // sinc(t) * sinc(t / lobes)
            const double w = std::fabs(t) < 1e-9
                                 ? 1.0
                                 : outer.sin() * inner.sin() * lobes / (std::numbers::pi * std::numbers::pi * t * t);
            bucket[static_cast<std::size_t>(std::clamp(j, 0L, last) - first)] += w;  // edges extended
            total += w;
        }
        for (double& w : bucket)
            w = total != 0.0 ? w / total : 0.0;
        firsts[i] = first;
        widest = std::max(widest, bucket.size());
    }

    // Pad every row to one length (a multiple of 4, at most the source) by
    // reading further right, or further left where the row ends.
    tapCount_ = std::min(sourceCount, (widest + 3) / 4 * 4);
    firstSample_.resize(destinationCount);
    weights_.assign(destinationCount * tapCount_, 0.0f);
    for (std::size_t i = 0; i < destinationCount; ++i) {
        const std::vector<double>& bucket = rows[i];
        const std::size_t first = std::min(static_cast<std::size_t>(firsts[i]), sourceCount - tapCount_);
        const std::size_t shift = static_cast<std::size_t>(firsts[i]) - first;
        firstSample_[i] = first;
        for (std::size_t k = 0; k < bucket.size(); ++k)
            weights_[i * tapCount_ + shift + k] = static_cast<float>(bucket[k]);
    }
}

void LanczosResamplingFilter::apply(const float* source, float* destination) const
{
    const std::size_t taps = tapCount_;
    const float* w = weights_.data();
    for (std::size_t i = 0; i < destinationCount_; ++i, w += taps) {
        const float* s = source + firstSample_[i];
        // Four running sums keep the multiply-adds independent of each other.
        float sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        std::size_t k = 0;
        for (; k + 4 <= taps; k += 4) {
            sum[0] += w[k] * s[k];
            sum[1] += w[k + 1] * s[k + 1];
            sum[2] += w[k + 2] * s[k + 2];
            sum[3] += w[k + 3] * s[k + 3];
        }
        for (; k < taps; ++k)
            sum[0] += w[k] * s[k];
        destination[i] = (sum[0] + sum[1]) + (sum[2] + sum[3]);
    }
}
