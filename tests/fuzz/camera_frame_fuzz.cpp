// A camera frame as the capture thread gets it, built from the input: bytes
// 0-1 give the width (1 to 1400, so wide frames are taken down), byte 2 the
// height (1 to 16), byte 3 the layout (YUYV, UYVY or grey), byte 4 the
// padding at the end of each row (0 to 7) and byte 5 how many bytes the
// buffer falls short of a whole frame (0 most of the time); the rest are the
// bytes, repeated to fill it. The buffer ends at its last byte, so any read
// past it is caught. A converted frame must fit the decoder, and the
// candidate markers the decoder reports must be drawable.

#include "BKBarcodeScanner.h"
#include "FuzzSupport.h"
#include "GreyFrame.h"
#include "VideoScanningGeometry.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

class MarkerCheck : public BKBarcodeScannerDelegateProtocol {
public:
    void barcodeScanner(BKBarcodeScanner& scanner, unsigned startingQuietZoneIndex, unsigned endingQuietZoneIndex,
                        int startingQuietZoneOffset, int endingQuietZoneOffset, float barcodeBadness) override
    {
        for (const QRectF& area : {QRectF(), QRectF(0.7, 0.35, 0.3, 0.3)}) {
            const auto marker = VideoScanningGeometry::partialBarcodeMarker(
                scanner, startingQuietZoneIndex, endingQuietZoneIndex, startingQuietZoneOffset, endingQuietZoneOffset,
                barcodeBadness, area);
            FUZZ_REQUIRE(std::isfinite(marker.opacity) && marker.opacity >= 0 && marker.opacity <= 1);
            FUZZ_REQUIRE(std::isfinite(marker.left) && std::isfinite(marker.width) && std::isfinite(marker.y));
            FUZZ_REQUIRE(marker.rowIndex < BKBarcodeScanner::kRowsToScan);
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::initialize();
    fuzzsupport::Input input(data, size);
    const unsigned low = input.takeByte();
    const unsigned high = input.takeByte();
    const int width = int(1 + (low | high << 8) % 1400);
    const int height = int(1 + input.takeByte() % 16);
    const unsigned layout = input.takeByte() % 3;
    const int bytesPerPixel = layout == 2 ? 1 : 2;
    const int bytesPerLine = width * bytesPerPixel + input.takeByte() % 8;
    const unsigned shortfall = input.takeByte();
    const QByteArray bytes = input.rest();

    const std::size_t whole = std::size_t(bytesPerLine) * std::size_t(height - 1) + std::size_t(width) * bytesPerPixel;
    const std::size_t length = shortfall > 200 ? whole - std::min<std::size_t>(whole, shortfall - 200) : whole;
    std::vector<std::uint8_t> buffer(length, 128);
    if (!bytes.isEmpty()) {
        for (std::size_t k = 0; k < length; ++k)
            buffer[k] = std::uint8_t(bytes[qsizetype(k % std::size_t(bytes.size()))]);
    }

    GreyFrame frame;
    const bool converted = layout == 2
        ? GreyFrameConversion::fromGrey(buffer.data(), buffer.size(), width, height, bytesPerLine, frame)
        : GreyFrameConversion::fromPacked422(
            buffer.data(), buffer.size(), width, height, bytesPerLine,
            layout == 0 ? GreyFrameConversion::PackedLuma::First : GreyFrameConversion::PackedLuma::Second, frame);
    FUZZ_REQUIRE(converted == (length == whole));
    if (!converted) {
        FUZZ_REQUIRE(frame.isEmpty());
        return 0;
    }
    FUZZ_REQUIRE(frame.width >= 1 && frame.width <= kGreyFrameMaximumWidth && frame.height >= 1);
    FUZZ_REQUIRE(frame.pixels.size() == std::size_t(frame.width) * std::size_t(frame.height));

    BKBarcodeScanner scanner;
    MarkerCheck markers;
    scanner.scanImageSize(QSizeF(frame.width, frame.height), frame.pixels.data(), std::uint32_t(frame.width), &markers);
    return 0;
}
