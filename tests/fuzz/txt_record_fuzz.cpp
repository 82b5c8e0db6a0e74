// A DNS-SD TXT record as a peer on the network announces it: whatever it
// holds, a record read back writes out and reads again to the same values.

#include "FuzzSupport.h"
#include "TxtRecord.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::initialize();
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::optional<TxtRecord> record = TxtRecord::fromData(bytes);
    if (!record)
        return 0;
    for (auto it = record->values().constBegin(); it != record->values().constEnd(); ++it)
        FUZZ_REQUIRE(!it.key().isEmpty() && !it.key().contains('='));
    const std::optional<QByteArray> written = record->toData();
    FUZZ_REQUIRE(written.has_value());
    const std::optional<TxtRecord> again = TxtRecord::fromData(*written);
    FUZZ_REQUIRE(again.has_value() && *again == *record);
    return 0;
}
