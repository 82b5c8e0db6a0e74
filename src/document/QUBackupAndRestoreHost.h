#pragma once

#include "Error.h"

#include <QString>

class LibraryDocument;
class UserInterface;

// What a backup or a restore (or the repair of a library found damaged)
// needs of the application around the library document: the database
// file, saving, the user, and closing and reopening the one library
// document.
class QUBackupAndRestoreHost {
public:
    virtual ~QUBackupAndRestoreHost() = default;

    // The open library's database file.
    virtual QString libraryDatabasePath() const = 0;
    // Processes pending changes and saves the library; false when that failed.
    virtual bool saveLibrary() = 0;
    virtual UserInterface* userInterface() const = 0;
    virtual void presentError(const Error& error) = 0;

    // Closes the library document without quitting the application, so the
    // database file can be replaced.
    virtual void closeLibraryDocument() = 0;
    // Opens the library document again at its standard path; false (with
    // the reason) when the file there cannot be opened or upgraded.
    virtual bool openLibraryDocument(Error* error) = 0;
    // Removes every per-item metadata file.
    virtual void flushAllMetadata() = 0;
    // The library document open now (after openLibraryDocument(), the new
    // one); null where the host has none to give.
    virtual LibraryDocument* libraryDocument() const { return nullptr; }
};
