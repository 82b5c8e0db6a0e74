#pragma once

#include "EndOfEventHook.h"
#include "Error.h"
#include "FetchRequest.h"
#include "ManagedObjectID.h"
#include "ObjectChanges.h"
#include "PredicateSqlTranslator.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <QVariant>

#include <memory>
#include <vector>

class AttributeDescription;
class EntityDescription;
class LongUnitOfWork;
class ManagedObject;
class PersistentStore;
class PersistentStoreCoordinator;
class RelationshipDescription;
class SqliteDatabase;
class SqliteStatement;

// A scratch pad of objects over the coordinator's store, used by one thread.
// The main context writes through the store's own connection; a read
// context has a connection of its own and cannot save.
//
// Changes are gathered and processed once at the end of every event (on the
// main thread), or when processPendingChanges() is called: deletions are
// propagated to relationships and objectsDidChange is emitted with what was
// inserted, changed and deleted since the last processing.
class ManagedObjectContext : public QObject {
    Q_OBJECT

public:
    enum class Connection { Shared, OwnReadConnection };

    // Something holding input not yet given to its objects (a field being
    // typed into).
    class Editor {
    public:
        virtual ~Editor() = default;
        // Hands the pending input to the objects; false when it cannot.
        virtual bool commitEditing() = 0;
    };

    // Error codes of validation at save (Cocoa domain), and the userInfo
    // keys of validation errors.
    static constexpr qint64 ValidationMultipleErrorsError = 1560;
    static constexpr qint64 ValidationMissingMandatoryPropertyError = 1570;
    static constexpr qint64 ValidationRelationshipLacksMinimumCountError = 1580;
    static constexpr qint64 ValidationRelationshipExceedsMaximumCountError = 1590;
    static constexpr qint64 ValidationRelationshipDeniedDeleteError = 1600;
    static inline const QString ValidationObjectErrorKey = QStringLiteral("NSValidationErrorObject");
    static inline const QString ValidationKeyErrorKey = QStringLiteral("NSValidationErrorKey");
    static inline const QString DetailedErrorsKey = QStringLiteral("NSDetailedErrors");

    explicit ManagedObjectContext(PersistentStoreCoordinator* coordinator, Connection connection = Connection::Shared,
                                  QObject* parent = nullptr);
    ~ManagedObjectContext() override;

    PersistentStoreCoordinator* persistentStoreCoordinator() const { return coordinator_; }
    // True for read contexts and contexts on a store opened read-only.
    bool isReadOnly() const;

    // A new object of the entity, registered with a permanent identifier.
    // A programming error (throws std::invalid_argument) for an unknown or
    // abstract entity.
    ManagedObject* insertNewObject(const QString& entityName);
    // Marks the object deleted; it stays readable until after the save and
    // the end of the event.
    virtual void deleteObject(ManagedObject* object);
    // Propagates deletions and announces the changes since the last call.
    virtual void processPendingChanges();
    // Writes every change in one transaction. On failure (validation or
    // the file) nothing is written and the context keeps its changes.
    // While a LongUnitOfWork is open, a save asked for by anyone but the
    // unit waits: it answers true and runs when the unit ends.
    bool save(Error* error = nullptr);
    // A LongUnitOfWork is open on this context.
    bool isInLongUnitOfWork() const { return unit_ != nullptr; }
    bool hasChanges() const;
    // Changes made in this event that processPendingChanges() has not told yet.
    bool hasUnprocessedChanges() const
    {
        return !pendingInserted_.isEmpty() || !pendingUpdated_.isEmpty() || !pendingDeleted_.isEmpty();
    }

    QList<ManagedObject*> insertedObjects() const;
    QList<ManagedObject*> updatedObjects() const;
    QList<ManagedObject*> deletedObjects() const;
    QList<ManagedObject*> registeredObjects() const;

