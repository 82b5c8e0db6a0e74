#include "SiteFolderWriter.h"

#include "LocalizedStrings.h"
#include "Progress.h"
#include "SiteFileTree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

Error siteWriteError(const QString& target, const QString& reason, const QString& path = {})
{
    Error error = Error::make(
        SiteFolderWriter::ErrorDomain, SiteFolderWriter::WriteErrorCode,
        LocalizedStrings::stringWithFormat(
            QULocalizedString("There was an internal error during the writing of your HTML files to the folder \"%@\"."),
            {target}),
        reason);
    if (!path.isEmpty())
        error.setUserInfoValue(Error::FilePathErrorKey, path);
    return error;
}

QString siteSystemReason(int errnoValue)
{
    return QString::fromLocal8Bit(std::strerror(errnoValue));
}

// Puts `fresh` where `target` is and the old `target` where `fresh` was,
// in one step; false with errno when the file system cannot.
bool exchangeFolders(const QString& fresh, const QString& target)
{
    return ::renameat2(AT_FDCWD, QFile::encodeName(fresh).constData(), AT_FDCWD, QFile::encodeName(target).constData(),
                       RENAME_EXCHANGE)
        == 0;
}

bool renameFolder(const QString& from, const QString& to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

// Closes a descriptor when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) { }
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Closes now; false with errno when the close reports a failed write.
    bool close()
    {
        const int fd = std::exchange(fd_, -1);
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};

// The bytes of `from` into `to` (both open at their start), by the file
// system where it can: a shared copy of the blocks, or a copy made in the
// kernel; read and written otherwise. False with errno.
bool copyContents(int from, int to)
{
    if (::ioctl(to, FICLONE, from) == 0)
        return true;
    bool copiedAny = false;
    for (;;) {
        const ssize_t copied = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
        if (copied == 0)
            return true;
        if (copied > 0) {
            copiedAny = true;
            continue;
        }
        if (errno == EINTR)
            continue;
        // Kernels and file systems that cannot copy between these two
        // files say so before the first byte.
        if (copiedAny || (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP))
            return false;
        break;
    }
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got == 0)
            return true;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        for (ssize_t written = 0; written < got;) {
            const ssize_t put = ::write(to, buffer + written, size_t(got - written));
            if (put < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            written += put;
        }
    }
}

// Puts the file `source` at `destination` (which must not exist) without
// its bytes passing through the program where the file system allows:
// a second name of the same file when it may be shared so, else a copy
// by the file system. False with errno.
bool placeCopiedFile(const QString& source, SiteFileTree::Sharing sharing, const QString& destination)
{
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(destination);
    // A site is read by others: a source only its owner may read is
    // copied instead, with a site file's usual permissions.
    struct stat status {};
    if (sharing == SiteFileTree::Sharing::Link && ::stat(from.constData(), &status) == 0
        && (status.st_mode & (S_IRUSR | S_IRGRP | S_IROTH)) == (S_IRUSR | S_IRGRP | S_IROTH)
        && ::link(from.constData(), to.constData()) == 0)
        return true;
    const Descriptor in(::open(from.constData(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0)
        return false;
    Descriptor out(::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (out.get() < 0)
        return false;
    if (!copyContents(in.get(), out.get())) {
        const int failure = errno;
        out.close();
        ::unlink(to.constData());
        errno = failure;
        return false;
    }
    return out.close();
}

}  // namespace

Error SiteFolderWriter::cancelledError()
{
    return Error(ErrorDomain, CancelledErrorCode);
}

bool SiteFolderWriter::write(const SiteFileTree& tree, const QString& targetPath, Progress* progress, Error* error)
{
    const auto fail = [error](const Error& failure) {
        if (error)
            *error = failure;
        return false;
    };
    const QString target = QDir::cleanPath(QFileInfo(targetPath).absoluteFilePath());
    const QFileInfo targetInfo(target);
    const QString parent = targetInfo.absolutePath();
    if (targetInfo.exists() && !targetInfo.isDir())
        return fail(siteWriteError(target, QULocalizedString("A file that is not a folder has the folder's name."), target));
    if (!QDir().mkpath(parent))
        return fail(siteWriteError(target, QULocalizedString("The enclosing folder could not be created."), parent));
    if (progress)
        progress->setTotalUnitCount(tree.fileCount() + 1);

    // Beside the target, so the swap never crosses file systems. Removed
    // on every way out unless it became the target.
    QTemporaryDir fresh(parent + QStringLiteral("/.") + targetInfo.fileName() + QStringLiteral(".new-XXXXXX"));
    if (!fresh.isValid())
        return fail(siteWriteError(target, fresh.errorString(), parent));
    const QDir root(fresh.path());
    for (const QString& folder : tree.folderPaths()) {
        if (!root.mkpath(folder))
            return fail(siteWriteError(target, QULocalizedString("A folder could not be created."), root.filePath(folder)));
    }
    for (const QString& path : tree.filePaths()) {
        if (progress && progress->isCancelled())
            return fail(cancelledError());
        SiteFileTree::Sharing sharing = SiteFileTree::Sharing::Copy;
        if (const QString source = tree.sourceFile(path, &sharing); !source.isEmpty()) {
            if (!placeCopiedFile(source, sharing, root.filePath(path)))
                return fail(siteWriteError(target, siteSystemReason(errno), root.filePath(path)));
            if (progress)
                progress->addCompletedUnitCount(1);
            continue;
        }
        Error produced;
        const std::optional<QByteArray> bytes = tree.fileData(path, &produced);
        if (!bytes) {
            if (produced.domain() == ErrorDomain && produced.code() == CancelledErrorCode)
                return fail(produced);
            return fail(produced ? produced : siteWriteError(target, QULocalizedString("A file could not be made."), path));
        }
        QFile file(root.filePath(path));
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(*bytes) != bytes->size()
            || !file.flush()) {
            return fail(siteWriteError(target, file.errorString(), file.fileName()));
        }
        file.close();
        if (progress)
            progress->addCompletedUnitCount(1);
    }
    if (progress && progress->isCancelled())
        return fail(cancelledError());
    // QTemporaryDir makes its folder private; a site is read by others.
    QFile::setPermissions(fresh.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                            | QFileDevice::ReadGroup | QFileDevice::ExeGroup
                                            | QFileDevice::ReadOther | QFileDevice::ExeOther);

    if (!targetInfo.exists()) {
        if (!renameFolder(fresh.path(), target))
            return fail(siteWriteError(target, siteSystemReason(errno), target));
        fresh.setAutoRemove(false);
    } else if (exchangeFolders(fresh.path(), target)) {
        // The old site now lies in the temporary folder, which goes.
    } else {
        // A file system without the exchange: move the old site aside,
        // then the new one in, and put the old one back if that fails.
        const int exchangeFailure = errno;
        if (exchangeFailure != EINVAL && exchangeFailure != ENOSYS && exchangeFailure != ENOTSUP)
            return fail(siteWriteError(target, siteSystemReason(exchangeFailure), target));
        QTemporaryDir aside(parent + QStringLiteral("/.") + targetInfo.fileName() + QStringLiteral(".old-XXXXXX"));
        if (!aside.isValid() || !QDir().rmdir(aside.path()) || !renameFolder(target, aside.path()))
            return fail(siteWriteError(target, siteSystemReason(errno), target));
        if (!renameFolder(fresh.path(), target)) {
            const int moveFailure = errno;
            renameFolder(aside.path(), target);
            return fail(siteWriteError(target, siteSystemReason(moveFailure), target));
        }
        fresh.setAutoRemove(false);
    }
    if (progress)
        progress->addCompletedUnitCount(1);
    return true;
}
