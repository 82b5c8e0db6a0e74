#pragma once

#include "QUHeaderShelf.h"

// A shelf that owns items: items and shelves point to it through
// `rootShelf`, and its own `rootShelf` is itself. Its subclasses name the
// entities.
class QURootShelfManagedObject : public QUHeaderShelf {
public:
    // Finds the object of exactly `entityName` (sub-entities left out) that
    // is its own root shelf, or makes one. A stored one without a root
    // shelf is taken as its own. Several found is damage to the stored
    // library, repaired as for shelves.
    static QURootShelfManagedObject* loadOrMakeInManagedObjectContext(const QString& entityName,
                                                                      ManagedObjectContext* context);
    template <class T>
    static T* loadOrMakeInManagedObjectContext(ManagedObjectContext* context)
    {
        return dynamic_cast<T*>(loadOrMakeInManagedObjectContext(T::classEntityName(), context));
    }
};
