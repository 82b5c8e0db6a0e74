/*
 * Turns single rows of a grey frame into barcode strings and decides when a string is certain
 * enough to return. Each row is copied into a float buffer and searched for bright, even runs.
 * Pairs of those runs then bound the spans that the edge reader tries, and the model matcher takes
 * over where it finds nothing. Both readers end in the same parity and check digit test. Readings
 * of one string add up a score that survives from row to row and frame to frame, so calls must not
 * overlap. The buffer, the zones and the edge list are overwritten by each new row or attempt.
 */
#include "BKBarcodeScanner.h"

#include "BKBarcodeScannerModels.h"
#include "BarcodeVectorOps.h"
#include "UPCAndEANAndISBN.h"

#include <algorithm>
#include <chrono>
#include <cmath>

using namespace BarcodeVectorOps;

namespace {

constexpr int BKBarcodeScannerHorizontalRowsToScan = 5;
constexpr double BKBarcodeScannerHorizontalRowPercentages[BKBarcodeScannerHorizontalRowsToScan] = {0.46, 0.48, 0.50,
                                                                                                   0.52, 0.54};

// Reference date of the clock: 2001-01-01 00:00:00 UTC in Unix time.
constexpr double kReferenceDateUnixSeconds = 978307200.0;

double systemClock()
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(now).count() - kReferenceDateUnixSeconds;
}

// Edges to read and the modules they must fit in: start guard, six left
// digits, centre guard with the first edge of the right half, six right digits.
struct EdgeStep {
    unsigned edges;
    unsigned modules;
};
// The steps add up to 57 edges, indices 0 to 56, over 92 of the symbol's 95 modules: the last edge
// opens the end guard, whose own three modules are not read. The order must agree with the edge
// indices computed in checkForBarcode().
constexpr EdgeStep kEdgeSteps[] = {{4, 3}, {4, 7}, {4, 7}, {4, 7}, {4, 7}, {4, 7}, {4, 7},
                                   {5, 5}, {4, 7}, {4, 7}, {4, 7}, {4, 7}, {4, 7}, {4, 7}};
// Index in kEdgeSteps of the {5, 5} entry.
constexpr unsigned kCentreGuardStep = 7;

}  // namespace

BKBarcodeScanner::BKBarcodeScanner() : models_(std::make_unique<Models>()), clock_(systemClock)
{
    // setBlurKernelExtent() returns at once when the extent is unchanged, and it limits requests
    // to 11, so no request can equal this value and the first call builds the models.
    blurKernelExtent_ = ~0u;  // nothing built yet
    // Extent 6 sets the badness limits to 28 (maximum) and 22 (accepted).
    setBlurKernelExtent(6);
}

void BKBarcodeScanner::prepareSharedFilters()
{
    // Asking for any one width builds the filters for all widths, so the result can be dropped.
    filterForSourceWidth(Models::kMinimumSourceWidth);
}

// Defined here, where Models is a complete type, because unique_ptr needs that to delete it.
BKBarcodeScanner::~BKBarcodeScanner() = default;

double BKBarcodeScanner::rowFraction(unsigned index)
{
    static_assert(kRowsToScan == BKBarcodeScannerHorizontalRowsToScan);
    // An index past the end gets the last row's fraction, 0.54.
    return BKBarcodeScannerHorizontalRowPercentages[std::min(index, kRowsToScan - 1)];
}

void BKBarcodeScanner::setClock(Clock clock)
{
    // An empty function falls back to the system clock, so clock_ can be called without a check.
    clock_ = clock ? std::move(clock) : Clock(systemClock);
}

