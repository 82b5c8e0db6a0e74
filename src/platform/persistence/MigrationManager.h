#pragma once

#include "EntityMapping.h"
#include "Error.h"
#include "MappingModel.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>

#include <memory>

class EntityDescription;
class ManagedObject;
class ManagedObjectContext;
class ManagedObjectModel;
class PersistentStoreCoordinator;

// Upgrades a store written with one model version to the next through a
// mapping model: first every entity mapping makes its destination objects
// and copies attributes, then every relationship mapping connects them,
// then the new store is saved. Relationship mappings usually call functions
// of the manager; subclasses add functions by overriding invokeFunction().
class MigrationManager {
public:
    static constexpr qint64 MigrationError = 134110;
    // The built-in function: the destination objects that the entity
    // mapping named by the first argument made from the source objects in
    // the second (one object or a list).
    static inline const QString DestinationInstancesForEntityMappingFunction =
        QStringLiteral("destinationInstancesForEntityMappingNamed:sourceInstances:");

    MigrationManager(std::shared_ptr<const ManagedObjectModel> sourceModel,
                     std::shared_ptr<const ManagedObjectModel> destinationModel);
    virtual ~MigrationManager();
    MigrationManager(const MigrationManager&) = delete;
    MigrationManager& operator=(const MigrationManager&) = delete;

    // Reads the store at `sourcePath` (left as it is) and writes a new store
    // at `destinationPath`, which must not exist. Any failure, including an
    // inconsistent mapping model, gives an error and removes the partial
    // file.
    bool migrateStore(const QString& sourcePath, const MappingModel& mapping, const QString& destinationPath,
                      Error* error = nullptr);

    // Upgrades the library at `path` in place: the new store is written
    // beside it, the old file is kept as `backupPath`, and the new one
    // replaces it in one rename. On failure `path` is left as it was.
    bool upgradeStoreInPlace(const QString& path, const MappingModel& mapping, const QString& backupPath,
                             Error* error = nullptr);

    // While migrating.
    const ManagedObjectModel* sourceModel() const { return sourceModel_.get(); }
    const ManagedObjectModel* destinationModel() const { return destinationModel_.get(); }
    const MappingModel* mappingModel() const { return mapping_; }
    const EntityMapping* currentEntityMapping() const { return current_; }
    const EntityDescription* sourceEntity(const EntityMapping& mapping) const;
    const EntityDescription* destinationEntity(const EntityMapping& mapping) const;
    ManagedObjectContext* sourceContext() const { return sourceContext_; }
    ManagedObjectContext* destinationContext() const { return destinationContext_; }

    QList<ManagedObject*> destinationInstancesForEntityMappingNamed(const QString& mappingName,
                                                                    const QList<ManagedObject*>& sourceInstances) const;
    QList<ManagedObject*> sourceInstancesForEntityMappingNamed(const QString& mappingName,
                                                               const QList<ManagedObject*>& destinationInstances) const;

protected:
    // A function called by a value expression. Throws std::invalid_argument
    // for a function it does not know or arguments it cannot use.
    virtual QVariant invokeFunction(const QString& name, const QVariantList& arguments);

    // Objects of a QVariant holding one object or a list of them.
    static QList<ManagedObject*> objectsIn(const QVariant& value);
    static QVariant variantForObjects(const QList<ManagedObject*>& objects);

private:
    QVariant evaluate(const EntityMapping::Expression& expression, ManagedObject* source);
    void run(const MappingModel& mapping);

    std::shared_ptr<const ManagedObjectModel> sourceModel_;
    std::shared_ptr<const ManagedObjectModel> destinationModel_;
    const MappingModel* mapping_ = nullptr;
    const EntityMapping* current_ = nullptr;
    ManagedObjectContext* sourceContext_ = nullptr;
    ManagedObjectContext* destinationContext_ = nullptr;
    // mapping name -> source -> destination, and back
    QHash<QString, QHash<ManagedObject*, ManagedObject*>> forward_;
    QHash<QString, QHash<ManagedObject*, ManagedObject*>> backward_;
};
