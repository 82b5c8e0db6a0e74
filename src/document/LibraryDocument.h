#pragma once

#include "Error.h"
#include "LibraryFolderLock.h"
#include "LibraryModelVersions.h"
#include "LibraryServices.h"
#include "ObjectChanges.h"
#include "QUFileRepairWindowController.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class LibraryDocumentHelper;
class LibraryDocumentServices;
class LibraryMediaSelection;
class LibraryQuickCheck;
class LibraryShelfSelection;
class LibraryUnsavedChanges;
class QMimeData;
class ManagedObject;
class ManagedObjectModel;
class QUBackupAndRestoreHost;
class QUMedia;
class QUPersistentStoreCoordinator;
class ScannedCode;

// The user's one library: opens (or creates, or upgrades) the library
// database in the application's data folder, owns the library's context,
// its coordinator and undo manager, holds the per-document helpers, hands
// them every change and save of the context, and takes in the codes that
// scanners and typing produce. It has no widgets; the window is built on
// top of it by the application.
class LibraryDocument : public QObject {
    Q_OBJECT

public:
    // Domain of the errors the document makes itself.
    static inline const QString ErrorDomain = QStringLiteral("Library");
    // One scanned string a line, in the library folder. A line that would
    // take it past MaximumScannerLogSize first moves it aside as the one
    // previous log (ScannerLogFileName + ".1"), replacing an older one.
    static inline const QString ScannerLogFileName = QStringLiteral("Scanned UPCs Log.txt");
    static constexpr qint64 MaximumScannerLogSize = 1024 * 1024;
    // The library file's extension, the document type's.
    static inline const QString DocumentTypeExtension = QStringLiteral("quindleLibrary2");
    // Drag types the window takes (address-book people, file names).
    static inline const QString PeopleDragType = QStringLiteral("text/vcard");
    static inline const QString FileNamesDragType = QStringLiteral("text/uri-list");
    // Scanned strings this short are only logged.
    static constexpr int MinimumScannedStringLength = 6;

    // Renames a file; false (with errno set) when it could not.
    using FileMover = std::function<bool(const QString& from, const QString& to)>;
    // Repairs a damaged library file: the repair works on a copy, puts the
    // repaired copy in the file's place and keeps the original (as the
    // start-up repair does).
    using RepairRunner = std::function<QUFileRepairWindowController::Outcome(const QString& librarySQLFilePath)>;

    explicit LibraryDocument(UserInterface* userInterface, QObject* parent = nullptr);
    ~LibraryDocument() override;

    // The library folder: the application's folder in the user's data
    // folder, created on demand. When it cannot be made the user is told
    // once, naming the folder, and may choose another folder or quit; the
    // answer is the chosen folder, or empty when there is none (the user
    // quit, or there is nobody to ask). The library never goes anywhere
    // the user was not told of.
    static QString standardPathToLibraryDatabase(UserInterface* userInterface = nullptr);
    // Where the standard library folder is, whether or not it exists yet.
    static QString standardLibraryFolderPath();
    // "Quindle Library Items.quindleLibrary2".
    static QString librarySQLFileName();
    static QStringList dragTypesWeHandleNatively();
    // Settings for open(): the folder (default the standard one), the model
    // (default the library's), the model versions a library is upgraded
    // through (default the program's, ending with the model), and the
    // rename the upgrade uses.
    void setLibraryFolder(const QString& folder) { libraryFolder_ = folder; }
    void setManagedObjectModel(std::shared_ptr<const ManagedObjectModel> model) { model_ = std::move(model); }
    void setModelVersions(QList<LibraryModelVersions::Version> versions) { versions_ = std::move(versions); }
    void setFileMover(FileMover mover) { fileMover_ = std::move(mover); }
    // What a library file created by open() starts with in its metadata,
    // written with the file itself.
    void setNewLibraryMetadata(QVariantMap metadata) { newLibraryMetadata_ = std::move(metadata); }
    // The repair offered for a damaged library (without a window unless
    // the application gives its own).
    void setRepairRunner(RepairRunner runner) { repairRunner_ = std::move(runner); }

    // Opens the library; false (the error shown to the user) when it could
    // not be opened or upgraded. A document that failed to open is unusable.
    // With `error` given the reason is handed back instead of shown.
    //
    // A damaged file is named to the user with the ways forward: repair it,
    // or put the newest backup in its place; the damaged file is kept
    // either way, and the library opens if that worked. Once open (and not
    // new), the library is checked on a worker for damage a save would
    // meet later.
    bool open(Error* error = nullptr);
    bool isOpen() const { return context_ != nullptr; }
    // Another copy of the application (or another document) held the
    // library folder when this one opened: the library is only read, and
    // nothing is saved.
    bool isReadOnly() const { return readOnly_; }

    QString libraryFolder() const;
    // The store file, once opened.
    QString fileName() const;
    QString scannerLogPath() const;
    // Brings the library window to the front. The first time, a brand-new
    // library also starts without the metadata files an earlier library may
    // have left behind.
    void showWindows();
    bool hasLoadedNib() const { return hasLoadedNib_; }