// Returns at most one code per call and leaves the remaining rows unread once a code is accepted.
// A null result can also mean that a string is still gathering score, or was returned too
// recently.
QString BKBarcodeScanner::scanImageSize(QSizeF size, const std::uint8_t* baseAddress, std::uint32_t rowSpan,
                                        BKBarcodeScannerDelegateProtocol* delegate)
{
    frame_.framebufferSize = size;
    frame_.framebufferBaseAddress = baseAddress;
    frame_.rowSpan = rowSpan;
    frame_.scanningStatus = NothingYet;
    line_.rowToScanIndex = 0;

    // A frame we cannot address safely is simply not read.
    const double width = size.width();
    const double height = size.height();
    // The negated comparisons also turn away NaN, and the upper bounds keep the conversions to
    // unsigned within range.
    if (!baseAddress || !(width >= 1.0) || !(height >= 1.0) || width > 1e6 || height > 1e6)
        return {};
    const unsigned pixelsWide = static_cast<unsigned>(width);
    const unsigned rowsHigh = static_cast<unsigned>(height);
    if (rowSpan < pixelsWide)
        return {};

    for (int r = 0; r < BKBarcodeScannerHorizontalRowsToScan; ++r) {
        line_.rowToScanIndex = static_cast<unsigned>(r);
        // A height of 480 gives rows 220 to 259. The clamp matters for tiny fractional heights:
        // 1.9 * 0.54 truncates to 1, but the only whole row is 0.
        const unsigned y =
            std::min(rowsHigh - 1, static_cast<unsigned>(height * BKBarcodeScannerHorizontalRowPercentages[r]));
        float badness = kNothingFoundBadness;
        // The offset is computed as size_t so that a tall, wide frame does not overflow 32 bits.
        const QString string =
            decodeRow(baseAddress + static_cast<std::size_t>(y) * rowSpan, pixelsWide, &badness, delegate);
        if (string.isNull())
            continue;
        // Book numbers are the likeliest codes; these prefixes the least likely.
        if (string.startsWith(QLatin1String("978")))
            badness -= 1.0f;
        else if (string.startsWith(QLatin1String("938")) || string.startsWith(QLatin1String("983")))
            badness += 1.0f;
        // A reading this poor is skipped without clearing the score, just like an unreadable row;
        // only a good enough reading of a different string starts the score afresh.
        if (badness > maximumSingleReadBadness_)
            continue;

        if (lastScanString_ != string) {
            lastScanString_ = string;
            lastScanCount_ = 0;
            lastScanRunningScore_ = 0;
        }
        ++lastScanCount_;
        // Each reading adds its distance below the maximum. With limits 28 and 22 a string needs 6
        // points: badness 22 is enough at once, while badness 25 adds 3 and must be seen twice. An
        // edge reading has badness 23 and adds 5, so it needs a second one, unless the 978 bonus
        // lifts it to 6.
        lastScanRunningScore_ += static_cast<float>(maximumSingleReadBadness_ - badness);
        if (maximumSingleReadBadness_ - acceptedSingleReadBadness_ > lastScanRunningScore_)
            continue;

        // Forgetting the string makes its next sighting start again from zero.
        lastScanString_ = QString();
        const double now = clock_();
        // A suppressed repeat does not renew the time, so a code held in view is returned again
        // once 3 seconds have passed since it was last returned.
        if (string == lastSuccessfulScanString_
            && now - lastSuccessfulScanTimeIntervalSinceReferenceDate_ < kRepeatSuppressionSeconds)
            return {};
        lastSuccessfulScanString_ = string;
        lastSuccessfulScanTimeIntervalSinceReferenceDate_ = now;
        return string;
    }
    return {};
}

QString BKBarcodeScanner::decodeRow(const std::uint8_t* row, unsigned width, float* badness,
                                    BKBarcodeScannerDelegateProtocol* delegate)
{
    frame_.scanningStatus = NothingYet;
    *badness = kNothingFoundBadness;
    loadRow(row, width);
    findQuietZones();
    // A symbol needs one zone on its left and one on its right.
    if (line_.quietZoneCount < 2) {
        frame_.scanningStatus = TooFewQuietZones;
        if (delegate)
            delegate->barcodeScanner(*this, 0, 0, 0, 0, kNothingFoundBadness);
        return {};
    }
    return decodeCurrentRow(badness, delegate);
}

QString BKBarcodeScanner::decodeCurrentRow(float* badness, BKBarcodeScannerDelegateProtocol* delegate)
{
    // An edge reading ends the row's work. When it fails, the delegate has already been told of
    // nothing found and hears a second time from the model matcher.
    const QString edgeRead = findTrailingEdgeBarcodeInCurrentLine(badness, delegate);
    if (!edgeRead.isNull())
        return edgeRead;
    return findDeconvolvedBarcodeInCurrentLine(badness, delegate);
}

void BKBarcodeScanner::loadRow(const std::uint8_t* row, unsigned width)
{
    // Rows wider than the buffer are averaged down to it rather than overrun it.
    if (width <= static_cast<unsigned>(kMaximumRowSamples)) {
        line_.sampleCount = width;
        planar8ToFloat(row, line_.floatingMeasuredSamplesForCurrentLine, width);
    } else {
        // From here on positions count buffer samples, not frame pixels: in a row 1280 pixels
        // wide, sample 320 lies near pixel 640.
        line_.sampleCount = kMaximumRowSamples;
        planar8ToFloatDownscaled(row, width, line_.floatingMeasuredSamplesForCurrentLine, kMaximumRowSamples);
    }
}

