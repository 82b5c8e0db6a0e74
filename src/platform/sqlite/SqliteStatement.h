#pragma once

#include "SqliteError.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QVariant>

struct sqlite3_stmt;
class SqliteDatabase;

// A prepared statement of a SqliteDatabase. Either its own (finalised when
// it goes out of scope) or borrowed from the database's statement cache
// (reset and unbound when it goes out of scope, kept for the next use).
// Statements must not outlive the database's close().
//
// Parameters are numbered from 1, columns from 0, as in SQLite. An invalid
// statement (one that failed to prepare) binds nothing, steps to Failed and
// reads NULL everywhere.
class SqliteStatement {
public:
    enum StepResult { Row, Done, Failed };
    enum class ColumnType { Null, Integer, Real, Text, Blob };

    SqliteStatement() = default;
    SqliteStatement(SqliteStatement&& other) noexcept;
    SqliteStatement& operator=(SqliteStatement&& other) noexcept;
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    bool isValid() const { return statement_ != nullptr; }
    explicit operator bool() const { return isValid(); }
    int parameterCount() const;

    // Each returns false (with the database's lastError()) when SQLite
    // refuses, for instance for an index out of range. Text is bound as
    // UTF-8 with its length, so embedded NULs survive.
    bool bindNull(int index);
    bool bindInt64(int index, qint64 value);
    bool bindDouble(int index, double value);
    bool bindText(int index, const QString& value);
    bool bindBlob(int index, QByteArrayView value);
    // By the variant's type, as storageClassOf() says.
    bool bind(int index, const QVariant& value);
    // Where bind() puts a variant: invalid or null is NULL; integral types
    // and bool an integer; double and float a real; QByteArray a blob;
    // anything else its text.
    static ColumnType storageClassOf(const QVariant& value);

    // Row: a row is ready to read; Done: the statement has run to its end;
    // Failed: see the database's lastError().
    StepResult step();
    // Back to the start, with every parameter unbound.
    void reset();

    int columnCount() const;
    ColumnType columnType(int column) const;
    bool isNullColumn(int column) const { return columnType(column) == ColumnType::Null; }
    qint64 int64Column(int column) const;
    double doubleColumn(int column) const;
    // NULL reads as a null QString.
    QString textColumn(int column) const;
    // NULL reads as a null QByteArray, an empty blob as an empty one.
    QByteArray blobColumn(int column) const;
    // The column's bytes (UTF-8 for text) without a copy; valid until the
    // next step(), reset() or read of the same column as another type.
    QByteArrayView bytesColumn(int column) const;
    // The column as the variant of its storage class (qint64, double,
    // QString, QByteArray; invalid for NULL).
    QVariant valueColumn(int column) const;

private:
    friend class SqliteDatabase;
    SqliteStatement(SqliteDatabase* database, sqlite3_stmt* statement, bool* cachedInUse);
    bool checked(int resultCode);
    void release();

    SqliteDatabase* database_ = nullptr;
    sqlite3_stmt* statement_ = nullptr;
    bool* cachedInUse_ = nullptr;  // set for a statement borrowed from the cache
};
