/*
 * Supplies the SQL fragments for querying the store's tables by predicate: the column of an
 * attribute, the join for a relationship, the key of an object and the test for an entity. Names
 * are looked up in the store's model and the results are written against the table aliases the
 * caller passes in. Rows are identified by Z_PK and their entity by Z_ENT, and to-one references
 * are in columns named Z_ plus the key. An empty optional means that no SQL is offered, which
 * differs from a condition that is false.
 */
#include "StoreSqlResolver.h"

#include "EntityDescription.h"
#include "ManagedObject.h"
#include "ManagedObjectModel.h"
#include "PersistentStore.h"

// Searches the entity and all its descendants for the key, and gives a column only if they agree
// on one stored attribute.
std::optional<PredicateSqlResolver::Attribute>
StoreSqlResolver::attribute(const QString& entityName, const QString& key, const QString& alias) const
{
    const EntityDescription* entity = store_.model()->entityNamed(entityName);
    if (!entity)
        return std::nullopt;
    // Rows of sub-entities share the table; where the key belongs to some of
    // them only, the others hold NULL there, as they answer nil in memory.
    const AttributeDescription* attribute = nullptr;
    for (const EntityDescription* member : entity->selfAndDescendants()) {
        // A derived key of the same name would answer differently in memory.
        if (member->derivedGetter(key) || member->relationshipNamed(key))
            return std::nullopt;
        const AttributeDescription* found = member->attributeNamed(key);
        // Meeting the same description again is no conflict. A different one under the same key
        // could have another type, and the result has room for only one kind.
        if (found && attribute && found != attribute)
            return std::nullopt;
        if (found)
            attribute = found;
    }
    if (!attribute || attribute->isTransient() || attribute->isStoredSeparately())
        return std::nullopt;
    Attribute result;
    // With alias t0 and key title this gives t0."title".
    result.sql = alias + u'.' + SqliteDatabase::quoted(key);
    result.indexed = attribute->isIndexed();
    using T = AttributeDescription::Type;
    switch (attribute->type()) {
    case T::Integer16:
    case T::Integer32:
    case T::Integer64:
        result.kind = ValueKind::Integer;
        break;
    case T::Decimal:
    case T::Double:
    case T::Float:
        result.kind = ValueKind::Real;
        break;
    case T::Boolean:
        result.kind = ValueKind::Boolean;
        break;
    case T::String:
        result.kind = ValueKind::Text;
        break;
    case T::Date:
        result.kind = ValueKind::Date;
        break;
    case T::Binary:
        result.kind = ValueKind::Blob;
        break;
    // Vectors get no value kind here, so no SQL is offered for them.
    case T::Vector4:
        return std::nullopt;
    }
    return result;
}