// Records, from left to right, the runs of at least five bright samples in which neighbours differ
// little. Both readers rely on that order.
void BKBarcodeScanner::findQuietZones()
{
    line_.quietZoneCount = 0;
    const float* s = line_.floatingMeasuredSamplesForCurrentLine;
    const unsigned w = line_.sampleCount;
    // The levels come from the middle 40 percent of the row: with 640 samples, m is 192 and
    // samples 192 to 447 are measured. Anything nearer the ends does not shift the thresholds.
    const unsigned m = static_cast<unsigned>(w * 0.6 * 0.5);
    if (w < 2 || w - m <= m)
        return;
    const Extrema range = minimumAndMaximum(s + m, w - 2 * m);
    const float contrast = range.maximum - range.minimum;
    // A nearly flat middle holds no bars, and thresholds taken from it would only follow noise.
    if (std::fabs(contrast) < 0.03125f)
        return;
    // If the middle spans 0.2 to 0.8, the contrast is 0.6, samples must exceed 0.65 and neighbours
    // may differ by 0.03.
    const float bright = range.maximum - 0.25f * contrast;
    const float tolerance = 0.05f * contrast;

    unsigned runLength = 1;
    float previous = s[0];
    for (unsigned i = 1; i < w; ++i) {
        const float v = s[i];
        // Comparing with the previous sample, not the first of the run, lets a zone brighten or
        // darken gradually.
        if (v > bright && std::fabs(v - previous) <= tolerance) {
            ++runLength;
        } else {
            if (runLength > 4) {
                // The sample that breaks a run counts as the first of the next. If sample 10 broke
                // one and 20 breaks the next, the zone is {10, 10}.
                line_.quietZones[line_.quietZoneCount++] = {i - runLength, runLength};
                if (line_.quietZoneCount == static_cast<unsigned>(kMaximumQuietZones))
                    return;
            }
            runLength = 1;
        }
        previous = v;
    }
    // A run reaching the end of the row has no later sample to close it. There is room for it, as
    // the loop returns once 128 zones are stored.
    if (runLength > 4)
        line_.quietZones[line_.quietZoneCount++] = {w - runLength, runLength};
}

// Tries each left zone with the zones to its right, and returns the first string that passes every
// test, not the best of several.
QString BKBarcodeScanner::findTrailingEdgeBarcodeInCurrentLine(float* badness,
                                                               BKBarcodeScannerDelegateProtocol* delegate)
{
    const unsigned zones = line_.quietZoneCount;
    for (unsigned i = 0; i < zones; ++i) {
        const QuietZone& left = line_.quietZones[i];
        const unsigned start = left.location + left.length;
        const float* samples = line_.floatingMeasuredSamplesForCurrentLine + start;
        // Extremes of the span, extended as j moves right.
        Extrema range{0.0f, 0.0f};
        unsigned rangeCount = 0;
        for (unsigned j = i + 1; j < zones; ++j) {
            const unsigned end = line_.quietZones[j].location;
            // With 95 modules to a symbol, a span of 76 samples or fewer leaves at most 0.8
            // samples per module.
            if (end <= start || end - start <= 76)
                continue;
            // Takes in three samples of the right zone, which checkForBarcode() subtracts again
            // when it works out the module width.
            const unsigned count = std::min(end - start + 3, line_.sampleCount - start);
            if (count > rangeCount) {
                const Extrema more = minimumAndMaximum(samples + rangeCount, count - rangeCount);
                range = rangeCount == 0
                    ? more
                    : Extrema{std::min(range.minimum, more.minimum), std::max(range.maximum, more.maximum)};
                rangeCount = count;
            }
            bool everyOffsetRanOut = true;
            // Moves the dark/light threshold through 23 levels, from about 0.08 below the midpoint
            // to 0.18 above it, since blur and exposure can make bars look too wide or too narrow.
            for (int k = -7; k <= 15; ++k) {
                const QString string = checkForBarcode(start, count, range, static_cast<float>(k) / 85.0f);
                // Edges give no measure of fit, so the reading gets a fixed badness one above the
                // accepted limit.
                if (!string.isNull()) {
                    *badness = static_cast<float>(acceptedSingleReadBadness_ + 1.0);
                    if (delegate)
                        delegate->barcodeScanner(*this, i, j, 0, 0, *badness);
                    return string;
                }
                if (frame_.scanningStatus != SamplesRanOut)
                    everyOffsetRanOut = false;
            }
            if (everyOffsetRanOut)
                break;  // the samples after this zone hold no whole symbol
        }
    }
    frame_.scanningStatus = SamplesRanOut;
    if (delegate)
        delegate->barcodeScanner(*this, 0, 0, 0, 0, kNothingFoundBadness);
    return {};
}

