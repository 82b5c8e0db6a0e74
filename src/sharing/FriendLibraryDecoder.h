#pragma once

#include "Error.h"
#include "QUReadOnlySharedLibraryReader.h"

#include <QByteArray>
#include <QFutureWatcher>
#include <QObject>
#include <QtConcurrent>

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

// Runs `work` on a worker and hands its result to `done` on the thread of
// `context`, unless `context` is gone by then. Nobody waits for the worker:
// `work` must hold everything it reads.
template <typename T>
void onWorker(QObject* context, std::function<T()> work, std::function<void(T)> done)
{
    auto* watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, done = std::move(done)] {
        T result = watcher->result();
        watcher->deleteLater();
        done(std::move(result));
    });
    watcher->setFuture(QtConcurrent::run(std::move(work)));
}

void decode(const QByteArray& dump, QObject* context, std::function<void(Result dump, Error error)> done);

}  // namespace FriendLibraryDecoder
