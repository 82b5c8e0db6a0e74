/*
 * Keeps the items and shelves whose root shelf is a given friend shelf: finds them, deletes them
 * and starts merges that bring in new ones. Ownership is not held in a list here; each lookup runs
 * a fetch on the root shelf, so the removal methods work on what the context holds at that moment.
 * The merge itself is done by one process-wide function that must be installed beforehand, and the
 * shelf's merging flag spans the time from its start to its completion callback.
 */
#include "QUAbstractFriendShelf.h"

#include "ArrayController.h"
#include "EntityDescription.h"
#include "FetchRequest.h"
#include "ManagedObjectModel.h"
#include "Predicate.h"
#include "QUAllMediaOfASingleEntityTypeShelf.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"

#include <QPointer>

namespace {

QUAbstractFriendShelf::SharedLibraryMerger& merger()
{
    static QUAbstractFriendShelf::SharedLibraryMerger value;
    return value;
}

}  // namespace

QUAbstractFriendShelf::~QUAbstractFriendShelf() = default;

LibraryModel::EntityClass QUAbstractFriendShelf::entityClass()
{
    return {&QUAbstractFriendShelf::defineEntity, &QUAbstractFriendShelf::registerBehaviour};
}

void QUAbstractFriendShelf::defineEntity(ManagedObjectModel& model)
{
    // The parent entity must already be in the model; without it the friend entity is left out as
    // well.
    if (!model.entityNamed(QULibraryEntityName))
        return;
    defineShelfEntity(model, QUAbstractFriendShelfEntityName, QULibraryEntityName, true);
}

void QUAbstractFriendShelf::registerBehaviour(ManagedObjectModel&) { }

void QUAbstractFriendShelf::setSharedLibraryMerger(SharedLibraryMerger value)
{
    merger() = std::move(value);
}

void QUAbstractFriendShelf::removeSharedLibrary()
{
    ManagedObjectContext* context = managedObjectContext();
    if (!context)
        return;
    setOwnedMedia({});
    for (ManagedObject* shelf : ownedObjects(QUShelfEntityName)) {
        // The list was filtered when it was fetched, but deleting one shelf may since have deleted
        // another further along, hence the second look.
        if (shelf != this && !shelf->isDeleted()
            && !shelf->isKindOfEntity(QUAllMediaOfASingleEntityTypeShelfEntityName))
            context->deleteObject(shelf);
    }
}

void QUAbstractFriendShelf::removeEverythingOwned()
{
    ManagedObjectContext* context = managedObjectContext();
    if (!context)
        return;
    removeSharedLibrary();
    // This fetch runs after the first removal, so it finds just the single-type shelves that were
    // spared.
    for (ManagedObject* shelf : ownedObjects(QUShelfEntityName)) {
        if (shelf != this && !shelf->isDeleted())
            context->deleteObject(shelf);
    }
}

QList<ManagedObject*> QUAbstractFriendShelf::ownedObjects(const QString& entityName) const
{
    ManagedObjectContext* context = managedObjectContext();
    if (!context || !entity()->model()->entityNamed(entityName))
        return {};
    FetchRequest request(entityName);
    request.setPredicate(rootShelfEquals(this));
    Error error;
    QList<ManagedObject*> found = context->executeFetchRequest(request, &error);
    if (!error.isNull())
        presentError(error);
    // Objects deleted but not yet saved can still turn up in a fetch.
    found.removeIf([](const ManagedObject* object) { return object->isDeleted(); });
    return found;
}

QList<ManagedObject*> QUAbstractFriendShelf::ownedMedia() const
{
    return ownedObjects(QUMediumEntityName);
}

void QUAbstractFriendShelf::setOwnedMedia(const QList<ManagedObject*>& media)
{
    ManagedObjectContext* context = managedObjectContext();
    if (!context)
        return;
    // With A, B and C owned and B and D given, A and C are deleted and D is ignored.
    for (ManagedObject* item : ownedMedia()) {
        if (!media.contains(item))
            context->deleteObject(item);
    }
}

void QUAbstractFriendShelf::abortMergeDatabase()
{
    removeSharedLibrary();
    if (auto* context = libraryManagedObjectContext())
        context->processPendingChangesAndSave();
}

void QUAbstractFriendShelf::mergeDatabaseWithReadOnlySharedLibraryData(const QByteArray& dump)
{
    if (!merger() || merging_)
        return;
    // Set before the call because the merger may finish before it returns.
    merging_ = true;
    // The merge may end after this shelf is gone: it is found again by its
    // identifier.
    QPointer<ManagedObjectContext> context = managedObjectContext();
    const ManagedObjectID id = objectID();
    // Shared by all copies of the callback, so a repeated call cannot end a later merge early.
    auto ended = std::make_shared<bool>(false);
    merger()(*this, dump, [context, id, ended] {
        if (*ended)
            return;
        *ended = true;
        auto* shelf = context ? dynamic_cast<QUAbstractFriendShelf*>(context->objectRegisteredForID(id)) : nullptr;
        if (!shelf)
            return;
        // Lowered ahead of the flushes, and even for a deleted or faulted shelf.
        shelf->merging_ = false;
        if (shelf->isDeleted() || shelf->isFault())
            return;
        shelf->flushMedia();
        shelf->flushChildrenShelves();
    });
}

std::unique_ptr<ArrayController> QUAbstractFriendShelf::makeChildrenShelvesArrayController()
{
    const Predicate notItself =
        Predicate::comparison(Expression::self(), Expression::constant(KeyValueCoding::variantForObject(this)),
                              Predicate::Operator::NotEqualTo);
    return makeVisibleChildrenController(QUShelfEntityName,
                                         Predicate::andPredicate({rootShelfEquals(this), notItself}));
}
