// The model-matching reader of BKBarcodeScanner: for rows too blurred for the
// edge reader, the measured row is resampled to the model's length and every
// digit is chosen by how well a blurred synthetic symbol matches it.

#include "BKBarcodeScanner.h"
#include "BKBarcodeScannerModels.h"
#include "BarcodeInstructionSets.h"
#include "BarcodeVectorOps.h"
#include "LanczosResamplingFilter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

using namespace BarcodeVectorOps;

namespace {

constexpr int kSamplesPerModule = 3;
constexpr int kDigitSamples = 7 * kSamplesPerModule;
constexpr float kWhite = 1.0f;
constexpr float kBlack = 0.0f;
constexpr float kUnknown = 0.5f;
constexpr float kNoEdgeMatch = 10000000.0f;

// (left, right) edge adjustments tried around the best edges found.
constexpr int edgeOffsetTable[13][2] = {{0, 0},  {-1, 0}, {0, 1}, {1, 0},  {0, -1}, {-1, 1}, {1, -1},
                                        {-2, 0}, {0, 2},  {2, 0}, {0, -2}, {-2, 2}, {2, -2}};

void setModules(float* barcode, int firstModule, int count, float value)
{
    std::fill(barcode + firstModule * kSamplesPerModule, barcode + (firstModule + count) * kSamplesPerModule, value);
}

int digitFirstModule(int position)
{
    return position < 6 ? 8 + 7 * position : 55 + 7 * (position - 6);
}

// Writes the seven modules of one digit; -1 leaves the inner five unknown.
void writeDigit(float* barcode, int position, int digit, int parity)
{
    const int first = digitFirstModule(position);
    const bool left = position < 6;
    if (digit < 0) {
        setModules(barcode, first, 1, left ? kWhite : kBlack);
        setModules(barcode, first + 1, 5, kUnknown);
        setModules(barcode, first + 6, 1, left ? kBlack : kWhite);
        return;
    }
    const std::uint8_t* widths = BKBarcodeScannerTables::digitStripsPerBar[digit];
    float colour = left ? kWhite : kBlack;
    int module = first;
    for (int k = 0; k < 4; ++k) {
        const int width = widths[parity ? 3 - k : k];
        setModules(barcode, module, width, colour);
        module += width;
        colour = colour == kWhite ? kBlack : kWhite;
    }
}

// The samples a change of digit `position` can reach after a blur of `extent`.
struct Window {
    int from;
    int to;
};
Window digitWindow(int position, unsigned extent)
{
    const int first = digitFirstModule(position) * kSamplesPerModule;
    const int e = static_cast<int>(extent);
    return {std::max(0, first - e), std::min(BKBarcodeScanner::kModelSampleCount, first + kDigitSamples + e)};
}

constexpr int kModels = 20;  // ten digits in two parities

// The distance of each of a position's twenty models from the measured
// samples of its window: the sum of |model - measured|, or of
// |(base + model) - measured| when `base` is given. Each sum is made exactly
// as sumOfAbsoluteDifferences() makes it: four running sums (sample index
// mod 4), the samples past the last whole four added to the first, then
// (0 + 1) + (2 + 3).
struct WindowModels {
    const float* interleaved;  // [chunk][model][4]
    const float* tails;  // [sample][model][4], first of four used
    int chunks;
    int rest;
};

void windowSumsPortable(const WindowModels& w, const float* base, const float* measured, float* out)
{
    float lanes[4 * kModels] = {};
    for (int t = 0; t < w.chunks; ++t) {
        const float* models = w.interleaved + t * kModels * 4;
        for (int c = 0; c < kModels; ++c) {
            for (int j = 0; j < 4; ++j) {
                const float model = models[4 * c + j];
                const float value = base ? base[4 * t + j] + model : model;
                lanes[4 * c + j] += std::fabs(value - measured[4 * t + j]);
            }
        }
    }
    const int t = w.chunks;
    for (int r = 0; r < w.rest; ++r) {
        for (int c = 0; c < kModels; ++c) {
            const float model = w.tails[(r * kModels + c) * 4];
            const float value = base ? base[4 * t + r] + model : model;
            lanes[4 * c] += std::fabs(value - measured[4 * t + r]);
        }
    }
    for (int c = 0; c < kModels; ++c) {
        const float* sum = lanes + 4 * c;
        out[c] = (sum[0] + sum[1]) + (sum[2] + sum[3]);
    }
}

#if defined(__x86_64__) || defined(__i386__)

// Two models per register. The samples past the last whole four go to the
// first running sum only: the other lanes add +0, which changes nothing.
__attribute__((target("avx"))) void windowSumsAvx(const WindowModels& w, const float* base, const float* measured,
                                                  float* out)
{
    const __m256 signBit = _mm256_set1_ps(-0.0f);
    const __m256 firstLane = _mm256_castsi256_ps(_mm256_setr_epi32(-1, 0, 0, 0, -1, 0, 0, 0));
    for (int g = 0; g < kModels / 4; ++g) {
        __m256 sums[2];
        for (int h = 0; h < 2; ++h) {
            const int first = 4 * g + 2 * h;  // the register's first model
            __m256 sum = _mm256_setzero_ps();
            for (int t = 0; t < w.chunks; ++t) {
                const __m256 model = _mm256_load_ps(w.interleaved + (t * kModels + first) * 4);
                const __m128 b = base ? _mm_loadu_ps(base + 4 * t) : _mm_setzero_ps();
                const __m128 m = _mm_loadu_ps(measured + 4 * t);
                const __m256 value = base ? _mm256_add_ps(_mm256_set_m128(b, b), model) : model;
                sum = _mm256_add_ps(sum, _mm256_andnot_ps(signBit, _mm256_sub_ps(value, _mm256_set_m128(m, m))));
            }
            for (int r = 0; r < w.rest; ++r) {
                const int at = 4 * w.chunks + r;
                const __m256 model = _mm256_load_ps(w.tails + (r * kModels + first) * 4);
                const __m256 value = base ? _mm256_add_ps(_mm256_set1_ps(base[at]), model) : model;
                const __m256 difference = _mm256_sub_ps(value, _mm256_set1_ps(measured[at]));
                sum = _mm256_add_ps(sum, _mm256_and_ps(firstLane, _mm256_andnot_ps(signBit, difference)));
            }
            sums[h] = sum;
        }
        // hadd twice: lane 0 of each half becomes (s0 + s1) + (s2 + s3).
        const __m256 pairs = _mm256_hadd_ps(sums[0], sums[1]);
        const __m256 totals = _mm256_hadd_ps(pairs, pairs);
        _mm_storeu_ps(out + 4 * g, _mm_unpacklo_ps(_mm256_castps256_ps128(totals), _mm256_extractf128_ps(totals, 1)));
    }
}

// Four models per register.
__attribute__((target("avx512f"))) void windowSumsAvx512(const WindowModels& w, const float* base,
                                                         const float* measured, float* out)
{
    for (int g = 0; g < kModels / 4; ++g) {
        __m512 sum = _mm512_setzero_ps();
        for (int t = 0; t < w.chunks; ++t) {
            const __m512 model = _mm512_load_ps(w.interleaved + (t * kModels + 4 * g) * 4);
            const __m512 value =
                base ? _mm512_add_ps(_mm512_maskz_broadcast_f32x4(0xffff, _mm_loadu_ps(base + 4 * t)), model) : model;
            const __m512 difference =
                _mm512_sub_ps(value, _mm512_maskz_broadcast_f32x4(0xffff, _mm_loadu_ps(measured + 4 * t)));
            sum = _mm512_add_ps(sum, _mm512_abs_ps(difference));
        }
        for (int r = 0; r < w.rest; ++r) {
            const int at = 4 * w.chunks + r;
            const __m512 model = _mm512_load_ps(w.tails + (r * kModels + 4 * g) * 4);
            const __m512 value = base ? _mm512_add_ps(_mm512_set1_ps(base[at]), model) : model;
            const __m512 difference = _mm512_sub_ps(value, _mm512_set1_ps(measured[at]));
            sum = _mm512_mask_add_ps(sum, 0x1111, sum, _mm512_abs_ps(difference));
        }
        alignas(64) float lanes[16];
        _mm512_store_ps(lanes, sum);
        // hadd twice turns the four lanes of each model into (s0 + s1) + (s2 + s3).
        const __m128 pairs01 = _mm_hadd_ps(_mm_load_ps(lanes), _mm_load_ps(lanes + 4));
        const __m128 pairs23 = _mm_hadd_ps(_mm_load_ps(lanes + 8), _mm_load_ps(lanes + 12));
        _mm_storeu_ps(out + 4 * g, _mm_hadd_ps(pairs01, pairs23));
    }
}

#endif

void windowSums(const WindowModels& w, const float* base, const float* measured, float* out)
{
#if defined(__x86_64__) || defined(__i386__)
    switch (BarcodeInstructionSets::current()) {
    case BarcodeInstructionSets::Level::Avx512:
        windowSumsAvx512(w, base, measured, out);
        return;
    case BarcodeInstructionSets::Level::Avx:
        windowSumsAvx(w, base, measured, out);
        return;
    case BarcodeInstructionSets::Level::Portable:
        break;
    }
#endif
    windowSumsPortable(w, base, measured, out);
}

}  // namespace

