#pragma once

#include <QElapsedTimer>
#include <QFileSystemWatcher>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <optional>

class QSocketNotifier;

// Watches a folder laid out as a "vdir" (one file per record, possibly one
// subfolder per collection) for changes made by any program. Bursts of
// events are gathered into one changed() signal a short while after the
// last of them. The folder's parent is watched too, so that a folder that
// is created, removed or replaced later is noticed.
class VdirWatcher : public QObject {
    Q_OBJECT
public:
    explicit VdirWatcher(const QString& folder, QObject* parent = nullptr);
    ~VdirWatcher() override;

    // Starts watching whatever exists now: the parent, the folder and its
    // subfolders. Call again after the folder's layout changed.
    void refreshWatchedPaths();

    // From now on the files that change are named, so that a reader can
    // look at those alone instead of the whole folder.
    void nameChangedFiles();
    // The files created, written, renamed or removed since the last call,
    // by path. Null when some change came without a name (a folder came,
    // went or was renamed; the system dropped events; naming is off or not
    // available): then anything may have changed.
    std::optional<QStringList> takeChangedFiles();

signals:
    void changed();

private:
    // A change was seen: the signal follows once changes pause, and at
    // the latest a second after the first one, however busy the folder.
    void noteChange();
    // The parent changed: only the folder's coming, going or replacement
    // counts, not the parent's other files.
    void parentMayHaveChanged();
    struct Identity {
        bool exists = false;
        quint64 device = 0;
        quint64 inode = 0;
        bool operator==(const Identity&) const = default;
    };
    Identity folderIdentity() const;
    void readNotifications();
    void synchronizeNamingWatches(const QSet<QString>& directories);
    void forgetNames();

    QString folder_;
    QFileSystemWatcher watcher_;
    QTimer settleTimer_;
    QElapsedTimer pendingSince_;
    Identity identity_;

    // The names come from an inotify descriptor of our own: the system
    // watcher tells which folder changed, not which of its files.
    int notify_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    QHash<int, QString> folderByWatch_;
    QHash<QString, int> watchByFolder_;
    QSet<QString> changedFiles_;
    bool unnamedChange_ = true;
};
