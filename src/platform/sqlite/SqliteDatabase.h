#pragma once

#include "SqliteError.h"
#include "SqliteStatement.h"

#include <QString>
#include <QVariant>

#include <array>
#include <functional>
#include <memory>
#include <span>
#include <unordered_map>

struct sqlite3;

// One SQLite connection, used by one thread at a time, with a cache of
// prepared statements. Every failing call returns false (or an invalid
// statement, or Failed) and keeps what SQLite said in lastError().
class SqliteDatabase {
public:
    enum class Access { ReadOnly, ReadWrite, ReadWriteCreate };

    struct OpenOptions {
        Access access = Access::ReadWrite;
        // The name is an SQLite URI ("file:name?mode=memory&cache=shared").
        bool uri = false;
        // How long a statement waits for another connection's lock before
        // it fails with SQLITE_BUSY.
        int busyTimeoutMs = 5000;
        // Switch the file to write-ahead logging once open.
        bool wal = false;
        // SQLite's own mutex around every call, for a connection that more
        // than one thread may use.
        bool serialized = false;
    };

    enum class Check { Integrity, Quick };

    // A function added to SQL: the arguments as variants of their storage
    // class (invalid for NULL); the result likewise (as SqliteStatement::bind).
    using Function = std::function<QVariant(std::span<const QVariant> arguments)>;

    SqliteDatabase();
    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    bool open(const QString& name, const OpenOptions& options);
    // A read-only database in memory holding a copy of `image`, the bytes
    // of a database file (as a program carries one compiled in).
    bool openImage(const QByteArray& image, bool serialized = false);
    // Finalises the cached statements and closes the connection.
    void close();
    bool isOpen() const { return db_ != nullptr; }
    // The main database's file; empty for a memory database.
    QString filePath() const;

    // What SQLite said about the last call that failed.
    const SqliteError& lastError() const { return lastError_; }

    // Runs one or more statements that return no rows worth reading.
    bool exec(const QString& sql);
    // A statement of its own, finalised when it goes out of scope.
    SqliteStatement prepare(const QString& sql);
    // A statement from the cache, prepared on first use. While one is in
    // use, asking for the same SQL again gives a statement of its own, so
    // nested queries never reset each other.
    SqliteStatement prepareCached(const QString& sql);
    // The first column of the first row; invalid for no row or NULL, and
    // on failure (`ok` tells the two apart).
    QVariant scalar(const QString& sql, bool* ok = nullptr);

    qint64 lastInsertRowId() const;
    // Rows changed by the last INSERT, UPDATE or DELETE.
    qint64 changes() const;
    // Whether a transaction is open (SQLite is not in autocommit mode).
    bool isInTransaction() const;

    // Adds a deterministic SQL function of `argumentCount` arguments.
    bool addFunction(const QString& name, int argumentCount, Function function);

    // Runs PRAGMA integrity_check or quick_check and hands each row's text
    // to `onRow` ("ok" alone for a sound file). `shouldStop`, when given,
    // is asked every few virtual-machine steps and after each row; true
    // interrupts the check, which then fails with SQLITE_INTERRUPT.
    bool check(Check kind, const std::function<void(const QString& row)>& onRow,
               const std::function<bool()>& shouldStop = {});

    // Copies this whole database into `destination` (replacing what it
    // held) through SQLite's online backup, as one consistent snapshot even
    // while other connections write. A failure is kept in the destination's
    // lastError().
    bool backupTo(SqliteDatabase& destination);

    // An identifier quoted for SQL.
    static QString quoted(const QString& identifier);

private:
    friend class SqliteStatement;
    friend class SqliteTransaction;
    struct CachedStatement {
        sqlite3_stmt* statement = nullptr;
        bool inUse = false;
    };

    sqlite3_stmt* prepareStatement(const QString& sql, unsigned int flags);
    void recordError(int resultCode);

    using CacheEntry = std::pair<const QString, CachedStatement>;
    // The entry whose key shares `sql`'s characters, among the last few
    // asked for: callers that write many rows ask for the same long SQL,
    // kept in one string, once a row, and hashing it each time costs more
    // than running the statement's smaller part.
    CacheEntry* recentlyCached(const QString& sql) const;

    sqlite3* db_ = nullptr;
    SqliteError lastError_;
    std::unordered_map<QString, CachedStatement> cache_;
    // Entries of cache_ (whose nodes stay put as it grows), the latest first.
    static constexpr size_t RecentCount = 4;
    mutable std::array<CacheEntry*, RecentCount> recent_{};
};
