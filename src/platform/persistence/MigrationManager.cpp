/*
 * Upgrades a store file by reading it through the source model and writing a new file through the
 * destination model. upgradeStoreInPlace() lets migrateStore() write a temporary file beside the
 * old one, then keeps the old file as a backup and renames the new one over it. migrateStore()
 * opens both stores, has run() do the copying in two stages and saves the result. The stages are
 * joined by the forward and backward tables, which pair source and destination objects under each
 * mapping's name and live only as long as the two contexts.
 */
#include "MigrationManager.h"

#include "EntityDescription.h"
#include "ManagedObject.h"
#include "ManagedObjectContext.h"
#include "ManagedObjectModel.h"
#include "PersistentStoreCoordinator.h"
#include "SqliteDatabase.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <unistd.h>

namespace {

Error migrationError(const QString& description, const QString& reason = {})
{
    return Error::make(Error::CocoaErrorDomain, MigrationManager::MigrationError, description, reason);
}

void removeStoreFiles(const QString& path)
{
    // SQLite keeps its journals and shared memory beside the database under these suffixes. A
    // journal left behind could be taken for that of a later file with the same name, so they go
    // together; a missing file does no harm.
    for (const QString& suffix :
         {QString(), QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")})
        QFile::remove(path + suffix);
}

[[noreturn]] void invalid(const QString& text)
{
    // Thrown out of run() and turned into an Error by the catch in migrateStore().
    throw std::invalid_argument(text.toStdString());
}

}  // namespace

MigrationManager::MigrationManager(std::shared_ptr<const ManagedObjectModel> sourceModel,
                                   std::shared_ptr<const ManagedObjectModel> destinationModel)
    : sourceModel_(std::move(sourceModel)), destinationModel_(std::move(destinationModel))
{
}

MigrationManager::~MigrationManager() = default;

const EntityDescription* MigrationManager::sourceEntity(const EntityMapping& mapping) const
{
    return sourceModel_->entityNamed(mapping.sourceEntityName());
}

const EntityDescription* MigrationManager::destinationEntity(const EntityMapping& mapping) const
{
    return destinationModel_->entityNamed(mapping.destinationEntityName());
}

QList<ManagedObject*>
MigrationManager::destinationInstancesForEntityMappingNamed(const QString& mappingName,
                                                            const QList<ManagedObject*>& sourceInstances) const
{
    QList<ManagedObject*> result;
    // An unknown name, or a mapping that has not run yet, gives an empty table and so an empty
    // result, not an error.
    const QHash<ManagedObject*, ManagedObject*> made = forward_.value(mappingName);
    for (ManagedObject* source : sourceInstances) {
        // Sources without a counterpart are skipped, so the result keeps their order but can be
        // shorter, and positions in the two lists need not match.
        if (ManagedObject* destination = made.value(source, nullptr))
            result.append(destination);
    }
    return result;
}

QList<ManagedObject*>
MigrationManager::sourceInstancesForEntityMappingNamed(const QString& mappingName,
                                                       const QList<ManagedObject*>& destinationInstances) const
{
    QList<ManagedObject*> result;
    // The same lookup the other way round, with the same rules for unknown names and missing
    // counterparts.
    const QHash<ManagedObject*, ManagedObject*> made = backward_.value(mappingName);
    for (ManagedObject* destination : destinationInstances) {
        if (ManagedObject* source = made.value(destination, nullptr))
            result.append(source);
    }
    return result;
}

QList<ManagedObject*> MigrationManager::objectsIn(const QVariant& value)
{
    QList<ManagedObject*> objects;
    // A single value is treated as a list of one, so the result of a to-one key path and that of a
    // to-many one can be handled alike.
    const QVariantList list = value.metaType().id() == QMetaType::QVariantList ? value.toList() : QVariantList{value};
    for (const QVariant& element : list) {
        // Elements that do not hold a managed object are dropped, so an empty value gives an empty
        // list.
        if (auto* object = dynamic_cast<ManagedObject*>(KeyValueCoding::objectFromVariant(element)))
            objects.append(object);
    }
    return objects;
}

QVariant MigrationManager::variantForObjects(const QList<ManagedObject*>& objects)
{
    QVariantList list;
    for (ManagedObject* object : objects)
        list.append(KeyValueCoding::variantForObject(object));
    return list;
}

QVariant MigrationManager::invokeFunction(const QString& name, const QVariantList& arguments)
{
    if (name == DestinationInstancesForEntityMappingFunction) {
        // The count is tested first, because at(0) needs an argument to be there.
        if (arguments.size() != 2 || arguments.at(0).metaType().id() != QMetaType::QString)
            invalid(QStringLiteral("%1 takes a mapping name and source instances").arg(name));
        // The name is checked against the mapping model, not against forward_, so that a misspelt
        // name throws while a mapping that made no objects just gives an empty list.
        if (!mapping_ || !mapping_->entityMappingNamed(arguments.at(0).toString()))
            invalid(QStringLiteral("%1: no entity mapping named %2").arg(name, arguments.at(0).toString()));
        return variantForObjects(
            destinationInstancesForEntityMappingNamed(arguments.at(0).toString(), objectsIn(arguments.at(1))));
    }
    // invalid() does not return, so no value is needed here.
    invalid(QStringLiteral("The migration manager has no function %1").arg(name));
}

QVariant MigrationManager::evaluate(const EntityMapping::Expression& expression, ManagedObject* source)
{
    switch (expression.kind()) {
    case EntityMapping::Expression::Kind::Constant:
        return expression.constantValue();
    case EntityMapping::Expression::Kind::SourceKeyPath:
        // An empty key path stands for the source object itself, which lets a function take that
        // object as its argument.
        return expression.keyPath().isEmpty() ? KeyValueCoding::variantForObject(source)
                                              : source->valueForKeyPath(expression.keyPath());
    case EntityMapping::Expression::Kind::Function: {
        // Arguments are evaluated first and may be functions themselves. With the constant
        // "ChatToChat" and the key path "chat", the source's chat is fetched and then exchanged
        // for the object that mapping ChatToChat made from it.
        QVariantList arguments;
        for (const EntityMapping::Expression& argument : expression.arguments())
            arguments.append(evaluate(argument, source));
        return invokeFunction(expression.functionName(), arguments);
    }
    }
    return {};
}

void MigrationManager::run(const MappingModel& mapping)
{
    // Stage 1: objects and their attributes.
    for (const EntityMapping& entityMapping : mapping.entityMappings()) {
        current_ = &entityMapping;
        const EntityDescription* source = sourceEntity(entityMapping);
        const EntityDescription* destination = destinationEntity(entityMapping);
        // Tested before the type, so a mapping that removes an entity must also name one the
        // source model has.
        if (!source)
            invalid(QStringLiteral("Entity mapping %1 names an unknown source entity %2")
                        .arg(entityMapping.name(), entityMapping.sourceEntityName()));
        // Nothing is inserted for a removed entity, which is all it takes to leave its objects out
        // of the new store.
        if (entityMapping.type() == EntityMapping::Type::Remove)
            continue;
        if (!destination || destination->isAbstract())
            invalid(QStringLiteral("Entity mapping %1 names an unknown or abstract destination entity %2")
                        .arg(entityMapping.name(), entityMapping.destinationEntityName()));
        FetchRequest request(source->name());
        // Each mapping takes only objects of exactly its source entity. With subentities included,
        // an object could be copied by its own entity's mapping and again by that of its
        // superentity.
        request.setIncludesSubentities(false);
        Error error;
        const QList<ManagedObject*> sources = sourceContext_->executeFetchRequest(request, &error);
        if (error)
            throw std::runtime_error(error.toString().toStdString());
        // Fetched before the loop, so a mapping without any source objects still has its tables.
        // Two mappings with the same name would share them.
        auto& forward = forward_[entityMapping.name()];
        auto& backward = backward_[entityMapping.name()];
        for (ManagedObject* object : sources) {
            ManagedObject* made = destinationContext_->insertNewObject(destination->name());
            for (const EntityMapping::PropertyMapping& property : entityMapping.attributeMappings()) {
                if (!destination->attributeNamed(property.name))
                    invalid(QStringLiteral("Entity mapping %1 maps %2, which %3 does not have")
                                .arg(entityMapping.name(), property.name, destination->name()));
                made->setPrimitiveValueForKey(evaluate(property.value, object), property.name);
            }
            forward.insert(object, made);
            backward.insert(made, object);
        }
    }
    // Stage 2: relationships, now that every destination object exists.
    for (const EntityMapping& entityMapping : mapping.entityMappings()) {
        current_ = &entityMapping;
        if (entityMapping.type() == EntityMapping::Type::Remove)
            continue;
        const EntityDescription* destination = destinationEntity(entityMapping);
        // Objects are visited in the hash's order, which is unspecified, so no mapping may count
        // on one object being connected before another.
        const QHash<ManagedObject*, ManagedObject*> made = forward_.value(entityMapping.name());
        for (auto it = made.constBegin(); it != made.constEnd(); ++it) {
            for (const EntityMapping::PropertyMapping& property : entityMapping.relationshipMappings()) {
                // destination cannot be null here: the first stage has thrown for each mapping,
                // other than a removing one, whose entity is unknown.
                const RelationshipDescription* relationship = destination->relationshipNamed(property.name);
                if (!relationship)
                    invalid(QStringLiteral("Entity mapping %1 maps %2, which %3 does not have")
                                .arg(entityMapping.name(), property.name, destination->name()));
                const QList<ManagedObject*> targets = objectsIn(evaluate(property.value, it.key()));
                if (relationship->isToMany()) {
                    for (ManagedObject* target : targets)
                        it.value()->addToMany(target, property.name);
                } else {
                    // Only the first target counts for a to-one relationship; with no target it is
                    // set to null.
                    it.value()->setToOne(targets.value(0, nullptr), property.name);
                }
            }
        }
    }
    current_ = nullptr;
}

bool MigrationManager::migrateStore(const QString& sourcePath, const MappingModel& mapping,
                                    const QString& destinationPath, Error* error)
{
    auto fail = [&](const Error& e) {
        if (error)
            *error = e;
        return false;
    };
    // An existing file is refused, not overwritten, which also means that the clean-up further
    // down removes only files made by this call.
    if (QFileInfo::exists(destinationPath))
        return fail(migrationError(QStringLiteral("The upgraded library cannot be written."),
                                   QStringLiteral("A file is in the way: %1").arg(destinationPath)));
    PersistentStoreCoordinator sourceCoordinator(sourceModel_);
    PersistentStore::Options readOnly;
    // The source is opened read-only, as its file has to survive a failed upgrade.
    readOnly.readOnly = true;
    Error openError;
    if (!sourceCoordinator.addPersistentStore(PersistentStore::Type::Sqlite, sourcePath, readOnly, &openError))
        return fail(
            migrationError(QStringLiteral("The library to upgrade cannot be read.")).withUnderlyingError(openError));
    bool ok = false;
    Error failure;
    {
        // The block ends the destination's contexts and coordinator before the files are looked at
        // or removed below.
        PersistentStoreCoordinator destinationCoordinator(destinationModel_);
        if (!destinationCoordinator.addPersistentStore(PersistentStore::Type::Sqlite, destinationPath, {}, &openError))
            return fail(migrationError(QStringLiteral("The upgraded library cannot be written."))
                            .withUnderlyingError(openError));
        // The upgraded library is the same library: it keeps its identifier,
        // which object addresses and friends know it by, and what was kept
        // in its metadata. Before any object is made, so that their
        // identifiers name it.
        destinationCoordinator.persistentStore()->carryOverMetadata(sourceCoordinator.persistentStore()->metadata());
        // Declared after the coordinators they use, so the contexts are destroyed first.
        ManagedObjectContext sourceContext(&sourceCoordinator);
        ManagedObjectContext destinationContext(&destinationCoordinator);
        sourceContext_ = &sourceContext;
        destinationContext_ = &destinationContext;
        mapping_ = &mapping;
        // Mapping mistakes and failed fetches arrive here as exceptions. ok is still false then,
        // so the half-made file is removed after the block.
        try {
            run(mapping);
            Error saveError;
            destinationContext.processPendingChanges();
            ok = destinationContext.save(&saveError);
            if (!ok)
                failure = migrationError(QStringLiteral("The upgraded library could not be saved."))
                              .withUnderlyingError(saveError);
        } catch (const std::exception& exception) {
            failure = migrationError(QStringLiteral("The library could not be upgraded."),
                                     QString::fromUtf8(exception.what()));
        }
        // The members point at locals of this block, and the tables at objects of its contexts, so
        // they are cleared on success and on failure alike before those go away.
        sourceContext_ = nullptr;
        destinationContext_ = nullptr;
        mapping_ = nullptr;
        current_ = nullptr;
        forward_.clear();
        backward_.clear();
    }
    if (!ok) {
        removeStoreFiles(destinationPath);
        return fail(failure);
    }
    // The new file must stand alone before it is moved anywhere.
    if (QFileInfo::exists(destinationPath + QStringLiteral("-wal"))) {
        removeStoreFiles(destinationPath);
        return fail(migrationError(QStringLiteral("The upgraded library could not be finished.")));
    }
    return true;
}

bool MigrationManager::upgradeStoreInPlace(const QString& path, const MappingModel& mapping, const QString& backupPath,
                                           Error* error)
{
    auto fail = [&](const Error& e) {
        if (error)
            *error = e;
        return false;
    };
    // The temporary file sits in the library's own directory, hence on the same file system, which
    // rename() needs.
    const QString upgrading = path + QStringLiteral(".upgrading");
    // Clears what an interrupted upgrade may have left, since migrateStore() refuses a destination
    // that exists.
    removeStoreFiles(upgrading);
    // migrateStore() has already filled in the error and removed its files.
    if (!migrateStore(path, mapping, upgrading, error))
        return false;

    // Fold the old file's journal into it so that it, too, stands alone.
    {
        // The connection lives only in this block, so it is closed before the journal is looked
        // for and the file is linked.
        SqliteDatabase old;
        const bool opened = old.open(path, {});
        // The checkpoint moves the log's content into the main file, then the mode change does
        // away with the log. Both must come before the backup, which takes the main file alone.
        if (!opened || !old.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"))
            || !old.exec(QStringLiteral("PRAGMA journal_mode=DELETE"))) {
            const Error e = opened ? old.lastError().toError(Error::CocoaErrorDomain, PersistentStore::OperationError,
                                                             QStringLiteral("The library file could not be changed."))
                                   : old.lastError().toError(Error::CocoaErrorDomain, PersistentStore::OpenError,
                                                             QStringLiteral("The library file could not be opened."));
            removeStoreFiles(upgrading);
            return fail(migrationError(QStringLiteral("The library could not be upgraded.")).withUnderlyingError(e));
        }
    }
    // A log that remains means the main file may be incomplete, so the upgrade stops while the old
    // library still has its name.
    if (QFileInfo::exists(path + QStringLiteral("-wal"))) {
        removeStoreFiles(upgrading);
        return fail(migrationError(QStringLiteral("The library could not be upgraded."),
                                   QStringLiteral("Its journal is still in use.")));
    }
    // link() fails on a name that is taken and QFile::copy() does not overwrite, so an earlier
    // backup has to go first.
    removeStoreFiles(backupPath);
    const QByteArray from = QFile::encodeName(path);
    const QByteArray to = QFile::encodeName(backupPath);
    // A hard link gives the old file a second name without copying its data. The rename below then
    // replaces only the first name, and the old content stays under backupPath. Where linking
    // fails, a real copy is made.
    if (::link(from.constData(), to.constData()) != 0 && !QFile::copy(path, backupPath)) {
        const int saved = errno;
        removeStoreFiles(upgrading);
        return fail(migrationError(QStringLiteral("The old library could not be kept."),
                                   QString::fromLocal8Bit(std::strerror(saved))));
    }
    // The shared-memory file belongs to the old database and must not lie beside the new one.
    QFile::remove(path + QStringLiteral("-shm"));
    // rename() swaps the file in one step, so path names either the old library or the new one,
    // never a partial file. If it fails, the old one is still there and the backup is kept as
    // well.
    if (::rename(QFile::encodeName(upgrading).constData(), from.constData()) != 0) {
        const int saved = errno;
        removeStoreFiles(upgrading);
        return fail(migrationError(QStringLiteral("The upgraded library could not be put in place."),
                                   QString::fromLocal8Bit(std::strerror(saved))));
    }
    // The main file has moved away, so only shared memory under the temporary name can be left.
    QFile::remove(upgrading + QStringLiteral("-shm"));
    return true;
}