void BKBarcodeScanner::loadKernel(float* kernel, unsigned extent)
{
    const int e = static_cast<int>(extent);
    float sum = 0.0f;
    for (int i = 0; i <= e; ++i) {
        const float tap = static_cast<float>((std::cos(i * std::numbers::pi / (e + 1)) + 1.0) * 0.5);
        kernel[e + i] = tap;
        kernel[e - i] = tap;
    }
    for (int i = 0; i < 2 * e + 1; ++i)
        sum += kernel[i];
    for (int i = 0; i < 2 * e + 1; ++i)
        kernel[i] /= sum;
}

void BKBarcodeScanner::generateBarcode(float* barcode, const std::int32_t digits[kDigitCount],
                                       const std::uint8_t parityDigits[kDigitCount])
{
    setModules(barcode, 0, 5, kWhite);  // quiet zone
    setModules(barcode, 5, 1, kBlack);  // start guard
    setModules(barcode, 6, 1, kWhite);
    setModules(barcode, 7, 1, kBlack);
    for (int p = 0; p < 6; ++p)
        writeDigit(barcode, p, digits[p], parityDigits[p]);
    for (int m = 0; m < 5; ++m)  // centre guard
        setModules(barcode, 50 + m, 1, m % 2 ? kBlack : kWhite);
    for (int p = 6; p < kDigitCount; ++p)
        writeDigit(barcode, p, digits[p], parityDigits[p]);
    setModules(barcode, 97, 1, kBlack);  // end guard
    setModules(barcode, 98, 1, kWhite);
    setModules(barcode, 99, 1, kBlack);
    setModules(barcode, 100, 5, kWhite);
}

