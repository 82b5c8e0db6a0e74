/*
 * Decides at startup whether the running program should settle in the user's applications folder,
 * asks, and carries out the answer. offer() compares where the program runs from and its build
 * number with the copy at destination(), and installInApplicationsDirectoryIfDesired() sends the
 * result to one of two dialogs, one moving the program in, the other trashing a redundant copy.
 * Both return the path of the copy to launch instead, or an empty string when this process should
 * carry on. Paths come in through Places, so the decisions rest on those values and on what the
 * disk holds at the time.
 */
#include "ApplicationsFolderInstaller.h"

#include "DocumentLogging.h"
#include "LocalizedStrings.h"
#include "ProgramBuildNote.h"
#include "SoftwareUpdateInstaller.h"
#include "UserDefaults.h"
#include "UserInterface.h"
#include "WorkShowingProgress.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

#include <utility>

namespace {

// Resolves symbolic links so that two spellings of one folder compare equal. canonicalFilePath()
// is empty for a path that does not exist; such a path is only tidied, and an empty one stays
// empty.
QString canonicalFolder(const QString& path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(path) : canonical;
}

// True for the ancestor itself and whatever lies below it. The added slash keeps siblings apart:
// "/opt/app2" is not inside "/opt/app". An empty ancestor must be refused first, since with the
// slash it would match every absolute path.
bool isInside(const QString& folder, const QString& ancestor)
{
    return !ancestor.isEmpty() && (folder == ancestor || folder.startsWith(ancestor + QLatin1Char('/')));
}

// A folder that does not exist yet can be made when its nearest existing
// ancestor can be written to.
bool canWriteInto(const QString& folder)
{
    QFileInfo info(folder);
    // Climbs to the nearest existing ancestor. With /home/a/.local/bin and /home/a/.local both
    // missing, /home/a is the one tested.
    while (!info.exists()) {
        const QString parent = info.absolutePath();
        // The root is its own parent; without this check the climb could not end there.
        if (parent == info.absoluteFilePath())
            return false;
        info = QFileInfo(parent);
    }
    // The ancestor found may be a plain file, in which no folder can be made.
    return info.isDir() && info.isWritable();
}

// The program's name as its windows show it, whatever the process is called.
QString processName()
{
    return QStringLiteral("Quindle Library 2");
}

// The untranslated text is the lookup key, so it has to match the string table exactly, "%@" marks
// included. The values go in after the lookup, which lets a translation place them itself.
QString format(const char* text, const QStringList& values)
{
    return LocalizedStrings::stringWithFormat(LocalizedStrings::localizedString(QString::fromUtf8(text)), values);
}

// One argument of a desktop entry's Exec key: quoted when it must be,
// with the characters the quoting reserves escaped, then written as a
// string value (backslashes doubled) in which "%" stands for itself.
QString execArgument(const QString& path)
{
    static const QString plain =
        QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+,:@=");
    // An empty argument has to be written as a pair of quotes, or it would vanish from the command
    // line.
    bool needsQuotes = path.isEmpty();
    for (const QChar c : path)
        needsQuotes = needsQuotes || !plain.contains(c);
    QString argument = path;
    if (needsQuotes) {
        QString quoted;
        for (const QChar c : path) {
            if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
                quoted += u'\\';
            quoted += c;
        }
        argument = QStringLiteral("\"") + quoted + QStringLiteral("\"");
    }
    // This runs after the quoting so that the backslashes added there are doubled too. The path
    // /a$b becomes "/a\$b" in quotes and then "/a\\$b"; a single backslash in a path ends up as
    // four.
    argument.replace(u'\\', QStringLiteral("\\\\"));
    argument.replace(u'%', QStringLiteral("%%"));
    return argument;
}

// Writes the whole file or leaves the old one as it was: QSaveFile fills a temporary file and puts
// it in place only on commit(). A short write skips the commit, so the partial data is dropped. A
// folder that could not be made shows up as a failed open.
bool writeFile(const QString& path, const QByteArray& bytes, Error* error)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
        return true;
    if (error)
        *error = Error::make(Error::CocoaErrorDomain, -1,
                             format("The file \u201c%@\u201d could not be written.", {path}), file.errorString());
    return false;
}

// Runs a helper program and blocks until it ends, for 60 seconds at most. A tool that is not
// installed is passed over silently, and a failure or timeout is only logged, so callers cannot
// depend on its effect.
void runToolIfPresent(const QString& name, const QStringList& arguments)
{
    const QString tool = QStandardPaths::findExecutable(name);
    if (tool.isEmpty())
        return;
    QProcess process;
    process.start(tool, arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        qCWarning(lcDocument).noquote() << name << "did not finish its work:" << process.readAllStandardError();
}

}  // namespace

