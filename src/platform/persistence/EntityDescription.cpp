/*
 * Builds up the description of one entity and answers questions about it and its place in the
 * inheritance tree. The add and set methods fill maps and lists that belong to this entity alone,
 * while lookups of behaviour climb from the entity to its root and stop at the first one that has
 * an entry, so a sub-entity overrides its superentities. The flattened attribute and relationship
 * tables and the tree links are only read here; ManagedObjectModel, a friend, has access to them.
 * A change of derived keys also renews serial numbers, so that knowledge kept under an old serial
 * no longer matches.
 */
#include "EntityDescription.h"

#include "ManagedObject.h"
#include "ManagedObjectModel.h"

#include <atomic>
#include <stdexcept>

namespace {

// Counts up before returning, so the first serial is 1 and 0 is never handed out. The counter is
// atomic because entities may be made on several threads at once.
quint64 nextSerial()
{
    static std::atomic<quint64> made{0};
    return ++made;
}

}  // namespace

EntityDescription::EntityDescription(QString name) : name_(std::move(name)), serial_(nextSerial()) { }

void EntityDescription::derivedKeysChanged()
{
    // Which keys an object answers from where it holds them changes for
    // this entity and, through inheritance, for others: what readers
    // learnt about every entity of the model is forgotten.
    if (!model_) {
        // An entity outside a model has no relatives to reach yet, so renewing its own serial is
        // enough.
        serial_ = nextSerial();
        return;
    }
    for (EntityDescription* entity : model_->entities())
        entity->serial_ = nextSerial();
}

EntityDescription& EntityDescription::setSuperentityName(const QString& name)
{
    superName_ = name;
    return *this;
}

EntityDescription& EntityDescription::setAbstract(bool abstract)
{
    abstract_ = abstract;
    return *this;
}

// The attribute is held through a unique_ptr, so the returned reference stays good for chained
// setters even when later additions make the vector grow. Its slot stays -1 here, and
// attributeNamed() does not find it until the lookup table is filled.
AttributeDescription& EntityDescription::addAttribute(const QString& name, AttributeDescription::Type type)
{
    // The check comes before anything is stored, so a refused call leaves the entity unchanged. An
    // entity without a model always accepts additions.
    if (model_ && model_->isFinished())
        throw std::logic_error("attribute added to a finished model");
    ownAttributes_.push_back(std::make_unique<AttributeDescription>(name, type));
    ownAttributes_.back()->entity_ = this;
    return *ownAttributes_.back();
}

RelationshipDescription& EntityDescription::addRelationship(const QString& name, const QString& destinationEntityName,
                                                            bool toMany)
{
    if (model_ && model_->isFinished())
        throw std::logic_error("relationship added to a finished model");
    ownRelationships_.push_back(std::make_unique<RelationshipDescription>(name, destinationEntityName, toMany));
    ownRelationships_.back()->entity_ = this;
    return *ownRelationships_.back();
}

const EntityDescription* EntityDescription::rootEntity() const
{
    const EntityDescription* entity = this;
    while (entity->super_)
        entity = entity->super_;
    return entity;
}

// The list is its own work queue: each entity visited appends its direct children, giving
// breadth-first order. With A over B and C, and B over D, the result is A, B, C, D. The loop uses
// an index because appending may move the elements.
QList<const EntityDescription*> EntityDescription::selfAndDescendants() const
{
    QList<const EntityDescription*> result{this};
    for (qsizetype i = 0; i < result.size(); ++i)
        result.append(result.at(i)->subentities_);
    return result;
}

// An entity counts as a kind of itself. A null `other` gives false, as the climb ends before a
// null could be compared.
bool EntityDescription::isKindOfEntity(const EntityDescription* other) const
{
    for (const EntityDescription* entity = this; entity; entity = entity->super_) {
        if (entity == other)
            return true;
    }
    return false;
}

bool EntityDescription::isKindOfEntity(const QString& name) const
{
    for (const EntityDescription* entity = this; entity; entity = entity->super_) {
        if (entity->name_ == name)
            return true;
    }
    return false;
}

const AttributeDescription* EntityDescription::attributeNamed(const QString& name) const
{
    return attributeByName_.value(name, nullptr);
}

