#pragma once

#include <QString>
#include <QVariant>

#include <optional>

class KeyValueCoding;

// What the predicate translator asks of a store's schema. The store answers
// for its tables; an empty answer makes the predicate "not translatable",
// and the store then evaluates it in memory. Text columns must compare with
// SQLite's BINARY collation (the default), which orders as evaluation in
// memory does.
class PredicateSqlResolver {
public:
    // How a column holds its values.
    enum class ValueKind { Integer, Real, Boolean, Text, Date, Blob, ObjectKey };

    struct Attribute {
        QString sql;  // e.g. "t0.title"
        ValueKind kind = ValueKind::Text;
        // An index of the column's own serves comparisons with constants.
        bool indexed = false;
    };

    struct Relationship {
        QString destinationEntity;
        // FROM items that bring in the destination row under the alias
        // given (a join table may come along under an alias of the
        // resolver's own making, derived from it).
        QString from;
        // Condition that ties the destination row to the source row.
        QString condition;
        bool toMany = false;
        // For a to-one kept in the source row: the expression there that
        // holds the destination's key (its objectKey), so that a path
        // ending at the destination need not read the destination row.
        QString sourceKey;
        // The same column as SQLite may search it through its index (which
        // `sourceKey` may keep it from), for queries where no other test
        // could lead; empty when the source row holds no key.
        QString sourceColumn;
        // Each destination is held by one source row at most (the inverse
        // is a to-one too): a search through the column's index finds no
        // more source rows than there are destinations.
        bool destinationHeldOnce = false;
    };

    virtual ~PredicateSqlResolver() = default;

    // The stored attribute `key` of `entity`, read from the row `alias`.
    virtual std::optional<Attribute> attribute(const QString& entity, const QString& key,
                                               const QString& alias) const = 0;

    // The relationship `key` of `entity` from the row `alias` to a row
    // aliased `destinationAlias`.
    virtual std::optional<Relationship> relationship(const QString& entity, const QString& key, const QString& alias,
                                                     const QString& destinationAlias) const = 0;

    // The expression that identifies the row `alias` of `entity` (its key).
    virtual QString objectKey(const QString& entity, const QString& alias) const = 0;

    // The key `objectKey` holds for `object`, or an invalid QVariant when
    // the object has no row in this store (not saved, another store).
    virtual QVariant keyForObject(const KeyValueCoding* object) const = 0;

    // The condition that the row `alias` of `entity` is of entity `name`
    // (or a sub-entity of it when `includeSubentities`).
    virtual std::optional<QString> entityCondition(const QString& entity, const QString& alias, const QString& name,
                                                   bool includeSubentities) const = 0;

    // A constant as bound for a column of `kind`. By default dates become
    // seconds since 1970-01-01 UTC (a double) and booleans 0 or 1.
    virtual QVariant bindValue(ValueKind kind, const QVariant& value) const;
};
