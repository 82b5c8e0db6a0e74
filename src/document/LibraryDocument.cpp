/*
 * Keeps one library open over its SQLite store and turns scans, drops and menu actions into
 * changes in it. open() takes the folder lock, then adds the store through addStore(), then makes
 * the context; close() lets the helpers go first, then the context, the coordinator and the lock.
 * What changes in the context goes to the helpers, then out through this object's own signals, and
 * schedules a delayed save. A scan becomes a ScannedCode and is matched against the items: a match
 * goes to the selected shelves, an unknown code to the lookup helper. Damage, found by the quick
 * check or by a failed save, stops saving and leads to offerRepair(), which closes and reopens the
 * document through its host.
 */
#include "LibraryDocument.h"

#include "BugReportAddress.h"
#include "DocumentLogging.h"
#include "LibraryDocumentAmazonHelper.h"
#include "LibraryDocumentMedia.h"
#include "LibraryDocumentSpotlightHelper.h"
#include "QUBackupAndRestoreWindowController.h"
#include "QUShelf.h"
#include "QUYourShelf.h"

#include "DocumentLogging.h"
#include "EntityDescription.h"
#include "FetchRequest.h"
#include "ItemMetadataFiles.h"
#include "LibraryDocumentHelper.h"
#include "LibraryDocumentServices.h"
#include "LibraryMediaSelection.h"
#include "LibraryOpenError.h"
#include "LibraryQuickCheck.h"
#include "LibraryShelfSelection.h"
#include "LibraryUnsavedChanges.h"
#include "LocalizedStrings.h"
#include "ManagedObjectModel.h"
#include "NotificationCenter.h"
#include "PersistentStore.h"
#include "Person.h"
#include "Predicate.h"
#include "Progress.h"
#include "PropertyList.h"
#include "QUAbstractManagedObject.h"
#include "QUBackupAndRestoreHost.h"
#include "QUCoreDataSaveErrorSimplification.h"
#include "QUFriend.h"
#include "QULibraryManagedObject.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "QUPersistentStoreCoordinator.h"
#include "QURecommendationManagedObject.h"
#include "SafeText.h"
#include "ScannedCode.h"
#include "UndoManager.h"
#include "UserInterface.h"
#include "VCard.h"
#include "WorkShowingProgress.h"

#include <QCoreApplication>
#include <QDate>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMetaMethod>
#include <QMimeData>
#include <QMimeDatabase>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <utility>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

