/*
 * Keeps one SQLite connection and reports failures through return values and lastError_. open()
 * has to succeed before SQL can run; openImage() builds on it, and close() undoes both. Statements
 * come from prepareStatement(): prepare() gives the result away, while prepareCached() keeps it in
 * cache_ and lends it out under an inUse flag, looking in the short list recent_ before the hash
 * map. The helpers at the top let SQLite call back into functions registered with addFunction().
 */
#include "SqliteDatabase.h"

#include <QFile>
#include <QVarLengthArray>

#include <algorithm>
#include <cstring>

#include <sqlite3.h>

namespace {

QVariant variantOf(sqlite3_value* value)
{
    switch (sqlite3_value_type(value)) {
    case SQLITE_INTEGER:
        return qint64(sqlite3_value_int64(value));
    case SQLITE_FLOAT:
        return sqlite3_value_double(value);
    case SQLITE_TEXT:
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_value_text(value)), sqlite3_value_bytes(value));
    case SQLITE_BLOB: {
        const auto* data = static_cast<const char*>(sqlite3_value_blob(value));
        // SQLite gives a null pointer for a zero-length blob; QByteArray("") is empty without
        // being null, so the function can tell it from NULL.
        return data ? QByteArray(data, sqlite3_value_bytes(value)) : QByteArray("");
    }
    default:
        return {};
    }
}

