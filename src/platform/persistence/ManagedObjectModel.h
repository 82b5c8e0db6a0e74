#pragma once

#include "EntityDescription.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QString>

#include <atomic>
#include <memory>
#include <vector>

// A version of the object model, built in code. After finish() its
// structure is fixed; class behaviour may still be registered on its
// entities.
class ManagedObjectModel {
public:
    explicit ManagedObjectModel(QString versionIdentifier);
    ManagedObjectModel(const ManagedObjectModel&) = delete;
    ManagedObjectModel& operator=(const ManagedObjectModel&) = delete;

    const QString& versionIdentifier() const { return versionIdentifier_; }

    EntityDescription& addEntity(const QString& name);

    // Resolves inheritance, relationships and inverses, and assigns slots.
    // A model that does not hold together is a programming error and
    // throws std::logic_error naming the problem.
    void finish();
    bool isFinished() const { return finished_; }

    // A digest of everything that shapes the stored form (entities,
    // inheritance, attribute names and types, relationships); two models
    // with the same hash read and write the same files.
    const QByteArray& versionHash() const { return versionHash_; }

    // Entities in a stable order (by name); entityId() is the index + 1.
    const std::vector<EntityDescription*>& entities() const { return ordered_; }
    EntityDescription* entityNamed(const QString& name) const;
    EntityDescription* entityForId(int entityId) const;

    // Dependent-key tables, rebuilt after class behaviour changes.
    // Those of `entity` and of every entity it inherits from, in that
    // order: what a change of `key` on one of its objects tells.
    QList<EntityDescription::Dependent> dependentsInHierarchy(const EntityDescription* entity,
                                                              const QString& key) const;
    void invalidateDependents() const;

private:
    void buildDependents() const;

    QString versionIdentifier_;
    std::vector<std::unique_ptr<EntityDescription>> entities_;
    std::vector<EntityDescription*> ordered_;
    QHash<QString, EntityDescription*> byName_;
    QByteArray versionHash_;
    bool finished_ = false;

    mutable QMutex dependentsMutex_;
    mutable std::atomic<bool> dependentsBuilt_{false};
    // Most changes have no dependent keys; this spares them the lock.
    mutable std::atomic<bool> anyDependents_{false};
    mutable QHash<const EntityDescription*, QHash<QString, QList<EntityDescription::Dependent>>> dependents_;
    // The same with each entity's inherited ones appended, made once.
    mutable QHash<const EntityDescription*, QHash<QString, QList<EntityDescription::Dependent>>> inHierarchy_;
};
