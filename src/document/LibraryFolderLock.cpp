#include "LibraryFolderLock.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Tries a shared lock: refused only while someone holds the exclusive one.
bool heldByAnother(int fd)
{
    while (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        return errno == EWOULDBLOCK;
    }
    return false;
}

}  // namespace

LibraryFolderLock::~LibraryFolderLock()
{
    release();
}

QString LibraryFolderLock::lockFilePath(const QString& folder)
{
    return QDir(folder).filePath(FileName);
}

LibraryFolderLock::Result LibraryFolderLock::acquire(const QString& folder)
{
    release();
    const QByteArray path = QFile::encodeName(lockFilePath(folder));
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return Result::Unavailable;
    // flock, not fcntl: its locks belong to the open file, so two documents
    // of one process exclude each other too, and no program started from
    // here inherits the claim (the descriptor is close-on-exec).
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        const bool held = errno == EWOULDBLOCK;
        ::close(fd);
        return held ? Result::HeldElsewhere : Result::Unavailable;
    }
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    if (::ftruncate(fd, 0) == 0)
        (void)!::pwrite(fd, pid.constData(), size_t(pid.size()), 0);
    fd_ = fd;
    return Result::Acquired;
}

void LibraryFolderLock::release()
{
    if (fd_ < 0)
        return;
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
}

bool LibraryFolderLock::isHeldElsewhere(const QString& folder)
{
    const QByteArray path = QFile::encodeName(lockFilePath(folder));
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = heldByAnother(fd);
    ::close(fd);  // closing lets go of the shared lock taken meanwhile
    return held;
}
