#include "VdirWatcher.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

namespace {
constexpr int SettleMilliseconds = 150;
// Each file costs one inotify watch, a limited resource shared by every
// program of the user; past this many, changes made in place to files go
// unnoticed until something else in the folder changes.
constexpr qsizetype MaximumWatchedFiles = 4000;

// Both sides are looked up as sets: a folder of a few thousand records
// would otherwise cost millions of string comparisons at every change.
void synchronizeWatches(QFileSystemWatcher& watcher, const QStringList& currentList, const QSet<QString>& wanted)
{
    const QSet<QString> current(currentList.cbegin(), currentList.cend());
    QStringList stale;
    for (const QString& path : current) {
        if (!wanted.contains(path))
            stale.append(path);
    }
    if (!stale.isEmpty())
        watcher.removePaths(stale);
    QStringList added;
    for (const QString& path : wanted) {
        if (!current.contains(path))
            added.append(path);
    }
    if (!added.isEmpty())
        watcher.addPaths(added);
}
}  // namespace

VdirWatcher::VdirWatcher(const QString& folder, QObject* parent) : QObject(parent), folder_(folder)
{
    settleTimer_.setSingleShot(true);
    settleTimer_.setInterval(SettleMilliseconds);
    connect(&settleTimer_, &QTimer::timeout, this, [this] {
        refreshWatchedPaths();
        emit changed();
    });
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, &settleTimer_, qOverload<>(&QTimer::start));
    connect(&watcher_, &QFileSystemWatcher::fileChanged, &settleTimer_, qOverload<>(&QTimer::start));
    refreshWatchedPaths();
}

void VdirWatcher::refreshWatchedPaths()
{
    QSet<QString> directories;
    QSet<QString> files;
    const QFileInfo info(folder_);
    const QString parentPath = info.absolutePath();
    if (QFileInfo(parentPath).isDir())
        directories.insert(parentPath);
    if (info.isDir()) {
        // Files are watched too: a program that rewrites a file in place
        // changes nothing the folder's own watch would see.
        const auto addFiles = [&](const QDir& dir) {
            for (const QString& name : dir.entryList(QDir::Files)) {
                if (files.size() < MaximumWatchedFiles)
                    files.insert(dir.filePath(name));
            }
        };
        const QDir dir(info.absoluteFilePath());
        directories.insert(dir.path());
        addFiles(dir);
        for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            directories.insert(dir.filePath(name));
            addFiles(QDir(dir.filePath(name)));
        }
    }
    synchronizeWatches(watcher_, watcher_.directories(), directories);
    synchronizeWatches(watcher_, watcher_.files(), files);
}
