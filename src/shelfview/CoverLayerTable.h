#pragma once

#include "ManagedObject.h"
#include "ManagedObjectID.h"
#include "ObjectChanges.h"
#include "QUCoverLayer.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class ManagedObjectContext;

// The bookshelf's cover states, one per shown item, kept by object ID and
// made when a cover is first drawn. One subscription to the context's
// objects-did-change routes the changes of the keys covers follow to the
// covers concerned, also when the change is in an object the item reads
// through (its cover picture, its loan): no observer per cover. Covers of
// deleted items are dropped (after the view was told, for their effect).
// Main thread only.
class CoverLayerTable : public QObject {
    Q_OBJECT

public:
    explicit CoverLayerTable(QObject* parent = nullptr);
    ~CoverLayerTable() override;

    // The context whose changes the covers follow; covers of another
    // library are dropped.
    void setManagedObjectContext(ManagedObjectContext* context);
    ManagedObjectContext* managedObjectContext() const { return context_; }

    // The cover of `medium`, made on first use, marked when the selected
    // shelves changed since it was last asked for; nullptr for no item.
    QUCoverLayer* coverLayerForMedium(ManagedObject* medium);
    QUCoverLayer* existingCoverLayer(const ManagedObject* medium) const;
    QUCoverLayer* coverLayerWithID(const ManagedObjectID& objectID) const;
    qsizetype count() const { return byID_.size(); }

    // Drops the covers of items for which `isShown` answers false.
    void keepOnly(const std::function<bool(const ManagedObject* medium)>& isShown);
    // Every cover learns that the selected shelves changed. Nothing walks
    // the covers here: a library of 100,000 items would pay for each
    // change. A cover is marked when it is next asked for, and only then.
    void shelvesChanged() { ++shelvesGeneration_; }
    void clear();

    // Routes one round of changes (what the subscription does).
    void objectsDidChange(const ObjectChanges& changes);

signals:
    // A key a cover follows changed; `flags` are the ones set. With
    // `throughRelatedObject` the item itself did not change (its picture
    // or its loan did), so no row of the item's controller changed either.
    void coverNeedsDisplay(ManagedObject* medium, quint16 flags, bool throughRelatedObject);
    // The item of a cover was deleted; its cover is dropped right after.
    void coverWillBeDropped(ManagedObject* medium, QUCoverLayer* cover);
    // Objects deleted in this round (whoever holds them lets go).
    void objectsDeleted(const QList<ManagedObject*>& objects);

private:
    struct Routed {
        quint16 flags = 0;
        bool throughRelatedObject = false;
    };
    void route(ManagedObject* object, const QString& key, QHash<ManagedObject*, Routed>& routed, int depth,
               bool related) const;
    void mark(ManagedObject* object, quint16 flag, QHash<ManagedObject*, Routed>& routed, bool related) const;
    void drop(ManagedObject* medium);

    QPointer<ManagedObjectContext> context_;
    QMetaObject::Connection connection_;
    QHash<ManagedObjectID, std::shared_ptr<QUCoverLayer>> byID_;
    QHash<const ManagedObject*, QUCoverLayer*> byObject_;
    // Counts the changes of the selected shelves; each cover remembers the
    // count it last saw.
    quint64 shelvesGeneration_ = 0;
};
