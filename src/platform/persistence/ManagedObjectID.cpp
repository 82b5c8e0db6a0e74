/*
 * Gives an object identifier its URI text and decides when two identifiers name the same object:
 * the same key under the same root entity in the same store.
 */
#include "ManagedObjectID.h"

#include "EntityDescription.h"

ManagedObjectID::ManagedObjectID(QString storeIdentifier, const EntityDescription* entity, qint64 primaryKey)
    : store_(std::move(storeIdentifier)), entity_(entity), primaryKey_(primaryKey)
{
}

QString ManagedObjectID::uriString() const
{
    if (!entity_)
        return {};
    return UriScheme + QStringLiteral("://") + store_ + u'/' + entity_->name() + QStringLiteral("/p")
        + QString::number(primaryKey_);
}

QUrl ManagedObjectID::uriRepresentation() const
{
    return QUrl(uriString(), QUrl::StrictMode);
}

bool operator==(const ManagedObjectID& a, const ManagedObjectID& b)
{
    if (a.primaryKey_ != b.primaryKey_)
        return false;
    if (!a.entity_ || !b.entity_)
        return a.entity_ == b.entity_;
    // Primary keys are unique within a root entity's table.
    return a.entity_->rootEntity() == b.entity_->rootEntity() && a.store_.compare(b.store_, Qt::CaseInsensitive) == 0;
}

size_t qHash(const ManagedObjectID& id, size_t seed) noexcept
{
    const void* root = id.entity() ? static_cast<const void*>(id.entity()->rootEntity()) : nullptr;
    // The store is left out of the hash because equality ignores its letter case: equal
    // identifiers must hash alike, and equal keys from two stores merely collide.
    return qHashMulti(seed, root, id.primaryKey());
}
