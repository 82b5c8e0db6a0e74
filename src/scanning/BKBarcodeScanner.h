#pragma once

#include "BKBarcodeScannerDelegateProtocol.h"

#include <QSizeF>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class LanczosResamplingFilter;
namespace BarcodeVectorOps {
struct Extrema;
}

// Reads UPC-A and EAN-13 barcodes from 8-bit grey video frames. Five rows
// around the middle of each frame are tried, first with a reader that follows
// the bar edges and, where that fails, with a reader that matches blurred
// models of the symbol. A code is returned only once it has been seen well
// enough, possibly over several frames, and not again within 3 seconds.
//
// All working storage lives in the object: nothing is allocated per frame.
// The object is not thread-safe; callers hold lock() around scanImageSize().
class BKBarcodeScanner {
public:
    static constexpr int kMaximumRowSamples = 640;
    static constexpr int kMaximumQuietZones = 128;
    static constexpr int kModelSampleCount = 315;  // 105 modules of 3 samples
    static constexpr int kDigitCount = 12;
    static constexpr unsigned kMaximumBlurKernelExtent = 11;
    static constexpr float kNothingFoundBadness = 10000000.0f;
    static constexpr double kRepeatSuppressionSeconds = 3.0;
    static constexpr unsigned kRowsToScan = 5;

    // Where row `index` (0 to kRowsToScan - 1) of a frame is read, as a
    // fraction of the frame's height from its top.
    static double rowFraction(unsigned index);

    // Makes the resampling filters every scanner of the process shares
    // (about 12 MB, tens of milliseconds), once; a scanner makes them at its
    // first frame otherwise. Called where the camera starts, on the thread
    // that reads its frames, so that neither start-up nor the first frame
    // pays for them and a program that never scans never holds them.
    static void prepareSharedFilters();

    enum ScanningStatus : std::int32_t {
        BarcodeRead = 1,
        NothingYet = 0,
        EdgeTooFar = -1,
        EdgesTooClose = -2,
        SamplesRanOut = -3,
        DigitUnreadable = -4,
        TooFewQuietZones = -6,
    };

    struct QuietZone {
        unsigned location = 0;
        unsigned length = 0;
    };

    struct FrameInfo {
        QSizeF framebufferSize;
        const std::uint8_t* framebufferBaseAddress = nullptr;
        std::uint32_t rowSpan = 0;
        std::int32_t scanningStatus = NothingYet;
    };

    struct LineInfo {
        unsigned rowToScanIndex = 0;
        // Samples in the row buffer: the frame width, or 640 for wider frames,
        // whose rows are averaged down to fit.
        unsigned sampleCount = 0;
        alignas(16) float floatingMeasuredSamplesForCurrentLine[kMaximumRowSamples] = {};
        QuietZone quietZones[kMaximumQuietZones + 1];
        unsigned quietZoneCount = 0;
    };

    struct TrailingEdgeSubrangeInfo {
        const float* barcodeStartingBaseAddress = nullptr;
        unsigned barcodeTotalByteCount = 0;  // a count of samples
        float pixelsPerStripOfBarcode = 0;
        float minimumPixelValueForStrip = 0;
        float maximumPixelValueForStrip = 0;
        float middlePixelValueForStrip = 0;
        unsigned currentBarcodePixelIndex = 0;
        float lastPixelValue = 0;
        unsigned currentBarIndex = 0;
        float barStartStopTimes[96] = {};
    };

    struct DeconvolutionSubrangeInfo {
        alignas(16) float normalizedMeasuredSubrangeSamples[kModelSampleCount] = {};
        alignas(16) float generatedBarcode[kModelSampleCount] = {};
        alignas(16) float blurredGeneratedBarcode[kModelSampleCount] = {};
        std::int32_t upcDigits[kDigitCount] = {};
        std::uint8_t parityDigits[kDigitCount] = {};
        float badness = 0;
    };

    // Seconds since 2001-01-01 00:00 UTC; replaceable so tests control time.
    using Clock = std::function<double()>;

    BKBarcodeScanner();
    ~BKBarcodeScanner();
    BKBarcodeScanner(const BKBarcodeScanner&) = delete;
    BKBarcodeScanner& operator=(const BKBarcodeScanner&) = delete;

    // Scans one frame of 8-bit grey pixels; returns an accepted code (12 digits
    // for UPC-A, 13 for an EAN-13 not beginning with 0) or a null string.
    QString scanImageSize(QSizeF size, const std::uint8_t* baseAddress, std::uint32_t rowSpan,
                          BKBarcodeScannerDelegateProtocol* delegate);

