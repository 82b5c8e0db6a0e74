/*
 * Runs one prepared statement: bind values, step() through the rows, read columns, then reset() to
 * run it again. Failures to bind or step are recorded in the database's lastError(). bind() and
 * valueColumn() choose among the typed calls by storage class. Ownership hangs on cachedInUse_:
 * when null, the statement is finalised at the end; otherwise it goes back to the cache. Moves
 * pass all three pointers on, so one object is responsible at a time.
 */
#include "SqliteStatement.h"

#include "SqliteDatabase.h"
#include "VariantValues.h"

#include <sqlite3.h>

#include <utility>

SqliteStatement::SqliteStatement(SqliteDatabase* database, sqlite3_stmt* statement, bool* cachedInUse)
    : database_(database), statement_(statement), cachedInUse_(cachedInUse)
{
}

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : database_(std::exchange(other.database_, nullptr)), statement_(std::exchange(other.statement_, nullptr)),
      cachedInUse_(std::exchange(other.cachedInUse_, nullptr))
{
}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept
{
    // Its own statement is released before the other's is taken, or it would leak or stay marked
    // in use. Without the self check, that release would throw away the statement being assigned.
    if (this != &other) {
        release();
        database_ = std::exchange(other.database_, nullptr);
        statement_ = std::exchange(other.statement_, nullptr);
        cachedInUse_ = std::exchange(other.cachedInUse_, nullptr);
    }
    return *this;
}

SqliteStatement::~SqliteStatement()
{
    release();
}

void SqliteStatement::release()
{
    if (!statement_)
        return;
    // A borrowed statement is reset before its flag is cleared, so the next borrower finds it at
    // the start with no old values bound. The cache keeps ownership.
    if (cachedInUse_) {
        reset();
        *cachedInUse_ = false;
    } else {
        sqlite3_finalize(statement_);
    }
    statement_ = nullptr;
    cachedInUse_ = nullptr;
}

int SqliteStatement::parameterCount() const
{
    return statement_ ? sqlite3_bind_parameter_count(statement_) : 0;
}

bool SqliteStatement::checked(int resultCode)
{
    if (resultCode == SQLITE_OK)
        return true;
    // SQLite answers SQLITE_MISUSE for a statement that failed to prepare;
    // the failure to prepare is what lastError() keeps then.
    if (database_)
        database_->recordError(resultCode);
    return false;
}

bool SqliteStatement::bindNull(int index)
{
    return checked(sqlite3_bind_null(statement_, index));
}

bool SqliteStatement::bindInt64(int index, qint64 value)
{
    return checked(sqlite3_bind_int64(statement_, index, value));
}

bool SqliteStatement::bindDouble(int index, double value)
{
    return checked(sqlite3_bind_double(statement_, index, value));
}

// The UTF-8 copy is local, so SQLite has to make its own (SQLITE_TRANSIENT). A null QString is
// bound as empty text, not NULL.
bool SqliteStatement::bindText(int index, const QString& value)
{
    const QByteArray text = value.toUtf8();
    return checked(sqlite3_bind_text64(statement_, index, text.constData(), sqlite3_uint64(text.size()),
                                       SQLITE_TRANSIENT, SQLITE_UTF8));
}

bool SqliteStatement::bindBlob(int index, QByteArrayView value)
{
    // A null pointer would bind NULL; an empty blob is not NULL.
    static const char empty = 0;
    return checked(sqlite3_bind_blob64(statement_, index, value.isEmpty() ? &empty : value.data(),
                                       sqlite3_uint64(value.size()), SQLITE_TRANSIENT));
}

SqliteStatement::ColumnType SqliteStatement::storageClassOf(const QVariant& value)
{
    // Tested first, because a null variant can still carry a type. Further down, true is stored as
    // the integer 1, and a type not listed, such as QDate, as its toString() text.
    if (VariantValues::isNil(value))
        return ColumnType::Null;
    switch (value.metaType().id()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return ColumnType::Integer;
    case QMetaType::Double:
    case QMetaType::Float:
        return ColumnType::Real;
    case QMetaType::QByteArray:
        return ColumnType::Blob;
    default:
        return ColumnType::Text;
    }
}

