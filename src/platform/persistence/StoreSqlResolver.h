/*
 * Lets the predicate translator ask one store what an attribute, a relationship, an object key or
 * an entity test is called in its SQL.
 */
#pragma once

#include "PredicateSqlResolver.h"

class PersistentStore;

// Answers the predicate translator for a PersistentStore's tables.
class StoreSqlResolver : public PredicateSqlResolver {
public:
    explicit StoreSqlResolver(const PersistentStore& store) : store_(store) { }

    std::optional<Attribute> attribute(const QString& entity, const QString& key, const QString& alias) const override;
    std::optional<Relationship> relationship(const QString& entity, const QString& key, const QString& alias,
                                             const QString& destinationAlias) const override;
    QString objectKey(const QString& entity, const QString& alias) const override;
    QVariant keyForObject(const KeyValueCoding* object) const override;
    std::optional<QString> entityCondition(const QString& entity, const QString& alias, const QString& name,
                                           bool includeSubentities) const override;

private:
    // Held by reference and not owned: the store must outlive the resolver, which for the same
    // reason cannot be assigned to.
    const PersistentStore& store_;
};
