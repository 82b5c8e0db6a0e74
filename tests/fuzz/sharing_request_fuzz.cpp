// What a peer sends the sharing server (a request) and announces (the
// service's TXT record): a request of four bytes or more always has a code
// and the rest as payload, and a TXT record yields a stamp only when it is
// finite and the version is exactly 1.

#include "FuzzSupport.h"
#include "SharingProtocol.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::initialize();
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::optional<SharingProtocol::Request> request = SharingProtocol::parseRequest(bytes);
    FUZZ_REQUIRE(request.has_value() == (bytes.size() >= 4));
    if (request) {
        FUZZ_REQUIRE(request->payload.size() == bytes.size() - 4);
        FUZZ_REQUIRE(SharingProtocol::requestData(request->code, request->payload) == bytes);
    }
    const std::optional<double> stamp = SharingProtocol::lastUpdatedOfTxtRecord(bytes);
    if (stamp)
        FUZZ_REQUIRE(std::isfinite(*stamp));
    return 0;
}
