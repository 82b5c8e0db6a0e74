/*
 * Examines a library that may be damaged and repairs a copy of it, logging as it goes. run() takes
 * the steps in order: permissions, SQLite integrity, a rebuild if that failed, model constraints,
 * and enforcing them if they were broken. Flags carry the findings from step to step, and the copy
 * in the repair folder replaces the library only at the end and only if no unrecoverable error was
 * found. The steps run in the caller's thread, so the user's buttons act through session passes
 * between log lines, and shouldAbortAfterRunningModalSession() must be asked after lengthy work.
 */
#include "QUFileRepairWindowController.h"

#include "FetchRequest.h"
#include "LibraryModel.h"
#include "LocalizedStrings.h"
#include "ManagedObject.h"
#include "ManagedObjectContext.h"
#include "ManagedObjectModel.h"
#include "PersistentStore.h"
#include "PersistentStoreCoordinator.h"
#include "QUAbstractAmazonAttributesHolderManagedObject.h"
#include "QUAbstractManagedObject.h"
#include "RelationshipDescription.h"
#include "RichText.h"
#include "SqliteFileCheck.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QThread>

#include <cstdlib>
#include <exception>

#include <unistd.h>

namespace {

const QString ProcessName = QStringLiteral("Quindle Library 2");

QString tr(const char* key)
{
    return QULocalizedString(key);
}

// The format's places filled in order. The messages about SQLite's checks
// mark their place "%s" as SQLite's own do; it is read as "%@" here, in the
// format only, so arguments are never read as places themselves.
QString filled(const char* format, const QStringList& arguments)
{
    QString text = tr(format);
    text.replace(QLatin1String("%s"), QLatin1String("%@"));
    return LocalizedStrings::stringWithFormat(text, arguments);
}

QString filled(const char* format, const QString& argument)
{
    return filled(format, QStringList{argument});
}

// The library's entities as plain objects: no code of the entity classes
// runs while a possibly damaged file is examined.
std::shared_ptr<ManagedObjectModel> bareLibraryModel()
{
    auto model = std::make_shared<ManagedObjectModel>(LibraryModel::CurrentVersionIdentifier);
    QUAbstractManagedObject::defineEntity(*model);
    for (const LibraryModel::EntityClass& entityClass : LibraryModel::entityClasses()) {
        if (entityClass.define)
            entityClass.define(*model);
    }
    model->finish();
    return model;
}

// A relationship without an inverse has nothing to contradict it, so it counts as consistent, and
// so does a null member. An exception while following the inverse is taken as damage, not passed
// on.
bool isConsistentMember(ManagedObject* object, ManagedObject* member, const RelationshipDescription* relationship)
{
    const RelationshipDescription* inverse = relationship->inverseRelationship();
    if (!inverse || !member)
        return true;
    try {
        if (inverse->isToMany())
            return member->toMany(inverse->name()).contains(object);
        return member->toOne(inverse->name()) == object;
    } catch (const std::exception&) {
        return false;
    }
}

// Whether `object` breaks a required relationship, after dropping members
// and values that its partners do not point back from.
bool mustDelete(ManagedObject* object)
{
    for (const RelationshipDescription* relationship : object->entity()->relationships()) {
        const QString& key = relationship->name();
        if (relationship->isToMany()) {
            QList<ManagedObject*> members;
            try {
                members = object->toMany(key);
            } catch (const std::exception&) {
                // The value could not be read, so the relationship is emptied; `members` stays
                // empty too, and a required relationship then fails the test below.
                object->setToMany({}, key);
            }
            for (ManagedObject* member : std::as_const(members)) {
                if (!isConsistentMember(object, member, relationship)) {
                    object->removeFromMany(member, key);
                    members.removeAll(member);
                }
            }
            // A required relationship needs at least one member even when its minimum count is 0:
            // a minimum of 0 asks for 1, a minimum of 3 for 3.
            if (!relationship->isOptional() && members.size() < qMax(1, relationship->minimumCount()))
                return true;
        } else {
            ManagedObject* value = nullptr;
            try {
                value = object->toOne(key);
            } catch (const std::exception&) {
                object->setToOne(nullptr, key);
            }
            // A partner that does not point back is let go, which turns a one-sided link into a
            // missing value; the object then survives only if the relationship is optional.
            if (value && !isConsistentMember(object, value, relationship)) {
                object->setToOne(nullptr, key);
                value = nullptr;
            }
            if (!value && !relationship->isOptional())
                return true;
        }
    }
    return false;
}

}  // namespace

