/*
 * Works out, while a store is being migrated, which destination objects a source object's
 * relationship should point to, and computes stored sort keys. Calls arrive by function name in
 * invokeFunction, which checks the arguments and passes names it does not know to the base class.
 * The two relationship functions both narrow the mapping model with candidateMappings and then ask
 * destinationInstancesForEntityMappingNamed about one source object at a time. They differ in
 * strictness: one throws when a source object has several destinations, the other settles for the
 * first mapping that yields one.
 */
#include "LibraryCustomMigrationManager.h"

#include "EntityDescription.h"
#include "EntityMapping.h"
#include "ManagedObject.h"
#include "ManagedObjectModel.h"
#include "QUMediaSortKeys.h"
#include "RelationshipDescription.h"

#include <stdexcept>

namespace {

// Does not return, so the code after a failed check can dereference the checked pointer without an
// else branch.
[[noreturn]] void invalidArgument(const QString& text)
{
    throw std::invalid_argument(text.toStdString());
}

}  // namespace

// Both ends have to fit: a mapping that starts from the right entity but makes objects outside the
// destination relationship's entity is left out, so an object of the wrong type is not offered.
// The model's order is kept, and inheritedDestinationsForEntityMapping depends on it when it stops
// at the first mapping that yields something.
QList<const EntityMapping*>
LibraryCustomMigrationManager::candidateMappings(const RelationshipDescription* sourceRelationship,
                                                 const RelationshipDescription* destinationRelationship) const
{
    QList<const EntityMapping*> result;
    if (!mappingModel() || !sourceRelationship || !destinationRelationship)
        return result;
    const EntityDescription* from = sourceRelationship->destinationEntity();
    const EntityDescription* to = destinationRelationship->destinationEntity();
    for (const EntityMapping& mapping : mappingModel()->entityMappings()) {
        // Mappings of other types are passed over, so objects they concern are not found through a
        // relationship.
        if (mapping.type() != EntityMapping::Type::Copy)
            continue;
        const EntityDescription* source = sourceEntity(mapping);
        const EntityDescription* destination = destinationEntity(mapping);
        if (source && destination && source->isKindOfEntity(from) && destination->isKindOfEntity(to))
            result.append(&mapping);
    }
    return result;
}

std::optional<QList<ManagedObject*>> LibraryCustomMigrationManager::destinationInstancesForSourceRelationshipNamed(
    const QString& relationshipName, const QList<ManagedObject*>& sourceInstances) const
{
    // The relationship name alone is not enough: the entities to look it up in come from the
    // entity mapping being run, so a call outside a migration has nothing to work with and throws.
    const EntityMapping* mapping = currentEntityMapping();
    if (!mapping)
        invalidArgument(
            QStringLiteral("%1 called outside of a migration").arg(DestinationInstancesForSourceRelationshipFunction));
    const EntityDescription* source = sourceEntity(*mapping);
    const EntityDescription* destination = destinationEntity(*mapping);
    if (relationshipName.isEmpty())
        invalidArgument(QStringLiteral("Property mapping in %1 missing required source relationship name argument to "
                                       "destinationInstancesForSourceRelationshipNamed:sourceInstances:")
                            .arg(mapping->name()));
    const RelationshipDescription* sourceRelationship = source ? source->relationshipNamed(relationshipName) : nullptr;
    if (!sourceRelationship)
        invalidArgument(QStringLiteral("Can't find relationship for name (%1) for entity (%2) in source model.")
                            .arg(relationshipName, mapping->sourceEntityName()));

    // The caller passes just the source name, so the destination relationship is found by
    // searching for the property mapping that contains this very call. If destination relationship
    // "shelves" is mapped by a call whose first argument is the constant "oldShelves", then a call
    // for "oldShelves" finds "shelves". This is what lets a relationship change its name between
    // versions.
    const EntityMapping::PropertyMapping* found = nullptr;
    for (const EntityMapping::PropertyMapping& property : mapping->relationshipMappings()) {
        const EntityMapping::Expression& value = property.value;
        if (value.kind() != EntityMapping::Expression::Kind::Function
            || value.functionName() != DestinationInstancesForSourceRelationshipFunction
            || value.arguments().size() != 2)
            continue;
        // A name that is not a constant cannot be compared here, so such a property mapping is
        // skipped and does not count as a match.
        const EntityMapping::Expression& first = value.arguments().first();
        if (first.kind() != EntityMapping::Expression::Kind::Constant
            || first.constantValue().toString() != relationshipName)
            continue;
        // Two destination relationships fed from the same source one could lead to different
        // entities, and nothing in the call tells them apart, so the search goes on after a hit to
        // detect this.
        if (found)
            invalidArgument(QStringLiteral("More than one property mapping (%1, %2) in %3 calls "
                                           "destinationInstancesForSourceRelationshipNamed:sourceInstances: with the "
                                           "same source relationship name %4, can't determine the correct destination "
                                           "relationship")
                                .arg(found->name, property.name, mapping->name(), relationshipName));
        found = &property;
    }
    if (!found)
        return std::nullopt;
    const RelationshipDescription* destinationRelationship =
        destination ? destination->relationshipNamed(found->name) : nullptr;
    if (!destinationRelationship)
        invalidArgument(QStringLiteral("Can't find relationship for name (%1) for entity (%2) in destination model.")
                            .arg(found->name, mapping->destinationEntityName()));

    // Worked out once, since the candidates depend on the relationships and not on the single
    // source objects.
    const QList<const EntityMapping*> candidates = candidateMappings(sourceRelationship, destinationRelationship);
    QList<ManagedObject*> result;
    for (ManagedObject* object : sourceInstances) {
        bool mapped = false;
        for (const EntityMapping* candidate : candidates) {
            // Asking for one object at a time ties each answer to its source. An object with no
            // destination in any candidate adds nothing, so three sources of which one was not
            // carried over give a list of two.
            const QList<ManagedObject*> made = destinationInstancesForEntityMappingNamed(candidate->name(), {object});
            if (made.isEmpty())
                continue;
            // Covers both ways to be ambiguous: one mapping that made two objects, or two mappings
            // that made one each. The flag starts afresh for each source object.
            if (made.size() > 1 || mapped)
                invalidArgument(QStringLiteral("More than one destination instance found for source instance of type "
                                               "(%1) for relationship mapping (%2).")
                                    .arg(object->entityName(), found->name));
            result.append(made.first());
            mapped = true;
        }
    }
    return result;
}

