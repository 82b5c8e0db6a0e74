// A hostile per-item metadata file as the thumbnailer, the preview and the
// search read it: wrong types, huge texts, cover bytes that are no picture,
// a UUID of no item. Reading refuses what is not such a file with an
// error; what it accepts is drawn as a preview card, and with no library
// nothing but the file's own cover bytes is ever found.

#include "FuzzSupport.h"
#include "ItemCover.h"
#include "ItemMetadataFile.h"
#include "LibraryStoreAccess.h"
#include "PreviewCard.h"

#include <QPainter>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::initialize();
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    Error error;
    const std::optional<ItemMetadataFile> file = ItemMetadataFile::fromData(bytes, &error);
    if (!file) {
        FUZZ_REQUIRE(!error.isNull());
        return 0;
    }
    for (const QString* text : {&file->uuidString, &file->title, &file->creators, &file->description})
        FUZZ_REQUIRE(text->size() <= ItemMetadataFile::MaximumTextLength);

    LibraryStoreAccess store(fuzzsupport::scratchFolder() + QStringLiteral("/no library"));
    const QByteArray cover = ItemCover::imageDataForFile(*file, store);
    FUZZ_REQUIRE(cover == file->coverImageData);

    PreviewCard card;
    card.title = file->title;
    card.creators = file->creators;
    card.description = file->description;
    if (std::optional<QImage> picture = ItemCover::decode(cover, QSize(64, 64)))
        card.cover = *picture;
    // A quarter of the card is enough to lay every text out.
    QImage image(PreviewCard::CardSize / 4, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    painter.scale(0.25, 0.25);
    card.paint(painter);
    return 0;
}
