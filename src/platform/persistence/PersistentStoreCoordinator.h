#pragma once

#include "Error.h"
#include "ManagedObjectID.h"
#include "PersistentStore.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <memory>
#include <optional>

class ManagedObjectContext;
class ManagedObjectModel;

// Joins a model version to its store, turns identifier URIs back into
// identifiers, and hands each background thread a read context of its own
// on a connection of its own.
class PersistentStoreCoordinator {
public:
    using StoreOptions = PersistentStore::Options;

    explicit PersistentStoreCoordinator(std::shared_ptr<const ManagedObjectModel> model);
    virtual ~PersistentStoreCoordinator();
    PersistentStoreCoordinator(const PersistentStoreCoordinator&) = delete;
    PersistentStoreCoordinator& operator=(const PersistentStoreCoordinator&) = delete;

    const ManagedObjectModel* managedObjectModel() const { return model_.get(); }
    std::shared_ptr<const ManagedObjectModel> sharedModel() const { return model_; }

    // Opens (or, when missing and not read-only, creates) the store. A
    // coordinator holds one store. A damaged, foreign or cut-short file is
    // refused with an error and left untouched, as is a file of a model
    // version we do not know.
    PersistentStore* addPersistentStore(PersistentStore::Type type, const QString& path,
                                        const StoreOptions& options = {}, Error* error = nullptr);
    PersistentStore* persistentStore() const { return store_.get(); }
    QList<PersistentStore*> persistentStores() const;

    static std::optional<QVariantMap> metadataForPersistentStoreAtPath(const QString& path, Error* error = nullptr);

    // Strict: only the form ManagedObjectID writes, for this coordinator's
    // store and a concrete entity of its model; anything else gives a null
    // identifier.
    ManagedObjectID managedObjectIDForURIRepresentation(const QString& uri) const;
    ManagedObjectID managedObjectIDForURIRepresentation(const QUrl& uri) const;

    // The calling thread's read context for this coordinator, made on first
    // request. It lives until the thread ends or releaseAllBackgroundThreads().
    ManagedObjectContext* managedObjectContextForCurrentBackgroundThread();
    void releaseAllBackgroundThreads();

private:
    friend struct PerThreadContexts;

    std::shared_ptr<const ManagedObjectModel> model_;
    std::unique_ptr<PersistentStore> store_;
    QSet<void*> threads_;  // guarded by the per-thread registry's lock
};
