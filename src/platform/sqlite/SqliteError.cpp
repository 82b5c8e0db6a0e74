/*
 * Holds one SQLite failure as a plain value and turns it into an application Error or a line of
 * text. Tests for a kind of failure go by resultCode(), the low byte, so extended codes count too.
 */
#include "SqliteError.h"

#include <sqlite3.h>

#include <ostream>

SqliteError::SqliteError(int extendedCode, QString message, QString path, int systemErrno)
    : extendedCode_(extendedCode), message_(std::move(message)), path_(std::move(path)), systemErrno_(systemErrno)
{
}

bool SqliteError::isCorruption() const
{
    return resultCode() == SQLITE_CORRUPT || resultCode() == SQLITE_NOTADB;
}

// SQLITE_BUSY_SNAPSHOT, for one, is 517, and 517 & 0xff is 5, SQLITE_BUSY.
bool SqliteError::isBusy() const
{
    return resultCode() == SQLITE_BUSY || resultCode() == SQLITE_LOCKED;
}

Error SqliteError::toError(const QString& domain, qint64 code, const QString& description) const
{
    Error error = Error::make(domain, code, description, message_);
    if (!path_.isEmpty())
        error.setUserInfoValue(Error::FilePathErrorKey, path_);
    if (extendedCode_ != 0)
        error.setUserInfoValue(ResultCodeKey, extendedCode_);
    if (systemErrno_ != 0)
        error.setUserInfoValue(SystemErrorKey, systemErrno_);
    return error;
}

QString SqliteError::toString() const
{
    if (isNull())
        return QStringLiteral("no error");
    // The two-argument arg() fills %2 and %3 in one pass, so a percent sign in SQLite's message is
    // not taken for a place marker.
    QString text = QStringLiteral("SQLite error %1 (%2): %3")
                       .arg(extendedCode_)
                       .arg(QString::fromUtf8(sqlite3_errstr(extendedCode_)), message_);
    if (!path_.isEmpty())
        text += QStringLiteral(" [%1]").arg(path_);
    return text;
}

std::ostream& operator<<(std::ostream& stream, const SqliteError& error)
{
    return stream << error.toString().toStdString();
}
