/*
 * Holds one cover layer per item and turns a context's change notices into redraw flags for those
 * layers. byID_ shares ownership of the layers and finds them by identifier, byObject_ points to
 * the same layers by object address, and both must change together. When objects change, deleted
 * items are dropped first; then each changed key is routed through relationships and derived keys
 * to the items it affects, the flags are gathered per item, and each affected cover is told once.
 */
#include "CoverLayerTable.h"

#include "EntityDescription.h"
#include "ManagedObject.h"
#include "ManagedObjectContext.h"
#include "RelationshipDescription.h"

#include <QSet>

namespace {

// Derived keys reach the item through at most this many objects (the
// picture's bytes, its cover, the item).
constexpr int CoverLayerRoutingDepth = 6;

const QString CoverLayerTableCoverImageKey = QStringLiteral("coverImage");
const QString CoverLayerTableTinyCoverGifKey = QStringLiteral("tinyCoverGif");

// Gives to-one and to-many relationships the same form, so callers can loop over either; an unset
// to-one gives an empty list.
QList<ManagedObject*> coverLayerTableObjectsAlong(const ManagedObject* from, const RelationshipDescription* step)
{
    if (step->isToMany())
        return from->toMany(step->name());
    ManagedObject* object = from->toOne(step->name());
    return object ? QList<ManagedObject*>{object} : QList<ManagedObject*>{};
}

}  // namespace

CoverLayerTable::CoverLayerTable(QObject* parent) : QObject(parent) { }

CoverLayerTable::~CoverLayerTable() = default;

void CoverLayerTable::setManagedObjectContext(ManagedObjectContext* context)
{
    if (context == context_)
        return;
    disconnect(connection_);
    // The layers stand for objects of the previous context, so none is kept. Unlike drop(), this
    // sends no coverWillBeDropped.
    clear();
    context_ = context;
    if (context)
        connection_ =
            connect(context, &ManagedObjectContext::objectsDidChange, this, &CoverLayerTable::objectsDidChange);
}

// Finds or creates the layer. A change of shelves reaches an existing layer here, at its next
// lookup, when its generation differs from the table's.
QUCoverLayer* CoverLayerTable::coverLayerForMedium(ManagedObject* medium)
{
    if (!medium)
        return nullptr;
    if (QUCoverLayer* cover = byObject_.value(medium)) {
        if (cover->shelvesGeneration() != shelvesGeneration_) {
            cover->shelvesChanged();
            cover->setShelvesGeneration(shelvesGeneration_);
        }
        return cover;
    }
    // For an unknown identifier this makes an empty slot, which is filled below.
    std::shared_ptr<QUCoverLayer>& slot = byID_[medium->objectID()];
    if (slot) {
        // The same item read again (after a reset of its context): the old
        // object is gone, its state is worked out afresh.
        byObject_.remove(slot->medium());
        slot->invalidate();
    }
    // A new cover works everything out on its first pass anyway.
    slot = std::make_shared<QUCoverLayer>(medium);
    slot->setShelvesGeneration(shelvesGeneration_);
    byObject_.insert(medium, slot.get());
    return slot.get();
}

// Unlike coverLayerForMedium(), this creates nothing and does not bring the layer up to the
// current shelves generation.
QUCoverLayer* CoverLayerTable::existingCoverLayer(const ManagedObject* medium) const
{
    return byObject_.value(medium);
}

QUCoverLayer* CoverLayerTable::coverLayerWithID(const ManagedObjectID& objectID) const
{
    const auto found = byID_.constFind(objectID);
    return found == byID_.cend() ? nullptr : found->get();
}

// Layers whose item is gone are removed along with those not shown, and `isShown` is never called
// with null.
void CoverLayerTable::keepOnly(const std::function<bool(const ManagedObject* medium)>& isShown)
{
    for (auto it = byID_.begin(); it != byID_.end();) {
        ManagedObject* medium = (*it)->medium();
        if (!medium || !isShown(medium)) {
            byObject_.remove(medium);
            (*it)->invalidate();
            it = byID_.erase(it);
        } else {
            ++it;
        }
    }
}

void CoverLayerTable::clear()
{
    for (const std::shared_ptr<QUCoverLayer>& cover : std::as_const(byID_))
        cover->invalidate();
    byID_.clear();
    byObject_.clear();
}

// The signal goes out while both tables still find the cover. The local shared pointer keeps the
// layer alive after its slot is erased, up to the final invalidate().
void CoverLayerTable::drop(ManagedObject* medium)
{
    const QUCoverLayer* found = byObject_.value(medium);
    if (!found)
        return;
    const ManagedObjectID id = found->objectID();
    // The view may still draw the cover for its effect while it is told.
    const std::shared_ptr<QUCoverLayer> cover = byID_.value(id);
    emit coverWillBeDropped(medium, cover.get());
    byObject_.remove(medium);
    // Looked up again after the signal: a receiver may have changed the table, and a slot that now
    // holds another layer must stay.
    const auto slot = byID_.find(id);
    if (slot != byID_.end() && slot->get() == cover.get())
        byID_.erase(slot);
    cover->invalidate();
}

