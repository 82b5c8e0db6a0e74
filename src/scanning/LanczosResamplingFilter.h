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

private:
    std::size_t sourceCount_;
    std::size_t destinationCount_;
    // Every output reads the same number of consecutive samples (padded with
    // zero weights), so the inner loop has a fixed length.
    std::size_t tapCount_ = 0;
    std::vector<std::size_t> firstSample_;
    std::vector<float> weights_;  // destinationCount_ rows of tapCount_
};
