#pragma once

#include "PersistentStoreCoordinator.h"

#include <QString>

#include <memory>

class ManagedObjectModel;

// The coordinator of the library's one store. Besides the main-thread
// library context it gives every background thread that asks a read
// context of its own (kept per thread and per coordinator), so that code
// off the main thread reads the library without touching main-thread
// objects; such code passes object identifiers between threads, never
// objects.
class QUPersistentStoreCoordinator : public PersistentStoreCoordinator {
public:
    // On the library's model.
    QUPersistentStoreCoordinator();
    explicit QUPersistentStoreCoordinator(std::shared_ptr<const ManagedObjectModel> model);
    ~QUPersistentStoreCoordinator() override;

    // The name under which this coordinator's context is kept per thread.
    QString managedObjectContextInThreadDictionaryKey() const;
};
