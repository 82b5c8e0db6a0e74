/*
 * Checks the vectorised float routines, the blur kernel and the Lanczos resampler used on barcode
 * rows. The first test draws seeded inputs, sends them as one JSON job to a Python script that
 * computes reference answers with numpy and scipy, then runs the C++ routines on the same inputs
 * and compares within tolerances. The second needs no Python and checks properties that must hold
 * by themselves, such as a flat row stretching to zero. The last compares the dispatched
 * resampling with its plain version for exact equality at each available instruction set level.
 */
#include "BarcodeVectorOps.h"
#include "BKBarcodeScanner.h"
#include "BarcodeInstructionSets.h"
#include "LanczosResamplingFilter.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <random>
#include <vector>

using namespace BarcodeVectorOps;

namespace {

// Widening float to double is exact, so the script works on the same sample values as the C++
// code.
QJsonArray toJson(const std::vector<float>& values)
{
    QJsonArray array;
    for (const float v : values)
        array.append(static_cast<double>(v));
    return array;
}

// Values lie in [0, 1). The generator is taken by reference and moves on with each call, so adding
// or reordering calls changes all data drawn afterwards.
std::vector<float> randomValues(std::size_t count, std::mt19937& random)
{
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    std::vector<float> values(count);
    for (float& v : values)
        v = uniform(random);
    return values;
}

// numpy and scipy compute what our loops compute; the two must agree.
const char* const kJudge = R"PY(
import json, sys
import numpy as np
from scipy.ndimage import convolve1d

def lanczos(src, n_out, lobes=5):
    n = len(src)
    scale = n_out / n
    stretch = min(1.0, scale)
    radius = lobes / stretch
    out = np.empty(n_out)
    for i in range(n_out):
        centre = (i + 0.5) / scale - 0.5
        j = np.arange(int(np.ceil(centre - radius)), int(np.floor(centre + radius)) + 1)
        t = (j - centre) * stretch
        w = np.where(np.abs(t) < lobes, np.sinc(t) * np.sinc(t / lobes), 0.0)
        out[i] = np.dot(w, src[np.clip(j, 0, n - 1)]) / w.sum()
    return out

job = json.load(sys.stdin)
answer = {}
b = np.array(job['bytes'], dtype=np.uint8)
answer['bytes'] = (b.astype(np.float64) / 255.0).tolist()
wide = np.array(job['wide'], dtype=np.float64)
edges = (np.arange(641) * len(wide)) // 640
answer['downscaled'] = [wide[edges[k]:max(edges[k] + 1, edges[k + 1])].mean() / 255.0 for k in range(640)]
a = np.array(job['a']); c = np.array(job['b'])
answer['minmax'] = [a.min(), a.max()]
answer['sad'] = float(np.abs(a - c).sum())
answer['stretch'] = ((a - a.min()) / (a.max() - a.min())).tolist()
answer['convolved'] = []
for kernel in job['kernels']:
    k = np.array(kernel)
    answer['convolved'].append((convolve1d(a, k, mode='constant', cval=0.0) /
                                convolve1d(np.ones_like(a), k, mode='constant', cval=0.0)).tolist())
answer['resampled'] = [lanczos(np.array(s), 315).tolist() for s in job['sources']]
ramped = a + (job['first'] + np.arange(len(a)) * job['step'])
answer['ramped'] = ramped.tolist()
answer['rampedStretch'] = ((ramped - ramped.min()) / (ramped.max() - ramped.min())).tolist()
json.dump(answer, sys.stdout)
)PY";

// A fatal assertion here leaves only this helper, so the calling test carries on with its next
// comparison. The size check comes first because a key absent from the answer turns into an empty
// array, which would otherwise be compared as zeros.
void expectClose(const QJsonArray& expected, const float* actual, std::size_t count, double tolerance,
                 const std::string& what)
{
    ASSERT_EQ(static_cast<std::size_t>(expected.size()), count) << what;
    for (std::size_t i = 0; i < count; ++i)
        ASSERT_NEAR(actual[i], expected.at(static_cast<qsizetype>(i)).toDouble(), tolerance) << what << " at " << i;
}

