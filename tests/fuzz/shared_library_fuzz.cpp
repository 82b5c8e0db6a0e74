// A friend's shared-library files as they arrive from the network. The
// first byte chooses: 0 a dump as published (bzip2), 1 a dump's property
// list, 2 a control file as published, 3 a control file's property list.
// Whatever comes in, what is read back holds only what the reader
// promises: items with a UUID under known types, shelves of the two kinds;
// and what the merge takes of it holds each foreign UUID once, within the
// size bounds, with only queries the model reads back.

#include "FriendLibraryMerge.h"
#include "FuzzSupport.h"
#include "PredicateArchive.h"
#include "QUMedia.h"
#include "QUReadOnlySharedLibraryReader.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

#include <QSet>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::initialize();
    fuzzsupport::Input input(data, size);
    const int kind = input.takeByte() % 4;
    const QByteArray payload = input.rest();
    // Small limits keep each run short; the checks are the same.
    const QUReadOnlySharedLibraryReader::Limits limits{1 << 20, 4 << 20};
    Error error;
    if (kind >= 2) {
        const std::optional<SharedLibraryControlFile> control =
            kind == 2 ? QUReadOnlySharedLibraryReader::readControlFile(payload, limits, &error)
                      : QUReadOnlySharedLibraryReader::controlFileFromPropertyList(payload, &error);
        FUZZ_REQUIRE(control.has_value() != !error.isNull());
        if (control && control->earliestCompatibleFileFormatVersion)
            FUZZ_REQUIRE(std::isfinite(*control->earliestCompatibleFileFormatVersion));
        return 0;
    }
    const std::optional<SharedLibraryDump> dump = kind == 0
        ? QUReadOnlySharedLibraryReader::readDump(payload, limits, &error)
        : QUReadOnlySharedLibraryReader::dumpFromPropertyList(payload, &error);
    FUZZ_REQUIRE(dump.has_value() != !error.isNull());
    if (!dump)
        return 0;
    for (auto type = dump->media.cbegin(); type != dump->media.cend(); ++type) {
        FUZZ_REQUIRE(QUMedia::mediaTypes().contains(type.key()));
        FUZZ_REQUIRE(!type.value().isEmpty());
        for (const QVariantMap& item : type.value()) {
            FUZZ_REQUIRE(!item.value(QStringLiteral("uuidString")).toString().isEmpty());
            const QVariant cover = item.value(QStringLiteral("CoverImage"));
            FUZZ_REQUIRE(!cover.isValid() || cover.typeId() == QMetaType::QVariantMap);
        }
    }
    for (const SharedLibraryShelf& shelf : dump->shelves) {
        FUZZ_REQUIRE(shelf.entityName == QLatin1String("YourShelf") || shelf.entityName == QLatin1String("SmartShelf"));
        FUZZ_REQUIRE(!shelf.uuidString.isEmpty());
        FUZZ_REQUIRE(shelf.entityName == QLatin1String("YourShelf") || shelf.mediaUUIDStrings.isEmpty());
        FUZZ_REQUIRE(!shelf.mediaUUIDStrings.contains(QString()));
    }
    const FriendLibraryMerge::Prepared prepared = FriendLibraryMerge::prepare(*dump);
    QSet<QString> foreign;
    for (const FriendLibraryMerge::Entry& entry : prepared.items) {
        FUZZ_REQUIRE(!entry.foreignUUID.isEmpty() && !foreign.contains(entry.foreignUUID));
        foreign.insert(entry.foreignUUID);
        for (const QVariant& value : entry.values)
            FUZZ_REQUIRE(value.toString().size() <= FriendLibraryMerge::MaximumTextLength);
        if (entry.cover) {
            const QByteArray picture = entry.cover->value(QStringLiteral("plainCoverImageData")).toByteArray();
            FUZZ_REQUIRE(picture.size() <= QUMedia::LargestPublishedCoverImageDataLength);
        }
    }
    for (const FriendLibraryMerge::Shelf& shelf : prepared.shelves) {
        for (const QString& uuid : shelf.mediaForeignUUIDs)
            FUZZ_REQUIRE(foreign.contains(uuid));
        FUZZ_REQUIRE(shelf.predicateString.isEmpty()
                     || PredicateArchive::unarchive(shelf.predicateString.toUtf8()).has_value());
    }
    return 0;
}
