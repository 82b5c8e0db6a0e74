// The per-item metadata files, written from an item whose strings came
// from outside (a catalogue reply, an import, a friend's library). The
// input is the item's fields separated by 0xFF bytes, a byte that never
// occurs in UTF-8: type, uuidString, title, creatorsCompositeString, asin,
// isbn. A file is written inside the folder and nowhere else, and reads
// back with the values the item has.

#include "FuzzSupport.h"
#include "ItemMetadataFiles.h"
#include "LibraryModel.h"
#include "ManagedObjectContext.h"
#include "PersistentStoreCoordinator.h"
#include "PropertyList.h"
#include "QUMedia.h"

#include <QFileInfo>

#include <cstddef>
#include <cstdint>

namespace {

ManagedObjectContext& context()
{
    static ManagedObjectContext* instance = [] {
        auto* coordinator = new PersistentStoreCoordinator(
            LibraryModel::build(LibraryModel::CurrentVersionIdentifier, LibraryModel::entityClasses()));
        Error error;
        FUZZ_REQUIRE(coordinator->addPersistentStore(PersistentStore::Type::InMemory, QString(), {}, &error));
        return new ManagedObjectContext(coordinator);
    }();
    return *instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::initialize();
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QList<QByteArray> fields = bytes.split('\xff');
    static const QStringList keys = {QStringLiteral("type"),  QStringLiteral("uuidString"),
                                     QStringLiteral("title"), QStringLiteral("creatorsCompositeString"),
                                     QStringLiteral("asin"),  QStringLiteral("isbn")};
    QVariantMap values;
    for (qsizetype i = 0; i < fields.size() && i < keys.size(); ++i)
        values.insert(keys.at(i), QString::fromUtf8(fields.at(i)));

    auto* medium = dynamic_cast<QUMedia*>(context().insertNewObject(QUMediumEntityName));
    FUZZ_REQUIRE(medium != nullptr);
    medium->setValuesForKeys(values);

    const QString folder = fuzzsupport::scratchFolder() + QStringLiteral("/Metadata");
    ItemMetadataFiles files(folder);
    Error error;
    const QString path = files.pathForMedium(*medium);
    if (files.writeMedium(*medium, &error)) {
        FUZZ_REQUIRE(!path.isEmpty());
        FUZZ_REQUIRE(QFileInfo(path).absolutePath() == folder);
        const std::optional<QVariant> read = PropertyList::readFile(path, &error);
        FUZZ_REQUIRE(read.has_value());
        const QVariantMap written = read->toMap();
        const QVariantMap expected = ItemMetadataFiles::dictionaryForMedium(*medium);
        FUZZ_REQUIRE(written.keys() == expected.keys());
        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            FUZZ_REQUIRE(written.value(it.key()).toString() == it.value().toString());
    } else {
        FUZZ_REQUIRE(path.isEmpty() || !error.isNull());
    }
    context().deleteObject(medium);
    context().processPendingChanges();
    return 0;
}
