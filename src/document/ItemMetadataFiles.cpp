/*
 * Keeps a folder of binary property lists, one per item of a known medium type, in step with the
 * library. The plan methods read the managed objects and return a WriteBatch, which perform
 * carries out without touching those objects. noteChanges must run before a save, while the old
 * type can still be read; planUpdate or noteUnitSave then runs after it and uses up the stale
 * paths noted. Saves inside a unit gather in the unit lists until planUnitCommit or forgetUnit
 * empties them. A missing folder is the sign that all files must be written again.
 */
#include "ItemMetadataFiles.h"

#include "DocumentLogging.h"
#include "FetchRequest.h"
#include "Jpeg2000.h"
#include "LibraryDocumentMedia.h"
#include "LocalizedStrings.h"
#include "ManagedObjectContext.h"
#include "Progress.h"
#include "PropertyList.h"
#include "QUCoverImageManagedObject.h"
#include "QUMedia.h"
#include "SafeText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QtDebug>

namespace {

// The folder's name is the application's process name, which the
// importer and the preview generator look for.
const QString kProcessName = QStringLiteral("Quindle Library 2");
const QString kTypeKey = QStringLiteral("type");

QString stringOrEmpty(const QVariant& value)
{
    return value.isNull() ? QString() : value.toString();
}

// The text as the file takes it. Property lists cannot hold NUL, and a
// library written before text was kept clean may still have one: the
// character goes, not the item's whole file.
QString fileText(const QVariant& value)
{
    return SafeText::withoutControlCharacters(stringOrEmpty(value));
}

Error folderError(qint64 code, const QString& description, const QString& path, const QString& reason = {})
{
    Error error = Error::make(Error::CocoaErrorDomain, code, description, reason);
    error.setUserInfoValue(Error::FilePathErrorKey, path);
    return error;
}

void setError(Error* error, const Error& value)
{
    if (error)
        *error = value;
}

}  // namespace

// The part after the last dot doubles as the file extension, and isMetadataFilePath rebuilds the
// identifier from it, so each entry must keep the common prefix and an ending that begins with
// quindle2.
const QHash<QString, QString>& ItemMetadataFiles::mediaTypesToUTIs()
{
    static const QHash<QString, QString> table{
        {QUBookMediumType, QStringLiteral("com.brightkettle.quindle2book")},
        {QUMovieMediumType, QStringLiteral("com.brightkettle.quindle2movie")},
        {QUMusicMediumType, QStringLiteral("com.brightkettle.quindle2music")},
        {QUVideoGameMediumType, QStringLiteral("com.brightkettle.quindle2videogame")},
        {QUSoftwareMediumType, QStringLiteral("com.brightkettle.quindle2software")},
        {QUToolMediumType, QStringLiteral("com.brightkettle.quindle2tool")},
        {QUToyMediumType, QStringLiteral("com.brightkettle.quindle2toy")},
        // The gadget type's identifier keeps its older name.
        {QUGadgetMediumType, QStringLiteral("com.brightkettle.quindle2electronic")},
        {QUApparelMediumType, QStringLiteral("com.brightkettle.quindle2apparel")},
    };
    return table;
}

// An unknown type gives an empty string, which the methods below take to mean that the item has no
// file.
QString ItemMetadataFiles::utiForMediumType(const QString& type)
{
    if (type.isEmpty())
        return {};
    return mediaTypesToUTIs().value(type);
}

QString ItemMetadataFiles::metadataExtensionForMediumType(const QString& type)
{
    const QString uti = utiForMediumType(type);
    if (uti.isEmpty())
        return {};
    return uti.section(QLatin1Char('.'), -1);
}

// Goes by the name alone, without opening the file. An extension of just quindle2 passes the first
// test but matches no identifier.
bool ItemMetadataFiles::isMetadataFilePath(const QString& path)
{
    const QString extension = QFileInfo(path).suffix();
    if (!extension.startsWith(QStringLiteral("quindle2")))
        return false;
    const QString uti = QStringLiteral("com.brightkettle.") + extension;
    for (const QString& known : mediaTypesToUTIs()) {
        if (known == uti)
            return true;
    }
    return false;
}

