#pragma once

// The entry points linked into fuzz_replay. Each NAME_fuzz.cpp is compiled
// for it with LLVMFuzzerTestOneInput renamed to LLVMFuzzerTestOneInput_NAME;
// the build generates the table from the list of targets.

#include <cstddef>
#include <cstdint>
#include <span>

struct FuzzTarget {
    const char* name;
    int (*run)(const std::uint8_t* data, std::size_t size);
};

std::span<const FuzzTarget> fuzzTargets();
