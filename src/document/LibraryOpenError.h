#pragma once

#include "Error.h"

#include <QString>

// Why the library could not be opened, told so that the user does the right
// thing: a folder without permission, a library another program holds, a
// full disk and a damaged file each call for something else, and only the
// last is damage. A user told "damaged" about a healthy library may delete
// it.
class LibraryOpenError {
public:
    enum class Cause {
        NoPermission,  // the folder or file may not be read or written (or sits on a read-only disk)
        Locked,  // another program holds a lock on the library
        DiskFull,  // no room left to write
        Damaged,  // the file is damaged or is no database at all
        Other,
    };

    // The cause of an error of opening the store, from the SQLite result
    // code, the system's errno and our file error codes it carries (its
    // underlying errors included).
    static Cause causeOf(const Error& error);

    // The error to show the user for a failure to open the library file at
    // `libraryPath`: for the causes above, a description naming the folder
    // or file and a recovery suggestion saying what to change; the original
    // error stays as the underlying one, and the causes' codes, the SQLite
    // code and the path are kept, so causeOf() answers the same for it.
    // Other errors are returned as they are.
    static Error describe(const Error& error, const QString& libraryPath);
};
