#pragma once

class SqliteDatabase;

// A transaction for the length of a scope: begun on construction and
// rolled back on destruction (a normal return, an early return or an
// exception) unless commit() succeeded.
//
// Inside a transaction that is already open, the guard is a savepoint:
// commit() releases it into the enclosing transaction, and leaving the
// scope otherwise undoes only what was done since it began. Guards nest
// as scopes do.
class SqliteTransaction {
public:
    enum class Mode {
        Deferred,  // BEGIN: locks are taken by the first read or write
        Immediate,  // BEGIN IMMEDIATE: the write lock is taken at once
    };

    explicit SqliteTransaction(SqliteDatabase& database, Mode mode = Mode::Deferred);
    ~SqliteTransaction();
    SqliteTransaction(const SqliteTransaction&) = delete;
    SqliteTransaction& operator=(const SqliteTransaction&) = delete;

    // Begun, and neither committed nor rolled back yet. False when BEGIN
    // failed (the database's lastError() says why).
    bool isActive() const { return active_; }
    bool isSavepoint() const { return savepoint_; }

    // COMMIT (or RELEASE). On failure the transaction stays open and the
    // guard rolls it back when it goes out of scope.
    bool commit();
    // Undoes everything since the guard began. The database's lastError()
    // keeps the failure that led here.
    void rollback();

private:
    SqliteDatabase& database_;
    bool active_ = false;
    bool savepoint_ = false;
};
