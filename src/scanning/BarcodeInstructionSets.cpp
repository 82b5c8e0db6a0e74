/*
 * Probes the processor once and keeps the answer; current() returns the lower of that and a
 * process-wide cap, which it reads afresh on each call.
 */
#include "BarcodeInstructionSets.h"

#include <algorithm>
#include <atomic>

namespace BarcodeInstructionSets {

namespace {

std::atomic<Level> cap{Level::Avx512};

Level detect()
{
#if defined(__x86_64__) || defined(__i386__)
    // Widest first, as a processor with AVX-512 also reports AVX.
    if (__builtin_cpu_supports("avx512f"))
        return Level::Avx512;
    if (__builtin_cpu_supports("avx"))
        return Level::Avx;
#endif
    return Level::Portable;
}

}  // namespace

Level available()
{
    static const Level level = detect();
    return level;
}

Level current()
{
    return std::min(available(), cap.load(std::memory_order_relaxed));
}

void setLimit(Level limit)
{
    cap.store(limit, std::memory_order_relaxed);
}

}  // namespace BarcodeInstructionSets
