/*
 * Keeps the objects of a library findable by UUID and decides when changes are written. A lookup
 * asks the map in memory first and the store second, and gives new UUIDs to objects that share
 * one. Saves requested directly, by timer, by a metadata change or at the end of a SaveBatch meet
 * in processPendingChangesAndSave(), which may put them off. Its first failure pauses saving and
 * queues dealWithFailedSave(), which leaves the matter to the document or shows the alert and then
 * resumes. Repairs and the removal of incomplete objects happen in processPendingChanges().
 */
#include "QULibraryManagedObjectContext.h"

#include "EndOfEventHook.h"
#include "EntityDescription.h"
#include "FetchRequest.h"
#include "LibraryModel.h"
#include "LibraryModelVersions.h"
#include "LibraryServices.h"
#include "LocalizedStrings.h"
#include "ManagedObjectModel.h"
#include "ModelLogging.h"
#include "PersistentStore.h"
#include "PersistentStoreCoordinator.h"
#include "Predicate.h"
#include "QUAbstractManagedObject.h"
#include "QULibraryExtras.h"
#include "QULibraryManagedContextExtras.h"
#include "VariantValues.h"

#include <QDebug>
#include <QPointer>

#include <algorithm>
#include <cstdlib>

QULibraryManagedObjectContext::QULibraryManagedObjectContext(LibraryServices* document,
                                                             PersistentStoreCoordinator* coordinator, QObject* parent)
    : ManagedObjectContext(coordinator, Connection::Shared, parent), document_(document),
      sqlPersistentStore_(coordinator ? coordinator->persistentStore() : nullptr),
      exitAction_([](int status) { std::exit(status); })
{
    delayedSave_.setSingleShot(true);
    // With an interval of 0 the save runs once control is back in the event loop, and requests
    // made before then share one save.
    delayedSave_.setInterval(0);
    connect(&delayedSave_, &QTimer::timeout, this, [this] { processPendingChangesAndSave(); });
}

QULibraryManagedObjectContext::~QULibraryManagedObjectContext()
{
    // The objects go with the base class; none of them may reach the map
    // on its way out.
    if (repairHook_)
        EndOfEventHook::remove(repairHook_);
    repairs_.clear();
    fetchedUnregistered_.clear();
    uuidMap_.clear();
}

std::shared_ptr<const ManagedObjectModel> QULibraryManagedObjectContext::managedObjectModel()
{
    static const std::shared_ptr<const ManagedObjectModel> model = LibraryModelVersions::current().build();
    return model;
}

QUAbstractManagedObject* QULibraryManagedObjectContext::managedObjectWithUUIDString(const QString& uuidString,
                                                                                    const QString& entityName)
{
    const ManagedObjectModel* model =
        persistentStoreCoordinator() ? persistentStoreCoordinator()->managedObjectModel() : nullptr;
    const EntityDescription* entity = model ? model->entityNamed(entityName) : nullptr;
    if (!entity) {
        qCWarning(lcModel) << "No entity" << entityName << "to look UUID" << uuidString << "up in";
        return nullptr;
    }
    return managedObjectWithUUIDString(uuidString, entity);
}

QUAbstractManagedObject* QULibraryManagedObjectContext::managedObjectWithUUIDString(const QString& uuidString,
                                                                                    const EntityDescription* entity)
{
    if (uuidString.isNull() || !entity)
        return nullptr;
    // The map is asked by UUID alone, whatever the entity, which is why the kind of the object is
    // checked after the lookup.
    QUAbstractManagedObject* object = mappedObject(uuidString);
    if (!object) {
        Error error;
        const QList<ManagedObject*> found = fetchObjectsWithUUIDString(uuidString, entity, &error);
        if (error)
            qCWarning(lcModel).noquote() << "Looking up UUID" << uuidString << "failed:" << error.plainDescription();
        QList<QUAbstractManagedObject*> holders;
        for (ManagedObject* candidate : found) {
            auto* holder = dynamic_cast<QUAbstractManagedObject*>(candidate);
            // The fetch result is checked against the objects as they are in memory: one that is
            // deleted or now has another UUID is no holder.
            if (holder && !holder->isDeleted() && holder->uuidString() == uuidString)
                holders.append(holder);
        }
        if (holders.isEmpty())
            return nullptr;  // not remembered: the object may be inserted or fetched later
        object = holders.size() == 1 ? holders.first() : repairDuplicateUUID(uuidString, holders);
        mapUUID(uuidString, object);
    }
    if (!object->entity()->isKindOfEntity(entity)) {
        // A UUID of another kind of object, as a damaged or foreign record
        // may carry: it finds nothing.
        qCWarning(lcModel).noquote() << QStringLiteral("A UUID for a %1 names a %2; it finds nothing")
                                            .arg(entity->name(), object->entity()->name());
        return nullptr;
    }
    if (object->isDeleted())
        return nullptr;
    return object;
}

