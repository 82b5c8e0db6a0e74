/*
 * Builds an object model in memory and then freezes it. Entities are added and described first;
 * finish() links them by name, numbers them, lays out their property slots and computes the
 * digest, after which addEntity() throws. Each pass of finish() uses what earlier passes set, so
 * their order matters. The dependent-key tables are a separate cache: invalidateDependents()
 * empties it and the next dependentsInHierarchy() fills it again under a mutex, which is why both
 * can be const.
 */
#include "ManagedObjectModel.h"

#include "PersistenceLogging.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QSet>

#include <algorithm>
#include <functional>
#include <stdexcept>

namespace {

[[noreturn]] void fail(const QString& problem)
{
    throw std::logic_error(problem.toStdString());
}

}  // namespace

ManagedObjectModel::ManagedObjectModel(QString versionIdentifier) : versionIdentifier_(std::move(versionIdentifier)) { }

EntityDescription& ManagedObjectModel::addEntity(const QString& name)
{
    if (finished_)
        fail(QStringLiteral("entity %1 added to a finished model").arg(name));
    if (byName_.contains(name))
        fail(QStringLiteral("entity %1 defined twice").arg(name));
    // The model owns the entity through a unique_ptr, so the returned reference and the pointer in
    // byName_ stay good when the vector grows.
    entities_.push_back(std::make_unique<EntityDescription>(name));
    EntityDescription* entity = entities_.back().get();
    entity->model_ = this;
    byName_.insert(name, entity);
    return *entity;
}

