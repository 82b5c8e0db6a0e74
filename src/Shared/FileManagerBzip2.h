#pragma once

#include "Error.h"

#include <QString>

// bzip2 compression of whole files as streams (backups and their restore).
// Memory use is fixed (4 MiB chunks) whatever the size of the files.
namespace FileManagerBzip2 {

// Writes `source` as one bzip2 stream to `destination` (created or
// truncated). On failure returns false and fills `error` when given: the
// POSIX domain for files that cannot be opened, read or written, the domain
// "bzip2ErrorDomain" for failures of the compression library. A partly
// written destination is left where it is.
bool compressItemAtPath(const QString& source, const QString& destination, Error* error = nullptr);

// Writes the contents of the first bzip2 stream of `source` to
// `destination`, with errors as above. `maxOutput`, when not negative, caps
// the bytes written; going past it is an error in the Cocoa domain.
bool decompressItemAtPath(const QString& source, const QString& destination, Error* error = nullptr,
                          qint64 maxOutput = -1);

}  // namespace FileManagerBzip2
