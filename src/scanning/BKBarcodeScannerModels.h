#pragma once

#include "BKBarcodeScanner.h"

#include <cstdint>

// The fixed tables of UPC-A and EAN-13.
namespace BKBarcodeScannerTables {
// Module widths of the four elements of each digit in its odd-parity
// (left-hand) form, a space first; the even-parity form is the reverse.
inline constexpr std::uint8_t digitStripsPerBar[10][4] = {
    {3, 2, 1, 1}, {2, 2, 2, 1}, {2, 1, 2, 2}, {1, 4, 1, 1}, {1, 1, 3, 2},
    {1, 2, 3, 1}, {1, 1, 1, 4}, {1, 3, 1, 2}, {1, 2, 1, 3}, {3, 1, 1, 2},
};
// Parities (0 odd, 1 even) of the six left-hand digits for each leading digit.
inline constexpr std::uint8_t parityDigitsToDigit[10][6] = {
    {0, 0, 0, 0, 0, 0}, {0, 0, 1, 0, 1, 1}, {0, 0, 1, 1, 0, 1}, {0, 0, 1, 1, 1, 0}, {0, 1, 0, 0, 1, 1},
    {0, 1, 1, 0, 0, 1}, {0, 1, 1, 1, 0, 0}, {0, 1, 0, 1, 0, 1}, {0, 1, 0, 1, 1, 0}, {0, 1, 1, 0, 1, 0},
};
}  // namespace BKBarcodeScannerTables

// The blur models of the model-matching reader and its scratch rows: built
// once per blur extent, never per frame. The source widths the resampling
// filters are made for are bounded here too.
struct BKBarcodeScanner::Models {
    static constexpr int kMinimumSourceWidth = 76;
    static constexpr int kMaximumSourceWidth = 639;

    alignas(16) float blurKernel[41] = {};
    alignas(16) float standardBarcodeEdgesBlurred[kModelSampleCount] = {};
    // [position][digit][parity]: blurred models whose only known digit is that one.
    alignas(16) float barcodeWithMostlyGrayExceptForABlurredPlaceWithDigitAndParity[kDigitCount][10][2]
                                                                                   [kModelSampleCount] = {};
    // Each position's window of its twenty models (parity * 10 + digit), four
    // samples at a time side by side, [chunk][model][4], so that one wide
    // register holds the same four samples of several models; each sample
    // past the last whole four apart, [sample][model][4] with only the first
    // of the four used.
    static constexpr int kModelsPerPosition = 20;
    static constexpr int kMaximumWindowChunks = (7 * 3 + 2 * static_cast<int>(kMaximumBlurKernelExtent)) / 4;
    alignas(64) float interleavedWindows[kDigitCount][kMaximumWindowChunks * kModelsPerPosition * 4] = {};
    alignas(64) float windowTails[kDigitCount][3 * kModelsPerPosition * 4] = {};
    alignas(16) float scratch[kModelSampleCount] = {};
    // The measured samples of the current candidate resampled and evened
    // out, before the stretch, with their extremes.
    alignas(16) float resampledSubrange[kModelSampleCount] = {};
    float resampledMinimum = 0;
    float resampledMaximum = 0;
    alignas(16) float bestEdgeSamples[kModelSampleCount] = {};
};
