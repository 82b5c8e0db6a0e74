/*
 * Holds what a relationship is declared with: the constructor fixes name, destination and arity,
 * and chainable setters, each returning the same object, replace the defaults in any order.
 */
#include "RelationshipDescription.h"

RelationshipDescription::RelationshipDescription(QString name, QString destinationEntityName, bool toMany)
    : name_(std::move(name)), destinationName_(std::move(destinationEntityName)), toMany_(toMany)
{
}

RelationshipDescription& RelationshipDescription::setInverseName(const QString& name)
{
    // Stores the name alone; inverse_ keeps its value, so inverseRelationship() does not change
    // with this call.
    inverseName_ = name;
    return *this;
}

RelationshipDescription& RelationshipDescription::setOptional(bool optional)
{
    optional_ = optional;
    return *this;
}

RelationshipDescription& RelationshipDescription::setMinimumCount(int count)
{
    minimumCount_ = count;
    return *this;
}

RelationshipDescription& RelationshipDescription::setMaximumCount(int count)
{
    // Not compared with minimumCount_ here, so either count can be set first.
    maximumCount_ = count;
    return *this;
}

RelationshipDescription& RelationshipDescription::setDeleteRule(DeleteRule rule)
{
    deleteRule_ = rule;
    return *this;
}