// All inputs go into one job, so the interpreter starts once. The arrays put in the job must stay
// unchanged until their comparison, which is why in-place routines below work on copies.
TEST(BarcodeVectorOps, AgreeWithNumpyAndScipy)
{
    // Only a missing interpreter skips the test. If numpy or scipy cannot be imported, the script
    // exits with an error and the test fails.
    if (!QFileInfo::exists(QStringLiteral("/usr/bin/python3")))
        GTEST_SKIP() << "/usr/bin/python3 is missing";
    std::mt19937 random(31337);
    QJsonObject job;

    // Covers every possible 8-bit value once.
    std::vector<std::uint8_t> bytes(256);
    for (int i = 0; i < 256; ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    QJsonArray byteArray;
    for (const auto b : bytes)
        byteArray.append(b);
    job[QStringLiteral("bytes")] = byteArray;

    // Going from 1000 to 640 samples makes the averaged groups uneven. With edges at k * 1000 /
    // 640 rounded down, output 0 covers sample 0 alone, while output 1 covers samples 1 and 2.
    std::vector<std::uint8_t> wide(1000);
    QJsonArray wideArray;
    for (auto& w : wide) {
        w = static_cast<std::uint8_t>(random() % 256);
        wideArray.append(w);
    }
    job[QStringLiteral("wide")] = wideArray;

    const std::vector<float> a = randomValues(315, random);
    const std::vector<float> b = randomValues(315, random);
    job[QStringLiteral("a")] = toJson(a);
    job[QStringLiteral("b")] = toJson(b);

    const unsigned extents[] = {0, 1, 3, 6, 8, 11};
    QJsonArray kernels;
    std::vector<std::vector<float>> kernelValues;
    for (const unsigned e : extents) {
        // An extent counts the taps on each side of the centre, so extent 0 is a single tap and
        // extent 11 gives 23.
        std::vector<float> kernel(2 * e + 1);
        BKBarcodeScanner::loadKernel(kernel.data(), e);
        kernels.append(toJson(kernel));
        kernelValues.push_back(kernel);
    }
    job[QStringLiteral("kernels")] = kernels;

    // Covers enlarging, equal length and shrinking, with 314 and 316 just either side of the 315
    // outputs. From 639 the scale is about 0.493, so the reference widens its radius from 5 to
    // about 10.1 source samples.
    const std::size_t widths[] = {76, 150, 314, 315, 316, 500, 639};
    QJsonArray sources;
    std::vector<std::vector<float>> sourceValues;
    for (const std::size_t n : widths) {
        sourceValues.push_back(randomValues(n, random));
        sources.append(toJson(sourceValues.back()));
    }
    job[QStringLiteral("sources")] = sources;
    // The offset at index i is 0.3 - 0.001 * i, so it falls to about -0.014 at index 314 and
    // changes sign within the row.
    const float rampFirst = 0.3f;
    const float rampStep = -0.001f;
    job[QStringLiteral("first")] = static_cast<double>(rampFirst);
    job[QStringLiteral("step")] = static_cast<double>(rampStep);

    // The script travels as the -c argument, which leaves standard input free for the job.
    const auto result =
        testsupport::run(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(kJudge)},
                         QJsonDocument(job).toJson(QJsonDocument::Compact));
    ASSERT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    // Output that does not parse gives a null document and thus an empty object, which the next
    // assertion catches. That includes a NaN from the script, since Python writes it as a bare
    // word that is not valid JSON.
    const QJsonObject answer = QJsonDocument::fromJson(result.standardOutput).object();
    ASSERT_FALSE(answer.isEmpty()) << result.standardOutput.toStdString();

    // Shared by several comparisons below and sized above the longest result, 640. Each comparison
    // reads just the count it is given, so leftovers from earlier calls do not matter.
    std::vector<float> out(1000);
    planar8ToFloat(bytes.data(), out.data(), bytes.size());
    expectClose(answer[QStringLiteral("bytes")].toArray(), out.data(), 256, 1e-6, "8-bit to float");

    planar8ToFloatDownscaled(wide.data(), wide.size(), out.data(), 640);
    expectClose(answer[QStringLiteral("downscaled")].toArray(), out.data(), 640, 1e-5, "downscaled row");

    const Extrema range = minimumAndMaximum(a.data(), a.size());
    const QJsonArray minmax = answer[QStringLiteral("minmax")].toArray();
    EXPECT_NEAR(range.minimum, minmax.at(0).toDouble(), 1e-7);
    EXPECT_NEAR(range.maximum, minmax.at(1).toDouble(), 1e-7);
    // The tolerance is wider than for the extrema because rounding adds up over 315 terms.
    EXPECT_NEAR(sumOfAbsoluteDifferences(a.data(), b.data(), a.size()), answer[QStringLiteral("sad")].toDouble(), 1e-3);

    std::vector<float> stretched = a;
    contrastStretch(stretched.data(), stretched.size());
    expectClose(answer[QStringLiteral("stretch")].toArray(), stretched.data(), stretched.size(), 1e-5, "stretch");

    const QJsonArray convolved = answer[QStringLiteral("convolved")].toArray();
    for (std::size_t k = 0; k < kernelValues.size(); ++k) {
        // Near the ends the reference divides by the sum of the weights that fall inside the row.
        // With extent 1 and weights (s, m, s), the first output is (m * a[0] + s * a[1]) / (m +
        // s), so the borders are not darkened.
        convolveTruncated(a.data(), out.data(), a.size(), kernelValues[k].data(), extents[k]);
        expectClose(convolved.at(static_cast<qsizetype>(k)).toArray(), out.data(), a.size(), 1e-5,
                    "convolution with extent " + std::to_string(extents[k]));
    }

    // The ramp on every instruction set, lengths with and without a tail.
    for (const auto level : {BarcodeInstructionSets::Level::Portable, BarcodeInstructionSets::Level::Avx,
                             BarcodeInstructionSets::Level::Avx512}) {
        // Must be a named object: it lives to the end of this pass, while an unnamed temporary
        // would be gone before the calls below.
        const BarcodeInstructionSets::LimitScope limit(level);
        // In groups of eight floats, 315 leaves a tail of 3, 16 leaves none, and 5 does not fill
        // even one group.
        for (const std::size_t count : {a.size(), std::size_t{16}, std::size_t{5}}) {
            std::vector<float> ramped(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(count));
            const Extrema found = addRampFindingExtrema(ramped.data(), count, rampFirst, rampStep);
            const QJsonArray expected = answer[QStringLiteral("ramped")].toArray();
            // The ramp at an index does not depend on the length, so a shorter run must match the
            // start of the full answer.
            expectClose(QJsonArray::fromVariantList(expected.toVariantList().mid(0, static_cast<qsizetype>(count))),
                        ramped.data(), count, 1e-6, "ramp of " + std::to_string(count));
            // Exact on purpose: the extrema must be those of the values actually stored, after
            // rounding.
            EXPECT_EQ(found.minimum, *std::min_element(ramped.begin(), ramped.end()));
            EXPECT_EQ(found.maximum, *std::max_element(ramped.begin(), ramped.end()));
        }
    }
    std::vector<float> rampedStretch = a;
    addRampAndContrastStretch(rampedStretch.data(), rampedStretch.size(), rampFirst, rampStep);
    expectClose(answer[QStringLiteral("rampedStretch")].toArray(), rampedStretch.data(), rampedStretch.size(), 1e-5,
                "ramp and stretch");

    const QJsonArray resampled = answer[QStringLiteral("resampled")].toArray();
    for (std::size_t k = 0; k < sourceValues.size(); ++k) {
        const LanczosResamplingFilter filter(widths[k], 315, 5);
        filter.apply(sourceValues[k].data(), out.data());
        expectClose(resampled.at(static_cast<qsizetype>(k)).toArray(), out.data(), 315, 1e-4,
                    "resampling from " + std::to_string(widths[k]));
    }
}

