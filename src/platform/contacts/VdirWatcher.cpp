#include "VdirWatcher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSocketNotifier>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {
constexpr int SettleMilliseconds = 150;
// Changes that never pause for SettleMilliseconds (another program writing
// all the time) delay the signal by no more than this.
constexpr qint64 MaximumDelayMilliseconds = 1000;
// Past this many names one full look at the folder is cheaper than a look
// at each.
constexpr qsizetype MaximumNamedFiles = 2000;
constexpr uint32_t NamingEvents = IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM
    | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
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
        pendingSince_.invalidate();
        refreshWatchedPaths();
        emit changed();
    });
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this](const QString& path) {
        // The parent is watched for the folder itself: a parent shared
        // with busy programs (the temporary folder, ~/.local/share) must
        // neither wake the readers nor hold the signal back for ever.
        if (path != folder_ && path == QFileInfo(folder_).absolutePath())
            parentMayHaveChanged();
        else
            noteChange();
    });
    connect(&watcher_, &QFileSystemWatcher::fileChanged, this, &VdirWatcher::noteChange);
    refreshWatchedPaths();
}

void VdirWatcher::noteChange()
{
    if (!pendingSince_.isValid())
        pendingSince_.start();
    if (settleTimer_.isActive() && pendingSince_.elapsed() >= MaximumDelayMilliseconds)
        return;  // already due: it fires without waiting for a pause
    settleTimer_.start();
}

VdirWatcher::Identity VdirWatcher::folderIdentity() const
{
    struct stat status { };
    if (::stat(QFile::encodeName(folder_).constData(), &status) != 0 || !S_ISDIR(status.st_mode))
        return {};
    return {true, quint64(status.st_dev), quint64(status.st_ino)};
}

void VdirWatcher::parentMayHaveChanged()
{
    const Identity now = folderIdentity();
    if (now == identity_)
        return;
    // The folder came, went or was replaced: nothing can be named.
    unnamedChange_ = true;
    noteChange();
}

VdirWatcher::~VdirWatcher()
{
    if (notify_ >= 0)
        ::close(notify_);
}

void VdirWatcher::nameChangedFiles()
{
    if (notify_ >= 0)
        return;
    notify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (notify_ < 0)
        return;  // the folder's watch alone: every change is unnamed
    notifier_ = new QSocketNotifier(notify_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &VdirWatcher::readNotifications);
    refreshWatchedPaths();
    forgetNames();
    unnamedChange_ = false;
}

std::optional<QStringList> VdirWatcher::takeChangedFiles()
{
    readNotifications();
    const bool named = notify_ >= 0 && !unnamedChange_;
    QStringList files(changedFiles_.cbegin(), changedFiles_.cend());
    forgetNames();
    if (!named)
        return std::nullopt;
    files.sort();
    return files;
}

void VdirWatcher::forgetNames()
{
    changedFiles_.clear();
    unnamedChange_ = notify_ < 0;
}

void VdirWatcher::readNotifications()
{
    if (notify_ < 0)
        return;
    const QString folderName = QFileInfo(folder_).fileName();
    const QString parentPath = QFileInfo(folder_).absolutePath();
    alignas(inotify_event) char buffer[16 * 1024];
    bool relevant = false;
    for (;;) {
        const ssize_t length = ::read(notify_, buffer, sizeof buffer);
        if (length <= 0) {
            if (length < 0 && errno == EINTR)
                continue;
            break;
        }
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            offset += ssize_t(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                unnamedChange_ = true;
                relevant = true;
                continue;
            }
            const QString folder = folderByWatch_.value(event->wd);
            if (folder.isEmpty())
                continue;
            // A folder moved away keeps its watch under its old name: it is
            // dropped, so that the next refresh watches what is there now.
            if (event->mask & (IN_IGNORED | IN_MOVE_SELF)) {
                if (event->mask & IN_MOVE_SELF)
                    ::inotify_rm_watch(notify_, event->wd);
                folderByWatch_.remove(event->wd);
                watchByFolder_.remove(folder);
            }
            const QString name = event->len > 0 ? QFile::decodeName(event->name) : QString();
            if (folder == parentPath && folder != folder_) {
                // Of the parent only the folder itself counts.
                if (name == folderName) {
                    unnamedChange_ = true;
                    relevant = true;
                }
                continue;
            }
            relevant = true;
            if (name.isEmpty() || (event->mask & (IN_ISDIR | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)))
                unnamedChange_ = true;
            else if (changedFiles_.size() < MaximumNamedFiles)
                changedFiles_.insert(folder + u'/' + name);
            else
                unnamedChange_ = true;
        }
    }
    if (relevant)
        noteChange();
}

void VdirWatcher::synchronizeNamingWatches(const QSet<QString>& directories)
{
    if (notify_ < 0)
        return;
    for (auto it = watchByFolder_.begin(); it != watchByFolder_.end();) {
        if (directories.contains(it.key())) {
            ++it;
            continue;
        }
        ::inotify_rm_watch(notify_, it.value());
        folderByWatch_.remove(it.value());
        it = watchByFolder_.erase(it);
    }
    for (const QString& directory : directories) {
        if (watchByFolder_.contains(directory))
            continue;
        const int watch = ::inotify_add_watch(notify_, QFile::encodeName(directory).constData(), NamingEvents);
        if (watch < 0) {
            // Out of watches, or the folder went meanwhile: its changes
            // cannot be named.
            unnamedChange_ = true;
            continue;
        }
        folderByWatch_.insert(watch, directory);
        watchByFolder_.insert(directory, watch);
    }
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
    identity_ = folderIdentity();
    synchronizeWatches(watcher_, watcher_.directories(), directories);
    synchronizeWatches(watcher_, watcher_.files(), files);
    synchronizeNamingWatches(directories);
}