// Event handling and quitting are held as callables with these defaults: up to 10 milliseconds of
// events for a pass, and leaving the process. An empty desktop folder means the user's own, or the
// home folder if there is none.
QUFileRepairWindowController::QUFileRepairWindowController(QString librarySQLFilePath, QString desktopFolder,
                                                           QObject* parent)
    : QObject(parent), librarySQLFilePath_(std::move(librarySQLFilePath)), desktopFolder_(std::move(desktopFolder)),
      status_(std::make_unique<QTextDocument>()),
      modalSessionPass_([] { QCoreApplication::processEvents(QEventLoop::AllEvents, 10); }),
      quitHandler_([] { std::exit(0); })
{
    if (desktopFolder_.isEmpty())
        desktopFolder_ = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (desktopFolder_.isEmpty())
        desktopFolder_ = QDir::homePath();
}

QUFileRepairWindowController::~QUFileRepairWindowController() = default;

// The title follows two flags. setBusy() and markUnrecoverable() are where they change, and both
// emit buttonTitlesChanged(); a new place that changes them must do so too.
QString QUFileRepairWindowController::abortButtonTitle() const
{
    if (isBusy_)
        return tr("Skip Repairs & Run");
    return unrecoverableErrorsFound_ ? tr("Run With Corrupt File") : tr("Run With Repaired File");
}

QString QUFileRepairWindowController::quitButtonTitle() const
{
    return isBusy_ ? tr("Quit Without Repairs") : tr("Quit");
}

QString QUFileRepairWindowController::repairLogPath() const
{
    return QDir(repairInProgressFolder_).filePath(QStringLiteral("Repair Log.rtf"));
}

// During the steps this only sets a flag, so the next session pass can write the log before it
// quits.
void QUFileRepairWindowController::quitApplication()
{
    sessionAborted_ = true;
    // While the steps run, the next pass of the session quits; once they
    // are done (the window waiting for a button) nothing else would.
    if ((!sessionRunning_ || !isBusy_) && quitHandler_)
        quitHandler_();
}

// Ends the session at its next pass. The flag is never cleared, so later checks keep answering
// that the steps should stop.
void QUFileRepairWindowController::abortAndContinueRunning()
{
    sessionStopped_ = true;
}

void QUFileRepairWindowController::setBusy(bool busy)
{
    if (busy == isBusy_)
        return;
    isBusy_ = busy;
    emit isBusyChanged();
    emit buttonTitlesChanged();
}

// Once set, the flag stays set: shouldAbortAfterRunningModalSession() then ends the remaining
// steps, and the repaired copy is not moved into place.
void QUFileRepairWindowController::markUnrecoverable()
{
    if (!unrecoverableErrorsFound_) {
        unrecoverableErrorsFound_ = true;
        emit buttonTitlesChanged();
    }
}

// The original is read until a rebuild or a copy has filled the working file; from then on the
// later steps look at that one.
QString QUFileRepairWindowController::workingFilePath() const
{
    return repairInProgressFileHasContents_ ? repairInProgressSQLFilePath_ : librarySQLFilePath_;
}

// Adds text without running a session pass, unlike the three methods below. Code that does its own
// pass, or that reports an error which already ends the repair, calls this directly.
void QUFileRepairWindowController::append(const QString& text, LineStyle style)
{
    QTextCursor cursor(status_.get());
    cursor.movePosition(QTextCursor::End);
    QTextCharFormat characters;
    QTextBlockFormat block;
    if (style == LineStyle::Header) {
        characters.setFontWeight(QFont::Bold);
        characters.setFontPointSize(13);
    } else {
        characters.setFontPointSize(11);
        // A hanging indent: the first line starts at 40 - 20 = 20, and wrapped lines at 40.
        block.setTextIndent(20 - 40);
        block.setLeftMargin(40);
        if (style == LineStyle::Critical)
            characters.setForeground(Qt::red);
    }
    const QStringList lines = text.split(QLatin1Char('\n'));
    // The first line continues the document's last block and the others open new ones. A message
    // ending in a newline thus leaves an empty block behind, in which the next message begins.
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0)
            cursor.insertBlock(block, characters);
        else
            cursor.setBlockFormat(block);
        cursor.insertText(lines.at(i), characters);
    }
    emit statusLineAppended(text, style);
}