void BKBarcodeScanner::blurBarcode(const float* barcode, float* blurred) const
{
    convolveTruncated(barcode, blurred, kModelSampleCount, models_->blurKernel, blurKernelExtent_);
}

void BKBarcodeScanner::setBlurKernelExtent(unsigned extent)
{
    // The kernel holds at most 41 taps, and beyond 11 the badness limits
    // below would no longer be positive.
    extent = std::min(extent, kMaximumBlurKernelExtent);
    if (extent == blurKernelExtent_)
        return;
    blurKernelExtent_ = extent;
    Models& m = *models_;
    std::fill(std::begin(m.blurKernel), std::end(m.blurKernel), 0.0f);
    loadKernel(m.blurKernel, extent);

    std::int32_t digits[kDigitCount];
    std::uint8_t parities[kDigitCount];
    std::fill(digits, digits + kDigitCount, -1);
    std::fill(parities, parities + kDigitCount, 0);
    generateBarcode(m.scratch, digits, parities);
    blurBarcode(m.scratch, m.standardBarcodeEdgesBlurred);
    for (int p = 0; p < kDigitCount; ++p) {
        for (int d = 0; d < 10; ++d) {
            for (int q = 0; q < 2; ++q) {
                digits[p] = d;
                parities[p] = static_cast<std::uint8_t>(q);
                generateBarcode(m.scratch, digits, parities);
                blurBarcode(m.scratch, m.barcodeWithMostlyGrayExceptForABlurredPlaceWithDigitAndParity[p][d][q]);
            }
        }
        digits[p] = -1;
        parities[p] = 0;
    }
    static_assert(Models::kModelsPerPosition == kModels);
    for (int p = 0; p < kDigitCount; ++p) {
        const Window w = digitWindow(p, extent);
        const int span = w.to - w.from;
        for (int c = 0; c < Models::kModelsPerPosition; ++c) {
            const float* model =
                m.barcodeWithMostlyGrayExceptForABlurredPlaceWithDigitAndParity[p][c % 10][c / 10] + w.from;
            for (int i = 0; i < span / 4 * 4; ++i)
                m.interleavedWindows[p][((i / 4) * Models::kModelsPerPosition + c) * 4 + i % 4] = model[i];
            for (int i = span / 4 * 4; i < span; ++i)
                m.windowTails[p][((i % 4) * Models::kModelsPerPosition + c) * 4] = model[i];
        }
    }
    const double e = static_cast<double>(extent);
    maximumSingleReadBadness_ = (e - 6.0) * -4.0 + 28.0;
    acceptedSingleReadBadness_ = (e - 6.0) * -4.0 + 22.0;
    ++modelBuildCount_;
}

