#include "LanczosResamplingFilter.h"

#include "BarcodeInstructionSets.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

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

    // Pad every row to one length (a multiple of 4 unless the source is
    // shorter) by reading further right, or further left where the row ends.
    tapCount_ = std::min(sourceCount, (widest + 3) / 4 * 4);
    const std::size_t stride = paddedTapCount();
    const std::size_t groups = (destinationCount + kGroup - 1) / kGroup;
    firstSample_.assign(groups * kGroup, 0);
    weights_.assign(groups * kGroup * stride, 0.0f);
    for (std::size_t i = 0; i < destinationCount; ++i) {
        const std::vector<double>& bucket = rows[i];
        const std::size_t first = std::min(static_cast<std::size_t>(firsts[i]), sourceCount - tapCount_);
        const std::size_t shift = static_cast<std::size_t>(firsts[i]) - first;
        firstSample_[i] = first;
        float* group = weights_.data() + (i / kGroup) * kGroup * stride;
        for (std::size_t k = 0; k < bucket.size(); ++k) {
            const std::size_t tap = shift + k;
            group[((tap / 4) * kGroup + i % kGroup) * 4 + tap % 4] = static_cast<float>(bucket[k]);
        }
    }
}

// Every output is (s0 + s1) + (s2 + s3), where sum j adds tap k * sample k for
// the taps k = j (mod 4) in increasing order, and sum 0 then the taps beyond
// the last whole four. Both ways of applying the filter keep exactly this
// order, so they give the same bits.
void LanczosResamplingFilter::applyPortable(const float* source, float* destination) const
{
    const std::size_t chunks = tapCount_ / 4;
    const std::size_t rest = tapCount_ % 4;
    const std::size_t stride = paddedTapCount();
    for (std::size_t i = 0; i < destinationCount_; ++i) {
        const float* w = weights_.data() + (i / kGroup) * kGroup * stride + (i % kGroup) * 4;
        const float* s = source + firstSample_[i];
        float sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        for (std::size_t c = 0; c < chunks; ++c, w += 4 * kGroup, s += 4) {
            sum[0] += w[0] * s[0];
            sum[1] += w[1] * s[1];
            sum[2] += w[2] * s[2];
            sum[3] += w[3] * s[3];
        }
        for (std::size_t k = 0; k < rest; ++k)
            sum[0] += w[k] * s[k];
        destination[i] = (sum[0] + sum[1]) + (sum[2] + sum[3]);
    }
}

void LanczosResamplingFilter::storeGroup(const float* values, std::size_t group, float* destination) const
{
    // The last group may hold outputs of padding only.
    const std::size_t base = group * kGroup;
    std::copy(values, values + std::min(kGroup, destinationCount_ - base), destination + base);
}

#if defined(__x86_64__) || defined(__i386__)

// Two outputs per 256-bit register, four per group: the same multiplies and
// additions as applyPortable(), lane by lane, in half the instructions.
__attribute__((target("avx"))) void LanczosResamplingFilter::applyAvx(const float* source, float* destination) const
{
    const std::size_t chunks = tapCount_ / 4;
    const std::size_t groups = firstSample_.size() / kGroup;
    const float* w = weights_.data();
    for (std::size_t g = 0; g < groups; ++g) {
        const float* s0 = source + firstSample_[g * kGroup];
        const float* s1 = source + firstSample_[g * kGroup + 1];
        const float* s2 = source + firstSample_[g * kGroup + 2];
        const float* s3 = source + firstSample_[g * kGroup + 3];
        __m256 sum01 = _mm256_setzero_ps();
        __m256 sum23 = _mm256_setzero_ps();
        for (std::size_t c = 0; c < chunks; ++c, w += 4 * kGroup) {
            const std::size_t k = 4 * c;
            const __m256 v01 =
                _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(s0 + k)), _mm_loadu_ps(s1 + k), 1);
            const __m256 v23 =
                _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(s2 + k)), _mm_loadu_ps(s3 + k), 1);
            sum01 = _mm256_add_ps(sum01, _mm256_mul_ps(_mm256_loadu_ps(w), v01));
            sum23 = _mm256_add_ps(sum23, _mm256_mul_ps(_mm256_loadu_ps(w + 8), v23));
        }
        // hadd twice: lane 0 of each half becomes (s0 + s1) + (s2 + s3).
        const __m256 pairs = _mm256_hadd_ps(sum01, sum23);  // per half: 01 of A, 23 of A, 01 of B, 23 of B
        const __m256 totals = _mm256_hadd_ps(pairs, pairs);  // per half: A, B, A, B
        // Low half holds outputs 0 and 2, high half 1 and 3.
        alignas(16) float out[kGroup];
        _mm_store_ps(out, _mm_unpacklo_ps(_mm256_castps256_ps128(totals), _mm256_extractf128_ps(totals, 1)));
        storeGroup(out, g, destination);
    }
}