QList<ManagedObject*> QULibraryManagedObjectContext::fetchObjectsWithUUIDString(const QString& uuidString,
                                                                                const EntityDescription* entity,
                                                                                Error* error)
{
    FetchRequest request(entity->name());
    request.setPredicate(
        Predicate::compare(QUAbstractManagedObjectUUIDStringAttributeKey, Predicate::Operator::EqualTo, uuidString));
    return executeFetchRequest(request, error);
}

QUAbstractManagedObject* QULibraryManagedObjectContext::repairDuplicateUUID(const QString& uuidString,
                                                                            QList<QUAbstractManagedObject*> holders)
{
    // The lowest primary key keeps the UUID, so the choice does not depend on fetch order: of 7, 3
    // and 12, 3 keeps it and the other two get new ones. The list must not be empty.
    std::sort(holders.begin(), holders.end(), [](const QUAbstractManagedObject* a, const QUAbstractManagedObject* b) {
        return a->objectID().primaryKey() < b->objectID().primaryKey();
    });
    QUAbstractManagedObject* keeper = holders.takeFirst();
    for (QUAbstractManagedObject* other : std::as_const(holders)) {
        const QString fresh = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        qCWarning(lcModel).noquote() << QStringLiteral(
                                            "The UUID %1 is held by several objects; %2 keeps it, %3 now has %4")
                                            .arg(uuidString, keeper->objectID().uriString(),
                                                 other->objectID().uriString(), fresh);
        other->setUuidString(fresh);
    }
    // Mapped last, so that the entry names the keeper whatever the renaming did to the map.
    mapUUID(uuidString, keeper);
    return keeper;
}

// Queues an object once, and one hook serves the whole queue. The queue is worked off by that hook
// or by an earlier processPendingChanges().
void QULibraryManagedObjectContext::scheduleRepair(QUAbstractManagedObject* object)
{
    if (!repairs_.contains(object))
        repairs_.append(object);
    if (!repairHook_) {
        QPointer<QULibraryManagedObjectContext> self(this);
        repairHook_ = EndOfEventHook::add(
            [self] {
                if (self) {
                    // The running hook is marked as gone first; otherwise applyRepairs() would try
                    // to remove it from within its own call.
                    self->repairHook_ = 0;
                    self->applyRepairs();
                }
            },
            EndOfEventHook::ProcessPendingChangesOrder - 1);
    }
}

void QULibraryManagedObjectContext::applyRepairs()
{
    if (repairHook_) {
        EndOfEventHook::remove(repairHook_);
        repairHook_ = 0;
    }
    // Each object leaves the queue before its repair runs, so a repair can queue more work, even
    // for the same object, and this loop still gets to it.
    while (!repairs_.isEmpty())
        repairs_.takeFirst()->repairAfterFetch();
}

void QULibraryManagedObjectContext::registerFetchedUUIDs() const
{
    if (fetchedUnregistered_.empty())
        return;
    std::vector<QUAbstractManagedObject*> fetched;
    // The list is emptied before the objects are registered: a registration that comes back here,
    // as through unmapUUID(), finds nothing left to do and does not disturb the loop.
    fetched.swap(fetchedUnregistered_);
    auto* self = const_cast<QULibraryManagedObjectContext*>(this);
    self->uuidMap_.reserve(uuidMap_.size() + qsizetype(fetched.size()));
    for (QUAbstractManagedObject* object : fetched)
        object->registerUUID(true);
}

