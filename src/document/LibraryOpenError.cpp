/*
 * Sorts a failure to open the library into a cause the user can act on and builds the message for
 * it. causeOf() walks from the outer error down its underlying errors and stops at the first one
 * causeOfOne() can place. That helper tries the numbers an error carries in a fixed order, and a
 * number without a known cause passes the question on to the next. describe() picks code, text and
 * advice by that cause, then wraps the original error so that a later causeOf() still finds the
 * same answer.
 */
#include "LibraryOpenError.h"

#include "LocalizedStrings.h"
#include "SqliteError.h"

#include <QDir>
#include <QFileInfo>

#include <sqlite3.h>

#include <cerrno>
#include <optional>

namespace {

using Cause = LibraryOpenError::Cause;

// An errno outside these groups gives nullopt, not Cause::Other, because Other would end the
// search. With EIO, for example, causeOfOne() goes on to the SQLite code.
std::optional<Cause> causeOfErrno(int value)
{
    switch (value) {
    case ENOSPC:
    case EDQUOT:
        return Cause::DiskFull;
    case EACCES:
    case EPERM:
    case EROFS:
        return Cause::NoPermission;
    default:
        return std::nullopt;
    }
}

std::optional<Cause> causeOfSqliteCode(int extendedCode)
{
    // SQLite keeps the primary result code in the low byte and the detail above it.
    // SQLITE_READONLY_DIRECTORY is 1544, that is 8 + 6 * 256; masking leaves 8, SQLITE_READONLY,
    // so extended codes need no cases of their own.
    switch (extendedCode & 0xff) {
    case SQLITE_FULL:
        return Cause::DiskFull;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return Cause::Locked;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return Cause::Damaged;
    // A file or folder that may not be written (its journal and shared
    // memory files cannot be made beside it), or cannot be opened at all.
    case SQLITE_CANTOPEN:
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return Cause::NoPermission;
    default:
        return std::nullopt;
    }
}

// One error of the chain, without looking at its underlying error.
std::optional<Cause> causeOfOne(const Error& error)
{
    // A key that is absent gives an invalid QVariant, whose toInt() is 0. The tests against 0
    // below therefore also pass over errors that carry no such number.
    const QVariantMap& info = error.userInfo();
    // The system's word first: an I/O error of SQLite behind which lies a
    // full disk is a full disk.
    if (const int value = info.value(SqliteError::SystemErrorKey).toInt(); value != 0) {
        if (const auto cause = causeOfErrno(value))
            return cause;
    }
    if (error.domain() == Error::POSIXErrorDomain) {
        if (const auto cause = causeOfErrno(int(error.code())))
            return cause;
    }
    if (const int code = info.value(SqliteError::ResultCodeKey).toInt(); code != 0) {
        if (const auto cause = causeOfSqliteCode(code))
            return cause;
    }
    // The file codes are asked last because they say the least. An error with
    // FileReadCorruptFileError that also carries SQLITE_BUSY has already been answered as Locked
    // above, and a healthy library is not called damaged.
    if (error.domain() == Error::CocoaErrorDomain) {
        switch (error.code()) {
        case Error::FileReadNoPermissionError:
        case Error::FileWriteNoPermissionError:
            return Cause::NoPermission;
        case Error::FileWriteOutOfSpaceError:
            return Cause::DiskFull;
        case Error::FileReadCorruptFileError:
            return Cause::Damaged;
        default:
            break;
        }
    }
    return std::nullopt;
}

QString tr(const char* key)
{
    return QULocalizedString(key);
}

// The placeholder is filled after translation, so a translation may put it anywhere in the
// sentence. Inserted text is not searched again: a folder with "%@" in its own name is shown
// unchanged.
QString filled(const char* format, const QString& argument)
{
    return tr(format).replace(QStringLiteral("%@"), argument);
}

}  // namespace

LibraryOpenError::Cause LibraryOpenError::causeOf(const Error& error)
{
    // A null error never enters the loop and gives Other. The loop reads at most eight errors, the
    // outer one and seven below it.
    std::optional<Error> current = error;
    // The chain is short; the bound only guards against a loop of errors.
    for (int depth = 0; current && !current->isNull() && depth < 8; ++depth) {
        if (const auto cause = causeOfOne(*current))
            return *cause;
        current = current->underlyingError();
    }
    return Cause::Other;
}

Error LibraryOpenError::describe(const Error& error, const QString& libraryPath)
{
    const Cause cause = causeOf(error);
    // For "/home/a/Books/library.db" this is "/home/a/Books"; a relative path is resolved against
    // the current directory. Both converted paths are for display, while the error itself keeps
    // `libraryPath` as passed.
    const QString folder = QDir::toNativeSeparators(QFileInfo(libraryPath).absolutePath());
    const QString file = QDir::toNativeSeparators(libraryPath);
    const QString notDamaged = tr("This is not damage to your library: do not delete it.");
    qint64 code = 0;
    QString description;
    QString recovery;
    switch (cause) {
    case Cause::NoPermission:
        // The new code must be one that causeOfOne() maps back to the same cause. A POSIX error
        // with EROFS, for instance, becomes this code and is still read as NoPermission.
        code = Error::FileWriteNoPermissionError;
        description = filled("Quindle Library 2 is not allowed to read and write the library folder “%@”.", folder);
        recovery = filled("Give your user account permission to read and write that folder and the files in it (in a "
                          "terminal: chmod -R u+rwX “%@”), or ask whoever looks after this computer; then open "
                          "Quindle Library 2 again.",
                          folder)
            + QLatin1Char(' ') + notDamaged;
        break;
    case Cause::Locked:
        // None of the file codes causeOfOne() knows means a lock, so the original number stays.
        // The result code copied below, or the underlying error, is what leads causeOf() back to
        // Locked.
        code = error.code();
        description = filled("The library “%@” is in use by another program.", file);
        recovery = tr("Quit the program that has the library open (another copy of Quindle Library 2, or a backup or "
                      "synchronisation tool), or wait until it is done; then open Quindle Library 2 again.")
            + QLatin1Char(' ') + notDamaged;
        break;
    case Cause::DiskFull:
        code = Error::FileWriteOutOfSpaceError;
        description = filled("The disk that holds the library folder “%@” is full.", folder);
        recovery = tr("Make room on that disk, then open Quindle Library 2 again.") + QLatin1Char(' ') + notDamaged;
        break;
    case Cause::Damaged:
        code = Error::FileReadCorruptFileError;
        description = filled("The library file “%@” is damaged.", file);
        recovery = tr("Quindle Library 2 can repair it, or put your newest backup in its place; the damaged file is "
                      "kept either way.");
        break;
    case Cause::Other:
        return error;
    }
    Error described = Error::make(Error::CocoaErrorDomain, code, description, error.localizedFailureReason(), recovery);
    // What causeOf() reads stays with the error, however it is passed on.
    for (const QString& key : {SqliteError::ResultCodeKey, SqliteError::SystemErrorKey}) {
        // Only the outer error's own values are copied, and only when present. Codes held deeper
        // down stay reachable through the underlying error set below.
        if (error.userInfo().contains(key))
            described.setUserInfoValue(key, error.userInfo().value(key));
    }
    described.setUserInfoValue(Error::FilePathErrorKey, libraryPath);
    described.setUnderlyingError(error);
    return described;
}