TEST(BarcodeVectorOps, EdgeCases)
{
    // A flat array has no contrast to stretch.
    std::vector<float> flat(20, 0.4f);
    // Maximum minus minimum is zero here, so a plain division would give NaN, which fails the
    // comparison with 0.
    contrastStretch(flat.data(), flat.size());
    for (const float v : flat)
        EXPECT_EQ(v, 0.0f);
    // The blur kernel is symmetric, peaks in the middle and sums to one.
    for (const unsigned e : {0u, 6u, 11u}) {
        std::vector<float> kernel(2 * e + 1);
        BKBarcodeScanner::loadKernel(kernel.data(), e);
        float sum = 0.0f;
        for (std::size_t i = 0; i < kernel.size(); ++i) {
            sum += kernel[i];
            // With 13 taps, index 0 pairs with 12 and index 6 with itself.
            EXPECT_FLOAT_EQ(kernel[i], kernel[kernel.size() - 1 - i]);
            EXPECT_LE(kernel[i], kernel[e]);
        }
        EXPECT_NEAR(sum, 1.0f, 1e-6f);
    }
    // Resampling keeps a constant constant.
    std::vector<float> constant(400, 0.7f);
    std::vector<float> out(315);
    LanczosResamplingFilter(400, 315).apply(constant.data(), out.data());
    for (const float v : out)
        EXPECT_NEAR(v, 0.7f, 1e-5f);
}

}  // namespace

