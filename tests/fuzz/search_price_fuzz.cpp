// A price as the library holds it (typed, imported or sent by a catalogue),
// read by the plain extract's reader: whatever it reads, it reads as the
// model's reader does; what it leaves, the model's reader takes.

#include "DirectExtract.h"
#include "FuzzSupport.h"
#include "SearchAttributes.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::initialize();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<double> plain = DirectExtract::priceValue(text);
    const double full = SearchAttributes::priceValue(QString::fromUtf8(text.data(), qsizetype(text.size())));
    FUZZ_REQUIRE(std::isfinite(full));
    if (plain)
        FUZZ_REQUIRE(*plain == full);
    return 0;
}
