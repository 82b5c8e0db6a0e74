#include "SqliteFileCheck.h"

#include "LocalizedStrings.h"

#include <QFile>

#include <sqlite3.h>

#include <memory>

namespace {

struct ConnectionCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;

Connection openConnection(const QString& path, int flags, QString* message)
{
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    Connection connection(db);
    if (rc != SQLITE_OK) {
        if (message)
            *message = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        return nullptr;
    }
    sqlite3_extended_result_codes(db, 1);
    return connection;
}

Error fileError(const QString& description, const QString& path)
{
    Error error = Error::make(Error::CocoaErrorDomain, -1, description);
    error.setUserInfoValue(Error::FilePathErrorKey, path);
    return error;
}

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
    return file.read(16) == QByteArray("SQLite format 3", 16);
}

Error SqliteFileCheck::integrityCheck(const QString& path, const std::function<void(const QString& row)>& onRow,
                                      const std::function<bool()>& shouldStop, bool* openFailed)
{
    if (openFailed)
        *openFailed = false;
    QString message;
    // Read-only: checking must never turn a damaged file into a different
    // damaged file (no journal replay, no WAL checkpoint written back).
    Connection db = openConnection(path, SQLITE_OPEN_READONLY, &message);
    if (!db) {
        if (openFailed)
            *openFailed = true;
        return fileError(message, path);
    }
    if (shouldStop) {
        sqlite3_progress_handler(
            db.get(), 20,
            [](void* context) -> int { return (*static_cast<const std::function<bool()>*>(context))() ? 1 : 0; },
            const_cast<std::function<bool()>*>(&shouldStop));
    }
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(db.get(), "PRAGMA integrity_check;", -1, &statement, nullptr);
    while (rc == SQLITE_OK || rc == SQLITE_ROW) {
        rc = sqlite3_step(statement);
        if (rc != SQLITE_ROW)
            break;
        if (sqlite3_column_count(statement) > 0) {
            const unsigned char* text = sqlite3_column_text(statement, 0);
            if (text && onRow)
                onRow(QString::fromUtf8(reinterpret_cast<const char*>(text)));
        }
        if (shouldStop && shouldStop()) {
            sqlite3_interrupt(db.get());
        }
    }
    Error error;
    if (rc != SQLITE_DONE)
        error = fileError(QString::fromUtf8(sqlite3_errmsg(db.get())), path);
    sqlite3_finalize(statement);
    return error;
}

bool SqliteFileCheck::passesIntegrityCheck(const QString& path, QString* report)
{
    QStringList rows;
    const Error error = integrityCheck(path, [&rows](const QString& row) { rows.append(row); });
    if (report)
        *report = error ? error.localizedDescription() : rows.join(QLatin1Char('\n'));
    return !error && rows == QStringList{QStringLiteral("ok")};
}

Error SqliteFileCheck::copyDatabase(const QString& source, const QString& destination)
{
    QString message;
    Connection from = openConnection(source, SQLITE_OPEN_READONLY, &message);
    if (!from)
        return fileError(message, source);
    Connection to = openConnection(destination, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &message);
    if (!to)
        return fileError(message, destination);
    sqlite3_backup* backup = sqlite3_backup_init(to.get(), "main", from.get(), "main");
    if (!backup)
        return fileError(QString::fromUtf8(sqlite3_errmsg(to.get())), destination);
    const int rc = sqlite3_backup_step(backup, -1);
    sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE)
        return fileError(QString::fromUtf8(sqlite3_errstr(rc)), destination);
    // The copy keeps the source's WAL flag; one self-contained file is what
    // a backup must be.
    char* error = nullptr;
    if (sqlite3_exec(to.get(), "PRAGMA journal_mode=DELETE;", nullptr, nullptr, &error) != SQLITE_OK) {
        message = QString::fromUtf8(error ? error : sqlite3_errmsg(to.get()));
        sqlite3_free(error);
        return fileError(message, destination);
    }
    return {};
}

Error SqliteFileCheck::vacuum(const QString& path)
{
    QString message;
    Connection db = openConnection(path, SQLITE_OPEN_READWRITE, &message);
    if (!db)
        return fileError(filled("Error opening backup database for vacuuming: %s", message), path);
    char* error = nullptr;
    if (sqlite3_exec(db.get(), "vacuum;", nullptr, nullptr, &error) != SQLITE_OK) {
        message = QString::fromUtf8(error ? error : sqlite3_errmsg(db.get()));
        sqlite3_free(error);
        return fileError(filled("Error vacuuming backup: %s", message), path);
    }
    return {};
}
