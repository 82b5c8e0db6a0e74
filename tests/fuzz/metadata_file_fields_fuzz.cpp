// A hostile per-item metadata file as the thumbnailer reads it, without Qt:
// only the top dictionary's own entries, every offset checked. What it
// accepts the full reader must read to the same UUID and cover bytes (it
// may refuse more: its check covers the whole file).

#include "FuzzSupport.h"
#include "ItemMetadataFile.h"
#include "MetadataFileFields.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::initialize();
    std::string reason;
    const std::optional<MetadataFileFields> plain =
        MetadataFileFields::fromData({reinterpret_cast<const char*>(data), size}, &reason);
    if (!plain) {
        FUZZ_REQUIRE(!reason.empty());
        return 0;
    }
    const std::optional<ItemMetadataFile> full =
        ItemMetadataFile::fromData(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (!full)
        return 0;
    FUZZ_REQUIRE(QByteArray::fromStdString(plain->coverImageData) == full->coverImageData);
    // Texts the full reader keeps whole and as they stand (valid UTF-8,
    // within its length limit) read the same.
    const QByteArray uuid = QByteArray::fromStdString(plain->uuidString);
    if (QString::fromUtf8(uuid).toUtf8() == uuid && full->uuidString.size() < ItemMetadataFile::MaximumTextLength)
        FUZZ_REQUIRE(full->uuidString == QString::fromUtf8(uuid));
    return 0;
}
