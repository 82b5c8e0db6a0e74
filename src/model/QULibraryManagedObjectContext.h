#pragma once

#include "Error.h"
#include "ManagedObjectContext.h"
#include "UUIDStringMap.h"

#include <QHash>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUuid>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

class EntityDescription;
class LibraryServices;
class ManagedObjectModel;
class PersistentStore;
class QUAbstractManagedObject;
class UserInterface;

// The main-thread context of the library document. It keeps the map from
// UUID string to live object, reads and writes the per-library settings in
// the store's metadata, deletes objects whose required relationships have
// emptied each time pending changes are processed, and owns the one save
// path, processPendingChangesAndSave(), refused while a field is being
// edited and ending in a critical alert when a save fails.
class QULibraryManagedObjectContext : public ManagedObjectContext {
    Q_OBJECT

public:
    using ExitAction = std::function<void(int status)>;

    QULibraryManagedObjectContext(LibraryServices* document, PersistentStoreCoordinator* coordinator,
                                  QObject* parent = nullptr);
    ~QULibraryManagedObjectContext() override;

    // The library's model, built once per process.
    static std::shared_ptr<const ManagedObjectModel> managedObjectModel();

    // What the model needs of the document that owns this context; null
    // for a context without a document (tools, some tests).
    LibraryServices* libraryDocument() const { return document_; }
    void setServices(LibraryServices* services) { document_ = services; }
    PersistentStore* sqlPersistentStore() const { return sqlPersistentStore_; }

    // Lookup by UUID through the map; a miss fetches and maps what it
    // finds (a miss is never remembered).
    QUAbstractManagedObject* managedObjectWithUUIDString(const QString& uuidString, const EntityDescription* entity);
    QUAbstractManagedObject* managedObjectWithUUIDString(const QString& uuidString, const QString& entityName);
    template <class T>
    T* managedObjectWithUUIDString(const QString& uuidString)
    {
        return dynamic_cast<T*>(managedObjectWithUUIDString(uuidString, T::classEntityName()));
    }
    const UUIDStringMap& uuidStringsToManagedObjects() const
    {
        registerFetchedUUIDs();
        return uuidMap_;
    }

    void deleteObject(ManagedObject* object) override;

    // Per-library settings; a nil value removes the key. Setting saves.
    QVariant objectForMetadataKey(const QString& key) const;
    void setObjectForMetadataKey(const QVariant& object, const QString& key);
    QString uuidString() const;
    QUuid uuid() const;

    // One save once the current event has been handled, however often it
    // is asked for during the event.
    void scheduleWriteDataAfterSlightDelay();
    // Refused (false, logged) while an editor is active; otherwise
    // processes pending changes and saves. True when saved.
    //
    // A failed save answers false at once and begins a failure episode,
    // which lasts until a save goes through again. Its first failure is
    // dealt with once the current event is over: the document may take it
    // over (a damaged library file is offered for repair), else the
    // critical alert is shown. While that happens saves pause (they answer
    // false and keep the changes); they resume afterwards, and later
    // failures of the same episode are only logged, so a failing library
    // raises one alert, never a nested storm of them. A read-only library
    // is never saved: false, and the changes stay in memory.
    bool processPendingChangesAndSave();
    // Why the changes pending here are not saved: the error of the last
    // save, when it failed (the library cannot be written, or is open
    // read-only). Null when nothing is pending or the last save went
    // through. Callers that answer someone (a script) pass it on.
    Error unsavedChangesError() const;
    // From a failed save until the next successful one.
    bool isInFailureEpisode() const { return failureEpisode_; }
    // Whether saves are paused while the first failure of an episode is
    // being dealt with.
    bool areSavesPaused() const { return savesPaused_; }
    // Pauses saves, or lets them go on, while the document deals with its
    // library file (a damaged file waits for its repair); the changes wait
    // in the context meanwhile.
    void setSavesPaused(bool paused) { savesPaused_ = paused; }
    // Saves asked for while a batch lives are made once, when the outermost
    // batch ends, so that one event (a scan, a lookup's answer, a command)
    // writes the library once however many steps it takes. Inside a batch
    // processPendingChangesAndSave() only processes pending changes and
    // answers true; a failed save at the end is presented as usual.
    class SaveBatch {
    public:
        explicit SaveBatch(QULibraryManagedObjectContext* context);
        ~SaveBatch();
        SaveBatch(const SaveBatch&) = delete;
        SaveBatch& operator=(const SaveBatch&) = delete;

