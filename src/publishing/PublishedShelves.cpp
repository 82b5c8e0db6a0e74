/*
 * Turns shelves into plain records and then into ordered lists of published items and the shared
 * library's contents. take() copies identifiers, names and orders out of the shelf objects; read()
 * loads each distinct item once, in batches that several threads may share, and copies out the
 * values the orders compare. Sorting and building the contents then work on those copies alone,
 * after every reader has finished. Two further helpers load a batch of items with covers and
 * pictures, and turn them back into faults.
 */
#include "PublishedShelves.h"

#include "EntityDescription.h"
#include "KeyValueCoding.h"
#include "LocalizedStrings.h"
#include "ManagedObject.h"
#include "ManagedObjectContext.h"
#include "Progress.h"
#include "QUAbstractAmazonAttributesHolderManagedObject.h"
#include "QUCoverImageManagedObject.h"
#include "QUMedia.h"
#include "QUReadOnlySharedLibraryFormat.h"
#include "QUShelf.h"
#include "QUSmartShelf.h"
#include "SiteFolderWriter.h"

#include <QHash>
#include <QSet>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Items read with one query (and, from a read context, let go of
// together).
constexpr qsizetype BatchSize = 512;

// An item as read: whether it is published, its UUID, and the values the
// shelves' orders compare, taken while the item was loaded, so that the
// item itself is let go of long before the shelves are sorted.
class ReadItem : public KeyValueCoding {
public:
    // A plain key is looked up like a path, since the values are noted under the full key path of
    // a sort descriptor.
    QVariant valueForKey(const QString& key) const override { return valueForKeyPath(key); }
    QVariant valueForKeyPath(const QString& keyPath) const override
    {
        // Paths are compared as whole text, not walked step by step. A path that was not noted
        // gives an invalid value.
        for (const auto& [path, value] : values) {
            if (path == keyPath)
                return value;
        }
        return {};
    }

    ManagedObjectID id;
    // Stays false for an item that is gone, deleted or private; its UUID and values are then never
    // filled in.
    bool published = false;
    QString uuid;
    std::vector<std::pair<QString, QVariant>> values;
};

}  // namespace

bool PublishedShelves::isPublishedItem(const ManagedObject* object)
{
    // The fault check comes before any value is asked for: an item the prefetch could not load is
    // turned down here instead of being read on its own.
    return object && !object->isFault() && !object->isDeleted() && object->entity()
        && object->entity()->isKindOfEntity(QUMediumEntityName)
        && !object->valueForKey(QUMediaPrivateCollectionAttributeKey).toBool();
}

namespace {

// The item's cover record when the item is loaded and has one; the cover
// itself may still be a fault (nothing is read).
ManagedObject* coverOf(const ManagedObject* item)
{
    if (!item || item->isFault()
        || !item->entity()->relationshipNamed(QUAbstractAmazonAttributesHolderCoverImageRelationshipKey))
        return nullptr;
    return item->toOne(QUAbstractAmazonAttributesHolderCoverImageRelationshipKey);
}

// The record holding the cover's picture when the cover is loaded.
ManagedObject* pictureRecordOf(const ManagedObject* cover)
{
    if (!cover || cover->isFault() || !cover->entity()->relationshipNamed(QUCoverImageLazyCoverImageDataRelationshipKey))
        return nullptr;
    return cover->toOne(QUCoverImageLazyCoverImageDataRelationshipKey);
}

}  // namespace

bool PublishedShelves::prefetchItemsAndCovers(ManagedObjectContext& context, const QList<ManagedObjectID>& batch,
                                              Error* error)
{
    // Items, then their covers, then the covers' pictures: each kind with
    // one query for the batch, where reading them one by one as the pages
    // ask would cost a query per item for each.
    if (!context.prefetchObjectsWithIDs(batch, error))
        return false;
    // Covers can be found only now, because coverOf() answers null while an item is still a fault.
    // The pictures below depend on the loaded covers in the same way.
    QList<ManagedObjectID> covers;
    covers.reserve(batch.size());
    for (const ManagedObjectID& id : batch) {
        if (const ManagedObject* cover = coverOf(context.objectRegisteredForID(id)))
            covers.append(cover->objectID());
    }
    // No covers is a success with nothing more to read, not a failure.
    if (covers.isEmpty())
        return true;
    if (!context.prefetchObjectsWithIDs(covers, error))
        return false;
    QList<ManagedObjectID> pictures;
    pictures.reserve(covers.size());
    for (const ManagedObjectID& id : std::as_const(covers)) {
        if (const ManagedObject* picture = pictureRecordOf(context.objectRegisteredForID(id)))
            pictures.append(picture->objectID());
    }
    return pictures.isEmpty() || context.prefetchObjectsWithIDs(pictures, error);
}

