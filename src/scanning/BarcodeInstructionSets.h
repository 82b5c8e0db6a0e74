#pragma once

// Which wide-register paths the barcode readers may take. Every path gives
// exactly the same bits as the plain loops; tests lower the limit to check
// that on the plain loops too.
namespace BarcodeInstructionSets {

enum class Level { Portable = 0, Avx = 1, Avx512 = 2 };

// What the processor offers.
Level available();
// What the readers use: what the processor offers, at most the limit.
Level current();
// Caps current(); Level::Avx512 lifts the cap.
void setLimit(Level limit);

// Sets the cap for its lifetime, then lifts it.
class LimitScope {
public:
    explicit LimitScope(Level limit) { setLimit(limit); }
    ~LimitScope() { setLimit(Level::Avx512); }
    LimitScope(const LimitScope&) = delete;
    LimitScope& operator=(const LimitScope&) = delete;
};

}  // namespace BarcodeInstructionSets
