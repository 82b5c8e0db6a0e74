/*
 * Unpacks an update archive with the external unzip program, finds the new program in it and swaps
 * it in for the installed one. Data passes from unpack to programIn to install, which tries a list
 * such as the one from defaultDestinations and calls replace for each usable entry until one
 * succeeds. No state is kept between calls: results travel as paths, and failures as an Error
 * written through an optional pointer. The calls wait on a child process and on the disk, so they
 * block the calling thread.
 */
#include "SoftwareUpdateInstaller.h"

#include "BugReportAddress.h"
#include "DocumentLogging.h"
#include "LocalizedStrings.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

Error installError(const QString& description, const QString& reason)
{
    return Error::make(Error::CocoaErrorDomain, -1, description, reason);
}

// Flushes the folder entry itself: fsync on a file does not cover its name, so after a power cut a
// rename could be lost without this. It is best effort, and a folder that cannot be opened is
// passed over.
void syncFolder(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

bool SoftwareUpdateInstaller::unpack(const QString& archivePath, const QString& folder, Error* error)
{
    const QString unzip = QStandardPaths::findExecutable(QStringLiteral("unzip"));
    QProcess process;
    if (!unzip.isEmpty() && QDir().mkpath(folder)) {
        // With -o unzip overwrites without asking; a question would wait for an answer nobody
        // gives.
        process.start(unzip, {QStringLiteral("-oqq"), QStringLiteral("-d"), folder, archivePath});
        // Waits at most ten minutes (600000 ms). After a timeout the function fails, and the
        // QProcess destructor kills an unzip that is still running.
        if (process.waitForFinished(10 * 60 * 1000) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0)
            return true;
    }
    // What unzip wrote to its error output becomes the reason. It is empty when unzip was not
    // found or the folder could not be made, as nothing ran then.
    if (error)
        *error = installError(LocalizedStrings::localizedString(QStringLiteral(
                                  "I'm sorry, the update website is bad right now \u2013 please e-mail "))
                                  + QStringLiteral("<%1>").arg(BugReportMailAddress)
                                  + LocalizedStrings::localizedString(QStringLiteral(" and let us know.")),
                              QString::fromLocal8Bit(process.readAllStandardError()).trimmed());
    return false;
}

QString SoftwareUpdateInstaller::programIn(const QString& folder, Error* error)
{
    const QFileInfo program(folder + QLatin1Char('/') + ProgramName);
    // exists() and isFile() follow links, so the link itself has to be ruled out separately.
    if (program.exists() && program.isFile() && !program.isSymLink())
        return program.absoluteFilePath();
    if (error)
        *error = installError(
            LocalizedStrings::stringWithFormat(LocalizedStrings::localizedString(QStringLiteral(
                                                   "Could not find application in downloaded disk image: %@")),
                                               {folder}),
            {});
    return {};
}

bool SoftwareUpdateInstaller::replace(const QString& program, const QString& target, Error* error)
{
    const QFileInfo targetInfo(target);
    const QString folder = targetInfo.absolutePath();
    const auto fail = [&](const QString& reason) {
        if (error)
            *error = installError(
                LocalizedStrings::stringWithFormat(
                    LocalizedStrings::localizedString(QStringLiteral("The update could not be put at %@.")), {target}),
                reason);
        return false;
    };
    if (!QFileInfo(folder).isDir() || !QFileInfo(folder).isWritable())
        return fail(LocalizedStrings::localizedString(QStringLiteral("The folder cannot be written to.")));
    // Must come before the Trash step below, which would otherwise carry the whole folder away.
    if (targetInfo.isDir())
        return fail(LocalizedStrings::localizedString(QStringLiteral("A folder of that name is in the way.")));

    QFile source(program);
    if (!source.open(QIODevice::ReadOnly))
        return fail(source.errorString());
    // The copy is made in the target's own folder because rename() only works within one file
    // system. Until auto-remove is switched off, each early return deletes the unfinished copy.
    QTemporaryFile copy(folder + QStringLiteral("/.") + ProgramName + QStringLiteral(".update-XXXXXX"));
    if (!copy.open())
        return fail(copy.errorString());
    // Copies in pieces of 1 MiB (1 << 20 bytes), so the program is never held in memory whole. An
    // empty read before the end or a short write counts as a failure.
    while (!source.atEnd()) {
        const QByteArray chunk = source.read(1 << 20);
        if (chunk.isEmpty() || copy.write(chunk) != chunk.size())
            return fail(copy.errorString());
    }
    // flush() hands Qt's buffer to the kernel and fsync() brings it to the disk. In the other
    // order the last buffered bytes would miss the sync.
    if (!copy.flush() || ::fsync(copy.handle()) != 0)
        return fail(copy.errorString());
    // QTemporaryFile creates its file for the owner alone and not executable; this makes it 0755.
    copy.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                        | QFile::ReadOther | QFile::ExeOther);
    copy.close();

    // The new program stands whole beside the old one; only now does the
    // old one go. Should the Trash refuse it, the rename below still
    // replaces it in one step.
    if (targetInfo.exists() || targetInfo.isSymLink()) {
        if (!QFile::moveToTrash(target))
            qCWarning(lcDocument).noquote()
                << "The old program at" << target << "could not go to the Trash; it is replaced";
    }
    if (::rename(QFile::encodeName(copy.fileName()).constData(), QFile::encodeName(target).constData()) != 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    copy.setAutoRemove(false);
    syncFolder(folder);
    return true;
}

// Returns the first destination that took the program. Each failed try overwrites `error`, so
// after a complete failure it describes the last one; after a success it may still hold an earlier
// failure, so callers go by the returned path.
QString SoftwareUpdateInstaller::install(const QString& program, const QStringList& destinations, Error* error)
{
    for (const QString& destination : destinations) {
        if (destination.isEmpty())
            continue;
        // The result is not needed: replace() checks the folder itself and reports it.
        QDir().mkpath(QFileInfo(destination).absolutePath());
        if (replace(program, destination, error))
            return destination;
        if (error)
            qCWarning(lcDocument).noquote() << "Update not put at" << destination << ":" << error->plainDescription();
    }
    return {};
}

// For a developer's build the first entry is an empty string, which install() skips, leaving
// ~/.local/bin and then the Desktop.
QStringList SoftwareUpdateInstaller::defaultDestinations(const QString& runningProgram)
{
    const bool developersBuild = isInBuildTree(QFileInfo(runningProgram).absolutePath());
    return {developersBuild ? QString() : runningProgram,
            QDir::homePath() + QStringLiteral("/.local/bin/") + ProgramName,
            QStandardPaths::writableLocation(QStandardPaths::DesktopLocation) + QLatin1Char('/') + ProgramName};
}

bool SoftwareUpdateInstaller::isInBuildTree(const QString& folder)
{
    // Walks upwards: for /src/build/bin it looks in bin, then build, then src, and ends when
    // cdUp() finds no parent.
    for (QDir dir(folder);;) {
        if (dir.exists(QStringLiteral("CMakeCache.txt")))
            return true;
        if (!dir.cdUp())
            return false;
    }
}