    // What the Backup and Restore commands ("backupLibrary:",
    // "restoreLibrary:") work through; without one they are disabled.
    void setBackupAndRestoreHost(QUBackupAndRestoreHost* host) { backupAndRestoreHost_ = host; }
    QUBackupAndRestoreHost* backupAndRestoreHost() const { return backupAndRestoreHost_; }

    // The database did not exist when it was opened (or an import of an
    // older library on first launch failed).
    bool isBrandNewLibrary() const { return isBrandNewLibrary_; }
    void setBrandNewLibrary(bool brandNew) { isBrandNewLibrary_ = brandNew; }
    // "Quindle Library": the window shows no file name.
    static QString displayName();
    QString uuidString() const;
    QUuid uuid() const;

    UndoManager* undoManager() const { return undoManager_.get(); }
    QULibraryManagedObjectContext* libraryManagedObjectContext() const { return context_.get(); }
    UserInterface* userInterface() const { return userInterface_; }
    // What the library's model gets of this document; set on its context.
    LibraryDocumentServices* services() const { return services_.get(); }
    QUPersistentStoreCoordinator* persistentStoreCoordinator() const { return coordinator_.get(); }

    // Damage found while the library is open: by the check after opening,
    // or by SQLite refusing a save as damaged. The user is offered the
    // repair at once; saves pause from here on. The unsaved changes are
    // kept: in a recovery file beside the library first, then, once the
    // repair has put a repaired copy in place and the library has opened
    // again (through the backup-and-restore host), put into it and saved.
    bool isDamaged() const { return damaged_; }
    // A save of the library failed; true when the document took it over
    // (the file is damaged).
    bool libraryDidFailToSave(const Error& error);
    // Where this library's unsaved changes were written; empty when they
    // were not.
    QString recoveryFilePath() const { return recoveryFilePath_; }

    // Shows an error to the user (a critical alert with its texts).
    void presentError(const Error& error) const;
    static void presentError(UserInterface* userInterface, const Error& error);

    // The user's library root shelf and all of the user's own items.
    ManagedObject* library() const;
    QList<QUMedia*> media() const;

    // Helpers. The document owns them; adding one connects it. Their order
    // means nothing.
    void addHelper(LibraryDocumentHelper* helper);
    QList<LibraryDocumentHelper*> helpers() const;
    template <class T>
    T* helper() const
    {
        for (LibraryDocumentHelper* candidate : helpers()) {
            if (T* found = dynamic_cast<T*>(candidate))
                return found;
        }
        return nullptr;
    }
    // The helper whose action table holds `action`, or none.
    LibraryDocumentHelper* helperForAction(const QString& action) const;
    // Runs the action of the helper that answers it; false when none does.
    bool performAction(const QString& action, const QVariant& sender = {});
    // Whether an item sending `action` is enabled; nullopt when neither the
    // document nor any helper answers it.
    std::optional<bool> validateUserInterfaceItem(const QString& action) const;

    // Counts as edited only while the application quits, so that quitting
    // asks whether the document may close.
    bool isDocumentEdited() const { return applicationIsTerminating_; }
    void setApplicationIsTerminating(bool terminating) { applicationIsTerminating_ = terminating; }
    // Whether the document may close now; asks the user while a network
    // publish runs.
    bool canClose() const;
    // Saves what is pending, invalidates and drops every helper, then lets
    // go of the store (its worker threads and connections), so the database
    // file may be moved once this returns. Safe to call twice.
    void close();
    bool isClosed() const { return closed_; }

    // Scanned and typed codes. The text is read once into a ScannedCode
    // where it comes in; the functions taking a string read it and go on
    // with the code.
    void scannerSawString(const QString& string, const QString& countryCode = {});
    // The user's items that carry the number (or the UUID or object
    // identifier given as the code's text); empty for an empty code.
    QList<QUMedia*> mediaMatchingNumericIdentifierString(const QString& string) const;
    QList<QUMedia*> mediaMatchingScannedCode(const ScannedCode& code) const;
    // Stores a lookup job for the number, into the selected shelves, and
    // saves. A number whose check digit is wrong is not looked up: the user
    // is told why instead.
    void lookupNewUnknownMediumWithNumericIdentifierString(const QString& string, const QString& countryCode = {});
    void lookupNewUnknownMediumWithScannedCode(const ScannedCode& code, const QString& countryCode = {});
    // The shelves selected in the source list (none without one).
    QList<ManagedObject*> selectedShelves() const;
    // A scan, or a drop of item files, as if `shelves` were the selected
    // shelves (a link or file dropped on one shelf's row).
    void scannerSawStringOntoShelves(const QString& string, const QString& countryCode,
                                     const QList<ManagedObject*>& shelves);
    void dropFilesOntoShelves(const QStringList& paths, const QList<ManagedObject*>& shelves);
    // Selects the items in the item views and, when asked, reads the
    // title aloud.
    void selectMedia(const QList<QUMedia*>& media, bool readTitle);

