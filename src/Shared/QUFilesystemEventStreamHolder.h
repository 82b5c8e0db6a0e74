#pragma once

#include "QUFilesystemEventStreamHolderTarget.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>

class QSocketNotifier;

// Watches folders and everything below them (on inotify) and tells its
// target, in batches, which folders changed. Events are gathered for the
// latency after the first one of a batch and handed over together, on the
// thread that made the holder, which must run a Qt event loop.
//
// A folder that does not exist yet is watched through its nearest existing
// ancestor; when it appears the holder switches down to it, reports it and
// watches its contents from then on. A watched folder that disappears is
// reported and waited for again in the same way.
//
// Paths are reported without a trailing slash. A change to an entry of a
// folder (a file or subfolder created, deleted, renamed, written or with
// new attributes) reports that folder; a new subfolder is reported as well,
// with every folder inside it, since files may be made in them before their
// own watches are in place. Several
// changes to one folder within a batch are reported once, with their flags
// combined and the newest event id.
class QUFilesystemEventStreamHolder : public QObject {
    Q_OBJECT
public:
    enum EventFlag : quint32 {
        EventFlagNone = 0x00,
        // Changes below the reported folder may have been missed: rescan
        // it with everything beneath it.
        EventFlagMustScanSubDirs = 0x01,
        // The kernel's event queue overflowed (comes with MustScanSubDirs).
        EventFlagKernelDropped = 0x04,
        // One of the watched folders itself appeared or disappeared.
        EventFlagRootChanged = 0x20,
    };

    // The only starting point that can be honoured: inotify keeps no
    // history, so there are no past events to replay. Any other "since" id
    // is accepted but also means "from now on".
    static constexpr quint64 EventIdSinceNow = ~quint64(0);
    static constexpr double DefaultLatency = 2.0;

    // Watches `paths` from now on with the default latency; nullptr when the
    // watch cannot be started (no paths, or inotify unavailable).
    static std::unique_ptr<QUFilesystemEventStreamHolder>
    subscriptionForPaths(const QStringList& paths, QUFilesystemEventStreamHolderTarget* target);

    // The same with a starting event id (see EventIdSinceNow) and a latency
    // in seconds (0 delivers at the next turn of the event loop).
    static std::unique_ptr<QUFilesystemEventStreamHolder>
    subscriptionForPaths(const QStringList& paths, quint64 since, double latency,
                         QUFilesystemEventStreamHolderTarget* target);

    // Stops watching; the target is never called again.
    ~QUFilesystemEventStreamHolder() override;

    // The target is not owned; whoever owns it clears it (or destroys the
    // holder) before the target goes away.
    QUFilesystemEventStreamHolderTarget* target() const { return target_; }
    void setTarget(QUFilesystemEventStreamHolderTarget* target) { target_ = target; }

    // The watched folders as absolute, cleaned paths.
    QStringList paths() const;
    double latency() const { return latency_; }

private:
    struct Root {
        QString path;
        bool present = false;
    };

    QUFilesystemEventStreamHolder(const QStringList& paths, double latency,
                                  QUFilesystemEventStreamHolderTarget* target);
    bool start();

    void readEvents();
    void deliverBatch();
    void record(const QString& path, quint32 flags);

    bool watch(const QString& folder, bool followSymlink);
    void releaseIfUnused(const QString& folder);
    void addTree(const QString& folder, bool isRoot, bool report);
    void removeTree(const QString& folder);
    void rootVanished(Root& root);
    void resolveRoots();
    void rescanAfterOverflow();

    QUFilesystemEventStreamHolderTarget* target_ = nullptr;
    double latency_ = DefaultLatency;
    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    QTimer latencyTimer_;

    QList<Root> roots_;
    QHash<int, QString> folderOfWatch_;
    QHash<QString, int> watchOfFolder_;
    QSet<QString> treeFolders_;  // folders inside watched folders that exist
    QSet<QString> anchorFolders_;  // nearest existing ancestors of missing ones

    QStringList batchPaths_;
    QList<quint32> batchFlags_;
    QList<quint64> batchIds_;
    QHash<QString, qsizetype> batchIndex_;
};
