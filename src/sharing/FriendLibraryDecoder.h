#pragma once

#include "Error.h"
#include "QUReadOnlySharedLibraryReader.h"

#include <QByteArray>
#include <QObject>

#include <functional>
#include <optional>

// Reads a friend's dump as it came over the network (bzip2 of a property
// list) on a worker thread, with the reader's bounds (the download's size
// and the decompression limit) and checks, and hands the checked dump or
// the error back on the thread of `context`. Whatever the peer sent, the
// main thread never decompresses or parses it.
namespace FriendLibraryDecoder {

using Result = std::optional<SharedLibraryDump>;

QUReadOnlySharedLibraryReader::Limits limits();

void decode(const QByteArray& dump, QObject* context, std::function<void(Result dump, Error error)> done);

}  // namespace FriendLibraryDecoder
