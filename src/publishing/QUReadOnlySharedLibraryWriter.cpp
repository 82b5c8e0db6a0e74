#include "QUReadOnlySharedLibraryWriter.h"

#include "AddressBook.h"
#include "LibraryServices.h"
#include "LocalizedStrings.h"
#include "ManagedObjectContext.h"
#include "ParallelBzip2.h"
#include "PersistentStore.h"
#include "PersistentStoreCoordinator.h"
#include "Progress.h"
#include "PropertyList.h"
#include "QUAbstractAmazonAttributesHolderManagedObject.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "QUShelf.h"
#include "QUSmartShelf.h"
#include "SiteFileTree.h"
#include "SiteFolderWriter.h"
#include "UserDefaults.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHash>

#include <algorithm>

namespace {

// How many items are read with one query (and, from a read context, let
// go of together).
constexpr qsizetype DumpBatchSize = 512;

const qint64 SharedLibraryReferenceDateSeconds = 978307200;  // 2001-01-01 00:00:00 UTC

bool isPublishedItem(const ManagedObject* object)
{
    return object && object->entity() && object->entity()->isKindOfEntity(QUMediumEntityName)
        && !object->valueForKey(QUMediaPrivateCollectionAttributeKey).toBool();
}

// A failure to serialise what we built ourselves is our fault.
QByteArray compressedSharedLibraryFile(const QVariantMap& root)
{
    Error error;
    const std::optional<QByteArray> xml = PropertyList::writeXml(root, &error);
    if (!xml)
        throw std::logic_error(("PROGRAM ERROR: -_fileWrappedPropertyList -- the property list writer says "
                                + error.toString())
                                   .toStdString());
    return ParallelBzip2::compressed(*xml);
}

}  // namespace

QUReadOnlySharedLibraryWriter::QUReadOnlySharedLibraryWriter(LibraryServices* document) : document_(document) { }

