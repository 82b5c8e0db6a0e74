#pragma once

class ManagedObject;

namespace QULibraryManagedContextExtras {

// Deletes `object` when one of its required relationships has emptied (nil,
// or fewer objects than its minimum count). True when it deleted it.
bool deleteYourselfNeededDuringProcessPendingChanges(ManagedObject* object);

}  // namespace QULibraryManagedContextExtras