    // Drops on the library window. A drag is taken (copy) when it carries
    // people, or files that are all text-like or item files of ours;
    // anything else is refused (ignore) as it enters.
    Qt::DropAction draggingEntered(const QMimeData* data) const;
    // Takes a drop: people become friends, item files select their items
    // (or look their numbers up), other files go to the importer. False
    // when the drop carries nothing the window takes.
    bool performDragOperation(const QMimeData* data);
    // The number an item file offers for a look-up; empty when the path is
    // no readable item file or it carries none.
    static QString numberInMetadataFile(const QString& path);
    // Whether a drag of these files is taken (all of them must be).
    static bool filesCanBeDropped(const QStringList& paths);
    // The files of a drop, in order.
    void dropFiles(const QStringList& paths);
    // People of the address book become friends (or stay the friends they
    // are); cards the address book does not have are left out.
    void addBorrowersWithAddressBookUniqueIDs(const QStringList& uniqueIds);

    // Says `text` aloud (the application speaks what the document says).
    void speak(const QString& text, const QString& voice = {});

signals:
    // A dropped file that is not one of the items' own files: the text
    // import takes it.
    void importFileDropped(const QString& path);
    // The document is closing: its library and store are still open.
    void aboutToClose();
    // The context's objects changed or were saved (after the helpers heard).
    void objectsDidChange(const ObjectChanges& changes);
    void didSave(const ObjectChanges& changes);
    // Something is to be said aloud for the user (the text, and the short
    // name of the voice, empty for the default one).
    void spoke(const QString& text, const QString& voice);
    // A scanned or typed number was refused, or could not be looked up:
    // `message` says why in plain words, for the window to show beside the
    // field the number came from. Without a window listening, a refusal
    // comes as an alert instead.
    void scanNotice(const QString& message);
    // The document closed.
    void closed();
    // The check after opening is done; `damaged` when it found damage.
    void libraryChecked(bool damaged);
    // The library window should show and come to the front.
    void showWindowsRequested();

private:
    // Tells the user why a scanned or typed number is not looked up.
    void tellAboutScan(const QString& message);
    void handleObjectsDidChange(const ObjectChanges& changes);
    void handleDidSave(const ObjectChanges& changes);
    bool addStore(Error* error);
    bool upgradeFile(const QString& path, Error* error);
    // Runs `work` on a worker while the user interface shows the heads-up
    // progress panel with `title` (indeterminate, no Cancel), and returns
    // when it has ended.
    void runShowingProgress(const QString& title, const std::function<void()>& work);
    bool moveFile(const QString& from, const QString& to) const;
    void reportUpgradeFailure(const Error& error) const;
    // Offers the ways forward for a library file found damaged on opening;
    // true when one worked and the store is open. Otherwise `error` is what
    // to tell the user (null when the user chose to quit).
    bool recoverDamagedFileAtOpening(const Error& described, Error* error);
    void damageFound(const QString& reason);
    void offerRepair(const QString& reason);
    // Writes the unsaved changes beside the library; the file's path, or
    // empty (with the reason logged) when they could not be written.
    QString keepUnsavedChanges(const LibraryUnsavedChanges& changes);
    void appendToScannerLog(const QString& string) const;
    void decideForSeveralMatches(const QList<QUMedia*>& matches, bool* readTitle);
    bool scanMedium(QUMedia* medium, const QList<ManagedObject*>& shelves);
    LibraryShelfSelection* shelfSelection() const;
    LibraryMediaSelection* mediaSelection() const;

    UserInterface* userInterface_;
    QUBackupAndRestoreHost* backupAndRestoreHost_ = nullptr;
    std::unique_ptr<UndoManager> undoManager_;
    std::unique_ptr<LibraryDocumentServices> services_;
    QString libraryFolder_;
    std::shared_ptr<const ManagedObjectModel> model_;
    QList<LibraryModelVersions::Version> versions_ = LibraryModelVersions::versions();
    FileMover fileMover_;
    std::unique_ptr<QUPersistentStoreCoordinator> coordinator_;
    std::unique_ptr<QULibraryManagedObjectContext> context_;
    std::vector<std::unique_ptr<LibraryDocumentHelper>> helpers_;
    LibraryFolderLock folderLock_;
    bool readOnly_ = false;
    RepairRunner repairRunner_;
    std::unique_ptr<LibraryQuickCheck> quickCheck_;
    bool damaged_ = false;
    QString recoveryFilePath_;
    mutable ManagedObject* library_ = nullptr;
    // While a drop on one row is scanned: the shelves that stand for the
    // selection.
    std::optional<QList<ManagedObject*>> shelvesInPlaceOfSelection_;
    bool isBrandNewLibrary_ = false;
    QVariantMap newLibraryMetadata_;
    bool hasLoadedNib_ = false;
    bool applicationIsTerminating_ = false;
    bool closed_ = false;
};
