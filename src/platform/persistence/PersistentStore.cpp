#include "PersistentStore.h"

#include "AttributeDescription.h"
#include "EntityDescription.h"
#include "ManagedObject.h"
#include "ManagedObjectModel.h"
#include "PredicateSqlTranslator.h"
#include "PropertyList.h"
#include "RelationshipDescription.h"
#include "StoredCell.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUuid>

#include <sqlite3.h>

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
        setError(error, openError(file.exists() ? Error::FileReadNoPermissionError : Error::FileReadNoSuchFileError,
                                  path, QStringLiteral("The library file could not be opened."), file.errorString()));
        return false;
    }
    const QByteArray header = file.read(100);
    const qint64 size = file.size();
    const QString notOurs = QStringLiteral("The file is not a library file or is damaged.");
    if (header.size() < 100 || !header.startsWith(QByteArrayLiteral("SQLite format 3\0"))) {
        setError(error, openError(Error::FileReadCorruptFileError, path, notOurs,
                                  QStringLiteral("The file is not an SQLite database.")));
        return false;
    }
    quint32 pageSize = (quint32(quint8(header[16])) << 8) | quint32(quint8(header[17]));
    if (pageSize == 1)
        pageSize = 65536;
    if (pageSize < 512 || (pageSize & (pageSize - 1)) != 0) {
        setError(error, openError(Error::FileReadCorruptFileError, path, notOurs,
                                  QStringLiteral("The database header is damaged.")));
        return false;
    }
    const quint32 pages = bigEndian32(header, 28);
    const bool pagesValid = pages != 0 && bigEndian32(header, 92) == bigEndian32(header, 24);
    if (size % pageSize != 0 || (pagesValid && size < qint64(pages) * pageSize)) {
        setError(error, openError(Error::FileReadCorruptFileError, path, notOurs,
                                  QStringLiteral("The database file is shorter than its header says.")));
        return false;
    }
    return true;
}

bool isCorruption(int code)
{
    return (code & 0xff) == SQLITE_CORRUPT || (code & 0xff) == SQLITE_NOTADB;
}

// A failed read: a damaged file says so, anything else is an operation error.
Error readError(const SqliteConnection& connection, int code)
{
    return connection.error(isCorruption(code) ? qint64(Error::FileReadCorruptFileError) : PersistentStore::OperationError,
                            QStringLiteral("The library could not be read."));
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

std::optional<QVariantMap> readMetadataRow(SqliteConnection& connection, const QString& path, Error* error)
{
    Error sqlError;
    const QVariant present =
        connection.scalar(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type='table' AND name='Z_METADATA'"),
                          &sqlError);
    if (sqlError) {
        setError(error, openError(Error::FileReadCorruptFileError, path,
                                  QStringLiteral("The file is not a library file or is damaged."),
                                  sqlError.localizedFailureReason()));
        return std::nullopt;
    }
    if (present.toLongLong() != 1) {
        setError(error, openError(Error::FileReadCorruptFileError, path,
                                  QStringLiteral("The file is not a library file."),
                                  QStringLiteral("The database holds no library metadata.")));
        return std::nullopt;
    }
    const QVariant blob = connection.scalar(QStringLiteral("SELECT Z_PLIST FROM Z_METADATA WHERE Z_VERSION = 1"),
                                            &sqlError);
    if (sqlError || blob.metaType().id() != QMetaType::QByteArray) {
        setError(error, openError(Error::FileReadCorruptFileError, path,
                                  QStringLiteral("The library file is damaged."),
                                  sqlError ? sqlError.localizedFailureReason()
                                           : QStringLiteral("The library metadata is missing.")));
        return std::nullopt;
    }
    Error plistError;
    const std::optional<QVariant> plist = PropertyList::read(blob.toByteArray(), &plistError);
    if (!plist || plist->metaType().id() != QMetaType::QVariantMap) {
        setError(error, openError(Error::FileReadCorruptFileError, path, QStringLiteral("The library file is damaged."),
                                  QStringLiteral("The library metadata cannot be read.")));
        return std::nullopt;
    }
    return plist->toMap();
}

}  // namespace

PersistentStore::~PersistentStore() = default;

