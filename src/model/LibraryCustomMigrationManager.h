#pragma once

#include "MigrationManager.h"

#include <QList>
#include <QString>

#include <optional>

class EntityMapping;
class ManagedObject;
class RelationshipDescription;

// Upgrades the library file from an older model version. The mapping model
// decides what changes; this manager adds the two functions its
// relationship mappings call, so that relationships whose objects were
// made by different entity mappings (sub-entities' mappings included) are
// connected in the new store:
//   destinationInstancesForSourceRelationshipNamed:sourceInstances:
//     (relationship name, the source objects)
//   inheritedDestinationsForEntityMapping:source:relationship:
//     (entity mapping name, the source object, relationship name)
// and one attribute mappings call:
//   storedSortKey:ofItem:
//     (the stored sort key's name, the source item): the key worked out
//     from the item's values (QUMediaSortKeys).
// A mapping model that does not hold together raises std::invalid_argument,
// which the migration turns into its error.
class LibraryCustomMigrationManager : public MigrationManager {
public:
    static inline const QString DestinationInstancesForSourceRelationshipFunction =
        QStringLiteral("destinationInstancesForSourceRelationshipNamed:sourceInstances:");
    static inline const QString InheritedDestinationsFunction =
        QStringLiteral("inheritedDestinationsForEntityMapping:source:relationship:");
    static inline const QString StoredSortKeyFunction = QStringLiteral("storedSortKey:ofItem:");

    using MigrationManager::MigrationManager;

    // The destination objects of the current entity mapping's relationship
    // mapping that calls this function for `relationshipName`; nullopt when
    // no relationship mapping does.
    std::optional<QList<ManagedObject*>>
    destinationInstancesForSourceRelationshipNamed(const QString& relationshipName,
                                                   const QList<ManagedObject*>& sourceInstances) const;
    // The destination objects of one source object's relationship.
    QList<ManagedObject*> inheritedDestinationsForEntityMapping(const EntityMapping& mapping, ManagedObject* source,
                                                                const QString& relationshipName) const;

protected:
    QVariant invokeFunction(const QString& name, const QVariantList& arguments) override;

private:
    // Entity mappings, in the model's order, from the destination of
    // `sourceRelationship` (or below) to that of `destinationRelationship`
    // (or below).
    QList<const EntityMapping*> candidateMappings(const RelationshipDescription* sourceRelationship,
                                                  const RelationshipDescription* destinationRelationship) const;
};
