/*
 * Keeps the ordered table of model versions and uses it to recognise a store and bring it up to
 * the newest one. indexOfStoredVersion turns a store's metadata into a table position, canUpgrade
 * checks that the steps from there on are complete, and migrateStore runs them, each step reading
 * what the one before it wrote. For every step the entry's mappingToNext produces a mapping model
 * and a LibraryCustomMigrationManager carries it out. The relationship mappings made by
 * inferredMapping call back into that manager.
 */
#include "LibraryModelVersions.h"

#include "AttributeDescription.h"
#include "EntityDescription.h"
#include "EntityMapping.h"
#include "LibraryCustomMigrationManager.h"
#include "ManagedObjectModel.h"
#include "PersistentStore.h"
#include "QUMediaSortKeys.h"
#include "RelationshipDescription.h"

#include <QFile>
#include <QFileInfo>

#include <exception>

namespace LibraryModelVersions {

namespace {

Error upgradeError(const QString& reason)
{
    return Error::make(Error::CocoaErrorDomain, MigrationManager::MigrationError,
                       QStringLiteral("The library could not be upgraded."), reason);
}

// SQLite keeps its write-ahead log, shared memory and rollback journal beside the database under
// these suffixes. They have to go with it, because a leftover log or journal could be taken as
// belonging to a new database of the same name.
void removeStoreFiles(const QString& path)
{
    for (const QString& suffix :
         {QString(), QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")})
        QFile::remove(path + suffix);
}

}  // namespace

// The table. A new version is a new last entry; the entry before it gets
// the mapping step that takes its files to the new one, and its model
// must keep building exactly as it was (its checked-in library in
// tests/data/model/ proves it).
const QList<Version>& versions()
{
    // A local static is built on first use. CurrentVersionIdentifier in LibraryModel.h is
    // initialised through this function during program start, when a namespace-level table might
    // not have been constructed yet.
    static const QList<Version> table = {
        {QStringLiteral("Library 2"), &LibraryModel::entityClassesOfLibrary2,
         &QUMediaSortKeys::mappingFillingStoredSortKeys},
        {QStringLiteral("Library 3"), &LibraryModel::entityClassesOfLibrary3, &LibraryModelVersions::inferredMapping},
        // Loans made before "Library 5" keep no lent date: when they went
        // out was never recorded, and a guess would read as a fact.
        {QStringLiteral("Library 4"), &LibraryModel::entityClassesOfLibrary4, &LibraryModelVersions::inferredMapping},
        {QStringLiteral("Library 5"), &LibraryModel::entityClasses, {}},
    };
    return table;
}

const Version& current()
{
    return versions().last();
}

std::shared_ptr<ManagedObjectModel> Version::build() const
{
    // Calling an empty std::function would throw, so a version without entity classes gets an
    // empty list and its model has the base entity alone.
    return LibraryModel::build(identifier, entityClasses ? entityClasses() : QList<LibraryModel::EntityClass>());
}

std::shared_ptr<ManagedObjectModel> Version::buildStructure() const
{
    return LibraryModel::buildStructure(identifier,
                                        entityClasses ? entityClasses() : QList<LibraryModel::EntityClass>());
}

std::optional<qsizetype> indexOfStoredVersion(const QVariantMap& metadata, const QList<Version>& versions)
{
    const QByteArray hash = metadata.value(PersistentStore::ModelVersionHashKey).toString().toLatin1();
    if (hash.isEmpty())
        return std::nullopt;
    // Runs from the newest entry down, so a current library is recognised after building one
    // model, and if two entries had the same hash the newer would win, sparing a needless step.
    for (qsizetype i = versions.size() - 1; i >= 0; --i) {
        if (versions.at(i).buildStructure()->versionHash() == hash)
            return i;
    }
    return std::nullopt;
}

bool canUpgrade(const QList<Version>& versions, qsizetype from)
{
    // The last entry is refused too, as nothing follows it. With four versions, position 3 gives
    // false, while position 1 needs the steps of entries 1 and 2. The size is signed, so an empty
    // table is refused as well.
    if (from < 0 || from >= versions.size() - 1)
        return false;
    for (qsizetype i = from; i < versions.size() - 1; ++i) {
        if (!versions.at(i).mappingToNext)
            return false;
    }
    return true;
}

MappingModel inferredMapping(const ManagedObjectModel& source, const ManagedObjectModel& destination)
{
    using Expression = EntityMapping::Expression;
    MappingModel mapping;
    for (const EntityDescription* from : source.entities()) {
        const EntityDescription* to = destination.entityNamed(from->name());
        // Entities are paired by name, and an abstract one on either side gets no mapping.
        if (from->isAbstract() || !to || to->isAbstract())
            continue;
        EntityMapping entityMapping(QStringLiteral("%1To%2").arg(from->name(), to->name()), from->name(), to->name());
        QStringList copied;
        for (const AttributeDescription* attribute : to->attributes()) {
            const AttributeDescription* old = from->attributeNamed(attribute->name());
            // An attribute that is transient on either side or has changed its type is not copied,
            // and the rest of the entity still is.
            if (!attribute->isTransient() && old && !old->isTransient() && old->type() == attribute->type())
                copied.append(attribute->name());
        }
        entityMapping.copyAttributes(copied);
        // Both sides of a relationship are mapped: setting one side sets
        // the other too, so the second changes nothing, and neither side
        // depends on the other's entity having been carried over.
        for (const RelationshipDescription* relationship : to->relationships()) {
            const RelationshipDescription* old = from->relationshipNamed(relationship->name());
            // A relationship that changed between to-one and to-many is left unmapped.
            if (!old || old->isToMany() != relationship->isToMany())
                continue;
            // The constant in the first argument is what
            // destinationInstancesForSourceRelationshipNamed searches for to find this mapping
            // again, so it has to stay a constant and the call has to keep exactly two arguments.
            entityMapping.addRelationshipMapping(
                relationship->name(),
                Expression::function(
                    LibraryCustomMigrationManager::DestinationInstancesForSourceRelationshipFunction,
                    {Expression::constant(relationship->name()), Expression::sourceKeyPath(relationship->name())}));
        }
        mapping.addEntityMapping(entityMapping);
    }
    return mapping;
}

bool migrateStore(const QString& sourcePath, const QList<Version>& versions, qsizetype from,
                  const QString& destinationPath, Error* error)
{
    auto fail = [error](const Error& e) {
        if (error)
            *error = e;
        return false;
    };
    const qsizetype last = versions.size() - 1;
    // Also guarantees that the position is within the table and that each mappingToNext called
    // below is set.
    if (!canUpgrade(versions, from))
        return fail(upgradeError(QStringLiteral("No mapping steps lead from this version to the newest.")));
    // Has to come before the loop, which clears the path it is about to write and would otherwise
    // delete the file found here.
    if (QFileInfo::exists(destinationPath))
        return fail(upgradeError(QStringLiteral("A file is in the way: %1").arg(destinationPath)));

    QString reading = sourcePath;
    std::shared_ptr<const ManagedObjectModel> sourceModel = versions.at(from).buildStructure();
    for (qsizetype i = from; i < last; ++i) {
        std::shared_ptr<const ManagedObjectModel> destinationModel = versions.at(i + 1).buildStructure();
        // From position 0 of four versions the files are ".step1", ".step2" and then the
        // destination itself; from position 2 there is no intermediate file.
        const QString writing =
            i + 1 == last ? destinationPath : destinationPath + QStringLiteral(".step%1").arg(i + 1);
        // Clears what an interrupted upgrade may have left under this name, side files included.
        removeStoreFiles(writing);
        Error stepError;
        bool ok = false;
        // Making the mapping and running it can both throw. Either way ok stays false and the
        // cleanup below still runs, which it would not if the exception left this function.
        try {
            const MappingModel mapping = versions.at(i).mappingToNext(*sourceModel, *destinationModel);
            LibraryCustomMigrationManager manager(sourceModel, destinationModel);
            ok = manager.migrateStore(reading, mapping, writing, &stepError);
        } catch (const std::exception& exception) {
            stepError = upgradeError(QStringLiteral("The step from version %1 to version %2 failed: %3")
                                         .arg(versions.at(i).identifier, versions.at(i + 1).identifier,
                                              QString::fromUtf8(exception.what())));
        }
        // An intermediate file is finished with once its step has run, whether that succeeded or
        // not. The comparison is what keeps the user's own library from being removed.
        if (reading != sourcePath)
            removeStoreFiles(reading);
        if (!ok) {
            // Drops the half-written output, so a failure in the last step leaves no store at the
            // destination.
            removeStoreFiles(writing);
            return fail(stepError);
        }
        // The output becomes the next input and its model moves along with it, so each version's
        // model is built once per upgrade.
        reading = writing;
        sourceModel = std::move(destinationModel);
    }
    return true;
}

}  // namespace LibraryModelVersions

QString LibraryModel::currentVersionIdentifier()
{
    return LibraryModelVersions::current().identifier;
}