void PublishedShelves::releaseItemsAndCovers(ManagedObjectContext& context, const QList<ManagedObjectID>& batch)
{
    for (const ManagedObjectID& id : batch) {
        // All three pointers are fetched before anything is refreshed: once the item is a fault,
        // coverOf() would no longer find its cover, nor pictureRecordOf() the picture of a cover
        // that is a fault.
        ManagedObject* item = context.objectRegisteredForID(id);
        ManagedObject* cover = coverOf(item);
        ManagedObject* picture = pictureRecordOf(cover);
        for (ManagedObject* object : {picture, cover, item}) {
            if (object && !object->isFault() && !object->hasChanges())
                context.refreshObject(object, false);
        }
    }
}

QList<PublishedShelves::Shelf> PublishedShelves::take(const QList<QUShelf*>& shelves)
{
    QList<Shelf> taken;
    for (QUShelf* shelf : shelves) {
        if (!shelf || shelf->isDeleted())
            continue;
        Shelf record;
        record.name = shelf->name();
        if (record.name.isEmpty())
            record.name = QULocalizedString("untitled shelf");
        record.uuid = shelf->uuidString();
        const EntityDescription* entity = shelf->entity();
        record.entityName = entity->name();
        record.userShelf = entity->isKindOfEntity(QUSharedLibraryYourShelfEntityName);
        // At most one of the two flags is set, with the user shelf going first; read() relies on
        // this when it chooses what a record holds.
        record.smartShelf = !record.userShelf && entity->isKindOfEntity(QUSharedLibrarySmartShelfEntityName);
        // Decided by the object's class, not by the flag above, so a predicate may be noted for a
        // shelf that gets no record in read().
        if (const auto* smart = dynamic_cast<const QUSmartShelf*>(shelf))
            record.predicate = smart->predicateString();
        record.order = shelf->fullyQualifiedMediaSortDescriptors();
        // A set has no order of its own; read() sorts the members once their values are known.
        const QSet<ManagedObject*> items = shelf->media();
        record.members.reserve(items.size());
        for (const ManagedObject* item : items) {
            if (item && !item->isDeleted())
                record.members.append(item->objectID());
        }
        taken.append(std::move(record));
    }
    return taken;
}

