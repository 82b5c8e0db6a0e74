// Stored predicates (smart shelves, saved searches) read back from a keyed
// archive. A predicate that reads must archive again to the same predicate.

#include "FuzzSupport.h"
#include "PredicateArchive.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::initialize();
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    Error error;
    const std::optional<Predicate> predicate = PredicateArchive::unarchive(bytes, &error);
    if (!predicate) {
        FUZZ_REQUIRE(!error.isNull());
        return 0;
    }
    predicate->description();
    const std::optional<QByteArray> archived = PredicateArchive::archive(*predicate, &error);
    if (!archived)
        return 0;
    const std::optional<Predicate> again = PredicateArchive::unarchive(*archived, &error);
    FUZZ_REQUIRE(again.has_value());
    FUZZ_REQUIRE(*again == *predicate);
    return 0;
}
