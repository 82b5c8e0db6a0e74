#pragma once

#include <cstddef>
#include <vector>

// A precomputed 1-D resampling of `sourceCount` samples to `destinationCount`
// with a Lanczos kernel of `lobes` lobes (widened when shrinking, so that it
// also filters), edges extended. Built once per source width and reused.
class LanczosResamplingFilter {
public:
    LanczosResamplingFilter(std::size_t sourceCount, std::size_t destinationCount, int lobes = 5);

    std::size_t sourceCount() const { return sourceCount_; }
    std::size_t destinationCount() const { return destinationCount_; }

    // Reads sourceCount() samples, writes destinationCount().
    void apply(const float* source, float* destination) const;
    // The same with plain loops, as on processors without AVX; apply() gives
    // exactly the same bits either way.
    void applyPortable(const float* source, float* destination) const;

private:
    std::size_t sourceCount_;
    std::size_t destinationCount_;
    // Every output reads the same number of consecutive samples (padded with
    // zero weights), so the inner loop has a fixed length: a multiple of 4
    // unless the source is shorter than that.
    std::size_t tapCount_ = 0;
    std::size_t paddedTapCount() const { return (tapCount_ + 3) / 4 * 4; }
    // Outputs go in groups of kGroup (the last group padded with outputs of
    // zero weight); within a group the weights are interleaved four taps at
    // a time, [chunk][output][4], so that wide registers can work on several
    // outputs at once while each output keeps its own four running sums.
    static constexpr std::size_t kGroup = 4;
    std::vector<std::size_t> firstSample_;  // per output, padding included
    std::vector<float> weights_;

    // Writes the outputs of `group` that exist from `values`.
    void storeGroup(const float* values, std::size_t group, float* destination) const;
#if defined(__x86_64__) || defined(__i386__)
    void applyAvx(const float* source, float* destination) const;
    void applyAvx512(const float* source, float* destination) const;
#endif
};
