/*
 * Writes the library's database to a compressed backup file and puts such a file back in the
 * library's place. Both directions work on private files first: a backup is copied, compacted and
 * compressed before it gets its chosen name, and a restore is decompressed and validated before
 * the library is closed. The final steps are renames through renameReplacing() and moveDatabase(),
 * so staging folders lie beside the file they replace. A restore that fails after the library was
 * moved aside is rolled back by moving it back and reopening it.
 */
#include "QUBackupAndRestoreWindowController.h"

#include "FileManagerBzip2.h"
#include "LocalizedStrings.h"
#include "PersistentStore.h"
#include "PersistentStoreCoordinator.h"
#include "QUBackupAndRestoreHost.h"
#include "RunFolder.h"
#include "SqliteFileCheck.h"
#include "UserInterface.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QUuid>

#include <cerrno>
#include <cstdio>

namespace {

const QString BackupsFolderKey = QStringLiteral("Quindle Library 2 Backups");
// The date in a backup's default name. The earlier form carried colons,
// which FAT and exFAT drives and SMB shares refuse; names in that form are
// still recognised.
const QString BackupDateFormat = QStringLiteral("yyyy-MM-dd HH-mm");
const QString EarlierBackupDateFormat = QStringLiteral("yyyy:MM:dd HH-mm");

QString tr(const char* key)
{
    return QULocalizedString(key);
}

// The path goes into the error's user info, so whoever presents the error can name the file.
Error cocoaFileError(const QString& description, const QString& path, qint64 code = -1)
{
    Error error = Error::make(Error::CocoaErrorDomain, code, description);
    error.setUserInfoValue(Error::FilePathErrorKey, path);
    return error;
}

// rename(2): replaces an existing destination in one step, which
// QFile::rename refuses to do.
Error renameReplacing(const QString& from, const QString& to)
{
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        return Error::posix(errno, tr("The file could not be moved."), from);
    return {};
}

QString stringsFileLine(const QString& key, const QString& value)
{
    // Backslashes are doubled before quotes are escaped. The other way round, the backslash put
    // before a quote would itself be doubled and the quote would end the string early.
    auto quoted = [](QString text) {
        text.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
        return QLatin1Char('"') + text + QLatin1Char('"');
    };
    return quoted(key) + QStringLiteral(" = ") + quoted(value) + QStringLiteral(";\n");
}

// Writes one strings file for each language whose table translates the folder's name, taking the
// language from the resource folder: "fr.lproj" gives "fr.strings". Existing files are
// overwritten, so calling this again is harmless.
void writeFolderNameStrings(const QString& localizedFolder)
{
    auto write = [&localizedFolder](const QString& language, const QString& translation) {
        QFile file(QDir(localizedFolder).filePath(language + QStringLiteral(".strings")));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(stringsFileLine(BackupsFolderKey, translation).toUtf8());
    };
    const QDir resources(QStringLiteral(":/strings"));
    for (const QString& folder : resources.entryList({QStringLiteral("*.lproj")}, QDir::Dirs)) {
        const QString table = resources.filePath(folder + QStringLiteral("/") + LocalizedStrings::DefaultTable
                                                 + QStringLiteral(".strings"));
        const QHash<QString, QString> entries = LocalizedStrings::entriesOfFile(table);
        const auto found = entries.constFind(BackupsFolderKey);
        if (found != entries.cend())
            write(QFileInfo(folder).completeBaseName(), *found);
    }
    // The key is itself the English name, so it serves as its own translation. Being written last,
    // it also replaces an English.strings the loop may have made.
    write(QStringLiteral("English"), BackupsFolderKey);
}

// Moves the file at `path` out of the way the way users can undo: to the
// trash, else to ~/.Trash, else deletes it.
Error discardFile(const QString& path)
{
    if (QFile::moveToTrash(path))
        return {};
    const QString homeTrash = QDir::home().filePath(QStringLiteral(".Trash"));
    // QFile::rename does not replace an existing file, so when the trash already holds one of this
    // name the code goes on to delete.
    if (QDir().mkpath(homeTrash) && QFile::rename(path, QDir(homeTrash).filePath(QFileInfo(path).fileName())))
        return {};
    // A file that is already gone counts as discarded.
    if (QFile::remove(path) || !QFileInfo::exists(path))
        return {};
    return cocoaFileError(tr("The old library file could not be removed."), path, Error::FileWriteUnknownError);
}

// SQLite finds its write-ahead log, shared-memory index and rollback journal by the database's
// name plus one of these suffixes. They must therefore be renamed along with the database, and
// must not stay behind for another file that takes its name.
const QStringList& databaseCompanionSuffixes()
{
    static const QStringList suffixes = {QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")};
    return suffixes;
}

// Moves a database file with whatever journal files lie beside it.
Error moveDatabase(const QString& from, const QString& to)
{
    // The main file goes first: when that fails nothing has moved yet, and callers rely on the
    // database still being whole at `from`.
    if (Error error = renameReplacing(from, to))
        return error;
    for (const QString& suffix : databaseCompanionSuffixes()) {
        if (QFileInfo::exists(from + suffix))
            renameReplacing(from + suffix, to + suffix);
    }
    return {};
}

// Missing files are no error here, so this also serves when only part of a database reached
// `path`.
void removeDatabase(const QString& path)
{
    QFile::remove(path);
    for (const QString& suffix : databaseCompanionSuffixes())
        QFile::remove(path + suffix);
}

}  // namespace

// The default compressor can be exchanged through setCompressor(); writeBackupToPath() calls
// whichever is set.
QUBackupAndRestoreWindowController::QUBackupAndRestoreWindowController(QUBackupAndRestoreHost* libraryDocument)
    : libraryDocument_(libraryDocument),
      compressor_([](const QString& source, const QString& destination, Error* error) {
          return FileManagerBzip2::compressItemAtPath(source, destination, error);
      })
{
}

// The pattern is looked up in the user's language, and dateOfBackupFileName() parses with the same
// lookup, so the two must keep using the same key and date format.
QString QUBackupAndRestoreWindowController::defaultBackupFileName(const QDateTime& now)
{
    const QString stamp = now.toString(BackupDateFormat);
    return LocalizedStrings::stringWithFormat(tr("Quindle Library Backup - %@"), {stamp}) + QLatin1Char('.')
        + backupFileExtension;
}

// Cuts the stamp out by the fixed text around it. With the pattern as written in the key, the
// placeholder is at 25, so a name of 63 characters loses 25 in front and the 22 of the extension
// with its dot, leaving the 16 of "2026-12-09 14-05". A name made in another language usually does
// not match and gives nullopt.
std::optional<QDateTime> QUBackupAndRestoreWindowController::dateOfBackupFileName(const QString& fileName)
{
    const QString suffix = QLatin1Char('.') + backupFileExtension;
    if (!fileName.endsWith(suffix))
        return std::nullopt;
    // The stamp stands where the name's format has its placeholder.
    const QString format = tr("Quindle Library Backup - %@");
    const qsizetype at = format.indexOf(QStringLiteral("%@"));
    if (at < 0)
        return std::nullopt;
    const QString before = format.left(at);
    const QString after = format.mid(at + 2) + suffix;
    // The length check keeps the text before and after the stamp from overlapping in a short name,
    // which would make the stamp's length negative.
    if (!fileName.startsWith(before) || fileName.size() < before.size() + after.size() || !fileName.endsWith(after))
        return std::nullopt;
    const QString stamp = fileName.mid(before.size(), fileName.size() - before.size() - after.size());
    for (const QString& dateFormat : {BackupDateFormat, EarlierBackupDateFormat}) {
        const QDateTime date = QDateTime::fromString(stamp, dateFormat);
        if (date.isValid())
            return date;
    }
    return std::nullopt;
}

QString QUBackupAndRestoreWindowController::newestBackupPath()
{
    const QDir folder(backupDirectoryPathByCreatingSubdirectoryIfNeeded(false));
    QString newest;
    QDateTime newestDate;
    for (const QFileInfo& file : folder.entryInfoList({QStringLiteral("*.") + backupFileExtension}, QDir::Files)) {
        const QDateTime date = dateOfBackupFileName(file.fileName()).value_or(file.lastModified());
        // The first file is taken whatever its date, since newestDate is still invalid then. On
        // equal dates the file listed earlier stays.
        if (newest.isEmpty() || date > newestDate) {
            newest = file.absoluteFilePath();
            newestDate = date;
        }
    }
    return newest;
}

// The result is the outer folder, whose name ends in ".localized"; the strings files go into a
// ".localized" folder inside it. The presence of that inner folder decides whether the backup
// folder counts as existing.
QString QUBackupAndRestoreWindowController::backupDirectoryPathByCreatingSubdirectoryIfNeeded(bool create)
{
    QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty())
        documents = QDir::homePath();
    const QString backupFolder = QDir(documents).filePath(QStringLiteral("Personal Data Backups/") + BackupsFolderKey
                                                          + QStringLiteral(".localized"));
    // The canonical path follows a symbolic link and is empty when nothing exists there; the plain
    // path is then used, so that it can be created.
    const QString localized = QFileInfo(QDir(backupFolder).filePath(QStringLiteral(".localized"))).canonicalFilePath();
    const QString localizedPath =
        localized.isEmpty() ? QDir(backupFolder).filePath(QStringLiteral(".localized")) : localized;
    if (!QFileInfo(localizedPath).isDir()) {
        // mkpath() makes the missing parents too, so this one call also creates the backup folder.
        if (!create || !QDir().mkpath(localizedPath))
            return documents;
    }
    // Reached on every successful call, even with `create` false, so an existing folder gets its
    // names refreshed.
    writeFolderNameStrings(localizedPath);
    return backupFolder;
}

