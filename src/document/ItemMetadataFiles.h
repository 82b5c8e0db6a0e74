#pragma once

#include "Error.h"
#include "ManagedObjectID.h"
#include "ObjectChanges.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QList>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class ManagedObject;
class PersistentStoreCoordinator;
class Progress;
class QUMedia;

// The keys of an item metadata file (and of a bookmark file, its form with
// a cover). The desktop-search importer and the preview generator read
// them, so each key's value is its own name.
inline const QString QUQuickLookUUIDStringKey = QStringLiteral("QUQuickLookUUIDStringKey");
inline const QString QUQuickLookTitleStringKey = QStringLiteral("QUQuickLookTitleStringKey");
inline const QString QUQuickLookCreatorsStringKey = QStringLiteral("QUQuickLookCreatorsStringKey");
inline const QString QUQuickLookDescriptionStringKey = QStringLiteral("QUQuickLookDescriptionStringKey");
inline const QString QUQuickLookAmazonASINStringKey = QStringLiteral("QUQuickLookAmazonASINStringKey");
inline const QString QUQuickLookISBNStringKey = QStringLiteral("QUQuickLookISBNStringKey");
inline const QString QUQuickLookCoverImageURLStringKey = QStringLiteral("QUQuickLookCoverImageURLStringKey");
inline const QString QUQuickLookCoverImageDataKey = QStringLiteral("QUQuickLookCoverImageDataKey");

// One small binary property list per item of the user's library, named by
// the item's UUID with the extension of its medium type, kept in a folder
// of the user's caches for the desktop-search importer and the preview
// generator. The folder is all the state there is: a missing folder is
// rebuilt from the library by a full rewrite.
//
// Every file is replaced in one step (written under a unique temporary
// name in the same folder, then renamed), so a reader never sees half a
// file.
//
// The items are read on the main thread: planning a round of writes takes
// the files' contents from them as plain values (a WriteBatch). Carrying a
// batch out touches no item, so a long one runs on a worker; the batches
// of one folder must be carried out one at a time, in the order planned.
class ItemMetadataFiles {
public:
    // From this many files on, a save or a rewrite shows its progress.
    static constexpr int ProgressThreshold = 201;

    // One round of file work, planned from the items.
    struct WriteBatch {
        // The folder is removed and made anew before the files are written.
        bool rebuild = false;
        // Path → the file's dictionary.
        QList<std::pair<QString, QVariantMap>> files;
        QStringList removals;
        // Items read where the batch is carried out, a few hundred at a
        // time through a read context of its own, from the store as saved:
        // planning it reads no item, and no file's contents wait in memory.
        // A rebuild reads every item of `library`; any other batch the
        // items of `storedIDs` (those no longer stored are passed over).
        // `storedItems` is the count of items it expects, for the progress.
        PersistentStoreCoordinator* store = nullptr;
        ManagedObjectID library;
        QList<ManagedObjectID> storedIDs;
        qsizetype storedItems = 0;

        qsizetype stepCount() const { return files.size() + removals.size() + storedItems; }
        bool isEmpty() const { return !rebuild && stepCount() == 0; }
        bool showsProgress() const { return stepCount() >= ProgressThreshold; }
    };
    enum class Outcome { Done, Cancelled, Failed };

    // Medium type → type identifier, for the nine types that get a file.
    static const QHash<QString, QString>& mediaTypesToUTIs();
    // Nil (empty) for an empty type and for types that get no file.
    static QString utiForMediumType(const QString& type);
    // The file extension of a medium type: the last component of its type
    // identifier ("quindle2book"); empty when the type gets no file.
    static QString metadataExtensionForMediumType(const QString& type);
    // True when `path` names a metadata (or bookmark) file by its extension.
    static bool isMetadataFilePath(const QString& path);

    // "$XDG_CACHE_HOME/Metadata/<application name>".
    static QString standardDirectory();

    explicit ItemMetadataFiles(QString directory = standardDirectory());

    const QString& directory() const { return directory_; }
    bool directoryExists() const;

    // The item behind `object` when it gets a file: a library item whose
    // type has a type identifier. Null otherwise.
    static const QUMedia* mediumWithFile(const ManagedObject* object);
    // The item's file in the folder; empty when it gets none.
    QString pathForMedium(const QUMedia& medium) const;
    QString pathForUUIDString(const QString& uuidString, const QString& mediumType) const;