namespace {

// The wide-register resampling and the plain loops must give the same bits:
// the readers' decisions compare sums of these samples, and a processor
// without AVX must read what one with it reads. Widths cover enlarging,
// equal, shrinking, and a last group of outputs that is only partly filled.
TEST(BarcodeVectorOps, ResamplingIsTheSameOnEveryInstructionSet)
{
    using BarcodeInstructionSets::Level;
    std::mt19937 random(77);
    for (const Level level : {Level::Portable, Level::Avx, Level::Avx512}) {
        // Relies on the levels being ordered from least to most capable.
        if (level > BarcodeInstructionSets::available())
            continue;
        const BarcodeInstructionSets::LimitScope limit(level);
        for (const std::size_t width : {76u, 77u, 150u, 314u, 315u, 316u, 401u, 639u}) {
            for (const std::size_t outputs : {315u, 8u, 5u}) {
                const LanczosResamplingFilter filter(width, outputs, 5);
                // Drawn anew for each combination, so both versions share a source but different
                // levels do not; the levels are tied together through the plain version.
                const std::vector<float> source = randomValues(width, random);
                // Four spare elements act as guards. The two fills differ, so an output that
                // neither version wrote would also show up as a mismatch.
                std::vector<float> wide(outputs + 4, -1.0f);
                std::vector<float> plain(outputs + 4, -2.0f);
                filter.apply(source.data(), wide.data());
                filter.applyPortable(source.data(), plain.data());
                for (std::size_t i = 0; i < outputs; ++i)
                    ASSERT_EQ(wide[i], plain[i]) << "level " << static_cast<int>(level) << " width " << width
                                                 << " outputs " << outputs << " at " << i;
                // Nothing is written past the last output.
                for (std::size_t i = outputs; i < outputs + 4; ++i) {
                    EXPECT_EQ(wide[i], -1.0f);
                    EXPECT_EQ(plain[i], -2.0f);
                }
            }
        }
    }
}

}  // namespace
