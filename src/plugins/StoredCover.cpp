#include "StoredCover.h"

#include "ErrorOut.h"
#include "LibraryLocation.h"
#include "SqliteDatabase.h"

#include <QFileInfo>

namespace StoredCover {

namespace {

// The item, its cover and the cover's bytes. Items are told from other
// objects of their table by the entity numbers the store records by name.
QString coverQuery()
{
    QStringList names;
    for (QString name : ItemEntityNames)
        names.append(QLatin1Char('\'') + name.replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\''));
    // The last item of the UUID, as the library's own fetch takes it, then
    // its cover, if any.
    return QStringLiteral(
               "SELECT blob.Z_VALUE FROM"
               " (SELECT \"Z_coverImage\" FROM \"AbstractManagedObject\" WHERE \"uuidString\" = ?1"
               " AND Z_ENT IN (SELECT Z_ENT FROM Z_PRIMARYKEY WHERE Z_NAME IN (%1))"
               " ORDER BY Z_PK DESC LIMIT 1) AS item"
               " LEFT JOIN \"AbstractManagedObject\" AS cover ON cover.Z_PK = item.\"Z_coverImage\""
               " LEFT JOIN \"Z_BLOB_LazyCoverImageData_compressedImageData\" AS blob"
               " ON blob.Z_PK = cover.\"Z_lazyCoverImageData\"")
        .arg(names.join(QLatin1Char(',')));
}

Error unreadable(const SqliteDatabase& connection)
{
    const SqliteError& failure = connection.lastError();
    return failure.toError(Error::CocoaErrorDomain,
                           failure.isCorruption() ? Error::FileReadCorruptFileError : Error::FileReadUnknownError,
                           QStringLiteral("The library could not be read."));
}

}  // namespace

QByteArray imageData(const QString& databasePath, const QString& uuidString, Error* error)
{
    if (databasePath.isEmpty() || !QFileInfo(databasePath).isFile()) {
        setErrorOut(error, Error::make(Error::CocoaErrorDomain, Error::FileReadNoSuchFileError,
                                       QStringLiteral("No Quindle Library 2 File"),
                                       QStringLiteral("There doesn't appear to be a Quindle Library 2 database on "
                                                      "this machine.")));
        return {};
    }
    if (uuidString.isEmpty())
        return {};
    SqliteDatabase connection;
    SqliteDatabase::OpenOptions options;
    options.access = SqliteDatabase::Access::ReadOnly;
    // The application's own readers wait long for its lock; a program
    // beside it answers "no item" soon instead.
    options.busyTimeoutMs = LibraryLocation::BusyTimeoutMs;
    if (!connection.open(databasePath, options)) {
        setErrorOut(error, unreadable(connection));
        return {};
    }
    SqliteStatement statement = connection.prepare(coverQuery());
    if (!statement || !statement.bindText(1, uuidString)) {
        setErrorOut(error, unreadable(connection));
        return {};
    }
    switch (statement.step()) {
    case SqliteStatement::Row:
        return statement.isNullColumn(0) ? QByteArray() : statement.blobColumn(0);
    case SqliteStatement::Done:
        return {};
    case SqliteStatement::Failed:
        break;
    }
    setErrorOut(error, unreadable(connection));
    return {};
}

}  // namespace StoredCover
