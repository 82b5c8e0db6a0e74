// The XML of one catalogue Item element, decoded into the item dictionary
// the library stores. What it gives must carry the keys every item has and
// values of the kinds it promises.

#include "FuzzSupport.h"
#include "ItemDictionaryCheck.h"
#include "QUAmazonItemDictionary.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::initialize();
    const QByteArray xml(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    Error error;
    const std::optional<QVariantMap> item =
        QUAmazonItemDictionary::dictionaryFromItemXml(xml, QStringLiteral("us"), &error);
    if (!item)
        return 0;
    FUZZ_REQUIRE(error.isNull());
    FUZZ_REQUIRE(item->value(QUAmazonItemDictionaryKeys::CountryCodeKey).toString() == QLatin1String("us"));
    FUZZ_REQUIRE(fuzzsupport::isSoundItemDictionary(*item));
    return 0;
}
