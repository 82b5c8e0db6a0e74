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

}  // namespace BarcodeInstructionSets