// Collects the real locations of the current user. Empty PATH entries are dropped, as an empty
// string names no folder to compare with.
ApplicationsFolderInstaller::Places ApplicationsFolderInstaller::standardPlaces(const QString& runningProgram)
{
    Places places;
    places.runningProgram = runningProgram;
    places.home = QDir::homePath();
    places.applicationsFolder = places.home + QStringLiteral("/.local/bin");
    places.downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    places.desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    places.searchPath = qEnvironmentVariable("PATH").split(u':', Qt::SkipEmptyParts);
    places.dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return places;
}

ApplicationsFolderInstaller::ApplicationsFolderInstaller(Places places, std::uint32_t runningBuild,
                                                         UserInterface* userInterface)
    : places_(std::move(places)), runningBuild_(runningBuild), userInterface_(userInterface)
{
}

// The folder is canonical, so whatever it is compared with must go through canonicalFolder() as
// well.
QString ApplicationsFolderInstaller::runningFolder() const
{
    return canonicalFolder(QFileInfo(places_.runningProgram).absolutePath());
}

// Empty when no applications folder is known; offer() rules that case out before the path is used.
QString ApplicationsFolderInstaller::destination() const
{
    return places_.applicationsFolder.isEmpty() ? QString() : places_.applicationsFolder + u'/' + ProgramName;
}

// True where no offer should be made. As the applications folder counts here, later steps do not
// take the running program for the copy at the destination and trash it.
bool ApplicationsFolderInstaller::runsFromAPlaceChosenOnPurpose() const
{
    const QString folder = runningFolder();
    if (isInside(folder, canonicalFolder(places_.applicationsFolder)))
        return true;
    for (const QString& entry : places_.searchPath) {
        // Only the PATH folder itself counts, not its subfolders, unlike the applications folder
        // above.
        if (folder == canonicalFolder(entry))
            return true;
    }
    // A folder the user cannot write to holds a package's install; a build
    // tree holds a developer's build.
    return !QFileInfo(folder).isWritable() || SoftwareUpdateInstaller::isInBuildTree(folder);
}

// Gives -1 when nothing is at the destination, 0 when something is there without a known build
// number, such as a folder, and otherwise the build number.
qint64 ApplicationsFolderInstaller::existingBuild() const
{
    const QFileInfo existing(destination());
    // exists() follows links and is false for a dangling one, which still occupies the name; the
    // second test makes that case 0 rather than -1.
    if (!existing.exists() && !existing.isSymLink())
        return -1;
    return existing.isFile() ? qint64(ProgramBuildNote::buildNumberInFile(existing.absoluteFilePath())) : 0;
}

ApplicationsFolderInstaller::Offer ApplicationsFolderInstaller::offer() const
{
    if (places_.runningProgram.isEmpty() || places_.applicationsFolder.isEmpty() || runsFromAPlaceChosenOnPurpose())
        return Offer::None;
    // With 150 installed, a running 120 is obsolete, a running 150 is a duplicate, and a running
    // 160 goes on to the move. Values of 0 and -1 also go on to the move. The comparison is made
    // in qint64 because the running build is unsigned 32 bit and the other side can be negative.
    const qint64 existing = existingBuild();
    if (existing > 0 && qint64(runningBuild_) < existing)
        return Offer::RemoveObsoleteCopy;
    if (existing > 0 && qint64(runningBuild_) == existing)
        return Offer::RemoveDuplicateCopy;
    // Only the move needs a writable destination; removing a redundant copy writes nothing there.
    return canWriteInto(places_.applicationsFolder) ? Offer::Move : Offer::None;
}

QString ApplicationsFolderInstaller::folderDescription() const
{
    const QString folder = runningFolder();
    // An unknown place is empty and must not match. The home folder is tested first, so it wins
    // when downloads or desktop is set to the same folder.
    const auto is = [&folder](const QString& place) { return !place.isEmpty() && folder == canonicalFolder(place); };
    if (is(places_.home))
        return LocalizedStrings::localizedString(QStringLiteral("home folder"));
    if (is(places_.downloads))
        return LocalizedStrings::localizedString(QStringLiteral("downloads folder"));
    if (is(places_.desktop))
        return LocalizedStrings::localizedString(QStringLiteral("desktop folder"));
    // The root has an empty file name, so the general wording below would show empty quotes. A
    // folder such as /media/stick is described there by its last part, "stick".
    if (folder == QLatin1String("/"))
        return LocalizedStrings::localizedString(QStringLiteral("computer folder"));
    return format("folder named \"%@\"", {QFileInfo(folder).fileName()});
}

