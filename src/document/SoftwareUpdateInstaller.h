#pragma once

#include "Error.h"

#include <QString>
#include <QStringList>

// Unpacks a verified update and puts its program in place. The new
// program is copied beside the old one under a temporary name and flushed
// to disk before the old one goes to the Trash and the new one is renamed
// over it, so at every moment a whole program stands at the destination.
// Blocking: run it on a worker.
class SoftwareUpdateInstaller {
public:
    static inline const QString ProgramName = QStringLiteral("quindle-library-2");

    // Runs "unzip -oqq -d folder archive".
    static bool unpack(const QString& archivePath, const QString& folder, Error* error);
    // The program of an unpacked update: the regular file
    // "quindle-library-2" at its top (a link is refused).
    static QString programIn(const QString& folder, Error* error);
    // Puts `program` at `target` as above.
    static bool replace(const QString& program, const QString& target, Error* error);
    // Tries `destinations` in order; the one that took the program, or
    // empty with the last error.
    static QString install(const QString& program, const QStringList& destinations, Error* error);
    // Where an update goes, in order: the running program, the user's
    // ~/.local/bin, the Desktop. A program run from a build tree is a
    // developer's build and is never replaced.
    static QStringList defaultDestinations(const QString& runningProgram);
    // Whether `folder` lies in a CMake build tree (a CMakeCache.txt in it
    // or above it).
    static bool isInBuildTree(const QString& folder);
};
