/*
 * Watches folder trees through inotify and hands the target batches of changed folders with flags
 * and event ids. start() sets watches on the roots that exist and the folders below them; for a
 * missing root, resolveRoots() watches its nearest existing ancestor, the anchor, until the root
 * appears. readEvents() turns kernel events into record() calls and updates the watches as folders
 * come and go. record() starts a single-shot timer whose timeout runs deliverBatch(). treeFolders_
 * and anchorFolders_ say why a folder is watched; watchOfFolder_ and folderOfWatch_ map between
 * folders and watch descriptors.
 */
#include "QUFilesystemEventStreamHolder.h"

#include "SharedLogging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QtDebug>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <sys/inotify.h>
#include <unistd.h>

namespace {

// Event ids increase across every holder of the process, so a target that
// listens to several holders can still order their batches.
std::atomic<quint64> lastEventId{0};

// Reading and opening are left out, so a target that lists a folder in response does not set off
// new events. IN_ONLYDIR makes adding a watch fail for anything but a folder, and IN_EXCL_UNLINK
// silences files that are unlinked but still open.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO
    | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

QString cleanFolderPath(const QString& path)
{
    // Gives each root one spelling, so that duplicates and prefix tests work on plain text:
    // "/a/b/../c/" becomes "/a/c". Symbolic links are not resolved.
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

QString childPath(const QString& folder, const QString& name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// Both paths must be clean. The character after the prefix decides: "/a/b/c" is below "/a/b" but
// "/a/bc" is not.
bool isSameOrBelow(const QString& path, const QString& folder)
{
    if (path == folder)
        return true;
    if (folder.endsWith(QLatin1Char('/')))  // the file-system root
        return path.startsWith(folder);
    return path.startsWith(folder) && path.at(folder.size()) == QLatin1Char('/');
}

// Starts with the parent, so `path` itself is not tested: for "/a/b/c" with only "/a" present it
// returns "/a".
QString nearestExistingAncestor(const QString& path)
{
    QString folder = path;
    while (true) {
        const QString parent = QFileInfo(folder).path();
        if (parent == folder)
            return folder;  // "/" always exists
        folder = parent;
        if (QFileInfo(folder).isDir())
            return folder;
    }
}

}  // namespace

std::unique_ptr<QUFilesystemEventStreamHolder>
QUFilesystemEventStreamHolder::subscriptionForPaths(const QStringList& paths,
                                                    QUFilesystemEventStreamHolderTarget* target)
{
    return subscriptionForPaths(paths, EventIdSinceNow, DefaultLatency, target);
}

std::unique_ptr<QUFilesystemEventStreamHolder>
QUFilesystemEventStreamHolder::subscriptionForPaths(const QStringList& paths, quint64 since, double latency,
                                                    QUFilesystemEventStreamHolderTarget* target)
{
    // inotify has no journal of past events, so `since` cannot be honoured:
    // every holder watches from now on (see EventIdSinceNow).
    Q_UNUSED(since);
    std::unique_ptr<QUFilesystemEventStreamHolder> holder(new QUFilesystemEventStreamHolder(paths, latency, target));
    // A missing folder is no failure, as it is waited for; having no usable path or no inotify is.
    if (!holder->start())
        return nullptr;
    return holder;
}

QUFilesystemEventStreamHolder::QUFilesystemEventStreamHolder(const QStringList& paths, double latency,
                                                             QUFilesystemEventStreamHolderTarget* target)
    : target_(target), latency_(std::isfinite(latency) && latency > 0 ? latency : 0.0)
{
    QSet<QString> seen;
    for (const QString& path : paths) {
        if (path.isEmpty())
            continue;
        const QString clean = cleanFolderPath(path);
        if (!seen.contains(clean)) {
            seen.insert(clean);
            roots_.append(Root{clean, false});
        }
    }
    latencyTimer_.setSingleShot(true);
    // The cap of one day, 86,400,000 ms, keeps the value within int; a latency of 0 still delivers
    // through the event loop rather than inside record().
    const double milliseconds = std::min(latency_ * 1000.0, 24.0 * 3600.0 * 1000.0);
    latencyTimer_.setInterval(static_cast<int>(std::lround(milliseconds)));
    connect(&latencyTimer_, &QTimer::timeout, this, &QUFilesystemEventStreamHolder::deliverBatch);
}

QUFilesystemEventStreamHolder::~QUFilesystemEventStreamHolder()
{
    target_ = nullptr;
    latencyTimer_.stop();
    // The notifier has to go before its descriptor is closed, or it would watch a closed or reused
    // number.
    delete notifier_;
    notifier_ = nullptr;
    if (fd_ >= 0)
        ::close(fd_);  // drops every watch with it
}

QStringList QUFilesystemEventStreamHolder::paths() const
{
    QStringList result;
    for (const Root& root : roots_)
        result.append(root.path);
    return result;
}

bool QUFilesystemEventStreamHolder::start()
{
    if (roots_.isEmpty())
        return false;
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) {
        qCWarning(lcShared, "QUFilesystemEventStreamHolder: inotify is unavailable: %s", std::strerror(errno));
        return false;
    }
    // Events that arrive during setup wait in the kernel queue; the notifier fires only once
    // control is back in the event loop.
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &QUFilesystemEventStreamHolder::readEvents);