// An empty result means that this process keeps running; otherwise it is the path of the copy to
// launch in its place. Without a user interface nothing can be asked, so nothing is changed.
QString ApplicationsFolderInstaller::installInApplicationsDirectoryIfDesired()
{
    const Offer offered = offer();
    if (offered == Offer::None || !userInterface_)
        return {};
    qCInfo(lcDocument).noquote() << "Offering to put" << places_.runningProgram << "in" << places_.applicationsFolder;
    return offered == Offer::Move ? moveIntoApplicationsFolder() : removeRedundantCopy(offered);
}

QString ApplicationsFolderInstaller::removeRedundantCopy(Offer offered)
{
    UserDefaults& defaults = UserDefaults::standard();
    // The registered false applies only until the user's own choice is stored. This dialog and the
    // one for moving have separate keys, so silencing one leaves the other active.
    defaults.registerDefaults({{SuppressPromptToDeleteRedundantVersionPreferenceName, false}});
    if (defaults.boolForKey(SuppressPromptToDeleteRedundantVersionPreferenceName))
        return {};
    const bool obsolete = offered == Offer::RemoveObsoleteCopy;
    const QString name = processName();
    bool suppress = false;
    const int answer = userInterface_->alertWithCheckBox(
        obsolete ? UserInterface::AlertStyle::Warning : UserInterface::AlertStyle::Informational,
        obsolete ? format("Obsolete %@ Found", {name}) : format("Duplicate %@ Found", {name}),
        obsolete ? format("You have a newer, better version of %@ in your computer's Applications folder. Would you "
                          "like me to move this one from your %@ to the trash, and launch the better one in "
                          "Applications instead?",
                          {name, folderDescription()})
                 : format("You have identical versions of %@ in your computer's Applications folder and in your %@. "
                          "Would you like me to reclaim space by moving this copy to the trash, and launch the one in "
                          "Applications instead?",
                          {name, folderDescription()}),
        {LocalizedStrings::localizedString(obsolete ? QStringLiteral("Remove This Obsolete Copy")
                                                    : QStringLiteral("Remove This Extra Copy")),
         LocalizedStrings::localizedString(QStringLiteral("Continue Running"))},
        LocalizedStrings::localizedString(QStringLiteral("Do not show this message again")), &suppress);
    // Answer 0 is the first button, the removal. The check box is stored only when the user
    // declines; ticking it and accepting does not silence later prompts.
    if (answer != 0) {
        defaults.setBool(SuppressPromptToDeleteRedundantVersionPreferenceName, suppress);
        return {};
    }
    // This copy is never deleted: when the Trash will not take it, it runs
    // on where it is.
    if (!QFile::moveToTrash(places_.runningProgram)) {
        report(format("%@ could not be moved to the Trash.", {places_.runningProgram}),
               LocalizedStrings::localizedString(QStringLiteral("This copy keeps running from where it is.")));
        return {};
    }
    // Reached only once this copy is in the Trash, so the installed one has to take over.
    return destination();
}