    // The file's dictionary. With a cover picture (bookmarks), the picture
    // as JPEG 2000 under QUQuickLookCoverImageDataKey, where the preview
    // generator looks for it; the cover's address, when it has one, under
    // QUQuickLookCoverImageURLStringKey.
    static QVariantMap dictionaryForMedium(const QUMedia& medium, const QImage& cover = {});
    // Adds the cover picture, as JPEG 2000, to a file's dictionary; nothing
    // for a null picture. Touches no item, so it may run on a worker.
    static void insertCover(QVariantMap& dictionary, const QImage& cover);
    // The number a file's dictionary offers for a look-up: its ISBN, else
    // its catalogue item number; empty with neither.
    static QString numericIdentifierInDictionary(const QVariantMap& dictionary);
    // The binary property list of that dictionary.
    static std::optional<QByteArray> dataForMedium(const QUMedia& medium, const QImage& cover = {},
                                                   Error* error = nullptr);

    // Writes the item's file (creating the folder when it is missing).
    // False, with the error, when the item gets no file or writing failed;
    // the file that was there stays as it was.
    bool writeMedium(const QUMedia& medium, Error* error = nullptr);
    // The bookmark form at a path of the caller's choice.
    static bool writeBookmark(const QUMedia& medium, const QString& path, const QImage& cover, Error* error = nullptr);
    // Removes a file, ignoring errors (a file already gone is fine).
    static void removeFile(const QString& path);

    // Removes the folder and everything in it; a folder already gone is
    // no error.
    bool removeDirectory(Error* error = nullptr) const;
    // Creates the folder (and its parents), readable by the user only.
    bool createDirectory(Error* error = nullptr) const;

    // Remembers, for items whose type changed, the file under the type
    // they were last saved with; the next update removes it. Called with
    // every change announcement of the context, before the save.
    void noteChanges(const ObjectChanges& changes);

    // After a save (main thread): the files of inserted and updated items
    // to write and those of deleted ones (and files left under an old type)
    // to remove. A missing folder is rebuilt from `allMedia()` instead,
    // unless `rebuildQueued`: a rebuild planned earlier and not carried
    // out yet makes it before this batch is carried out.
    WriteBatch planUpdate(const ObjectChanges& saved, const std::function<QList<const QUMedia*>()>& allMedia,
                          bool rebuildQueued = false);
    // The saves of a long unit of work (an import) may yet be rolled back,
    // and a file must not stand for an item the library never kept: their
    // files wait for the unit's end. noteUnitSave() (main thread, after
    // each of its saves) remembers which items to write and which files to
    // remove; once the unit has committed, planUnitCommit() makes the
    // batch, which reads the items back from `store`; after a rollback,
    // forgetUnit() drops it all and no file is touched.
    void noteUnitSave(const ObjectChanges& saved);
    bool hasUnitChanges() const { return !unitWrites_.isEmpty() || !unitRemovals_.isEmpty(); }
    WriteBatch planUnitCommit(PersistentStoreCoordinator* store, const ManagedObjectID& library);
    void forgetUnit();

    // Removing the folder and writing every one of `media` that gets a file.
    WriteBatch planRewrite(const QList<const QUMedia*>& media);
    // The same for every item of `library` as `store` holds it, read where
    // the batch is carried out; `itemCount` items are expected.
    WriteBatch planRewriteFromStore(PersistentStoreCoordinator* store, const ManagedObjectID& library,
                                    qsizetype itemCount);

    // Carries a batch out, on any thread. Failures to write single files
    // are logged; the others are still written. `progress` (optional)
    // counts the steps, and cancelling it stops the work before the next
    // step: the folder is then removed, so that the next save rebuilds it
    // whole rather than leave it short of files. Failed, with the error,
    // only when a rebuild could not make the folder.
    Outcome perform(const WriteBatch& batch, Progress* progress = nullptr, Error* error = nullptr);

    // Plans and carries out at once, on the main thread.
    bool update(const ObjectChanges& saved, const std::function<QList<const QUMedia*>()>& allMedia,
                Error* error = nullptr);
    bool rewriteAll(const QList<const QUMedia*>& media, Error* error = nullptr);

    // Files written (or replaced) since this object was made.
    qint64 filesWritten() const { return filesWritten_.load(std::memory_order_relaxed); }

private:
    bool writeDictionary(const QString& path, const QVariantMap& dictionary);
    // Writes the files of a batch's stored items; `stepDone` after each.
    Outcome performFromStore(const WriteBatch& batch, const std::function<bool()>& cancelled,
                             const std::function<void()>& stepDone, Error* error);

    QString directory_;
    // The files that no longer fit among `touched` (saved or deleted):
    // those of deleted items and those left under a type an item no
    // longer has.
    QStringList removalsAfterSave(const ObjectChanges& saved);

    // UUID string → the file it had under the type it was last saved with.
    QHash<QString, QString> staleFiles_;
    // The saves of the long unit of work under way: the items saved, in
    // the order first saved, and the files to remove once it commits.
    QList<ManagedObjectID> unitWrites_;
    QSet<ManagedObjectID> unitWritten_;
    QStringList unitRemovals_;
    std::atomic<qint64> filesWritten_{0};
};