// The leading newline sets the header off from the lines before it; headerString_ keeps the text
// without it.
void QUFileRepairWindowController::appendHeader(const QString& header)
{
    headerString_ = header;
    emit headerStringChanged();
    append(QStringLiteral("\n") + header, LineStyle::Header);
    shouldAbortAfterRunningModalSession();
}

void QUFileRepairWindowController::appendInformation(const QString& text)
{
    append(text, LineStyle::Information);
    shouldAbortAfterRunningModalSession();
}

void QUFileRepairWindowController::appendCritical(const QString& text)
{
    append(text, LineStyle::Critical);
    shouldAbortAfterRunningModalSession();
}

void QUFileRepairWindowController::writeLog()
{
    // Restarted even when nothing can be written, so that a missing folder is not tried again at
    // each pass.
    sinceLog_.restart();
    if (repairInProgressFolder_.isEmpty() || !QFileInfo(repairInProgressFolder_).isDir())
        return;
    // QSaveFile puts the new log in place only on commit(), so an interrupted write leaves the
    // previous log readable.
    QSaveFile file(repairLogPath());
    if (file.open(QIODevice::WriteOnly)) {
        file.write(RichText::toRtf(*status_));
        file.commit();
    }
}

// One pass: at most every 5 seconds it asks the view to scroll, after more than 8 seconds it
// writes the log, then it lets events through. Buttons pressed meanwhile set the flags, which is
// why those are read afterwards. True means the steps may go on.
bool QUFileRepairWindowController::runModalSession()
{
    if (!sessionRunning_)
        return false;
    if (!sinceScroll_.isValid() || sinceScroll_.elapsed() > 5000) {
        sinceScroll_.restart();
        emit scrollToEndRequested();
    }
    if (sinceLog_.isValid() && sinceLog_.elapsed() > 8000)
        writeLog();
    if (modalSessionPass_)
        modalSessionPass_();
    if (sessionAborted_) {
        writeLog();
        // The handler may return if it is not the default one; the session is then ended here, and
        // sessionAborted_ keeps the steps from going on.
        if (quitHandler_)
            quitHandler_();
        sessionRunning_ = false;
        return false;
    }
    if (sessionStopped_) {
        sessionRunning_ = false;
        return false;
    }
    return true;
}

// The check to make between pieces of work; true means return at once. After an unrecoverable
// error it answers without a pass, and once the session has ended it answers from the flags that
// ended it.
bool QUFileRepairWindowController::shouldAbortAfterRunningModalSession()
{
    if (unrecoverableErrorsFound_)
        return true;
    if (!sessionRunning_)
        return sessionStopped_ || sessionAborted_;
    return !runModalSession();
}

void QUFileRepairWindowController::setUpPaths()
{
    // A preset time in now_ takes the place of the clock, which makes the folder's name
    // predictable.
    const QDateTime now = now_.isValid() ? now_ : QDateTime::currentDateTime();
    const QString base =
        QStringLiteral("%1 Repair Folder %2").arg(ProcessName, now.toString(QStringLiteral("yyyy-MM-dd-HHmmss")));
    // A folder left by an earlier repair holds that run's original file:
    // it is never reused or removed; a second run gets a name of its own.
    QString folder = QDir(desktopFolder_).filePath(base);
    // The first free name wins: the plain one, then the same with " 2", " 3" and so on.
    for (int n = 2; QFileInfo::exists(folder); ++n)
        folder = QDir(desktopFolder_).filePath(base + QStringLiteral(" %1").arg(n));
    repairInProgressFolder_ = folder;
    repairInProgressSQLFilePath_ =
        QDir(folder).filePath(QFileInfo(librarySQLFilePath_).fileName() + QStringLiteral(".repairInProgress"));
    // mkpath() accepts a desktop folder that exists, while mkdir() fails if the repair folder
    // does, so a folder that appeared since the loop is not taken for ours.
    if (!QDir().mkpath(desktopFolder_) || !QDir(desktopFolder_).mkdir(QFileInfo(folder).fileName())) {
        append(
            filled("Bad news: Cannot create the repair scratch folder “%@”.\n", tr("The folder could not be created.")),
            LineStyle::Critical);
        markUnrecoverable();
    }
}