    for (Root& root : roots_) {
        if (QFileInfo(root.path).isDir()) {
            root.present = true;
            addTree(root.path, true, false);
        }
    }
    resolveRoots();
    // Folders that came into being while the watches were set up were
    // reported by resolveRoots(); those are not changes the caller asked
    // about, since it starts from what exists now.
    latencyTimer_.stop();
    batchPaths_.clear();
    batchFlags_.clear();
    batchIds_.clear();
    batchIndex_.clear();
    return true;
}

// Adding a folder that is already watched returns the same descriptor, so repeated calls from
// nested roots only renew the entries. Fails when the folder is gone, is not a folder or no watch
// is left.
bool QUFilesystemEventStreamHolder::watch(const QString& folder, bool followSymlink)
{
    const QByteArray encoded = QFile::encodeName(folder);
    const uint32_t mask = kWatchMask | (followSymlink ? 0u : uint32_t(IN_DONT_FOLLOW));
    const int wd = ::inotify_add_watch(fd_, encoded.constData(), mask);
    if (wd < 0) {
        if (errno == ENOSPC)
            qCWarning(lcShared,
                      "QUFilesystemEventStreamHolder: out of inotify watches at %s; raise "
                      "fs.inotify.max_user_watches",
                      encoded.constData());
        return false;
    }
    // A folder deleted and made again at the same path gets a new descriptor. The old one's entry
    // goes, or its late events would be charged to the new folder.
    const auto previous = watchOfFolder_.constFind(folder);
    if (previous != watchOfFolder_.constEnd() && previous.value() != wd)
        folderOfWatch_.remove(previous.value());
    folderOfWatch_.insert(wd, folder);
    watchOfFolder_.insert(folder, wd);
    return true;
}

// Callers take the folder out of its set first, since membership in either set keeps the watch. A
// folder can be in both, for instance when it belongs to one root's tree and is the anchor of
// another.
void QUFilesystemEventStreamHolder::releaseIfUnused(const QString& folder)
{
    if (treeFolders_.contains(folder) || anchorFolders_.contains(folder))
        return;
    const auto found = watchOfFolder_.constFind(folder);
    if (found == watchOfFolder_.constEnd())
        return;
    const int wd = found.value();
    watchOfFolder_.erase(found);
    // Two paths can share a descriptor, for instance when a root is a symbolic link to a watched
    // folder. If the descriptor is listed under the other path, only this path's own entry goes
    // and the kernel watch stays.
    if (folderOfWatch_.value(wd) == folder) {
        folderOfWatch_.remove(wd);
        // The folder may be gone already, with its watch; that is fine.
        ::inotify_rm_watch(fd_, wd);
    }
}

void QUFilesystemEventStreamHolder::addTree(const QString& folder, bool isRoot, bool report)
{
    // Depth first with an explicit stack: deep trees must not exhaust the
    // call stack. Each folder is watched before it is listed, so a
    // subfolder made in between is either listed or reported. Files may
    // have been made in a new folder before its watch was in place, so
    // with `report` every folder found is reported.
    QList<std::pair<QString, bool>> pending{{folder, isRoot}};
    while (!pending.isEmpty()) {
        const auto [current, follow] = pending.takeLast();
        // A folder that vanished or cannot be watched is skipped with everything below it.
        if (!watch(current, follow))
            continue;
        treeFolders_.insert(current);
        if (report)
            record(current, EventFlagNone);
        const QStringList children = QDir(current).entryList(
            QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDir::Name);
        // Pushed in reverse because the last entry is taken first, so "a" is visited before "b".
        for (auto it = children.crbegin(); it != children.crend(); ++it)
            pending.append({childPath(current, *it), false});
    }
}