QUReadOnlySharedLibraryWriter::Contents QUReadOnlySharedLibraryWriter::contentsOfShelves(
    const QList<QUShelf*>& shelves)
{
    Contents contents;
    QHash<ManagedObject*, QString> published;  // item -> UUID
    for (QUShelf* shelf : shelves) {
        if (!shelf || shelf->isDeleted())
            continue;
        QStringList shelfMedia;
        for (ManagedObject* item : shelf->media()) {
            if (!isPublishedItem(item))
                continue;
            auto found = published.find(item);
            if (found == published.end())
                found = published.insert(item, item->valueForKey(QUSharedLibraryItemUUIDStringKey).toString());
            shelfMedia.append(found.value());
        }
        const EntityDescription* entity = shelf->entity();
        const bool userShelf = entity->isKindOfEntity(QUSharedLibraryYourShelfEntityName);
        const bool smartShelf = entity->isKindOfEntity(QUSharedLibrarySmartShelfEntityName);
        if (!userShelf && !smartShelf)
            continue;
        QString name = shelf->name();
        if (name.isEmpty())
            name = QULocalizedString("untitled shelf");
        QVariantMap record{{QUSharedLibraryShelfNameKey, name},
                           {QUSharedLibraryShelfUUIDStringKey, shelf->uuidString()}};
        if (userShelf) {
            shelfMedia.sort();
            record.insert(QUSharedLibraryShelfMediaKey, shelfMedia);
        } else if (const auto* smart = dynamic_cast<const QUSmartShelf*>(shelf)) {
            const QString predicate = smart->predicateString();
            if (!predicate.isEmpty())
                record.insert(QUSharedLibraryShelfPredicateStringKey, predicate);
        }
        QVariantList list = contents.shelves.value(entity->name()).toList();
        list.append(record);
        contents.shelves.insert(entity->name(), list);
    }
    QList<std::pair<QString, ManagedObjectID>> ordered;
    ordered.reserve(published.size());
    for (auto it = published.cbegin(); it != published.cend(); ++it)
        ordered.append({it.value(), it.key()->objectID()});
    std::sort(ordered.begin(), ordered.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    contents.media.reserve(ordered.size());
    for (const auto& [uuid, id] : ordered)
        contents.media.append(id);
    return contents;
}

std::optional<QByteArray> QUReadOnlySharedLibraryWriter::dump(const Contents& contents, ManagedObjectContext& context,
                                                              bool releaseBatches, Progress* progress, Error* error)
{
    const auto fail = [error](const Error& failure) -> std::optional<QByteArray> {
        if (error)
            *error = failure;
        return std::nullopt;
    };
    if (progress)
        progress->setTotalUnitCount(contents.media.size() + 1);
    QHash<QString, QVariantList> mediaByType;
    for (qsizetype start = 0; start < contents.media.size(); start += DumpBatchSize) {
        if (progress && progress->isCancelled())
            return fail(SiteFolderWriter::cancelledError());
        const QList<ManagedObjectID> batch = contents.media.mid(start, DumpBatchSize);
        Error readFailure;
        if (!context.prefetchObjectsWithIDs(batch, &readFailure))
            return fail(readFailure);
        // The batch's covers with one query too.
        QList<ManagedObjectID> covers;
        for (const ManagedObjectID& id : batch) {
            const ManagedObject* item = context.objectRegisteredForID(id);
            if (item && !item->isFault() && item->entity()->relationshipNamed(
                    QUAbstractAmazonAttributesHolderCoverImageRelationshipKey)) {
                if (const ManagedObject* cover = item->toOne(QUAbstractAmazonAttributesHolderCoverImageRelationshipKey))
                    covers.append(cover->objectID());
            }
        }
        if (!covers.isEmpty() && !context.prefetchObjectsWithIDs(covers, &readFailure))
            return fail(readFailure);
        for (const ManagedObjectID& id : batch) {
            const auto* item = dynamic_cast<const QUMedia*>(context.objectRegisteredForID(id));
            // Deleted since, or made private since: not published.
            if (!item || item->isFault() || item->isDeleted() || !isPublishedItem(item))
                continue;
            mediaByType[item->valueForKey(QStringLiteral("type")).toString()].append(
                item->attributeDictionaryForPublishing());
        }
        if (releaseBatches)
            context.reset();
        if (progress)
            progress->addCompletedUnitCount(batch.size());
    }
    QVariantMap media;
    for (auto it = mediaByType.begin(); it != mediaByType.end(); ++it)
        media.insert(it.key(), std::move(it.value()));
    mediaByType.clear();
    const QVariantMap root{{QUSharedLibraryMediaKey, std::move(media)},
                           {QUSharedLibraryShelvesKey, contents.shelves}};
    if (progress && progress->isCancelled())
        return fail(SiteFolderWriter::cancelledError());
    QByteArray data = compressedSharedLibraryFile(root);
    if (progress)
        progress->addCompletedUnitCount(1);
    return data;
}

std::optional<QByteArray> QUReadOnlySharedLibraryWriter::dumpData(const Contents& contents,
                                                                  ManagedObjectContext& context, Progress* progress,
                                                                  Error* error)
{
    return dump(contents, context, false, progress, error);
}

std::optional<QByteArray> QUReadOnlySharedLibraryWriter::dumpDataFromStore(const Contents& contents,
                                                                           PersistentStoreCoordinator* coordinator,
                                                                           Progress* progress, Error* error)
{
    ManagedObjectContext context(coordinator, ManagedObjectContext::Connection::OwnReadConnection);
    return dump(contents, context, true, progress, error);
}

std::optional<QByteArray> QUReadOnlySharedLibraryWriter::fileWrapperForReadOnlySharedLibraryWithShelves(
    const QList<QUShelf*>& shelves, Progress* progress, Error* error) const
{
    QULibraryManagedObjectContext* context = document_ ? document_->libraryManagedObjectContext() : nullptr;
    if (!context) {
        if (error)
            *error = Error::make(SiteFolderWriter::ErrorDomain, SiteFolderWriter::WriteErrorCode,
                                 QULocalizedString("No library is open."));
        return std::nullopt;
    }
    return dumpData(contentsOfShelves(shelves), *context, progress, error);
}

double QUReadOnlySharedLibraryWriter::newestModificationTimeInterval(const QStringList& paths)
{
    double newest = DistantPastTimeIntervalSinceReferenceDate;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        if (!info.exists())
            continue;
        const QDateTime modified = info.lastModified();
        if (!modified.isValid())
            continue;
        const double interval =
            double(modified.toMSecsSinceEpoch()) / 1000.0 - double(SharedLibraryReferenceDateSeconds);
        newest = std::max(newest, interval);
    }
    return newest;
}

