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