const LanczosResamplingFilter& BKBarcodeScanner::filterForSourceWidth(int width)
{
    // The filters depend on the source width alone, so every scanner of the
    // process shares them. All are made together the first time one is
    // needed (see prepareSharedFilters()): made one by one they would cost
    // a frame several milliseconds whenever a new width turns up.
    static const std::vector<LanczosResamplingFilter> filters = [] {
        std::vector<LanczosResamplingFilter> made;
        made.reserve(Models::kMaximumSourceWidth - Models::kMinimumSourceWidth + 1);
        for (int n = Models::kMinimumSourceWidth; n <= Models::kMaximumSourceWidth; ++n)
            made.emplace_back(static_cast<std::size_t>(n), static_cast<std::size_t>(kModelSampleCount), 5);
        return made;
    }();
    return filters[static_cast<std::size_t>(width - Models::kMinimumSourceWidth)];
}

bool BKBarcodeScanner::resampleSubrange(int start, int width, int leftEdgeDelta, int rightEdgeDelta)
{
    const int sourceStart = start - leftEdgeDelta;
    const int sourceWidth = width + leftEdgeDelta + rightEdgeDelta;
    if (sourceStart < 0 || sourceStart + sourceWidth > static_cast<int>(line_.sampleCount)
        || sourceWidth < Models::kMinimumSourceWidth || sourceWidth > Models::kMaximumSourceWidth)
        return false;
    float* samples = models_->resampledSubrange;
    filterForSourceWidth(sourceWidth).apply(line_.floatingMeasuredSamplesForCurrentLine + sourceStart, samples);

    // Even out uneven lighting: lift the darker end by a straight ramp.
    const float left = maximumValue(samples, 7);
    const float right = maximumValue(samples + kModelSampleCount - 7, 7);
    Extrema range{};
    if (std::fabs(right - left) > 0.01f) {
        const float step = (right - left) / static_cast<float>(kModelSampleCount);
        const float base = std::max(0.0f, left - right);
        range = addRampFindingExtrema(samples, kModelSampleCount,
                                      base + static_cast<float>(kModelSampleCount - 1) * step, -step);
    } else {
        range = minimumAndMaximum(samples, kModelSampleCount);
    }
    models_->resampledMinimum = range.minimum;
    models_->resampledMaximum = range.maximum;
    return true;
}