std::optional<PublishedShelves::Published> PublishedShelves::read(const QList<Shelf>& shelves,
                                                                  ManagedObjectContext& context, bool releaseBatches,
                                                                  Progress* progress, Error* error)
{
    const auto fail = [error](const Error& failure) -> std::optional<Published> {
        if (error)
            *error = failure;
        return std::nullopt;
    };
    // Every item once, and every key path an order compares.
    QHash<ManagedObjectID, qsizetype> indexOfItem;
    // Each distinct item has one element here, and `indexOfItem` gives its place. Shelves holding
    // A, B and B, C have four memberships but three items, at 0, 1 and 2. Once the loop below is
    // done the vector no longer grows, so the readers may write to its elements and the sorting
    // may keep pointers to them.
    std::vector<ReadItem> items;
    QStringList keyPaths;
    qsizetype memberships = 0;
    for (const Shelf& shelf : shelves)
        memberships += shelf.members.size();
    indexOfItem.reserve(memberships);
    items.reserve(size_t(memberships));
    for (const Shelf& shelf : shelves) {
        for (const SortDescriptor& descriptor : shelf.order) {
            if (!keyPaths.contains(descriptor.keyPath()))
                keyPaths.append(descriptor.keyPath());
        }
        for (const ManagedObjectID& id : shelf.members) {
            if (indexOfItem.contains(id))
                continue;
            indexOfItem.insert(id, qsizetype(items.size()));
            items.emplace_back();
            items.back().id = id;
        }
    }

    // Reads the items of batches `first`, `first + step`, ... through
    // `reader`; the error of the first that failed.
    const qsizetype count = qsizetype(items.size());
    // The batches are dealt out in turn, so that no two readers write to the same item and the
    // vector needs no lock. With `first` 1 and `step` 3 a reader takes the items from 512, 2048,
    // 3584 and so on, up to 512 at each start.
    const auto readBatches = [&](ManagedObjectContext& reader, qsizetype first, qsizetype step,
                                 const std::atomic<bool>& stop) -> std::optional<Error> {
        for (qsizetype start = first * BatchSize; start < count && !stop; start += step * BatchSize) {
            // Cancelling is looked at between batches, so a batch already begun is finished first.
            if (progress && progress->isCancelled())
                return SiteFolderWriter::cancelledError();
            const qsizetype end = std::min(start + BatchSize, count);
            QList<ManagedObjectID> batch;
            batch.reserve(end - start);
            // The main context keeps what it had loaded and no more.
            QList<ManagedObjectID> unloaded;
            for (qsizetype i = start; i < end; ++i) {
                batch.append(items[size_t(i)].id);
                // Noted before the prefetch, after which the items it loaded could no longer be
                // told from those that were loaded already.
                if (!releaseBatches) {
                    const ManagedObject* known = reader.objectRegisteredForID(items[size_t(i)].id);
                    if (!known || known->isFault())
                        unloaded.append(items[size_t(i)].id);
                }
            }
            Error readFailure;
            if (!reader.prefetchObjectsWithIDs(batch, &readFailure))
                return readFailure;
            for (qsizetype i = start; i < end; ++i) {
                ReadItem& item = items[size_t(i)];
                const ManagedObject* object = reader.objectRegisteredForID(item.id);
                if (!isPublishedItem(object))
                    continue;
                item.published = true;
                item.uuid = object->valueForKey(QUSharedLibraryItemUUIDStringKey).toString();
                // The values are copied now because the objects are let go of at the end of the
                // batch. Every key path of every shelf is noted, as one item may be sorted by
                // several shelves' orders.
                item.values.reserve(size_t(keyPaths.size()));
                for (const QString& keyPath : std::as_const(keyPaths))
                    item.values.emplace_back(keyPath, object->valueForKeyPath(keyPath));
            }
            if (releaseBatches) {
                reader.reset();
            } else {
                for (const ManagedObjectID& id : std::as_const(unloaded)) {
                    if (ManagedObject* object = reader.objectRegisteredForID(id))
                        reader.refreshObject(object, true);
                }
            }
        }
        return std::nullopt;
    };
    // A read context of a worker is joined by a few more of the same
    // kind, each reading every so many batches into items of their own.
    const qsizetype batches = (count + BatchSize - 1) / BatchSize;
    // No more helpers than batches beyond the first, at most three, and at most half the cores.
    // 1300 items make 3 batches, so with 8 cores the 4 are cut to 2 helpers, and each of the three
    // readers gets one batch. No items give 0 batches and no helper.
    const qsizetype helpers = releaseBatches && context.persistentStoreCoordinator()
        ? std::clamp<qsizetype>(QThread::idealThreadCount() / 2, 0, std::clamp<qsizetype>(batches - 1, 0, 3))
        : 0;
    std::atomic<bool> stop{false};
    // One slot for each reader, made before the threads start, so that each writes only its own.
    std::vector<std::optional<Error>> failures(size_t(helpers + 1));
    std::vector<std::thread> readers;
    for (qsizetype h = 1; h <= helpers; ++h) {
        // `h` is copied because the loop changes it while the thread runs. The rest is held by
        // reference, which the joins below keep valid.
        readers.emplace_back([&, h] {
            // Made inside the thread, so that the context is created and used on the same one.
            ManagedObjectContext reader(context.persistentStoreCoordinator(),
                                        ManagedObjectContext::Connection::OwnReadConnection);
            failures[size_t(h)] = readBatches(reader, h, helpers + 1, stop);
            if (failures[size_t(h)])
                stop = true;
        });
    }
    // The calling thread reads the first share itself; without helpers the step is 1 and that
    // share is every batch.
    failures[0] = readBatches(context, 0, helpers + 1, stop);
    if (failures[0])
        stop = true;
    // Joined before any return, also after a failure, since the threads use this function's
    // locals. Only after this may the items and failures be read without a lock.
    for (std::thread& reader : readers)
        reader.join();
    // The lowest slot with a failure is reported, which need not be the one that failed first.
    // Readers that merely saw `stop` leave their slot empty.
    for (const std::optional<Error>& failure : failures) {
        if (failure)
            return fail(*failure);
    }
    // Catches a cancellation that came after the last check between batches.
    if (progress && progress->isCancelled())
        return fail(SiteFolderWriter::cancelledError());

    Published published;
    published.media.reserve(shelves.size());
    for (const Shelf& shelf : shelves) {
        QList<ReadItem*> shown;
        shown.reserve(shelf.members.size());
        for (const ManagedObjectID& id : shelf.members) {
            // The first loop gave every member an index. That matters, because value() answers 0
            // for an unknown identifier and would pick the first item.
            ReadItem& item = items[size_t(indexOfItem.value(id))];
            if (item.published)
                shown.append(&item);
        }
        // The UUID order is laid down first so that it decides between items the shelf's order
        // finds equal. This needs SortDescriptor::sort() to leave equal items in the order it
        // finds them.
        std::sort(shown.begin(), shown.end(), [](const ReadItem* a, const ReadItem* b) { return a->uuid < b->uuid; });
        SortDescriptor::sort(shown, shelf.order);
        QList<ManagedObjectID> ids;
        ids.reserve(shown.size());
        for (const ReadItem* item : std::as_const(shown))
            ids.append(item->id);
        // Appended before the check below, so that `media` has one entry for each shelf given, at
        // the same index, even when the list is empty or the shelf gets no record.
        published.media.append(std::move(ids));

        if (!shelf.userShelf && !shelf.smartShelf)
            continue;
        QVariantMap record{{QUSharedLibraryShelfNameKey, shelf.name}, {QUSharedLibraryShelfUUIDStringKey, shelf.uuid}};
        if (shelf.userShelf) {
            QStringList uuids;
            uuids.reserve(shown.size());
            for (const ReadItem* item : std::as_const(shown)) {
                // An item without a UUID still shows in `media`, but neither a shelf record nor
                // the dump can name it.
                if (!item->uuid.isEmpty())
                    uuids.append(item->uuid);
            }
            // The record lists UUIDs in their own order, not the shelf's, so that re-sorting a
            // shelf leaves its record unchanged.
            uuids.sort();
            record.insert(QUSharedLibraryShelfMediaKey, uuids);
        } else if (!shelf.predicate.isEmpty()) {
            record.insert(QUSharedLibraryShelfPredicateStringKey, shelf.predicate);
        }
        // The list is copied out of its variant, extended and stored back. Records under one
        // entity name thus keep the order in which the shelves were given.
        QVariantList list = published.contents.shelves.value(shelf.entityName).toList();
        list.append(record);
        published.contents.shelves.insert(shelf.entityName, list);
    }

    // Every published item once, ordered by UUID so that an unchanged
    // library gives the same dump.
    std::vector<const ReadItem*> dumped;
    dumped.reserve(items.size());
    // `items` holds an item once however many shelves show it, so no further check for duplicates
    // is needed.
    for (const ReadItem& item : items) {
        if (item.published && !item.uuid.isEmpty())
            dumped.push_back(&item);
    }
    std::sort(dumped.begin(), dumped.end(), [](const ReadItem* a, const ReadItem* b) { return a->uuid < b->uuid; });
    published.contents.media.reserve(qsizetype(dumped.size()));
    for (const ReadItem* item : dumped)
        published.contents.media.append(item->id);
    return published;
}
