#include "PersistentStore.h"

#include "AttributeDescription.h"
#include "EntityDescription.h"
#include "ManagedObject.h"
#include "ManagedObjectModel.h"
#include "PersistenceLogging.h"
#include "PredicateSqlTranslator.h"
#include "PropertyList.h"
#include "RelationshipDescription.h"
#include "SqliteStatementBatch.h"
#include "SqliteTransaction.h"
#include "StoredCell.h"
#include "VariantValues.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

Error openError(qint64 code, const QString& path, const QString& description, const QString& reason = {})
{
    Error error = Error::make(Error::CocoaErrorDomain, code, description, reason);
    if (!path.isEmpty())
        error.setUserInfoValue(Error::FilePathErrorKey, path);
    return error;
}

void setError(Error* target, const Error& error)
{
    if (target)
        *target = error;
}

quint32 bigEndian32(const QByteArray& bytes, int offset)
{
    return (quint32(quint8(bytes[offset])) << 24) | (quint32(quint8(bytes[offset + 1])) << 16)
        | (quint32(quint8(bytes[offset + 2])) << 8) | quint32(quint8(bytes[offset + 3]));
}

// Looks at the file before SQLite does, so that a foreign or cut-short
// file is refused without SQLite touching it.
bool checkDatabaseFile(const QString& path, Error* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // Only a refused permission is called one: a folder in the file's
        // place, say, is not something the user fixes with permissions.
        const qint64 code = !file.exists()                  ? Error::FileReadNoSuchFileError
            : file.error() == QFileDevice::PermissionsError ? Error::FileReadNoPermissionError
                                                            : Error::FileReadUnknownError;
        setError(error,
                 openError(code, path, QStringLiteral("The library file could not be opened."), file.errorString()));
        return false;
    }
    const QByteArray header = file.read(100);
    const qint64 size = file.size();
    const QString notOurs = QStringLiteral("The file is not a library file or is damaged.");
    if (header.size() < 100 || !header.startsWith(QByteArrayLiteral("SQLite format 3\0"))) {
        setError(error,
                 openError(Error::FileReadCorruptFileError, path, notOurs,
                           QStringLiteral("The file is not an SQLite database.")));
        return false;
    }
    quint32 pageSize = (quint32(quint8(header[16])) << 8) | quint32(quint8(header[17]));
    if (pageSize == 1)
        pageSize = 65536;
    if (pageSize < 512 || (pageSize & (pageSize - 1)) != 0) {
        setError(error,
                 openError(Error::FileReadCorruptFileError, path, notOurs,
                           QStringLiteral("The database header is damaged.")));
        return false;
    }
    const quint32 pages = bigEndian32(header, 28);
    const bool pagesValid = pages != 0 && bigEndian32(header, 92) == bigEndian32(header, 24);
    if (size % pageSize != 0 || (pagesValid && size < qint64(pages) * pageSize)) {
        setError(error,
                 openError(Error::FileReadCorruptFileError, path, notOurs,
                           QStringLiteral("The database file is shorter than its header says.")));
        return false;
    }
    return true;
}

// A failed read: a damaged file says so, anything else is an operation error.
Error readError(const SqliteDatabase& connection)
{
    const SqliteError& failure = connection.lastError();
    return failure.toError(Error::CocoaErrorDomain,
                           failure.isCorruption() ? qint64(Error::FileReadCorruptFileError)
                                                  : PersistentStore::OperationError,
                           QStringLiteral("The library could not be read."));
}

// A failed read while opening: only damage is called damage. A lock held
// by another program, a full disk or a refused permission keep SQLite's
// code, so that the user is told what it really is.
Error openReadError(const SqliteDatabase& connection, const QString& description)
{
    const SqliteError& failure = connection.lastError();
    return failure.isCorruption()
        ? failure.toError(Error::CocoaErrorDomain, Error::FileReadCorruptFileError, description)
        : failure.toError(Error::CocoaErrorDomain, PersistentStore::OpenError,
                          QStringLiteral("The library file could not be opened."));
}

// A statement from the connection's cache; a failure to prepare it is a
// failed read.
SqliteStatement cachedStatement(SqliteDatabase& connection, const QString& sql, Error* error)
{
    SqliteStatement statement = connection.prepareCached(sql);
    if (!statement)
        setError(error, readError(connection));
    return statement;
}

// Runs a SELECT whose first columns are Z_PK and Z_ENT and visits its rows
// of `entities`.
bool visitRows(SqliteDatabase& connection, const QString& sql, const QList<const EntityDescription*>& entities,
               const QVariantList& bindings,
               const std::function<void(const EntityDescription*, qint64, const SqliteStatement&)>& visit, Error* error)
{
    QHash<int, const EntityDescription*> wanted;
    for (const EntityDescription* entity : entities)
        wanted.insert(entity->entityId(), entity);
    SqliteStatement statement = cachedStatement(connection, sql, error);
    if (!statement)
        return false;
    PredicateSqlTranslator::bind(statement, bindings);
    SqliteStatement::StepResult step;
    while ((step = statement.step()) == SqliteStatement::Row) {
        if (const EntityDescription* entity = wanted.value(int(statement.int64Column(1)), nullptr))
            visit(entity, statement.int64Column(0), statement);
    }
    if (step != SqliteStatement::Done) {
        setError(error, readError(connection));
        return false;
    }
    return true;
}

// Opens a connection to the library file (or memory database); a failure
// is an OpenError naming the file.
bool openConnectionTo(SqliteDatabase& connection, const QString& name, SqliteDatabase::Access access, bool uri,
                      int busyTimeoutMs, Error* error)
{
    SqliteDatabase::OpenOptions options;
    options.access = access;
    options.uri = uri;
    options.busyTimeoutMs = busyTimeoutMs;
    if (connection.open(name, options))
        return true;
    setError(error,
             connection.lastError().toError(Error::CocoaErrorDomain, PersistentStore::OpenError,
                                            QStringLiteral("The library file could not be opened.")));
    return false;
}

// Past this size of the write-ahead log (SQLite's own default of a thousand
// pages) its content is copied into the file.
constexpr qint64 CheckpointLogBytes = qint64{4} * 1024 * 1024;

// The page cache of the main connection, in KiB (see useWriteAheadLog()).
constexpr int CacheKilobytes = 32 * 1024;
// ... and while a long unit of work is open. Its savepoints leave the
// pages they change in the cache until the unit commits: a cache too small
// for them writes them into the log and back at every savepoint, each time
// the unit touches them again (the random keys of new rows reach every
// page of their indexes), and has the commit read the whole log back to
// seal it. The pages are taken only as the unit changes them, and given
// back when it ends; a unit larger still spills what does not fit.
constexpr int LongUnitCacheKilobytes = 256 * 1024;
// ... and until the first save: opening a large library reads every
// item's row once, and a cache of the saving size would keep those pages
// for as long as the library stays open, though nothing reads them twice
// and the system keeps the file's pages anyway.
constexpr int ReadingCacheKilobytes = 2 * 1024;

QString cacheSizePragma(int kilobytes)
{
    return QStringLiteral("PRAGMA cache_size=-%1").arg(kilobytes);
}

// Write-ahead logging, and every save on the disk before it returns: a
// commit waits for the log to reach the disk (synchronous=FULL), so a save
// that succeeded survives a crash of the program or of the system. The
// log is copied into the file on a worker instead of by the save that
// made it long (wal_autocheckpoint=0). From the first save on, the cache
// holds the pages a save of many rows touches: with SQLite's default of
// 2 MiB such a save writes pages out and reads them back half way. (32 MiB:
// the connection lives as long as the library is open, and the window's
// memory is counted; before any save, reads alone need no more than the
// default.)
// Temporary data stays in memory: a save inside a long unit of work is a
// savepoint, whose journal of the pages it changes would otherwise go
// through a temporary file each time.
bool useWriteAheadLog(SqliteDatabase& connection, const QString& path, Error* error)
{
    if (connection.exec(QStringLiteral("PRAGMA journal_mode=WAL"))
        && connection.exec(QStringLiteral("PRAGMA synchronous=FULL"))
        && connection.exec(QStringLiteral("PRAGMA wal_autocheckpoint=0"))
        && connection.exec(cacheSizePragma(ReadingCacheKilobytes))
        && connection.exec(QStringLiteral("PRAGMA temp_store=MEMORY")))
        return true;
    setError(error, openReadError(connection, QStringLiteral("The library file could not be opened.")));
    if (error && !error->userInfo().contains(Error::FilePathErrorKey))
        error->setUserInfoValue(Error::FilePathErrorKey, path);
    return false;
}