void QULibraryManagedObjectContext::unmapUUID(const QString& uuidString, const QUAbstractManagedObject* object)
{
    // An object still waiting to be registered could otherwise be put into the map after its
    // removal.
    registerFetchedUUIDs();
    uuidMap_.removeIfMapsTo(uuidString, object);
}

void QULibraryManagedObjectContext::deleteObject(ManagedObject* object)
{
    if (auto* managed = dynamic_cast<QUAbstractManagedObject*>(object);
        managed && managed->managedObjectContext() == this) {
        // The object leaves the map and the repair queue before the base class deletes it, so that
        // neither a lookup nor a repair reaches it afterwards.
        const QString uuid = managed->uuidString();
        if (!uuid.isEmpty())
            unmapUUID(uuid, managed);
        repairs_.removeAll(managed);
    }
    ManagedObjectContext::deleteObject(object);
}

QVariant QULibraryManagedObjectContext::objectForMetadataKey(const QString& key) const
{
    return sqlPersistentStore_ ? sqlPersistentStore_->metadata().value(key) : QVariant();
}

void QULibraryManagedObjectContext::setObjectForMetadataKey(const QVariant& object, const QString& key)
{
    if (!sqlPersistentStore_)
        return;
    // The metadata is replaced as a whole, so it is read, changed and set back; a nil value
    // removes the key. The save at the end follows the usual rules and may be put off.
    QVariantMap metadata = sqlPersistentStore_->metadata();
    if (!VariantValues::isNil(object))
        metadata.insert(key, object);
    else
        metadata.remove(key);
    sqlPersistentStore_->setMetadata(metadata);
    processPendingChangesAndSave();
}

QString QULibraryManagedObjectContext::uuidString() const
{
    return objectForMetadataKey(PersistentStore::UUIDKey).toString();
}

QUuid QULibraryManagedObjectContext::uuid() const
{
    return QUuid::fromString(uuidString());
}

void QULibraryManagedObjectContext::scheduleWriteDataAfterSlightDelay()
{
    delayedSave_.start();
}

// The checks stand in order: an open batch, a field being edited, a read-only library, a pause
// after a failure, and then the save. True does not always mean written: inside a batch it means
// the save is noted, and on a read-only library that there was nothing to save.
bool QULibraryManagedObjectContext::processPendingChangesAndSave()
{
    delayedSave_.stop();
    // Stored objects without a UUID of their own are mended before
    // anything is written.
    registerFetchedUUIDs();
    if (batchDepth_ > 0) {
        // One save for the whole batch, when it ends.
        processPendingChanges();
        batchWantsSave_ = true;
        return true;
    }
    if (!editors().isEmpty()) {
        // A field still being edited: the save waits for the next one.
        qCDebug(lcModel) << "Not saving while a field is being edited";
        return false;
    }
    if (isReadOnly()) {
        processPendingChanges();
        if (!hasChanges())
            return true;
        lastSaveError_ = Error::make(Error::CocoaErrorDomain, PersistentStore::SaveError,
                                     QULocalizedString("The library is open read-only; changes are not saved."));
        if (!readOnlyLogged_)
            qCWarning(lcModel) << "Not saving: the library is open read-only";
        readOnlyLogged_ = true;
        return false;
    }
    if (savesPaused_) {
        // The failure is being dealt with (its alert is up, or the library
        // is being repaired): the changes wait.
        processPendingChanges();
        qCDebug(lcModel) << "Not saving while a failed save is dealt with";
        return false;
    }
    Error error;
    if (QULibraryExtras::saveProcessingPendingChanges(*this, &error)) {
        failureEpisode_ = false;
        lastSaveError_ = Error();
        return true;
    }
    lastSaveError_ = error;
    // Only the first failure in a row leads to an alert. If the user continues and the resumed
    // save fails again, failureEpisode_ is still set, so the error is kept but no second alert
    // follows; a save that succeeds clears the flag.
    if (!failureEpisode_) {
        failureEpisode_ = true;
        savesPaused_ = true;
        // Not here: the save may have been asked for by anyone, deep inside
        // an event (a script's call waiting for its answer, a nested event
        // loop), and must answer at once.
        QMetaObject::invokeMethod(this, &QULibraryManagedObjectContext::dealWithFailedSave, Qt::QueuedConnection);
    }
    return false;
}