void ManagedObjectModel::finish()
{
    if (finished_)
        return;
    // Superentities are looked up only now, when byName_ is complete, so an entity may be added
    // before the one it inherits from.
    for (const auto& entity : entities_) {
        if (entity->name_.isEmpty() || entity->name_.startsWith(u"Z_"))
            fail(QStringLiteral("entity name \"%1\" is not allowed").arg(entity->name_));
        if (!entity->superName_.isEmpty()) {
            EntityDescription* super = byName_.value(entity->superName_);
            if (!super)
                fail(
                    QStringLiteral("entity %1 names an unknown superentity %2").arg(entity->name_, entity->superName_));
            entity->super_ = super;
            super->subentities_.append(entity.get());
        }
    }
    // Walks up from each entity and throws if it meets one twice. This has to come before the
    // build step below, whose recursion into the superentity would not end on a cycle.
    for (const auto& entity : entities_) {
        QSet<const EntityDescription*> seen;
        for (const EntityDescription* e = entity.get(); e; e = e->super_) {
            if (seen.contains(e))
                fail(QStringLiteral("entity %1 inherits from itself").arg(entity->name_));
            seen.insert(e);
        }
    }
    for (const auto& entity : entities_)
        ordered_.push_back(entity.get());
    std::sort(ordered_.begin(), ordered_.end(),
              [](const EntityDescription* a, const EntityDescription* b) { return a->name_ < b->name_; });
    for (size_t i = 0; i < ordered_.size(); ++i) {
        // Identifiers follow the sorted names, not the order of adding: with entities B, A and C,
        // A gets 1, B gets 2 and C gets 3. Adding an entity can therefore renumber those that sort
        // after it.
        ordered_[i]->entityId_ = int(i) + 1;
        std::sort(ordered_[i]->subentities_.begin(), ordered_[i]->subentities_.end(),
                  [](const EntityDescription* a, const EntityDescription* b) { return a->name() < b->name(); });
    }

    // Properties, inherited ones first so that their slots agree along the tree.
    QSet<const EntityDescription*> built;
    // Builds an entity after its superentity, whatever order the caller goes in. The built set
    // keeps a superentity shared by several entities from having its properties added twice.
    std::function<void(EntityDescription*)> build = [&](EntityDescription* entity) {
        if (built.contains(entity))
            return;
        if (entity->super_) {
            // The cast is sound because the model owns its entities as non-const objects; only the
            // link to the superentity is const.
            auto* super = const_cast<EntityDescription*>(entity->super_);
            build(super);
            entity->attributes_ = super->attributes_;
            entity->relationships_ = super->relationships_;
            entity->toOne_ = super->toOne_;
            entity->toMany_ = super->toMany_;
            entity->separate_ = super->separate_;
            entity->attributeByName_ = super->attributeByName_;
            entity->relationshipByName_ = super->relationshipByName_;
        }
        for (const auto& attribute : entity->ownAttributes_) {
            const QString& name = attribute->name_;
            // A dot is refused because key paths are split at dots, so a property with one in its
            // name could not be reached by a path.
            if (name.isEmpty() || name.startsWith(u"Z_") || name.contains(u'.'))
                fail(QStringLiteral("attribute name \"%1\" of %2 is not allowed").arg(name, entity->name_));
            if (entity->attributeByName_.contains(name) || entity->relationshipByName_.contains(name))
                fail(QStringLiteral("property %1 of %2 defined twice").arg(name, entity->name_));
            if (attribute->separate_ && attribute->type_ != AttributeDescription::Type::Binary)
                fail(QStringLiteral("only binary attributes are stored separately (%1.%2)").arg(entity->name_, name));
            // The slot is the position in the full list, after the inherited attributes. With two
            // inherited attributes in slots 0 and 1, the first own one gets 2. Subentities copy
            // the list and share the same description, so the slot holds for them too.
            attribute->slot_ = int(entity->attributes_.size());
            entity->attributes_.push_back(attribute.get());
            entity->attributeByName_.insert(name, attribute.get());
            // A transient attribute still gets a slot above but is kept out of the separately
            // stored ones.
            if (attribute->separate_ && !attribute->transient_)
                entity->separate_.push_back(attribute.get());
        }
        for (const auto& relationship : entity->ownRelationships_) {
            const QString& name = relationship->name_;
            if (name.isEmpty() || name.startsWith(u"Z_") || name.contains(u'.'))
                fail(QStringLiteral("relationship name \"%1\" of %2 is not allowed").arg(name, entity->name_));
            if (entity->attributeByName_.contains(name) || entity->relationshipByName_.contains(name))
                fail(QStringLiteral("property %1 of %2 defined twice").arg(name, entity->name_));
            // To-one and to-many relationships are numbered apart, each from 0, so a slot means
            // something only together with isToMany(). The combined relationships_ list does not
            // follow the slots.
            auto& list = relationship->toMany_ ? entity->toMany_ : entity->toOne_;
            relationship->slot_ = int(list.size());
            list.push_back(relationship.get());
            entity->relationships_.push_back(relationship.get());
            entity->relationshipByName_.insert(name, relationship.get());
        }
        built.insert(entity);
    };
    for (EntityDescription* entity : ordered_)
        build(entity);

    // Runs once every entity is built, because the inverse is looked up by name on the
    // destination. Only own relationships are visited: subentities share the same description
    // objects.
    for (const auto& entity : entities_) {
        for (const auto& relationship : entity->ownRelationships_) {
            EntityDescription* destination = byName_.value(relationship->destinationName_);
            if (!destination)
                fail(QStringLiteral("relationship %1.%2 names an unknown entity %3")
                         .arg(entity->name_, relationship->name_, relationship->destinationName_));
            relationship->destination_ = destination;
            if (relationship->inverseName_.isEmpty())
                continue;
            const RelationshipDescription* inverse = destination->relationshipNamed(relationship->inverseName_);
            if (!inverse)
                fail(QStringLiteral("relationship %1.%2 names an unknown inverse %3.%4")
                         .arg(entity->name_, relationship->name_, destination->name_, relationship->inverseName_));
            // Both sides must name each other, and the inverse must lead back to this entity or
            // one it inherits from. Each side sets only its own inverse_, the other being set when
            // its entity's turn comes.
            if (inverse->inverseName_ != relationship->name_
                || !entity->isKindOfEntity(byName_.value(inverse->destinationName_)))
                fail(QStringLiteral("relationships %1.%2 and %3.%4 are not each other's inverse")
                         .arg(entity->name_, relationship->name_, destination->name_, inverse->name_));
            relationship->inverse_ = inverse;
        }
    }

    // The digest covers what shapes the stored form, in a canonical order.
    QByteArray canonical;
    for (const EntityDescription* entity : ordered_) {
        // Inherited properties are not repeated, as the superentity's name ties the record to
        // theirs. A concrete entity Chat without a superentity gives "E:Chat::0". Changing the
        // order, separators or letters here changes the hash of every model.
        canonical += "E:" + entity->name_.toUtf8() + ':' + entity->superName_.toUtf8() + ':'
            + (entity->abstract_ ? '1' : '0') + '\n';
        QList<const AttributeDescription*> attributes;
        for (const auto& a : entity->ownAttributes_)
            attributes.append(a.get());
        // Sorting by name keeps the order in which properties were declared out of the digest.
        std::sort(attributes.begin(), attributes.end(), [](auto* a, auto* b) { return a->name() < b->name(); });
        for (const AttributeDescription* a : attributes)
            canonical += "A:" + a->name_.toUtf8() + ':' + AttributeDescription::typeName(a->type_).toUtf8() + ':'
                + (a->transient_ ? 'T' : 'S') + (a->separate_ ? 'X' : 'R') + '\n';
        QList<const RelationshipDescription*> relationships;
        for (const auto& r : entity->ownRelationships_)
            relationships.append(r.get());
        std::sort(relationships.begin(), relationships.end(), [](auto* a, auto* b) { return a->name() < b->name(); });
        for (const RelationshipDescription* r : relationships)
            canonical += "R:" + r->name_.toUtf8() + ':' + r->destinationName_.toUtf8() + ':' + (r->toMany_ ? 'M' : 'O')
                + ':' + r->inverseName_.toUtf8() + '\n';
    }
    versionHash_ = QCryptographicHash::hash(canonical, QCryptographicHash::Sha256).toHex();
    finished_ = true;
}

