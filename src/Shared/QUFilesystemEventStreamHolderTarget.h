#pragma once

#include <QList>
#include <QStringList>
#include <QtGlobal>

class QUFilesystemEventStreamHolder;

// Receives the batches of folder changes a QUFilesystemEventStreamHolder
// collects. Called on the thread that owns the holder (the main thread in
// the application), never while the holder is being destroyed.
class QUFilesystemEventStreamHolderTarget {
public:
    virtual ~QUFilesystemEventStreamHolderTarget() = default;

    // `eventPaths`, `eventFlags` and `eventIds` have `numberOfEvents`
    // entries each; every path is a folder whose contents changed (see
    // QUFilesystemEventStreamHolder::EventFlag for the flags).
    virtual void foldersDidChangeForEventStreamHolder(QUFilesystemEventStreamHolder* holder, qsizetype numberOfEvents,
                                                      const QStringList& eventPaths, const QList<quint32>& eventFlags,
                                                      const QList<quint64>& eventIds) = 0;
};