// Makes one attempt at one threshold. It resets the shared edge state, collects all edges in
// order, and only then decodes digits, because each digit needs the edges on both its sides.
QString BKBarcodeScanner::checkForBarcode(unsigned start, unsigned count, const BarcodeVectorOps::Extrema& range,
                                          float middleValueOffset)
{
    TrailingEdgeSubrangeInfo& e = edges_;
    e.barcodeStartingBaseAddress = line_.floatingMeasuredSamplesForCurrentLine + start;
    e.barcodeTotalByteCount = count;
    e.minimumPixelValueForStrip = range.minimum;
    e.maximumPixelValueForStrip = range.maximum;
    e.middlePixelValueForStrip = (range.maximum + range.minimum) * 0.5f + middleValueOffset;
    // For example, a count of 193 gives 190 / 95 = 2 samples per module.
    e.pixelsPerStripOfBarcode = static_cast<float>(count - 3) / 95.0f;
    e.currentBarcodePixelIndex = 0;
    e.currentBarIndex = 0;
    e.lastPixelValue = e.middlePixelValueForStrip;

    unsigned step = 0;
    for (const EdgeStep& s : kEdgeSteps) {
        const int result = readTrailingEdgesOfBars(s.edges, s.modules);
        if (result != 1) {
            // Failures in the start guard or the left digits keep their own status; from the
            // centre guard on, they are all reported as DigitUnreadable.
            frame_.scanningStatus = step < kCentreGuardStep ? result : DigitUnreadable;
            return {};
        }
        ++step;
    }

    std::int32_t digits[kDigitCount];
    std::uint8_t parities[kDigitCount];
    for (unsigned d = 0; d < static_cast<unsigned>(kDigitCount); ++d) {
        bool inverted = false;
        // Digit d lies between this edge and the fourth after it. The left digits start at edges 3
        // to 23; the right ones skip the five centre edges and start at 32 to 52.
        const unsigned edge = 3 + 4 * d + (d >= 6 ? 5 : 0);
        digits[d] = readDigitStartingAtStartStopIndex(edge, &inverted);
        if (digits[d] < 0) {
            frame_.scanningStatus = DigitUnreadable;
            return {};
        }
        parities[d] = inverted ? 1 : 0;
    }
    const QString string = validUPCString(digits, parities);
    frame_.scanningStatus = string.isNull() ? DigitUnreadable : BarcodeRead;
    return string;
}

// Continues from where the previous call stopped and finds the next edgeCount crossings of the
// middle value. Their total length must suit stripCount modules: at 2 samples per module a digit
// should take 14, and 12 to 17 are accepted. After a failure the state is only partly advanced, so
// the attempt has to be abandoned.
int BKBarcodeScanner::readTrailingEdgesOfBars(unsigned edgeCount, unsigned stripCount)
{
    TrailingEdgeSubrangeInfo& e = edges_;
    const float* samples = e.barcodeStartingBaseAddress;
    const float middle = e.middlePixelValueForStrip;
    const float expected = static_cast<float>(stripCount) * e.pixelsPerStripOfBarcode;
    const float limit = static_cast<float>(e.currentBarcodePixelIndex) + 1.25f * expected;
    // Where the highest value sits on the middle itself, an edge has no
    // measurable slope: place it on the sample.
    const float slope = std::fabs(e.maximumPixelValueForStrip - middle);
    const unsigned startIndex = e.currentBarcodePixelIndex;
    // The count carries over between calls, so its parity tells which side of the middle the
    // current sample is on.
    bool light = (e.currentBarIndex % 2) == 0;  // dark is sought after an even count
    unsigned found = 0;
    unsigned index = startIndex;
    for (; index < e.barcodeTotalByteCount; ++index) {
        if (static_cast<float>(index) > limit)
            return EdgeTooFar;
        const float v = samples[index];
        if ((v > middle) == light)
            continue;
        float position = static_cast<float>(index);
        if (slope > 1e-6f)
            position += 0.5f * (std::fabs(e.lastPixelValue - middle) - std::fabs(v - middle)) / slope;
        if (e.currentBarIndex < std::size(e.barStartStopTimes))
            e.barStartStopTimes[e.currentBarIndex] = position;
        ++e.currentBarIndex;
        e.lastPixelValue = v;
        if (++found == edgeCount)
            break;
        light = !light;
    }
    // The next call starts on the edge sample itself, which already lies on the new side and so is
    // not counted twice.
    e.currentBarcodePixelIndex = index;
    if (found < edgeCount)
        return SamplesRanOut;
    if (expected > 1.2f * static_cast<float>(index - startIndex))
        return EdgesTooClose;
    return BarcodeRead;
}