    // The blur model's half-width in model samples, kept within
    // 0..kMaximumBlurKernelExtent; setting it also sets both badness limits.
    void setBlurKernelExtent(unsigned extent);
    unsigned blurKernelExtent() const { return blurKernelExtent_; }
    double deconvolvedBarcodeMaximumSingleReadBadness() const { return maximumSingleReadBadness_; }
    void setDeconvolvedBarcodeMaximumSingleReadBadness(double badness) { maximumSingleReadBadness_ = badness; }
    double deconvolvedBarcodeAcceptedSingleReadBadness() const { return acceptedSingleReadBadness_; }
    void setDeconvolvedBarcodeAcceptedSingleReadBadness(double badness) { acceptedSingleReadBadness_ = badness; }

    void setClock(Clock clock);

    // The scanner's lock, for the frame handler (BasicLockable).
    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }

    const FrameInfo& currentFrameInfo() const { return frame_; }
    const LineInfo& currentLineInfo() const { return line_; }
    const DeconvolutionSubrangeInfo& currentDeconvolutionSubrangeInfo() const { return subrange_; }
    // Times the blur models have been built (for checking that setting the
    // same extent again does no work).
    unsigned modelBuildCount() const { return modelBuildCount_; }

    // The code string of twelve digits and their parity flags as read, or a
    // null string: reversed when the first digit came out mirrored, the
    // leading EAN digit taken from the parities, the check digit verified.
    static QString validUPCString(const std::int32_t digits[kDigitCount], const std::uint8_t parityDigits[kDigitCount]);
    // The leading EAN-13 digit implied by twelve parity flags, or -1.
    static int eanExtraDigitForParityCodes(const std::uint8_t parityDigits[kDigitCount]);

    // Reads one row of a frame with both readers (no confirmation); exposed
    // for tests and measurements. `badness` receives the read's badness.
    QString decodeRow(const std::uint8_t* row, unsigned width, float* badness,
                      BKBarcodeScannerDelegateProtocol* delegate);

    // Model building blocks, exposed so tests can compare them with outside judges.
    static void generateBarcode(float* barcode, const std::int32_t digits[kDigitCount],
                                const std::uint8_t parityDigits[kDigitCount]);
    static void loadKernel(float* kernel, unsigned extent);

private:
    struct Models;

    void loadRow(const std::uint8_t* row, unsigned width);
    void findQuietZones();
    QString decodeCurrentRow(float* badness, BKBarcodeScannerDelegateProtocol* delegate);

    // Edge reader.
    QString findTrailingEdgeBarcodeInCurrentLine(float* badness, BKBarcodeScannerDelegateProtocol* delegate);
    // `range` holds the lowest and highest of the `count` samples from `start`.
    QString checkForBarcode(unsigned start, unsigned count, const BarcodeVectorOps::Extrema& range,
                            float middleValueOffset);
    int readTrailingEdgesOfBars(unsigned edgeCount, unsigned stripCount);
    int readDigitStartingAtStartStopIndex(unsigned edgeIndex, bool* inverted) const;

    // Model-matching reader.
    QString findDeconvolvedBarcodeInCurrentLine(float* badness, BKBarcodeScannerDelegateProtocol* delegate);
    // Resamples a candidate to the model's length and evens out its lighting;
    // stretchSubrange() then stretches samples [from, to) of it into `destination`.
    bool resampleSubrange(int start, int width, int leftEdgeDelta, int rightEdgeDelta);
    void stretchSubrange(float* destination, int from, int to) const;
    bool makeNormalizedSamples(int start, int width, int leftEdgeDelta, int rightEdgeDelta);
    float edgeBadness(int start, int width, int leftEdgeDelta, int rightEdgeDelta);
    void decodeCurrentSubrange();
    void blurBarcode(const float* barcode, float* blurred) const;
    static const LanczosResamplingFilter& filterForSourceWidth(int width);

    FrameInfo frame_;
    LineInfo line_;
    TrailingEdgeSubrangeInfo edges_;
    DeconvolutionSubrangeInfo subrange_;

    QString lastScanString_;
    unsigned lastScanCount_ = 0;
    float lastScanRunningScore_ = 0;
    QString lastSuccessfulScanString_;
    double lastSuccessfulScanTimeIntervalSinceReferenceDate_ = 0;

    unsigned blurKernelExtent_ = 0;
    double maximumSingleReadBadness_ = 0;
    double acceptedSingleReadBadness_ = 0;
    unsigned modelBuildCount_ = 0;
    std::unique_ptr<Models> models_;

    Clock clock_;
    std::mutex mutex_;
};
