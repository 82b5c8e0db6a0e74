#pragma once

#include <QString>

// One private folder per run of the program for every temporary file it
// makes: "$XDG_RUNTIME_DIR/<application name>/run-<pid>", or, without a
// runtime folder, "<user's cache folder>/<application name> Runs/run-<pid>".
// The run holds a lock on the file "lock" inside it for as long as it
// lasts, and removes the folder when it ends in order. A run that could not
// (killed, crashed) leaves a folder whose lock nobody holds: the next run
// removes it. A folder without a lock file is kept while a process of its
// number lives.
//
// Temporary files and folders go in it by name: QTemporaryDir(
// RunFolder::filePath("catalogue-XXXXXX")). Thread-safe.
class RunFolder {
public:
    // The folder that holds the runs' folders.
    static QString baseDirectory();

    // This run's folder, made (readable by the user only, with its lock) on
    // first use, and again should it vanish. Empty, with a warning logged,
    // when it cannot be made.
    static QString path();
    // `name` inside this run's folder; for templates of QTemporaryDir and
    // QTemporaryFile too. Empty when the folder cannot be made.
    static QString filePath(const QString& name);

    // Removes the folders of runs that are over (of any process but this
    // one); answers how many.
    static int removeStaleFolders();

    // Removes this run's folder with everything in it, at the end of the
    // run. A later path() makes a new one.
    static void remove();

    // The name of a run's folder inside the base folder.
    static QString folderNameForProcess(qint64 pid);
};