// The paths are set up before the session starts, and a failure there is caught by the first
// check. The steps sit in a lambda so that each early return still reaches the common end, which
// clears the busy state and writes the log.
void QUFileRepairWindowController::run()
{
    setUpPaths();
    setBusy(true);
    sessionRunning_ = true;
    sinceScroll_.start();
    sinceLog_.start();

    [&] {
        if (shouldAbortAfterRunningModalSession())
            return;
        checkFilePermissions();
        writeLog();
        if (shouldAbortAfterRunningModalSession())
            return;
        checkSQLFileIntegrity();
        writeLog();
        if (shouldAbortAfterRunningModalSession())
            return;
        // Rows of bad news from the integrity check lead here. A file that could not even be
        // opened was marked unrecoverable and has already ended the steps.
        if (integrityCheckFailed_) {
            dumpAndRecreateDatabase();
            writeLog();
            if (shouldAbortAfterRunningModalSession())
                return;
        }
        checkModelConstraintsAndFix(false);
        writeLog();
        if (shouldAbortAfterRunningModalSession())
            return;
        // Set without an unrecoverable error when the checking pass found objects to delete. That
        // pass changed no file, so the work is done again, this time on the copy and with saving.
        if (modelConstraintsCheckFailed_) {
            checkModelConstraintsAndFix(true);
            if (!unrecoverableErrorsFound_)
                checkRepairedFileIntegrity();
            writeLog();
            if (shouldAbortAfterRunningModalSession())
                return;
        }
        // For a sound library no copy was ever filled, so its file stays where it is.
        if (repairInProgressFileHasContents_ && !unrecoverableErrorsFound_)
            moveRepairedFileIntoPlace();
    }();

    setBusy(false);
    emit scrollToEndRequested();
    writeLog();
}

// Each group of tests runs only if the earlier ones passed, since a file in a missing folder has
// nothing to ask about. A foreign owner and a tiny file are merely noted as possible problems; the
// others set `failed` and end the repair.
void QUFileRepairWindowController::checkFilePermissions()
{
    appendHeader(tr("Step 1: Checking library file permissions…\n"));
    bool failed = false;
    const QFileInfo folder(QFileInfo(librarySQLFilePath_).absolutePath());
    const QFileInfo file(librarySQLFilePath_);
    if (!folder.exists()) {
        appendCritical(filled("Bad news: the folder “%@” doesn't even exist.\n", folder.absoluteFilePath()));
        failed = true;
    } else if (!folder.isDir()) {
        appendCritical(filled("Bad news: “%@” should be a folder, but is not.\n", folder.absoluteFilePath()));
        failed = true;
    } else {
        appendInformation(filled("Good news: the folder “%@” exists.\n", folder.absoluteFilePath()));
    }
    if (!failed) {
        if (!file.exists()) {
            appendCritical(filled("Bad news: you have no library file (“%@”).\n", file.fileName()));
            failed = true;
        } else if (file.isDir()) {
            appendCritical(
                filled("Bad news: your library file “%@” is a folder, but shouldn't be.\n", file.fileName()));
            failed = true;
        } else {
            appendInformation(filled("Good news: your library file (“%@”) exists.\n", file.fileName()));
        }
    }
    if (!failed) {
        // Ownership alone does not decide, because the permissions may still let another user read
        // and write; the access tests below settle that.
        if (file.ownerId() == ::geteuid())
            appendInformation(tr("Good news: your library file is owned by you.\n"));
        else
            appendCritical(filled("Possible problem: your library file (“%@”) isn‘t owned by you.\n", file.fileName()));
        const QByteArray path = QFile::encodeName(librarySQLFilePath_);
        const bool readable = ::access(path.constData(), R_OK) == 0;
        const bool writable = ::access(path.constData(), W_OK) == 0;
        if (readable && writable) {
            appendInformation(tr("Good news: you can read from and write to your library file.\n"));
        } else {
            failed = true;
            if (!readable && !writable)
                appendCritical(
                    filled("Bad news: you can't read from nor write to your library file (%@).\n", file.fileName()));
            else if (readable)
                appendCritical(filled("Bad news: you can't write your library file (“%@”).\n", file.fileName()));
            else
                appendCritical(
                    filled("Bad news: Bad news: you can't read your library file (“%@”).\n", file.fileName()));
        }
    }
    if (!failed) {
        // A file of 20 bytes or fewer is reported as empty, so one of exactly 20 still is and one
        // of 21 is not.
        if (file.size() <= 20)
            appendCritical(filled("Possible problem: your library file (“%@”) is empty.\n", file.fileName()));
        else
            appendInformation(tr("Good news: your library file isn't empty.\n"));
    }
    if (failed) {
        permissionsCheckFailed_ = true;
        markUnrecoverable();
        append(filled("\nPlease use the Finder's file inspector to fix “%@” so you can read and write to it, then run "
                      "this repair again.\n",
                      file.absoluteFilePath()),
               LineStyle::Critical);
    }
}

