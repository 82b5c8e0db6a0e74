/*
 * Wraps one sqlite3 handle and the statements prepared on it. prepare() looks the SQL text up in a
 * cache and lends the statement out as a Statement, which the caller binds, steps and reads, and
 * whose destructor readies it for the next borrower. The cache owns the statements and close()
 * finalizes them, so a Statement must be gone before the connection closes or reopens. Two
 * Statements for the same SQL share one handle and must not be in use together. exec() and
 * scalar() bypass the cache.
 */
#include "SqliteConnection.h"

#include <sqlite3.h>

// Resets the statement held so far but does not finalize it, as the cache owns it. The other side
// is emptied so that its destructor can't reset the statement now held here. Without the self
// check, assigning a Statement to itself would lose the handle.
SqliteConnection::Statement& SqliteConnection::Statement::operator=(Statement&& other) noexcept
{
    if (this != &other) {
        reset();
        statement_ = other.statement_;
        other.statement_ = nullptr;
    }
    return *this;
}

SqliteConnection::Statement::~Statement()
{
    reset();
}

// sqlite3_reset() keeps the bound values, so they are cleared separately; otherwise a parameter
// that the next borrower leaves unbound would still hold the old value. Resetting also ends a read
// that was left before its last row. The handle is kept, so the statement can be bound and stepped
// again.
void SqliteConnection::Statement::reset()
{
    if (statement_) {
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }
}

void SqliteConnection::Statement::bindInt64(int index, qint64 value)
{
    sqlite3_bind_int64(statement_, index, value);
}

void SqliteConnection::Statement::bindNull(int index)
{
    sqlite3_bind_null(statement_, index);
}

void SqliteConnection::Statement::bind(int index, const QVariant& value)
{
    if (!value.isValid() || value.isNull()) {
        sqlite3_bind_null(statement_, index);
        return;
    }
    switch (value.metaType().id()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        // SQLite has no boolean type, so true is bound as 1 and false as 0, like the other
        // integers.
        sqlite3_bind_int64(statement_, index, value.toLongLong());
        return;
    case QMetaType::Double:
    case QMetaType::Float:
        sqlite3_bind_double(statement_, index, value.toDouble());
        return;
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        // SQLITE_TRANSIENT makes SQLite copy the bytes during the call; the local array is gone
        // before the statement is stepped.
        sqlite3_bind_blob64(statement_, index, bytes.constData(), sqlite3_uint64(bytes.size()), SQLITE_TRANSIENT);
        return;
    }
    // Strings and other values without a case above are bound as UTF-8 text through
    // QVariant::toString().
    default: {
        const QByteArray text = value.toString().toUtf8();
        sqlite3_bind_text64(statement_, index, text.constData(), sqlite3_uint64(text.size()), SQLITE_TRANSIENT,
                            SQLITE_UTF8);
        return;
    }
    }
}

int SqliteConnection::Statement::step()
{
    return sqlite3_step(statement_);
}

qint64 SqliteConnection::Statement::int64Column(int column) const
{
    return sqlite3_column_int64(statement_, column);
}

bool SqliteConnection::Statement::isNullColumn(int column) const
{
    return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

int SqliteConnection::Statement::columnType(int column) const
{
    return sqlite3_column_type(statement_, column);
}

double SqliteConnection::Statement::doubleColumn(int column) const
{
    return sqlite3_column_double(statement_, column);
}

QString SqliteConnection::Statement::textColumn(int column) const
{
    // The text is fetched before its size: fetching may convert the value to UTF-8, and the size
    // must be that of the converted form. SQLite owns the buffer, so it is copied into the QString
    // at once. NULL gives a null QString.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    const int size = sqlite3_column_bytes(statement_, column);
    return text ? QString::fromUtf8(text, size) : QString();
}

// SQLite returns a null pointer both for NULL and for a blob of length zero, so both come back as
// an empty, non-null array. isNullColumn() tells them apart.
QByteArray SqliteConnection::Statement::blobColumn(int column) const
{
    const void* data = sqlite3_column_blob(statement_, column);
    const int size = sqlite3_column_bytes(statement_, column);
    return data ? QByteArray(static_cast<const char*>(data), size) : QByteArray("");
}

SqliteConnection::~SqliteConnection()
{
    close();
}

bool SqliteConnection::open(const QString& path, Mode mode, bool uri, Error* error)
{
    // Reopening drops the earlier handle and its cached statements, which belong to the old
    // database.
    close();
    // SQLite takes no lock of its own around this handle, so callers must keep to one thread at a
    // time.
    int flags = SQLITE_OPEN_NOMUTEX;
    switch (mode) {
    case Mode::ReadOnly:
        flags |= SQLITE_OPEN_READONLY;
        break;
    case Mode::ReadWrite:
        flags |= SQLITE_OPEN_READWRITE;
        break;
    case Mode::ReadWriteCreate:
        flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        break;
    }
    if (uri)
        flags |= SQLITE_OPEN_URI;
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &db_, flags, nullptr);
    // A failed open usually still leaves a handle, which carries the detailed message and has to
    // be closed. Only without a handle does the text come from the result code. The message is
    // therefore read before close().
    if (rc != SQLITE_OK) {
        if (error) {
            Error e = Error::make(Error::CocoaErrorDomain, 134080,
                                  QStringLiteral("The library file could not be opened."),
                                  db_ ? QString::fromUtf8(sqlite3_errmsg(db_)) : QString::fromUtf8(sqlite3_errstr(rc)));
            e.setUserInfoValue(Error::FilePathErrorKey, path);
            *error = e;
        }
        close();
        return false;
    }
    // From here on, calls return extended codes, whose low byte is the primary code. This is why
    // later checks mask with 0xff: SQLITE_CORRUPT_VTAB is 267, and 267 & 0xff is 11,
    // SQLITE_CORRUPT.
    sqlite3_extended_result_codes(db_, 1);
    // A lock held by another connection is waited for, up to 5000 milliseconds, before a call
    // fails as busy.
    sqlite3_busy_timeout(db_, 5000);
    return true;
}