    // The object registered for the identifier, without any fetch.
    ManagedObject* objectRegisteredForID(const ManagedObjectID& id) const;
    // The registered object or a fault for it (no fetch).
    ManagedObject* objectWithID(const ManagedObjectID& id);
    // The object, fetched when needed; nil with an error when it is gone.
    ManagedObject* existingObjectWithID(const ManagedObjectID& id, Error* error = nullptr);
    // Loads the objects of `ids` that are not loaded yet with one query per
    // few hundred rows instead of one per object, so that reading many
    // objects by identifier (an export in batches) does not pay a query
    // each. Identifiers of objects no longer stored are passed over: they
    // stay absent for existingObjectWithID().
    bool prefetchObjectsWithIDs(const QList<ManagedObjectID>& ids, Error* error = nullptr);
    // The same, a few hundred objects at a time between the thread's
    // events, so that what is read next (a sort, the covers) finds the
    // objects loaded rather than reading each alone; for objects just let
    // go of, as the items of a large import.
    void prefetchObjectsWithIDsBetweenEvents(const QList<ManagedObjectID>& ids);
    // Forgets every registered object, unsaved changes included, and frees
    // them: nothing may hold one afterwards. For a context whose objects
    // only its own user sees, such as a worker's read context that lets go
    // of each batch it has read. Not within a long unit of work.
    void reset();

    // Fetches include inserted and changed objects that match and leave out
    // deleted ones.
    QList<ManagedObject*> executeFetchRequest(const FetchRequest& request, Error* error = nullptr);
    // The identifiers of what executeFetchRequest() would answer, in the
    // same order. Without unsaved changes to the entities, with a predicate
    // SQL can answer and sort keys that are stored columns compared plainly,
    // the store lists and orders them without building any object.
    QList<ManagedObjectID> fetchObjectIDs(const FetchRequest& request, Error* error = nullptr);
    // -1 on error.
    qint64 countForFetchRequest(const FetchRequest& request, Error* error = nullptr);

    // Something that reads the objects of a large fetch as the threads of
    // a read in parts (see readRowsInParts()) make them, so that what it
    // works out of them is made beside the fetch rather than by another
    // read of the same rows afterwards.
    class ReadInPartsObserver {
    public:
        virtual ~ReadInPartsObserver() = default;
        // On the context's thread, before the parts begin: whether to be
        // told the objects of this read of `entities` in `parts` parts.
        virtual bool beginRead(const QList<const EntityDescription*>& entities, int parts) = 0;
        // On the thread reading `part`, for each object of its rows in
        // order, while the context's thread waits for the parts; nothing
        // else touches the object meanwhile. Only the object's own stored
        // attributes may be read: nothing that reaches another object or
        // the context (no relationship, no fault, no derived key). Must
        // not throw.
        virtual void readObject(int part, const ManagedObject* object) noexcept = 0;
        // On the context's thread once the parts are done; `read` false
        // when they failed: the objects told are gone then.
        virtual void endRead(bool read) = 0;
    };
    // The one observer of this context's reads in parts (nullptr for none).
    void setReadInPartsObserver(std::shared_ptr<ReadInPartsObserver> observer) { readObserver_ = std::move(observer); }
    const std::shared_ptr<ReadInPartsObserver>& readInPartsObserver() const { return readObserver_; }

    // Turns the object back into a fault; with mergeChanges its unsaved
    // changes are kept instead.
    void refreshObject(ManagedObject* object, bool mergeChanges);

    void objectDidBeginEditing(Editor* editor);
    void objectDidEndEditing(Editor* editor);
    QList<Editor*> editors() const;
    // Asks every registered editor to commit; false when one refuses.
    bool commitEditing();

    // Store metadata of the coordinator's store (written with the next save).
    QVariant metadataValue(const QString& key) const;
    void setMetadataValue(const QVariant& value, const QString& key);

signals:
    void objectsDidChange(const ObjectChanges& changes);
    void didSave(const ObjectChanges& changes);
    // A LongUnitOfWork ended: its saves are in the file when `committed`,
    // else rolled back (the objects it made were announced as deleted
    // first). Emitted before a save that waited for the unit runs.
    void longUnitOfWorkDidEnd(bool committed);

private:
    friend class LongUnitOfWork;
    friend class ManagedObject;

    bool saveNow(Error* error);
    // After the unit's transaction was rolled back: the objects inserted
    // since it began are forgotten (announced as deleted), the others it
    // changed or deleted turn back into faults of what the file holds.
    void forgetLongUnitOfWork();
    // The unit ended, committed or not: a save that waited for it runs now.
    void endLongUnitOfWork(bool committed);