// Reads the library file itself. SQLite answers with the single row "ok" for a sound database and
// with one row for each problem otherwise, so any other text marks the check as failed.
void QUFileRepairWindowController::checkSQLFileIntegrity()
{
    appendHeader(tr("Step 2: Checking SQL file integrity…\n"));
    bool openFailed = false;
    bool stopped = false;
    const Error error = SqliteFileCheck::integrityCheck(
        librarySQLFilePath_,
        [this](const QString& row) {
            if (row == QLatin1String("ok")) {
                append(tr("Good news: ") + row + QLatin1Char('\n'), LineStyle::Information);
            } else {
                integrityCheckFailed_ = true;
                append(tr("Bad news: ") + row + QLatin1Char('\n'), LineStyle::Critical);
            }
        },
        [this, &stopped] { return stopped = stopped || shouldAbortAfterRunningModalSession(); }, &openFailed);
    if (openFailed) {
        integrityCheckFailed_ = true;
        markUnrecoverable();
        append(filled("Bad news: Error opening database for integrity_check: %s\n", error.localizedDescription()),
               LineStyle::Critical);
    } else if (error && !stopped) {
        integrityCheckFailed_ = true;
        append(filled("Bad news: Error during integrity_check: ‘%s’\n", error.localizedDescription()),
               LineStyle::Critical);
    }
}

// Rebuilds by having one sqlite process write the damaged file out as SQL and another load that
// into a new file. Both must end normally with exit code 0, and the result must pass the integrity
// check, or the repair is given up.
void QUFileRepairWindowController::dumpAndRecreateDatabase()
{
    appendInformation(tr("Will attempt to rebuild the library file.\n"));
    appendHeader(tr("Step 2.1: Rebuilding library file…\n"));
    // Two processes joined by a pipe, each with its own argument vector: no
    // shell ever reads the paths.
    QProcess dumper;
    QProcess loader;
    dumper.setWorkingDirectory(QDir::tempPath());
    loader.setWorkingDirectory(QDir::tempPath());
    dumper.setStandardOutputProcess(&loader);
    // The dumper's output goes into the pipe, so its errors need a channel of their own to be
    // reported. The loader's two channels are merged, as both serve only for the message.
    dumper.setProcessChannelMode(QProcess::SeparateChannels);
    loader.setProcessChannelMode(QProcess::MergedChannels);
    loader.start(sqliteProgram_, {repairInProgressSQLFilePath_});
    // Read-only: dumping must not write the damaged file (no checkpoint of
    // its write-ahead log into it).
    dumper.start(sqliteProgram_, {QStringLiteral("-readonly"), librarySQLFilePath_, QStringLiteral(".dump")});
    if (!loader.waitForStarted() || !dumper.waitForStarted()) {
        dumper.kill();
        loader.kill();
        dumper.waitForFinished();
        loader.waitForFinished();
        appendCritical(filled("Bad news: the rebuild could not start: %@\n", sqliteProgram_));
        markUnrecoverable();
        return;
    }
    bool stopped = false;
    // Waits in slices of 200 milliseconds so that the window stays responsive. The loader is
    // waited for only once the dumper has ended, because until then it is still being fed.
    while (dumper.state() != QProcess::NotRunning || loader.state() != QProcess::NotRunning) {
        dumper.waitForFinished(200);
        if (dumper.state() == QProcess::NotRunning)
            loader.waitForFinished(200);
        if (shouldAbortAfterRunningModalSession()) {
            stopped = true;
            dumper.terminate();
            loader.terminate();
            // Both processes are waited for before returning, so neither is still running when its
            // QProcess is destroyed.
            dumper.waitForFinished();
            loader.waitForFinished();
            break;
        }
    }
    if (stopped)
        return;
    // Set before the exit codes are looked at, so the flag alone does not mean a complete copy.
    // The failures below also mark the repair unrecoverable, which keeps such a copy from being
    // moved.
    repairInProgressFileHasContents_ = QFileInfo::exists(repairInProgressSQLFilePath_);
    const QString loaderOutput = QString::fromUtf8(loader.readAll()).trimmed();
    const QString dumperErrors = QString::fromUtf8(dumper.readAllStandardError()).trimmed();
    if (dumper.exitStatus() != QProcess::NormalExit || dumper.exitCode() != 0) {
        // What was not dumped is missing from the rebuilt file: it must not
        // take the library's place.
        appendCritical(filled("Bad news: the library file could not be read whole: %@\n", dumperErrors));
        markUnrecoverable();
        return;
    }
    if (loader.exitStatus() != QProcess::NormalExit || loader.exitCode() != 0) {
        appendCritical(filled("Bad news: the rebuilt library file could not be written: %@\n", loaderOutput));
        markUnrecoverable();
        return;
    }
    checkRepairedFileIntegrity();
}