void QUFilesystemEventStreamHolder::removeTree(const QString& folder)
{
    // Collected first, because erasing from the set while walking it would upset the iteration.
    QStringList gone;
    for (const QString& path : std::as_const(treeFolders_)) {
        if (isSameOrBelow(path, folder))
            gone.append(path);
    }
    for (const QString& path : gone) {
        treeFolders_.remove(path);
        releaseIfUnused(path);
    }
    // A folder that is also a watched root of its own goes with it.
    for (Root& root : roots_) {
        if (root.present && isSameOrBelow(root.path, folder) && !treeFolders_.contains(root.path))
            root.present = false;
    }
}

void QUFilesystemEventStreamHolder::rootVanished(Root& root)
{
    root.present = false;
    // Subfolders of this root that other roots still cover stay watched.
    QStringList gone;
    for (const QString& path : std::as_const(treeFolders_)) {
        if (!isSameOrBelow(path, root.path))
            continue;
        // A root nested in the vanished one cannot vouch for its folders, as it went too. With
        // roots "/a" and "/a/b", losing "/a/b" keeps its folders since "/a" covers them, while
        // losing "/a" drops them all.
        bool coveredElsewhere = false;
        for (const Root& other : std::as_const(roots_)) {
            if (&other != &root && other.present && isSameOrBelow(path, other.path)
                && !isSameOrBelow(other.path, root.path))
                coveredElsewhere = true;
        }
        if (!coveredElsewhere)
            gone.append(path);
    }
    for (const QString& path : gone) {
        treeFolders_.remove(path);
        releaseIfUnused(path);
    }
    for (Root& other : roots_) {
        if (other.present && &other != &root && isSameOrBelow(other.path, root.path))
            other.present = false;
    }
    record(root.path, EventFlagRootChanged);
}

// Brings missing roots and anchors up to date. For a missing "/a/b/c" with "/a" present the anchor
// is "/a"; when "/a/b" is made the anchor moves there, and when "c" appears the root becomes
// present, its tree is watched and the anchor is released. A round that changes something is
// followed by another, up to 64 in all.
void QUFilesystemEventStreamHolder::resolveRoots()
{
    // Repeat until nothing moves: a missing folder may appear while the
    // watch on its ancestor is being set up.
    for (int round = 0; round < 64; ++round) {
        bool changed = false;
        QSet<QString> anchors;
        for (Root& root : roots_) {
            if (root.present)
                continue;
            if (QFileInfo(root.path).isDir()) {
                root.present = true;
                record(root.path, EventFlagRootChanged);
                addTree(root.path, true, true);
                changed = true;
            } else {
                anchors.insert(nearestExistingAncestor(root.path));
            }
        }
        const QSet<QString> previous = anchorFolders_;
        for (const QString& old : previous) {
            if (!anchors.contains(old)) {
                anchorFolders_.remove(old);
                releaseIfUnused(old);
                changed = true;
            }
        }
        for (const QString& anchor : std::as_const(anchors)) {
            if (!anchorFolders_.contains(anchor)) {
                if (!watchOfFolder_.contains(anchor))
                    watch(anchor, true);
                anchorFolders_.insert(anchor);
                changed = true;
            }
        }
        if (!changed)
            return;
    }
}

void QUFilesystemEventStreamHolder::rescanAfterOverflow()
{
    // Whatever happened is unknown: forget the folders that are gone, pick
    // up new ones and tell the target to look at everything again.
    QStringList gone;
    for (const QString& path : std::as_const(treeFolders_)) {
        if (!QFileInfo(path).isDir())
            gone.append(path);
    }
    for (const QString& path : gone) {
        treeFolders_.remove(path);
        releaseIfUnused(path);
    }
    for (Root& root : roots_) {
        if (!root.present)
            continue;
        if (QFileInfo(root.path).isDir()) {
            addTree(root.path, true, false);
            record(root.path, EventFlagMustScanSubDirs | EventFlagKernelDropped);
        } else {
            rootVanished(root);
        }
    }
    resolveRoots();
}