// Measures a digit by asking which element covers the centre of each of its seven modules. Edges
// at 10, 16, 20, 22 and 24 give u = 2, centres 11, 13 up to 23, and widths 3, 2, 1, 1. An inner
// edge that is off by less than half a module leaves the widths unchanged.
int BKBarcodeScanner::readDigitStartingAtStartStopIndex(unsigned edgeIndex, bool* inverted) const
{
    const float* edge = edges_.barStartStopTimes + edgeIndex;
    const float u = (edge[4] - edge[0]) / 7.0f;
    int counts[4] = {0, 0, 0, 0};
    for (int m = 0; m < 7; ++m) {
        const float centre = edge[0] + 0.5f * u + static_cast<float>(m) * u;
        // The last element also takes a centre that rounding puts beyond every edge, so the counts
        // always add up to 7.
        int element = 3;
        for (int k = 0; k < 4; ++k) {
            if (edge[k + 1] > centre) {
                element = k;
                break;
            }
        }
        ++counts[element];
    }
    for (int digit = 0; digit < 10; ++digit) {
        const std::uint8_t* widths = BKBarcodeScannerTables::digitStripsPerBar[digit];
        if (counts[0] == widths[0] && counts[1] == widths[1] && counts[2] == widths[2] && counts[3] == widths[3]) {
            *inverted = false;
            return digit;
        }
        // The same widths in reverse order are the digit's mirrored form, which is how parity is
        // recognised.
        if (counts[0] == widths[3] && counts[1] == widths[2] && counts[2] == widths[1] && counts[3] == widths[0]) {
            *inverted = true;
            return digit;
        }
    }
    return -1;
}

int BKBarcodeScanner::eanExtraDigitForParityCodes(const std::uint8_t parityDigits[kDigitCount])
{
    // The right half carries no parity code, so a mirrored digit there means a misreading.
    for (int d = 6; d < kDigitCount; ++d) {
        if (parityDigits[d])
            return -1;
    }
    for (int row = 0; row < 10; ++row) {
        if (std::equal(parityDigits, parityDigits + 6, BKBarcodeScannerTables::parityDigitsToDigit[row]))
            return row;
    }
    return -1;
}

QString BKBarcodeScanner::validUPCString(const std::int32_t digits[kDigitCount],
                                         const std::uint8_t parityDigits[kDigitCount])
{
    std::int32_t d[kDigitCount];
    std::uint8_t p[kDigitCount];
    std::copy(digits, digits + kDigitCount, d);
    std::copy(parityDigits, parityDigits + kDigitCount, p);
    // The leftmost digit of an upright symbol is never mirrored, so this flag alone reveals the
    // reading direction.
    if (p[0]) {
        // Read right to left: mirror the digits, and a mirrored digit's
        // parity is the opposite of how it was seen.
        for (int i = 0; i < kDigitCount / 2; ++i) {
            std::swap(d[i], d[kDigitCount - 1 - i]);
            // Saved because the next line overwrites it before the opposite end has used it.
            const std::uint8_t left = p[i];
            p[i] = p[kDigitCount - 1 - i] ? 0 : 1;
            p[kDigitCount - 1 - i] = left ? 0 : 1;
        }
    }
    const int leading = eanExtraDigitForParityCodes(p);
    if (leading < 0)
        return {};
    QString text;
    text.reserve(13);
    // A leading 0 is left out, which gives the 12-character UPC-A form.
    if (leading != 0)
        text.append(QChar(u'0' + leading));
    for (const std::int32_t digit : d) {
        if (digit < 0 || digit > 9)
            return {};
        text.append(QChar(u'0' + digit));
    }
    // Drops the last digit, computes it anew and requires the same text: 13 characters are cut to
    // 12, and 12 to 11.
    const QString checked = leading != 0 ? UPCAndEANAndISBN::addEANCheckDigitToString(text.left(12))
                                         : UPCAndEANAndISBN::addUPCCheckDigitToString(text.left(11));
    return checked == text ? text : QString();
}