// Run after each step that wrote the working file, the rebuild and the enforcing of constraints,
// so that a copy SQLite finds fault with does not replace the library.
void QUFileRepairWindowController::checkRepairedFileIntegrity()
{
    QString report;
    if (!SqliteFileCheck::passesIntegrityCheck(repairInProgressSQLFilePath_, &report)) {
        appendCritical(filled("Bad news: the repaired library file fails the integrity check: %@\n", report));
        markUnrecoverable();
        return;
    }
    appendInformation(tr("Good news: the repaired library file passes the integrity check.\n"));
}

// Loads all objects and deletes those that mustDelete() condemns, until none is left. With `fix`
// false the deletions stay in memory and show only in the log and in modelConstraintsCheckFailed_;
// with `fix` true they are saved to the copy.
void QUFileRepairWindowController::checkModelConstraintsAndFix(bool fix)
{
    appendHeader(fix ? tr("Step 3.1: Enforcing model constraints…\n") : tr("Step 3: Checking model constraints…\n"));
    auto fail = [this](const QString& line) {
        modelConstraintsCheckFailed_ = true;
        markUnrecoverable();
        appendCritical(line);
    };
    // After a rebuild the working file already holds the library, and copying the original over it
    // would bring the damage back.
    if (fix && !repairInProgressFileHasContents_) {
        QFile::remove(repairInProgressSQLFilePath_);
        // Through SQLite, not as bytes: commits a crash left in the
        // write-ahead log belong to the library and must reach the copy.
        if (const Error copyError = SqliteFileCheck::copyDatabase(librarySQLFilePath_, repairInProgressSQLFilePath_)) {
            fail(filled("Bad news: error backing up SQL file “%@”\n", copyError.localizedDescription()));
            return;
        }
        repairInProgressFileHasContents_ = true;
    }
    const QString path = workingFilePath();
    const auto metadata = PersistentStoreCoordinator::metadataForPersistentStoreAtPath(path);
    const std::shared_ptr<ManagedObjectModel> model = bareLibraryModel();
    // The file must have been written with exactly this model version; without that its objects
    // could not be judged by these relationships.
    if (!metadata
        || metadata->value(PersistentStore::ModelVersionHashKey).toString().toLatin1() != model->versionHash()) {
        fail(tr("Bad news: your data file's format is not recognized, no matching model is found.\n"));
        return;
    }
    PersistentStoreCoordinator coordinator(model);
    // Only the fixing pass writes, and only to the copy: checking leaves the
    // library file exactly as it was (not even its log is folded in).
    PersistentStoreCoordinator::StoreOptions options;
    options.readOnly = !fix;
    Error error;
    if (!coordinator.addPersistentStore(PersistentStore::Type::Sqlite, path, options, &error)) {
        fail(filled("Bad news: Error opening SQL file for CoreData: %@\n", error.localizedDescription()));
        return;
    }
    ManagedObjectContext context(&coordinator);

    QList<ManagedObject*> workingSet;
    for (const EntityDescription* entity : model->entities()) {
        if (entity->isAbstract())
            continue;
        FetchRequest request(entity->name());
        // Subentities are left out because the loop fetches each concrete entity by itself;
        // otherwise an object would be in the set once for its own entity and again for its
        // parent.
        request.setIncludesSubentities(false);
        workingSet.append(context.executeFetchRequest(request));
        if (shouldAbortAfterRunningModalSession())
            return;
    }

    // Deleting one object can take a required partner from another that was already examined. If A
    // needs B and B needs a missing C, a pass that meets A first deletes only B, and the next one
    // deletes A. A further pass follows only a deletion, so the loop ends.
    for (;;) {
        bool deletedAny = false;
        // Iterates over a copy of the list, because deleted objects are taken out of workingSet on
        // the way.
        const QList<ManagedObject*> pass = workingSet;
        for (ManagedObject* object : pass) {
            // Objects deleted directly have left workingSet, so one found deleted here went along
            // with another.
            if (object->isDeleted())
                continue;
            if (mustDelete(object)) {
                // The messages read the object's values, so they are written before it is deleted.
                if (object->entity()->name() == QUAbstractAmazonAttributesHolderEntityName) {
                    appendCritical(
                        filled("Bad news: Need to delete corrupted %@ with ASIN ‘%@’, title '%@'\n",
                               {object->entity()->name(), object->valueForKey(QStringLiteral("asin")).toString(),
                                object->valueForKey(QStringLiteral("title")).toString()}));
                } else {
                    appendCritical(
                        filled("Bad news: Need to delete corrupted object type ‘%@’, key ‘%@’, \n",
                               {object->entity()->name(), object->objectID().uriRepresentation().toString()}));
                }
                modelConstraintsCheckFailed_ = true;
                context.deleteObject(object);
                workingSet.removeAll(object);
                deletedAny = true;
            }
            if (shouldAbortAfterRunningModalSession())
                return;
        }
        // Lets the deletions take effect on the remaining objects before the next pass examines
        // them.
        context.processPendingChanges();
        if (!deletedAny)
            break;
    }
    // The context goes out of scope unsaved, and with it what mustDelete() changed.
    if (!fix)
        return;
    if (context.hasChanges()) {
        Error saveError;
        if (!context.save(&saveError)) {
            // A repair that could not be written must not be reported as done.
            markUnrecoverable();
            appendCritical(filled("Bad news: the repaired library file could not be saved: %@\n",
                                  saveError.localizedDescription()));
            return;
        }
    }
}

