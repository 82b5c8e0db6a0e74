/*
 * Steps a 64-bit state and scrambles it into 32-bit numbers, from which the other draws are
 * derived.
 */
#include "SeededRandom.h"

SeededRandom::SeededRandom(std::uint64_t seed)
{
    this->seed(seed);
}

void SeededRandom::seed(std::uint64_t seed)
{
    state_ = 0;
    // The increment must be odd for the state to pass through all its values.
    increment_ = (seed << 1u) | 1u;
    next();
    state_ += 0x853c49e6748fea9bULL ^ seed;
    next();
}

std::uint32_t SeededRandom::next()
{
    const std::uint64_t old = state_;
    state_ = old * 6364136223846793005ULL + increment_;
    const auto xorshifted = static_cast<std::uint32_t>(((old >> 18u) ^ old) >> 27u);
    const auto rotation = static_cast<std::uint32_t>(old >> 59u);
    // The mask avoids an undefined shift by 32 when the rotation is 0.
    return (xorshifted >> rotation) | (xorshifted << ((32u - rotation) & 31u));
}

std::uint32_t SeededRandom::bounded(std::uint32_t bound)
{
    if (bound == 0)
        return 0;
    // Rejection keeps every value equally likely.
    const std::uint32_t threshold = (0u - bound) % bound;
    // For bound 6 the threshold is 4: values 0 to 3 are redrawn, leaving a multiple of 6.
    for (;;) {
        const std::uint32_t value = next();
        if (value >= threshold)
            return value % bound;
    }
}

double SeededRandom::unit()
{
    return double(next()) / 4294967296.0;
}