// Records a flag only for an item that has a layer; a flag of 0 means that no layer observes the
// key. Flags from several keys add up, and throughRelatedObject stays set once any route came
// through another object.
void CoverLayerTable::mark(ManagedObject* object, quint16 flag, QHash<ManagedObject*, Routed>& routed,
                           bool related) const
{
    if (!flag || !byObject_.contains(object))
        return;
    Routed& entry = routed[object];
    entry.flags |= flag;
    if (related)
        entry.throughRelatedObject = true;
}

// Marks the object for the key, then calls itself for every derived key that depends on it. The
// depth limit also ends the recursion should derived keys depend on each other in a circle.
void CoverLayerTable::route(ManagedObject* object, const QString& key, QHash<ManagedObject*, Routed>& routed, int depth,
                            bool related) const
{
    if (!object || depth > CoverLayerRoutingDepth)
        return;
    mark(object, QUCoverLayer::flagForObservedKey(key), routed, related);
    const EntityDescription* entity = object->entity();
    if (!entity)
        return;
    // A new cover object is also a new tiny picture.
    if (key == CoverLayerTableCoverImageKey)
        mark(object, QUCoverLayer::TinyImagePlaceholderLayerNeedsRefresh, routed, related);
    // The tiny picture is read through the item's cover: from a changed
    // cover, back to the items whose cover it is.
    if (key == CoverLayerTableTinyCoverGifKey) {
        for (const RelationshipDescription* relationship : entity->relationships()) {
            const RelationshipDescription* inverse = relationship->inverseRelationship();
            // A relationship whose inverse is "coverImage" leads from a cover back to the items
            // that use it; the others are skipped.
            if (!inverse || inverse->name() != CoverLayerTableCoverImageKey)
                continue;
            for (ManagedObject* medium : coverLayerTableObjectsAlong(object, relationship))
                mark(medium, QUCoverLayer::TinyImagePlaceholderLayerNeedsRefresh, routed, true);
        }
    }
    // Derived keys that depend on this one, here or in the objects that
    // read this one.
    for (const EntityDescription::Dependent& dependent : entity->dependentsOfKey(key)) {
        // Walks the path one relationship at a time, each step replacing the targets with the
        // objects it reaches. An empty path leaves the object itself, for a derived key of the
        // same object. An object reached twice does no harm, as marking it again adds nothing.
        QList<ManagedObject*> targets{object};
        for (const RelationshipDescription* step : dependent.reversePath) {
            QList<ManagedObject*> next;
            for (ManagedObject* target : std::as_const(targets)) {
                // Only objects of the step's entity, or of one derived from it, are asked for the
                // relationship.
                if (target->entity() && target->entity()->isKindOfEntity(step->entity()))
                    next += coverLayerTableObjectsAlong(target, step);
            }
            targets = next;
        }
        const bool throughRelationship = related || !dependent.reversePath.isEmpty();
        for (ManagedObject* target : std::as_const(targets))
            route(target, dependent.dependentKey, routed, depth + 1, throughRelationship);
    }
}

void CoverLayerTable::objectsDidChange(const ObjectChanges& changes)
{
    for (ManagedObject* object : changes.deleted)
        drop(object);
    if (!changes.deleted.isEmpty())
        emit objectsDeleted(changes.deleted);
    if (byObject_.isEmpty())
        return;
    // Flags are gathered over all changes first, so an item with several changed keys gets a
    // single coverNeedsDisplay with the flags combined.
    QHash<ManagedObject*, Routed> routed;
    // Items that changed themselves: their controller tells the view too.
    QSet<const ManagedObject*> changedItself;
    for (const QList<ManagedObject*>* list : {&changes.inserted, &changes.updated}) {
        for (ManagedObject* object : *list) {
            if (!object || object->isDeleted())
                continue;
            if (byObject_.contains(object))
                changedItself.insert(object);
            const QVariantMap changed = object->changedValues();
            for (auto it = changed.cbegin(); it != changed.cend(); ++it)
                route(object, it.key(), routed, 0, false);
        }
    }
    for (auto it = routed.cbegin(); it != routed.cend(); ++it) {
        // Looked up anew for each item, since a receiver of an earlier signal may have dropped the
        // cover.
        QUCoverLayer* cover = byObject_.value(it.key());
        if (!cover)
            continue;
        for (const QString& key : QUCoverLayer::observedKeys()) {
            if (it->flags & QUCoverLayer::flagForObservedKey(key))
                cover->observedValueChanged(key);
        }
        // The last argument is true only when the item was reached through another object and is
        // not itself among the inserted or updated ones: true when only its cover object changed,
        // false when the item changed as well.
        emit coverNeedsDisplay(it.key(), it->flags, it->throughRelatedObject && !changedItself.contains(it.key()));
    }
}