// Keeps the original in the repair folder under its own name with a suffix, then gives the
// repaired file the library's name. The original has to go first, since QFile::rename does not
// replace an existing file.
void QUFileRepairWindowController::moveRepairedFileIntoPlace()
{
    appendHeader(tr("Repairs Complete\n"));
    appendInformation(tr("\nMoving your old data file to your Desktop...\n"));
    const QString keptOriginal =
        QDir(repairInProgressFolder_)
            .filePath(QFileInfo(librarySQLFilePath_).fileName() + QStringLiteral(".originalCorruptedFile"));
    if (!QFile::rename(librarySQLFilePath_, keptOriginal)) {
        appendCritical(filled("Bad news: error moving your old data file “%@”\n", librarySQLFilePath_));
        markUnrecoverable();
        return;
    }
    // The old file's journal belongs with it, not with the repaired file.
    for (const QString& suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        if (QFileInfo::exists(librarySQLFilePath_ + suffix))
            QFile::rename(librarySQLFilePath_ + suffix, keptOriginal + suffix);
    }
    appendInformation(tr("Moving repaired data file into position...\n"));
    if (!QFile::rename(repairInProgressSQLFilePath_, librarySQLFilePath_)) {
        appendCritical(filled("Bad news: error moving your repaired data file “%@”\n", repairInProgressSQLFilePath_));
        markUnrecoverable();
        // Put the original back so the launch finds a library.
        QFile::rename(keptOriginal, librarySQLFilePath_);
        return;
    }
    // Set only after both moves succeeded, so it vouches for a repaired file at the library's
    // path.
    repairedFileMovedIntoPlace_ = true;
}

// Runs the same steps to their end before returning, with the default event pass and quit handler,
// and answers with the controller's outcome.
QUFileRepairWindowController::Outcome QUFileRepairWindowController::runWithoutWindow(const QString& librarySQLFilePath,
                                                                                     const QString& desktopFolder)
{
    QUFileRepairWindowController controller(librarySQLFilePath, desktopFolder);
    controller.run();
    return controller.outcome();
}
