/*
 * Looks up one item by its UUID over a read-only SQLite connection and copies out either chosen
 * columns or its cover bytes. open() comes first; each lookup then clears the last problem,
 * prepares a statement, binds the UUID and steps once. A false or empty result is therefore
 * ambiguous by itself: problem() tells a lookup that failed from one that found nothing, and holds
 * until the next call.
 */
#include "ReadOnlyLibrary.h"

#include "LibraryLocation.h"

#include <sqlite3.h>
#include <sys/stat.h>

namespace {

// Items are told from other objects of their table by the entity numbers
// the store records by name.
std::string itemEntityNumbers()
{
    // Builds a subquery for use inside IN (...), with the names as quoted literals:
    // 'Medium','iTunesAbstractCollection'. A quote within a name is doubled so that it cannot end
    // the literal.
    std::string names;
    for (const char* name : ReadOnlyLibrary::ItemEntityNames) {
        if (!names.empty())
            names += ',';
        names += '\'';
        for (const char* c = name; *c; ++c)
            names += *c == '\'' ? std::string("''") : std::string(1, *c);
        names += '\'';
    }
    return "SELECT Z_ENT FROM Z_PRIMARYKEY WHERE Z_NAME IN (" + names + ")";
}

// Column names cannot be bound as parameters, so they are written into the SQL as quoted
// identifiers, with inner double quotes doubled: a"b becomes "a""b".
std::string quoted(const std::string& name)
{
    std::string out = "\"";
    for (const char c : name)
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + '"';
}

// One prepared statement, finalised however the caller leaves.
class Statement {
public:
    Statement(sqlite3* connection, const std::string& sql)
    {
        // A statement that fails to prepare stays null, which callers check through get() before
        // binding. The error remains on the connection for failed() to read, and finalising null
        // does nothing.
        if (sqlite3_prepare_v2(connection, sql.c_str(), int(sql.size()), &statement_, nullptr) != SQLITE_OK)
            statement_ = nullptr;
    }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    sqlite3_stmt* get() const { return statement_; }

private:
    sqlite3_stmt* statement_ = nullptr;
};

}  // namespace

ReadOnlyLibrary::~ReadOnlyLibrary()
{
    sqlite3_close_v2(connection_);
}