// A whole group, four outputs, per 512-bit register.
__attribute__((target("avx512f"))) void LanczosResamplingFilter::applyAvx512(const float* source,
                                                                             float* destination) const
{
    const std::size_t chunks = tapCount_ / 4;
    const std::size_t groups = firstSample_.size() / kGroup;
    const float* w = weights_.data();
    for (std::size_t g = 0; g < groups; ++g) {
        const float* s[kGroup];
        for (std::size_t o = 0; o < kGroup; ++o)
            s[o] = source + firstSample_[g * kGroup + o];
        __m512 sum = _mm512_setzero_ps();
        for (std::size_t c = 0; c < chunks; ++c, w += 4 * kGroup) {
            const std::size_t k = 4 * c;
            __m512 v = _mm512_maskz_broadcast_f32x4(0x000f, _mm_loadu_ps(s[0] + k));
            v = _mm512_mask_broadcast_f32x4(v, 0x00f0, _mm_loadu_ps(s[1] + k));
            v = _mm512_mask_broadcast_f32x4(v, 0x0f00, _mm_loadu_ps(s[2] + k));
            v = _mm512_mask_broadcast_f32x4(v, 0xf000, _mm_loadu_ps(s[3] + k));
            __m512 product = _mm512_mul_ps(_mm512_loadu_ps(w), v);
            // Rounded to a float before it is added, as in the plain loop.
            // AVX-512 has fused multiply-adds (one rounding), and GCC
            // fuses these two in an optimised build even under
            // -ffp-contract=off: the readers then decided differently on
            // processors with AVX-512. The empty statement hides the
            // product's origin from the optimiser.
            asm("" : "+v"(product));
            sum = _mm512_add_ps(sum, product);
        }
        // hadd twice turns the four lanes of each output into (s0 + s1) + (s2 + s3).
        alignas(64) float lanes[4 * kGroup];
        _mm512_store_ps(lanes, sum);
        const __m128 pairs01 = _mm_hadd_ps(_mm_load_ps(lanes), _mm_load_ps(lanes + 4));
        const __m128 pairs23 = _mm_hadd_ps(_mm_load_ps(lanes + 8), _mm_load_ps(lanes + 12));
        alignas(16) float out[kGroup];
        _mm_store_ps(out, _mm_hadd_ps(pairs01, pairs23));
        storeGroup(out, g, destination);
    }
}

#endif

void LanczosResamplingFilter::apply(const float* source, float* destination) const
{
#if defined(__x86_64__) || defined(__i386__)
    if (tapCount_ % 4 == 0) {
        switch (BarcodeInstructionSets::current()) {
        case BarcodeInstructionSets::Level::Avx512:
            applyAvx512(source, destination);
            return;
        case BarcodeInstructionSets::Level::Avx:
            applyAvx(source, destination);
            return;
        case BarcodeInstructionSets::Level::Portable:
            break;
        }
    }
#endif
    applyPortable(source, destination);
}