std::unique_ptr<PersistentStore> PersistentStore::open(
    std::shared_ptr<const ManagedObjectModel> model, Type type, const QString& path, bool readOnly,
    const QList<std::shared_ptr<const ManagedObjectModel>>& knownModels, Error* error)
{
    std::unique_ptr<PersistentStore> store(new PersistentStore);
    store->model_ = std::move(model);
    store->type_ = type;
    store->path_ = path;
    store->readOnly_ = readOnly;
    store->buildLayout();

    if (type == Type::InMemory) {
        store->memoryName_ = QStringLiteral("file:quindle-memory-%1?mode=memory&cache=shared")
                                 .arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
        store->primary_ = std::make_unique<SqliteConnection>();
        if (!store->primary_->open(store->memoryName_, SqliteConnection::Mode::ReadWriteCreate, true, error))
            return nullptr;
        PredicateSqlTranslator::registerFunctions(store->primary_->handle());
        store->readOnly_ = false;
        if (!store->createSchema(error))
            return nullptr;
        return store;
    }

    const bool exists = QFileInfo::exists(path);
    if (!exists) {
        if (readOnly) {
            setError(error, openError(Error::FileReadNoSuchFileError, path,
                                      QStringLiteral("The library file does not exist.")));
            return nullptr;
        }
        store->primary_ = std::make_unique<SqliteConnection>();
        if (!store->primary_->open(path, SqliteConnection::Mode::ReadWriteCreate, false, error))
            return nullptr;
        PredicateSqlTranslator::registerFunctions(store->primary_->handle());
        if (!store->primary_->exec(QStringLiteral("PRAGMA journal_mode=WAL"), error)
            || !store->primary_->exec(QStringLiteral("PRAGMA synchronous=FULL"), error)
            || !store->createSchema(error)) {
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
    store->primary_ = std::make_unique<SqliteConnection>();
    if (!store->primary_->open(path, readOnly ? SqliteConnection::Mode::ReadOnly : SqliteConnection::Mode::ReadWrite,
                               false, error))
        return nullptr;
    std::optional<QVariantMap> metadata = readMetadataRow(*store->primary_, path, error);
    if (!metadata)
        return nullptr;
    PredicateSqlTranslator::registerFunctions(store->primary_->handle());
    const QByteArray hash = metadata->value(ModelVersionHashKey).toString().toLatin1();
    if (hash != store->model_->versionHash()) {
        for (const auto& known : knownModels) {
            if (known && known->versionHash() == hash) {
                Error e = openError(IncompatibleVersionHashError, path,
                                    QStringLiteral("The library was written by an older version and must be upgraded."));
                e.setUserInfoValue(SourceModelVersionKey, known->versionIdentifier());
                setError(error, e);
                return nullptr;
            }
        }
        setError(error, openError(IncompatibleSchemaError, path,
                                  QStringLiteral("The library was written by a version of the program this one does "
                                                 "not know; it may be newer.")));
        return nullptr;
    }
    store->metadata_ = *metadata;
    store->identifier_ = metadata->value(UUIDKey).toString().toUpper();
    if (QUuid::fromString(store->identifier_).isNull()) {
        setError(error, openError(Error::FileReadCorruptFileError, path, QStringLiteral("The library file is damaged."),
                                  QStringLiteral("The library has no valid identifier.")));
        return nullptr;
    }
    if (!store->readMetadataAndCounters(error))
        return nullptr;
    if (readOnly) {
        store->primary_->exec(QStringLiteral("PRAGMA query_only=1"));
    } else {
        Error e;
        if (!store->primary_->exec(QStringLiteral("PRAGMA journal_mode=WAL"), &e)
            || !store->primary_->exec(QStringLiteral("PRAGMA synchronous=FULL"), &e)) {
            setError(error, openError(OpenError, path, QStringLiteral("The library file could not be opened."),
                                      e.localizedFailureReason()));
            return nullptr;
        }
        // Indexes may be added between versions that store the same data.
        for (const Table& table : store->tables_) {
            for (const EntityDescription* entity : table.root->selfAndDescendants()) {
                for (const AttributeDescription* attribute : entity->attributes()) {
                    if (attribute->entity() == entity && attribute->isIndexed() && !attribute->isTransient()
                        && !attribute->isStoredSeparately())
                        store->primary_->exec(QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (%3)")
                                                  .arg(SqliteConnection::quoted(QStringLiteral("Z_I_%1_%2").arg(
                                                           table.name, attribute->name())),
                                                       SqliteConnection::quoted(table.name),
                                                       SqliteConnection::quoted(attribute->name())));
                }
            }
        }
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
            quotedColumns.append(QStringLiteral("t0.") + SqliteConnection::quoted(column));
        table.selectAll = QStringLiteral("SELECT %1 FROM %2 AS t0")
                              .arg(quotedColumns.join(u','), SqliteConnection::quoted(table.name));
        QStringList names{QStringLiteral("Z_PK"), QStringLiteral("Z_ENT")};
        QStringList marks{QStringLiteral("?"), QStringLiteral("?")};
        QStringList sets;
        for (const QString& column : table.columns) {
            names.append(SqliteConnection::quoted(column));
            marks.append(QStringLiteral("?"));
            sets.append(SqliteConnection::quoted(column) + QStringLiteral(" = ?"));
        }
        table.insertRow = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                              .arg(SqliteConnection::quoted(table.name), names.join(u','), marks.join(u','));
        if (!sets.isEmpty())
            table.updateRow = QStringLiteral("UPDATE %1 SET %2 WHERE Z_PK = ?")
                                  .arg(SqliteConnection::quoted(table.name), sets.join(u','));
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

bool PersistentStore::createSchema(Error* error)
{
    SqliteConnection& db = *primary_;
    if (!db.exec(QStringLiteral("BEGIN IMMEDIATE"), error))
        return false;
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
            definitions.append(SqliteConnection::quoted(column) + u' ' + type);
        }
        const QString quotedTable = SqliteConnection::quoted(table.name);
        statements.append(QStringLiteral("CREATE TABLE %1 (%2)").arg(quotedTable, definitions.join(QStringLiteral(", "))));
        statements.append(QStringLiteral("CREATE INDEX %1 ON %2 (Z_ENT)")
                              .arg(SqliteConnection::quoted(QStringLiteral("Z_I_%1_Z_ENT").arg(table.name)), quotedTable));
        for (const QString& column : table.columns) {
            bool indexed = column.startsWith(u"Z_") && !column.endsWith(u"_ENT");
            for (const EntityDescription* member : table.root->selfAndDescendants()) {
                if (const AttributeDescription* attribute = member->attributeNamed(column))
                    indexed = indexed || attribute->isIndexed();
            }
            if (indexed)
                statements.append(QStringLiteral("CREATE INDEX %1 ON %2 (%3)")
                                      .arg(SqliteConnection::quoted(QStringLiteral("Z_I_%1_%2").arg(table.name, column)),
                                           quotedTable, SqliteConnection::quoted(column)));
        }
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
                                          .arg(SqliteConnection::quoted(separateTableName(attribute))));
            }
        }
    }
    QSet<QString> joins;
    for (const JoinTable& join : std::as_const(joinTables_)) {
        if (joins.contains(join.name))
            continue;
        joins.insert(join.name);
        const QString quoted = SqliteConnection::quoted(join.name);
        statements.append(QStringLiteral("CREATE TABLE %1 (Z_SRC INTEGER NOT NULL, Z_SRCENT INTEGER, Z_DST INTEGER NOT "
                                         "NULL, Z_DSTENT INTEGER, PRIMARY KEY (Z_SRC, Z_DST)) WITHOUT ROWID")
                              .arg(quoted));
        statements.append(QStringLiteral("CREATE INDEX %1 ON %2 (Z_DST)")
                              .arg(SqliteConnection::quoted(join.name + QStringLiteral("_DST")), quoted));
    }
    for (const QString& statement : statements) {
        if (!db.exec(statement, error)) {
            db.exec(QStringLiteral("ROLLBACK"));
            return false;
        }
    }
    identifier_ = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    metadata_.insert(UUIDKey, identifier_);
    metadata_.insert(TypeKey, QStringLiteral("SQLite"));
    metadata_.insert(ModelVersionHashKey, QString::fromLatin1(model_->versionHash()));
    metadata_.insert(ModelVersionIdentifierKey, model_->versionIdentifier());
    Error plistError;
    const std::optional<QByteArray> plist = PropertyList::writeXml(metadata_, &plistError);
    SqliteConnection::Statement insert =
        db.prepare(QStringLiteral("INSERT INTO Z_METADATA (Z_VERSION, Z_UUID, Z_PLIST) VALUES (1, ?, ?)"), error);
    if (!plist || !insert) {
        if (!plist)
            setError(error, plistError);
        db.exec(QStringLiteral("ROLLBACK"));
        return false;
    }
    insert.bind(1, identifier_);
    insert.bind(2, *plist);
    if (insert.step() != SQLITE_DONE || !db.exec(QStringLiteral("COMMIT"), error)) {
        setError(error, db.error(OpenError, QStringLiteral("The library file could not be created.")));
        db.exec(QStringLiteral("ROLLBACK"));
        return false;
    }
    for (const Table& table : tables_) {
        nextKey_.insert(table.root, 0);
        savedKey_.insert(table.root, 0);
    }
    return true;
}

