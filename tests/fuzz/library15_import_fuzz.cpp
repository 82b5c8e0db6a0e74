// The XML file of an older version's library folder: any bytes. Reading
// never fails or hangs, reads the same twice, never counts more items
// than it read, and the ampersand repair is stable (a repaired text needs
// no more repair). Every attribute value converts to every kind of
// attribute without trouble.

#include "AttributeDescription.h"
#include "FuzzSupport.h"
#include "Library15Reader.h"
#include "QULibraryV1Importer.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::initialize();
    fuzzsupport::Input input(data, size);
    const QByteArray bytes = input.rest();
    const Library15Reader::Library library = Library15Reader::read(bytes);
    const Library15Reader::Library again = Library15Reader::read(bytes);
    FUZZ_REQUIRE(library.parsed == again.parsed && library.items.size() == again.items.size());
    FUZZ_REQUIRE(library.parsed || !library.failure.isEmpty());
    FUZZ_REQUIRE(!library.hasItems || library.expectedCount <= library.items.size());
    const QByteArray repaired = Library15Reader::repairAmpersands(bytes);
    FUZZ_REQUIRE(Library15Reader::repairAmpersands(repaired) == repaired);

    using Type = AttributeDescription::Type;
    static const AttributeDescription kinds[] = {
        {QStringLiteral("i"), Type::Integer64}, {QStringLiteral("b"), Type::Boolean},
        {QStringLiteral("d"), Type::Double},    {QStringLiteral("s"), Type::String},
        {QStringLiteral("t"), Type::Date},      {QStringLiteral("x"), Type::Binary},
    };
    for (const Library15Reader::Record& record : library.items) {
        for (const auto& [name, value] : record.attributes) {
            for (const AttributeDescription& kind : kinds)
                QULibraryV1Importer::convertedValue(kind, value);
            int minimum = 0;
            int maximum = 0;
            if (QULibraryV1Importer::playersRange(value, &minimum, &maximum) && !value.contains(u'-'))
                FUZZ_REQUIRE(minimum >= 0 && maximum >= 0);
        }
    }
    return 0;
}