// Chooses among three layouts: a to-one reference is in the source row, a to-many whose inverse is
// to-one is found through the destination's rows, and any other to-many goes through a join table.
std::optional<PredicateSqlResolver::Relationship> StoreSqlResolver::relationship(const QString& entityName,
                                                                                 const QString& key,
                                                                                 const QString& alias,
                                                                                 const QString& destinationAlias) const
{
    const EntityDescription* entity = store_.model()->entityNamed(entityName);
    const RelationshipDescription* relationship = entity ? entity->relationshipNamed(key) : nullptr;
    // The relationship is null whenever the entity is, so the second test can use the entity.
    if (!relationship || entity->derivedGetter(key))
        return std::nullopt;
    const QString destinationTable = SqliteDatabase::quoted(store_.tableFor(relationship->destinationEntity()).name);
    Relationship result;
    result.destinationEntity = relationship->destinationEntity()->name();
    result.toMany = relationship->isToMany();
    result.from = destinationTable + QStringLiteral(" AS ") + destinationAlias;
    const RelationshipDescription* inverse = relationship->inverseRelationship();
    if (!relationship->isToMany()) {
        const QString column = alias + u'.' + SqliteDatabase::quoted(QStringLiteral("Z_") + key);
        // For key shelf with aliases t0 and t1 this is t1.Z_PK = t0."Z_shelf".
        result.condition = QStringLiteral("%1.Z_PK = %2").arg(destinationAlias, column);
        // Compared as a plain value ("+"), not through the column's index:
        // without statistics SQLite would prefer that index to the entity's
        // own, and a key like an item's root shelf is shared by nearly every
        // row, so "these shelves of that library" would visit every item.
        result.sourceKey = u'+' + column;
        result.sourceColumn = column;
        // True only for one-to-one: with a to-one inverse a destination belongs to at most one
        // source. Without an inverse nothing promises that, so it stays false.
        result.destinationHeldOnce = inverse && !inverse->isToMany();
    } else if (inverse && !inverse->isToMany()) {
        // The reference is in the destination's row under the inverse's name. For a to-many items
        // with inverse shelf this is t1."Z_shelf" = t0.Z_PK.
        result.condition =
            QStringLiteral("%1.%2 = %3.Z_PK")
                .arg(destinationAlias, SqliteDatabase::quoted(QStringLiteral("Z_") + inverse->name()), alias);
    } else {
        const PersistentStore::JoinTable* join = store_.joinTableFor(relationship);
        if (!join)
            return std::nullopt;
        // Derived from the destination's alias, so distinct destination aliases give distinct join
        // aliases.
        const QString joinAlias = destinationAlias + QStringLiteral("_j");
        // Both directions of a many-to-many share one table, in which Z_SRC holds the owner's key.
        // From the owner the condition is t1_j.Z_SRC = t0.Z_PK AND t1_j.Z_DST = t1.Z_PK; from the
        // other side the two columns swap.
        const bool owner = join->owner == relationship;
        result.from = SqliteDatabase::quoted(join->name) + QStringLiteral(" AS ") + joinAlias + QStringLiteral(", ")
            + result.from;
        result.condition = QStringLiteral("%1.%2 = %3.Z_PK AND %1.%4 = %5.Z_PK")
                               .arg(joinAlias, owner ? QStringLiteral("Z_SRC") : QStringLiteral("Z_DST"), alias,
                                    owner ? QStringLiteral("Z_DST") : QStringLiteral("Z_SRC"), destinationAlias);
    }
    return result;
}

// The column must hold the same kind of value that keyForObject() returns, as the two are meant to
// be compared.
QString StoreSqlResolver::objectKey(const QString& entity, const QString& alias) const
{
    Q_UNUSED(entity);
    return alias + QStringLiteral(".Z_PK");
}

// Gives a key only for an object already saved in this store. Primary keys are unique only within
// a store: key 7 from another one would match an unrelated row 7 here. Null, unsaved and foreign
// objects give an invalid QVariant.
QVariant StoreSqlResolver::keyForObject(const KeyValueCoding* object) const
{
    const auto* managed = dynamic_cast<const ManagedObject*>(object);
    if (!managed || managed->isInserted()
        || managed->objectID().storeIdentifier().compare(store_.identifier(), Qt::CaseInsensitive) != 0)
        return {};
    return managed->objectID().primaryKey();
}

std::optional<QString> StoreSqlResolver::entityCondition(const QString& entityName, const QString& alias,
                                                         const QString& name, bool includeSubentities) const
{
    const EntityDescription* entity = store_.model()->entityNamed(entityName);
    const EntityDescription* target = store_.model()->entityNamed(name);
    if (!entity)
        return std::nullopt;
    // Entities with different roots share no rows, and an unknown name matches none, so the answer
    // is a condition that is false for every row. Only an unknown source entity gives no condition
    // at all.
    if (!target || target->rootEntity() != entity->rootEntity())
        return QStringLiteral("0");
    QStringList ids;
    const QList<const EntityDescription*> entities =
        includeSubentities ? target->selfAndDescendants() : QList<const EntityDescription*>{target};
    for (const EntityDescription* e : entities)
        ids.append(QString::number(e->entityId()));
    // With alias t0 and entity ids 3 and 5 this gives t0.Z_ENT IN (3,5). The list is never empty
    // without sub-entities, as it then holds the target itself.
    return QStringLiteral("%1.Z_ENT IN (%2)").arg(alias, ids.join(u','));
}
