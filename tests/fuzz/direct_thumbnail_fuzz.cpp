// Covers the thumbnailer decodes itself (PNG and JPEG, a row at a time)
// and scales, at a few sizes, and the PNG it writes of the result.

#include "DirectThumbnail.h"
#include "FuzzSupport.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::initialize();
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (const int side : {1, 64, 256}) {
        std::string reason;
        const std::optional<DirectThumbnail::Pixels> thumbnail = DirectThumbnail::thumbnail(bytes, side, &reason);
        if (!thumbnail) {
            FUZZ_REQUIRE(!reason.empty());
            continue;
        }
        FUZZ_REQUIRE(thumbnail->width >= 1 && thumbnail->height >= 1);
        FUZZ_REQUIRE(thumbnail->rgba.size() == size_t(thumbnail->width) * size_t(thumbnail->height) * 4);
        FUZZ_REQUIRE(DirectThumbnail::encodePng(*thumbnail, {{"Thumb::MTime", "1"}}).has_value());
    }
    return 0;
}
