#pragma once

#include <QString>

// The claim of one copy of the application on a library folder: an
// exclusive flock(2) on a lock file in the folder, held while the copy
// writes the library. Another copy (another process, or another document
// in this one) that finds it held opens the library read-only. The kernel
// lets go of the lock when the holder quits or crashes, so a stale lock
// file never keeps anyone out.
class LibraryFolderLock {
public:
    static inline const QString FileName = QStringLiteral("Quindle Library 2.lock");

    enum class Result {
        Acquired,
        HeldElsewhere,  // another copy holds the library
        Unavailable,  // no lock file can be had here (a folder that may not be written)
    };

    LibraryFolderLock() = default;
    ~LibraryFolderLock();
    LibraryFolderLock(const LibraryFolderLock&) = delete;
    LibraryFolderLock& operator=(const LibraryFolderLock&) = delete;

    // Takes the lock on `folder` without waiting. The lock file carries the
    // holder's process id, for people looking; nobody reads it.
    Result acquire(const QString& folder);
    void release();
    bool isHeld() const { return fd_ >= 0; }

    // Whether someone holds the lock on `folder` now, without taking it.
    static bool isHeldElsewhere(const QString& folder);
    static QString lockFilePath(const QString& folder);

private:
    int fd_ = -1;
};
