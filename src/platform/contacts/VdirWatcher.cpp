#include "VdirWatcher.h"

#include <QDir>
#include <QFileInfo>

namespace {
constexpr int SettleMilliseconds = 150;
}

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
    QStringList wanted;
    const QFileInfo info(folder_);
    const QString parentPath = info.absolutePath();
    if (QFileInfo(parentPath).isDir())
        wanted.append(parentPath);
    if (info.isDir()) {
        wanted.append(info.absoluteFilePath());
        const QDir dir(info.absoluteFilePath());
        for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            wanted.append(dir.filePath(name));
    }
    QStringList current = watcher_.directories();
    QStringList stale;
    for (const QString& path : current) {
        if (!wanted.contains(path))
            stale.append(path);
    }
    if (!stale.isEmpty())
        watcher_.removePaths(stale);
    QStringList added;
    for (const QString& path : wanted) {
        if (!current.contains(path))
            added.append(path);
    }
    if (!added.isEmpty())
        watcher_.addPaths(added);
}
