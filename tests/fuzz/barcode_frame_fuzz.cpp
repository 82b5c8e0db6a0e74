// A small grey video frame for the barcode scanner, built from the input:
// bytes 0-1 give the width (1 to 800, so both the direct and the averaged
// row paths are taken), byte 2 the height (1 to 16), byte 3 the padding at
// the end of each row (0 to 3); the rest are the pixels, repeated to fill
// the frame. The buffer ends at the last pixel, so any read past it is
// caught. A code, when one comes out, must be a whole valid UPC-A or EAN-13.

#include "BKBarcodeScanner.h"
#include "FuzzSupport.h"
#include "ScannedCode.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

class Delegate : public BKBarcodeScannerDelegateProtocol {
public:
    void barcodeScanner(BKBarcodeScanner&, unsigned startingQuietZoneIndex, unsigned endingQuietZoneIndex, int, int,
                        float) override
    {
        FUZZ_REQUIRE(startingQuietZoneIndex <= BKBarcodeScanner::kMaximumQuietZones);
        FUZZ_REQUIRE(endingQuietZoneIndex <= BKBarcodeScanner::kMaximumQuietZones);
    }
};

void requireValidCode(const QString& code)
{
    if (code.isNull())
        return;
    FUZZ_REQUIRE(code.size() == 12 || (code.size() == 13 && !code.startsWith(QLatin1Char('0'))));
    const ScannedCode scanned = ScannedCode::parse(code);
    FUZZ_REQUIRE(scanned.isValid() && scanned.hasValidCheckDigit());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::initialize();
    fuzzsupport::Input input(data, size);
    const unsigned low = input.takeByte();
    const unsigned high = input.takeByte();
    const unsigned width = 1 + (low | high << 8) % 800;
    const unsigned height = 1 + input.takeByte() % 16;
    const unsigned rowSpan = width + input.takeByte() % 4;
    const QByteArray pixels = input.rest();

    std::vector<std::uint8_t> frame(std::size_t(rowSpan) * (height - 1) + width, 255);
    if (!pixels.isEmpty()) {
        std::size_t next = 0;
        for (unsigned y = 0; y < height; ++y) {
            for (unsigned x = 0; x < width; ++x)
                frame[std::size_t(y) * rowSpan + x] = std::uint8_t(pixels[qsizetype(next++ % pixels.size())]);
        }
    }

    // A scanner of its own, so no input depends on what the one before left.
    BKBarcodeScanner scanner;
    double now = 1000;
    scanner.setClock([&now] { return now; });
    Delegate delegate;
    // Twice, as consecutive frames: most codes are accepted on their second read.
    for (int frameIndex = 0; frameIndex < 2; ++frameIndex) {
        requireValidCode(scanner.scanImageSize(QSizeF(width, height), frame.data(), rowSpan, &delegate));
        now += 0.04;
    }
    return 0;
}
