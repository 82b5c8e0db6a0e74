#pragma once

#include <cstdint>

// A small generator of our own (PCG32) for effects: every emitter and
// particle effect owns one, seeded by its caller, so that a run with a fixed
// seed gives the same picture on every machine and no effect disturbs
// another's sequence.
class SeededRandom {
public:
    explicit SeededRandom(std::uint64_t seed = 0);

    void seed(std::uint64_t seed);
    std::uint32_t next();
    // A whole number in [0, bound); 0 when bound is 0.
    std::uint32_t bounded(std::uint32_t bound);
    // A number in [0, 1).
    double unit();
    // A number in [-1, 1).
    double signedUnit() { return unit() * 2.0 - 1.0; }

private:
    std::uint64_t state_ = 0;
    std::uint64_t increment_ = 1;
};
