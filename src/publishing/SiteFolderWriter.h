#pragma once

#include "Error.h"

#include <QString>

class Progress;
class SiteFileTree;

// Writes a SiteFileTree as a folder, whole or not at all: everything goes
// into a new folder beside the target first, and only a finished folder
// takes the target's place, in one step where the file system allows it.
// A write that fails or is cancelled half-way leaves the earlier folder
// exactly as it was (and no temporary folder behind); files of the earlier
// folder that the new tree lacks are gone after a successful write.
class SiteFolderWriter {
public:
    static inline const QString ErrorDomain = QStringLiteral("Quindle Library");
    static constexpr qint64 CancelledErrorCode = 1;
    static constexpr qint64 WriteErrorCode = 0;

    // The error of a cancelled job (never shown).
    static Error cancelledError();

    // Writes `tree` as the folder `target`, creating the folders above it
    // when missing. Any thread. `progress`, when given, counts the files
    // written and may cancel until the new folder is swapped in. False
    // with the error (the file system's reason as failure reason) or the
    // cancellation error.
    static bool write(const SiteFileTree& tree, const QString& target, Progress* progress = nullptr,
                      Error* error = nullptr);
};