EntityDescription* ManagedObjectModel::entityNamed(const QString& name) const
{
    return byName_.value(name, nullptr);
}

EntityDescription* ManagedObjectModel::entityForId(int entityId) const
{
    // Identifiers start at 1, so 0 and negative numbers give null; testing for them first also
    // keeps the cast to size_t from wrapping.
    if (entityId < 1 || size_t(entityId) > ordered_.size())
        return nullptr;
    return ordered_[size_t(entityId) - 1];
}

void ManagedObjectModel::invalidateDependents() const
{
    QMutexLocker locker(&dependentsMutex_);
    // anyDependents_ may keep its old value, since it is read only while dependentsBuilt_ is true.
    dependentsBuilt_ = false;
    dependents_.clear();
    inHierarchy_.clear();
}

QList<EntityDescription::Dependent> ManagedObjectModel::dependentsInHierarchy(const EntityDescription* entity,
                                                                              const QString& key) const
{
    // The lock-free way out is sound because buildDependents() stores anyDependents_ before
    // dependentsBuilt_: whoever sees the tables as built also sees the matching answer.
    if (dependentsBuilt_.load() && !anyDependents_.load())
        return {};
    QMutexLocker locker(&dependentsMutex_);
    // Tested again under the lock, as another thread may have built the tables in the meantime.
    if (!dependentsBuilt_)
        buildDependents();
    auto perEntity = inHierarchy_.constFind(entity);
    if (perEntity == inHierarchy_.constEnd())
        return {};
    return perEntity->value(key);
}

void ManagedObjectModel::buildDependents() const
{
    dependents_.clear();
    // ordered_ is filled by finish(), so tables built before it would be empty and stay so until
    // invalidated.
    for (const EntityDescription* entity : ordered_) {
        for (auto it = entity->affecting_.constBegin(); it != entity->affecting_.constEnd(); ++it) {
            const QString& dependentKey = it.key();
            for (const QString& keyPath : it.value()) {
                const QStringList parts = keyPath.split(u'.');
                const EntityDescription* at = entity;
                QList<const RelationshipDescription*> reverse;
                for (qsizetype i = 0; i < parts.size() && at; ++i) {
                    // Every step of the path is a key whose change matters. If title depends on
                    // contact.name, Chat's contact gets an entry with no way back, and Contact's
                    // name gets one that leads back through the inverse of contact.
                    dependents_[at][parts.at(i)].append({reverse, dependentKey});
                    if (i + 1 == parts.size())
                        break;
                    const RelationshipDescription* step = at->relationshipNamed(parts.at(i));
                    if (!step)
                        break;
                    if (!step->inverseRelationship()) {
                        qCWarning(lcPersistence, "%s.%s: the key path %s passes %s, which has no inverse",
                                  qPrintable(entity->name()), qPrintable(dependentKey), qPrintable(keyPath),
                                  qPrintable(step->name()));
                        break;
                    }
                    // Prepending puts the inverse of the last step first, which is the order
                    // needed to walk from the changed object back to the owner of the dependent
                    // key.
                    reverse.prepend(step->inverseRelationship());
                    at = step->destinationEntity();
                }
            }
        }
    }
    // Every change asks for these: they are put together once.
    inHierarchy_.clear();
    for (const EntityDescription* entity : ordered_) {
        // Goes from the entity up to its root, so its own entries come before the inherited ones.
        for (const EntityDescription* at = entity; at; at = at->super_) {
            const auto perEntity = dependents_.constFind(at);
            if (perEntity == dependents_.constEnd())
                continue;
            for (auto it = perEntity->constBegin(); it != perEntity->constEnd(); ++it)
                inHierarchy_[entity][it.key()].append(it.value());
        }
    }
    // Must be stored before dependentsBuilt_, which lets other threads skip the lock.
    anyDependents_ = !dependents_.isEmpty();
    dependentsBuilt_ = true;
}