QString ItemMetadataFiles::standardDirectory()
{
    QString caches = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (caches.isEmpty())
        caches = QDir::homePath() + QStringLiteral("/.cache");
    const QString path = caches + QStringLiteral("/Metadata/") + kProcessName;
    // Links along the way are resolved once the folder exists.
    const QString resolved = QFileInfo(path).canonicalFilePath();
    // canonicalFilePath() is empty for a path that does not exist, so before the folder is made
    // the unresolved path is returned.
    return resolved.isEmpty() ? QDir::cleanPath(path) : resolved;
}

ItemMetadataFiles::ItemMetadataFiles(QString directory) : directory_(std::move(directory)) { }

bool ItemMetadataFiles::directoryExists() const
{
    return QFileInfo(directory_).isDir();
}

// A null object or one that is no medium gives nullptr, as does a type without an identifier, so
// callers need no further test of the type.
const QUMedia* ItemMetadataFiles::mediumWithFile(const ManagedObject* object)
{
    const auto* medium = dynamic_cast<const QUMedia*>(object);
    if (!medium)
        return nullptr;
    return utiForMediumType(stringOrEmpty(medium->valueForKey(kTypeKey))).isEmpty() ? nullptr : medium;
}

// An empty result means no file, and callers check for it before they touch the disk. A slash in
// the UUID is refused because it would lead to another folder.
QString ItemMetadataFiles::pathForUUIDString(const QString& uuidString, const QString& mediumType) const
{
    const QString extension = metadataExtensionForMediumType(mediumType);
    // A file needs both halves of its name; a name of "." and an extension
    // would be shared by every item without a UUID.
    if (extension.isEmpty() || uuidString.isEmpty() || uuidString.contains(QLatin1Char('/')))
        return {};
    return directory_ + QLatin1Char('/') + uuidString + QLatin1Char('.') + extension;
}

QString ItemMetadataFiles::pathForMedium(const QUMedia& medium) const
{
    return pathForUUIDString(medium.uuidString(), stringOrEmpty(medium.valueForKey(kTypeKey)));
}

// The ISBN wins over the ASIN; one that is missing or blank is passed over.
QString ItemMetadataFiles::numericIdentifierInDictionary(const QVariantMap& dictionary)
{
    for (const QString& key : {QUQuickLookISBNStringKey, QUQuickLookAmazonASINStringKey}) {
        const QString number = dictionary.value(key).toString().trimmed();
        if (!number.isEmpty())
            return number;
    }
    return {};
}

// Builds what the file holds as plain values, so the result can be written later without the item.
// The UUID, creators and description keys are present even when their text is empty; the ASIN and
// ISBN keys are added only for values that are not null.
QVariantMap ItemMetadataFiles::dictionaryForMedium(const QUMedia& medium, const QImage& cover)
{
    QVariantMap dictionary;
    dictionary.insert(QUQuickLookUUIDStringKey, fileText(medium.uuidString()));
    QString title = fileText(medium.valueForKey(QStringLiteral("bestKnownTitle")));
    // Tested after cleaning, so a title that held nothing but removed characters gets the
    // substitute too.
    if (title.isEmpty())
        title = QULocalizedString("Untitled");
    dictionary.insert(QUQuickLookTitleStringKey, title);
    dictionary.insert(QUQuickLookCreatorsStringKey,
                      fileText(medium.valueForKey(QStringLiteral("creatorsCompositeString"))));
    dictionary.insert(QUQuickLookDescriptionStringKey, fileText(medium.primaryDescriptionString()));

    const QVariant asin = medium.valueForKey(QStringLiteral("asin"));
    if (!asin.isNull())
        dictionary.insert(QUQuickLookAmazonASINStringKey, fileText(asin));
    const QVariant isbn = medium.valueForKey(QStringLiteral("isbn"));
    if (!isbn.isNull())
        dictionary.insert(QUQuickLookISBNStringKey, fileText(isbn));

    insertCover(dictionary, cover);
    if (const ManagedObject* coverImage = medium.toOne(QUAbstractAmazonAttributesHolderCoverImageRelationshipKey)) {
        const QString url = fileText(coverImage->valueForKey(QUCoverImageLargeImageURLAttributeKey));
        if (!url.isEmpty())
            dictionary.insert(QUQuickLookCoverImageURLStringKey, url);
    }
    return dictionary;
}