void setResult(sqlite3_context* context, const QVariant& value)
{
    switch (SqliteStatement::storageClassOf(value)) {
    case SqliteStatement::ColumnType::Null:
        sqlite3_result_null(context);
        return;
    case SqliteStatement::ColumnType::Integer:
        sqlite3_result_int64(context, value.toLongLong());
        return;
    case SqliteStatement::ColumnType::Real:
        sqlite3_result_double(context, value.toDouble());
        return;
    case SqliteStatement::ColumnType::Blob: {
        const QByteArray bytes = value.toByteArray();
        // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, which it must, as the
        // local array is gone when this function ends. The text below is handled the same way.
        sqlite3_result_blob64(context, bytes.constData(), sqlite3_uint64(bytes.size()), SQLITE_TRANSIENT);
        return;
    }
    case SqliteStatement::ColumnType::Text: {
        const QByteArray text = value.toString().toUtf8();
        sqlite3_result_text64(context, text.constData(), sqlite3_uint64(text.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
        return;
    }
    }
}

// The callback SQLite runs for an added function; its user data is the heap Function that
// addFunction() handed over.
void callFunction(sqlite3_context* context, int argc, sqlite3_value** argv)
{
    const auto* function = static_cast<const SqliteDatabase::Function*>(sqlite3_user_data(context));
    QVarLengthArray<QVariant, 4> arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(variantOf(argv[i]));
    setResult(context, (*function)(std::span<const QVariant>(arguments.constData(), size_t(arguments.size()))));
}

void deleteFunction(void* function)
{
    delete static_cast<SqliteDatabase::Function*>(function);
}

}  // namespace

SqliteDatabase::SqliteDatabase() = default;

SqliteDatabase::~SqliteDatabase()
{
    close();
}

bool SqliteDatabase::open(const QString& name, const OpenOptions& options)
{
    close();
    lastError_ = {};
    int flags = options.serialized ? SQLITE_OPEN_FULLMUTEX : SQLITE_OPEN_NOMUTEX;
    switch (options.access) {
    case Access::ReadOnly:
        flags |= SQLITE_OPEN_READONLY;
        break;
    case Access::ReadWrite:
        flags |= SQLITE_OPEN_READWRITE;
        break;
    case Access::ReadWriteCreate:
        flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        break;
    }
    if (options.uri)
        flags |= SQLITE_OPEN_URI;
    const QByteArray encoded = options.uri ? name.toUtf8() : QFile::encodeName(name);
    const int rc = sqlite3_open_v2(encoded.constData(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands back a connection even when opening fails, and its code, message
        // and errno must be read before it is closed.
        lastError_ = SqliteError(db_ ? sqlite3_extended_errcode(db_) : rc,
                                 QString::fromUtf8(db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc)), name,
                                 db_ ? sqlite3_system_errno(db_) : 0);
        sqlite3_close_v2(db_);
        db_ = nullptr;
        return false;
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, options.busyTimeoutMs);
    if (options.wal && !exec(QStringLiteral("PRAGMA journal_mode=WAL"))) {
        const SqliteError failure = lastError_;
        close();
        lastError_ = failure;
        return false;
    }
    return true;
}

bool SqliteDatabase::openImage(const QByteArray& image, bool serialized)
{
    OpenOptions options;
    options.access = Access::ReadWriteCreate;
    options.serialized = serialized;
    if (!open(QStringLiteral(":memory:"), options))
        return false;
    // SQLite takes the copy and frees it with the connection.
    const auto size = static_cast<sqlite3_uint64>(image.size());
    // SQLite's allocator returns null for zero bytes, which would look like running out of memory,
    // so an empty image asks for one byte.
    auto* copy = static_cast<unsigned char*>(sqlite3_malloc64(size ? size : 1));
    if (!copy) {
        close();
        lastError_ = SqliteError(SQLITE_NOMEM, QString::fromUtf8(sqlite3_errstr(SQLITE_NOMEM)));
        return false;
    }
    std::memcpy(copy, image.constData(), size);
    // With FREEONCLOSE SQLite frees the copy even when this call fails, so the error path must not
    // free it again. The connection was opened for writing; READONLY here is what refuses writes.
    const int rc =
        sqlite3_deserialize(db_, "main", copy, static_cast<sqlite3_int64>(size), static_cast<sqlite3_int64>(size),
                            SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_READONLY);
    if (rc != SQLITE_OK) {
        recordError(rc);
        const SqliteError failure = lastError_;
        close();
        lastError_ = failure;
        return false;
    }
    return true;
}

// Cached statements are finalised first, since sqlite3_close_v2() would otherwise keep the
// connection alive behind them. recent_ points into cache_, so it is emptied with it. A second
// call does nothing.
void SqliteDatabase::close()
{
    for (auto& [sql, cached] : cache_)
        sqlite3_finalize(cached.statement);
    cache_.clear();
    recent_.fill(nullptr);
    if (db_) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

QString SqliteDatabase::filePath() const
{
    const char* file = db_ ? sqlite3_db_filename(db_, "main") : nullptr;
    return file ? QString::fromUtf8(file) : QString();
}

void SqliteDatabase::recordError(int resultCode)
{
    if (!db_) {
        lastError_ = SqliteError(resultCode, QString::fromUtf8(sqlite3_errstr(resultCode)));
        return;
    }
    // The connection's own message belongs to this failure only when its
    // code is the one returned (a backup step, for one, sets neither).
    const int extended = sqlite3_extended_errcode(db_);
    // The primary code is the low byte: a call returning 19 with an extended code of 2067 matches,
    // as 2067 & 0xff is 19, so the more exact 2067 is kept with its message.
    const bool same = (extended & 0xff) == (resultCode & 0xff);
    lastError_ = SqliteError(same ? extended : resultCode,
                             QString::fromUtf8(same ? sqlite3_errmsg(db_) : sqlite3_errstr(resultCode)), filePath(),
                             same ? sqlite3_system_errno(db_) : 0);
}

bool SqliteDatabase::exec(const QString& sql)
{
    if (!db_) {
        recordError(SQLITE_MISUSE);
        return false;
    }
    const int rc = sqlite3_exec(db_, sql.toUtf8().constData(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        recordError(rc);
        return false;
    }
    return true;
}

// Compiles the first statement in the text, which the caller then owns. Text with only blanks or
// comments succeeds in SQLite but yields no statement, so that error is made here.
sqlite3_stmt* SqliteDatabase::prepareStatement(const QString& sql, unsigned int flags)
{
    if (!db_) {
        recordError(SQLITE_MISUSE);
        return nullptr;
    }
    sqlite3_stmt* statement = nullptr;
    const QByteArray utf8 = sql.toUtf8();
    const int rc = sqlite3_prepare_v3(db_, utf8.constData(), int(utf8.size()), flags, &statement, nullptr);
    if (rc != SQLITE_OK) {
        recordError(rc);
        sqlite3_finalize(statement);
        return nullptr;
    }
    if (!statement)
        lastError_ = SqliteError(SQLITE_MISUSE, QStringLiteral("The SQL holds no statement."), filePath());
    return statement;
}

SqliteStatement SqliteDatabase::prepare(const QString& sql)
{
    sqlite3_stmt* statement = prepareStatement(sql, 0);
    return statement ? SqliteStatement(this, statement, nullptr) : SqliteStatement();
}

// Compares addresses, not text, so an equal string stored elsewhere misses here and is found by
// hash in prepareCached(). Slots fill from the front, so the first null ends the search. A hit
// moves to the front: with A, B, C, D and a hit on C, the order becomes C, A, B, D.
SqliteDatabase::CacheEntry* SqliteDatabase::recentlyCached(const QString& sql) const
{
    // A key holds a reference to its characters, so while it is there no
    // other text can take their place: the same characters are the same SQL.
    for (size_t i = 0; i < RecentCount && recent_[i]; ++i) {
        CacheEntry* entry = recent_[i];
        if (entry->first.constData() == sql.constData() && entry->first.size() == sql.size()) {
            std::move_backward(recent_.begin(), recent_.begin() + qsizetype(i), recent_.begin() + qsizetype(i) + 1);
            recent_[0] = entry;
            return entry;
        }
    }
    return nullptr;
}

SqliteStatement SqliteDatabase::prepareCached(const QString& sql)
{
    CacheEntry* entry = recentlyCached(sql);
    if (!entry) {
        auto found = cache_.find(sql);
        if (found == cache_.end()) {
            sqlite3_stmt* statement = prepareStatement(sql, SQLITE_PREPARE_PERSISTENT);
            if (!statement)
                return {};
            found = cache_.emplace(sql, CachedStatement{statement, false}).first;
        }
        entry = &*found;
        // The last entry drops out: A, B, C, D becomes E, A, B, C. D stays in cache_ and can still
        // be found by hash.
        std::move_backward(recent_.begin(), recent_.end() - 1, recent_.end());
        recent_[0] = entry;
    }
    CachedStatement& cached = entry->second;
    if (cached.inUse)
        return prepare(sql);
    // The flag lives in the map node, whose address holds until close(), so the statement handed
    // out can clear it through the pointer when released.
    cached.inUse = true;
    return SqliteStatement(this, cached.statement, &cached.inUse);
}

QVariant SqliteDatabase::scalar(const QString& sql, bool* ok)
{
    SqliteStatement statement = prepare(sql);
    const SqliteStatement::StepResult result = statement ? statement.step() : SqliteStatement::Failed;
    if (ok)
        *ok = result != SqliteStatement::Failed;
    return result == SqliteStatement::Row ? statement.valueColumn(0) : QVariant();
}

qint64 SqliteDatabase::lastInsertRowId() const
{
    return db_ ? sqlite3_last_insert_rowid(db_) : 0;
}

qint64 SqliteDatabase::changes() const
{
    return db_ ? sqlite3_changes64(db_) : 0;
}

bool SqliteDatabase::isInTransaction() const
{
    return db_ && !sqlite3_get_autocommit(db_);
}

bool SqliteDatabase::addFunction(const QString& name, int argumentCount, Function function)
{
    if (!db_) {
        recordError(SQLITE_MISUSE);
        return false;
    }
    // Deterministic lets SQLite reuse a result for the same arguments, so the function must depend
    // on nothing else. Innocuous allows it in views and triggers even when the schema is not
    // trusted.
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    // SQLite owns the copy from here on, even when adding fails.
    auto* owned = new Function(std::move(function));
    const int rc = sqlite3_create_function_v2(db_, name.toUtf8().constData(), argumentCount, flags, owned, callFunction,
                                              nullptr, nullptr, deleteFunction);
    if (rc != SQLITE_OK) {
        recordError(rc);
        return false;
    }
    return true;
}

// True means the check ran to its end, not that the file is sound: damage arrives as rows through
// onRow, and those can still finish in Done.
bool SqliteDatabase::check(Check kind, const std::function<void(const QString& row)>& onRow,
                           const std::function<bool()>& shouldStop)
{
    SqliteStatement statement =
        prepare(kind == Check::Quick ? QStringLiteral("PRAGMA quick_check") : QStringLiteral("PRAGMA integrity_check"));
    if (!statement)
        return false;
    if (shouldStop) {
        // A single row can take long to compute, so shouldStop is also asked inside step(), about
        // every 20 virtual-machine steps.
        sqlite3_progress_handler(
            db_, 20,
            [](void* context) -> int { return (*static_cast<const std::function<bool()>*>(context))() ? 1 : 0; },
            const_cast<std::function<bool()>*>(&shouldStop));
    }
    SqliteStatement::StepResult result;
    while ((result = statement.step()) == SqliteStatement::Row) {
        if (onRow && statement.columnCount() > 0 && !statement.isNullColumn(0))
            onRow(statement.textColumn(0));
        if (shouldStop && shouldStop())
            sqlite3_interrupt(db_);
    }
    // Removed before returning, or later statements would call through a pointer to a shouldStop
    // that may be gone.
    if (shouldStop)
        sqlite3_progress_handler(db_, 0, nullptr, nullptr);
    return result == SqliteStatement::Done;
}

bool SqliteDatabase::backupTo(SqliteDatabase& destination)
{
    if (!db_ || !destination.db_) {
        destination.recordError(SQLITE_MISUSE);
        return false;
    }
    sqlite3_backup* backup = sqlite3_backup_init(destination.db_, "main", db_, "main");
    if (!backup) {
        destination.recordError(sqlite3_extended_errcode(destination.db_));
        return false;
    }
    // -1 copies all pages in one step, so success is SQLITE_DONE, not SQLITE_OK. The code is kept
    // because the backup must be finished either way, before the result is judged.
    const int rc = sqlite3_backup_step(backup, -1);
    sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) {
        destination.recordError(rc);
        return false;
    }
    return true;
}

QString SqliteDatabase::quoted(const QString& identifier)
{
    QString result = identifier;
    // Doubling inner quotes keeps them from ending the identifier: a"b becomes "a""b".
    result.replace(u'"', QStringLiteral("\"\""));
    return u'"' + result + u'"';
}
