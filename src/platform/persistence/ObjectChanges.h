#pragma once

#include <QList>
#include <QMetaType>

class ManagedObject;

// The objects a context inserted, changed and deleted, as carried by its
// objects-did-change and did-save signals.
struct ObjectChanges {
    QList<ManagedObject*> inserted;
    QList<ManagedObject*> updated;
    QList<ManagedObject*> deleted;

    bool isEmpty() const { return inserted.isEmpty() && updated.isEmpty() && deleted.isEmpty(); }
};

Q_DECLARE_METATYPE(ObjectChanges)