// A cover that cannot be encoded costs only the cover: the failure is logged and the dictionary
// stays usable.
void ItemMetadataFiles::insertCover(QVariantMap& dictionary, const QImage& cover)
{
    if (cover.isNull())
        return;
    Error error;
    if (std::optional<QByteArray> data = Jpeg2000::encodeLossless(cover, &error))
        dictionary.insert(QUQuickLookCoverImageDataKey, *data);
    else
        qCWarning(lcDocument).noquote() << "An item's metadata file is written without its cover:"
                                        << error.plainDescription();
}

std::optional<QByteArray> ItemMetadataFiles::dataForMedium(const QUMedia& medium, const QImage& cover, Error* error)
{
    return PropertyList::writeBinary(dictionaryForMedium(medium, cover), error);
}

// Writes one file directly, outside any batch. An item without a path is an error here, whereas
// perform passes over it.
bool ItemMetadataFiles::writeMedium(const QUMedia& medium, Error* error)
{
    const QString path = pathForMedium(medium);
    if (path.isEmpty()) {
        setError(error,
                 Error::make(Error::CocoaErrorDomain, Error::FileWriteUnknownError,
                             QULocalizedString("This item has no metadata file.")));
        return false;
    }
    if (!directoryExists() && !createDirectory(error))
        return false;
    // The files are rebuilt from the library whenever they are missing, so
    // they need not reach the disk before the next one is written.
    if (!PropertyList::writeFile(path, dictionaryForMedium(medium), PropertyList::Format::Binary, error,
                                 PropertyList::Durability::Cache))
        return false;
    ++filesWritten_;
    return true;
}

// A failure is logged and returned, but the batch methods go on with the next file, so one bad
// file does not end a batch.
bool ItemMetadataFiles::writeDictionary(const QString& path, const QVariantMap& dictionary)
{
    Error error;
    // The files are rebuilt from the library whenever they are missing, so
    // they need not reach the disk before the next one is written.
    if (PropertyList::writeFile(path, dictionary, PropertyList::Format::Binary, &error,
                                PropertyList::Durability::Cache)) {
        ++filesWritten_;
        return true;
    }
    qCWarning(lcDocument).noquote() << "An item's metadata file could not be written:" << error.plainDescription();
    return false;
}

// Unlike the folder's own files, this one goes to the caller's path, may carry a cover, does not
// ask for Cache durability and is not counted in filesWritten_.
bool ItemMetadataFiles::writeBookmark(const QUMedia& medium, const QString& path, const QImage& cover, Error* error)
{
    if (path.isEmpty())
        return false;
    return PropertyList::writeFile(path, dictionaryForMedium(medium, cover), PropertyList::Format::Binary, error);
}

// A file that is already gone is no error, so removals may name files that were never written.
void ItemMetadataFiles::removeFile(const QString& path)
{
    if (!path.isEmpty())
        QFile::remove(path);
}

bool ItemMetadataFiles::removeDirectory(Error* error) const
{
    const QFileInfo info(directory_);
    // exists() follows links and is false for a link whose target is gone, so the link itself is
    // asked about as well.
    if (!info.exists() && !info.isSymLink())
        return true;
    bool removed = false;
    // A link is removed itself; emptying it recursively would delete files in the folder it points
    // to.
    if (info.isDir() && !info.isSymLink())
        removed = QDir(directory_).removeRecursively();
    else
        removed = QFile::remove(directory_);
    if (!removed) {
        setError(error,
                 folderError(Error::FileWriteNoPermissionError,
                             QULocalizedString("The metadata folder could not be removed."), directory_));
        return false;
    }
    return true;
}