    private:
        QPointer<QULibraryManagedObjectContext> context_;
    };

    // Commits the editors' input and saves whatever it can, without alert.
    void processPendingChangesAndSaveForClosing();

    // Processing with automatic deletion of objects whose required
    // relationships have emptied, repeated until nothing more goes.
    void processPendingChanges() override;

    // The alert's Quit ends the process through this (std::exit by default).
    void setExitAction(ExitAction action);
    const ExitAction& exitAction() const { return exitAction_; }

protected:
    // The fetch behind a missed UUID lookup.
    virtual QList<ManagedObject*> fetchObjectsWithUUIDString(const QString& uuidString, const EntityDescription* entity,
                                                             Error* error);

private:
    friend class QUAbstractManagedObject;

    QUAbstractManagedObject* mappedObject(const QString& uuidString) const
    {
        registerFetchedUUIDs();
        return uuidMap_.value(uuidString);
    }
    void mapUUID(const QString& uuidString, QUAbstractManagedObject* object)
    {
        registerFetchedUUIDs();
        uuidMap_.insert(uuidString, object);
    }
    // Maps `uuidString` to `object` unless another object has it: answers
    // that one (see UUIDStringMap::insertIfAbsent()).
    QUAbstractManagedObject* mapUUIDUnlessMapped(const QString& uuidString, QUAbstractManagedObject* object)
    {
        registerFetchedUUIDs();
        return uuidMap_.insertIfAbsent(uuidString, object);
    }
    // A fetched object's UUID joins the map when the map is next used, not
    // while the rows are read: opening a large library reads every item,
    // and most of them are never looked up by UUID.
    void registerUUIDWhenNeeded(QUAbstractManagedObject* object) { fetchedUnregistered_.push_back(object); }
    void registerFetchedUUIDs() const;
    // Forgets the entry only when it is `object`'s.
    void unmapUUID(const QString& uuidString, const QUAbstractManagedObject* object);
    // Several objects hold `uuidString`: the one with the lowest primary key
    // keeps it, the others get new UUIDs. Returns the keeper.
    QUAbstractManagedObject* repairDuplicateUUID(const QString& uuidString, QList<QUAbstractManagedObject*> holders);
    // Objects read with something to mend: mended before the next
    // processing of pending changes, at the latest at the end of the event.
    void scheduleRepair(QUAbstractManagedObject* object);
    void applyRepairs();
    // Deals with the first failure of an episode: the document's way, or
    // the critical alert; then saves resume.
    void dealWithFailedSave();

    LibraryServices* document_;
    PersistentStore* sqlPersistentStore_ = nullptr;
    UUIDStringMap uuidMap_;
    // Fetched objects whose UUIDs are not in the map yet. Every way an
    // object leaves (deletion, turning into a fault) goes through the map
    // first, which empties this list.
    mutable std::vector<QUAbstractManagedObject*> fetchedUnregistered_;
    QTimer delayedSave_;
    ExitAction exitAction_;
    bool isProcessingPendingChanges_ = false;
    int batchDepth_ = 0;
    bool batchWantsSave_ = false;
    Error lastSaveError_;
    bool failureEpisode_ = false;
    bool savesPaused_ = false;
    bool readOnlyLogged_ = false;
    QList<QUAbstractManagedObject*> repairs_;
    quint64 repairHook_ = 0;
};
