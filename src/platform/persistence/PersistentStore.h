#pragma once

#include "Error.h"
#include "SqliteDatabase.h"
#include "SqliteStatementBatch.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

class AttributeDescription;
class EntityDescription;
class ManagedObject;
class ManagedObjectModel;
class RelationshipDescription;

// One SQLite database holding the objects of a model version: a table per
// root entity with an entity column, join tables for to-many relationships
// without a to-one inverse, a table per separately stored attribute, the
// primary-key counters and the metadata (a property list). Opened and owned
// by a PersistentStoreCoordinator.
class PersistentStore {
public:
    enum class Type { Sqlite, InMemory };

    // Metadata keys the store keeps itself.
    static inline const QString UUIDKey = QStringLiteral("StoreUUID");
    static inline const QString TypeKey = QStringLiteral("StoreType");
    static inline const QString ModelVersionHashKey = QStringLiteral("StoreModelVersionHash");
    static inline const QString ModelVersionIdentifierKey = QStringLiteral("StoreModelVersionIdentifier");

    // Error codes of opening (Cocoa domain).
    static constexpr qint64 IncompatibleSchemaError = 134020;  // written by a model we do not know
    static constexpr qint64 IncompatibleVersionHashError = 134100;  // an older known model: upgrade
    static constexpr qint64 OpenError = 134080;
    static constexpr qint64 SaveError = 134030;
    static constexpr qint64 OperationError = 134070;
    // userInfo key of IncompatibleVersionHashError: the identifier of the
    // known model version that wrote the file.
    static inline const QString SourceModelVersionKey = QStringLiteral("sourceModelVersionIdentifier");

    struct Options {
        bool readOnly = false;
        // Older model versions this program knows; a file written by one of
        // them gives IncompatibleVersionHashError (upgrade it), any other
        // unknown version IncompatibleSchemaError.
        QList<std::shared_ptr<const ManagedObjectModel>> knownModels;
        // Metadata a file created by this open starts with. It is written in
        // the transaction that creates the file, so no crash can leave a new
        // file without it; an existing file ignores it.
        QVariantMap newFileMetadata;
        // How long a statement on any of the store's connections waits for
        // another process's lock before it fails as busy. A program that
        // only reads beside the running application answers sooner.
        int busyTimeoutMs = 5000;
    };

    ~PersistentStore();
    PersistentStore(const PersistentStore&) = delete;
    PersistentStore& operator=(const PersistentStore&) = delete;

    Type type() const { return type_; }
    const QString& path() const { return path_; }
    // The store's UUID, upper-case, as kept under UUIDKey.
    const QString& identifier() const { return identifier_; }
    bool isReadOnly() const { return readOnly_; }
    const ManagedObjectModel* model() const { return model_.get(); }

    // The metadata as last saved plus unsaved changes. Setting keeps the
    // store's own keys; the change reaches the file with the next save.
    QVariantMap metadata() const;
    void setMetadata(const QVariantMap& metadata);
    bool hasUnsavedMetadata() const;

    // How many transactions of saves this store has committed to its file
    // since it was opened: one per successful save that had anything to
    // write. Tests and benchmarks use it to count the writes a piece of
    // work costs.
    qint64 commitCount() const { return commitCount_.load(std::memory_order_relaxed); }
    // How many fetches read their rows in parts (see selectRowsInParts()).
    qint64 partedReadCount() const { return partedReadCount_.load(std::memory_order_relaxed); }

    // The WHERE clause of the store's queries (rows aliased t0) for the
    // objects of `entities` (one root table) and an extra condition.
    QString whereClause(const QList<const EntityDescription*>& entities, const QString& where,
                        bool whereSelectsThroughIndexes = false) const;

    // A read of many rows in parts (see selectRowsInParts()).
    struct PartedReading {
        // A read is split only when each part has at least this many rows
        // of the table's key range to read.
        qint64 leastRowsPerPart = 4096;
        // At most this many parts; 0: as many as the machine runs threads
        // at once but one, two to four (see PersistentStoreParts.cpp).
        int mostParts = 0;
    };
    static PartedReading partedReading();
    // Whether a read of `rows` rows of one table may come in parts: they
    // fill two parts at least, and there are threads for two. (Whether it
    // does depends on how SQLite finds them too.)
    static bool mayReadInParts(qint64 rows);
    // Tests make small reads come in parts with it.
    static void setPartedReading(const PartedReading& reading);

