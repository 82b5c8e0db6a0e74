#pragma once

#include "Error.h"

#include <QString>

#include <iosfwd>

// What SQLite said when a call failed: its primary and extended result
// codes and its message, with the database file when one is known, and
// the system's errno behind a failed file operation (ENOSPC, EACCES, ...)
// when SQLite recorded one. A default constructed SqliteError means "no
// error".
class SqliteError {
public:
    // userInfo key under which toError() keeps the extended result code.
    static inline const QString ResultCodeKey = QStringLiteral("NSSQLiteErrorDomain");
    // userInfo key under which toError() keeps the system's errno, when
    // there is one.
    static inline const QString SystemErrorKey = QStringLiteral("SQLiteSystemErrno");

    SqliteError() = default;
    SqliteError(int extendedCode, QString message, QString path = {}, int systemErrno = 0);

    bool isNull() const { return extendedCode_ == 0; }
    explicit operator bool() const { return !isNull(); }

    // SQLITE_BUSY, SQLITE_CONSTRAINT, ... (the low byte of the extended code).
    int resultCode() const { return extendedCode_ & 0xff; }
    // SQLITE_CONSTRAINT_UNIQUE, SQLITE_IOERR_WRITE, ...
    int extendedCode() const { return extendedCode_; }
    const QString& message() const { return message_; }
    const QString& path() const { return path_; }
    // The errno of the file operation that failed; 0 when none is known.
    int systemErrno() const { return systemErrno_; }

    // The file is damaged or is no database at all.
    bool isCorruption() const;
    // Another connection holds a lock that did not go away in time.
    bool isBusy() const;

    // An error of ours: `description` as its description, SQLite's message
    // as the failure reason, the file under Error::FilePathErrorKey, the
    // extended result code under ResultCodeKey and the errno, when known,
    // under SystemErrorKey.
    Error toError(const QString& domain, qint64 code, const QString& description) const;

    // One line for logs and test output.
    QString toString() const;

private:
    int extendedCode_ = 0;
    QString message_;
    QString path_;
    int systemErrno_ = 0;
};

std::ostream& operator<<(std::ostream& stream, const SqliteError& error);
