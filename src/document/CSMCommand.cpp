/*
 * Decides whether a file may become a command in the menu and, if so, makes the object for its
 * kind. The factory checks the file and the folders leading to it before it looks at the content,
 * and answers null for whatever it does not accept. The resulting command derives its path and
 * menu name from the stored directory and subpath, reads control lines from the file's text, and
 * starts the file as a separate process.
 */
#include "CSMCommand.h"

#include "CSMExecutableCommand.h"
#include "CSMShellScriptCommand.h"
#include "LocalizedStrings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>

namespace {

enum class Kind { None, ShellScript, Executable };

Kind kindOfFile(const QString& path)
{
    static const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForFile(path);
    // A script runs through its "#!" line, so only scripts that have one
    // are offered.
    const auto hasInterpreterLine = [&path] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) && file.read(2) == "#!";
    };
    // The file is opened for its first two bytes after the type has matched, so other files are
    // not read by this test.
    if ((type.inherits(QStringLiteral("application/x-shellscript")) || type.inherits(QStringLiteral("text/x-python3"))
         || type.inherits(QStringLiteral("text/x-python")))
        && hasInterpreterLine())
        return Kind::ShellScript;
    // Scripts count as executables too; only compiled programs are taken
    // here. Position-independent programs are often typed as shared
    // libraries; the execute permission tells them apart.
    const auto isElf = [&path] {
        QFile file(path);
        // The literal is split because E is a hexadecimal digit: written in one piece, "\x7fE"
        // would be read as a single escape.
        return file.open(QIODevice::ReadOnly)
            && file.read(4)
            == "\x7f"
               "ELF";
    };
    if ((type.inherits(QStringLiteral("application/x-executable"))
         || type.inherits(QStringLiteral("application/x-pie-executable"))
         || (type.inherits(QStringLiteral("application/x-sharedlib")) && QFileInfo(path).isExecutable()))
        && isElf())
        return Kind::Executable;
    return Kind::None;
}

// Files that others may write are not run as this user: anyone with
// write access to the file or a folder on the way could make the menu run
// their code.
bool writableByOthers(const QString& path)
{
    const QFileInfo info(path);
    // Write permission for the group is enough to refuse: mode 0775 is rejected and 0755 passes.
    return info.permission(QFile::WriteGroup) || info.permission(QFile::WriteOther);
}

}  // namespace

CSMCommand::CSMCommand(const QString& directory, const QString& subpath) : directory_(directory), subpath_(subpath) { }

std::unique_ptr<CSMCommand> CSMCommand::commandInDirectory(const QString& directory, const QString& subpath)
{
    const QString path = QDir::cleanPath(directory + QLatin1Char('/') + subpath);
    const QFileInfo info(path);
    // isFile() follows links, so a link to a regular file would pass it; links are refused by the
    // second test.
    if (!info.isFile() || info.isSymLink())
        return nullptr;
    // Walks up from the file's folder to the given directory, comparing lengths. For "/a/menu" and
    // "sub/x.sh" it tests "/a/menu/sub" and "/a/menu", then stops because "/a" is shorter.
    for (QString folder = info.absolutePath(); folder.size() >= QDir::cleanPath(directory).size();
         folder = QFileInfo(folder).absolutePath()) {
        if (writableByOthers(folder))
            return nullptr;
        // The root is its own parent, so without this the loop would not end for the directory
        // "/".
        if (folder == QLatin1String("/"))
            break;
    }
    if (writableByOthers(path))
        return nullptr;
    switch (kindOfFile(path)) {
    case Kind::ShellScript:
        return std::make_unique<CSMShellScriptCommand>(directory, subpath);
    case Kind::Executable:
        return std::make_unique<CSMExecutableCommand>(directory, subpath);
    case Kind::None:
        break;
    }
    return nullptr;
}

QString CSMCommand::filePath() const
{
    return QDir::cleanPath(directory_ + QLatin1Char('/') + subpath_);
}

QString CSMCommand::defaultMenuItemName() const
{
    // Drops the folders and the last suffix: "sub/Export.old.sh" becomes "Export.old".
    return QFileInfo(subpath_).completeBaseName();
}

CSMControlLines CSMCommand::controlLines() const
{
    const QString text = fileContentsString();
    if (text.isEmpty())
        return {};
    return CSMControlLines::parse(text, commentLinePrefix());
}

QStringList CSMCommand::argumentsForTaskLaunch(const QUrl& libraryUrl)
{
    QStringList arguments{QStringLiteral("-pid"), QString::number(QCoreApplication::applicationPid())};
    // The library is named to the command just when there is one; the process number is passed in
    // either case. The encoded form keeps spaces and non-ASCII characters out of the argument.
    if (libraryUrl.isValid() && !libraryUrl.isEmpty())
        arguments << QStringLiteral("-datafileURL") << libraryUrl.toString(QUrl::FullyEncoded);
    return arguments;
}

bool CSMCommand::executeScript(const QUrl& libraryUrl, Error* error) const
{
    QProcess process;
    process.setProgram(filePath());
    process.setArguments(argumentsForTaskLaunch(libraryUrl));
    process.setWorkingDirectory(QFileInfo(filePath()).absolutePath());
    // Success means that the process was started. It runs on independently, and its exit code is
    // not seen here.
    if (process.startDetached())
        return true;
    // The caller may pass null when the reason does not matter; the return value still tells of
    // the failure.
    if (error) {
        *error = Error::make(Error::CocoaErrorDomain, -1,
                             LocalizedStrings::stringWithFormat(LocalizedStrings::localizedString(QStringLiteral(
                                                                    "The script \u201c%@\u201d could not be run.")),
                                                                {QFileInfo(filePath()).fileName()}),
                             process.errorString());
        error->setUserInfoValue(Error::FilePathErrorKey, filePath());
    }
    return false;
}