bool ItemMetadataFiles::createDirectory(Error* error) const
{
    if (QFileInfo(directory_).isDir())
        return true;
    if (!QDir().mkpath(directory_)) {
        setError(error,
                 folderError(Error::FileWriteUnknownError,
                             QULocalizedString("The metadata folder could not be created."), directory_));
        return false;
    }
    // Only a folder made here is restricted to its owner; one that was there before keeps its
    // permissions.
    QFile::setPermissions(directory_, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return true;
}

// Must run before the save, because it asks for the committed type, which the save replaces. An
// item saved as a book and changed to a movie is noted with its path ending in quindle2book. A
// saved type without a file gives an empty path and is not noted.
void ItemMetadataFiles::noteChanges(const ObjectChanges& changes)
{
    for (ManagedObject* object : changes.updated) {
        const auto* medium = dynamic_cast<const QUMedia*>(object);
        if (!medium || !medium->changedValues().contains(kTypeKey))
            continue;
        const QString uuid = medium->uuidString();
        if (staleFiles_.contains(uuid))
            continue;  // the saved type is still the one noted first
        const QString saved = stringOrEmpty(medium->committedValuesForKeys({kTypeKey}).value(kTypeKey));
        const QString path = pathForUUIDString(uuid, saved);
        if (!path.isEmpty())
            staleFiles_.insert(uuid, path);
    }
}

ItemMetadataFiles::WriteBatch ItemMetadataFiles::planUpdate(const ObjectChanges& saved,
                                                            const std::function<QList<const QUMedia*>()>& allMedia,
                                                            bool rebuildQueued)
{
    // With the folder gone, writing the saved changes alone would leave the other items without
    // files, so the whole library is planned, and allMedia is called only then. A queued rebuild
    // makes the folder itself, so its absence does not count in that case.
    if (!rebuildQueued && !directoryExists()) {
        staleFiles_.clear();
        return planRewrite(allMedia ? allMedia() : QList<const QUMedia*>());
    }

    WriteBatch batch;
    QSet<const QUMedia*> seen;
    for (const QList<ManagedObject*>* list : {&saved.inserted, &saved.updated}) {
        for (ManagedObject* object : *list) {
            const QUMedia* medium = mediumWithFile(object);
            if (medium && !seen.contains(medium)) {
                seen.insert(medium);
                batch.files.append({pathForMedium(*medium), dictionaryForMedium(*medium)});
            }
        }
    }
    batch.removals = removalsAfterSave(saved);
    return batch;
}

// Uses up entries of staleFiles_, so it is to be called once for each save, after noteChanges has
// seen the changes.
QStringList ItemMetadataFiles::removalsAfterSave(const ObjectChanges& saved)
{
    QStringList removals;
    for (ManagedObject* object : saved.deleted) {
        if (const QUMedia* medium = mediumWithFile(object))
            removals.append(pathForMedium(*medium));
    }
    // Files under a type an item no longer has: the item was given another
    // type (its new file is written with the others), or deleted after the
    // change.
    if (staleFiles_.isEmpty())
        return removals;
    const QSet<ManagedObject*> deleted(saved.deleted.cbegin(), saved.deleted.cend());
    for (const QList<ManagedObject*>* list : {&saved.inserted, &saved.updated, &saved.deleted}) {
        for (ManagedObject* object : *list) {
            // A plain cast and not mediumWithFile: an item changed to a type without a file still
            // has its old one to remove.
            const auto* medium = dynamic_cast<const QUMedia*>(object);
            if (!medium)
                continue;
            const QString stale = staleFiles_.take(medium->uuidString());
            if (stale.isEmpty())
                continue;
            // For a deleted item nothing is current, so its stale file goes as well as the one
            // listed above. An item whose type was changed and changed back before the save has
            // stale equal to current and keeps its file.
            const QString current = deleted.contains(object) ? QString() : pathForMedium(*medium);
            if (stale != current)
                removals.append(stale);
        }
    }
    return removals;
}

void ItemMetadataFiles::noteUnitSave(const ObjectChanges& saved)
{
    // Only identifiers wait: the items are read from the store once the
    // unit has committed, as they are then. Whether one gets a file is
    // decided there too, by the type it was kept with.
    for (const QList<ManagedObject*>* list : {&saved.inserted, &saved.updated}) {
        for (ManagedObject* object : *list) {
            if (!dynamic_cast<const QUMedia*>(object))
                continue;
            const ManagedObjectID id = object->objectID();
            // An item saved several times in the unit is written once; the set answers the
            // question and the list keeps the order.
            if (!unitWritten_.contains(id)) {
                unitWritten_.insert(id);
                unitWrites_.append(id);
            }
        }
    }
    // Worked out at each save, since the deleted objects and the stale paths belong to that save.
    unitRemovals_.append(removalsAfterSave(saved));
}

ItemMetadataFiles::WriteBatch ItemMetadataFiles::planUnitCommit(PersistentStoreCoordinator* store,
                                                                const ManagedObjectID& library)
{
    WriteBatch batch;
    if (store) {
        batch.store = store;
        batch.library = library;
        batch.storedIDs = std::exchange(unitWrites_, {});
        batch.storedItems = batch.storedIDs.size();
    }
    // Written first, removed after: the file of an item the unit deleted
    // again is not written (the item is not stored), and goes if it was
    // there before.
    batch.removals = std::exchange(unitRemovals_, {});
    // Also clears the set of identifiers, and the waiting writes when there was no store to read
    // them from; such a batch only removes.
    forgetUnit();
    return batch;
}

void ItemMetadataFiles::forgetUnit()
{
    unitWrites_.clear();
    unitWritten_.clear();
    unitRemovals_.clear();
}

// The rebuild flag makes perform delete the folder first, so no old file outlives it and the stale
// paths can be dropped. The dictionaries of all items stay in memory until the batch is done,
// which planRewriteFromStore avoids.
ItemMetadataFiles::WriteBatch ItemMetadataFiles::planRewrite(const QList<const QUMedia*>& media)
{
    staleFiles_.clear();
    WriteBatch batch;
    batch.rebuild = true;
    batch.files.reserve(media.size());
    for (const QUMedia* medium : media) {
        if (mediumWithFile(medium))
            batch.files.append({pathForMedium(*medium), dictionaryForMedium(*medium)});
    }
    return batch;
}

// Takes the item count for the progress only; the identifiers are fetched when the batch runs.
ItemMetadataFiles::WriteBatch ItemMetadataFiles::planRewriteFromStore(PersistentStoreCoordinator* store,
                                                                      const ManagedObjectID& library,
                                                                      qsizetype itemCount)
{
    staleFiles_.clear();
    WriteBatch batch;
    batch.rebuild = true;
    batch.store = store;
    batch.library = library;
    batch.storedItems = itemCount;
    return batch;
}

// Reads the items in slices and writes the files of one slice before loading the next, so the
// context holds one slice of objects at a time. 600 identifiers make slices of 256, 256 and 88.
ItemMetadataFiles::Outcome ItemMetadataFiles::performFromStore(const WriteBatch& batch,
                                                               const std::function<bool()>& cancelled,
                                                               const std::function<void()>& stepDone, Error* error)
{
    const auto failed = [error](const Error& failure) {
        setError(error, failure);
        return Outcome::Failed;
    };
    // A context of this batch's own: its objects go with each few hundred.
    ManagedObjectContext context(batch.store, ManagedObjectContext::Connection::OwnReadConnection);
    Error failure;
    const ManagedObject* library =
        batch.library.isNull() ? nullptr : context.existingObjectWithID(batch.library, &failure);
    // A library that was named but cannot be found ends the batch; a null identifier means that
    // none was named.
    if (!batch.library.isNull() && !library)
        return failed(failure);
    const QList<ManagedObjectID> ids =
        batch.rebuild ? context.fetchObjectIDs(FetchRequest(QUMediumEntityName), &failure) : batch.storedIDs;
    // The error is tested and not the list, because an empty list is a valid answer.
    if (failure)
        return failed(failure);
    constexpr qsizetype kBatch = 256;
    for (qsizetype from = 0; from < ids.size(); from += kBatch) {
        const QList<ManagedObjectID> some = ids.mid(from, kBatch);
        if (!context.prefetchObjectsWithIDs(some, &failure))
            return failed(failure);
        for (const ManagedObjectID& id : some) {
            if (cancelled())
                return Outcome::Cancelled;
            // No error is asked for: an item that is no longer in the store is skipped. Items
            // skipped here do not count as steps.
            const auto* medium = dynamic_cast<const QUMedia*>(context.existingObjectWithID(id));
            if (!medium || !LibraryDocumentMedia::isMediumOfLibrary(medium, library) || !mediumWithFile(medium))
                continue;
            const QString path = pathForMedium(*medium);
            if (!path.isEmpty())
                writeDictionary(path, dictionaryForMedium(*medium));
            stepDone();
        }
        // Drops the slice and with it the object that library points to, so library must be read
        // again before it is used.
        context.reset();
        // The library's root, read again in the next few hundred.
        if (!batch.library.isNull() && !(library = context.existingObjectWithID(batch.library, &failure)))
            return failed(failure);
    }
    return Outcome::Done;
}

// Runs a batch in a fixed order: rebuild the folder if asked, write from the store, write the
// ready dictionaries, then remove. progress may be null, and the batch then cannot be cancelled.
ItemMetadataFiles::Outcome ItemMetadataFiles::perform(const WriteBatch& batch, Progress* progress, Error* error)
{
    if (progress) {
        progress->setTotalUnitCount(batch.stepCount());
        progress->setCompletedUnitCount(0);
    }
    // Asking has an effect: for a cancelled batch it deletes the folder, so whoever gets true must
    // return without writing more.
    auto cancelled = [&] {
        if (!progress || !progress->isCancelled())
            return false;
        // Some files were written and some not: a folder that is not there
        // is rebuilt whole by the next save, one that is short of files
        // would stay so.
        Error ignored;
        if (!removeDirectory(&ignored))
            qCWarning(lcDocument).noquote()
                << "A cancelled metadata folder could not be removed:" << ignored.plainDescription();
        return true;
    };
    if (cancelled())
        return Outcome::Cancelled;
    if (batch.rebuild && (!removeDirectory(error) || !createDirectory(error)))
        return Outcome::Failed;
    // A batch of removals alone does not make the folder, because planUpdate would then find it
    // and no longer plan a full rewrite.
    if ((!batch.files.isEmpty() || batch.storedItems > 0) && !directoryExists() && !createDirectory(error))
        return Outcome::Failed;
    // Shared by the loops below, so the count carries on from one to the next.
    qint64 done = 0;
    if (batch.store) {
        const Outcome outcome = performFromStore(batch, cancelled, [&] {
            // The fetch may find more items than were counted at planning; min keeps the reported
            // count within the total.
            if (progress)
                progress->setCompletedUnitCount(std::min(++done, qint64(batch.stepCount())));
        }, error);
        if (outcome != Outcome::Done)
            return outcome;
    }
    for (const auto& [path, dictionary] : batch.files) {
        if (cancelled())
            return Outcome::Cancelled;
        if (!path.isEmpty())
            writeDictionary(path, dictionary);
        if (progress)
            progress->setCompletedUnitCount(++done);
    }
    for (const QString& path : batch.removals) {
        if (cancelled())
            return Outcome::Cancelled;
        removeFile(path);
        if (progress)
            progress->setCompletedUnitCount(++done);
    }
    return Outcome::Done;
}

// Plans and performs in one call. Without a progress it cannot be cancelled, so false means a
// failure.
bool ItemMetadataFiles::update(const ObjectChanges& saved, const std::function<QList<const QUMedia*>()>& allMedia,
                               Error* error)
{
    return perform(planUpdate(saved, allMedia), nullptr, error) == Outcome::Done;
}

bool ItemMetadataFiles::rewriteAll(const QList<const QUMedia*>& media, Error* error)
{
    return perform(planRewrite(media), nullptr, error) == Outcome::Done;
}