    struct Key {
        const EntityDescription* root;
        qint64 primaryKey;
        bool operator==(const Key& other) const { return root == other.root && primaryKey == other.primaryKey; }
    };
    friend size_t qHash(const Key& key, size_t seed) noexcept { return qHashMulti(seed, key.root, key.primaryKey); }

    SqliteDatabase* connection(Error* error);
    ManagedObject* create(const EntityDescription* entity, qint64 primaryKey);
    // An object of this context not registered yet: made by a thread that
    // reads rows for it (see readRowsInParts()).
    ManagedObject* make(const EntityDescription* entity, qint64 primaryKey) const;
    ManagedObject* registered(const EntityDescription* entity, qint64 primaryKey) const;
    ManagedObject* objectFor(const EntityDescription* entity, qint64 primaryKey);
    void fulfillFault(ManagedObject* object);
    QList<ManagedObject*> loadToMany(const ManagedObject* object, const RelationshipDescription* relationship);
    QVariant loadSeparate(const ManagedObject* object, const AttributeDescription* attribute);
    void noteUpdated(ManagedObject* object);
    void scheduleProcessing();
    void propagateDeletions();
    void forgetDeletedInOneWayRelationships(const QList<ManagedObject*>& deleted);
    Error validate() const;
    void bury(ManagedObject* object);
    void emptyGraveyard();
    QList<const EntityDescription*> fetchEntities(const FetchRequest& request, Error* error) const;
    // The clause that selects the rows the request's predicate holds for;
    // `despiteChanges`: also while there are unsaved changes, as long as
    // none of them can change the answer for an unchanged object (the
    // caller evaluates the changed ones in memory).
    std::optional<PredicateSqlClause> sqlClause(const FetchRequest& request, bool despiteChanges = false) const;
    bool candidates(const FetchRequest& request, QList<ManagedObject*>* result, Error* error);
    // The object of a row selected by the store: registered (a fault is
    // filled from the row) or made from it; `awoken` collects the objects
    // that still need awakeFromFetch().
    ManagedObject* objectFromRow(const EntityDescription* entity, qint64 key, const SqliteStatement& row,
                                 QList<ManagedObject*>* awoken);
    // The rows of a large fetch read in parts on other threads (see
    // PersistentStore::selectRowsInParts()), their objects as
    // objectFromRow() would give them, in key order, handed to `visit`.
    // False when the store read them as one would be better, or could not
    // read them so: nothing was visited nor registered.
    bool readRowsInParts(const QList<const EntityDescription*>& entities, const std::optional<PredicateSqlClause>& clause,
                         QList<ManagedObject*>* awoken, const std::function<void(ManagedObject*)>& visit);
    // fetchObjectIDs() answered by the store alone; nullopt when only the
    // objects can answer.
    std::optional<QList<ManagedObjectID>> storedObjectIDs(const FetchRequest& request, Error* error);

    PersistentStoreCoordinator* coordinator_;
    PersistentStore* store_ = nullptr;
    SqliteDatabase* connection_ = nullptr;
    std::unique_ptr<SqliteDatabase> ownConnection_;
    bool readContext_ = false;
    std::shared_ptr<ReadInPartsObserver> readObserver_;

    QHash<Key, ManagedObject*> registry_;
    QSet<ManagedObject*> inserted_;
    QSet<ManagedObject*> updated_;
    QSet<ManagedObject*> deleted_;
    QSet<ManagedObject*> pendingInserted_;
    QSet<ManagedObject*> pendingUpdated_;
    QSet<ManagedObject*> pendingDeleted_;
    QSet<ManagedObject*> propagated_;
    QList<ManagedObject*> toPropagate_;
    std::vector<ManagedObject*> graveyard_;
    QList<Editor*> editors_;
    EndOfEventHook::Id processingHook_ = 0;
    EndOfEventHook::Id graveyardHook_ = 0;
    bool processing_ = false;
    bool saving_ = false;

    const LongUnitOfWork* unit_ = nullptr;
    // What prefetchObjectsWithIDsBetweenEvents() has still to read.
    QList<ManagedObjectID> laterReads_;
    qsizetype laterReadsDone_ = 0;
    QTimer* laterReader_ = nullptr;
    void readSomeLater();
    bool unitSaving_ = false;
    bool saveWaiting_ = false;
    QSet<ManagedObject*> unitInserted_;
    QSet<ManagedObject*> unitTouched_;
};