bool ReadOnlyLibrary::open(const std::string& databasePath)
{
    // An object may be opened again: the former connection is closed first, which does nothing
    // when it is null.
    sqlite3_close_v2(connection_);
    connection_ = nullptr;
    problem_ = Problem::None;
    reason_.clear();
    struct stat status {};
    if (databasePath.empty() || ::stat(databasePath.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        problem_ = Problem::NoLibrary;
        reason_ = "There doesn't appear to be a Quindle Library 2 database on this machine.";
        return false;
    }
    if (sqlite3_open_v2(databasePath.c_str(), &connection_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr)
        != SQLITE_OK) {
        // SQLite usually hands back a connection even when opening fails. Its message has to be
        // read before the connection is closed, and the connection still has to be closed.
        failed();
        sqlite3_close_v2(connection_);
        connection_ = nullptr;
        return false;
    }
    sqlite3_extended_result_codes(connection_, 1);
    // The application's own readers wait long for its lock; a program
    // beside it answers "no item" soon instead.
    sqlite3_busy_timeout(connection_, LibraryLocation::BusyTimeoutMs);
    // SQLite reads the file's content lazily, so a file that is no database can pass here and be
    // reported by the first lookup.
    return true;
}

void ReadOnlyLibrary::failed()
{
    // The primary code of an extended one.
    const int code = (connection_ ? sqlite3_extended_errcode(connection_) : SQLITE_CANTOPEN) & 0xff;
    // With the mask, SQLITE_CORRUPT_INDEX (779) becomes 11, SQLITE_CORRUPT, and counts as damaged;
    // a busy or missing-table error falls to Unreadable.
    problem_ = code == SQLITE_CORRUPT || code == SQLITE_NOTADB ? Problem::Damaged : Problem::Unreadable;
    reason_ = connection_ ? sqlite3_errmsg(connection_) : sqlite3_errstr(code);
}

bool ReadOnlyLibrary::usable(const std::string& uuidString)
{
    problem_ = Problem::None;
    reason_.clear();
    if (!connection_) {
        problem_ = Problem::NoLibrary;
        reason_ = "The library is not open.";
        return false;
    }
    // An empty UUID ends the lookup without a problem, as an item not found does.
    return !uuidString.empty();
}

bool ReadOnlyLibrary::itemValues(const std::string& uuidString, const std::vector<std::string>& columns,
                                 std::string* entityName, std::vector<Value>* values)
{
    if (!usable(uuidString))
        return false;
    std::string sql = "SELECT (SELECT Z_NAME FROM Z_PRIMARYKEY AS p WHERE p.Z_ENT = t.Z_ENT)";
    // The "t." prefix matters: SQLite may take an unknown bare name in double quotes for a string,
    // while a qualified one fails to prepare and is reported.
    for (const std::string& column : columns)
        sql += ", t." + quoted(column);
    sql += " FROM \"AbstractManagedObject\" AS t WHERE t.\"uuidString\" = ?1 AND t.Z_ENT IN (" + itemEntityNumbers()
           + ") ORDER BY t.Z_PK DESC LIMIT 1";
    const Statement statement(connection_, sql);
    // SQLITE_STATIC makes no copy of the UUID, so the caller's string must outlive the statement,
    // as it does here.
    if (!statement.get()
        || sqlite3_bind_text(statement.get(), 1, uuidString.data(), int(uuidString.size()), SQLITE_STATIC)
               != SQLITE_OK) {
        failed();
        return false;
    }
    switch (sqlite3_step(statement.get())) {
    case SQLITE_ROW:
        break;
    // No row is an answer, not a failure; both outputs keep what they held.
    case SQLITE_DONE:
        return false;
    default:
        failed();
        return false;
    }
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0));
    *entityName = name ? name : "";
    values->assign(columns.size(), Value{});
    for (size_t i = 0; i < columns.size(); ++i) {
        sqlite3_stmt* row = statement.get();
        // Column 0 holds the entity name, so columns[0] is read from result column 1.
        const int column = int(i) + 1;
        Value& value = (*values)[i];
        switch (sqlite3_column_type(row, column)) {
        case SQLITE_INTEGER:
            value.kind = Value::Kind::Integer;
            value.integer = sqlite3_column_int64(row, column);
            break;
        case SQLITE_FLOAT:
            value.kind = Value::Kind::Real;
            value.real = sqlite3_column_double(row, column);
            break;
        case SQLITE_TEXT:
        case SQLITE_BLOB: {
            value.kind = sqlite3_column_type(row, column) == SQLITE_TEXT ? Value::Kind::Text : Value::Kind::Blob;
            // The pointer is fetched before the byte count, the order SQLite advises. It is null
            // for an empty blob, which then gives an empty string.
            const auto* bytes = static_cast<const char*>(sqlite3_column_blob(row, column));
            value.bytes.assign(bytes ? bytes : "", size_t(sqlite3_column_bytes(row, column)));
            break;
        }
        // NULL keeps the default Kind::Null set by assign() above.
        default:
            break;
        }
    }
    return true;
}

std::string ReadOnlyLibrary::coverImageData(const std::string& uuidString)
{
    if (!usable(uuidString))
        return {};
    // The last item of the UUID, as the library's own fetch takes it, then
    // its cover, if any.
    const Statement statement(
        connection_, "SELECT blob.Z_VALUE FROM"
                     " (SELECT \"Z_coverImage\" FROM \"AbstractManagedObject\" WHERE \"uuidString\" = ?1"
                     " AND Z_ENT IN ("
                         + itemEntityNumbers()
                         + ") ORDER BY Z_PK DESC LIMIT 1) AS item"
                           " LEFT JOIN \"AbstractManagedObject\" AS cover ON cover.Z_PK = item.\"Z_coverImage\""
                           " LEFT JOIN \"Z_BLOB_LazyCoverImageData_compressedImageData\" AS blob"
                           " ON blob.Z_PK = cover.\"Z_lazyCoverImageData\"");
    // The query limits to one item before joining, so an older duplicate's cover is not used: if
    // row 5 has none and row 3 has one, the result is empty. The left joins keep the item's row
    // even then, with a NULL value.
    if (!statement.get()
        || sqlite3_bind_text(statement.get(), 1, uuidString.data(), int(uuidString.size()), SQLITE_STATIC)
               != SQLITE_OK) {
        failed();
        return {};
    }
    switch (sqlite3_step(statement.get())) {
    case SQLITE_ROW: {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement.get(), 0));
        // The bytes are copied because SQLite's buffer ends with the statement.
        return bytes ? std::string(bytes, size_t(sqlite3_column_bytes(statement.get(), 0))) : std::string();
    }
    case SQLITE_DONE:
        return {};
    default:
        failed();
        return {};
    }
}
