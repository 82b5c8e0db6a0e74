// bzip2 as it arrives from outside (backups, shared libraries): any bytes
// must decompress to data or a refusal with a reason, never beyond the cap,
// and what we write must decompress back to what it held.

#include "BKbzip2.h"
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
    Error error;
    if (const std::optional<QByteArray> plain = BKbzip2::dataDecompressedWithBzip2Error(bytes, &error, Cap)) {
        FUZZ_REQUIRE(error.isNull());
        FUZZ_REQUIRE(plain->size() <= Cap);
        FUZZ_REQUIRE(BKbzip2::dataDecompressedWithBzip2Error(BKbzip2::dataCompressedWithBzip2(*plain), nullptr, Cap)
                     == *plain);
    } else {
        FUZZ_REQUIRE(!error.isNull());
    }
    FUZZ_REQUIRE(BKbzip2::dataDecompressedWithBzip2Error(BKbzip2::dataCompressedWithBzip2(bytes), nullptr, Cap)
                 == bytes);
    return 0;
}