bool SqliteStatement::bind(int index, const QVariant& value)
{
    switch (storageClassOf(value)) {
    case ColumnType::Null:
        return bindNull(index);
    case ColumnType::Integer:
        return bindInt64(index, value.toLongLong());
    case ColumnType::Real:
        return bindDouble(index, value.toDouble());
    case ColumnType::Blob:
        return bindBlob(index, value.toByteArray());
    case ColumnType::Text:
        break;
    }
    return bindText(index, value.toString());
}

SqliteStatement::StepResult SqliteStatement::step()
{
    const int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW)
        return Row;
    if (rc == SQLITE_DONE)
        return Done;
    if (database_)
        database_->recordError(rc);
    return Failed;
}

// SQLite refuses new bindings on a statement that has been stepped and not reset, so call this
// between runs. sqlite3_reset() repeats the last step's error, which step() has already recorded,
// so its result is ignored.
void SqliteStatement::reset()
{
    if (statement_) {
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }
}

int SqliteStatement::columnCount() const
{
    return sqlite3_column_count(statement_);
}

SqliteStatement::ColumnType SqliteStatement::columnType(int column) const
{
    switch (sqlite3_column_type(statement_, column)) {
    case SQLITE_INTEGER:
        return ColumnType::Integer;
    case SQLITE_FLOAT:
        return ColumnType::Real;
    case SQLITE_TEXT:
        return ColumnType::Text;
    case SQLITE_BLOB:
        return ColumnType::Blob;
    default:
        return ColumnType::Null;
    }
}

// SQLite converts other types: NULL reads as 0 and the text 12abc as 12.
qint64 SqliteStatement::int64Column(int column) const
{
    return sqlite3_column_int64(statement_, column);
}

double SqliteStatement::doubleColumn(int column) const
{
    return sqlite3_column_double(statement_, column);
}

QString SqliteStatement::textColumn(int column) const
{
    // The text is fetched before its length, so the length is that of the UTF-8 form; passing it
    // on keeps embedded NULs.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    return text ? QString::fromUtf8(text, sqlite3_column_bytes(statement_, column)) : QString();
}

QByteArray SqliteStatement::blobColumn(int column) const
{
    // The type is asked first because SQLite returns a null pointer for an empty blob as well as
    // for NULL.
    if (sqlite3_column_type(statement_, column) == SQLITE_NULL)
        return {};
    const auto* data = static_cast<const char*>(sqlite3_column_blob(statement_, column));
    const int size = sqlite3_column_bytes(statement_, column);
    return data ? QByteArray(data, size) : QByteArray("");
}

QByteArrayView SqliteStatement::bytesColumn(int column) const
{
    // Text is asked for as text to get UTF-8, as the blob call would give the raw bytes of a
    // UTF-16 database. NULL and an empty blob both end as a null view.
    const void* data = sqlite3_column_type(statement_, column) == SQLITE_TEXT ? sqlite3_column_text(statement_, column)
                                                                              : sqlite3_column_blob(statement_, column);
    const int size = sqlite3_column_bytes(statement_, column);
    return data ? QByteArrayView(static_cast<const char*>(data), size) : QByteArrayView();
}

QVariant SqliteStatement::valueColumn(int column) const
{
    // The type is read before the value, since SQLite leaves it undefined after a conversion.
    switch (columnType(column)) {
    case ColumnType::Integer:
        return int64Column(column);
    case ColumnType::Real:
        return doubleColumn(column);
    case ColumnType::Text:
        return textColumn(column);
    case ColumnType::Blob:
        return blobColumn(column);
    case ColumnType::Null:
        break;
    }
    return {};
}
