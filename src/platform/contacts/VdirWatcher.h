#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>

// Watches a folder laid out as a "vdir" (one file per record, possibly one
// subfolder per collection) for changes made by any program. Bursts of
// events are gathered into one changed() signal a short while after the
// last of them. The folder's parent is watched too, so that a folder that
// is created, removed or replaced later is noticed.
class VdirWatcher : public QObject {
    Q_OBJECT
public:
    explicit VdirWatcher(const QString& folder, QObject* parent = nullptr);

    // Starts watching whatever exists now: the parent, the folder and its
    // subfolders. Call again after the folder's layout changed.
    void refreshWatchedPaths();

signals:
    void changed();

private:
    QString folder_;
    QFileSystemWatcher watcher_;
    QTimer settleTimer_;
};