void BKBarcodeScanner::stretchSubrange(float* destination, int from, int to) const
{
    const Models& m = *models_;
    stretchToRange(m.resampledSubrange + from, destination + from, static_cast<std::size_t>(to - from),
                   {m.resampledMinimum, m.resampledMaximum});
}

bool BKBarcodeScanner::makeNormalizedSamples(int start, int width, int leftEdgeDelta, int rightEdgeDelta)
{
    if (!resampleSubrange(start, width, leftEdgeDelta, rightEdgeDelta))
        return false;
    stretchSubrange(subrange_.normalizedMeasuredSubrangeSamples, 0, kModelSampleCount);
    return true;
}

float BKBarcodeScanner::edgeBadness(int start, int width, int leftEdgeDelta, int rightEdgeDelta)
{
    if (!resampleSubrange(start, width, leftEdgeDelta, rightEdgeDelta))
        return kNoEdgeMatch;
    // Only the guards are compared, so only their samples are stretched.
    const int e = static_cast<int>(blurKernelExtent_);
    const float* model = models_->standardBarcodeEdgesBlurred;
    float* samples = subrange_.normalizedMeasuredSubrangeSamples;
    const int outer = 26 - e + 1;  // samples 0 .. 26 - e, and the same at the right end
    stretchSubrange(samples, 0, outer);
    stretchSubrange(samples, kModelSampleCount - outer, kModelSampleCount);
    float sum = sumOfAbsoluteDifferences(model, samples, static_cast<std::size_t>(outer));
    sum += sumOfAbsoluteDifferences(model + kModelSampleCount - outer, samples + kModelSampleCount - outer,
                                    static_cast<std::size_t>(outer));
    const int centreFrom = 147 + e;
    const int centreTo = 167 - e;
    if (centreTo >= centreFrom) {
        stretchSubrange(samples, centreFrom, centreTo + 1);
        sum += sumOfAbsoluteDifferences(model + centreFrom, samples + centreFrom,
                                        static_cast<std::size_t>(centreTo - centreFrom + 1));
    }
    return sum;
}