QString columnType(AttributeDescription::Type type)
{
    switch (type) {
    case AttributeDescription::Type::Integer16:
    case AttributeDescription::Type::Integer32:
    case AttributeDescription::Type::Integer64:
    case AttributeDescription::Type::Boolean:
        return QStringLiteral("INTEGER");
    case AttributeDescription::Type::Decimal:
    case AttributeDescription::Type::Double:
    case AttributeDescription::Type::Float:
    case AttributeDescription::Type::Date:
        return QStringLiteral("REAL");
    case AttributeDescription::Type::String:
    case AttributeDescription::Type::Vector4:
        return QStringLiteral("TEXT");
    case AttributeDescription::Type::Binary:
        return QStringLiteral("BLOB");
    }
    return {};
}

std::optional<QVariantMap> readMetadataRow(SqliteDatabase& connection, const QString& path, Error* error)
{
    bool ok = false;
    const QVariant present = connection.scalar(
        QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type='table' AND name='Z_METADATA'"), &ok);
    if (!ok) {
        setError(error, openReadError(connection, QStringLiteral("The file is not a library file or is damaged.")));
        return std::nullopt;
    }
    if (present.toLongLong() != 1) {
        setError(error,
                 openError(Error::FileReadCorruptFileError, path, QStringLiteral("The file is not a library file."),
                           QStringLiteral("The database holds no library metadata.")));
        return std::nullopt;
    }
    const QVariant blob = connection.scalar(QStringLiteral("SELECT Z_PLIST FROM Z_METADATA WHERE Z_VERSION = 1"), &ok);
    if (!ok) {
        setError(error, openReadError(connection, QStringLiteral("The library file is damaged.")));
        return std::nullopt;
    }
    if (blob.metaType().id() != QMetaType::QByteArray) {
        setError(error,
                 openError(Error::FileReadCorruptFileError, path, QStringLiteral("The library file is damaged."),
                           QStringLiteral("The library metadata is missing.")));
        return std::nullopt;
    }
    Error plistError;
    const std::optional<QVariant> plist = PropertyList::read(blob.toByteArray(), &plistError);
    if (!plist || plist->metaType().id() != QMetaType::QVariantMap) {
        setError(error,
                 openError(Error::FileReadCorruptFileError, path, QStringLiteral("The library file is damaged."),
                           QStringLiteral("The library metadata cannot be read.")));
        return std::nullopt;
    }
    return plist->toMap();
}

struct ColumnIndex {
    QString name;
    QString sql;  // as SQLite keeps it in sqlite_master
};

// The indexes of a table's columns besides its entity's: the keys of to-one
// relationships and the attributes marked indexed. Each lists only the rows
// that hold a value: an item leaves most of these columns empty, and an
// index of every row would cost each new row a B-tree insertion per index
// for nothing. SQLite still searches them for a value (=, IN, BETWEEN and
// the other comparisons imply NOT NULL); a search for empty values reads the
// table, which for a column empty in most rows is no slower.
QList<ColumnIndex> columnIndexes(const EntityDescription* root, const QString& table, const QStringList& columns)
{
    QList<ColumnIndex> indexes;
    for (const QString& column : columns) {
        bool indexed = column.startsWith(u"Z_") && !column.endsWith(u"_ENT");
        for (const EntityDescription* member : root->selfAndDescendants()) {
            if (const AttributeDescription* attribute = member->attributeNamed(column))
                indexed = indexed || attribute->isIndexed();
        }
        if (!indexed)
            continue;
        const QString name = SqliteDatabase::quoted(QStringLiteral("Z_I_%1_%2").arg(table, column));
        const QString quotedColumn = SqliteDatabase::quoted(column);
        indexes.append({QStringLiteral("Z_I_%1_%2").arg(table, column),
                        QStringLiteral("CREATE INDEX %1 ON %2 (%3) WHERE %3 IS NOT NULL")
                            .arg(name, SqliteDatabase::quoted(table), quotedColumn)});
    }
    return indexes;
}

// Libraries written before an index was added, or when the indexes listed
// every row, get the indexes as they are now. A failure leaves the indexes
// as they were: the library reads and saves as well with them.
void updateColumnIndexes(SqliteDatabase& db, const QList<ColumnIndex>& indexes)
{
    QList<const ColumnIndex*> changed;
    for (const ColumnIndex& index : indexes) {
        SqliteStatement existing =
            db.prepare(QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'index' AND name = ?"));
        if (!existing || !existing.bindText(1, index.name))
            return;
        const SqliteStatement::StepResult result = existing.step();
        if (result == SqliteStatement::Row && existing.textColumn(0) == index.sql)
            continue;
        if (result != SqliteStatement::Row && result != SqliteStatement::Done)
            return;
        changed.append(&index);
    }
    if (changed.isEmpty())
        return;
    SqliteTransaction transaction(db, SqliteTransaction::Mode::Immediate);
    if (!transaction.isActive())
        return;
    for (const ColumnIndex* index : std::as_const(changed)) {
        if (!db.exec(QStringLiteral("DROP INDEX IF EXISTS %1").arg(SqliteDatabase::quoted(index->name)))
            || !db.exec(index->sql))
            return;
    }
    if (!transaction.commit())
        qCWarning(lcPersistence) << "The library's indexes could not be brought up to date";
}

}  // namespace

PersistentStore::~PersistentStore()
{
    waitForDeferredWrites();
    waitForOuterCommit();
    // The file is left alone once the store is gone: whoever replaces or
    // removes it next must not meet a checkpoint half way.
    if (checkpointer_)
        checkpointer_->waitForDone();
}

void PersistentStore::checkpointWhenTheLogIsLong(bool evenIfShort)
{
    if (type_ != Type::Sqlite || readOnly_ || path_.isEmpty())
        return;
    if (!evenIfShort && QFileInfo(path_ + QStringLiteral("-wal")).size() < CheckpointLogBytes)
        return;
    // A checkpoint already under way may have begun before this commit:
    // it runs once more when it is done.
    checkpointWanted_ = true;
    if (checkpointRunning_.exchange(true))
        return;
    if (!checkpointer_) {
        checkpointer_ = std::make_unique<QThreadPool>();
        checkpointer_->setMaxThreadCount(1);
    }
    const QString path = path_;
    checkpointer_->start([this, path] {
        for (;;) {
            while (checkpointWanted_.exchange(false)) {
                // A connection of its own: the checkpoint copies what saves
                // committed while the main connection goes on writing.
                // PASSIVE waits for nobody; what it could not copy goes with
                // the next one. It syncs the log before it copies.
                SqliteDatabase connection;
                SqliteDatabase::OpenOptions options;
                options.access = SqliteDatabase::Access::ReadWrite;
                if (!connection.open(path, options)
                    || !connection.exec(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)")))
                    qCWarning(lcPersistence).noquote() << "The library's log could not be copied into" << path << ":"
                                                       << connection.lastError().message();
                connection.close();
            }
            checkpointRunning_ = false;
            if (!checkpointWanted_ || checkpointRunning_.exchange(true))
                return;
        }
    });
}

std::unique_ptr<PersistentStore> PersistentStore::open(std::shared_ptr<const ManagedObjectModel> model, Type type,
                                                       const QString& path, const Options& options, Error* error)
{
    const bool readOnly = options.readOnly;
    const QList<std::shared_ptr<const ManagedObjectModel>>& knownModels = options.knownModels;
    std::unique_ptr<PersistentStore> store(new PersistentStore);
    store->model_ = std::move(model);
    store->type_ = type;
    store->path_ = path;
    store->readOnly_ = readOnly;
    store->busyTimeoutMs_ = std::max(0, options.busyTimeoutMs);
    store->buildLayout();

    if (type == Type::InMemory) {
        store->memoryName_ = QStringLiteral("file:quindle-memory-%1?mode=memory&cache=shared")
                                 .arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
        store->primary_ = std::make_unique<SqliteDatabase>();
        if (!openConnectionTo(*store->primary_, store->memoryName_, SqliteDatabase::Access::ReadWriteCreate, true,
                              store->busyTimeoutMs_, error))
            return nullptr;
        PredicateSqlTranslator::registerFunctions(*store->primary_);
        store->readOnly_ = false;
        if (!store->createSchema(options.newFileMetadata, error))
            return nullptr;
        return store;
    }

    const bool exists = QFileInfo::exists(path);
    if (!exists) {
        if (readOnly) {
            setError(
                error,
                openError(Error::FileReadNoSuchFileError, path, QStringLiteral("The library file does not exist.")));
            return nullptr;
        }
        store->primary_ = std::make_unique<SqliteDatabase>();
        if (!openConnectionTo(*store->primary_, path, SqliteDatabase::Access::ReadWriteCreate, false,
                              store->busyTimeoutMs_, error))
            return nullptr;
        PredicateSqlTranslator::registerFunctions(*store->primary_);
        if (!useWriteAheadLog(*store->primary_, path, error) || !store->createSchema(options.newFileMetadata, error)) {
            store->primary_.reset();
            QFile::remove(path);
            QFile::remove(path + QStringLiteral("-wal"));
            QFile::remove(path + QStringLiteral("-shm"));
            return nullptr;
        }
        return store;
    }

    if (!checkDatabaseFile(path, error))
        return nullptr;
    store->primary_ = std::make_unique<SqliteDatabase>();
    if (!openConnectionTo(*store->primary_, path,
                          readOnly ? SqliteDatabase::Access::ReadOnly : SqliteDatabase::Access::ReadWrite, false,
                          store->busyTimeoutMs_, error))
        return nullptr;
    std::optional<QVariantMap> metadata = readMetadataRow(*store->primary_, path, error);
    if (!metadata)
        return nullptr;
    PredicateSqlTranslator::registerFunctions(*store->primary_);
    const QByteArray hash = metadata->value(ModelVersionHashKey).toString().toLatin1();
    if (hash != store->model_->versionHash()) {
        for (const auto& known : knownModels) {
            if (known && known->versionHash() == hash) {
                Error e =
                    openError(IncompatibleVersionHashError, path,
                              QStringLiteral("The library was written by an older version and must be upgraded."));
                e.setUserInfoValue(SourceModelVersionKey, known->versionIdentifier());
                setError(error, e);
                return nullptr;
            }
        }
        setError(error,
                 openError(IncompatibleSchemaError, path,
                           QStringLiteral("The library was written by a version of the program this one does "
                                          "not know; it may be newer.")));
        return nullptr;
    }
    store->metadata_ = *metadata;
    store->identifier_ = metadata->value(UUIDKey).toString().toUpper();
    if (QUuid::fromString(store->identifier_).isNull()) {
        setError(error,
                 openError(Error::FileReadCorruptFileError, path, QStringLiteral("The library file is damaged."),
                           QStringLiteral("The library has no valid identifier.")));
        return nullptr;
    }
    if (!store->readMetadataAndCounters(error))
        return nullptr;
    if (readOnly) {
        store->primary_->exec(QStringLiteral("PRAGMA query_only=1"));
    } else {
        // Only now that the file has proved to be ours may it change.
        if (!useWriteAheadLog(*store->primary_, path, error))
            return nullptr;
        // Indexes may change between versions that store the same data.
        QList<ColumnIndex> indexes;
        for (const Table& table : store->tables_)
            indexes += columnIndexes(table.root, table.name, table.columns);
        updateColumnIndexes(*store->primary_, indexes);
    }
    return store;
}

void PersistentStore::buildLayout()
{
    for (const EntityDescription* entity : model_->entities()) {
        if (entity->superentity())
            continue;
        Table table;
        table.root = entity;
        table.name = entity->name();
        for (const EntityDescription* member : entity->selfAndDescendants()) {
            for (const AttributeDescription* attribute : member->attributes()) {
                if (attribute->entity() != member || attribute->isTransient() || attribute->isStoredSeparately())
                    continue;
                if (!table.columns.contains(attribute->name()))
                    table.columns.append(attribute->name());
            }
            for (const RelationshipDescription* relationship : member->toOneRelationships()) {
                if (relationship->entity() != member)
                    continue;
                const QString column = QStringLiteral("Z_") + relationship->name();
                if (!table.columns.contains(column)) {
                    table.columns.append(column);
                    table.columns.append(column + QStringLiteral("_ENT"));
                }
            }
        }
        QStringList quotedColumns{QStringLiteral("t0.Z_PK"), QStringLiteral("t0.Z_ENT")};
        for (const QString& column : table.columns)
            quotedColumns.append(QStringLiteral("t0.") + SqliteDatabase::quoted(column));
        table.selectAll =
            QStringLiteral("SELECT %1 FROM %2 AS t0").arg(quotedColumns.join(u','), SqliteDatabase::quoted(table.name));
        QStringList names{QStringLiteral("Z_PK"), QStringLiteral("Z_ENT")};
        QStringList marks{QStringLiteral("?"), QStringLiteral("?")};
        QStringList sets;
        for (const QString& column : table.columns) {
            names.append(SqliteDatabase::quoted(column));
            marks.append(QStringLiteral("?"));
            sets.append(SqliteDatabase::quoted(column) + QStringLiteral(" = ?"));
        }
        table.insertRow = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                              .arg(SqliteDatabase::quoted(table.name), names.join(u','), marks.join(u','));
        if (!sets.isEmpty())
            table.updateRow = QStringLiteral("UPDATE %1 SET %2 WHERE Z_PK = ?")
                                  .arg(SqliteDatabase::quoted(table.name), sets.join(u','));
        tables_.push_back(table);
    }
    for (const EntityDescription* entity : model_->entities()) {
        EntityColumns columns;
        const EntityDescription* root = entity->rootEntity();
        for (size_t i = 0; i < tables_.size(); ++i) {
            if (tables_[i].root == root)
                columns.table = int(i);
        }
        const Table& table = tables_[size_t(columns.table)];
        for (const AttributeDescription* attribute : entity->attributes()) {
            const qsizetype index = attribute->isTransient() || attribute->isStoredSeparately()
                ? -1
                : table.columns.indexOf(attribute->name());
            columns.attributeColumn.push_back(index < 0 ? -1 : int(index) + 2);
        }
        for (const RelationshipDescription* relationship : entity->toOneRelationships())
            columns.toOneColumn.push_back(int(table.columns.indexOf(QStringLiteral("Z_") + relationship->name())) + 2);
        entityColumns_.insert(entity, columns);
        for (const RelationshipDescription* relationship : entity->toManyRelationships()) {
            if (relationship->entity() != entity)
                continue;
            const RelationshipDescription* inverse = relationship->inverseRelationship();
            if (inverse && !inverse->isToMany())
                continue;
            const RelationshipDescription* owner = relationship;
            if (inverse) {
                const QString mine = relationship->entity()->name() + u'.' + relationship->name();
                const QString theirs = inverse->entity()->name() + u'.' + inverse->name();
                if (theirs < mine)
                    owner = inverse;
            }
            JoinTable join{QStringLiteral("Z_JOIN_%1_%2").arg(owner->entity()->name(), owner->name()), owner};
            joinTables_.insert(relationship, join);
        }
    }
}

bool PersistentStore::createSchema(const QVariantMap& newFileMetadata, Error* error)
{
    SqliteDatabase& db = *primary_;
    auto failed = [&] {
        setError(error,
                 db.lastError().toError(Error::CocoaErrorDomain, OpenError,
                                        QStringLiteral("The library file could not be created.")));
        return false;
    };
    SqliteTransaction transaction(db, SqliteTransaction::Mode::Immediate);
    if (!transaction.isActive())
        return failed();
    QStringList statements{
        QStringLiteral("CREATE TABLE Z_METADATA (Z_VERSION INTEGER PRIMARY KEY, Z_UUID TEXT, Z_PLIST BLOB)"),
        QStringLiteral("CREATE TABLE Z_PRIMARYKEY (Z_ENT INTEGER PRIMARY KEY, Z_NAME TEXT, Z_MAX INTEGER)")};
    for (const Table& table : tables_) {
        QStringList definitions{QStringLiteral("Z_PK INTEGER PRIMARY KEY"), QStringLiteral("Z_ENT INTEGER NOT NULL")};
        for (const QString& column : table.columns) {
            QString type = QStringLiteral("INTEGER");
            for (const EntityDescription* member : table.root->selfAndDescendants()) {
                if (const AttributeDescription* attribute = member->attributeNamed(column)) {
                    type = columnType(attribute->type());
                    break;
                }
            }
            definitions.append(SqliteDatabase::quoted(column) + u' ' + type);
        }
        const QString quotedTable = SqliteDatabase::quoted(table.name);
        statements.append(
            QStringLiteral("CREATE TABLE %1 (%2)").arg(quotedTable, definitions.join(QStringLiteral(", "))));
        statements.append(
            QStringLiteral("CREATE INDEX %1 ON %2 (Z_ENT)")
                .arg(SqliteDatabase::quoted(QStringLiteral("Z_I_%1_Z_ENT").arg(table.name)), quotedTable));
        for (const ColumnIndex& index : columnIndexes(table.root, table.name, table.columns))
            statements.append(index.sql);
        statements.append(QStringLiteral("INSERT INTO Z_PRIMARYKEY (Z_ENT, Z_NAME, Z_MAX) VALUES (%1, '%2', 0)")
                              .arg(table.root->entityId())
                              .arg(QString(table.name).replace(u'\'', QStringLiteral("''"))));
        // Every sub-entity gets a row naming its entity number too, so
        // programs that read the file without our model (the sqlite3 shell,
        // the desktop-search importer) can tell an item from a shelf. Only
        // the root's row carries the key counter.
        for (const EntityDescription* member : table.root->selfAndDescendants()) {
            if (member != table.root)
                statements.append(QStringLiteral("INSERT INTO Z_PRIMARYKEY (Z_ENT, Z_NAME, Z_MAX) VALUES (%1, '%2', 0)")
                                      .arg(member->entityId())
                                      .arg(QString(member->name()).replace(u'\'', QStringLiteral("''"))));
        }
        for (const EntityDescription* member : table.root->selfAndDescendants()) {
            for (const AttributeDescription* attribute : member->separateAttributes()) {
                if (attribute->entity() == member)
                    statements.append(QStringLiteral("CREATE TABLE %1 (Z_PK INTEGER PRIMARY KEY, Z_VALUE BLOB)")
                                          .arg(SqliteDatabase::quoted(separateTableName(attribute))));
            }
        }
    }
    QSet<QString> joins;
    for (const JoinTable& join : std::as_const(joinTables_)) {
        if (joins.contains(join.name))
            continue;
        joins.insert(join.name);
        const QString quoted = SqliteDatabase::quoted(join.name);
        statements.append(QStringLiteral("CREATE TABLE %1 (Z_SRC INTEGER NOT NULL, Z_SRCENT INTEGER, Z_DST INTEGER NOT "
                                         "NULL, Z_DSTENT INTEGER, PRIMARY KEY (Z_SRC, Z_DST)) WITHOUT ROWID")
                              .arg(quoted));
        statements.append(QStringLiteral("CREATE INDEX %1 ON %2 (Z_DST)")
                              .arg(SqliteDatabase::quoted(join.name + QStringLiteral("_DST")), quoted));
    }
    for (const QString& statement : statements) {
        if (!db.exec(statement))
            return failed();
    }
    identifier_ = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    metadata_.insert(newFileMetadata);
    metadata_.insert(UUIDKey, identifier_);
    metadata_.insert(TypeKey, QStringLiteral("SQLite"));
    metadata_.insert(ModelVersionHashKey, QString::fromLatin1(model_->versionHash()));
    metadata_.insert(ModelVersionIdentifierKey, model_->versionIdentifier());
    Error plistError;
    const std::optional<QByteArray> plist = PropertyList::writeXml(metadata_, &plistError);
    if (!plist) {
        setError(error, plistError);
        return false;
    }
    {
        SqliteStatement insert =
            db.prepare(QStringLiteral("INSERT INTO Z_METADATA (Z_VERSION, Z_UUID, Z_PLIST) VALUES (1, ?, ?)"));
        if (!insert || !insert.bindText(1, identifier_) || !insert.bindBlob(2, *plist)
            || insert.step() != SqliteStatement::Done)
            return failed();
    }
    if (!transaction.commit())
        return failed();
    for (const Table& table : tables_) {
        nextKey_.insert(table.root, 0);
        savedKey_.insert(table.root, 0);
    }
    return true;
}

bool PersistentStore::readMetadataAndCounters(Error* error)
{
    for (const Table& table : tables_) {
        bool ok = false;
        const QVariant counter = primary_->scalar(
            QStringLiteral("SELECT Z_MAX FROM Z_PRIMARYKEY WHERE Z_ENT = %1").arg(table.root->entityId()), &ok);
        const QVariant maximum = ok
            ? primary_->scalar(QStringLiteral("SELECT MAX(Z_PK) FROM %1").arg(SqliteDatabase::quoted(table.name)), &ok)
            : QVariant();
        if (!ok) {
            setError(error,
                     openError(Error::FileReadCorruptFileError, path_, QStringLiteral("The library file is damaged."),
                               primary_->lastError().message()));
            return false;
        }
        const qint64 key = qMax(counter.toLongLong(), maximum.toLongLong());
        nextKey_.insert(table.root, key);
        savedKey_.insert(table.root, counter.toLongLong());
    }
    return true;
}

QString PersistentStore::connectionPath() const
{
    return type_ == Type::InMemory ? memoryName_ : path_;
}

std::unique_ptr<SqliteDatabase> PersistentStore::openConnection(bool readOnly, Error* error) const
{
    auto connection = std::make_unique<SqliteDatabase>();
    const bool memory = type_ == Type::InMemory;
    // Shared-cache memory databases take their access from the first connection.
    const SqliteDatabase::Access access =
        readOnly && !memory ? SqliteDatabase::Access::ReadOnly : SqliteDatabase::Access::ReadWrite;
    if (!openConnectionTo(*connection, connectionPath(), access, memory, busyTimeoutMs_, error))
        return nullptr;
    PredicateSqlTranslator::registerFunctions(*connection);
    if (readOnly)
        connection->exec(QStringLiteral("PRAGMA query_only=1"));
    if (memory)
        connection->exec(QStringLiteral("PRAGMA read_uncommitted=0"));
    return connection;
}

QVariantMap PersistentStore::metadata() const
{
    QMutexLocker locker(&mutex_);
    return metadata_;
}

void PersistentStore::setMetadata(const QVariantMap& metadata)
{
    QMutexLocker locker(&mutex_);
    QVariantMap updated = metadata;
    for (const QString& key : {UUIDKey, TypeKey, ModelVersionHashKey, ModelVersionIdentifierKey})
        updated.insert(key, metadata_.value(key));
    if (updated != metadata_) {
        metadata_ = updated;
        metadataDirty_ = true;
    }
}

void PersistentStore::carryOverMetadata(const QVariantMap& earlier)
{
    QMutexLocker locker(&mutex_);
    QVariantMap updated = earlier;
    for (const QString& key : {TypeKey, ModelVersionHashKey, ModelVersionIdentifierKey})
        updated.insert(key, metadata_.value(key));
    const QString identifier = earlier.value(UUIDKey).toString().toUpper();
    if (!QUuid::fromString(identifier).isNull())
        identifier_ = identifier;
    updated.insert(UUIDKey, identifier_);
    if (updated != metadata_) {
        metadata_ = updated;
        metadataDirty_ = true;
    }
}

bool PersistentStore::hasUnsavedMetadata() const
{
    QMutexLocker locker(&mutex_);
    return metadataDirty_;
}

std::optional<QVariantMap> PersistentStore::metadataForFile(const QString& path, Error* error)
{
    if (!checkDatabaseFile(path, error))
        return std::nullopt;
    SqliteDatabase connection;
    if (!openConnectionTo(connection, path, SqliteDatabase::Access::ReadOnly, false,
                          SqliteDatabase::OpenOptions().busyTimeoutMs, error))
        return std::nullopt;
    return readMetadataRow(connection, path, error);
}

const PersistentStore::Table& PersistentStore::tableFor(const EntityDescription* entity) const
{
    return tables_[size_t(columnsFor(entity).table)];
}

const PersistentStore::EntityColumns& PersistentStore::columnsFor(const EntityDescription* entity) const
{
    return *entityColumns_.constFind(entity);
}

const PersistentStore::JoinTable* PersistentStore::joinTableFor(const RelationshipDescription* relationship) const
{
    auto found = joinTables_.constFind(relationship);
    if (found == joinTables_.constEnd()) {
        // An inherited relationship shares its declaring entity's table.
        return nullptr;
    }
    return &found.value();
}

QString PersistentStore::separateTableName(const AttributeDescription* attribute)
{
    return QStringLiteral("Z_BLOB_%1_%2").arg(attribute->entity()->name(), attribute->name());
}

qint64 PersistentStore::allocatePrimaryKey(const EntityDescription* entity)
{
    QMutexLocker locker(&mutex_);
    qint64& key = nextKey_[entity->rootEntity()];
    return ++key;
}

bool PersistentStore::selectRows(
    SqliteDatabase* connection, const QList<const EntityDescription*>& entities, const QString& where,
    const QVariantList& bindings,
    const std::function<void(const EntityDescription*, qint64, const SqliteStatement&)>& visit, Error* error,
    bool whereSelectsThroughIndexes, RowOrder order) const
{
    if (entities.isEmpty())
        return true;
    const Table& table = tableFor(entities.first());
    QString sql = table.selectAll;
    if (order == RowOrder::ByKeyWithoutIndexes)
        sql += QStringLiteral(" NOT INDEXED");
    sql += whereClause(entities, where, whereSelectsThroughIndexes);
    if (order == RowOrder::ByKeyWithoutIndexes)
        sql += QStringLiteral(" ORDER BY t0.Z_PK");
    return visitRows(*connection, sql, entities, bindings, visit, error);
}

bool PersistentStore::selectOrderedKeys(SqliteDatabase* connection, const QList<const EntityDescription*>& entities,
                                        const QString& where, const QVariantList& bindings,
                                        const QList<ColumnOrder>& order,
                                        const std::function<void(const EntityDescription*, qint64)>& visit,
                                        Error* error, bool whereSelectsThroughIndexes) const
{
    if (entities.isEmpty())
        return true;
    const Table& table = tableFor(entities.first());
    QStringList terms;
    for (const ColumnOrder& column : order) {
        if (!table.columns.contains(column.attribute)) {
            setError(error,
                     Error::make(Error::CocoaErrorDomain, OperationError,
                                 QStringLiteral("No column orders by \"%1\".").arg(column.attribute)));
            return false;
        }
        terms.append(QStringLiteral("t0.") + SqliteDatabase::quoted(column.attribute)
                     + (column.ascending ? QStringLiteral(" ASC") : QStringLiteral(" DESC")));
    }
    terms.append(QStringLiteral("t0.Z_PK"));
    const QString sql = QStringLiteral("SELECT t0.Z_PK, t0.Z_ENT FROM %1 AS t0").arg(SqliteDatabase::quoted(table.name))
        + whereClause(entities, where, whereSelectsThroughIndexes) + QStringLiteral(" ORDER BY ")
        + terms.join(QStringLiteral(", "));
    return visitRows(
        *connection, sql, entities, bindings,
        [&visit](const EntityDescription* entity, qint64 key, const SqliteStatement&) { visit(entity, key); }, error);
}

QVariant PersistentStore::storedForm(const AttributeDescription* attribute, const QVariant& value)
{
    if (VariantValues::isNil(value))
        return {};
    switch (attribute->type()) {
    case AttributeDescription::Type::Date:
        return double(value.toDateTime().toMSecsSinceEpoch()) / 1000.0;
    case AttributeDescription::Type::Boolean:
        return qint64(value.toBool() ? 1 : 0);
    case AttributeDescription::Type::Vector4: {
        QStringList parts;
        for (const QVariant& number : value.toList())
            parts.append(QString::number(number.toDouble(), 'g', 17));
        return parts.join(u' ');
    }
    default:
        return value;
    }
}

template <class Statement>
bool PersistentStore::bindStoredForm(Statement& statement, int parameter, const AttributeDescription* attribute,
                                     const QVariant& value)
{
    // What storedForm() would answer, bound without copying the value: a
    // save of many rows binds a few texts and numbers of each.
    switch (attribute->type()) {
    case AttributeDescription::Type::Date:
    case AttributeDescription::Type::Boolean:
    case AttributeDescription::Type::Vector4:
        return statement.bind(parameter, storedForm(attribute, value));
    default:
        break;
    }
    if (value.metaType().id() == QMetaType::QString)
        return statement.bindText(parameter, *static_cast<const QString*>(value.constData()));
    return statement.bind(parameter, value);
}

void PersistentStore::readRow(ManagedObject* object, const SqliteStatement& row) const
{
    const EntityDescription* entity = object->entity_;
    const EntityColumns& columns = columnsFor(entity);
    const auto& attributes = entity->attributes();
    // The row is kept packed (see PackedRow) and unpacked when the object
    // is first changed.
    const size_t count = attributes.size();
    thread_local std::vector<StoredCell> cells;
    // Per slot: the slot whose equal text cell it shares, or itself.
    thread_local std::vector<size_t> sharing;
    // The slots of the texts kept so far.
    thread_local std::vector<size_t> kept;
    cells.assign(count, StoredCell{});
    sharing.assign(count, 0);
    kept.clear();
    qsizetype size = 0;  // of the cells, first
    size_t filled = 0;
    const auto sameBytes = [](const StoredCell& one, const StoredCell& other) {
        return one.kind == other.kind && one.size == other.size
            && (one.size == 0 || std::memcmp(one.data, other.data, size_t(one.size)) == 0);
    };
    for (size_t slot = 0; slot < count; ++slot) {
        sharing[slot] = slot;
        const int column = columns.attributeColumn[slot];
        if (column < 0)
            continue;
        StoredCell& cell = cells[slot];
        const SqliteStatement::ColumnType type = row.columnType(column);
        switch (type) {
        case SqliteStatement::ColumnType::Integer:
            cell.kind = StoredCell::Integer;
            cell.integer = row.int64Column(column);
            size += 1 + 8;
            break;
        case SqliteStatement::ColumnType::Real:
            cell.kind = StoredCell::Real;
            cell.real = row.doubleColumn(column);
            size += 1 + 8;
            break;
        case SqliteStatement::ColumnType::Text:
        case SqliteStatement::ColumnType::Blob: {
            const QByteArrayView bytes = row.bytesColumn(column);
            cell.kind = type == SqliteStatement::ColumnType::Text ? StoredCell::Text : StoredCell::Blob;
            cell.data = bytes.data();
            cell.size = bytes.size();
            // A text equal to one before it (the forms a title is sorted
            // by are mostly the title itself) is kept once.
            for (const size_t earlier : kept) {
                if (sameBytes(cells[earlier], cell)) {
                    sharing[slot] = earlier;
                    break;
                }
            }
            if (sharing[slot] == slot) {
                kept.push_back(slot);
                size += 1 + 4 + cell.size;
            }
            break;
        }
        case SqliteStatement::ColumnType::Null:
            break;
        }
        if (cell.kind != StoredCell::Null)
            ++filled;
    }
    size = PackedRow::bufferSize(count, filled, size);
    FetchMemory::Bytes packed(size);
    char* base = packed.data();
    if (base)
        std::memset(base, 0, PackedRow::bitmapBytes(count));
    quint32 offset = PackedRow::firstCellOffset(count, filled, size);
    thread_local std::vector<quint32> offsets;
    offsets.assign(count, 0);
    size_t index = 0;
    for (size_t slot = 0; slot < count; ++slot) {
        const StoredCell& cell = cells[slot];
        if (cell.kind == StoredCell::Null)
            continue;
        if (sharing[slot] != slot) {
            offsets[slot] = offsets[sharing[slot]];
            PackedRow::setOffset(base, size, count, slot, index++, offsets[slot]);
            continue;
        }
        offsets[slot] = offset;
        PackedRow::setOffset(base, size, count, slot, index++, offset);
        base[offset++] = char(cell.kind);
        if (cell.kind == StoredCell::Integer || cell.kind == StoredCell::Real) {
            const qint64 bits = cell.kind == StoredCell::Integer ? cell.integer : qint64(0);
            if (cell.kind == StoredCell::Integer)
                std::memcpy(base + offset, &bits, 8);
            else
                std::memcpy(base + offset, &cell.real, 8);
            offset += 8;
        } else {
            const quint32 length = quint32(cell.size);
            std::memcpy(base + offset, &length, 4);
            offset += 4;
            if (length)
                std::memcpy(base + offset, cell.data, length);
            offset += length;
        }
    }
    object->values_.clear();
    object->packed_ = std::move(packed);
    // Only the references the row holds are kept: an item has many to-one
    // relationships and sets one or two.
    thread_local std::vector<quint32> toOneNumbers;
    thread_local std::vector<ManagedObject::ToOneSlot> toOneValues;
    toOneNumbers.clear();
    toOneValues.clear();
    const size_t toOneCount = columns.toOneColumn.size();
    for (size_t slot = 0; slot < toOneCount; ++slot) {
        const int column = columns.toOneColumn[slot];
        if (column < 2 || row.isNullColumn(column))
            continue;
        const EntityDescription* target = model_->entityForId(int(row.int64Column(column + 1)));
        const EntityDescription* destination = entity->toOneRelationships()[slot]->destinationEntity();
        if (!target || !target->isKindOfEntity(destination))
            continue;  // a reference the model cannot hold reads as empty
        toOneNumbers.push_back(quint32(slot));
        toOneValues.emplace_back(row.int64Column(column), target);
    }
    object->toOne_.assignSparse(toOneNumbers.data(), toOneValues.data(), toOneValues.size());
    if (object->kept_)
        object->kept_->separate.clear();
}

bool PersistentStore::selectToMany(SqliteDatabase* connection, const ManagedObject* object,
                                   const RelationshipDescription* relationship,
                                   QList<QPair<const EntityDescription*, qint64>>* result, Error* error) const
{
    QString sql;
    const RelationshipDescription* declared = relationship->entity()->relationshipNamed(relationship->name());
    const RelationshipDescription* inverse = declared->inverseRelationship();
    if (inverse && !inverse->isToMany()) {
        sql = QStringLiteral("SELECT Z_PK, Z_ENT FROM %1 WHERE %2 = ?")
                  .arg(SqliteDatabase::quoted(tableFor(relationship->destinationEntity()).name),
                       SqliteDatabase::quoted(QStringLiteral("Z_") + inverse->name()));
    } else {
        const JoinTable* join = joinTableFor(declared);
        if (!join)
            return true;
        const bool owner = join->owner == declared;
        sql = owner ? QStringLiteral("SELECT Z_DST, Z_DSTENT FROM %1 WHERE Z_SRC = ?")
                    : QStringLiteral("SELECT Z_SRC, Z_SRCENT FROM %1 WHERE Z_DST = ?");
        sql = sql.arg(SqliteDatabase::quoted(join->name));
    }
    SqliteStatement statement = cachedStatement(*connection, sql, error);
    if (!statement)
        return false;
    statement.bindInt64(1, object->objectID().primaryKey());
    SqliteStatement::StepResult step;
    while ((step = statement.step()) == SqliteStatement::Row) {
        const EntityDescription* entity = model_->entityForId(int(statement.int64Column(1)));
        if (entity && entity->isKindOfEntity(relationship->destinationEntity()))
            result->append({entity, statement.int64Column(0)});
    }
    if (step != SqliteStatement::Done) {
        setError(error, readError(*connection));
        return false;
    }
    return true;
}

bool PersistentStore::selectSeparate(SqliteDatabase* connection, const ManagedObject* object,
                                     const AttributeDescription* attribute, QVariant* value, Error* error) const
{
    SqliteStatement statement = cachedStatement(*connection,
                                                QStringLiteral("SELECT Z_VALUE FROM %1 WHERE Z_PK = ?")
                                                    .arg(SqliteDatabase::quoted(separateTableName(attribute))),
                                                error);
    if (!statement)
        return false;
    statement.bindInt64(1, object->objectID().primaryKey());
    switch (statement.step()) {
    case SqliteStatement::Row:
        *value = statement.isNullColumn(0) ? QVariant() : QVariant(statement.blobColumn(0));
        return true;
    case SqliteStatement::Done:
        *value = QVariant();
        return true;
    case SqliteStatement::Failed:
        break;
    }
    setError(error, readError(*connection));
    return false;
}

QString PersistentStore::whereClause(const QList<const EntityDescription*>& entities, const QString& where,
                                     bool whereSelectsThroughIndexes) const
{
    const Table& table = tableFor(entities.first());
    QStringList conditions;
    if (entities.size() != table.root->selfAndDescendants().size()) {
        QStringList ids;
        for (const EntityDescription* entity : entities)
            ids.append(QString::number(entity->entityId()));
        // A unary plus keeps SQLite from searching the entity index first,
        // which for a common entity means reading most of the table.
        conditions.append(
            QStringLiteral("%1t0.Z_ENT IN (%2)")
                .arg(whereSelectsThroughIndexes && !where.isEmpty() ? QStringLiteral("+") : QString(), ids.join(u',')));
    }
    if (!where.isEmpty())
        conditions.append(u'(' + where + u')');
    return conditions.isEmpty() ? QString() : QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
}

bool PersistentStore::countRows(SqliteDatabase* connection, const QList<const EntityDescription*>& entities,
                                const QString& where, const QVariantList& bindings, qint64* count, Error* error,
                                bool whereSelectsThroughIndexes) const
{
    *count = 0;
    if (entities.isEmpty())
        return true;
    const QString sql =
        QStringLiteral("SELECT COUNT(*) FROM %1 AS t0").arg(SqliteDatabase::quoted(tableFor(entities.first()).name))
        + whereClause(entities, where, whereSelectsThroughIndexes);
    SqliteStatement statement = cachedStatement(*connection, sql, error);
    if (!statement)
        return false;
    PredicateSqlTranslator::bind(statement, bindings);
    if (statement.step() != SqliteStatement::Row) {
        setError(error, readError(*connection));
        return false;
    }
    *count = statement.int64Column(0);
    return true;
}

QPair<qint64, int> PersistentStore::toOneTarget(const ManagedObject* object, size_t slot)
{
    const ManagedObject::ToOneSlot& target = object->toOneSlotIfAny(slot);
    if (const ManagedObject* related = target.object()) {
        if (related->isDeleted())
            return {0, 0};
        return {related->objectID().primaryKey(), related->entity()->entityId()};
    }
    if (target.key() > 0 && target.entity())
        return {target.key(), target.entity()->entityId()};
    return {0, 0};
}

template <class Statement>
bool PersistentStore::bindRowValues(Statement& statement, const ManagedObject* object, int firstParameter) const
{
    // A statement comes with every parameter NULL: only the columns the
    // object fills are bound, a few of the shared table's many.
    const EntityColumns& columns = columnsFor(object->entity());
    const auto& attributes = object->entity()->attributes();
    for (size_t slot = 0; slot < attributes.size() && slot < object->values_.size(); ++slot) {
        const int column = columns.attributeColumn[slot];
        const QVariant& value = object->values_[slot];
        if (column < 2 || VariantValues::isNil(value))
            continue;
        if (!bindStoredForm(statement, firstParameter + column - 2, attributes[slot], value))
            return false;
    }
    for (size_t slot = 0; slot < columns.toOneColumn.size(); ++slot) {
        const int column = columns.toOneColumn[slot];
        if (column < 2)
            continue;
        const QPair<qint64, int> target = toOneTarget(object, slot);
        if (target.first > 0
            && (!statement.bindInt64(firstParameter + column - 2, target.first)
                || !statement.bindInt64(firstParameter + column - 1, target.second)))
            return false;
    }
    return true;
}

template <class Db>
bool PersistentStore::writeRow(Db& db, const ManagedObject* object, bool insert) const
{
    const Table& table = tableFor(object->entity());
    const QString& sql = insert ? table.insertRow : table.updateRow;
    if (sql.isEmpty())
        return true;
    auto statement = db.prepareCached(sql);
    if (!statement)
        return false;
    // INSERT: the key and the entity, then the columns; UPDATE: the
    // columns, then the key.
    const qint64 key = object->objectID().primaryKey();
    if (insert && (!statement.bindInt64(1, key) || !statement.bindInt64(2, object->entity()->entityId())))
        return false;
    if (!bindRowValues(statement, object, insert ? 3 : 1))
        return false;
    if (!insert && !statement.bindInt64(int(table.columns.size()) + 1, key))
        return false;
    return statement.step() == SqliteStatement::Done;
}

template <class Db>
bool PersistentStore::writeSeparateAttributes(Db& db, const ManagedObject* object, bool insert) const
{
    const auto& separate = object->entity()->separateAttributes();
    for (size_t i = 0; i < separate.size(); ++i) {
        const quint8 state = object->separateState(i);
        if (state != ManagedObject::SeparateDirty && !(insert && state == ManagedObject::SeparateLoaded))
            continue;
        const QVariant value = object->values_[size_t(separate[i]->slot())];
        const QString table = SqliteDatabase::quoted(separateTableName(separate[i]));
        const bool nil = VariantValues::isNil(value);
        auto statement = db.prepareCached(
            nil ? QStringLiteral("DELETE FROM %1 WHERE Z_PK = ?").arg(table)
                : QStringLiteral("INSERT OR REPLACE INTO %1 (Z_PK, Z_VALUE) VALUES (?, ?)").arg(table));
        if (!statement)
            return false;
        statement.bindInt64(1, object->objectID().primaryKey());
        if (!nil)
            statement.bind(2, value);
        if (statement.step() != SqliteStatement::Done)
            return false;
    }
    return true;
}

template <class Db>
bool PersistentStore::writeJoins(Db& db, const ManagedObject* object) const
{
    const auto& toMany = object->entity()->toManyRelationships();
    for (size_t slot = 0; slot < toMany.size(); ++slot) {
        const JoinTable* join = joinTableFor(toMany[slot]);
        if (!join || join->owner != toMany[slot])
            continue;
        const ManagedObject::ToManySlot& members = object->toManySlotIfAny(slot);
        const QString table = SqliteDatabase::quoted(join->name);
        for (const ManagedObject* removed : members.removed) {
            auto statement =
                db.prepareCached(QStringLiteral("DELETE FROM %1 WHERE Z_SRC = ? AND Z_DST = ?").arg(table));
            if (!statement)
                return false;
            statement.bindInt64(1, object->objectID().primaryKey());
            statement.bindInt64(2, removed->objectID().primaryKey());
            if (statement.step() != SqliteStatement::Done)
                return false;
        }
        for (const ManagedObject* added : members.added) {
            if (added->isDeleted())
                continue;
            auto statement = db.prepareCached(
                QStringLiteral("INSERT OR IGNORE INTO %1 (Z_SRC, Z_SRCENT, Z_DST, Z_DSTENT) VALUES (?, ?, ?, ?)")
                    .arg(table));
            if (!statement)
                return false;
            statement.bindInt64(1, object->objectID().primaryKey());
            statement.bindInt64(2, object->entity()->entityId());
            statement.bindInt64(3, added->objectID().primaryKey());
            statement.bindInt64(4, added->entity()->entityId());
            if (statement.step() != SqliteStatement::Done)
                return false;
        }
    }
    return true;
}

template <class Db>
bool PersistentStore::removeRow(Db& db, const ManagedObject* object) const
{
    const qint64 key = object->objectID().primaryKey();
    QStringList statements{
        QStringLiteral("DELETE FROM %1 WHERE Z_PK = ?").arg(SqliteDatabase::quoted(tableFor(object->entity()).name))};
    for (const AttributeDescription* attribute : object->entity()->separateAttributes())
        statements.append(
            QStringLiteral("DELETE FROM %1 WHERE Z_PK = ?").arg(SqliteDatabase::quoted(separateTableName(attribute))));
    const EntityDescription* root = object->entity()->rootEntity();
    QSet<QString> seen;
    for (const JoinTable& join : std::as_const(joinTables_)) {
        if (join.owner->entity()->rootEntity() == root && !seen.contains(join.name + u'S')) {
            seen.insert(join.name + u'S');
            statements.append(QStringLiteral("DELETE FROM %1 WHERE Z_SRC = ?").arg(SqliteDatabase::quoted(join.name)));
        }
        if (join.owner->destinationEntity()->rootEntity() == root && !seen.contains(join.name + u'D')) {
            seen.insert(join.name + u'D');
            statements.append(QStringLiteral("DELETE FROM %1 WHERE Z_DST = ?").arg(SqliteDatabase::quoted(join.name)));
        }
    }
    for (const QString& sql : statements) {
        auto statement = db.prepareCached(sql);
        if (!statement)
            return false;
        statement.bindInt64(1, key);
        if (statement.step() != SqliteStatement::Done)
            return false;
    }
    return true;
}

template <class Db>
bool PersistentStore::writeObjects(Db& db, const SaveSet& changes) const
{
    for (const ManagedObject* object : changes.inserted) {
        if (!writeRow(db, object, true) || !writeSeparateAttributes(db, object, true))
            return false;
    }
    for (const ManagedObject* object : changes.updated) {
        if ((!object->isFault() && !writeRow(db, object, false)) || !writeSeparateAttributes(db, object, false))
            return false;
    }
    // Joins after every row, so that both ends of a new link are written.
    for (const ManagedObject* object : changes.inserted + changes.updated) {
        if (!writeJoins(db, object))
            return false;
    }
    for (const ManagedObject* object : changes.deleted) {
        if (!removeRow(db, object))
            return false;
    }
    return true;
}

PersistentStore::Bookkeeping PersistentStore::unsavedBookkeeping() const
{
    Bookkeeping unsaved;
    QMutexLocker locker(&mutex_);
    if (metadataDirty_)
        unsaved.metadata = metadata_;
    for (auto it = nextKey_.constBegin(); it != nextKey_.constEnd(); ++it) {
        if (it.value() != savedKey_.value(it.key()))
            unsaved.counters.insert(it.key(), it.value());
    }
    return unsaved;
}

template <class Db>
bool PersistentStore::writeBookkeeping(Db& db, const Bookkeeping& bookkeeping,
                                       const QByteArray& metadataPlist) const
{
    if (!bookkeeping.metadata.isEmpty()) {
        // The identifier column follows the metadata, which an upgrade
        // carries over from the library it came from.
        auto statement =
            db.prepareCached(QStringLiteral("UPDATE Z_METADATA SET Z_UUID = ?, Z_PLIST = ? WHERE Z_VERSION = 1"));
        if (!statement || !statement.bindText(1, bookkeeping.metadata.value(UUIDKey).toString())
            || !statement.bindBlob(2, metadataPlist) || statement.step() != SqliteStatement::Done)
            return false;
    }
    for (auto it = bookkeeping.counters.constBegin(); it != bookkeeping.counters.constEnd(); ++it) {
        auto statement =
            db.prepareCached(QStringLiteral("UPDATE Z_PRIMARYKEY SET Z_MAX = ? WHERE Z_ENT = ?"));
        if (!statement)
            return false;
        statement.bindInt64(1, it.value());
        statement.bindInt64(2, it.key()->entityId());
        if (statement.step() != SqliteStatement::Done)
            return false;
    }
    return true;
}

void PersistentStore::noteSaved(const Bookkeeping& saved)
{
    QMutexLocker locker(&mutex_);
    for (auto it = saved.counters.constBegin(); it != saved.counters.constEnd(); ++it)
        savedKey_.insert(it.key(), it.value());
    // Metadata set again while saving stays unsaved.
    if (!saved.metadata.isEmpty() && metadata_ == saved.metadata)
        metadataDirty_ = false;
}

bool PersistentStore::beginOuterTransaction(Error* error)
{
    if (readOnly_ || !primary_) {
        setError(error, openError(SaveError, path_, QStringLiteral("The library is open for reading only.")));
        return false;
    }
    waitForDeferredWrites();
    if (outer_ || primary_->isInTransaction()) {
        setError(error,
                 Error::make(Error::CocoaErrorDomain, OperationError,
                             QStringLiteral("Another long piece of work is already writing to the library.")));
        return false;
    }
    // The unit's commit writes all its pages into the log at once; one that
    // waited for them to reach the disk would make the end of a large
    // import wait as long as the disk takes to write all of them. The
    // unit's commit does not wait (synchronous=NORMAL, which SQLite lets
    // change only outside a transaction, until the unit ends); the checkpoint started
    // right after it syncs the log on a worker before copying it into the
    // file. A crash of the program loses nothing; a power cut before that
    // sync loses the unit whole and leaves the library as it was before
    // it, never damaged: with write-ahead logging a commit that did not
    // reach the disk is missing, not half there.
    primary_->exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    primary_->exec(cacheSizePragma(LongUnitCacheKilobytes));
    // The write lock is taken at once, so that the other writers of this
    // file wait for the unit to end rather than make it fail half way.
    if (!primary_->exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        setError(error,
                 primary_->lastError().toError(Error::CocoaErrorDomain, SaveError,
                                               QStringLiteral("The library could not be saved.")));
        restoreAfterOuterTransaction();
        return false;
    }
    deferredWriteFailed_ = false;
    deferredWriteError_ = Error();
    QMutexLocker locker(&mutex_);
    outer_ = OuterSnapshot{metadata_, metadataDirty_, savedKey_};
    return true;
}

void PersistentStore::restoreAfterOuterTransaction()
{
    primary_->exec(QStringLiteral("PRAGMA synchronous=FULL"));
    primary_->exec(cacheSizePragma(CacheKilobytes));
}

bool PersistentStore::commitOuterTransaction(Error* error)
{
    if (!outer_ || outerCommitStarted_)
        return false;
    waitForOuterCommit();
    if (!finishDeferredWrites(error)) {
        rollbackOuterTransaction();
        return false;
    }
    return endOuterCommit(primary_->exec(QStringLiteral("COMMIT")), error);
}

bool PersistentStore::startOuterCommit(std::function<void()> committed, Error* error)
{
    if (!outer_ || outerCommitStarted_)
        return false;
    waitForOuterCommit();
    // A unit whose writes failed is not committed: the caller rolls it back.
    if (!finishDeferredWrites(error))
        return false;
    outerCommitStarted_ = true;
    outerCommitSucceeded_ = false;
    SqliteDatabase* connection = primary_.get();
    outerCommitter_ = std::thread([this, connection, committed = std::move(committed)] {
        outerCommitSucceeded_ = connection->exec(QStringLiteral("COMMIT"));
        try {
            if (committed)
                committed();
        } catch (const std::exception& e) {
            qCWarning(lcPersistence) << "Telling that the library's commit ended failed:" << e.what();
        } catch (...) {
            qCWarning(lcPersistence) << "Telling that the library's commit ended failed";
        }
    });
    return true;
}

bool PersistentStore::finishOuterCommit(Error* error)
{
    if (!outer_ || !outerCommitStarted_)
        return false;
    waitForOuterCommit();
    outerCommitStarted_ = false;
    return endOuterCommit(outerCommitSucceeded_, error);
}

void PersistentStore::waitForOuterCommit() const
{
    if (outerCommitter_.joinable())
        outerCommitter_.join();
}

SqliteDatabase* PersistentStore::primaryConnection() const
{
    waitForOuterCommit();
    waitForDeferredWrites();
    return primary_.get();
}

SqliteDatabase* PersistentStore::savingConnection() const
{
    waitForOuterCommit();
    return primary_.get();
}

void PersistentStore::waitForDeferredWrites() const
{
    if (deferredWriter_.joinable())
        deferredWriter_.join();
}

bool PersistentStore::finishDeferredWrites(Error* error)
{
    waitForDeferredWrites();
    if (!deferredWriteFailed_)
        return true;
    setError(error, deferredWriteError_);
    return false;
}

bool PersistentStore::endOuterCommit(bool committed, Error* error)
{
    if (!committed) {
        setError(error,
                 primary_->lastError().toError(Error::CocoaErrorDomain, SaveError,
                                               QStringLiteral("The library could not be saved.")));
        rollbackOuterTransaction();
        return false;
    }
    restoreAfterOuterTransaction();
    outer_.reset();
    // Only a long unit's saves use them: their room goes with it.
    writingBatch_ = {};
    spareBatch_ = {};
    commitCount_.fetch_add(1, std::memory_order_relaxed);
    checkpointWhenTheLogIsLong(true);
    return true;
}

void PersistentStore::rollbackOuterTransaction()
{
    waitForDeferredWrites();
    deferredWriteFailed_ = false;
    deferredWriteError_ = Error();
    if (!outer_)
        return;
    // A COMMIT once asked for may have been made already: it is seen through.
    if (outerCommitStarted_) {
        finishOuterCommit(nullptr);
        return;
    }
    // SQLite may have rolled back by itself already (a full disk).
    if (primary_->isInTransaction())
        primary_->exec(QStringLiteral("ROLLBACK"));
    restoreAfterOuterTransaction();
    writingBatch_ = {};
    spareBatch_ = {};
    QMutexLocker locker(&mutex_);
    metadata_ = outer_->metadata;
    metadataDirty_ = outer_->metadataDirty;
    savedKey_ = outer_->savedKey;
    outer_.reset();
}

bool PersistentStore::save(SqliteDatabase* connection, const SaveSet& changes, Error* error)
{
    if (readOnly_ || connection != primary_.get()) {
        setError(error, openError(SaveError, path_, QStringLiteral("The library is open for reading only.")));
        return false;
    }
    SqliteDatabase& db = *connection;
    auto failed = [&] {
        setError(error,
                 db.lastError().toError(Error::CocoaErrorDomain, SaveError,
                                        QStringLiteral("The library could not be saved.")));
        return false;
    };
    const Bookkeeping bookkeeping = unsavedBookkeeping();
    QByteArray metadataPlist;
    if (!bookkeeping.metadata.isEmpty()) {
        Error plistError;
        const std::optional<QByteArray> plist = PropertyList::writeXml(bookkeeping.metadata, &plistError);
        if (!plist) {
            setError(error, plistError);
            return false;
        }
        metadataPlist = *plist;
    }

    if (outer_ && !outerCommitStarted_) {
        // A large import saves slice after slice: each save's rows go into
        // the room of the one before last, which a fresh batch would take
        // from the system again, page by page.
        SqliteStatementBatch batch = std::move(spareBatch_);
        batch.clear();
        if (!writeObjects(batch, changes) || !writeBookkeeping(batch, bookkeeping, metadataPlist)) {
            setError(error, Error::make(Error::CocoaErrorDomain, SaveError,
                                        QStringLiteral("The library could not be saved.")));
            return false;
        }
        // The rows were noted down while the worker wrote the last save's;
        // that one must have gone in before this one follows it.
        if (!finishDeferredWrites(error))
            return false;
        spareBatch_ = std::move(writingBatch_);
        writingBatch_ = std::move(batch);
        deferredWriter_ = std::thread([this, connection] {
            {
                SqliteTransaction transaction(*connection, SqliteTransaction::Mode::Immediate);
                if (!transaction.isActive() || !writingBatch_.run(*connection) || !transaction.commit()) {
                    // Taken before the guard rolls the savepoint back.
                    deferredWriteError_ = connection->lastError().toError(
                        Error::CocoaErrorDomain, SaveError, QStringLiteral("The library could not be saved."));
                    deferredWriteFailed_ = true;
                }
            }
            // The values let go of here, where they no longer hold up a save.
            writingBatch_.clear();
        });
        noteSaved(bookkeeping);
        return true;
    }
    waitForDeferredWrites();
    if (!savingCache_) {
        // Kept from now on: the pages a save changes are read again by
        // the next.
        savingCache_ = db.exec(cacheSizePragma(CacheKilobytes));
    }

    // Whatever fails below, the guard rolls back: the file is left as it was.
    SqliteTransaction transaction(db, SqliteTransaction::Mode::Immediate);
    if (!transaction.isActive() || !writeObjects(db, changes) || !writeBookkeeping(db, bookkeeping, metadataPlist)
        || !transaction.commit())
        return failed();
    noteSaved(bookkeeping);
    // Inside a longer transaction the save was a savepoint: nothing reached
    // the file yet, its pages wait in the cache for the unit's commit.
    if (!transaction.isSavepoint()) {
        commitCount_.fetch_add(1, std::memory_order_relaxed);
        checkpointWhenTheLogIsLong();
    }
    return true;
}