// Looks up the same relationship name on both sides, unlike the function above, and answers an
// empty list where that one throws: a null source or a relationship missing on either side
// connects nothing.
QList<ManagedObject*> LibraryCustomMigrationManager::inheritedDestinationsForEntityMapping(
    const EntityMapping& mapping, ManagedObject* source, const QString& relationshipName) const
{
    QList<ManagedObject*> result;
    const EntityDescription* sourceEntityOfMapping = sourceEntity(mapping);
    const EntityDescription* destinationEntityOfMapping = destinationEntity(mapping);
    const RelationshipDescription* sourceRelationship =
        sourceEntityOfMapping ? sourceEntityOfMapping->relationshipNamed(relationshipName) : nullptr;
    const RelationshipDescription* destinationRelationship =
        destinationEntityOfMapping ? destinationEntityOfMapping->relationshipNamed(relationshipName) : nullptr;
    if (!source || !sourceRelationship || !destinationRelationship)
        return result;
    const QList<const EntityMapping*> candidates = candidateMappings(sourceRelationship, destinationRelationship);
    // An empty to-one relationship has nothing to connect.
    const QList<ManagedObject*> related = sourceRelationship->isToMany()
        ? source->toMany(relationshipName)
        : (source->toOne(relationshipName) ? QList<ManagedObject*>{source->toOne(relationshipName)}
                                           : QList<ManagedObject*>{});
    for (ManagedObject* object : related) {
        for (const EntityMapping* candidate : candidates) {
            const QList<ManagedObject*> made = destinationInstancesForEntityMappingNamed(candidate->name(), {object});
            // The first candidate with a result wins, and its last object is taken. If the
            // candidates make none, two and one objects in that order, the second object of the
            // middle mapping is used and the third mapping is not asked.
            if (!made.isEmpty()) {
                result.append(made.last());
                break;
            }
        }
    }
    return result;
}

QVariant LibraryCustomMigrationManager::invokeFunction(const QString& name, const QVariantList& arguments)
{
    if (name == DestinationInstancesForSourceRelationshipFunction) {
        if (arguments.size() != 2)
            invalidArgument(QStringLiteral("%1 takes a relationship name and source instances").arg(name));
        const std::optional<QList<ManagedObject*>> result =
            destinationInstancesForSourceRelationshipNamed(arguments.at(0).toString(), objectsIn(arguments.at(1)));
        // Keeps two outcomes apart: an invalid QVariant means no relationship mapping makes this
        // call, while an empty result means one does but nothing is connected.
        return result ? variantForObjects(*result) : QVariant();
    }
    if (name == InheritedDestinationsFunction) {
        if (arguments.size() != 3)
            invalidArgument(
                QStringLiteral("%1 takes an entity mapping name, a source object and a relationship name").arg(name));
        const EntityMapping* mapping =
            mappingModel() ? mappingModel()->entityMappingNamed(arguments.at(0).toString()) : nullptr;
        if (!mapping)
            invalidArgument(QStringLiteral("%1: no entity mapping named %2").arg(name, arguments.at(0).toString()));
        // Only the first object counts. An empty list becomes a null source, for which the
        // resolver returns an empty list instead of throwing.
        const QList<ManagedObject*> sources = objectsIn(arguments.at(1));
        return variantForObjects(
            inheritedDestinationsForEntityMapping(*mapping, sources.value(0, nullptr), arguments.at(2).toString()));
    }
    if (name == StoredSortKeyFunction) {
        // A wrong number of arguments leaves the list empty, so the check below rejects it
        // together with a missing, null or surplus item.
        const QList<ManagedObject*> items =
            arguments.size() == 2 ? objectsIn(arguments.at(1)) : QList<ManagedObject*>();
        if (items.size() != 1 || !items.first())
            invalidArgument(QStringLiteral("%1 takes a stored sort key and one source item").arg(name));
        return QUMediaSortKeys::valueOfStoredKey(arguments.at(0).toString(),
                                                 QUMediaSortKeys::sourcesOf(*items.first()));
    }
    return MigrationManager::invokeFunction(name, arguments);
}