    // Reads a library file's metadata without opening it as a store; a
    // file that is not one of ours gives an error.
    static std::optional<QVariantMap> metadataForFile(const QString& path, Error* error = nullptr);

private:
    friend class LongUnitOfWork;
    friend class ManagedObjectContext;
    friend class PersistentStoreCoordinator;
    friend class MigrationManager;
    friend class StoreSqlResolver;

    struct Table {
        const EntityDescription* root = nullptr;
        QString name;
        QStringList columns;  // after Z_PK and Z_ENT
        QString selectAll;  // SELECT t0.Z_PK, t0.Z_ENT, t0.columns FROM table AS t0
        QString insertRow;  // every column, keys first
        QString updateRow;  // every column but the keys, then Z_PK
    };
    struct EntityColumns {
        int table = -1;
        std::vector<int> attributeColumn;  // per attribute slot, -1 when not in the row
        std::vector<int> toOneColumn;  // per to-one slot: key column, entity column follows
    };
    struct JoinTable {
        QString name;
        const RelationshipDescription* owner = nullptr;  // the side whose objects are Z_SRC
    };

    PersistentStore() = default;

    // Takes over the metadata of the store this one replaces (an upgrade):
    // its identifier and every key but the type and the model version,
    // which stay this store's own. Written with the next save.
    void carryOverMetadata(const QVariantMap& earlier);

    static std::unique_ptr<PersistentStore> open(std::shared_ptr<const ManagedObjectModel> model, Type type,
                                                 const QString& path, const Options& options, Error* error);
    bool createSchema(const QVariantMap& newFileMetadata, Error* error);
    bool readMetadataAndCounters(Error* error);
    void buildLayout();
    std::unique_ptr<SqliteDatabase> openConnection(bool readOnly, Error* error) const;
    // The connection of the main context's reads and of every save. While
    // an outer commit runs on a worker it is the worker's: this waits for
    // the commit to be done with it.
    SqliteDatabase* primaryConnection() const;
    // The primary connection for save(), which waits for the unit's
    // earlier writes itself, and only when it must.
    SqliteDatabase* savingConnection() const;
    QString connectionPath() const;

    const Table& tableFor(const EntityDescription* entity) const;
    const EntityColumns& columnsFor(const EntityDescription* entity) const;
    const JoinTable* joinTableFor(const RelationshipDescription* relationship) const;
    static QString separateTableName(const AttributeDescription* attribute);

    qint64 allocatePrimaryKey(const EntityDescription* entity);

    // The order selectRows visits its rows in: as SQLite finds them best
    // (through an index, in that index's order), or by key through none
    // of the table's indexes (a part of a read in parts, which a key range
    // bounds: an index of the condition would read the rows of every part).
    enum class RowOrder { AsFound, ByKeyWithoutIndexes };
    // Runs a SELECT of whole rows of `entities` (all in one root table);
    // `where` may add a condition with `?` placeholders bound to `bindings`.
    // `whereSelectsThroughIndexes`: see PredicateSqlClause.
    bool selectRows(
        SqliteDatabase* connection, const QList<const EntityDescription*>& entities, const QString& where,
        const QVariantList& bindings,
        const std::function<void(const EntityDescription* entity, qint64 key, const SqliteStatement& row)>& visit,
        Error* error, bool whereSelectsThroughIndexes = false, RowOrder order = RowOrder::AsFound) const;

