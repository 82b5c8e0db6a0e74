#pragma once

#include "Error.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVariant>

#include <memory>

struct sqlite3;
struct sqlite3_stmt;

// One SQLite connection with a cache of prepared statements. Used by one
// thread at a time.
class SqliteConnection {
public:
    enum class Mode { ReadWrite, ReadWriteCreate, ReadOnly };

    // A prepared statement borrowed from the cache; reset and unbound when
    // it goes out of scope.
    class Statement {
    public:
        Statement() = default;
        explicit Statement(sqlite3_stmt* statement) : statement_(statement) {}
        Statement(Statement&& other) noexcept : statement_(other.statement_) { other.statement_ = nullptr; }
        Statement& operator=(Statement&& other) noexcept;
        ~Statement();
        Statement(const Statement&) = delete;
        Statement& operator=(const Statement&) = delete;

        explicit operator bool() const { return statement_ != nullptr; }
        sqlite3_stmt* handle() const { return statement_; }

        // Binds by 1-based index; nil binds NULL.
        void bind(int index, const QVariant& value);
        void bindInt64(int index, qint64 value);
        void bindNull(int index);
        // SQLITE_ROW, SQLITE_DONE or an error code.
        int step();
        void reset();

        qint64 int64Column(int column) const;
        bool isNullColumn(int column) const;
        int columnType(int column) const;
        double doubleColumn(int column) const;
        QString textColumn(int column) const;
        QByteArray blobColumn(int column) const;

    private:
        sqlite3_stmt* statement_ = nullptr;
    };

    SqliteConnection() = default;
    ~SqliteConnection();
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    // `uri` true treats `path` as an SQLite URI ("file:...?mode=memory").
    bool open(const QString& path, Mode mode, bool uri, Error* error);
    void close();
    bool isOpen() const { return db_ != nullptr; }
    sqlite3* handle() const { return db_; }

    Statement prepare(const QString& sql, Error* error = nullptr);
    bool exec(const QString& sql, Error* error = nullptr);
    // The first column of the first row, or nil.
    QVariant scalar(const QString& sql, Error* error = nullptr);

    // An error in the Cocoa domain with `code`, SQLite's own message as the
    // failure reason and `description` as the description.
    Error error(qint64 code, const QString& description) const;
    int lastResultCode() const;

    static QString quoted(const QString& identifier);

private:
    sqlite3* db_ = nullptr;
    QHash<QString, sqlite3_stmt*> cache_;
};