bool PersistentStore::readMetadataAndCounters(Error* error)
{
    for (const Table& table : tables_) {
        Error e;
        const QVariant counter = primary_->scalar(
            QStringLiteral("SELECT Z_MAX FROM Z_PRIMARYKEY WHERE Z_ENT = %1").arg(table.root->entityId()), &e);
        const QVariant maximum =
            e ? QVariant() : primary_->scalar(QStringLiteral("SELECT MAX(Z_PK) FROM %1").arg(SqliteConnection::quoted(table.name)), &e);
        if (e) {
            setError(error, openError(Error::FileReadCorruptFileError, path_, QStringLiteral("The library file is damaged."),
                                      e.localizedFailureReason()));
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

std::unique_ptr<SqliteConnection> PersistentStore::openConnection(bool readOnly, Error* error) const
{
    auto connection = std::make_unique<SqliteConnection>();
    const bool memory = type_ == Type::InMemory;
    // Shared-cache memory databases take their access from the first connection.
    const SqliteConnection::Mode mode =
        readOnly && !memory ? SqliteConnection::Mode::ReadOnly : SqliteConnection::Mode::ReadWrite;
    if (!connection->open(connectionPath(), mode, memory, error))
        return nullptr;
    PredicateSqlTranslator::registerFunctions(connection->handle());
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
    SqliteConnection connection;
    if (!connection.open(path, SqliteConnection::Mode::ReadOnly, false, error))
        return std::nullopt;
    return readMetadataRow(connection, path, error);
}

const PersistentStore::Table& PersistentStore::tableFor(const EntityDescription* entity) const
{
    return tables_[size_t(entityColumns_.value(entity).table)];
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

bool PersistentStore::selectRows(SqliteConnection* connection, const QList<const EntityDescription*>& entities,
                                 const QString& where, const QVariantList& bindings,
                                 const std::function<void(const EntityDescription*, qint64,
                                                          const SqliteConnection::Statement&)>& visit,
                                 Error* error) const
{
    if (entities.isEmpty())
        return true;
    const Table& table = tableFor(entities.first());
    const QString sql = table.selectAll + whereClause(entities, where);
    QHash<int, const EntityDescription*> wanted;
    for (const EntityDescription* entity : entities)
        wanted.insert(entity->entityId(), entity);
    SqliteConnection::Statement statement = connection->prepare(sql, error);
    if (!statement)
        return false;
    PredicateSqlTranslator::bind(statement.handle(), bindings);
    int rc;
    while ((rc = statement.step()) == SQLITE_ROW) {
        const EntityDescription* entity = wanted.value(int(statement.int64Column(1)), nullptr);
        if (entity)
            visit(entity, statement.int64Column(0), statement);
    }
    if (rc != SQLITE_DONE) {
        setError(error, readError(*connection, rc));
        return false;
    }
    return true;
}

QVariant PersistentStore::storedForm(const AttributeDescription* attribute, const QVariant& value)
{
    if (!value.isValid() || value.isNull())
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

void PersistentStore::readRow(ManagedObject* object, const SqliteConnection::Statement& row) const
{
    const EntityDescription* entity = object->entity_;
    const EntityColumns& columns = columnsFor(entity);
    const auto& attributes = entity->attributes();
    // The row is kept packed (one buffer: an offset per attribute, then
    // the cells) and unpacked when the object is first changed.
    const size_t count = attributes.size();
    thread_local std::vector<StoredCell> cells;
    cells.assign(count, StoredCell{});
    qsizetype size = qsizetype(count * sizeof(quint32));
    for (size_t slot = 0; slot < count; ++slot) {
        const int column = columns.attributeColumn[slot];
        if (column < 0)
            continue;
        StoredCell& cell = cells[slot];
        switch (row.columnType(column)) {
        case SQLITE_INTEGER:
            cell.kind = StoredCell::Integer;
            cell.integer = row.int64Column(column);
            size += 1 + 8;
            break;
        case SQLITE_FLOAT:
            cell.kind = StoredCell::Real;
            cell.real = row.doubleColumn(column);
            size += 1 + 8;
            break;
        case SQLITE_TEXT:
        case SQLITE_BLOB: {
            const bool text = row.columnType(column) == SQLITE_TEXT;
            cell.kind = text ? StoredCell::Text : StoredCell::Blob;
            cell.data = text ? reinterpret_cast<const char*>(sqlite3_column_text(row.handle(), column))
                             : static_cast<const char*>(sqlite3_column_blob(row.handle(), column));
            cell.size = sqlite3_column_bytes(row.handle(), column);
            size += 1 + 4 + cell.size;
            break;
        }
        default:
            break;
        }
    }
    QByteArray packed(size, Qt::Uninitialized);
    char* base = packed.data();
    quint32 offset = quint32(count * sizeof(quint32));
    for (size_t slot = 0; slot < count; ++slot) {
        const StoredCell& cell = cells[slot];
        const quint32 at = cell.kind == StoredCell::Null ? 0 : offset;
        std::memcpy(base + slot * sizeof(quint32), &at, sizeof at);
        if (cell.kind == StoredCell::Null)
            continue;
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
    object->packed_ = packed;
    object->toOne_.assign(entity->toOneRelationships().size(), ManagedObject::ToOneSlot{});
    for (size_t slot = 0; slot < columns.toOneColumn.size(); ++slot) {
        const int column = columns.toOneColumn[slot];
        if (column < 2 || row.isNullColumn(column))
            continue;
        const EntityDescription* target = model_->entityForId(int(row.int64Column(column + 1)));
        const EntityDescription* destination = entity->toOneRelationships()[slot]->destinationEntity();
        if (!target || !target->isKindOfEntity(destination))
            continue;  // a reference the model cannot hold reads as empty
        object->toOne_[slot].key = row.int64Column(column);
        object->toOne_[slot].entity = target;
    }
    object->separate_.assign(entity->separateAttributes().size(), ManagedObject::SeparateUnloaded);
}

bool PersistentStore::selectToMany(SqliteConnection* connection, const ManagedObject* object,
                                   const RelationshipDescription* relationship,
                                   QList<QPair<const EntityDescription*, qint64>>* result, Error* error) const
{
    QString sql;
    const RelationshipDescription* declared = relationship->entity()->relationshipNamed(relationship->name());
    const RelationshipDescription* inverse = declared->inverseRelationship();
    if (inverse && !inverse->isToMany()) {
        sql = QStringLiteral("SELECT Z_PK, Z_ENT FROM %1 WHERE %2 = ?")
                  .arg(SqliteConnection::quoted(tableFor(relationship->destinationEntity()).name),
                       SqliteConnection::quoted(QStringLiteral("Z_") + inverse->name()));
    } else {
        const JoinTable* join = joinTableFor(declared);
        if (!join)
            return true;
        const bool owner = join->owner == declared;
        sql = owner ? QStringLiteral("SELECT Z_DST, Z_DSTENT FROM %1 WHERE Z_SRC = ?")
                    : QStringLiteral("SELECT Z_SRC, Z_SRCENT FROM %1 WHERE Z_DST = ?");
        sql = sql.arg(SqliteConnection::quoted(join->name));
    }
    SqliteConnection::Statement statement = connection->prepare(sql, error);
    if (!statement)
        return false;
    statement.bindInt64(1, object->objectID().primaryKey());
    int rc;
    while ((rc = statement.step()) == SQLITE_ROW) {
        const EntityDescription* entity = model_->entityForId(int(statement.int64Column(1)));
        if (entity && entity->isKindOfEntity(relationship->destinationEntity()))
            result->append({entity, statement.int64Column(0)});
    }
    if (rc != SQLITE_DONE) {
        setError(error, readError(*connection, rc));
        return false;
    }
    return true;
}

bool PersistentStore::selectSeparate(SqliteConnection* connection, const ManagedObject* object,
                                     const AttributeDescription* attribute, QVariant* value, Error* error) const
{
    SqliteConnection::Statement statement =
        connection->prepare(QStringLiteral("SELECT Z_VALUE FROM %1 WHERE Z_PK = ?")
                                .arg(SqliteConnection::quoted(separateTableName(attribute))),
                            error);
    if (!statement)
        return false;
    statement.bindInt64(1, object->objectID().primaryKey());
    const int rc = statement.step();
    if (rc == SQLITE_ROW) {
        *value = statement.isNullColumn(0) ? QVariant() : QVariant(statement.blobColumn(0));
        return true;
    }
    if (rc == SQLITE_DONE) {
        *value = QVariant();
        return true;
    }
    setError(error, readError(*connection, rc));
    return false;
}

QString PersistentStore::whereClause(const QList<const EntityDescription*>& entities, const QString& where) const
{
    const Table& table = tableFor(entities.first());
    QStringList conditions;
    if (entities.size() != table.root->selfAndDescendants().size()) {
        QStringList ids;
        for (const EntityDescription* entity : entities)
            ids.append(QString::number(entity->entityId()));
        conditions.append(QStringLiteral("t0.Z_ENT IN (%1)").arg(ids.join(u',')));
    }
    if (!where.isEmpty())
        conditions.append(u'(' + where + u')');
    return conditions.isEmpty() ? QString() : QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
}

bool PersistentStore::countRows(SqliteConnection* connection, const QList<const EntityDescription*>& entities,
                                const QString& where, const QVariantList& bindings, qint64* count, Error* error) const
{
    *count = 0;
    if (entities.isEmpty())
        return true;
    const QString sql = QStringLiteral("SELECT COUNT(*) FROM %1 AS t0").arg(SqliteConnection::quoted(tableFor(entities.first()).name))
                        + whereClause(entities, where);
    SqliteConnection::Statement statement = connection->prepare(sql, error);
    if (!statement)
        return false;
    PredicateSqlTranslator::bind(statement.handle(), bindings);
    const int rc = statement.step();
    if (rc != SQLITE_ROW) {
        setError(error, readError(*connection, rc));
        return false;
    }
    *count = statement.int64Column(0);
    return true;
}

namespace {

QVariantList rowValues(const ManagedObject* object, const std::vector<QVariant>& objectValues, int columnCount,
                       const std::vector<int>& attributeColumns, const std::vector<int>& toOneColumns,
                       const std::function<QVariant(const AttributeDescription*, const QVariant&)>& stored,
                       const std::function<QPair<qint64, int>(const ManagedObject*, int)>& toOneTarget)
{
    QVariantList values(columnCount);
    const auto& attributes = object->entity()->attributes();
    for (size_t slot = 0; slot < attributes.size() && slot < objectValues.size(); ++slot) {
        const int column = attributeColumns[slot];
        if (column >= 2)
            values[column - 2] = stored(attributes[slot], objectValues[slot]);
    }
    for (size_t slot = 0; slot < toOneColumns.size(); ++slot) {
        const int column = toOneColumns[slot];
        if (column < 2)
            continue;
        const QPair<qint64, int> target = toOneTarget(object, int(slot));
        if (target.first > 0) {
            values[column - 2] = target.first;
            values[column - 1] = target.second;
        }
    }
    return values;
}

}  // namespace

bool PersistentStore::save(SqliteConnection* connection, const SaveSet& changes, Error* error)
{
    if (readOnly_ || connection != primary_.get()) {
        setError(error, openError(SaveError, path_, QStringLiteral("The library is open for reading only.")));
        return false;
    }
    SqliteConnection& db = *connection;
    auto fail = [&](const QString& what) {
        const Error e = db.error(SaveError, what);
        db.exec(QStringLiteral("ROLLBACK"));
        setError(error, e);
        return false;
    };
    if (!db.exec(QStringLiteral("BEGIN IMMEDIATE"), error))
        return fail(QStringLiteral("The library could not be saved."));

    auto stored = [](const AttributeDescription* attribute, const QVariant& value) { return storedForm(attribute, value); };
    auto toOneTarget = [](const ManagedObject* object, int slot) -> QPair<qint64, int> {
        const ManagedObject::ToOneSlot& target = object->toOne_[size_t(slot)];
        if (target.object) {
            if (target.object->isDeleted())
                return {0, 0};
            return {target.object->objectID().primaryKey(), target.object->entity()->entityId()};
        }
        if (target.key > 0 && target.entity)
            return {target.key, target.entity->entityId()};
        return {0, 0};
    };
    auto writeRow = [&](ManagedObject* object, bool insert) -> bool {
        const EntityColumns& columns = columnsFor(object->entity());
        const Table& table = tables_[size_t(columns.table)];
        const QVariantList values = rowValues(object, object->values_, int(table.columns.size()), columns.attributeColumn,
                                              columns.toOneColumn, stored, toOneTarget);
        const QString& sql = insert ? table.insertRow : table.updateRow;
        if (sql.isEmpty())
            return true;
        SqliteConnection::Statement statement = db.prepare(sql, error);
        if (!statement)
            return false;
        int index = 1;
        if (insert) {
            statement.bindInt64(index++, object->objectID().primaryKey());
            statement.bindInt64(index++, object->entity()->entityId());
        }
        for (const QVariant& value : values)
            statement.bind(index++, value);
        if (!insert)
            statement.bindInt64(index, object->objectID().primaryKey());
        return statement.step() == SQLITE_DONE;
    };
    auto writeSeparate = [&](ManagedObject* object, bool insert) -> bool {
        const auto& separate = object->entity()->separateAttributes();
        for (size_t i = 0; i < separate.size(); ++i) {
            const quint8 state = object->separate_[i];
            if (state != ManagedObject::SeparateDirty && !(insert && state == ManagedObject::SeparateLoaded))
                continue;
            const QVariant value = object->values_[size_t(separate[i]->slot())];
            const QString table = SqliteConnection::quoted(separateTableName(separate[i]));
            const bool nil = !value.isValid() || value.isNull();
            SqliteConnection::Statement statement = db.prepare(
                nil ? QStringLiteral("DELETE FROM %1 WHERE Z_PK = ?").arg(table)
                    : QStringLiteral("INSERT OR REPLACE INTO %1 (Z_PK, Z_VALUE) VALUES (?, ?)").arg(table),
                error);
            if (!statement)
                return false;
            statement.bindInt64(1, object->objectID().primaryKey());
            if (!nil)
                statement.bind(2, value);
            if (statement.step() != SQLITE_DONE)
                return false;
        }
        return true;
    };
    auto writeJoins = [&](ManagedObject* object) -> bool {
        const auto& toMany = object->entity()->toManyRelationships();
        for (size_t slot = 0; slot < toMany.size(); ++slot) {
            const JoinTable* join = joinTableFor(toMany[slot]);
            if (!join || join->owner != toMany[slot])
                continue;
            const ManagedObject::ToManySlot& members = object->toMany_[slot];
            const QString table = SqliteConnection::quoted(join->name);
            for (ManagedObject* removed : members.removed) {
                SqliteConnection::Statement statement =
                    db.prepare(QStringLiteral("DELETE FROM %1 WHERE Z_SRC = ? AND Z_DST = ?").arg(table), error);
                if (!statement)
                    return false;
                statement.bindInt64(1, object->objectID().primaryKey());
                statement.bindInt64(2, removed->objectID().primaryKey());
                if (statement.step() != SQLITE_DONE)
                    return false;
            }
            for (ManagedObject* added : members.added) {
                if (added->isDeleted())
                    continue;
                SqliteConnection::Statement statement = db.prepare(
                    QStringLiteral("INSERT OR IGNORE INTO %1 (Z_SRC, Z_SRCENT, Z_DST, Z_DSTENT) VALUES (?, ?, ?, ?)")
                        .arg(table),
                    error);
                if (!statement)
                    return false;
                statement.bindInt64(1, object->objectID().primaryKey());
                statement.bindInt64(2, object->entity()->entityId());
                statement.bindInt64(3, added->objectID().primaryKey());
                statement.bindInt64(4, added->entity()->entityId());
                if (statement.step() != SQLITE_DONE)
                    return false;
            }
        }
        return true;
    };
    auto removeRow = [&](ManagedObject* object) -> bool {
        const qint64 key = object->objectID().primaryKey();
        QStringList statements{QStringLiteral("DELETE FROM %1 WHERE Z_PK = ?")
                                   .arg(SqliteConnection::quoted(tableFor(object->entity()).name))};
        for (const AttributeDescription* attribute : object->entity()->separateAttributes())
            statements.append(QStringLiteral("DELETE FROM %1 WHERE Z_PK = ?")
                                  .arg(SqliteConnection::quoted(separateTableName(attribute))));
        const EntityDescription* root = object->entity()->rootEntity();
        QSet<QString> seen;
        for (const JoinTable& join : std::as_const(joinTables_)) {
            if (join.owner->entity()->rootEntity() == root && !seen.contains(join.name + u'S')) {
                seen.insert(join.name + u'S');
                statements.append(QStringLiteral("DELETE FROM %1 WHERE Z_SRC = ?").arg(SqliteConnection::quoted(join.name)));
            }
            if (join.owner->destinationEntity()->rootEntity() == root && !seen.contains(join.name + u'D')) {
                seen.insert(join.name + u'D');
                statements.append(QStringLiteral("DELETE FROM %1 WHERE Z_DST = ?").arg(SqliteConnection::quoted(join.name)));
            }
        }
        for (const QString& sql : statements) {
            SqliteConnection::Statement statement = db.prepare(sql, error);
            if (!statement)
                return false;
            statement.bindInt64(1, key);
            if (statement.step() != SQLITE_DONE)
                return false;
        }
        return true;
    };

    for (ManagedObject* object : changes.inserted) {
        if (!writeRow(object, true) || !writeSeparate(object, true))
            return fail(QStringLiteral("The library could not be saved."));
    }
    for (ManagedObject* object : changes.updated) {
        if ((!object->isFault() && !writeRow(object, false)) || !writeSeparate(object, false))
            return fail(QStringLiteral("The library could not be saved."));
    }
    for (ManagedObject* object : changes.inserted + changes.updated) {
        if (!writeJoins(object))
            return fail(QStringLiteral("The library could not be saved."));
    }
    for (ManagedObject* object : changes.deleted) {
        if (!removeRow(object))
            return fail(QStringLiteral("The library could not be saved."));
    }

    QVariantMap metadataToWrite;
    QHash<const EntityDescription*, qint64> counters;
    {
        QMutexLocker locker(&mutex_);
        metadataToWrite = metadataDirty_ ? metadata_ : QVariantMap();
        for (auto it = nextKey_.constBegin(); it != nextKey_.constEnd(); ++it) {
            if (it.value() != savedKey_.value(it.key()))
                counters.insert(it.key(), it.value());
        }
    }
    if (!metadataToWrite.isEmpty()) {
        Error plistError;
        const std::optional<QByteArray> plist = PropertyList::writeXml(metadataToWrite, &plistError);
        if (!plist) {
            db.exec(QStringLiteral("ROLLBACK"));
            setError(error, plistError);
            return false;
        }
        SqliteConnection::Statement statement =
            db.prepare(QStringLiteral("UPDATE Z_METADATA SET Z_UUID = ?, Z_PLIST = ? WHERE Z_VERSION = 1"), error);
        if (!statement)
            return fail(QStringLiteral("The library could not be saved."));
        statement.bind(1, metadataToWrite.value(UUIDKey).toString());
        statement.bind(2, *plist);
        if (statement.step() != SQLITE_DONE)
            return fail(QStringLiteral("The library could not be saved."));
    }
    for (auto it = counters.constBegin(); it != counters.constEnd(); ++it) {
        SqliteConnection::Statement statement =
            db.prepare(QStringLiteral("UPDATE Z_PRIMARYKEY SET Z_MAX = ? WHERE Z_ENT = ?"), error);
        if (!statement)
            return fail(QStringLiteral("The library could not be saved."));
        statement.bindInt64(1, it.value());
        statement.bindInt64(2, it.key()->entityId());
        if (statement.step() != SQLITE_DONE)
            return fail(QStringLiteral("The library could not be saved."));
    }
    if (!db.exec(QStringLiteral("COMMIT")))
        return fail(QStringLiteral("The library could not be saved."));

    QMutexLocker locker(&mutex_);
    for (auto it = counters.constBegin(); it != counters.constEnd(); ++it)
        savedKey_.insert(it.key(), it.value());
    if (!metadataToWrite.isEmpty() && metadata_ == metadataToWrite)
        metadataDirty_ = false;
    return true;
}
