/*
 * Checks, copies and compacts SQLite database files by path. Each operation opens its own
 * SqliteDatabase, works through it and lets it close on return, so nothing is shared between
 * calls. Results come back as an Error, which is empty on success and otherwise carries SQLite's
 * message and the path of the file concerned.
 */
#include "SqliteFileCheck.h"

#include "LocalizedStrings.h"
#include "SqliteDatabase.h"

#include <QFile>

namespace {

bool openFile(SqliteDatabase& db, const QString& path, SqliteDatabase::Access access)
{
    SqliteDatabase::OpenOptions options;
    options.access = access;
    return db.open(path, options);
}

Error fileError(const QString& description, const QString& path)
{
    Error error = Error::make(Error::CocoaErrorDomain, -1, description);
    error.setUserInfoValue(Error::FilePathErrorKey, path);
    return error;
}

// Translates the text with "%s" still in it, since that form is the lookup key, and puts the
// message in afterwards.
QString filled(const char* format, const QString& message)
{
    return LocalizedStrings::localizedString(QString::fromUtf8(format)).replace(QStringLiteral("%s"), message);
}

}  // namespace

bool SqliteFileCheck::hasSqliteHeader(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // The 15 characters plus the string's closing zero make 16 bytes; the explicit length keeps
    // that zero in the comparison. A shorter file gives a shorter read and so does not match.
    return file.read(16) == QByteArray("SQLite format 3", 16);
}

Error SqliteFileCheck::integrityCheck(const QString& path, const std::function<void(const QString& row)>& onRow,
                                      const std::function<bool()>& shouldStop, bool* openFailed)
{
    // Reset first, so that a caller's old value cannot be mistaken for a failure to open.
    if (openFailed)
        *openFailed = false;
    // Read-only: checking must never turn a damaged file into a different
    // damaged file (no journal replay, no WAL checkpoint written back).
    SqliteDatabase db;
    if (!openFile(db, path, SqliteDatabase::Access::ReadOnly)) {
        if (openFailed)
            *openFailed = true;
        return fileError(db.lastError().message(), path);
    }
    if (!db.check(SqliteDatabase::Check::Integrity, onRow, shouldStop))
        return fileError(db.lastError().message(), path);
    return {};
}

bool SqliteFileCheck::passesIntegrityCheck(const QString& path, QString* report)
{
    QStringList rows;
    const Error error = integrityCheck(path, [&rows](const QString& row) { rows.append(row); });
    if (report)
        *report = error ? error.localizedDescription() : rows.join(QLatin1Char('\n'));
    // Findings arrive as rows, not as an error, so a damaged file can finish without one. Exactly
    // one row "ok" passes; no rows at all do not.
    return !error && rows == QStringList{QStringLiteral("ok")};
}

Error SqliteFileCheck::copyDatabase(const QString& source, const QString& destination)
{
    SqliteDatabase from;
    if (!openFile(from, source, SqliteDatabase::Access::ReadOnly))
        return fileError(from.lastError().message(), source);
    SqliteDatabase to;
    // Errors from here on name the destination, even when the backup step fails while reading the
    // source.
    if (!openFile(to, destination, SqliteDatabase::Access::ReadWriteCreate))
        return fileError(to.lastError().message(), destination);
    // The copy keeps the source's WAL flag; one self-contained file is what
    // a backup must be.
    if (!from.backupTo(to) || !to.exec(QStringLiteral("PRAGMA journal_mode=DELETE")))
        return fileError(to.lastError().message(), destination);
    return {};
}

// VACUUM rebuilds the database and writes it back, so it needs write access and can take up to
// about twice the file's size in free disk space.
Error SqliteFileCheck::vacuum(const QString& path)
{
    SqliteDatabase db;
    if (!openFile(db, path, SqliteDatabase::Access::ReadWrite))
        return fileError(filled("Error opening backup database for vacuuming: %s", db.lastError().message()), path);
    if (!db.exec(QStringLiteral("VACUUM")))
        return fileError(filled("Error vacuuming backup: %s", db.lastError().message()), path);
    return {};
}