    // Visits, in key order, the rows selectRows would, read in parts by
    // key range, each on a thread and a read connection of its own that
    // sees the state `connection` sees. `begin` is told the number of
    // parts first, on this thread, and whether selectRows would give the
    // rows entity by entity (in the order of the entities' numbers, each
    // in key order: read through the entity index) rather than in key
    // order: the caller puts them so. `visit` then runs on the part's
    // thread with the part's number, parts being numbered in key order,
    // while `meanwhile`, when given, runs on this thread, told about how
    // many rows the parts read. False when the read is not worth splitting
    // (a small table, a condition an index answers for a few rows), cannot
    // be split (a connection of this thread's transaction, a memory store)
    // or failed: the caller then reads as one, and drops what the parts
    // visited.
    bool selectRowsInParts(
        SqliteDatabase* connection, const QList<const EntityDescription*>& entities, const QString& where,
        const QVariantList& bindings, const std::function<void(int parts, bool entityByEntity)>& begin,
        const std::function<void(int part, const EntityDescription* entity, qint64 key, const SqliteStatement& row)>&
            visit,
        bool whereSelectsThroughIndexes = false, const std::function<void(qint64 rows)>& meanwhile = {}) const;
    // One column of an ORDER BY: an attribute's column and its direction.
    struct ColumnOrder {
        QString attribute;
        bool ascending = true;
    };
    // The keys and entities of the rows selectRows would visit, ordered by
    // `order` and then by key.
    bool selectOrderedKeys(SqliteDatabase* connection, const QList<const EntityDescription*>& entities,
                           const QString& where, const QVariantList& bindings, const QList<ColumnOrder>& order,
                           const std::function<void(const EntityDescription* entity, qint64 key)>& visit, Error* error,
                           bool whereSelectsThroughIndexes = false) const;
    // Copies a row selected by selectRows into the object's values.
    void readRow(ManagedObject* object, const SqliteStatement& row) const;
    // The keys and entities of a to-many relationship's destinations.
    bool selectToMany(SqliteDatabase* connection, const ManagedObject* object,
                      const RelationshipDescription* relationship,
                      QList<QPair<const EntityDescription*, qint64>>* result, Error* error) const;
    bool selectSeparate(SqliteDatabase* connection, const ManagedObject* object, const AttributeDescription* attribute,
                        QVariant* value, Error* error) const;
    bool countRows(SqliteDatabase* connection, const QList<const EntityDescription*>& entities, const QString& where,
                   const QVariantList& bindings, qint64* count, Error* error,
                   bool whereSelectsThroughIndexes = false) const;

    struct SaveSet {
        QList<ManagedObject*> inserted;
        QList<ManagedObject*> updated;
        QList<ManagedObject*> deleted;
    };
    // Writes everything in one transaction; on failure the file is left as
    // it was and nothing in memory is marked saved.
    //
    // Inside a long unit of work the file sees nothing before the unit's
    // commit, so the save only notes its rows down on this thread and a
    // worker writes them, as one savepoint of the unit, while this thread
    // goes on (SQLite's own work is most of a large import's). The next
    // save, the commit, the rollback and every other use of the primary
    // connection (primaryConnection()) wait for that worker first. A write
    // that fails there is reported by the next save or by the commit
    // (commitOuterTransaction(), startOuterCommit()), and from then on
    // every save of the unit fails: it can only be rolled back.
    bool save(SqliteDatabase* connection, const SaveSet& changes, Error* error);
    // Waits for the unit's writes on the worker; false, with why, when one
    // of them failed.
    bool finishDeferredWrites(Error* error);
    void waitForDeferredWrites() const;

    // The steps of save(), each run inside its transaction. On false the
    // connection's lastError() says what SQLite refused. `Db` is the
    // connection, or a SqliteStatementBatch noting the writes down for a
    // worker (see save()).
    template <class Db>
    bool writeObjects(Db& db, const SaveSet& changes) const;
    template <class Db>
    bool writeRow(Db& db, const ManagedObject* object, bool insert) const;
    template <class Db>
    bool writeSeparateAttributes(Db& db, const ManagedObject* object, bool insert) const;
    template <class Db>
    bool writeJoins(Db& db, const ManagedObject* object) const;
    template <class Db>
    bool removeRow(Db& db, const ManagedObject* object) const;
    // The store's own rows that changed since the last save: the metadata
    // (empty when unchanged) and the primary-key counters that moved.
    struct Bookkeeping {
        QVariantMap metadata;
        QHash<const EntityDescription*, qint64> counters;
    };
    Bookkeeping unsavedBookkeeping() const;
    template <class Db>
    bool writeBookkeeping(Db& db, const Bookkeeping& bookkeeping, const QByteArray& metadataPlist) const;
    // After the commit: what was written counts as saved.
    void noteSaved(const Bookkeeping& saved);

