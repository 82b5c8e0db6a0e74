#include "RunFolder.h"

#include "FoundationLogging.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtDebug>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

const QString LockFileName = QStringLiteral("lock");
// Held while a run makes its folder or removes others', so that no run
// takes another's folder for stale in the moment before it is locked.
const QString BaseLockFileName = QStringLiteral(".lock");

QMutex mutex;
QString ownPath;  // guarded by mutex
int ownLockFd = -1;  // guarded by mutex

QString applicationName()
{
    const QString name = QCoreApplication::applicationName();
    return name.isEmpty() ? QStringLiteral("quindle-library") : name;
}

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

void restrictToUser(const QString& path)
{
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// An exclusive lock on a file, held while the object lives (or, with
// release(), until the descriptor is closed).
class FileLock {
public:
    FileLock(const QString& path, bool create, bool wait)
    {
        const int flags = O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0);
        fd_ = ::open(QFile::encodeName(path).constData(), flags, 0600);
        if (fd_ < 0)
            return;
        int result;
        do {
            result = ::flock(fd_, LOCK_EX | (wait ? 0 : LOCK_NB));
        } while (result != 0 && errno == EINTR);
        if (result != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~FileLock()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool isHeld() const { return fd_ >= 0; }
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
};

bool processIsAlive(qint64 pid)
{
    if (pid <= 0)
        return false;
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

// Whether the folder of a run is left over: its lock file is there and
// nobody holds it, or there is none and its process is gone.
bool isStale(const QString& folder, qint64 pid)
{
    const QString lockPath = QDir(folder).filePath(LockFileName);
    if (!QFileInfo::exists(lockPath))
        return !processIsAlive(pid);
    return FileLock(lockPath, false, false).isHeld();
}

bool makeBase(const QString& base)
{
    if (!QDir().mkpath(base))
        return false;
    restrictToUser(base);
    return true;
}

}  // namespace

QString RunFolder::baseDirectory()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return QDir(runtime).filePath(applicationName());
    QString caches = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (caches.isEmpty())
        caches = QDir::homePath() + QStringLiteral("/.cache");
    // Not the application's own folder in the caches: each launch empties
    // that, even while another copy runs.
    return QDir(caches).filePath(applicationName() + QStringLiteral(" Runs"));
}

QString RunFolder::folderNameForProcess(qint64 pid)
{
    return QStringLiteral("run-%1").arg(pid);
}

QString RunFolder::path()
{
    QMutexLocker locker(&mutex);
    if (!ownPath.isEmpty()) {
        if (QFileInfo(ownPath).isDir())
            return ownPath;
        // Gone under our feet (the runtime folder of a session that ended,
        // a test's temporary home): a new one where the folders go now.
        if (ownLockFd >= 0)
            ::close(ownLockFd);
        ownLockFd = -1;
        ownPath.clear();
    }
    const QString base = baseDirectory();
    if (!makeBase(base)) {
        qCWarning(lcFoundation).noquote() << "The folder for temporary files could not be made:" << base;
        return {};
    }
    FileLock baseLock(QDir(base).filePath(BaseLockFileName), true, true);
    const QString folder = QDir(base).filePath(folderNameForProcess(QCoreApplication::applicationPid()));
    // A folder of our number is one an ended run of the same number left.
    if (QFileInfo::exists(folder))
        QDir(folder).removeRecursively();
    if (!QDir().mkpath(folder)) {
        qCWarning(lcFoundation).noquote()
            << "The folder for temporary files could not be made:" << folder << systemError();
        return {};
    }
    restrictToUser(folder);
    FileLock lock(QDir(folder).filePath(LockFileName), true, false);
    if (!lock.isHeld()) {
        qCWarning(lcFoundation).noquote()
            << "The folder for temporary files could not be locked:" << folder << systemError();
        QDir(folder).removeRecursively();
        return {};
    }
    ownLockFd = lock.release();
    ownPath = folder;
    return ownPath;
}

QString RunFolder::filePath(const QString& name)
{
    const QString folder = path();
    return folder.isEmpty() ? QString() : QDir(folder).filePath(name);
}

int RunFolder::removeStaleFolders()
{
    const QString base = baseDirectory();
    if (!QFileInfo(base).isDir())
        return 0;
    FileLock baseLock(QDir(base).filePath(BaseLockFileName), true, true);
    static const QRegularExpression runName(QStringLiteral("^run-(\\d+)$"));
    const QString own = folderNameForProcess(QCoreApplication::applicationPid());
    int removed = 0;
    const QStringList names = QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString& name : names) {
        const QRegularExpressionMatch match = runName.match(name);
        if (!match.hasMatch() || name == own)
            continue;
        const QString folder = QDir(base).filePath(name);
        if (!isStale(folder, match.captured(1).toLongLong()))
            continue;
        if (QDir(folder).removeRecursively())
            ++removed;
        else
            qCWarning(lcFoundation).noquote() << "A temporary folder of an earlier run could not be removed:" << folder;
    }
    return removed;
}

void RunFolder::remove()
{
    QMutexLocker locker(&mutex);
    if (ownPath.isEmpty())
        return;
    QDir(ownPath).removeRecursively();
    if (ownLockFd >= 0)
        ::close(ownLockFd);
    ownLockFd = -1;
    ownPath.clear();
}
