// gzip as it arrives from outside (catalogue replies, shared libraries):
// inflating any bytes must end in data or a refusal, never beyond the cap,
// and what we write must inflate back to what it held.

#include "BKGzip.h"
#include "FuzzSupport.h"

#include <cstddef>
#include <cstdint>

namespace {

// Small enough that a short hostile input cannot slow the fuzzer down.
constexpr qint64 Cap = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    if (const std::optional<QByteArray> inflated = BKGzip::ungzippedData(bytes, Cap)) {
        FUZZ_REQUIRE(inflated->size() <= Cap || *inflated == bytes);
        FUZZ_REQUIRE(BKGzip::ungzippedData(BKGzip::gzippedData(*inflated), Cap) == *inflated);
    }
    FUZZ_REQUIRE(BKGzip::ungzippedData(BKGzip::gzippedData(bytes), Cap) == bytes);
    return 0;
}
