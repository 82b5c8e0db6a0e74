// Bytes as a serial Bluetooth scanner sends them, fed in chunks cut where
// the input's first byte says. Every counted code and acknowledgement comes
// from the bytes, and the text kept for the next read stays bounded.

#include "BluetoothScannerLineParser.h"
#include "FuzzSupport.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::initialize();
    if (size == 0)
        return 0;
    const std::size_t chunk = 1 + data[0] % 64;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    const QString all = QString::fromLatin1(bytes);
    BluetoothScannerLineParser parser;
    for (qsizetype at = 0; at < bytes.size(); at += static_cast<qsizetype>(chunk)) {
        const BluetoothScannerLineParser::Result result = parser.receive(bytes.mid(at, static_cast<qsizetype>(chunk)));
        for (const QString& barcode : result.barcodes) {
            FUZZ_REQUIRE(!barcode.isEmpty() && all.contains(barcode));
            FUZZ_REQUIRE(!barcode.contains(QLatin1Char('\n')) && !barcode.contains(QLatin1Char('\r')));
        }
        for (const QByteArray& acknowledgement : result.acknowledgements) {
            FUZZ_REQUIRE(acknowledgement.size() == 5 && acknowledgement.endsWith(BluetoothScannerLineParser::ACK));
            FUZZ_REQUIRE(bytes.contains(acknowledgement.left(4)));
        }
        FUZZ_REQUIRE(parser.unparsedText().size() <= BluetoothScannerLineParser::MaximumUnparsedLength);
    }
    return 0;
}