QString ApplicationsFolderInstaller::moveIntoApplicationsFolder()
{
    UserDefaults& defaults = UserDefaults::standard();
    defaults.registerDefaults({{SuppressPromptToMoveToApplicationsFolderPreferenceName, false}});
    if (defaults.boolForKey(SuppressPromptToMoveToApplicationsFolderPreferenceName))
        return {};
    // offer() has already sent equal and newer installed builds to the other dialog, so a positive
    // number here is an older build. Zero gets a stronger warning, since what is there may be no
    // program at all, and -1 adds nothing.
    const qint64 existing = existingBuild();
    QString extra;
    if (existing > 0)
        extra = QStringLiteral("\n\n")
            + LocalizedStrings::localizedString(
                    QStringLiteral("(This will remove the older version in your Applications folder.)"));
    else if (existing == 0)
        extra = QStringLiteral("\n\n")
            + format("(This will destroy the  file named %@ in your Applications folder.)", {ProgramName});
    const QString name = processName();
    bool suppress = false;
    const int answer = userInterface_->alertWithCheckBox(
        UserInterface::AlertStyle::Informational, format("%@ Not in Applications Folder", {name}),
        format("Rather than having %@ clutter up your %@, would you like me to move myself into your Applications "
               "folder right now?",
               {name, folderDescription()})
            + extra,
        {LocalizedStrings::localizedString(QStringLiteral("Move to Applications Folder")),
         LocalizedStrings::localizedString(QStringLiteral("Do Not Move"))},
        LocalizedStrings::localizedString(QStringLiteral("Do not show this message again")), &suppress);
    if (answer != 0) {
        defaults.setBool(SuppressPromptToMoveToApplicationsFolderPreferenceName, suppress);
        return {};
    }

    const QString target = destination();
    Error error;
    bool installed = false;
    UserInterface::ProgressPanel panel;
    panel.title = format("Installing %@", {name});
    // The work fills error and installed by reference, and both are read straight after this call,
    // so it must return only when the work has ended.
    runWorkShowingProgress(userInterface_, panel, [&] {
        // The result is not checked here; installed stays false unless the replacement below
        // succeeds.
        QDir().mkpath(places_.applicationsFolder);
        // Something that is not a program (a folder of that name) cannot
        // be renamed over; the user was told it goes.
        if (QFileInfo(target).isDir() && !QFileInfo(target).isSymLink() && !QFile::moveToTrash(target)) {
            error =
                Error::make(Error::CocoaErrorDomain, -1, format("%@ could not be moved to the Trash.", {target}), {});
            return;
        }
        if (!SoftwareUpdateInstaller::replace(places_.runningProgram, target, &error))
            return;
        // Set before the desktop integration, whose failure is only logged: the program is in
        // place by then and can run without a menu entry.
        installed = true;
        Error integration;
        if (!installDesktopIntegration(target, places_.dataHome, &integration))
            qCWarning(lcDocument).noquote() << "The desktop entry was not written:" << integration.plainDescription();
    });
    // The running copy has not been touched at this point, so the user can go on with it.
    if (!installed) {
        report(error.localizedDescription(), error.localizedFailureReason());
        return {};
    }
    // The new copy stands; this one goes to the Trash, or stays where it is
    // when the Trash will not take it.
    if (!QFile::moveToTrash(places_.runningProgram))
        report(format("%@ could not be moved to the Trash.", {places_.runningProgram}),
               LocalizedStrings::localizedString(QStringLiteral("The copy in your Applications folder starts now; "
                                                                "this one stays where it is.")));
    // Returned even when the old copy could not be trashed, unlike in removeRedundantCopy(),
    // because the copy just installed is the one to start.
    return target;
}

// The message is logged first, so it is kept even when there is no user interface to show it.
void ApplicationsFolderInstaller::report(const QString& message, const QString& information) const
{
    qCWarning(lcDocument).noquote() << message << information;
    if (userInterface_)
        userInterface_->alert(UserInterface::AlertStyle::Critical, message, information,
                              {LocalizedStrings::localizedString(QStringLiteral("OK"))});
}

// Writes the desktop entry and the MIME package below dataHome, then refreshes the databases built
// from them. It uses only its arguments, and existing files of those names are replaced.
bool ApplicationsFolderInstaller::installDesktopIntegration(const QString& program, const QString& dataHome,
                                                            Error* error)
{
    QFile entryResource(QStringLiteral(":/desktop/") + DesktopEntryName);
    QFile mimeResource(QStringLiteral(":/desktop/") + MimePackageName);
    // Both resources are opened before anything is written, so a missing one leaves dataHome
    // unchanged.
    if (!entryResource.open(QIODevice::ReadOnly) || !mimeResource.open(QIODevice::ReadOnly)) {
        if (error)
            *error =
                Error::make(Error::CocoaErrorDomain, -1,
                            LocalizedStrings::localizedString(QStringLiteral("The desktop entry is missing.")), {});
        return false;
    }
    QStringList lines = QString::fromUtf8(entryResource.readAll()).split(u'\n');
    // Every Exec line gets the absolute path of the installed program, for example
    // Exec=/home/a/.local/bin/x %U, and all other lines pass through unchanged. The %U is added
    // outside execArgument(), which would double its percent sign; the launcher puts the opened
    // files or addresses there.
    for (QString& line : lines) {
        if (line.startsWith(QLatin1String("Exec=")))
            line =
                QStringLiteral("Exec=") + execArgument(QFileInfo(program).absoluteFilePath()) + QStringLiteral(" %U");
    }
    const QString applications = dataHome + QStringLiteral("/applications");
    const QString mime = dataHome + QStringLiteral("/mime");
    // The entry is written first, and its failure skips the MIME package. If only the second write
    // fails, the entry already written stays.
    if (!writeFile(applications + u'/' + DesktopEntryName, lines.join(u'\n').toUtf8(), error)
        || !writeFile(mime + QStringLiteral("/packages/") + MimePackageName, mimeResource.readAll(), error))
        return false;
    // The tool takes the mime folder itself and reads the packages folder below it, so both files
    // must be written before these calls. Their failure does not change the result.
    runToolIfPresent(QStringLiteral("update-mime-database"), {mime});
    runToolIfPresent(QStringLiteral("update-desktop-database"), {applications});
    return true;
}
