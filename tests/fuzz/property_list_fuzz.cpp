// Property lists from outside (settings files, shared libraries, metadata
// files), in either form. Whatever reads must write again: the binary form
// written twice is the same, and the XML form we write reads back.

#include "FuzzSupport.h"
#include "PropertyList.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::initialize();
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    Error error;
    PropertyList::Format format = PropertyList::Format::Xml;
    const std::optional<QVariant> value = PropertyList::read(bytes, &error, &format);
    if (!value) {
        FUZZ_REQUIRE(!error.isNull());
        return 0;
    }
    FUZZ_REQUIRE(PropertyList::isValidPropertyList(*value));

    const std::optional<QByteArray> binary = PropertyList::writeBinary(*value, &error);
    FUZZ_REQUIRE(binary.has_value());
    const std::optional<QVariant> again = PropertyList::read(*binary, &error);
    FUZZ_REQUIRE(again.has_value());
    FUZZ_REQUIRE(PropertyList::writeBinary(*again) == binary);

    if (const std::optional<QByteArray> xml = PropertyList::writeXml(*value, &error))
        FUZZ_REQUIRE(PropertyList::read(*xml, &error).has_value());
    return 0;
}
