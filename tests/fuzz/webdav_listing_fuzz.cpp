// A WebDAV server's PROPFIND answer: any bytes give either nothing or
// entries with plain names (no slash) directly inside the folder asked about.

#include "FuzzSupport.h"
#include "WebDavListing.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::initialize();
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    if (const auto entries = WebDavListing::parse(bytes, QStringLiteral("/dav/site/"))) {
        for (const auto& [name, entry] : *entries) {
            FUZZ_REQUIRE(!name.isEmpty() && !name.contains(QLatin1Char('/')));
            FUZZ_REQUIRE(entry.isFolder || entry.size >= -1);
        }
    }
    return 0;
}
