/*
 * Removes an object that has lost something it requires: the required relationships are checked in
 * turn and the first empty one deletes the object. QULibraryManagedObjectContext calls this for
 * changed objects on each pass of processPendingChanges().
 */
#include "QULibraryManagedContextExtras.h"

#include "EntityDescription.h"
#include "ManagedObject.h"
#include "ManagedObjectContext.h"
#include "RelationshipDescription.h"

namespace QULibraryManagedContextExtras {

bool deleteYourselfNeededDuringProcessPendingChanges(ManagedObject* object)
{
    // An object already deleted gives false, which lets the caller's loop come to an end.
    if (!object || object->isDeleted() || !object->managedObjectContext())
        return false;
    for (const RelationshipDescription* relationship : object->entity()->relationships()) {
        if (relationship->isOptional())
            continue;
        bool emptied = false;
        if (relationship->isToMany()) {
            // A required relationship with a minimum of 0 still needs one object.
            const int minimum = qMax(relationship->minimumCount(), 1);
            emptied = object->toMany(relationship->name()).size() < minimum;
        } else {
            emptied = object->toOne(relationship->name()) == nullptr;
        }
        if (emptied) {
            object->managedObjectContext()->deleteObject(object);
            return true;
        }
    }
    return false;
}

}  // namespace QULibraryManagedContextExtras