const RelationshipDescription* EntityDescription::relationshipNamed(const QString& name) const
{
    return relationshipByName_.value(name, nullptr);
}

// Matches by pointer, not by name, and gives -1 for an attribute that is kept in the row.
int EntityDescription::separateSlot(const AttributeDescription* attribute) const
{
    for (size_t i = 0; i < separate_.size(); ++i) {
        if (separate_[i] == attribute)
            return int(i);
    }
    return -1;
}

EntityDescription& EntityDescription::setFactory(Factory factory)
{
    factory_ = std::move(factory);
    return *this;
}

// The nearest factory wins. When none is set on the way to the root the result is an empty
// function, which must be tested before it is called.
EntityDescription::Factory EntityDescription::factory() const
{
    for (const EntityDescription* entity = this; entity; entity = entity->super_) {
        if (entity->factory_)
            return entity->factory_;
    }
    return {};
}

// Adding a key again replaces its getter. An empty list of key paths leaves those registered
// earlier for the key in force.
EntityDescription& EntityDescription::addDerivedKey(const QString& key, Getter getter,
                                                    const QStringList& affectingKeyPaths)
{
    getters_.emplace(key, std::move(getter));
    // The key may have been added by addStoredDerivedKey() before; the mark must go, or readers
    // would take the stored value instead of asking the new getter.
    storedDerived_.remove(key);
    derivedKeysChanged();
    if (!affectingKeyPaths.isEmpty())
        setKeyPathsForValuesAffecting(key, affectingKeyPaths);
    return *this;
}

EntityDescription& EntityDescription::addStoredDerivedKey(const QString& key)
{
    // The lambda captures the key by value because it outlives this call.
    getters_.emplace(key, [key](const ManagedObject& object) { return object.primitiveValueForKey(key); });
    storedDerived_.insert(key);
    derivedKeysChanged();
    return *this;
}

EntityDescription& EntityDescription::setCustomSetter(const QString& key, Setter setter)
{
    setters_.emplace(key, std::move(setter));
    return *this;
}

// Replaces the whole list for the key. The model's record of dependents is built from such lists,
// so it has to be dropped with them.
EntityDescription& EntityDescription::setKeyPathsForValuesAffecting(const QString& key, const QStringList& keyPaths)
{
    affecting_.insert(key, keyPaths);
    if (model_)
        model_->invalidateDependents();
    return *this;
}

// The pointer leads into the hash of the entity that holds the getter, so it must not be kept
// across a later addition of derived keys there.
const EntityDescription::Getter* EntityDescription::derivedGetter(const QString& key) const
{
    for (const EntityDescription* entity = this; entity; entity = entity->super_) {
        auto found = entity->getters_.constFind(key);
        if (found != entity->getters_.constEnd())
            return &found.value();
    }
    return nullptr;
}

bool EntityDescription::isStoredDerivedKey(const QString& key) const
{
    for (const EntityDescription* entity = this; entity; entity = entity->super_) {
        // The first entity with a getter decides, even when the answer is false: a computed key in
        // a sub-entity hides a stored one of the same name above it.
        if (entity->getters_.contains(key))
            return entity->storedDerived_.contains(key);
    }
    return false;
}

const EntityDescription::Setter* EntityDescription::customSetter(const QString& key) const
{
    for (const EntityDescription* entity = this; entity; entity = entity->super_) {
        auto found = entity->setters_.constFind(key);
        if (found != entity->setters_.constEnd())
            return &found.value();
    }
    return nullptr;
}

// Lists are not merged along the tree. An entry in a sub-entity, even an empty one, hides that of
// its superentity.
QStringList EntityDescription::keyPathsForValuesAffecting(const QString& key) const
{
    for (const EntityDescription* entity = this; entity; entity = entity->super_) {
        auto found = entity->affecting_.constFind(key);
        if (found != entity->affecting_.constEnd())
            return found.value();
    }
    return {};
}

QList<EntityDescription::Dependent> EntityDescription::dependentsOfKey(const QString& key) const
{
    return model_ ? model_->dependentsInHierarchy(this, key) : QList<Dependent>();
}
