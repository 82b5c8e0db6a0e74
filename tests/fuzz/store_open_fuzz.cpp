// A damaged or foreign library file: the bytes are written as the library's
// SQLite file and opened read-only by the object store, with the model
// version its metadata names, and every object of every entity is fetched
// with all its values and relationships. Opening refuses what it cannot
// read, and what opens reads without crashing.

#include "FuzzSupport.h"
#include "LibraryModelVersions.h"
#include "ManagedObject.h"
#include "ManagedObjectContext.h"
#include "PersistentStoreCoordinator.h"
#include "RelationshipDescription.h"

#include <QFile>
#include <QHash>

#include <cstddef>
#include <cstdint>

namespace {

// Built once per version: building a model costs more than opening a file.
std::shared_ptr<ManagedObjectModel> modelOfVersion(qsizetype index)
{
    static QHash<qsizetype, std::shared_ptr<ManagedObjectModel>> models;
    auto found = models.constFind(index);
    if (found != models.constEnd())
        return *found;
    return *models.insert(index, LibraryModelVersions::versions().at(index).build());
}

void readEverything(ManagedObjectContext& context, const ManagedObjectModel& model)
{
    for (const EntityDescription* entity : model.entities()) {
        if (entity->isAbstract())
            continue;
        FetchRequest request(entity->name());
        request.setIncludesSubentities(false);
        Error error;
        for (ManagedObject* object : context.executeFetchRequest(request, &error)) {
            for (const AttributeDescription* attribute : object->entity()->attributes())
                object->valueForKey(attribute->name());
            for (const RelationshipDescription* relationship : object->entity()->relationships()) {
                if (relationship->isToMany())
                    object->toMany(relationship->name());
                else
                    object->toOne(relationship->name());
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::initialize();
    const QString path = fuzzsupport::scratchFolder() + QStringLiteral("/Library.quindleLibrary2");
    {
        QFile file(path);
        FUZZ_REQUIRE(file.open(QIODevice::WriteOnly));
        FUZZ_REQUIRE(file.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size));
    }
    Error error;
    const std::optional<QVariantMap> metadata = PersistentStore::metadataForFile(path, &error);
    if (!metadata)
        return 0;
    const std::optional<qsizetype> version =
        LibraryModelVersions::indexOfStoredVersion(*metadata, LibraryModelVersions::versions());
    if (!version)
        return 0;
    const std::shared_ptr<ManagedObjectModel> model = modelOfVersion(*version);
    PersistentStoreCoordinator coordinator(model);
    PersistentStoreCoordinator::StoreOptions options;
    options.readOnly = true;
    if (!coordinator.addPersistentStore(PersistentStore::Type::Sqlite, path, options, &error)) {
        FUZZ_REQUIRE(!error.isNull());
        return 0;
    }
    ManagedObjectContext context(&coordinator);
    readEverything(context, *model);
    return 0;
}