    // The outer transaction of a long unit of work on the primary
    // connection: the saves inside it become savepoints, and the file sees
    // all of them at the commit or none. Rolling back also puts the
    // metadata and the key counters back as they were at the begin, so the
    // next save writes them again.
    bool beginOuterTransaction(Error* error);
    bool commitOuterTransaction(Error* error);
    void rollbackOuterTransaction();
    // The outer transaction's COMMIT on a worker. SQLite seals a unit's log
    // at its commit, reading back every page the unit wrote: after a large
    // import that takes longer than the window may wait. Until the worker
    // is done, nothing else uses the primary connection (see
    // primaryConnection()), so no read on the main thread meets the commit
    // half made. `committed` runs on the worker once COMMIT has returned;
    // finishOuterCommit() then ends the transaction on the main thread,
    // as commitOuterTransaction() would have. False when no outer
    // transaction is open or its commit was started already, and, with
    // why, when one of the unit's writes failed (the caller rolls back).
    bool startOuterCommit(std::function<void()> committed, Error* error = nullptr);
    bool finishOuterCommit(Error* error);
    // What follows COMMIT: the transaction ends, or is rolled back when
    // the COMMIT failed.
    bool endOuterCommit(bool committed, Error* error);
    void waitForOuterCommit() const;
    // The connection's settings of outside long units of work again.
    void restoreAfterOuterTransaction();
    bool isInOuterTransaction() const { return outer_.has_value(); }

    // Binds the object's column values (the columns after Z_PK and Z_ENT)
    // from the parameter `firstParameter` on; false when one does not bind.
    template <class Statement>
    bool bindRowValues(Statement& statement, const ManagedObject* object, int firstParameter) const;
    // Key and entity number of a to-one destination; {0, 0} for none.
    static QPair<qint64, int> toOneTarget(const ManagedObject* object, size_t slot);
    static QVariant storedForm(const AttributeDescription* attribute, const QVariant& value);
    // Binds storedForm(attribute, value), which must not be nil.
    template <class Statement>
    static bool bindStoredForm(Statement& statement, int parameter, const AttributeDescription* attribute,
                               const QVariant& value);

    std::shared_ptr<const ManagedObjectModel> model_;
    Type type_ = Type::Sqlite;
    QString path_;
    QString memoryName_;
    QString identifier_;
    bool readOnly_ = false;
    int busyTimeoutMs_ = 5000;
    std::unique_ptr<SqliteDatabase> primary_;

    std::vector<Table> tables_;
    QHash<const EntityDescription*, EntityColumns> entityColumns_;
    QHash<const RelationshipDescription*, JoinTable> joinTables_;

    // Copies what the write-ahead log holds into the file on a worker, once
    // the log has grown, instead of inside the save that made it grow.
    // `evenIfShort`: the log must reach the disk soon whatever its length
    // (a commit that did not wait for it).
    void checkpointWhenTheLogIsLong(bool evenIfShort = false);
    std::unique_ptr<QThreadPool> checkpointer_;
    std::atomic<bool> checkpointRunning_ = false;
    std::atomic<bool> checkpointWanted_ = false;  // asked for since the running one began

    mutable QMutex mutex_;  // metadata and counters: read contexts on other threads ask too
    QVariantMap metadata_;
    bool metadataDirty_ = false;
    QHash<const EntityDescription*, qint64> nextKey_;
    QHash<const EntityDescription*, qint64> savedKey_;
    std::atomic<qint64> commitCount_ = 0;
    mutable std::atomic<qint64> partedReadCount_ = 0;

    struct OuterSnapshot {
        QVariantMap metadata;
        bool metadataDirty = false;
        QHash<const EntityDescription*, qint64> savedKey;
    };
    std::optional<OuterSnapshot> outer_;
    // Started and joined on the main thread only.
    mutable std::thread outerCommitter_;
    bool outerCommitStarted_ = false;
    // The main connection's cache has its saving size (see save()).
    bool savingCache_ = false;
    bool outerCommitSucceeded_ = false;  // set by the worker, read once it is joined
    // The worker writing the last save of a long unit (see save()): started
    // and joined on the main thread only; the failure is the worker's until
    // it is joined.
    mutable std::thread deferredWriter_;
    // The rows that worker writes, emptied by it once written; and the
    // batch before, whose room the next save notes its rows in. Touched
    // by the main thread only while no worker runs.
    SqliteStatementBatch writingBatch_;
    SqliteStatementBatch spareBatch_;
    bool deferredWriteFailed_ = false;
    Error deferredWriteError_;
};