QVariantMap QUReadOnlySharedLibraryWriter::controlFileDictionary() const
{
    QULibraryManagedObjectContext* context = document_ ? document_->libraryManagedObjectContext() : nullptr;
    QVariantMap record{
        {QUReadOnlySharedLibraryUUIDStringKey, context ? context->uuidString() : QString()},
        {QUReadOnlySharedLibraryFileFormatVersionKey, double(QUReadOnlySharedLibraryFileFormatVersion)},
        {QUReadOnlySharedLibraryEarliestCompatibleFileFormatVersionKey,
         double(QUReadOnlySharedLibraryEarliestCompatibleFileFormatVersion)},
    };
    QStringList storeFiles;
    if (PersistentStoreCoordinator* coordinator = context ? context->persistentStoreCoordinator() : nullptr) {
        for (const PersistentStore* store : coordinator->persistentStores()) {
            if (!store || store->path().isEmpty())
                continue;
            // With a write-ahead log the main file changes only when the
            // log is copied back into it.
            storeFiles << store->path() << store->path() + QStringLiteral("-wal");
        }
    }
    record.insert(QUReadOnlySharedLibraryLastModificationTimeIntervalSinceReferenceDateKey,
                  newestModificationTimeInterval(storeFiles));

    AddressBook* book = document_ ? document_->addressBook() : nullptr;
    const std::optional<Person> me = book ? book->me() : std::nullopt;
    if (!me)
        return record;
    const QString libraryURL = me->urlWithLabel(QUAddressBookQuindleLibraryURLIdentifier);
    if (!libraryURL.isEmpty())
        record.insert(QUAddressBookQuindleLibraryURLIdentifier, libraryURL);
    const QVariant storedLevel = UserDefaults::standard().value(LibraryShouldPublishUserInformationIntegerLevelPreference);
    const qint64 level = storedLevel.isValid() ? storedLevel.toLongLong() : LibraryShouldPublishUserInformationDefaultLevel;
    const auto put = [&record](const QString& key, const QString& value) {
        if (!value.isEmpty())
            record.insert(key, value);
    };
    if (level > 0) {
        put(QUReadOnlySharedLibraryFirstNameKey, me->firstName);
        put(QUReadOnlySharedLibraryLastNameKey, me->lastName);
        put(QUReadOnlySharedLibraryNicknameKey, me->nickname);
    }
    if (level > 1) {
        if (const PostalAddress* address = me->primaryAddress()) {
            put(QUReadOnlySharedLibraryCityKey, address->city);
            put(QUReadOnlySharedLibraryStateKey, address->state);
            put(QUReadOnlySharedLibraryCountryCodeKey, address->countryCode);
        }
    }
    return record;
}

QByteArray QUReadOnlySharedLibraryWriter::fileWrapperForReadOnlySharedLibraryControlFile() const
{
    return compressedSharedLibraryFile(controlFileDictionary());
}

bool QUReadOnlySharedLibraryWriter::addFilesToSiteFileTree(SiteFileTree& tree, const QList<QUShelf*>& shelves,
                                                           Progress* progress, Error* error) const
{
    const std::optional<QByteArray> dumpFile = fileWrapperForReadOnlySharedLibraryWithShelves(shelves, progress, error);
    if (!dumpFile)
        return false;
    tree.addFile(readOnlySharedLibraryControlFileFilename(), fileWrapperForReadOnlySharedLibraryControlFile());
    tree.addFile(readOnlySharedLibraryFilename(), *dumpFile);
    return true;
}