void BKBarcodeScanner::decodeCurrentSubrange()
{
    DeconvolutionSubrangeInfo& s = subrange_;
    const Models& m = *models_;
    const float* measured = s.normalizedMeasuredSubrangeSamples;
    std::fill(std::begin(s.upcDigits), std::end(s.upcDigits), 0);
    std::fill(std::begin(s.parityDigits), std::end(s.parityDigits), 0);

    // Each digit on its own. Outside its window every model of one position is
    // the same, so comparing the window alone picks the same digit.
    auto windowModels = [&m, this](int p) {
        const Window w = digitWindow(p, blurKernelExtent_);
        return WindowModels{m.interleavedWindows[p], m.windowTails[p], (w.to - w.from) / 4, (w.to - w.from) % 4};
    };
    float sums[kModels];
    for (int p = 0; p < kDigitCount; ++p) {
        const Window w = digitWindow(p, blurKernelExtent_);
        windowSums(windowModels(p), nullptr, measured + w.from, sums);
        float best = 1e10f;
        for (int q = 0; q < 2; ++q) {
            for (int d = 0; d < 10; ++d) {
                const float badness = sums[q * 10 + d];
                if (badness < best) {
                    best = badness;
                    s.upcDigits[p] = d;
                    s.parityDigits[p] = static_cast<std::uint8_t>(q);
                }
            }
        }
    }

    // The blur is linear, and each single-digit model differs from the
    // all-unknown one only in its digit's window: the blurred symbol is the
    // blurred all-unknown model plus each chosen digit's difference.
    generateBarcode(s.generatedBarcode, s.upcDigits, s.parityDigits);
    std::copy(std::begin(m.standardBarcodeEdgesBlurred), std::end(m.standardBarcodeEdgesBlurred),
              s.blurredGeneratedBarcode);
    for (int p = 0; p < kDigitCount; ++p) {
        const Window w = digitWindow(p, blurKernelExtent_);
        const float* model =
            m.barcodeWithMostlyGrayExceptForABlurredPlaceWithDigitAndParity[p][s.upcDigits[p]][s.parityDigits[p]];
        for (int i = w.from; i < w.to; ++i)
            s.blurredGeneratedBarcode[i] += model[i] - m.standardBarcodeEdgesBlurred[i];
    }
    s.badness = sumOfAbsoluteDifferences(s.blurredGeneratedBarcode, measured, kModelSampleCount);

    // One pass of single-digit changes against the whole symbol. By the same
    // linearity a change of digit p alters the blurred symbol by (new model -
    // current model of p) inside p's window and nowhere else.
    float* base = models_->scratch;
    for (int p = 0; p < kDigitCount; ++p) {
        const Window w = digitWindow(p, blurKernelExtent_);
        const std::size_t span = static_cast<std::size_t>(w.to - w.from);
        float* blurred = s.blurredGeneratedBarcode + w.from;
        float current = sumOfAbsoluteDifferences(blurred, measured + w.from, span);
        // The blurred symbol without the current digit p; a trial adds a model.
        auto takeOutCurrentDigit = [&] {
            const float* now =
                m.barcodeWithMostlyGrayExceptForABlurredPlaceWithDigitAndParity[p][s.upcDigits[p]][s.parityDigits[p]]
                + w.from;
            for (std::size_t i = 0; i < span; ++i)
                base[i] = blurred[i] - now[i];
        };
        takeOutCurrentDigit();
        const WindowModels models = windowModels(p);
        windowSums(models, base, measured + w.from, sums);
        for (int q = 0; q < 2; ++q) {
            for (int d = 0; d < 10; ++d) {
                if (d == s.upcDigits[p] && q == s.parityDigits[p])
                    continue;
                const float* next = m.barcodeWithMostlyGrayExceptForABlurredPlaceWithDigitAndParity[p][d][q] + w.from;
                const float local = sums[q * 10 + d];
                if (s.badness - current + local < s.badness) {
                    s.badness = s.badness - current + local;
                    current = local;
                    s.upcDigits[p] = d;
                    s.parityDigits[p] = static_cast<std::uint8_t>(q);
                    for (std::size_t i = 0; i < span; ++i)
                        blurred[i] = base[i] + next[i];
                    writeDigit(s.generatedBarcode, p, d, q);
                    // The trials still to come start from the new digit.
                    takeOutCurrentDigit();
                    windowSums(models, base, measured + w.from, sums);
                }
            }
        }
    }
    frame_.scanningStatus = BarcodeRead;
}