bool QUBackupAndRestoreWindowController::runModalBackupSheetForLibraryDocument(QUBackupAndRestoreHost* libraryDocument)
{
    QUBackupAndRestoreWindowController controller(libraryDocument);
    return controller.backup();
}

void QUBackupAndRestoreWindowController::runModalRestoreSheetForLibraryDocument(QUBackupAndRestoreHost* libraryDocument)
{
    QUBackupAndRestoreWindowController controller(libraryDocument);
    controller.restore();
}

// False is kept for a failed save. A cancelled panel and a failed write both answer true, the
// latter after presenting its error.
bool QUBackupAndRestoreWindowController::backup()
{
    UserInterface* ui = libraryDocument_->userInterface();
    // The backup is copied from the database file, so changes still in memory have to be saved
    // first or they would be missing from it.
    if (!libraryDocument_->saveLibrary()) {
        ui->alert(UserInterface::AlertStyle::Warning, tr("Backup cannot be performed."),
                  tr("Your latest changes can't be saved due to a program error. Please quit and restart Quindle "
                     "Library 2."),
                  {tr("OK")});
        return false;
    }
    UserInterface::FilePanel panel;
    panel.title = tr("Backup");
    panel.fileType = backupFileExtension;
    panel.canCreateDirectories = true;
    panel.directory = backupDirectoryPathByCreatingSubdirectoryIfNeeded(true);
    panel.fileName = defaultBackupFileName();
    QString path = ui->runSavePanel(panel);
    if (path.isEmpty() || QFileInfo(path).fileName().isEmpty())
        return true;
    // The extension is added to the name, not put in place of another one: "old.zip" becomes
    // "old.zip.quindlelibrary2backup". dateOfBackupFileName() and newestBackupPath() look for it.
    if (QFileInfo(path).suffix() != backupFileExtension)
        path += QLatin1Char('.') + backupFileExtension;
    backupPath_ = path;
    if (const Error error = writeBackupToPath(path)) {
        libraryDocument_->presentError(error);
        return true;
    }
    ui->alert(UserInterface::AlertStyle::Informational, tr("Backup Successful"), {}, {tr("OK")});
    return true;
}