Error QULibraryManagedObjectContext::unsavedChangesError() const
{
    // Cleared by every save that goes through.
    return hasChanges() ? lastSaveError_ : Error();
}

void QULibraryManagedObjectContext::dealWithFailedSave()
{
    if (!savesPaused_)
        return;
    // The document may take the failure over (a damaged file is repaired);
    // saves then stay paused until it is done with this library.
    if (document_ && document_->libraryDidFailToSave(lastSaveError_))
        return;
    QPointer<QULibraryManagedObjectContext> self(this);
    // Lifts the pause on every way out of this scope, an exception included. Changes that waited
    // are saved through the timer, not from this destructor. The guarded pointer covers a context
    // destroyed in the meantime.
    struct Resume {
        QPointer<QULibraryManagedObjectContext>& context;
        ~Resume()
        {
            if (!context)
                return;
            context->savesPaused_ = false;
            if (context->hasChanges())
                context->scheduleWriteDataAfterSlightDelay();
        }
    } resume{self};
    UserInterface* userInterface = document_ ? document_->userInterface() : nullptr;
    // A copy: the alert's event loop may run saves that replace the error.
    const Error error = lastSaveError_;
    QULibraryExtras::presentFailedSave(error, userInterface, exitAction_);
}

QULibraryManagedObjectContext::SaveBatch::SaveBatch(QULibraryManagedObjectContext* context) : context_(context)
{
    if (context_)
        ++context_->batchDepth_;
}

// Batches nest and the outermost one saves. With two open, the inner end takes the depth from 2 to
// 1 and returns; the outer end reaches 0 and saves once, if a save was asked for meanwhile.
QULibraryManagedObjectContext::SaveBatch::~SaveBatch()
{
    if (!context_ || --context_->batchDepth_ > 0 || !context_->batchWantsSave_)
        return;
    context_->batchWantsSave_ = false;
    context_->processPendingChangesAndSave();
}

// The last save goes past the checks for batches, editors, read-only and pauses, and queues no
// alert. A failure stays in lastSaveError_ for unsavedChangesError().
void QULibraryManagedObjectContext::processPendingChangesAndSaveForClosing()
{
    delayedSave_.stop();
    Error error;
    if (QULibraryExtras::processPendingChangesAndSaveForClosing(*this, &error)) {
        failureEpisode_ = false;
        lastSaveError_ = Error();
    } else {
        lastSaveError_ = error;
    }
}

void QULibraryManagedObjectContext::processPendingChanges()
{
    // A call that comes in while this one runs returns at once instead of starting a second loop
    // inside the first.
    if (isProcessingPendingChanges_)
        return;
    isProcessingPendingChanges_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{isProcessingPendingChanges_};
    // Repairs come first so that the changes they make are part of this pass.
    applyRepairs();
    // A deletion can empty a required relationship of another object, so passes repeat until one
    // deletes nothing. If B requires A and C requires B, deleting A lets one pass remove B and the
    // next one C. Objects already deleted are not counted again, so the loop ends.
    for (;;) {
        ManagedObjectContext::processPendingChanges();
        const QList<ManagedObject*> changed = insertedObjects() + updatedObjects();
        bool deletedAny = false;
        for (ManagedObject* object : changed) {
            if (QULibraryManagedContextExtras::deleteYourselfNeededDuringProcessPendingChanges(object))
                deletedAny = true;
        }
        if (!deletedAny)
            break;
    }
}

void QULibraryManagedObjectContext::setExitAction(ExitAction action)
{
    exitAction_ = std::move(action);
}