const QString ApplicationFolderName = QStringLiteral("Quindle Library 2");
// Marks the half-made store that upgradeFile() writes beside the library, so that a leftover can
// be recognised and replaced.
const QString ConversionExtension = QStringLiteral("libraryConversionInProcess");
// The document handles these two itself, before the helpers are asked; performAction() and
// validateUserInterfaceItem() have to treat them alike.
const QString BackupLibraryAction = QStringLiteral("backupLibrary:");
const QString RestoreLibraryAction = QStringLiteral("restoreLibrary:");
// The SQLite files that belong to one store.
const QStringList StoreFileSuffixes = {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")};

// Follows a to-one relationship and answers null for a null object or for an entity that has no
// such relationship. Calls can therefore be nested without checks between them: for an item that
// is not lent, asking for the borrower of its loan simply gives null.
ManagedObject* related(const ManagedObject* object, const QString& key)
{
    if (!object || !object->entity() || !object->entity()->relationshipNamed(key))
        return nullptr;
    return object->toOne(key);
}

QString titleOf(const QUMedia* medium)
{
    return medium ? medium->valueForKey(QStringLiteral("title")).toString() : QString();
}

// Items whose identifiers can match a typed or scanned number: its ASIN
// reading, its EAN reading, the number as an ASIN, an ISBN-13 of a
// 10-character ASIN, or a UUID.
Predicate numericIdentifierCandidatesPredicate(const ScannedCode& code)
{
    const QString string = QUMedia::matchingTextOfScannedCode(code);
    // Stored identifiers are upper case (catalogue numbers, UUIDs) or
    // digits, so exact comparisons with the upper-case string find them
    // and let the store use its indexes; each candidate is then asked
    // itself whether it matches.
    using Op = Predicate::Operator;
    // Used wherever one stored spelling is expected. UUIDs may also be stored as typed or in lower
    // case, so the first alternative lists three spellings; it is added unconditionally, so the
    // list joined at the end has at least one member.
    const QString upper = string.toUpper();
    QList<Predicate> alternatives;
    alternatives.append(
        Predicate::compare(QStringLiteral("uuidString"), Op::In, QVariantList{string, upper, string.toLower()}));
    QVariantList asins;
    // Ten characters are the length of an ASIN, so the text is also tried as one directly, besides
    // whatever reading the code itself gives below.
    if (string.size() == 10)
        asins.append(upper);
    const QString asin = QUMedia::catalogueNumberForMatching(code);
    if (!asin.isEmpty())
        asins.append(asin.toUpper());
    if (!asins.isEmpty())
        alternatives.append(Predicate::compare(QStringLiteral("asin"), Op::In, asins));
    if (string.size() == 13 || string.size() == 18) {
        // The ISBN-10 inside an EAN-13 of a book: its first nine digits,
        // whatever the check character.
        const QString prefix = upper.mid(3, 9);
        // A range takes the place of a prefix search. For 9780306406157 the nine digits are
        // 030640615, and the range up to 030640615 followed by character 0x7f takes in both
        // 0306406152 and 030640615X, because digits and letters sort below 0x7f. An 18-character
        // text, the length of an EAN-13 with a five-digit add-on, holds the same digits at the
        // same place.
        alternatives.append(
            Predicate::compare(QStringLiteral("asin"), Op::Between, QVariantList{prefix, prefix + QChar(0x7f)}));
    }
    const QString ean = QUMedia::eanForMatching(code);
    if (!ean.isEmpty())
        alternatives.append(Predicate::compare(QStringLiteral("ean"), Op::In, QVariantList{ean, ean.toUpper()}));
    // Items imported from a file may hold the package's UPC as typed, or
    // their ISBN in the ISBN field alone.
    if (code.isValid()) {
        if (!code.upc().isEmpty())
            alternatives.append(Predicate::compare(QStringLiteral("ean"), Op::In, QVariantList{code.upc()}));
        QVariantList isbns;
        // Tried in lower case too, because an ISBN-10 can end in the check character X and the
        // stored text may have it as x; the comparison is exact.
        for (const QString& isbn : {code.isbn10(), code.isbn13()}) {
            if (!isbn.isEmpty())
                isbns << isbn << isbn.toLower();
        }
        if (!isbns.isEmpty())
            alternatives.append(Predicate::compare(QStringLiteral("isbn"), Op::In, isbns));
    }
    // One fetch covers all the alternatives. It may bring back items that do not really match,
    // which is why mediaMatchingScannedCode() asks each one again.
    return Predicate::orPredicate(alternatives);
}

// A plain POSIX rename: it replaces an existing target in one step, where QFile::rename() would
// refuse, and it does not fall back to copying. On failure errno holds the cause, which
// fileError() picks up.
bool defaultMove(const QString& from, const QString& to)
{
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

Error fileError(const QString& description, const QString& path)
{
    // The cause is errno as it stands at the call. With errno at zero EIO is used instead, since
    // an error made from zero would read as success.
    const int saved = errno;
    return Error::posix(saved ? saved : EIO, description, path);
}

// The non-empty texts, one paragraph each, as an alert's informative text.
QString paragraphs(const QStringList& texts)
{
    QStringList kept;
    for (const QString& text : texts) {
        // Texts that are empty or only blanks leave no gap behind: "A", "" and " B " become two
        // paragraphs, "A" and "B". Callers can pass optional parts without testing them.
        if (!text.trimmed().isEmpty())
            kept.append(text.trimmed());
    }
    return kept.join(QStringLiteral("\n\n"));
}

}  // namespace

// Nothing is opened here; that is left to open(). Moving files and running the repair are held as
// functions, and the code that uses them goes through those members instead of calling the
// defaults directly.
LibraryDocument::LibraryDocument(UserInterface* userInterface, QObject* parent)
    : QObject(parent), userInterface_(userInterface), undoManager_(std::make_unique<UndoManager>()),
      services_(std::make_unique<LibraryDocumentServices>(*this)), fileMover_(&defaultMove),
      repairRunner_([](const QString& path) { return QUFileRepairWindowController::runWithoutWindow(path); })
{
}

LibraryDocument::~LibraryDocument()
{
    // Saves and takes everything down if that has not happened yet; after an explicit close() it
    // does nothing.
    close();
}

QString LibraryDocument::standardLibraryFolderPath()
{
    // Qt answers with an empty path when the platform names no data folder; the home folder then
    // stands in for it.
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        base = QDir::homePath();
    return QDir(base).filePath(ApplicationFolderName);
}

// Makes the standard library folder and answers its path, without the file name. When it cannot be
// made, the user may choose another one. An empty answer means that nobody could be asked, that
// the user quit or cancelled, or that the chosen folder could not be made either; open() then
// fails without showing a further message.
QString LibraryDocument::standardPathToLibraryDatabase(UserInterface* userInterface)
{
    const QString folder = standardLibraryFolderPath();
    // mkpath() only answers yes or no. With errno cleared first, a value other than zero
    // afterwards can be taken as the cause of this failure and not of some earlier call.
    errno = 0;
    if (QDir().mkpath(folder))
        return folder;
    const int cause = errno;
    QString reason;
    // Goes up from the folder towards the root, looking for a plain file where a folder is needed.
    // If the parent of the library folder were itself a file, the first step would find the
    // library folder missing and the second would name that file, which helps the user more than a
    // system error text.
    for (QString part = folder; !part.isEmpty() && part != QDir::rootPath(); part = QFileInfo(part).path()) {
        if (QFileInfo(part).exists() && !QFileInfo(part).isDir()) {
            reason = QULocalizedString("A file named “%1” is in the way.").arg(QDir::toNativeSeparators(part));
            break;
        }
    }
    if (reason.isEmpty())
        reason = cause ? Error::posix(cause).localizedFailureReason()
                       : QULocalizedString("The folder above it may not be written.");
    const QString message =
        QULocalizedString("The library folder “%1” could not be created.").arg(QDir::toNativeSeparators(folder));
    qCWarning(lcDocument).noquote() << message << reason;
    if (!userInterface)
        return {};
    const int answer = userInterface->alert(
        UserInterface::AlertStyle::Critical, message,
        reason + QStringLiteral("\n\n")
            + QULocalizedString("Choose another folder for your library, or quit and see to it that this folder "
                                "can be made."),
        {QULocalizedString("Choose Folder…"), QULocalizedString("Quit")});
    // Buttons are counted from zero in the order given, so anything but zero here means quitting.
    if (answer != 0)
        return {};
    UserInterface::FilePanel panel;
    panel.title = QULocalizedString("Choose a Folder for Your Library");
    panel.directory = QDir::homePath();
    panel.canCreateDirectories = true;
    panel.choosesFolders = true;
    const QString chosen = userInterface->runOpenPanel(panel);
    if (chosen.isEmpty() || !QDir().mkpath(chosen))
        return {};
    return QDir(chosen).absolutePath();
}

QString LibraryDocument::librarySQLFileName()
{
    return QStringLiteral("Quindle Library Items.") + DocumentTypeExtension;
}

// The order matters: firstHandledType() takes the first of these that a drop offers, so a drop
// that carries both people and files is treated as people.
QStringList LibraryDocument::dragTypesWeHandleNatively()
{
    return {PeopleDragType, FileNamesDragType};
}

QString LibraryDocument::libraryFolder() const
{
    // Until a folder has been set or open() has settled on one, the standard folder is assumed,
    // without checking that it exists.
    return libraryFolder_.isEmpty() ? standardLibraryFolderPath() : libraryFolder_;
}

QString LibraryDocument::fileName() const
{
    // The path comes from the store itself, so it is empty before opening and after close().
    // offerRepair() copies it before it has the document closed for that reason.
    PersistentStore* store = coordinator_ ? coordinator_->persistentStore() : nullptr;
    return store ? store->path() : QString();
}

QString LibraryDocument::scannerLogPath() const
{
    return QDir(libraryFolder()).filePath(ScannerLogFileName);
}

QString LibraryDocument::displayName()
{
    return QStringLiteral("Quindle Library");
}

QString LibraryDocument::uuidString() const
{
    return context_ ? context_->uuidString() : QString();
}

QUuid LibraryDocument::uuid() const
{
    return context_ ? context_->uuid() : QUuid();
}

void LibraryDocument::presentError(const Error& error) const
{
    presentError(userInterface_, error);
}

// Logs the error first, so that it leaves a trace even when there is no user interface to show it.
// The alert joins the reason and the recovery suggestion with a blank line and leaves out
// whichever is empty.
void LibraryDocument::presentError(UserInterface* userInterface, const Error& error)
{
    qCWarning(lcDocument).noquote() << error.plainDescription();
    if (!userInterface)
        return;
    QString informative = error.localizedFailureReason();
    const QString recovery = error.localizedRecoverySuggestion();
    if (!recovery.isEmpty())
        informative = informative.isEmpty() ? recovery : informative + QStringLiteral("\n\n") + recovery;
    userInterface->alert(UserInterface::AlertStyle::Critical, error.localizedDescription(), informative,
                         {QStringLiteral("OK")});
}

// Opening

bool LibraryDocument::open(Error* failure)
{
    // Shown to the user, or handed back to a caller that reports it itself.
    auto fail = [this, failure](const Error& error, bool upgrade) {
        if (failure)
            *failure = error;
        else if (upgrade)
            reportUpgradeFailure(error);
        else
            presentError(error);
        return false;
    };
    // Calling open() again is harmless: it answers true while the library is open. A closed
    // document has no context any more, so it answers false and cannot be opened a second time; a
    // new document is needed.
    if (context_ || closed_)
        return context_ != nullptr;
    if (libraryFolder_.isEmpty())
        libraryFolder_ = standardPathToLibraryDatabase(userInterface_);
    if (libraryFolder_.isEmpty()) {
        // The user chose to quit, or could not be asked: nothing to present.
        if (failure)
            *failure = Error::make(ErrorDomain, -1, QULocalizedString("There is no folder for the library."));
        return false;
    }
    // A folder chosen for the library may not exist yet; the store only
    // creates its file.
    QDir().mkpath(libraryFolder_);
    if (!model_)
        model_ = QULibraryManagedObjectContext::managedObjectModel();

    // One copy writes the library; a copy that finds the folder held by
    // another only reads it, so that neither loses the other's changes.
    readOnly_ = folderLock_.acquire(libraryFolder_) == LibraryFolderLock::Result::HeldElsewhere;
    // Every failure after this point has to give the lock back, or this copy would go on holding a
    // folder whose library it did not open.
    auto failOpening = [&](const Error& error, bool upgrade) {
        folderLock_.release();
        return fail(error, upgrade);
    };

    Error error;
    // There are three ways on from a store that will not open. A file of another version is
    // upgraded; a damaged one is offered for repair; anything else is reported as it is. The first
    // two change files, so they need the lock. The offer also needs a user interface and a caller
    // that did not ask for the error itself.
    if (!addStore(&error)) {
        const QString path = QDir(libraryFolder_).filePath(librarySQLFileName());
        const bool otherVersion = error.code() == PersistentStore::IncompatibleSchemaError
            || error.code() == PersistentStore::IncompatibleVersionHashError;
        const Error described = LibraryOpenError::describe(error, path);
        if (otherVersion && !readOnly_) {
            Error upgradeError;
            // upgradeFile() only exchanges files on the disk, and the failed attempt left no
            // coordinator behind, so the store has to be added again. An error from either step is
            // reported as a failed upgrade.
            if (!upgradeFile(path, &upgradeError) || !addStore(&upgradeError))
                return failOpening(upgradeError, true);
        } else if (!failure && !readOnly_ && LibraryOpenError::causeOf(described) == LibraryOpenError::Cause::Damaged
                   && userInterface_) {
            // The user is asked what to do; asked once.
            Error left;
            if (!recoverDamagedFileAtOpening(described, &left)) {
                folderLock_.release();
                // An empty error means that the user chose to quit, and then there is nothing to
                // tell.
                if (left)
                    presentError(left);
                return false;
            }
        } else {
            // The copy that holds the library is the one to upgrade it.
            return failOpening(described, false);
        }
    }

    context_ = std::make_unique<QULibraryManagedObjectContext>(services_.get(), coordinator_.get());
    // The library root shelf and its single-type shelves exist from the
    // start, so a new library's first save holds them and later changes
    // reach the helpers without them.
    library();
    if (!readOnly_) {
        if (!context_->save(&error)) {
            // The library shelf belongs to the context, and the context works through the
            // coordinator, so they are let go in this order before the lock is released.
            library_ = nullptr;
            context_.reset();
            coordinator_.reset();
            return failOpening(LibraryOpenError::describe(error, QDir(libraryFolder_).filePath(librarySQLFileName())),
                               false);
        }
        context_->processPendingChangesAndSave();
    }

    // Only this context's changes reach the helpers: background contexts
    // of the coordinator are never observed.
    connect(context_.get(), &ManagedObjectContext::objectsDidChange, this, &LibraryDocument::handleObjectsDidChange);
    connect(context_.get(), &ManagedObjectContext::didSave, this, &LibraryDocument::handleDidSave);
    connect(context_.get(), &ManagedObjectContext::longUnitOfWorkDidEnd, this, [this](bool committed) {
        for (LibraryDocumentHelper* helper : helpers())
            helper->libraryManagedObjectContextLongUnitOfWorkDidEnd(committed);
    });

    // A damaged library can open and read normally, and then fail every
    // save: it is checked at once, on a worker, while the user goes on. A
    // library only read here is the holder's to check.
    if (!isBrandNewLibrary_ && !readOnly_) {
        // A file made by this very opening has nothing to check, and a read-only copy leaves the
        // check to the copy that holds the lock.
        quickCheck_ = std::make_unique<LibraryQuickCheck>();
        connect(quickCheck_.get(), &LibraryQuickCheck::finished, this, [this](const LibraryQuickCheck::Result& result) {
            if (result.isDamaged())
                damageFound(result.description());
            else if (result.outcome == LibraryQuickCheck::Result::Outcome::Inconclusive)
                qCWarning(lcDocument).noquote() << "The library could not be checked:" << result.error.toString();
            // damageFound() puts its offer off until the event loop runs again, so listeners hear
            // this signal before the user is asked anything. A check that came to no conclusion is
            // logged above and announced as not damaged.
            emit libraryChecked(result.isDamaged());
        });
        quickCheck_->start(fileName());
    }
    return true;
}

// Asks what to do about a damaged file while no store is open on it. True means that the store has
// been added and open() can go on. False with an empty error means that the user quits; false with
// a filled one means that the repair, the restore or the opening after it failed. The caller has
// to make sure that there is a user interface, which is used here without a test.
bool LibraryDocument::recoverDamagedFileAtOpening(const Error& described, Error* error)
{
    const QString path = QDir(libraryFolder_).filePath(librarySQLFileName());
    const QString backup = QUBackupAndRestoreWindowController::newestBackupPath();
    const QString repair = QULocalizedString("Repair");
    const QString restore = QULocalizedString("Restore Newest Backup");
    QStringList buttons{repair};
    if (!backup.isEmpty())
        buttons.append(restore);
    buttons.append(QULocalizedString("Quit"));
    const QString informative = paragraphs(
        {described.localizedFailureReason(),
         backup.isEmpty()
             ? QULocalizedString("Quindle Library 2 can try to repair it; the damaged file is kept.")
             : QULocalizedString("Quindle Library 2 can try to repair it, or put your newest backup, “%1”, in its "
                                 "place. The damaged file is kept either way.")
                   .arg(QFileInfo(backup).fileName())});
    // The answer is compared by its text and not by its number, because the numbers shift: Quit is
    // button 2 when there is a backup and button 1 when there is none. A number outside the list
    // gives an empty text, which matches neither choice and so counts as quitting.
    const QString choice = buttons.value(userInterface_->alert(UserInterface::AlertStyle::Critical,
                                                               described.localizedDescription(), informative, buttons));
    *error = Error();
    if (choice == repair) {
        const QUFileRepairWindowController::Outcome outcome =
            repairRunner_ ? repairRunner_(path) : QUFileRepairWindowController::Outcome{};
        if (!outcome.replaced) {
            *error = Error::make(Error::CocoaErrorDomain, Error::FileReadCorruptFileError,
                                 QULocalizedString("Your library could not be repaired."),
                                 QULocalizedString("The repair's log is in “%1”.").arg(outcome.repairFolder),
                                 backup.isEmpty() ? QString()
                                                  : QULocalizedString("You can still put your newest backup in its "
                                                                      "place when you open Quindle Library 2 again."));
            return false;
        }
        // A repaired file still has to prove that it opens; the good news is shown only after
        // that.
        if (!addStore(error))
            return false;
        userInterface_->alert(UserInterface::AlertStyle::Informational, QULocalizedString("Your library was repaired."),
                              QULocalizedString("The damaged file was kept in “%1”.").arg(outcome.repairFolder),
                              {QULocalizedString("OK")});
        return true;
    }
    if (choice == restore) {
        QString kept;
        // Assigns and tests in one step: an error that holds something counts as true. On success
        // `kept` has the name under which the damaged file was put away.
        if ((*error = QUBackupAndRestoreWindowController::restoreInPlaceOfDamagedLibrary(backup, path, &kept)))
            return false;
        if (!addStore(error))
            return false;
        userInterface_->alert(
            UserInterface::AlertStyle::Informational, QULocalizedString("Your newest backup was restored."),
            QULocalizedString("The library now holds the backup “%1”; what changed after it was made is not in it. The "
                              "damaged file was kept as “%2”.")
                .arg(QFileInfo(backup).fileName(), kept),
            {QULocalizedString("OK")});
        return true;
    }
    return false;  // the user quits
}

// Damage found while open

bool LibraryDocument::libraryDidFailToSave(const Error& error)
{
    // Answers whether the failure was taken over here. Only damage is; for any other cause false
    // leaves the error to whoever tried to save.
    if (LibraryOpenError::causeOf(error) != LibraryOpenError::Cause::Damaged)
        return false;
    const QString reason = error.localizedFailureReason();
    damageFound(reason.isEmpty() ? error.localizedDescription() : reason);
    return true;
}

// Reached from the quick check and from failed saves, perhaps several times for the same damage.
// The flag lets the first report through and drops the later ones, so that the user is not asked
// again for each save that fails.
void LibraryDocument::damageFound(const QString& reason)
{
    if (damaged_ || closed_ || !context_)
        return;
    // close() looks at this flag as well: it then writes the unsaved changes to a recovery file
    // instead of saving them into the library.
    damaged_ = true;
    // Nothing more is written into a damaged file.
    context_->setSavesPaused(true);
    // Not inside the save or the check that found it: the offer may close
    // this document.
    QTimer::singleShot(0, this, [this, reason] { offerRepair(reason); });
}

QString LibraryDocument::keepUnsavedChanges(const LibraryUnsavedChanges& changes)
{
    // The path is chosen once and then kept. When the user puts the repair off and closes the
    // document later, close() writes the newer changes over the same file and does not leave a
    // second one beside it. An empty answer from this method means that nothing could be written.
    if (recoveryFilePath_.isEmpty())
        recoveryFilePath_ = LibraryUnsavedChanges::recoveryFilePath(libraryFolder());
    Error error;
    if (changes.writeToFile(recoveryFilePath_, fileName(), &error))
        return recoveryFilePath_;
    qCWarning(lcDocument).noquote() << "The unsaved changes could not be kept:" << error.toString();
    return {};
}

void LibraryDocument::offerRepair(const QString& reason)
{
    // The call comes from a timer, so the document may have been closed since the damage was
    // found.
    if (closed_ || !context_)
        return;
    const QString path = fileName();
    const LibraryUnsavedChanges changes = LibraryUnsavedChanges::collect(*context_);
    // On the disk before anything else happens, so that the changes
    // outlive even a repair cut short.
    const QString recovery = changes.isEmpty() ? QString() : keepUnsavedChanges(changes);
    UserInterface* ui = userInterface_;
    QUBackupAndRestoreHost* host = backupAndRestoreHost_;
    const RepairRunner runner = repairRunner_;
    // Captures the user interface alone and not the document, because it is also called after the
    // host has closed the document, which may have deleted it.
    auto say = [ui](UserInterface::AlertStyle style, const QString& message, const QString& informative) {
        if (ui)
            ui->alert(style, message, informative, {QULocalizedString("OK")});
    };
    // Gives one of three texts: none when there was nothing unsaved, which paragraphs() then
    // leaves out; that the changes are lost when the recovery file could not be written; or where
    // they are kept.
    auto changesKept = [&changes, &recovery] {
        if (changes.isEmpty())
            return QString();
        return recovery.isEmpty() ? QULocalizedString("Your latest changes could not be kept: they are lost.")
                                  : QULocalizedString("Your latest changes are kept in “%1”.").arg(recovery);
    };

    // Without a user interface the answer is 1, the same as Not Now, so a repair is never started
    // without somebody having agreed to it.
    const int answer = ui
        ? ui->alert(UserInterface::AlertStyle::Critical,
                    QULocalizedString("The library file “%1” is damaged.").arg(path),
                    paragraphs({reason,
                                changes.isEmpty() ? QULocalizedString("Quindle Library 2 can repair it now: the "
                                                                      "repair works on a copy and keeps the damaged "
                                                                      "file.")
                                                  : QULocalizedString("Quindle Library 2 can repair it now: the "
                                                                      "repair works on a copy, keeps the damaged "
                                                                      "file, and then saves your latest changes "
                                                                      "into the repaired library.")}),
                    {QULocalizedString("Repair"), QULocalizedString("Not Now")})
        : 1;
    if (answer != 0 || !host || !runner) {
        // Not repaired now: nothing more is saved into the damaged file,
        // and the next opening offers the repair again.
        say(UserInterface::AlertStyle::Warning, QULocalizedString("Nothing is saved until the library is repaired."),
            paragraphs(
                {changesKept(), QULocalizedString("Quit and open Quindle Library 2 again to repair the library.")}));
        return;
    }

    // From here on this document is closed (and may be gone): only what
    // was copied above is used.
    host->closeLibraryDocument();
    // Runs between closing and reopening, when this document has no connection to the file left.
    const QUFileRepairWindowController::Outcome outcome = runner(path);
    Error openError;
    // The library is opened again whether or not the repair replaced the file, so that the user is
    // not left without a document when it failed. The outcome is looked at only afterwards.
    if (!host->openLibraryDocument(&openError)) {
        host->presentError(openError);
        say(UserInterface::AlertStyle::Critical, QULocalizedString("Your library could not be opened again."),
            changesKept());
        return;
    }
    LibraryDocument* reopened = host->libraryDocument();
    if (!outcome.replaced) {
        say(UserInterface::AlertStyle::Critical, QULocalizedString("Your library could not be repaired."),
            paragraphs({changesKept(), QULocalizedString("The repair's log is in “%1”.").arg(outcome.repairFolder)}));
        return;
    }
    const QString kept = QULocalizedString("The damaged file was kept in “%1”.").arg(outcome.repairFolder);
    Error applyError;
    // The changes were collected from the old context and are applied to the new document's one.
    // With nothing to apply, the repair alone counts as success.
    if (changes.isEmpty() || (reopened && changes.applyTo(reopened->services(), &applyError))) {
        // The recovery file goes only once its changes are in the repaired library. If they cannot
        // be applied, it stays and the message below says where it is.
        if (!recovery.isEmpty())
            QFile::remove(recovery);
        say(UserInterface::AlertStyle::Informational, QULocalizedString("Your library was repaired."),
            changes.isEmpty() ? kept : QULocalizedString("Your latest changes are saved in it.") + u' ' + kept);
    } else {
        say(UserInterface::AlertStyle::Critical,
            QULocalizedString("Your latest changes could not be put into the repaired library."),
            paragraphs({changesKept(), applyError.localizedFailureReason(), kept}));
    }
}

// Makes a new coordinator on each call and drops it again when the store cannot be added, so a
// coordinator that exists after this call has an open store. open() can therefore call it a second
// time after an upgrade or a repair without cleaning up first.
bool LibraryDocument::addStore(Error* error)
{
    const QString path = QDir(libraryFolder_).filePath(librarySQLFileName());
    coordinator_ = std::make_unique<QUPersistentStoreCoordinator>(model_);
    // Has to be asked before the store is added, since adding it creates a missing file. The
    // answer decides later whether the quick check runs and whether showWindows() flushes the
    // metadata.
    isBrandNewLibrary_ = !QFileInfo::exists(path);
    // A file of another version fails to open either way; upgradeFile()
    // then finds which version wrote it.
    PersistentStoreCoordinator::StoreOptions options;
    options.readOnly = readOnly_;
    options.newFileMetadata = newLibraryMetadata_;
    if (coordinator_->addPersistentStore(PersistentStore::Type::Sqlite, path, options, error))
        return true;
    coordinator_.reset();
    return false;
}

// Goes through the mover that has been set, or through a plain rename when there is none.
// upgradeFile() reads errno after a failure, so a mover put in its place should leave the cause
// there.
bool LibraryDocument::moveFile(const QString& from, const QString& to) const
{
    return fileMover_ ? fileMover_(from, to) : defaultMove(from, to);
}

// upgradeFile() reads variables that its work fills in by reference as soon as this returns, so
// the work has to be over by then.
void LibraryDocument::runShowingProgress(const QString& title, const std::function<void()>& work)
{
    UserInterface::ProgressPanel panel;
    panel.title = title;
    panel.leftImageName = QStringLiteral("hud-icon-ql1");
    runWorkShowingProgress(userInterface_, panel, work);
}

// Brings a file of an older version up to the current model in two stages. The new store is first
// written completely to a conversion file beside the library. Only then is the original renamed to
// a dated backup and the new file renamed into its place. A failure in the first stage leaves the
// library where it was; one in the second moves it back. No store may be open on the file
// meanwhile.
bool LibraryDocument::upgradeFile(const QString& path, Error* error)
{
    auto fail = [error](const Error& e) {
        if (error)
            *error = e;
        return false;
    };
    Error e;
    const std::optional<QVariantMap> metadata = PersistentStoreCoordinator::metadataForPersistentStoreAtPath(path, &e);
    if (!metadata)
        return fail(e);

    const std::optional<qsizetype> source = LibraryModelVersions::indexOfStoredVersion(*metadata, versions_);
    // The stored metadata fits none of the known versions, so there is no step to start from.
    if (!source) {
        return fail(Error::make(
            ErrorDomain, -1, QString(),
            QStringLiteral("Your library file at '%1' is not in a format I recognize. I cannot continue.").arg(path)));
    }
    const QString sourceVersion = versions_.at(*source).identifier;
    const QString destinationVersion = model_->versionIdentifier();
    // The steps must lead to the model the library is opened with.
    if (!LibraryModelVersions::canUpgrade(versions_, *source)
        || versions_.last().buildStructure()->versionHash() != model_->versionHash()) {
        return fail(Error::make(ErrorDomain, -1, QString(),
                                QStringLiteral("Due to an internal error, I cannot upgrade your library file at '%1' "
                                               "from version '%2' to version '%3'. I cannot continue.")
                                    .arg(path, sourceVersion, destinationVersion)));
    }

    // Read once and used in both names, so that the conversion file and the backup carry the same
    // day even when the upgrade runs past midnight.
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    // Beside the library, in the application's own folder: an attempt of
    // the same day that was cut short is replaced.
    const QString conversionPath = path + u'.' + today + u'.' + ConversionExtension;
    for (const QString& suffix : StoreFileSuffixes) {
        // remove() also answers false for a file that was never there, so only a file that still
        // exists afterwards counts as a failure.
        if (!QFile::remove(conversionPath + suffix) && QFileInfo::exists(conversionPath + suffix))
            return fail(fileError(QStringLiteral("An earlier upgrade's file could not be removed."), conversionPath));
    }

    bool migrated = false;
    runShowingProgress(QULocalizedString("Upgrading your library..."), [&] {
        migrated = LibraryModelVersions::migrateStore(path, versions_, *source, conversionPath, &e);
    });
    if (!migrated) {
        for (const QString& suffix : StoreFileSuffixes)
            QFile::remove(conversionPath + suffix);
        // An error that explains itself is passed on unchanged. One without a reason would give an
        // empty message, so it is wrapped in a text that names the file and both versions, with
        // the first error kept underneath.
        if (e.isNull() || e.localizedFailureReason().isEmpty()) {
            e = Error::make(
                    ErrorDomain, -1, QString(),
                    QStringLiteral("Due to an internal error (%1), I cannot upgrade your library file at '%2' "
                                   "from version '%3' to version '%4'. Your original %5 file has been "
                                   "unchanged, but Quindle Library %6 cannot continue.")
                        .arg(e.toString(), path, sourceVersion, destinationVersion, sourceVersion, destinationVersion))
                    .withUnderlyingError(e);
        }
        return fail(e);
    }

    // Dots in the versions become underscores in the backup's name: going from 1.5 to 2.0 gives an
    // ending of .v1_5-before-upgrade-to-v2_0 after the date.
    QString sourceForName = sourceVersion;
    QString destinationForName = destinationVersion;
    sourceForName.replace(u'.', u'_');
    destinationForName.replace(u'.', u'_');
    const QString backupPath = path + u'.' + today + QStringLiteral(".v") + sourceForName
        + QStringLiteral("-before-upgrade-to-v") + destinationForName;
    for (const QString& suffix : StoreFileSuffixes) {
        // A backup from an earlier upgrade on the same day between the same versions has this very
        // name. It is cleared before the library is touched, so when that fails, deleting the
        // conversion file is all there is to undo.
        if (!QFile::remove(backupPath + suffix) && QFileInfo::exists(backupPath + suffix)) {
            for (const QString& s : StoreFileSuffixes)
                QFile::remove(conversionPath + s);
            return fail(
                fileError(QStringLiteral("An earlier copy of your library could not be replaced."), backupPath));
        }
    }

    // The original goes aside with its journal, then the new file takes its
    // place. When that fails the original comes back, so the library is
    // never left without its file.
    QStringList movedAside;
    // Moves back just the parts that were really moved aside, in the same order, and clears what
    // is left of the conversion. When the first move of all fails, the list is empty and only the
    // conversion file goes.
    auto restoreOriginal = [&] {
        for (const QString& suffix : std::as_const(movedAside))
            moveFile(backupPath + suffix, path + suffix);
        for (const QString& suffix : StoreFileSuffixes)
            QFile::remove(conversionPath + suffix);
    };
    // The main file goes first, then its -wal and -shm files where they exist. SQLite finds a
    // journal by the name of its database, and a -wal file can hold committed changes that are not
    // yet in the main file. It therefore has to move along under the matching name, and must not
    // stay where the new store would take it for its own.
    for (const QString& suffix : StoreFileSuffixes) {
        if (!QFileInfo::exists(path + suffix))
            continue;
        if (!moveFile(path + suffix, backupPath + suffix)) {
            // Made before anything is moved back, because the moves and removals in
            // restoreOriginal() can change errno and hide the real cause.
            const Error moveError =
                fileError(QStringLiteral("Your library could not be moved aside for the upgrade."), path + suffix);
            restoreOriginal();
            return fail(moveError);
        }
        movedAside.append(suffix);
    }
    for (const QString& suffix : StoreFileSuffixes) {
        if (!QFileInfo::exists(conversionPath + suffix))
            continue;
        if (!moveFile(conversionPath + suffix, path + suffix)) {
            const Error moveError =
                fileError(QStringLiteral("The upgraded library could not be put in place."), path + suffix);
            QFile::remove(path + suffix);
            restoreOriginal();
            return fail(moveError);
        }
    }
    return true;
}

// Used by open() when its caller did not ask for the error. The description goes to the log before
// the user interface is looked at, so it is not lost when there is no one to show it to.
void LibraryDocument::reportUpgradeFailure(const Error& error) const
{
    const QString description =
        QUCoreDataSaveErrorSimplification::libraryCoreDataValidationSimplifiedDescription(error);
    qCWarning(lcDocument).noquote() << QStringLiteral("The library could not be upgraded:\n%1").arg(description);
    if (!userInterface_)
        return;
    userInterface_->alert(
        UserInterface::AlertStyle::Critical, QStringLiteral("Your Library Cannot be Upgraded"),
        QStringLiteral("I apologize, but your library is very slightly corrupt, and can't be upgraded (although it "
                       "might work mostly fine in Quindle Library 2.0.7).\n\nHere is my debugging information. Please "
                       "report this part to <")
            + BugReportMailAddress + QStringLiteral(">:\n\n%1").arg(description),
        {QStringLiteral("Quit")});
}

// The library and its items

ManagedObject* LibraryDocument::library() const
{
    // Null without a context, and also when the model has no library entity; callers have to
    // expect that. The pointer belongs to the context, so close() and a failed open() clear it
    // before they let the context go.
    if (library_ || !context_ || !model_->entityNamed(QULibraryEntityName))
        return library_;
    // Found or made on first use, with its single-type shelves, and kept.
    library_ = QULibraryManagedObject::loadOrMakeInManagedObjectContext(context_.get());
    return library_;
}

QList<QUMedia*> LibraryDocument::media() const
{
    return context_ ? LibraryDocumentMedia::mediaOfLibrary(context_.get(), library()) : QList<QUMedia*>();
}

// Helpers

void LibraryDocument::addHelper(LibraryDocumentHelper* helper)
{
    // A helper that is turned away here still belongs to the caller.
    if (!helper || closed_)
        return;
    // From here on helpers_ owns the helper. A Qt parent that owned it as well could delete it a
    // second time.
    helper->setParent(nullptr);
    helpers_.emplace_back(helper);
    helper->setLibraryDocument(this);
}

// A separate list, so that a loop over it goes on undisturbed when a helper adds another one while
// it is being called. The pointers are only good until close() drops the helpers.
QList<LibraryDocumentHelper*> LibraryDocument::helpers() const
{
    QList<LibraryDocumentHelper*> result;
    result.reserve(qsizetype(helpers_.size()));
    for (const auto& helper : helpers_)
        result.append(helper.get());
    return result;
}

LibraryDocumentHelper* LibraryDocument::helperForAction(const QString& action) const
{
    // Helpers are asked in the order in which they were added, and the first that knows the action
    // gets it.
    for (const auto& helper : helpers_) {
        if (helper->respondsToAction(action))
            return helper.get();
    }
    return nullptr;
}

// The document's own actions come first, then the first helper that answers to the action. False
// means that nobody took it, or that what it needs is not there at the moment, such as the host
// for a backup.
bool LibraryDocument::performAction(const QString& action, const QVariant& sender)
{
    if (action == QLatin1String("debugScanFromTextField:")) {
        scannerSawString(sender.toString());
        return true;
    }
    if (action == BackupLibraryAction || action == RestoreLibraryAction) {
        // A restore closes this document before it returns: nothing of the
        // document is touched after the controller has run.
        QUBackupAndRestoreHost* host = backupAndRestoreHost_;
        if (!host || closed_ || !context_)
            return false;
        if (action == BackupLibraryAction)
            QUBackupAndRestoreWindowController::runModalBackupSheetForLibraryDocument(host);
        else
            QUBackupAndRestoreWindowController::runModalRestoreSheetForLibraryDocument(host);
        return true;
    }
    LibraryDocumentHelper* helper = helperForAction(action);
    return helper && helper->performAction(action, sender);
}

// There are three answers: true and false for an action known here that is available or not, and
// no value for one that neither the document nor a helper knows, so that the caller can look
// elsewhere. The conditions for backup and restore are the same as in performAction().
std::optional<bool> LibraryDocument::validateUserInterfaceItem(const QString& action) const
{
    if (action == QLatin1String("debugScanFromTextField:"))
        return true;
    if (action == BackupLibraryAction || action == RestoreLibraryAction)
        return backupAndRestoreHost_ != nullptr && !closed_ && context_ != nullptr;
    if (LibraryDocumentHelper* helper = helperForAction(action))
        return helper->validateUserInterfaceItem(action);
    return std::nullopt;
}

// Notifications

void LibraryDocument::handleObjectsDidChange(const ObjectChanges& changes)
{
    // The helpers hear of a change before the notification and the signal below, so whoever
    // listens to those finds the helpers up to date.
    for (LibraryDocumentHelper* helper : helpers())
        helper->libraryManagedObjectContextObjectsDidChange(changes);

    bool mediaChanged = false;
    // One item among all the changed objects is enough: the notification goes out once for the
    // whole set, not once for each item.
    for (const QList<ManagedObject*>* set : {&changes.updated, &changes.inserted, &changes.deleted}) {
        for (ManagedObject* object : *set) {
            if (dynamic_cast<QUMedia*>(object)) {
                mediaChanged = true;
                break;
            }
        }
        if (mediaChanged)
            break;
    }
    if (mediaChanged)
        NotificationCenter::defaultCenter().post(QUSomeMediaDidChangeNotification, library());

    // Objects inserted or deleted always call for a save. Updated ones do so only when at least
    // one really has changed values, so that an update that alters nothing does not cause a write.
    bool worthSaving = !changes.inserted.isEmpty() || !changes.deleted.isEmpty();
    for (int i = 0; !worthSaving && i < changes.updated.size(); ++i)
        worthSaving = !changes.updated.at(i)->changedValues().isEmpty();
    if (worthSaving && context_)
        context_->scheduleWriteDataAfterSlightDelay();
    emit objectsDidChange(changes);
}

void LibraryDocument::handleDidSave(const ObjectChanges& changes)
{
    for (LibraryDocumentHelper* helper : helpers())
        helper->libraryManagedObjectContextObjectsDidSave(changes);
    emit didSave(changes);
}

// Closing

bool LibraryDocument::canClose() const
{
    bool publishing = false;
    for (const auto& helper : helpers_)
        publishing = publishing || helper->networkPublishInProgress();
    // With nobody to ask, closing is allowed even while something is being published.
    if (!publishing || !userInterface_)
        return true;
    // The first button, number 0, is Quit; any other answer keeps the document open.
    return userInterface_->alert(
               UserInterface::AlertStyle::Warning, QStringLiteral("Network publishing is in progress."),
               QStringLiteral("Are you sure you want to quit right now? If you quit before publishing "
                              "is finished, your website will not display correctly until you publish "
                              "it again."),
               {QStringLiteral("Quit"), QStringLiteral("Don't Quit")})
        == 0;
}

// Takes the document down once; later calls, the destructor's among them, return at once. The
// order counts: outside work ends first, then the unsaved changes are written, then the helpers
// go, then the context and the coordinator, and last the lock.
void LibraryDocument::close()
{
    if (closed_)
        return;
    // Work that holds the library (an import, an export) ends while the
    // library is still there.
    emit aboutToClose();
    // Set after the signal, so that work which ends in answer to it can still use the library, and
    // before everything else, so that scans and drops arriving from now on are refused.
    closed_ = true;
    // The check reads the file: it stops before the file may be moved.
    quickCheck_.reset();
    if (context_) {
        if (damaged_) {
            // Nothing more goes into a damaged file; what is unsaved is kept
            // beside it instead.
            const LibraryUnsavedChanges changes = LibraryUnsavedChanges::collect(*context_);
            if (!changes.isEmpty())
                keepUnsavedChanges(changes);
        } else {
            context_->processPendingChangesAndSaveForClosing();
        }
        // Cut only after the last save, so that the helpers still hear of it, and before they are
        // dropped, so that nothing of the teardown reaches them.
        disconnect(context_.get(), nullptr, this, nullptr);
    }
    // All helpers are invalidated before the first is destroyed, so one that turns to another
    // while it winds down still finds it.
    for (LibraryDocumentHelper* helper : helpers())
        helper->invalidate();
    // Dropped last to first; a helper's destructor sees its document gone.
    while (!helpers_.empty())
        helpers_.pop_back();
    // No connection of ours stays on the file: a restore moves it next.
    library_ = nullptr;
    if (coordinator_)
        coordinator_->releaseAllBackgroundThreads();
    context_.reset();
    coordinator_.reset();
    // Another copy may write the library from now on.
    folderLock_.release();
    // Sent last, when the file is free and the lock released, so a listener may at once open the
    // same folder again.
    emit closed();
}

void LibraryDocument::showWindows()
{
    if (closed_)
        return;
    emit showWindowsRequested();
    // The request to show the windows is sent on each call; what follows happens once, the first
    // time, and the flush only for a library whose file was new when it was opened.
    if (hasLoadedNib_)
        return;
    hasLoadedNib_ = true;
    if (isBrandNewLibrary_)
        LibraryDocumentSpotlightHelper::flushAllMetadata([this](const Error& error) { presentError(error); });
}

// Scanned codes

void LibraryDocument::appendToScannerLog(const QString& string) const
{
    // Appended, never rewritten: a log that cannot be written is left as it
    // is and the scan goes on.
    // One scan, one line: line breaks inside what was scanned become blanks.
    QString scanned = string;
    for (QChar& c : scanned) {
        if (c == u'\n' || c == u'\r' || c == QChar(0x0085) || c == QChar::LineSeparator
            || c == QChar::ParagraphSeparator)
            c = u' ';
    }
    const QByteArray line = scanned.toUtf8() + '\n';
    const QByteArray path = QFile::encodeName(scannerLogPath());
    // With O_APPEND the system puts each write at the current end of the file, so lines from two
    // running copies do not overwrite each other.
    int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    // The log is kept to a size: the one before it goes aside whole, so no
    // scan is ever cut out of the middle of a log.
    struct stat info { };
    // An empty log is never moved aside, so a line longer than the limit is still written to it.
    // The size counts the line about to be added, so the log stays within the limit when the move
    // succeeds.
    if (::fstat(fd, &info) == 0 && info.st_size > 0 && info.st_size + line.size() > MaximumScannerLogSize) {
        ::close(fd);
        const QByteArray previous = path + ".1";
        // Replaces the log put aside before, so there are at most two: the current one and the
        // previous one. When the rename fails, the same file is opened again below and simply goes
        // on growing.
        if (::rename(path.constData(), previous.constData()) != 0)
            qCWarning(lcDocument).noquote()
                << "The scan log could not be moved aside:" << QString::fromLocal8Bit(std::strerror(errno));
        fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            return;
    }
    qsizetype written = 0;
    // write() may take only part of the line, so the rest is offered again from where it stopped.
    // A call interrupted by a signal is repeated; any other error ends the attempt and the scan
    // goes on without its log entry.
    while (written < line.size()) {
        const ssize_t n = ::write(fd, line.constData() + written, size_t(line.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += n;
    }
    ::close(fd);
}

void LibraryDocument::scannerSawString(const QString& received, const QString& countryCode)
{
    if (!context_ || closed_)
        return;
    // No code is longer than a few dozen characters: whatever sends more
    // (a stuck scanner, another program) is cut short once, here, so that
    // neither the log nor anything after it carries it whole.
    const QString string = SafeText::capped(received);
    // Logged before it is judged, so strings that are too short or not valid codes appear in the
    // log as well.
    appendToScannerLog(string);
    if (string.size() < MinimumScannedStringLength) {
        // A scanner's stray characters are dropped unseen; in the window
        // whoever typed them learns why nothing happens.
        const ScannedCode code = ScannedCode::parse(string);
        // The signal is tested here because tellAboutScan() would otherwise fall back to an alert,
        // and a scanner's stray character must not bring one up. A short string that is a valid
        // code is dropped without a word too.
        if (!code.isValid() && !string.trimmed().isEmpty()
            && isSignalConnected(QMetaMethod::fromSignal(&LibraryDocument::scanNotice)))
            tellAboutScan(code.errorDescription());
        return;
    }

    const ScannedCode code = ScannedCode::parse(string);
    // Whatever the scan changes is written once, when it has been handled.
    QULibraryManagedObjectContext::SaveBatch batch(context_.get());
    const QList<QUMedia*> matches = mediaMatchingScannedCode(code);
    // An unknown code ends here: the lookup does its own saving, and there is no item to select
    // yet.
    if (matches.isEmpty()) {
        lookupNewUnknownMediumWithScannedCode(code, countryCode);
        return;
    }
    // The title is read aloud unless a shelf reports that it dealt with the scan, in which case
    // scanMedium() answers true.
    bool readTitle = true;
    if (matches.size() == 1)
        readTitle = !scanMedium(matches.first(), selectedShelves());
    else
        decideForSeveralMatches(matches, &readTitle);
    context_->processPendingChangesAndSave();
    selectMedia(matches, readTitle);
}

// Decides which of several matching copies a scan means. The selected shelves are split into a
// friend's shelf, the library's own shelves and the others. Every match is scanned onto the
// others, but a loan or a return concerns one copy only. With one copy lent and one at home, a
// friend's shelf gets the copy at home, while a library shelf takes back the lent one.
void LibraryDocument::decideForSeveralMatches(const QList<QUMedia*>& matches, bool* readTitle)
{
    const QList<ManagedObject*> selected = selectedShelves();
    ManagedObject* root = library();
    QList<ManagedObject*> others = selected;
    ManagedObject* friendShelf = nullptr;
    bool librarySelected = false;
    for (ManagedObject* shelf : selected) {
        // The owner of a shelf tells what it is: a friend makes it a shelf for lending, the
        // library root one for returning. A shelf of the entity tested below belongs to the root
        // as well but stays among the others. Of several friends' shelves the last one selected
        // counts.
        ManagedObject* shelfRoot = related(shelf, QUShelfRootShelfRelationshipKey);
        if (shelfRoot && shelfRoot->isKindOfEntity(QUFriendEntityName)) {
            friendShelf = shelf;
            others.removeAll(shelf);
        } else if (root && shelfRoot == root && !shelf->isKindOfEntity(QUYourShelfEntityName)) {
            librarySelected = true;
            others.removeAll(shelf);
        }
    }

    QUMedia* firstUnlent = nullptr;
    QList<QUMedia*> lent;
    ManagedObject* borrower = nullptr;
    bool oneBorrower = true;
    for (QUMedia* medium : matches) {
        ManagedObject* loan = related(medium, QStringLiteral("loan"));
        if (!loan) {
            if (!firstUnlent)
                firstUnlent = medium;
        } else {
            ManagedObject* itsBorrower = related(loan, QStringLiteral("borrower"));
            // Each further borrower is compared with the first one found; a single difference is
            // enough to make the return ambiguous.
            if (lent.isEmpty())
                borrower = itsBorrower;
            else if (itsBorrower != borrower)
                oneBorrower = false;
            lent.append(medium);
        }
        if (scanMedium(medium, others))
            *readTitle = false;
    }

    if (friendShelf) {
        // Only a copy that is not lent can go to a friend, and one is enough. When all of them are
        // out, nothing is scanned onto the friend's shelf.
        if (firstUnlent && scanMedium(firstUnlent, {friendShelf}))
            *readTitle = false;
    } else if (librarySelected && !lent.isEmpty()) {
        // With copies out to different people it cannot be told which one came back, so none is
        // returned; the user is told aloud and the lent copies are selected. With a single
        // borrower it makes no difference which copy is meant, and the last one is taken.
        if (!oneBorrower) {
            speak(QStringLiteral("\"%1\" is checked out to multiple people.").arg(titleOf(lent.last())),
                  QStringLiteral("Alex"));
            selectMedia(lent, false);
            *readTitle = false;
        } else if (scanMedium(lent.last(), {root})) {
            *readTitle = false;
        }
    }
}

QList<QUMedia*> LibraryDocument::mediaMatchingNumericIdentifierString(const QString& string) const
{
    return mediaMatchingScannedCode(ScannedCode::parse(string));
}

QList<QUMedia*> LibraryDocument::mediaMatchingScannedCode(const ScannedCode& code) const
{
    QList<QUMedia*> result;
    const QString string = QUMedia::matchingTextOfScannedCode(code);
    if (string.isEmpty() || !context_)
        return result;
    ManagedObject* root = library();
    // An item counts as the user's when it stands in the library itself or when the library is the
    // borrower of its loan. Items on friends' own shelves are left out. Without a library root
    // there is nothing to compare with, and every item counts.
    auto isUsers = [&](const ManagedObject* medium) {
        return !root || related(medium, QUShelfRootShelfRelationshipKey) == root
            || related(related(medium, QStringLiteral("loan")), QStringLiteral("borrower")) == root;
    };
    // The store finds the few items whose identifiers can match; each is
    // then asked itself.
    FetchRequest request(QUMediumEntityName);
    request.setPredicate(numericIdentifierCandidatesPredicate(code));
    for (ManagedObject* object : context_->executeFetchRequest(request)) {
        auto* medium = dynamic_cast<QUMedia*>(object);
        // The predicate casts a wide net, for instance any ISBN-10 with the same nine digits; the
        // item's own comparison with the code has the last word.
        if (medium && isUsers(medium) && medium->matchesScannedCode(code))
            result.append(medium);
    }
    // An item named by its object identifier.
    auto* named =
        dynamic_cast<QUMedia*>(QUAbstractManagedObject::managedObjectWithObjectIDString(string, context_.get()));
    // The text is tried first as an object identifier string and then as the URI form of an
    // identifier, which the coordinator turns back into an ID.
    if (!named) {
        const ManagedObjectID id = coordinator_->managedObjectIDForURIRepresentation(string);
        if (!id.isNull())
            named = dynamic_cast<QUMedia*>(context_->existingObjectWithID(id));
    }
    // The item may already have been found by its UUID or number and must not appear twice, since
    // a list of two would be handled as several copies. The test for the owner applies here as
    // well.
    if (named && !named->isDeleted() && !result.contains(named) && isUsers(named))
        result.append(named);
    return result;
}

void LibraryDocument::lookupNewUnknownMediumWithNumericIdentifierString(const QString& string,
                                                                        const QString& countryCode)
{
    lookupNewUnknownMediumWithScannedCode(ScannedCode::parse(string), countryCode);
}

void LibraryDocument::lookupNewUnknownMediumWithScannedCode(const ScannedCode& code, const QString& countryCode)
{
    if (!context_)
        return;
    if (!code.isValid()) {
        // A mistyped digit would find another product, and text or a code
        // no catalogue sells finds nothing: say why nothing is looked up.
        tellAboutScan(code.errorDescription());
        return;
    }
    // The job first, then the save that stores it: a job that lives only in
    // memory is lost when the application ends before the next save.
    if (auto* lookups = helper<LibraryDocumentAmazonHelper>())
        lookups->loadMediumFromScannedCode(code, countryCode, selectedShelves(), true);
    context_->processPendingChangesAndSave();
}

void LibraryDocument::tellAboutScan(const QString& message)
{
    if (message.isEmpty())
        return;
    // A listener shows the message in the window, where it does not interrupt a row of scans. The
    // alert below, which has to be dismissed, is for when nobody listens.
    if (isSignalConnected(QMetaMethod::fromSignal(&LibraryDocument::scanNotice))) {
        // Shown under the field, and said aloud when speech is on: a
        // scanning user may not be looking at the screen.
        emit scanNotice(message);
        speak(message);
        return;
    }
    if (userInterface_)
        userInterface_->alert(UserInterface::AlertStyle::Warning, message,
                              QULocalizedString("Check the number and scan or type it again."),
                              {QULocalizedString("OK")});
}

QList<ManagedObject*> LibraryDocument::selectedShelves() const
{
    // A list set in place of the selection wins even when it is empty, which means no shelves at
    // all; only when none is set is the shelf selection asked.
    if (shelvesInPlaceOfSelection_)
        return *shelvesInPlaceOfSelection_;
    LibraryShelfSelection* selection = shelfSelection();
    return selection ? selection->selectedShelves() : QList<ManagedObject*>();
}

void LibraryDocument::scannerSawStringOntoShelves(const QString& string, const QString& countryCode,
                                                  const QList<ManagedObject*>& shelves)
{
    // The shelves hold for this one scan. What was set before is put back and not simply cleared,
    // so a call made from inside another leaves the outer one's shelves in force.
    const std::optional<QList<ManagedObject*>> before = std::exchange(shelvesInPlaceOfSelection_, shelves);
    scannerSawString(string, countryCode);
    shelvesInPlaceOfSelection_ = before;
}

// Goes the full way of a scan, with its log entry and its minimum length, and puts the items on
// the given shelves. dropFiles() only selects the items it finds.
void LibraryDocument::dropFilesOntoShelves(const QStringList& paths, const QList<ManagedObject*>& shelves)
{
    // Each item file counts as a scan of its number onto the shelves.
    for (const QString& path : paths) {
        const QString number = numberInMetadataFile(path);
        if (!number.isEmpty())
            scannerSawStringOntoShelves(number, QString(), shelves);
    }
}

bool LibraryDocument::scanMedium(QUMedia* medium, const QList<ManagedObject*>& shelves)
{
    LibraryShelfSelection* selection = shelfSelection();
    // True when the shelf selection says that it dealt with the item. Without that helper the
    // answer is false, and callers go on to read the title.
    return selection && selection->scanMediumOntoSelectedShelves(medium, shelves);
}

void LibraryDocument::selectMedia(const QList<QUMedia*>& media, bool readTitle)
{
    if (LibraryMediaSelection* selection = mediaSelection()) {
        selection->selectMedia(media, readTitle);
        return;
    }
    // No item views: the title is still read to the user, who may be
    // scanning away from the screen.
    if (readTitle && !media.isEmpty())
        speak(titleOf(media.first()));
}

void LibraryDocument::speak(const QString& text, const QString& voice)
{
    if (text.isEmpty())
        return;
    // Only announces the text; the speaking itself is up to whoever listens to the signal. An
    // empty voice leaves the choice to the listener.
    emit spoke(text, voice);
}

LibraryShelfSelection* LibraryDocument::shelfSelection() const
{
    return helper<LibraryShelfSelection>();
}

LibraryMediaSelection* LibraryDocument::mediaSelection() const
{
    return helper<LibraryMediaSelection>();
}

// Drops on the window

namespace {

// The local files of a drop, in order.
QStringList droppedFilePaths(const QMimeData* data)
{
    QStringList paths;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
    }
    return paths;
}

// The first of the drag types the window takes that the drop offers.
QString firstHandledType(const QMimeData* data)
{
    if (!data)
        return {};
    for (const QString& type : LibraryDocument::dragTypesWeHandleNatively()) {
        if (data->hasFormat(type))
            return type;
    }
    return {};
}

}  // namespace

bool LibraryDocument::filesCanBeDropped(const QStringList& paths)
{
    // Text-like files go to the delimited-text importer; our item files are
    // read here. A file whose type cannot be told refuses the whole drag.
    static const QMimeDatabase database;
    for (const QString& path : paths) {
        if (ItemMetadataFiles::isMetadataFilePath(path) && QFileInfo(path).isFile())
            continue;
        // A folder or a missing file gets an invalid type and so refuses the drag. Checking for a
        // descendant of text/plain lets in formats built on it, such as CSV, without naming them.
        const QMimeType type = QFileInfo(path).isFile() ? database.mimeTypeForFile(path) : QMimeType();
        if (!type.isValid() || !type.inherits(QStringLiteral("text/plain")))
            return false;
    }
    return true;
}

Qt::DropAction LibraryDocument::draggingEntered(const QMimeData* data) const
{
    // Decided from the type and the kinds of the files alone. The cards of dropped people are not
    // read until the drop happens.
    const QString type = firstHandledType(data);
    if (type == PeopleDragType)
        return Qt::CopyAction;
    if (type == FileNamesDragType && filesCanBeDropped(droppedFilePaths(data)))
        return Qt::CopyAction;
    return Qt::IgnoreAction;
}

bool LibraryDocument::performDragOperation(const QMimeData* data)
{
    if (!context_ || closed_)
        return false;
    const QString type = firstHandledType(data);
    if (type == PeopleDragType) {
        QStringList uniqueIds;
        for (const VCard& card : VCard::parse(data->data(PeopleDragType))) {
            const QString uniqueId = Person::fromVCard(card).uniqueId;
            // A card without a unique identifier cannot be tied to a person in the address book
            // and is passed over; the drop still counts as accepted.
            if (!uniqueId.isEmpty())
                uniqueIds.append(uniqueId);
        }
        addBorrowersWithAddressBookUniqueIDs(uniqueIds);
        return true;
    }
    if (type == FileNamesDragType) {
        dropFiles(droppedFilePaths(data));
        return true;
    }
    return false;
}

// Reads the number out of one of our item files. An empty answer stands for every way in which
// this can fail, so callers have one test to make and go on with the next file.
QString LibraryDocument::numberInMetadataFile(const QString& path)
{
    // A file that cannot be read, or that carries no number, is skipped;
    // so is anything but a plain file, which could keep the read waiting.
    if (!ItemMetadataFiles::isMetadataFilePath(path) || !QFileInfo(path).isFile())
        return {};
    const std::optional<QVariant> list = PropertyList::readFile(path);
    // A property list may also have an array or a single value at its top; only a dictionary can
    // hold the number.
    if (!list || list->metaType() != QMetaType::fromType<QVariantMap>())
        return {};
    return ItemMetadataFiles::numericIdentifierInDictionary(list->toMap());
}

void LibraryDocument::dropFiles(const QStringList& paths)
{
    if (!context_ || closed_)
        return;
    QList<QUMedia*> found;
    for (const QString& path : paths) {
        if (!ItemMetadataFiles::isMetadataFilePath(path)) {
            // Any other file is offered to the text import.
            emit importFileDropped(path);
            continue;
        }
        const QString number = numberInMetadataFile(path);
        if (number.isEmpty())
            continue;
        const ScannedCode code = ScannedCode::parse(number);
        const QList<QUMedia*> matches = mediaMatchingScannedCode(code);
        // An item the library does not have yet is looked up at once, file by file; the ones it
        // has are gathered and selected together at the end.
        if (matches.isEmpty()) {
            lookupNewUnknownMediumWithScannedCode(code);
            continue;
        }
        for (QUMedia* medium : matches) {
            // Two files can name the same item, and one number can match several; each item is
            // kept once, in the order found.
            if (!found.contains(medium))
                found.append(medium);
        }
    }
    if (!found.isEmpty())
        selectMedia(found, true);
}

void LibraryDocument::addBorrowersWithAddressBookUniqueIDs(const QStringList& uniqueIds)
{
    auto* root = dynamic_cast<QULibraryManagedObject*>(library());
    if (!root || closed_)
        return;
    // The answer is not needed here: whatever the call inserts into the context comes back through
    // handleObjectsDidChange(), which schedules the save.
    for (const QString& uniqueId : uniqueIds)
        QUFriend::friendWithAddressBookUniqueIDString(uniqueId, root);
}