Error QUBackupAndRestoreWindowController::writeBackupToPath(const QString& path)
{
    // The snapshot and its compressed form are made under private names and
    // the finished backup renamed into place, so the chosen name never holds
    // a partly written backup.
    QTemporaryDir scratch(RunFolder::filePath(QStringLiteral("backup-XXXXXX")));
    if (!scratch.isValid())
        return cocoaFileError(scratch.errorString(), RunFolder::path(), Error::FileWriteUnknownError);
    const QString copy = scratch.filePath(QStringLiteral("Quindle Library Backup Temporary ")
                                          + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    if (Error error = SqliteFileCheck::copyDatabase(libraryDocument_->libraryDatabasePath(), copy))
        return error;
    // Compacting rewrites the whole database, so it is done to the scratch copy and not to the
    // open library.
    if (Error error = SqliteFileCheck::vacuum(copy))
        return error;

    const QFileInfo destination(path);
    // Made in the destination's own folder so that the last step is a rename within one file
    // system. Until then the file is removed by itself on an early return.
    QTemporaryFile partial(
        destination.dir().filePath(QLatin1Char('.') + destination.fileName() + QStringLiteral(".XXXXXX")));
    if (!partial.open())
        return cocoaFileError(partial.errorString(), path, Error::FileWriteNoPermissionError);
    // Only the reserved name is needed from here on; the compressor opens the file by that name.
    partial.close();
    Error error;
    if (!compressor_(copy, partial.fileName(), &error))
        return error;
    if (Error moved = renameReplacing(partial.fileName(), path))
        return moved;
    // The file now has its final name, so there is nothing left under the temporary one to remove.
    partial.setAutoRemove(false);
    return {};
}

// Passing false keeps a mere look for backups from creating the folder. The result of
// restoreFromPath() is not needed, as it tells the user of its own failures.
void QUBackupAndRestoreWindowController::restore()
{
    UserInterface::FilePanel panel;
    panel.title = tr("Restore");
    panel.fileType = backupFileExtension;
    panel.directory = backupDirectoryPathByCreatingSubdirectoryIfNeeded(false);
    const QString path = libraryDocument_->userInterface()->runOpenPanel(panel);
    if (path.isEmpty() || QFileInfo(path).fileName().isEmpty())
        return;
    restoreFromPath(path);
}

// Three tests of growing depth: the file header, SQLite's integrity check, and the store's
// metadata, which a sound database of another program would lack. They share one description; the
// integrity report or the metadata error is attached to tell them apart.
Error QUBackupAndRestoreWindowController::validateRestoredDatabase(const QString& path)
{
    const QString notALibrary = tr("The backup does not hold a Quindle Library 2 library.");
    if (!SqliteFileCheck::hasSqliteHeader(path))
        return cocoaFileError(notALibrary, path, Error::FileReadCorruptFileError);
    QString report;
    if (!SqliteFileCheck::passesIntegrityCheck(path, &report)) {
        Error error = cocoaFileError(notALibrary, path, Error::FileReadCorruptFileError);
        error.setUserInfoValue(Error::LocalizedFailureReasonErrorKey, report);
        return error;
    }
    Error metadataError;
    const auto metadata = PersistentStoreCoordinator::metadataForPersistentStoreAtPath(path, &metadataError);
    if (!metadata || !metadata->contains(PersistentStore::UUIDKey)) {
        Error error = cocoaFileError(notALibrary, path, Error::FileReadCorruptFileError);
        if (metadataError)
            error.setUnderlyingError(metadataError);
        return error;
    }
    return {};
}

// The backup is decompressed and checked before the damaged file is touched, so an unusable backup
// changes nothing.
Error QUBackupAndRestoreWindowController::restoreInPlaceOfDamagedLibrary(const QString& backupPath,
                                                                         const QString& libraryPath,
                                                                         QString* keptDamagedPath)
{
    // Staged beside the library, on its file system, so the swaps are renames.
    const QFileInfo library(libraryPath);
    QTemporaryDir staging(library.dir().filePath(QStringLiteral(".Quindle Library Restore-XXXXXX")));
    if (!staging.isValid())
        return cocoaFileError(staging.errorString(), library.absolutePath(), Error::FileWriteUnknownError);
    const QString restored = staging.filePath(QStringLiteral("restored"));
    Error error;
    if (!FileManagerBzip2::decompressItemAtPath(backupPath, restored, &error))
        return error;
    if ((error = validateRestoredDatabase(restored)))
        return error;
    const QString kept = libraryPath + QStringLiteral(".damaged ")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH-mm-ss"));
    // With no file at the library's path there is nothing to set aside, and the restored one
    // simply takes the place. The kept file lies outside the staging folder, so it outlives this
    // call.
    if (QFileInfo::exists(libraryPath) && (error = moveDatabase(libraryPath, kept)))
        return error;
    if ((error = moveDatabase(restored, libraryPath))) {
        moveDatabase(kept, libraryPath);
        return error;
    }
    if (keptDamagedPath)
        *keptDamagedPath = kept;
    return {};
}

bool QUBackupAndRestoreWindowController::restoreFromPath(const QString& path)
{
    backupPath_ = path;
    UserInterface* ui = libraryDocument_->userInterface();
    const QString informative = LocalizedStrings::stringWithFormat(
        tr("Restoring this backup file will destroy everything in your current library and replace it with the "
           "contents of the backup at %@. This cannot be undone, so make sure you know what you are doing. If you "
           "want to be extra-safe, cancel now and back up your current library before you restore the old one."),
        {QFileInfo(path).fileName()});
    const int answer = ui->alert(UserInterface::AlertStyle::Warning, tr("Restore Will Overwrite Current Library"),
                                 informative, {tr("Restore"), tr("Cancel")});
    // The answer is the index of the chosen button: 0 is Restore, and any other value leaves the
    // library alone.
    if (answer != 0)
        return false;

    // Everything is staged beside the library, on the same file system, so
    // the swaps below are renames and the current library stays whole until
    // the restored one has opened.
    const QString libraryPath = libraryDocument_->libraryDatabasePath();
    const QFileInfo library(libraryPath);
    QTemporaryDir staging(library.dir().filePath(QStringLiteral(".Quindle Library Restore-XXXXXX")));
    if (!staging.isValid()) {
        libraryDocument_->presentError(
            cocoaFileError(staging.errorString(), library.absolutePath(), Error::FileWriteUnknownError));
        return false;
    }
    const QString restored = staging.filePath(QStringLiteral("restored"));
    Error error;
    if (!FileManagerBzip2::decompressItemAtPath(path, restored, &error)) {
        libraryDocument_->presentError(error);
        return false;
    }
    // The last check that can fail while the library is still open and in its place; from closing
    // it onward a failure has to reopen something.
    if ((error = validateRestoredDatabase(restored))) {
        libraryDocument_->presentError(error);
        return false;
    }

    libraryDocument_->closeLibraryDocument();
    // Closing the last connection folds the write-ahead log into the file;
    // whatever journal is left still travels with it below.
    const QString previous = staging.filePath(library.fileName());
    // On failure the library file has not moved, so it is enough to open it again; rolling back
    // would delete it.
    if ((error = moveDatabase(libraryPath, previous))) {
        Error reopenError;
        libraryDocument_->openLibraryDocument(&reopenError);
        libraryDocument_->presentError(error);
        return false;
    }
    libraryDocument_->flushAllMetadata();

    // Clears away what the failed attempt left at the library's path, journal files included,
    // before the old library returns, so that its files do not mix with the new ones. The cause is
    // shown last, after any trouble met on the way back.
    auto rollBack = [&](const Error& cause) {
        removeDatabase(libraryPath);
        if (Error notBack = moveDatabase(previous, libraryPath)) {
            // Never let the staging folder take the only copy with it.
            staging.setAutoRemove(false);
            libraryDocument_->presentError(notBack);
        }
        Error reopenError;
        if (!libraryDocument_->openLibraryDocument(&reopenError))
            libraryDocument_->presentError(reopenError);
        libraryDocument_->presentError(cause);
    };
    if ((error = moveDatabase(restored, libraryPath))) {
        rollBack(error);
        return false;
    }
    if (!libraryDocument_->openLibraryDocument(&error)) {
        rollBack(error);
        return false;
    }
    // The old library is given up only now that the new one has opened. A failure here is
    // reported, yet the restore still counts as done.
    if (Error discarded = discardFile(previous))
        libraryDocument_->presentError(discarded);
    // The journal files are of no use without their database, which has just gone to the trash.
    for (const QString& suffix : databaseCompanionSuffixes())
        QFile::remove(previous + suffix);
    ui->alert(UserInterface::AlertStyle::Informational, tr("Restore Successful"), {}, {tr("OK")});
    return true;
}