// Finalizes the statements before closing, because sqlite3_close_v2() keeps a connection alive
// while statements remain. Clearing the cache keeps a later open() from lending out finalized
// handles. Calling it twice does no harm.
void SqliteConnection::close()
{
    for (sqlite3_stmt* statement : std::as_const(cache_))
        sqlite3_finalize(statement);
    cache_.clear();
    if (db_) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

// The cache key is the exact SQL text, and entries stay until close(). Values that vary should be
// bound and not written into the SQL, or each value adds another statement.
SqliteConnection::Statement SqliteConnection::prepare(const QString& sql, Error* error)
{
    auto found = cache_.constFind(sql);
    if (found != cache_.constEnd())
        return Statement(found.value());
    sqlite3_stmt* statement = nullptr;
    const QByteArray utf8 = sql.toUtf8();
    // The persistent flag tells SQLite that the statement will be kept for long, which suits the
    // cache.
    const int rc = sqlite3_prepare_v3(db_, utf8.constData(), int(utf8.size()), SQLITE_PREPARE_PERSISTENT, &statement,
                                      nullptr);
    // SQL that is empty or only a comment prepares without an error code but yields no statement;
    // this counts as a failure too.
    if (rc != SQLITE_OK || !statement) {
        if (error)
            *error = this->error(rc == SQLITE_NOTADB || (rc & 0xff) == SQLITE_CORRUPT ? qint64(Error::FileReadCorruptFileError)
                                                                                      : 134070,
                                 QStringLiteral("The library file could not be read."));
        if (statement)
            sqlite3_finalize(statement);
        return {};
    }
    cache_.insert(sql, statement);
    return Statement(statement);
}

// Runs all statements in the text, separated by semicolons, and drops any rows they return.
bool SqliteConnection::exec(const QString& sql, Error* error)
{
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, sql.toUtf8().constData(), nullptr, nullptr, &message);
    // The separate copy of the message can go at once, since error() reads the text from the
    // handle.
    sqlite3_free(message);
    if (rc != SQLITE_OK) {
        if (error)
            *error = this->error(134070, QStringLiteral("The library file could not be changed."));
        return false;
    }
    return true;
}

// Prepares a statement of its own and finalizes it before returning, so one-off queries don't fill
// the cache. No row and a NULL value both give an invalid QVariant with the error untouched; a
// failure also gives an invalid one but sets the error.
QVariant SqliteConnection::scalar(const QString& sql, Error* error)
{
    sqlite3_stmt* statement = nullptr;
    const int rc = sqlite3_prepare_v2(db_, sql.toUtf8().constData(), -1, &statement, nullptr);
    if (rc != SQLITE_OK) {
        if (error)
            *error = this->error((rc & 0xff) == SQLITE_CORRUPT || rc == SQLITE_NOTADB ? qint64(Error::FileReadCorruptFileError)
                                                                                     : 134070,
                                 QStringLiteral("The library file could not be read."));
        sqlite3_finalize(statement);
        return {};
    }
    QVariant result;
    const int stepped = sqlite3_step(statement);
    if (stepped == SQLITE_ROW) {
        switch (sqlite3_column_type(statement, 0)) {
        case SQLITE_INTEGER:
            result = qint64(sqlite3_column_int64(statement, 0));
            break;
        case SQLITE_FLOAT:
            result = sqlite3_column_double(statement, 0);
            break;
        case SQLITE_TEXT:
            result = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
                                       sqlite3_column_bytes(statement, 0));
            break;
        case SQLITE_BLOB:
            result = QByteArray(static_cast<const char*>(sqlite3_column_blob(statement, 0)),
                                sqlite3_column_bytes(statement, 0));
            break;
        default:
            break;
        }
    } else if (stepped != SQLITE_DONE && error) {
        *error = this->error((stepped & 0xff) == SQLITE_CORRUPT || stepped == SQLITE_NOTADB
                                 ? qint64(Error::FileReadCorruptFileError)
                                 : 134070,
                             QStringLiteral("The library file could not be read."));
    }
    sqlite3_finalize(statement);
    return result;
}

// The message is that of the latest call on the handle, so this must run before any other SQLite
// call replaces it.
Error SqliteConnection::error(qint64 code, const QString& description) const
{
    Error e = Error::make(Error::CocoaErrorDomain, code, description,
                          db_ ? QString::fromUtf8(sqlite3_errmsg(db_)) : QString());
    if (db_) {
        const char* file = sqlite3_db_filename(db_, "main");
        // A database in memory has no file name, and its errors then carry no path.
        if (file && *file)
            e.setUserInfoValue(Error::FilePathErrorKey, QString::fromUtf8(file));
    }
    return e;
}

// Without a handle there is no code to ask for, so SQLITE_MISUSE stands in for it.
int SqliteConnection::lastResultCode() const
{
    return db_ ? sqlite3_extended_errcode(db_) : SQLITE_MISUSE;
}

// Doubles inner quotes and wraps the name, so a"b becomes "a""b". This is for table and column
// names; SQL string values use single quotes.
QString SqliteConnection::quoted(const QString& identifier)
{
    QString result = identifier;
    result.replace(u'"', QStringLiteral("\"\""));
    return u'"' + result + u'"';
}