void QUFilesystemEventStreamHolder::readEvents()
{
    alignas(struct inotify_event) char buffer[64 * 1024];
    // Set when a root or anchor may have changed; resolving waits until the queue is drained, so a
    // burst of events costs one call.
    bool mustResolve = false;
    while (true) {
        const ssize_t length = ::read(fd_, buffer, sizeof buffer);
        if (length < 0 && errno == EINTR)
            continue;
        if (length <= 0)
            break;
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + offset);
            offset += ssize_t(sizeof(struct inotify_event)) + event->len;

            if (event->mask & IN_Q_OVERFLOW) {
                rescanAfterOverflow();
                continue;
            }
            const auto found = folderOfWatch_.constFind(event->wd);
            if (found == folderOfWatch_.constEnd())
                continue;  // a watch we dropped; its last events are stale
            const QString& folder = found.value();

            if (event->mask & IN_IGNORED) {
                // The kernel dropped the watch (folder deleted or unmounted).
                folderOfWatch_.remove(event->wd);
                if (watchOfFolder_.value(folder, -1) == event->wd)
                    watchOfFolder_.remove(folder);
                treeFolders_.remove(folder);
                if (anchorFolders_.remove(folder))
                    mustResolve = true;
                continue;
            }
            if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
                for (Root& root : roots_) {
                    if (root.present && root.path == folder) {
                        rootVanished(root);
                        mustResolve = true;
                    }
                }
                if (anchorFolders_.contains(folder))
                    mustResolve = true;
                continue;
            }

            const QString name = event->len > 0 ? QFile::decodeName(event->name) : QString();
            const bool isFolder = event->mask & IN_ISDIR;
            // Changes to files are reported as a change of their folder; only subfolders alter the
            // set of watches.
            if (treeFolders_.contains(folder)) {
                record(folder, EventFlagNone);
                if (isFolder && !name.isEmpty()) {
                    const QString child = childPath(folder, name);
                    if (event->mask & (IN_CREATE | IN_MOVED_TO)) {
                        addTree(child, false, true);
                    } else if (event->mask & (IN_DELETE | IN_MOVED_FROM)) {
                        // A root inside the removed tree may now be absent and need an anchor.
                        removeTree(child);
                        mustResolve = true;
                    }
                }
            }
            if (anchorFolders_.contains(folder)
                && (event->mask & (IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM)))
                mustResolve = true;
        }
    }
    if (mustResolve)
        resolveRoots();
}

void QUFilesystemEventStreamHolder::record(const QString& path, quint32 flags)
{
    // A path occurs once per batch, at the place of its first event, with its flags merged and its
    // newest id. Recording A, B, A with ids 1, 2, 3 gives paths A, B with ids 3, 2, so ids need
    // not rise along the list.
    const quint64 id = ++lastEventId;
    const auto found = batchIndex_.constFind(path);
    if (found != batchIndex_.constEnd()) {
        batchFlags_[found.value()] |= flags;
        batchIds_[found.value()] = id;
    } else {
        batchIndex_.insert(path, batchPaths_.size());
        batchPaths_.append(path);
        batchFlags_.append(flags);
        batchIds_.append(id);
    }
    // Later events do not restart the timer, so steady activity cannot postpone delivery: with a
    // latency of 2 s, events at 0 and 1.5 s both go out at about 2 s.
    if (!latencyTimer_.isActive())
        latencyTimer_.start();
}

void QUFilesystemEventStreamHolder::deliverBatch()
{
    if (batchPaths_.isEmpty())
        return;
    // Emptied before the call, so anything recorded while the target runs starts a new batch.
    const QStringList paths = std::exchange(batchPaths_, {});
    const QList<quint32> flags = std::exchange(batchFlags_, {});
    const QList<quint64> ids = std::exchange(batchIds_, {});
    batchIndex_.clear();
    // The target may destroy the holder from inside the call; nothing of
    // the holder is touched afterwards.
    if (target_)
        target_->foldersDidChangeForEventStreamHolder(this, paths.size(), paths, flags, ids);
}
