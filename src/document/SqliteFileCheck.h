#pragma once

#include "Error.h"

#include <QString>

#include <functional>

// The few operations that work on a library database file itself, outside
// the object store: checking it, copying a consistent snapshot of it and
// compacting the copy. They open their own SQLite connections and close
// them before returning.
class SqliteFileCheck {
public:
    // Whether the file starts with the 16-byte SQLite header.
    static bool hasSqliteHeader(const QString& path);

    // Runs "PRAGMA integrity_check" and hands every result row's text to
    // `onRow` ("ok" for a sound file). `shouldStop`, when given, is asked
    // every few virtual-machine steps and after each row; answering true
    // interrupts the check, which then returns an error. The error's
    // description is SQLite's message; `openFailed` tells an error opening
    // the file from one while checking.
    static Error integrityCheck(const QString& path, const std::function<void(const QString& row)>& onRow,
                                const std::function<bool()>& shouldStop = {}, bool* openFailed = nullptr);

    // True when the check ran and said "ok" and nothing else.
    static bool passesIntegrityCheck(const QString& path, QString* report = nullptr);

    // Copies a consistent snapshot of `source` (which may be open and in WAL
    // mode elsewhere) into the new file `destination` through SQLite's
    // online backup, and leaves the copy in rollback-journal mode, so the
    // single file holds everything.
    static Error copyDatabase(const QString& source, const QString& destination);

    // Runs "VACUUM" on the file. The error's texts follow
    // "Error opening backup database for vacuuming: %s" and
    // "Error vacuuming backup: %s", with the path under FilePathErrorKey.
    static Error vacuum(const QString& path);
};
