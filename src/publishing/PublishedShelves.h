#pragma once

#include "Error.h"
#include "ManagedObjectID.h"
#include "SharedLibraryContents.h"
#include "SortDescriptor.h"

#include <QList>
#include <QString>

#include <optional>

class ManagedObject;
class ManagedObjectContext;
class Progress;
class QUShelf;

// What a publish shows of some shelves, found in two steps so that the
// long one runs on a worker. take() notes on the main thread which items
// each shelf holds (their identifiers: no item is read) and how the shelf
// orders them; read() then reads the items through a context of the
// calling thread, a batch at a time, leaves out every item marked private,
// puts each shelf's items in the shelf's order and makes the shared
// library's contents. The main context is never asked to load the whole
// library.
class PublishedShelves {
public:
    // A shelf as plain data.
    struct Shelf {
        // As pages and the shared library show it ("untitled shelf" put in).
        QString name;
        QString uuid;
        QString entityName;
        // The kinds of shelf the shared library lists with their records.
        bool userShelf = false;
        bool smartShelf = false;
        // A smart shelf's predicate, as stored.
        QString predicate;
        // The shelf's order of its items.
        QList<SortDescriptor> order;
        // Every item of the shelf, private ones included, in no order.
        QList<ManagedObjectID> members;
    };

    struct Published {
        // Each shelf's published items (the shelves in the order given), in
        // the shelf's order; items the order finds equal are ordered by
        // UUID, so that they keep one order from publish to publish.
        QList<QList<ManagedObjectID>> media;
        // The shared library's items and shelf records.
        SharedLibraryContents contents;
    };

    // An item that may be published: a loaded medium, not deleted, not
    // marked private.
    static bool isPublishedItem(const ManagedObject* object);

    // Reads the items of `batch` into `context` with one query, their
    // covers with another and the covers' pictures with a third; false
    // with the error when they cannot be read.
    static bool prefetchItemsAndCovers(ManagedObjectContext& context, const QList<ManagedObjectID>& batch,
                                       Error* error);
    // Turns what prefetchItemsAndCovers() read back into faults, so that a
    // context that must keep its objects holds one batch's values at a
    // time. Objects with changes are kept.
    static void releaseItemsAndCovers(ManagedObjectContext& context, const QList<ManagedObjectID>& batch);

    // Main thread, shelves of the main context; deleted shelves are passed
    // over.
    static QList<Shelf> take(const QList<QUShelf*>& shelves);

    // Reads the shelves' items from `context`, on its thread. A read
    // context of a worker lets go of each batch once read
    // (`releaseBatches`), and a few threads with read contexts of their
    // own on the same store read some of the batches meanwhile; the main
    // context instead reads alone and turns the items it had not loaded
    // back into faults. Items gone since take() are left out.
    // Nullopt with the error when the items cannot be read, or with the
    // cancellation error when `progress` is cancelled.
    static std::optional<Published> read(const QList<Shelf>& shelves, ManagedObjectContext& context,
                                         bool releaseBatches, Progress* progress = nullptr, Error* error = nullptr);
};
