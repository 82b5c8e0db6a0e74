#pragma once

#include "Error.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

class QUBackupAndRestoreHost;

// One run of the Backup or Restore command. A backup is the library's
// database, copied as a consistent snapshot, compacted and compressed with
// bzip2 into one file; a restore puts such a file in place of the library
// and reopens it. Both ask the user through the host's user interface.
class QUBackupAndRestoreWindowController {
public:
    static inline const QString backupFileExtension = QStringLiteral("quindlelibrary2backup");
    // Compresses a file into another (bzip2 by default).
    using Compressor = std::function<bool(const QString& source, const QString& destination, Error* error)>;

    explicit QUBackupAndRestoreWindowController(QUBackupAndRestoreHost* libraryDocument);

    // Saves, asks where to write, and writes the backup. Answers false when
    // the library could not be saved first (the user was told), and true
    // once the run has ended, whatever the user chose.
    static bool runModalBackupSheetForLibraryDocument(QUBackupAndRestoreHost* libraryDocument);
    // Asks for a backup file and restores it.
    static void runModalRestoreSheetForLibraryDocument(QUBackupAndRestoreHost* libraryDocument);

    // Asks for confirmation, then restores the library from `path`. Answers
    // whether the library now holds the backup's contents.
    bool restoreFromPath(const QString& path);
    // Writes the backup of the open library to `path` (no questions asked).
    Error writeBackupToPath(const QString& path);

    QString backupPath() const { return backupPath_; }
    void setBackupPath(const QString& path) { backupPath_ = path; }
    void setCompressor(Compressor compressor) { compressor_ = std::move(compressor); }
    QUBackupAndRestoreHost* libraryDocument() const { return libraryDocument_; }
    void setLibraryDocument(QUBackupAndRestoreHost* document) { libraryDocument_ = document; }

    // "Quindle Library Backup - 2026-12-09 14-05.quindlelibrary2backup":
    // no colons, which FAT and exFAT drives and SMB shares refuse.
    static QString defaultBackupFileName(const QDateTime& now = QDateTime::currentDateTime());
    // The date and time in a backup's default name, this form or the
    // earlier one with colons ("2026:12:09 14-05"); nullopt for any other
    // name.
    static std::optional<QDateTime> dateOfBackupFileName(const QString& fileName);
    // The newest backup in the backup folder, by the date in its name (by
    // its modification time when the name carries none); empty when there
    // is none.
    static QString newestBackupPath();

    // The backup folder in the user's Documents folder, with the strings
    // files that name it in each language. When the folder is missing and
    // `create` is false, or it cannot be made, answers the Documents folder.
    static QString backupDirectoryPathByCreatingSubdirectoryIfNeeded(bool create);

    // Checks that `path` is a library database we can restore: an SQLite
    // file that passes the integrity check and carries store metadata.
    static Error validateRestoredDatabase(const QString& path);

    // Puts the backup at `backupPath` in place of the damaged library file
    // at `libraryPath`, which nothing has open, without asking: the damaged
    // file (with its journal files) is kept beside the library under a
    // dated name, handed back in `keptDamagedPath`. On failure the library
    // file is left where it was.
    static Error restoreInPlaceOfDamagedLibrary(const QString& backupPath, const QString& libraryPath,
                                                QString* keptDamagedPath = nullptr);

private:
    bool backup();
    void restore();

    QUBackupAndRestoreHost* libraryDocument_ = nullptr;
    QString backupPath_;
    Compressor compressor_;
};
