// Stored sort orders read back from a keyed archive. What reads must
// archive again to the same descriptors.

#include "FuzzSupport.h"
#include "SortDescriptorArchive.h"

#include <cstddef>
#include <cstdint>

// Feeds raw bytes to the unarchiver, then sends whatever it accepts through archive and unarchive
// once more, ending early on a refusal.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::initialize();
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    Error error;
    const std::optional<QList<SortDescriptor>> descriptors = SortDescriptorArchive::unarchive(bytes, &error);
    if (!descriptors) {
        // A refusal has to come with a reason.
        FUZZ_REQUIRE(!error.isNull());
        return 0;
    }
    // The text is dropped; the call only exercises description() on descriptors decoded from
    // arbitrary input.
    for (const SortDescriptor& descriptor : *descriptors)
        descriptor.description();
    const std::optional<QByteArray> archived = SortDescriptorArchive::archive(*descriptors, &error);
    FUZZ_REQUIRE(archived.has_value());
    const std::optional<QList<SortDescriptor>> again = SortDescriptorArchive::unarchive(*archived, &error);
    FUZZ_REQUIRE(again.has_value());
    // Lists are compared, not bytes, so the second archive may differ from the input.
    FUZZ_REQUIRE(*again == *descriptors);
    return 0;
}