QString BKBarcodeScanner::findDeconvolvedBarcodeInCurrentLine(float* badness,
                                                              BKBarcodeScannerDelegateProtocol* delegate)
{
    struct Place {
        unsigned startZone = 0;
        unsigned endZone = 0;
        int startOffset = 0;
        int endOffset = 0;
    };
    float bestValid = kNoEdgeMatch;  // V
    float bestAny = kNoEdgeMatch;  // A
    Place validPlace;
    Place anyPlace;
    QString validString;

    const float* row = line_.floatingMeasuredSamplesForCurrentLine;
    const int sampleCount = static_cast<int>(line_.sampleCount);
    const unsigned zones = line_.quietZoneCount;
    const float maximumBadness = static_cast<float>(maximumSingleReadBadness_);

    for (unsigned i = 0; i < zones; ++i) {
        const QuietZone& zi = line_.quietZones[i];
        const int E = static_cast<int>(zi.location + zi.length);
        // The lowest sample from the start of zone i to the end of zone j,
        // extended zone by zone as j moves right.
        float low = std::numeric_limits<float>::infinity();
        int lowCoveredTo = static_cast<int>(zi.location);
        for (unsigned j = i + 1; j < zones; ++j) {
            const QuietZone& zj = line_.quietZones[j];
            const int R = static_cast<int>(zj.location);
            const int zjEnd = static_cast<int>(zj.location + zj.length);
            if (R - E < 76)
                continue;
            low = std::min(
                low, minimumAndMaximum(row + lowCoveredTo, static_cast<std::size_t>(zjEnd - lowCoveredTo)).minimum);
            lowCoveredTo = zjEnd;
            const int u = static_cast<int>(std::max(0.0, (R - E) / 95.0 * 5.0));

            const float highLeft = maximumValue(row + zi.location, zi.length);
            const float thresholdLeft = highLeft - 0.375f * (highLeft - low);
            int f = -1;
            for (int x = std::max(E - u, 0); x <= std::min(E + u, R); ++x) {
                if (row[x] < thresholdLeft) {
                    f = x;
                    break;
                }
            }
            if (f < 0)
                continue;

            const float highRight = maximumValue(row + zj.location, zj.length);
            const float thresholdRight = highRight - 0.375f * (highRight - low);
            int g = -1;
            // From the last sample of the row at most: never one past it.
            for (int x = std::min(R + u, sampleCount - 1); x > std::max(f + 1, R - u); --x) {
                if (row[x] < thresholdRight) {
                    g = x;
                    break;
                }
            }
            if (g < 0)
                continue;

            const int start = f + 1 - u;
            const int width = g + 1 + u - start;
            float current = edgeBadness(start, width, 0, 0);
            if (current >= 7.5f)
                continue;
            // The samples of the best edges so far, so they need not be made
            // again for the first decode.
            float* bestSamples = models_->bestEdgeSamples;
            stretchSubrange(bestSamples, 0, kModelSampleCount);

            // Walk the two ends outwards or inwards while the edges fit better.
            int a = 0;
            int b = 0;
            while (std::abs(a) <= 4 && std::abs(b) <= 4) {
                int moveA = a;
                int moveB = b;
                float best = current;
                auto consider = [&](int ta, int tb) {
                    const float trial = edgeBadness(start, width, ta, tb);
                    if (trial < best) {
                        best = trial;
                        moveA = ta;
                        moveB = tb;
                        stretchSubrange(bestSamples, 0, kModelSampleCount);
                    }
                };
                if (a <= 0)
                    consider(a - 1, b);
                if (a >= 0)
                    consider(a + 1, b);
                if (b <= 0)
                    consider(a, b - 1);
                if (b >= 0)
                    consider(a, b + 1);
                if (!(best < current))
                    break;
                a = moveA;
                b = moveB;
                current = best;
            }

            for (int t = 0; t < 13; ++t) {
                const int da = edgeOffsetTable[t][0];
                const int db = edgeOffsetTable[t][1];
                if (t == 0)
                    std::copy(bestSamples, bestSamples + kModelSampleCount,
                              subrange_.normalizedMeasuredSubrangeSamples);
                else if (!makeNormalizedSamples(start, width, a + da, b + db))
                    break;
                decodeCurrentSubrange();
                const QString string = validUPCString(subrange_.upcDigits, subrange_.parityDigits);
                const float x = subrange_.badness;
                const float anyBefore = bestAny;
                const Place place{i, j, E - u - start + a + da, start + width - (R + u) + b + db};
                if (!string.isNull() && x < bestValid) {
                    bestValid = x;
                    validString = string;
                    validPlace = place;
                }
                if (!string.isNull())
                    subrange_.badness -= 6.0f;
                if (x < bestAny) {
                    bestAny = subrange_.badness;
                    anyPlace = place;
                }
                if (t == 0 && (!(x < anyBefore) || subrange_.badness >= maximumBadness + 1.0f))
                    break;
            }
        }
    }

    if (!validString.isNull()) {
        if (delegate)
            delegate->barcodeScanner(*this, validPlace.startZone, validPlace.endZone, validPlace.startOffset,
                                     validPlace.endOffset, bestAny);
        *badness = bestValid;
        return validString;
    }
    if (delegate)
        delegate->barcodeScanner(*this, anyPlace.startZone, anyPlace.endZone, anyPlace.startOffset, anyPlace.endOffset,
                                 bestAny);
    *badness = kNoEdgeMatch;
    return {};
}
