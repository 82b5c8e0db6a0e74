/*
 * Keeps one object in memory for each row it has met and carries changes between those objects and
 * a PersistentStore. The registry maps root entity and primary key to an object; reads go through
 * it, so a row met twice gives the same pointer. Changes land in two families of sets: one lists
 * what the next save has to write, the other what the next objectsDidChange signal has to tell.
 * processPendingChanges() empties the second, at the end of the event or when called, after
 * applying delete rules. saveNow() settles pending changes, validates, asks willSave, writes, and
 * only then clears the first. Objects that go away are buried and deleted later, because callers
 * and listeners may still hold them.
 */
#include "ManagedObjectContext.h"

#include "AttributeDescription.h"
#include "EntityDescription.h"
#include "ManagedObject.h"
#include "ManagedObjectModel.h"
#include "PersistenceLogging.h"
#include "PersistentStore.h"
#include "PersistentStoreCoordinator.h"
#include "PredicateSqlTranslator.h"
#include "RelationshipDescription.h"
#include "SortDescriptor.h"
#include "SqliteDatabase.h"
#include "StoreSqlResolver.h"
#include "VariantValues.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QPointer>
#include <QScopeGuard>
#include <QThread>

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace {

constexpr int GraveyardOrder = 1000;

// Without an application object this is false. No end-of-event hook is then added, so pending
// changes are announced only when processPendingChanges() is called directly or by a save.
bool onMainThread()
{
    QCoreApplication* application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

// A QSet has no dependable order, so lists that leave the context are put in one: by root entity
// name, then by primary key. Subentities compare through their root, as they share its key space
// in the registry.
QList<ManagedObject*> sortedByKey(const QSet<ManagedObject*>& objects)
{
    QList<ManagedObject*> list(objects.begin(), objects.end());
    std::sort(list.begin(), list.end(), [](const ManagedObject* a, const ManagedObject* b) {
        if (a->entity()->rootEntity() != b->entity()->rootEntity())
            return a->entity()->rootEntity()->name() < b->entity()->rootEntity()->name();
        return a->objectID().primaryKey() < b->objectID().primaryKey();
    });
    return list;
}

Error noStoreError()
{
    return Error::make(Error::CocoaErrorDomain, PersistentStore::OperationError,
                       QStringLiteral("The coordinator has no store."));
}

}  // namespace

// Asking for an own read connection also makes the context read-only. The store is not looked up
// here but by the first method that needs it, so the context may be made before the coordinator
// has a store.
ManagedObjectContext::ManagedObjectContext(PersistentStoreCoordinator* coordinator, Connection connection,
                                           QObject* parent)
    : QObject(parent), coordinator_(coordinator), readContext_(connection == Connection::OwnReadConnection)
{
}

// The hooks go first so that none fires into a context being torn down. Buried objects have left
// the registry before their burial, so emptying the graveyard and then deleting the registry frees
// each object once.
ManagedObjectContext::~ManagedObjectContext()
{
    if (processingHook_)
        EndOfEventHook::remove(processingHook_);
    if (graveyardHook_)
        EndOfEventHook::remove(graveyardHook_);
    emptyGraveyard();
    qDeleteAll(registry_);
    registry_.clear();
}

bool ManagedObjectContext::isReadOnly() const
{
    PersistentStore* store = coordinator_ ? coordinator_->persistentStore() : nullptr;
    return readContext_ || !store || store->isReadOnly();
}

// Registration uses the root entity, so an object made for a subentity is also found when asked
// for through its parent entity. The caller must have set store_ and checked that the key is not
// registered yet.
ManagedObject* ManagedObjectContext::create(const EntityDescription* entity, qint64 primaryKey)
{
    ManagedObject* object = make(entity, primaryKey);
    registry_.insert(Key{entity->rootEntity(), primaryKey}, object);
    return object;
}

// Builds an object without registering it, which is what lets the reading threads of
// readRowsInParts() call it while the registry must not change. store_ must be set, since the
// object's ID carries the store's identifier.
ManagedObject* ManagedObjectContext::make(const EntityDescription* entity, qint64 primaryKey) const
{
    const EntityDescription::Factory factory = entity->factory();
    ManagedObject* object = factory ? factory() : new ManagedObject;
    object->setUp(const_cast<ManagedObjectContext*>(this), entity,
                  ManagedObjectID(store_->identifier(), entity, primaryKey));
    return object;
}

ManagedObject* ManagedObjectContext::registered(const EntityDescription* entity, qint64 primaryKey) const
{
    return registry_.value(Key{entity->rootEntity(), primaryKey}, nullptr);
}

// Answers without touching the database: an unregistered key becomes a fault, and whether its row
// exists shows only when the fault is fired. Returns nullptr only while the coordinator has no
// store.
ManagedObject* ManagedObjectContext::objectFor(const EntityDescription* entity, qint64 primaryKey)
{
    if (ManagedObject* object = registered(entity, primaryKey))
        return object;
    if (!store_ && !(store_ = coordinator_->persistentStore()))
        return nullptr;
    ManagedObject* object = create(entity, primaryKey);
    object->fault_ = true;
    return object;
}

// An ordinary context reads through the store's primary connection. A read context opens its own
// on first use and keeps it; if opening failed, the next call tries again. With no store the
// result is nullptr and error is left as it was.
SqliteDatabase* ManagedObjectContext::connection(Error* error)
{
    if (!store_)
        return nullptr;
    if (!readContext_)
        return store_->primaryConnection();
    if (!ownConnection_)
        ownConnection_ = store_->openConnection(true, error);
    return ownConnection_.get();
}

// Loads the row of a fault in place, so pointers to the object stay valid. If the row cannot be
// read the object still stops being a fault, with nil values, and awakeFromFetch is not called.
void ManagedObjectContext::fulfillFault(ManagedObject* object)
{
    if (!object->fault_)
        return;
    object->fault_ = false;  // no second attempt from inside the loading
    bool found = false;
    Error error;
    if (store_ && (connection_ = connection(&error))) {
        store_->selectRows(
            connection_, {object->entity()}, QStringLiteral("Z_PK = ?"), {object->objectID().primaryKey()},
            [&](const EntityDescription*, qint64, const SqliteStatement& row) {
                store_->readRow(object, row);
                found = true;
            },
            &error);
    }
    if (!found) {
        if (error)
            qCWarning(lcPersistence) << "ManagedObjectContext: could not load" << object->objectID().uriString()
                                     << error.plainDescription();
        else
            qCWarning(lcPersistence) << "ManagedObjectContext:" << object->objectID().uriString()
                                     << "no longer exists in the store";
        // Values are indexed by attribute slot without a further check elsewhere, so the vector
        // gets its full length even though there is nothing to put in it.
        object->values_.assign(object->entity()->attributes().size(), QVariant());
        return;
    }
    object->awakeFromFetch();
}

// Turns the stored keys of a to-many relationship into objects: registered ones as they are,
// others as faults whose rows are read later. A failed read is logged and gives an empty list, so
// the caller cannot tell it from an empty relationship.
QList<ManagedObject*> ManagedObjectContext::loadToMany(const ManagedObject* object,
                                                       const RelationshipDescription* relationship)
{
    QList<ManagedObject*> result;
    Error error;
    if (!store_ || !(connection_ = connection(&error)))
        return result;
    QList<QPair<const EntityDescription*, qint64>> keys;
    if (!store_->selectToMany(connection_, object, relationship, &keys, &error)) {
        qCWarning(lcPersistence) << "ManagedObjectContext: could not load" << relationship->name() << "of"
                                 << object->objectID().uriString() << error.plainDescription();
        return result;
    }
    for (const auto& key : std::as_const(keys)) {
        if (ManagedObject* member = objectFor(key.first, key.second))
            result.append(member);
    }
    return result;
}

QVariant ManagedObjectContext::loadSeparate(const ManagedObject* object, const AttributeDescription* attribute)
{
    QVariant value;
    Error error;
    if (!store_ || !(connection_ = connection(&error)))
        return value;
    if (!store_->selectSeparate(connection_, object, attribute, &value, &error))
        qCWarning(lcPersistence) << "ManagedObjectContext: could not load" << attribute->name() << "of"
                                 << object->objectID().uriString() << error.plainDescription();
    return value;
}

// Throws std::logic_error without a store and std::invalid_argument for an unknown or abstract
// entity. The primary key is allocated now rather than at save, so the object can be registered
// and has its ID from the start.
ManagedObject* ManagedObjectContext::insertNewObject(const QString& entityName)
{
    if (!store_ && !(store_ = coordinator_->persistentStore()))
        throw std::logic_error("an object was inserted before the coordinator had a store");
    const EntityDescription* entity = coordinator_->managedObjectModel()->entityNamed(entityName);
    if (!entity || entity->isAbstract())
        throw std::invalid_argument(
            QStringLiteral("cannot insert an object of entity \"%1\"").arg(entityName).toStdString());
    ManagedObject* object = create(entity, store_->allocatePrimaryKey(entity));
    object->inserted_ = true;
    const auto& attributes = entity->attributes();
    // The defaults are written straight into the slots, without notification or a record of
    // change: the object is saved whole as an insertion, so there is no earlier state to compare
    // with.
    object->values_.resize(attributes.size());
    for (size_t slot = 0; slot < attributes.size(); ++slot)
        object->values_[slot] = attributes[slot]->defaultValue();
    // A new object has nothing stored to load: its relationships and
    // separate values are all present from the start.
    for (size_t slot = 0; slot < entity->toManyRelationships().size(); ++slot)
        object->toManySlot(slot).loaded = true;
    for (size_t index = 0; index < entity->separateAttributes().size(); ++index)
        object->setSeparateState(index, ManagedObject::SeparateLoaded);
    // inserted_ lasts until a save has written the object; pendingInserted_ lasts only until the
    // next announcement. An object can therefore be announced long before it is saved.
    inserted_.insert(object);
    pendingInserted_.insert(object);
    scheduleProcessing();
    // The hook runs last, when the object is registered, filled with defaults and counted as
    // inserted, so that it can set values or relationships like other code.
    object->awakeFromInsert();
    return object;
}

// Marks the object and queues it; its relationships are dealt with later, in propagateDeletions().
// Null, an object of another context and one already deleted are ignored, so repeated calls do no
// harm to the sets.
void ManagedObjectContext::deleteObject(ManagedObject* object)
{
    if (!object || object->context_ != this || object->deleted_)
        return;
    // The values are loaded before the object is marked, since the delete rules have to read its
    // relationships afterwards.
    object->fireFault();
    object->deleted_ = true;
    if (object->inserted_) {
        // Never stored: it simply goes, once its relationships let go of it.
        inserted_.remove(object);
        registry_.remove(Key{object->entity()->rootEntity(), object->objectID().primaryKey()});
        // An object still waiting to be announced as inserted was never told of, so its deletion
        // is not told either: inserted and deleted within one event, it appears in no list. If the
        // insertion was announced already, the deletion has to be as well.
        if (!pendingInserted_.remove(object))
            pendingDeleted_.insert(object);
        bury(object);
    } else {
        // A deleted object leaves the updated sets, so that a save writes its deletion and not its
        // changes too, and listeners find it in one list only.
        updated_.remove(object);
        object->updated_ = false;
        deleted_.insert(object);
        pendingUpdated_.remove(object);
        pendingDeleted_.insert(object);
    }
    // Dropping an old mark makes sure propagateDeletions() does not pass over the object that is
    // being queued here.
    propagated_.remove(object);
    toPropagate_.append(object);
    scheduleProcessing();
}

// A new object stays out of updated_, because its insertion saves all its values. It still enters
// pendingUpdated_, so that a change made after its insertion was announced reaches the listeners.
void ManagedObjectContext::noteUpdated(ManagedObject* object)
{
    if (object->context_ != this || object->deleted_)
        return;
    if (!object->inserted_) {
        object->updated_ = true;
        updated_.insert(object);
    }
    pendingUpdated_.insert(object);
    scheduleProcessing();
}

// One hook serves all changes of an event, so a second request does nothing. During processing
// none is needed, because changes made by the delete rules are gathered by the same pass. Off the
// main thread nothing is scheduled, and processPendingChanges() has to be called.
void ManagedObjectContext::scheduleProcessing()
{
    if (processingHook_ || processing_ || !onMainThread())
        return;
    // The hook holds the context weakly, so it finds null instead of a dead context should it run
    // after destruction.
    QPointer<ManagedObjectContext> self(this);
    processingHook_ = EndOfEventHook::add(
        [self] {
            if (!self)
                return;
            // The hook has fired, so its id is forgotten before the work: processPendingChanges()
            // then does not try to remove it, and listeners that change objects can schedule a new
            // one.
            self->processingHook_ = 0;
            self->processPendingChanges();
        },
        EndOfEventHook::ProcessPendingChangesOrder);
}

void ManagedObjectContext::forgetDeletedInOneWayRelationships(const QList<ManagedObject*>& deleted)
{
    // A relationship without an inverse cannot be followed back from the
    // deleted object; look at the objects that could hold one instead, so
    // that no object keeps a reference to an object that goes away.
    // Only the relationships that can lead to one of the deleted objects'
    // entities: deleting a thousand items should not visit every object of
    // the library because shelves hold their root shelf one way.
    QSet<const EntityDescription*> goneEntities;
    for (const ManagedObject* object : deleted)
        goneEntities.insert(object->entity());
    QList<const RelationshipDescription*> oneWay;
    for (const EntityDescription* entity : coordinator_->managedObjectModel()->entities()) {
        for (const RelationshipDescription* relationship : entity->relationships()) {
            // An inherited relationship is listed by each subentity as well; taking it only from
            // the entity that declares it keeps it from being handled several times. Those with an
            // inverse have been handled by propagateDeletions().
            if (relationship->entity() != entity || relationship->inverseRelationship())
                continue;
            const EntityDescription* destination = relationship->destinationEntity();
            if (std::any_of(goneEntities.cbegin(), goneEntities.cend(), [destination](const EntityDescription* gone) {
                    // A relationship without a destination entity could hold an object of any
                    // kind, so it counts as able to lead to the deleted ones.
                    return !destination || gone->isKindOfEntity(destination);
                }))
                oneWay.append(relationship);
        }
    }
    if (oneWay.isEmpty())
        return;
    const QSet<ManagedObject*> gone(deleted.begin(), deleted.end());
    // The loop runs over a copy, since the changes below notify observers, and code they call may
    // register further objects.
    const QList<ManagedObject*> holders = registry_.values();
    for (ManagedObject* holder : holders) {
        // A fault is passed over rather than loaded: firing each one here would read much of the
        // library for a single deletion.
        if (holder->deleted_ || holder->fault_)
            continue;
        for (const RelationshipDescription* relationship : std::as_const(oneWay)) {
            if (!holder->entity_->isKindOfEntity(relationship->entity()))
                continue;
            if (relationship->isToMany()) {
                // The slot is looked at without loading it. A relationship that is still a fault
                // has only its pending additions to offer, hence the sum of both lists, which is
                // also a copy that erasing from the slot cannot disturb.
                const ManagedObject::ToManySlot& members = holder->toManySlotIfAny(size_t(relationship->slot()));
                QList<ManagedObject*> held = members.objects + members.added;
                for (ManagedObject* member : std::as_const(held)) {
                    if (gone.contains(member))
                        holder->eraseFromToMany(relationship, member, true, false);
                }
            } else if (gone.contains(holder->toOneSlotIfAny(size_t(relationship->slot())).object())) {
                // A to-one that is still a stored key gives a null object() and is left alone. The
                // last two arguments ask for notification but no inverse upkeep, as there is no
                // inverse.
                holder->setToOneSlot(relationship, nullptr, true, false);
            }
        }
    }
}

// Works through the queue of deleted objects until it is empty. Cascades feed the same queue: if A
// cascades to B and B to C, taking A deletes and queues B, taking B queues C, and C ends the loop.
// propagated_ keeps an object from being taken twice, so cycles end too.
void ManagedObjectContext::propagateDeletions()
{
    QList<ManagedObject*> deleted;
    while (!toPropagate_.isEmpty()) {
        ManagedObject* object = toPropagate_.takeFirst();
        if (propagated_.contains(object))
            continue;
        propagated_.insert(object);
        deleted.append(object);
        for (const RelationshipDescription* relationship : object->entity()->relationships()) {
            // Deny leaves the relationship untouched, so that validate() can still see what it
            // holds and refuse the save.
            if (relationship->deleteRule() == RelationshipDescription::DeleteRule::Deny)
                continue;
            const RelationshipDescription* inverse = relationship->inverseRelationship();
            QList<ManagedObject*> related;
            if (relationship->isToMany()) {
                related = object->loadedToMany(relationship->slot()).objects;
            } else if (ManagedObject* target = object->resolveToOne(relationship->slot())) {
                related.append(target);
            }
            for (ManagedObject* target : std::as_const(related)) {
                if (target->deleted_)
                    continue;
                // deleteObject() marks the target and appends it to the queue this loop is
                // emptying; its own relationships get their turn in a later round.
                if (relationship->deleteRule() == RelationshipDescription::DeleteRule::Cascade) {
                    deleteObject(target);
                    continue;
                }
                if (!inverse)
                    continue;
                // The remaining rules make the target let go of the deleted object. A to-one
                // inverse is cleared only if it still points at this object, so a target that has
                // been given to another owner keeps the new one. Inverse upkeep is off, leaving
                // the deleted object's own side as it is.
                if (inverse->isToMany())
                    target->eraseFromToMany(inverse, object, true, false);
                else if (target->resolveToOne(inverse->slot()) == object)
                    target->setToOneSlot(inverse, nullptr, true, false);
            }
        }
    }
    // Done once for the whole batch, after the cascades, because it walks the registry and should
    // do so a single time for all objects that went.
    if (!deleted.isEmpty())
        forgetDeletedInOneWayRelationships(deleted);
}

// Applies the delete rules, then tells listeners in one signal what changed since the last one.
// Each object appears in one role: inserted and then changed counts as inserted, changed and then
// deleted counts as deleted.
void ManagedObjectContext::processPendingChanges()
{
    if (processing_)
        return;
    // The flag stops a nested call, for instance from an observer told by the delete rules, from
    // announcing half a batch.
    processing_ = true;
    if (processingHook_) {
        EndOfEventHook::remove(processingHook_);
        processingHook_ = 0;
    }
    propagateDeletions();
    ObjectChanges changes;
    changes.inserted = sortedByKey(pendingInserted_);
    QSet<ManagedObject*> updated = pendingUpdated_;
    for (ManagedObject* object : std::as_const(pendingInserted_))
        updated.remove(object);
    for (ManagedObject* object : std::as_const(pendingDeleted_))
        updated.remove(object);
    changes.updated = sortedByKey(updated);
    changes.deleted = sortedByKey(pendingDeleted_);
    // The sets are emptied and the flag lowered before the signal, so a listener may change
    // objects or call this method again; what it changes forms a new batch.
    pendingInserted_.clear();
    pendingUpdated_.clear();
    pendingDeleted_.clear();
    processing_ = false;
    if (!changes.isEmpty())
        emit objectsDidChange(changes);
}

// Looks at what a save would write, not at what is still to be announced. After an insertion and
// deletion of the same unsaved object it is false, though a signal may still be due.
bool ManagedObjectContext::hasChanges() const
{
    return !inserted_.isEmpty() || !updated_.isEmpty() || !deleted_.isEmpty();
}

QList<ManagedObject*> ManagedObjectContext::insertedObjects() const
{
    return sortedByKey(inserted_);
}

QList<ManagedObject*> ManagedObjectContext::updatedObjects() const
{
    return sortedByKey(updated_);
}

QList<ManagedObject*> ManagedObjectContext::deletedObjects() const
{
    return sortedByKey(deleted_);
}

// Includes faults and objects whose deletion is not saved yet, in no particular order.
QList<ManagedObject*> ManagedObjectContext::registeredObjects() const
{
    return registry_.values();
}

// Gathers every problem instead of stopping at the first. No problem gives an empty Error, a
// single one is returned as it is, and several are wrapped in one error that lists them under
// DetailedErrorsKey.
Error ManagedObjectContext::validate() const
{
    QList<Error> errors;
    auto problem = [&](qint64 code, const ManagedObject* object, const QString& key, const QString& text) {
        Error error = Error::make(Error::CocoaErrorDomain, code, text);
        error.setUserInfoValue(ValidationObjectErrorKey, object->objectID().uriString());
        error.setUserInfoValue(ValidationKeyErrorKey, key);
        errors.append(error);
    };
    QList<ManagedObject*> checked = sortedByKey(inserted_) + sortedByKey(updated_);
    for (ManagedObject* object : std::as_const(checked)) {
        if (object->fault_ || object->deleted_)
            continue;
        const EntityDescription* entity = object->entity();
        for (const AttributeDescription* attribute : entity->attributes()) {
            if (attribute->isOptional() || attribute->isTransient())
                continue;
            // A separate value that was never loaded was not changed either, so it is not read
            // from the store just to be checked.
            if (attribute->isStoredSeparately() && !object->isSeparateValueLoaded(attribute->name()))
                continue;
            // This reads the slot without unpacking a row, so it relies on inserted and changed
            // objects holding their values in values_ rather than in the packed buffer.
            const QVariant& value = object->values_[size_t(attribute->slot())];
            if (VariantValues::isNil(value))
                problem(ValidationMissingMandatoryPropertyError, object, attribute->name(),
                        QStringLiteral("%1 is a required value.").arg(attribute->name()));
        }
        for (const RelationshipDescription* relationship : entity->relationships()) {
            if (!relationship->isToMany()) {
                if (!relationship->isOptional() && !object->resolveToOne(relationship->slot()))
                    problem(ValidationMissingMandatoryPropertyError, object, relationship->name(),
                            QStringLiteral("%1 is a required value.").arg(relationship->name()));
                continue;
            }
            // A mandatory to-many needs at least one member even if its minimum is 0: qMax(0, 1)
            // gives 1, while an optional one keeps 0. A maximum of 0 means no limit.
            const int minimum = qMax(relationship->minimumCount(), relationship->isOptional() ? 0 : 1);
            const int maximum = relationship->maximumCount();
            // Leaving early matters, since the count below has to load the relationship from the
            // store if it is still a fault.
            if (minimum == 0 && maximum == 0)
                continue;
            const qsizetype count = object->loadedToMany(relationship->slot()).objects.size();
            if (count < minimum)
                problem(ValidationRelationshipLacksMinimumCountError, object, relationship->name(),
                        QStringLiteral("%1 has too few items.").arg(relationship->name()));
            else if (maximum > 0 && count > maximum)
                problem(ValidationRelationshipExceedsMaximumCountError, object, relationship->name(),
                        QStringLiteral("%1 has too many items.").arg(relationship->name()));
        }
    }
    for (ManagedObject* object : sortedByKey(deleted_)) {
        for (const RelationshipDescription* relationship : object->entity()->relationships()) {
            if (relationship->deleteRule() != RelationshipDescription::DeleteRule::Deny)
                continue;
            // propagateDeletions() skipped this relationship, so whatever it held at the deletion
            // still counts, and only an empty one lets the object go.
            const bool empty = relationship->isToMany() ? object->loadedToMany(relationship->slot()).objects.isEmpty()
                                                        : object->resolveToOne(relationship->slot()) == nullptr;
            if (!empty)
                problem(ValidationRelationshipDeniedDeleteError, object, relationship->name(),
                        QStringLiteral("%1 still holds objects, so this object cannot be deleted.")
                            .arg(relationship->name()));
        }
    }
    if (errors.isEmpty())
        return {};
    if (errors.size() == 1)
        return errors.first();
    Error multiple = Error::make(Error::CocoaErrorDomain, ValidationMultipleErrorsError,
                                 QStringLiteral("Multiple validation errors occurred."));
    QVariantList detailed;
    for (const Error& error : std::as_const(errors))
        detailed.append(QVariant::fromValue(error));
    multiple.setUserInfoValue(DetailedErrorsKey, detailed);
    return multiple;
}

// While a long unit of work is open and is not itself saving, true means only that the save has
// been noted. endLongUnitOfWork() carries it out, and a failure at that point is logged, not
// returned.
bool ManagedObjectContext::save(Error* error)
{
    if (unit_ && !unitSaving_) {
        // Joining the unit's transaction would tie this save to the unit's
        // fate; it waits for the unit to end instead.
        qCDebug(lcPersistence) << "A save waits for a long unit of work to end";
        saveWaiting_ = true;
        return true;
    }
    return saveNow(error);
}

// Writes all unsaved changes in one call to the store. A failure at any step leaves the sets of
// unsaved objects in place, so the save can be tried again once the cause is gone.
bool ManagedObjectContext::saveNow(Error* error)
{
    auto fail = [&](const Error& e) {
        if (error)
            *error = e;
        return false;
    };
    // Refuses a save started from within the store's own write, when the change lists are already
    // in use.
    if (saving_)
        return fail(Error::make(Error::CocoaErrorDomain, PersistentStore::SaveError,
                                QStringLiteral("The library is already being saved.")));
    if (!store_ && !(store_ = coordinator_->persistentStore()))
        return fail(noStoreError());
    // The delete rules have to run first: they can add deletions and changes that belong in this
    // save and its validation.
    processPendingChanges();
    // Changed metadata alone is reason enough to save. Because this comes before the read-only
    // check, saving a read-only context that has no changes succeeds.
    if (!hasChanges() && !store_->hasUnsavedMetadata())
        return true;
    if (isReadOnly())
        return fail(Error::make(Error::CocoaErrorDomain, PersistentStore::SaveError,
                                QStringLiteral("The library is open for reading only.")));
    // Checked before the hooks, so that no willSave runs for a save that is refused anyway, and
    // again after them, since they may have changed values.
    if (Error invalid = validate())
        return fail(invalid);

    // willSave may change further objects; each is asked once.
    QSet<ManagedObject*> asked;
    // Each pass asks only objects not asked before. If willSave of A changes B, the second pass
    // asks B and the third finds nobody and ends the loop. The limit keeps hooks that go on
    // creating objects from holding the save forever.
    for (int pass = 0; pass < 100; ++pass) {
        QList<ManagedObject*> ask;
        for (ManagedObject* object : insertedObjects() + updatedObjects() + deletedObjects()) {
            if (!asked.contains(object))
                ask.append(object);
        }
        if (ask.isEmpty())
            break;
        for (ManagedObject* object : std::as_const(ask)) {
            asked.insert(object);
            object->willSave();
        }
        // Applies the delete rules to what the hooks deleted, so that cascaded objects are in the
        // sets when the next pass looks.
        processPendingChanges();
    }
    if (Error invalid = validate())
        return fail(invalid);

    // The lists are taken once, after the last change, and serve the write, the clean-up and the
    // signal, by which time the sets themselves have been emptied.
    PersistentStore::SaveSet changes{insertedObjects(), updatedObjects(), deletedObjects()};
    saving_ = true;
    Error storeError;
    const bool saved = store_->save(store_->savingConnection(), changes, &storeError);
    saving_ = false;
    // Nothing in memory is marked as saved until the store reports success.
    if (!saved)
        return fail(storeError);

    for (ManagedObject* object : changes.inserted + changes.updated)
        object->clearAfterSave();
    for (ManagedObject* object : std::as_const(changes.deleted)) {
        object->clearAfterSave();
        registry_.remove(Key{object->entity()->rootEntity(), object->objectID().primaryKey()});
        // Buried rather than deleted, because didSave() and the signal below still use these
        // objects.
        bury(object);
    }
    inserted_.clear();
    updated_.clear();
    deleted_.clear();
    // Within a unit the saved objects are remembered, so that forgetLongUnitOfWork() can take them
    // back. One inserted by an earlier save of the unit and deleted by this one is dropped from
    // both sets, as it is buried and must not be touched later.
    if (unit_) {
        unitInserted_.unite(QSet<ManagedObject*>(changes.inserted.cbegin(), changes.inserted.cend()));
        unitTouched_.unite(QSet<ManagedObject*>(changes.updated.cbegin(), changes.updated.cend()));
        for (ManagedObject* object : std::as_const(changes.deleted)) {
            unitInserted_.remove(object);
            unitTouched_.remove(object);
        }
    }
    // The hooks run after the sets were emptied, so what they change counts as a new unsaved
    // change and is not wiped by this save.
    for (ManagedObject* object : changes.inserted + changes.updated + changes.deleted)
        object->didSave();
    emit didSave(ObjectChanges{changes.inserted, changes.updated, changes.deleted});
    return true;
}

// Takes back in memory what a unit did: objects it inserted are unregistered and buried, the
// others become faults that read their stored rows again. It does not touch the database, so the
// rows must have their old state before anything fires those faults.
void ManagedObjectContext::forgetLongUnitOfWork()
{
    QList<ManagedObject*> forgotten;
    QList<ManagedObject*> refreshed;
    // Insertions the unit has saved and those not saved yet are treated alike, since neither has a
    // row to go back to.
    const QSet<ManagedObject*> inserted = unitInserted_ + inserted_;
    for (ManagedObject* object : inserted) {
        registry_.remove(Key{object->entity()->rootEntity(), object->objectID().primaryKey()});
        inserted_.remove(object);
        updated_.remove(object);
        pendingInserted_.remove(object);
        pendingUpdated_.remove(object);
        propagated_.remove(object);
        toPropagate_.removeAll(object);
        object->inserted_ = false;
        object->updated_ = false;
        // Code still holding the pointer sees a deleted object until the graveyard is emptied, and
        // deleteObject() and noteUpdated() ignore it from here on.
        object->deleted_ = true;
        forgotten.append(object);
        bury(object);
    }
    const QSet<ManagedObject*> touched = unitTouched_ + updated_ + deleted_;
    for (ManagedObject* object : touched) {
        // An object inserted by one save of the unit and changed by a later one is in both sets;
        // it has been buried above and must not be turned into a fault.
        if (inserted.contains(object))
            continue;
        // An unsaved deletion is withdrawn. It has to leave the queue as well, or the next
        // processPendingChanges() would apply its delete rules to an object that stays.
        if (deleted_.remove(object)) {
            object->deleted_ = false;
            pendingDeleted_.remove(object);
            propagated_.remove(object);
            toPropagate_.removeAll(object);
        }
        updated_.remove(object);
        pendingUpdated_.remove(object);
        object->updated_ = false;
        object->turnIntoFault();
        refreshed.append(object);
    }
    unitInserted_.clear();
    unitTouched_.clear();
    // Listeners hear of refreshed objects as updated and of forgotten ones as deleted. The signal
    // goes out at once, after the bookkeeping is finished, without waiting for the end of the
    // event.
    if (!forgotten.isEmpty() || !refreshed.isEmpty())
        emit objectsDidChange(ObjectChanges{{}, refreshed, forgotten});
}

// unit_ is cleared before the signal, so listeners can already save directly. A save that waited
// runs after them and includes what they changed.
void ManagedObjectContext::endLongUnitOfWork(bool committed)
{
    unit_ = nullptr;
    unitInserted_.clear();
    unitTouched_.clear();
    emit longUnitOfWorkDidEnd(committed);
    if (!saveWaiting_)
        return;
    // Cleared before the attempt, so a failed save is reported once and not tried again by the end
    // of the next unit.
    saveWaiting_ = false;
    Error error;
    if (!saveNow(&error))
        qCWarning(lcPersistence).noquote() << "A save that waited for a long unit of work failed:" << error.toString();
}

// Puts off the deletion to the end of the event, as callers up the stack may still use the
// pointer. The object must be out of the registry already. Off the main thread no hook is added,
// and the object waits for a later burial on the main thread, reset() or the destructor.
void ManagedObjectContext::bury(ManagedObject* object)
{
    graveyard_.push_back(object);
    if (!graveyardHook_ && onMainThread()) {
        QPointer<ManagedObjectContext> self(this);
        graveyardHook_ = EndOfEventHook::add(
            [self] {
                if (!self)
                    return;
                self->graveyardHook_ = 0;
                self->emptyGraveyard();
            },
            GraveyardOrder);
    }
}

void ManagedObjectContext::emptyGraveyard()
{
    std::vector<ManagedObject*> doomed;
    // Swapping the list out first means that an object buried while these are being destroyed goes
    // into a fresh list and does not disturb the loop.
    doomed.swap(graveyard_);
    for (ManagedObject* object : doomed) {
        // A new object can be allocated at the same address. Were the old pointer left in
        // propagated_, the newcomer would look as if its deletion had been propagated already.
        propagated_.remove(object);
        toPropagate_.removeAll(object);
        delete object;
    }
}

// Only looks into memory: it neither makes a fault nor asks the coordinator for a store. An ID
// from another store gives nullptr, since equal keys there name different rows.
ManagedObject* ManagedObjectContext::objectRegisteredForID(const ManagedObjectID& id) const
{
    if (id.isNull() || !store_ || id.storeIdentifier().compare(store_->identifier(), Qt::CaseInsensitive) != 0)
        return nullptr;
    return registered(id.entity(), id.primaryKey());
}

// Gives a fault for a key not registered yet, without checking that its row exists;
// existingObjectWithID() is the call that looks.
ManagedObject* ManagedObjectContext::objectWithID(const ManagedObjectID& id)
{
    if (!store_)
        store_ = coordinator_->persistentStore();
    if (id.isNull() || !store_ || id.storeIdentifier().compare(store_->identifier(), Qt::CaseInsensitive) != 0)
        return nullptr;
    return objectFor(id.entity(), id.primaryKey());
}

ManagedObject* ManagedObjectContext::existingObjectWithID(const ManagedObjectID& id, Error* error)
{
    auto missing = [&]() -> ManagedObject* {
        if (error)
            *error = Error::make(Error::CocoaErrorDomain, 133000, QStringLiteral("The object no longer exists."));
        return nullptr;
    };
    if (!store_)
        store_ = coordinator_->persistentStore();
    if (id.isNull() || !store_ || id.storeIdentifier().compare(store_->identifier(), Qt::CaseInsensitive) != 0)
        return missing();
    // A registered object is used without a query of its own, unless it is a fault that has to be
    // loaded. One marked as deleted counts as missing even before the deletion is saved.
    if (ManagedObject* object = registered(id.entity(), id.primaryKey())) {
        if (object->deleted_)
            return missing();
        object->fireFault();
        return object;
    }
    if (!(connection_ = connection(error)))
        return nullptr;
    ManagedObject* found = nullptr;
    if (!store_->selectRows(
            connection_, {id.entity()}, QStringLiteral("Z_PK = ?"), {id.primaryKey()},
            [&](const EntityDescription* entity, qint64 key, const SqliteStatement& row) {
                found = create(entity, key);
                store_->readRow(found, row);
            },
            error))
        return nullptr;
    if (!found)
        return missing();
    // Called after selectRows() has returned, so the hook can run queries of its own without doing
    // so in the middle of this one.
    found->awakeFromFetch();
    return found;
}

// A row for an object that is already loaded is ignored, which is what keeps unsaved values from
// being overwritten by a fetch. Objects read here are added to awoken; the caller has to call
// awakeFromFetch on them once its query is done.
ManagedObject* ManagedObjectContext::objectFromRow(const EntityDescription* entity, qint64 key,
                                                   const SqliteStatement& row, QList<ManagedObject*>* awoken)
{
    ManagedObject* object = registered(entity, key);
    if (!object) {
        object = create(entity, key);
        store_->readRow(object, row);
        awoken->append(object);
    } else if (object->fault_) {
        store_->readRow(object, row);
        object->fault_ = false;
        awoken->append(object);
    }
    return object;
}

// Reads the rows on several threads and then registers and visits the objects on the calling one.
// False means that nothing was delivered, either because the read does not suit or because it
// failed, and the caller then reads the rows in one go.
bool ManagedObjectContext::readRowsInParts(const QList<const EntityDescription*>& entities,
                                           const std::optional<PredicateSqlClause>& clause,
                                           QList<ManagedObject*>* awoken,
                                           const std::function<void(ManagedObject*)>& visit)
{
    if (readContext_ || entities.isEmpty())
        return false;
    // The reading threads look objects up in the registry while this one
    // waits for them: it changes only once they are done.
    const EntityDescription* root = entities.first()->rootEntity();
    // What a part did with a row, which decides how it is undone or finished: Made is a new object
    // not registered yet, Filled a registered fault that took the row, Known an object loaded
    // before, whose row was ignored.
    enum class Met : quint8 { Made, Filled, Known };
    struct Row {
        ManagedObject* object;
        Met met;
    };
    std::vector<std::vector<Row>> parts;
    bool entityByEntity = false;
    // Kept for the read: the observer may be replaced meanwhile. Told the
    // end however the read ends.
    std::shared_ptr<ReadInPartsObserver> observer;
    bool read = false;
    const auto ended = qScopeGuard([&] {
        if (observer)
            observer->endRead(read);
    });
    read = store_->selectRowsInParts(
        connection_, entities, clause ? clause->where : QString(), clause ? clause->bindings : QVariantList(),
        [&](int count, bool byEntity) {
            // Each part gets its own list before rows arrive, so the threads append without a lock
            // and never resize the outer vector.
            parts.resize(size_t(count));
            entityByEntity = byEntity;
            // An observer that declines in beginRead() is not stored, so it gets neither
            // readObject() nor endRead().
            if (readObserver_ && readObserver_->beginRead(entities, count))
                observer = readObserver_;
        },
        [&](int part, const EntityDescription* entity, qint64 key, const SqliteStatement& row) {
            std::vector<Row>& rows = parts[size_t(part)];
            ManagedObject* object = registered(entity, key);
            if (!object) {
                object = make(entity, key);
                // Until it is in the list nobody else knows the new object, so it has to be freed
                // here if reading its row throws.
                try {
                    store_->readRow(object, row);
                } catch (...) {
                    delete object;
                    throw;
                }
                rows.push_back({object, Met::Made});
            } else if (object->fault_) {
                // Only this thread touches the fault until the parts join.
                // Filled, it is no fault for the observer either: one that
                // reads it must not fire it from this thread.
                store_->readRow(object, row);
                object->fault_ = false;
                rows.push_back({object, Met::Filled});
            } else {
                rows.push_back({object, Met::Known});
            }
            if (observer)
                observer->readObject(part, object);
        },
        clause && clause->selectsThroughIndexes,
        // So many rows are read for a list of them, which is sorted as a
        // rule once read (a controller arranges its content): this thread
        // makes the sort's buffers while it waits, rather than have the
        // system back their pages during the sort.
        [](qint64 rows) { SortDescriptor::prepareToSort(rows); });
    if (!read) {
        // A fault a part filled stays one: it is read again when fired.
        for (const std::vector<Row>& rows : parts) {
            for (const Row& row : rows) {
                if (row.met == Met::Made)
                    delete row.object;
                else if (row.met == Met::Filled)
                    row.object->fault_ = true;
            }
        }
        return false;
    }
    // Counts all rows, known objects included, so the reservation may be larger than needed but
    // the registry need not grow while objects are inserted.
    size_t made = 0;
    for (const std::vector<Row>& rows : parts)
        made += rows.size();
    registry_.reserve(qsizetype(size_t(registry_.size()) + made));
    // With several entities each part holds a stretch of every one. Sorting by entity alone, and
    // stably, puts them back: parts with keys (A1, B5) and (A3, B7) join to A1, B5, A3, B7 and
    // come out as A1, A3, B5, B7, if A has the lower entity id.
    if (entityByEntity && entities.size() > 1) {
        std::vector<Row> all;
        all.reserve(made);
        for (std::vector<Row>& rows : parts) {
            all.insert(all.end(), rows.cbegin(), rows.cend());
            rows = {};
        }
        std::stable_sort(all.begin(), all.end(), [](const Row& one, const Row& other) {
            return one.object->entity()->entityId() < other.object->entity()->entityId();
        });
        parts.assign(1, std::move(all));
    }
    for (const std::vector<Row>& rows : parts) {
        for (const Row& row : rows) {
            ManagedObject* object = row.object;
            if (row.met == Met::Made) {
                // All entities of the read are registered under the root of the first, so they
                // must belong to one inheritance tree.
                registry_.insert(Key{root, object->objectID().primaryKey()}, object);
                awoken->append(object);
            } else if (row.met == Met::Filled) {
                object->fault_ = false;
                awoken->append(object);
            }
            visit(object);
        }
    }
    return true;
}

// Loads the rows of many objects with few queries, so that they need not be fired one by one. Null
// IDs, IDs of other stores and objects already loaded are skipped, and a key without a row is no
// error. Objects not registered before are created.
bool ManagedObjectContext::prefetchObjectsWithIDs(const QList<ManagedObjectID>& ids, Error* error)
{
    if (!store_ && !(store_ = coordinator_->persistentStore())) {
        if (error)
            *error = noStoreError();
        return false;
    }
    // The keys still to load, per table.
    QList<const EntityDescription*> roots;
    QHash<const EntityDescription*, QList<qint64>> keys;
    for (const ManagedObjectID& id : ids) {
        if (id.isNull() || id.storeIdentifier().compare(store_->identifier(), Qt::CaseInsensitive) != 0)
            continue;
        const ManagedObject* object = registered(id.entity(), id.primaryKey());
        if (object && !object->fault_)
            continue;
        const EntityDescription* root = id.entity()->rootEntity();
        if (!keys.contains(root))
            roots.append(root);
        keys[root].append(id.primaryKey());
    }
    if (roots.isEmpty())
        return true;
    if (!(connection_ = connection(error)))
        return false;
    // Every query asks for the same number of keys (the last one repeated
    // to fill up), so one prepared statement serves them all.
    constexpr qsizetype KeysPerQuery = 256;
    static const QString where = [] {
        QStringList marks(KeysPerQuery, QStringLiteral("?"));
        return QStringLiteral("t0.Z_PK IN (") + marks.join(u',') + u')';
    }();
    QList<ManagedObject*> awoken;
    bool ok = true;
    // Held in an optional so that the shared memory scope can be ended before awakeFromFetch runs;
    // what the hooks allocate then stays out of the fetch's blocks.
    std::optional<FetchMemory::Scope> memory(std::in_place);
    for (const EntityDescription* root : std::as_const(roots)) {
        const QList<qint64>& wanted = keys[root];
        const QList<const EntityDescription*> entities = root->selfAndDescendants();
        // With 300 keys the first query takes 256 and the second the remaining 44, its last key
        // repeated 212 times. Repeating a key inside IN does not return its row twice. The first
        // failure ends the loop for all tables.
        for (qsizetype start = 0; ok && start < wanted.size(); start += KeysPerQuery) {
            QVariantList bindings;
            bindings.reserve(KeysPerQuery);
            for (qsizetype i = start; i < std::min(wanted.size(), start + KeysPerQuery); ++i)
                bindings.append(wanted.at(i));
            while (bindings.size() < KeysPerQuery)
                bindings.append(bindings.constLast());
            ok = store_->selectRows(
                connection_, entities, where, bindings,
                [&](const EntityDescription* entity, qint64 key, const SqliteStatement& row) {
                    objectFromRow(entity, key, row, &awoken);
                },
                error);
        }
    }
    memory.reset();
    // Runs even when a later query failed, since the objects read before it are loaded and would
    // otherwise miss their hook.
    for (ManagedObject* object : std::as_const(awoken))
        object->awakeFromFetch();
    return ok;
}

// Queues the IDs and returns at once. The timer with interval 0 lets readSomeLater() work whenever
// the event loop gets round to it; a further call adds to the queue that is being worked off.
void ManagedObjectContext::prefetchObjectsWithIDsBetweenEvents(const QList<ManagedObjectID>& ids)
{
    if (ids.isEmpty())
        return;
    laterReads_.append(ids);
    if (!laterReader_) {
        laterReader_ = new QTimer(this);
        connect(laterReader_, &QTimer::timeout, this, &ManagedObjectContext::readSomeLater);
    }
    laterReader_->start(0);
}

void ManagedObjectContext::readSomeLater()
{
    // A unit of work may be writing (or committing on a worker) through the
    // connection: the reads wait for it.
    if (unit_) {
        // Looks again every 50 milliseconds while the unit lasts; the interval goes back to 0 on
        // the first run after it.
        laterReader_->start(50);
        return;
    }
    laterReader_->setInterval(0);
    // About a row each ten microseconds: a share leaves the events that
    // wait a few milliseconds at most.
    constexpr qsizetype Share = 128;
    constexpr qint64 SliceNanoseconds = 4'000'000;
    QElapsedTimer slice;
    slice.start();
    // The time is looked at between shares only, so a slice can overrun its four milliseconds by
    // one share. laterReadsDone_ walks along the list instead of removing entries from its front.
    // If IDs remain, the repeating timer calls again.
    while (laterReadsDone_ < laterReads_.size() && slice.nsecsElapsed() < SliceNanoseconds) {
        // Only faults still registered: an object the context let go of
        // stays out of memory.
        QList<ManagedObjectID> share;
        share.reserve(Share);
        while (laterReadsDone_ < laterReads_.size() && share.size() < Share) {
            const ManagedObjectID& id = laterReads_.at(laterReadsDone_++);
            const ManagedObject* object = objectRegisteredForID(id);
            if (object && object->isFault())
                share.append(id);
        }
        Error error;
        if (!share.isEmpty() && !prefetchObjectsWithIDs(share, &error)) {
            // Nothing is lost: each object is read when it is asked for.
            qCWarning(lcPersistence) << "Reading objects back failed:" << error.toString();
            laterReadsDone_ = laterReads_.size();
            break;
        }
    }
    if (laterReadsDone_ >= laterReads_.size()) {
        laterReads_ = {};
        laterReadsDone_ = 0;
        laterReader_->stop();
    }
}

// Deletes every object of the context and drops unsaved changes without a signal, so no pointer to
// one of its objects may be used afterwards. Throws within a unit of work, whose sets still point
// at objects.
void ManagedObjectContext::reset()
{
    if (unit_)
        throw std::logic_error("a context was reset within a long unit of work");
    laterReads_ = {};
    laterReadsDone_ = 0;
    if (laterReader_)
        laterReader_->stop();
    // The registry is emptied before the objects are destroyed, so that no lookup can return one
    // that is half gone. Buried objects are not in it and are freed separately.
    const QList<ManagedObject*> objects = registry_.values();
    registry_.clear();
    for (QSet<ManagedObject*>* set :
         {&inserted_, &updated_, &deleted_, &pendingInserted_, &pendingUpdated_, &pendingDeleted_, &propagated_})
        set->clear();
    toPropagate_.clear();
    emptyGraveyard();
    qDeleteAll(objects);
}

// An unknown entity name gives an empty list together with an error, and callers test the error.
// Subentities are included if the request asks for them.
QList<const EntityDescription*> ManagedObjectContext::fetchEntities(const FetchRequest& request, Error* error) const
{
    const EntityDescription* entity = coordinator_->managedObjectModel()->entityNamed(request.entityName());
    if (!entity) {
        if (error)
            *error = Error::make(Error::CocoaErrorDomain, PersistentStore::OperationError,
                                 QStringLiteral("The model has no entity named \"%1\".").arg(request.entityName()));
        return {};
    }
    if (!request.includesSubentities())
        return {entity};
    return entity->selfAndDescendants();
}

// The shared path of the fetches: rows from the store, then changed objects the rows could not
// show, then the predicate in memory where SQL has not settled it, and last the sort. If the
// predicate cannot become SQL, all rows of the entities are read and tested here.
bool ManagedObjectContext::candidates(const FetchRequest& request, QList<ManagedObject*>* result, Error* error)
{
    if (!store_ && !(store_ = coordinator_->persistentStore())) {
        if (error)
            *error = noStoreError();
        return false;
    }
    Error entityError;
    const QList<const EntityDescription*> entities = fetchEntities(request, &entityError);
    if (entityError) {
        if (error)
            *error = entityError;
        return false;
    }
    if (!(connection_ = connection(error)))
        return false;
    QSet<const EntityDescription*> wanted(entities.begin(), entities.end());
    QSet<ManagedObject*> seenChanged;  // objects with unsaved changes met in the rows
    QList<ManagedObject*> found;
    QList<ManagedObject*> awoken;
    const Predicate& predicate = request.predicate();
    // The rows answer for the objects that are as stored; the changed ones
    // are tested in memory below.
    const std::optional<PredicateSqlClause> clause = sqlClause(request, true);
    const auto take = [&](ManagedObject* object) {
        // The row of an object whose deletion is unsaved is still in the table, so it has to be
        // left out by hand.
        if (object->deleted_)
            return;
        if (object->updated_)
            seenChanged.insert(object);
        found.append(object);
    };
    // The objects and rows of one fetch share blocks of memory.
    std::optional<FetchMemory::Scope> memory(std::in_place);
    // Rows in the same order, whether read as one or in parts.
    const bool ok = readRowsInParts(entities, clause, &awoken, take)
        || store_->selectRows(
            connection_, entities, clause ? clause->where : QString(), clause ? clause->bindings : QVariantList(),
            [&](const EntityDescription* entity, qint64 key, const SqliteStatement& row) {
                take(objectFromRow(entity, key, row, &awoken));
            },
            error, clause && clause->selectsThroughIndexes);
    memory.reset();
    if (!ok)
        return false;
    for (ManagedObject* object : std::as_const(awoken))
        object->awakeFromFetch();
    // An object that awakeFromFetch changed is among the rows already; it
    // must not come back a second time as a changed object. The rows are
    // looked through only when a changed object could be one of them: a
    // large fetch while other entities have changes makes no set of them.
    QList<ManagedObject*> changedElsewhere;
    // New objects have no row yet, and the stored row of a changed one may fail a condition that
    // its new values meet, so both are added as candidates if their entity was asked for.
    for (ManagedObject* object : insertedObjects() + updatedObjects()) {
        if (!object->deleted_ && wanted.contains(object->entity()) && !seenChanged.contains(object))
            changedElsewhere.append(object);
    }
    if (!changedElsewhere.isEmpty()) {
        const QSet<ManagedObject*> fromRows(found.begin(), found.end());
        for (ManagedObject* object : std::as_const(changedElsewhere)) {
            if (!seenChanged.contains(object) && !fromRows.contains(object)) {
                seenChanged.insert(object);
                found.append(object);
            }
        }
    }
    // Objects the SQL clause chose pass as they are; changed ones are tested against their current
    // values. With the condition rating > 2, an object stored with 3 and changed to 1 comes back
    // as a row and is dropped here. Without a clause every object is tested.
    if (!predicate.isNull() && (!clause || !seenChanged.isEmpty())) {
        QList<ManagedObject*> matching;
        for (ManagedObject* object : std::as_const(found)) {
            if ((clause && !seenChanged.contains(object)) || predicate.evaluate(object))
                matching.append(object);
        }
        found = matching;
    }
    SortDescriptor::sort(found, request.sortDescriptors());
    *result = found;
    return true;
}

// An empty result has several meanings: no predicate, one that SQL cannot express, or unsaved
// changes that stand in the way. Callers have to look at the predicate to tell them apart. A
// caller passing despiteChanges must test changed objects itself.
std::optional<PredicateSqlClause> ManagedObjectContext::sqlClause(const FetchRequest& request,
                                                                  bool despiteChanges) const
{
    const bool changed = hasChanges();
    if (request.predicate().isNull() || (changed && !despiteChanges) || !store_)
        return std::nullopt;
    const StoreSqlResolver resolver(*store_);
    std::optional<PredicateSqlClause> clause =
        PredicateSqlTranslator(resolver).translate(request.predicate(), request.entityName(), QStringLiteral("t0"));
    // With unsaved changes, a changed related object can change the answer
    // for an unchanged one: only evaluation in memory sees that.
    if (clause && changed && !clause->relatedEntities.isEmpty()) {
        for (const QSet<ManagedObject*>* changes : {&inserted_, &updated_, &deleted_}) {
            for (const ManagedObject* object : *changes) {
                for (const QString& related : std::as_const(clause->relatedEntities)) {
                    if (object->entity()->isKindOfEntity(related))
                        return std::nullopt;
                }
            }
        }
    }
    return clause;
}

// A failed fetch also gives an empty list; only error tells it from a fetch that found nothing.
QList<ManagedObject*> ManagedObjectContext::executeFetchRequest(const FetchRequest& request, Error* error)
{
    QList<ManagedObject*> result;
    candidates(request, &result, error);
    return result;
}

// Answers from the store alone, without making objects. No value means the question needs objects
// in memory and the caller should take that path; an empty list can also mean that reading failed,
// with the reason in error.
std::optional<QList<ManagedObjectID>> ManagedObjectContext::storedObjectIDs(const FetchRequest& request, Error* error)
{
    if (!store_ && !(store_ = coordinator_->persistentStore()))
        return std::nullopt;
    Error entityError;
    const QList<const EntityDescription*> entities = fetchEntities(request, &entityError);
    if (entityError || entities.isEmpty())
        return std::nullopt;
    // An unsaved object of these entities is not in the rows, or not as
    // its rows say.
    for (const QSet<ManagedObject*>* changes : {&inserted_, &updated_, &deleted_}) {
        for (const ManagedObject* object : *changes) {
            if (entities.contains(object->entity()))
                return std::nullopt;
        }
    }
    std::optional<PredicateSqlClause> clause;
    // sqlClause() is called without despiteChanges here, so with a predicate any unsaved change in
    // the context rules this path out. Without one, only changes to the entities asked for do.
    if (!request.predicate().isNull() && !(clause = sqlClause(request)))
        return std::nullopt;
    // SQLite orders NULL first, numbers by value and text by its UTF-8
    // bytes, which is code-point order: a plain sort of the same values.
    QList<PersistentStore::ColumnOrder> order;
    for (const SortDescriptor& descriptor : request.sortDescriptors()) {
        if (descriptor.comparator() != SortDescriptor::Comparator::Plain)
            return std::nullopt;
        for (const EntityDescription* entity : entities) {
            // Every entity of the fetch must store the sort key as a plain column. A derived
            // getter would make the value that objects show differ from the column, and SQL would
            // order by the wrong one.
            const AttributeDescription* attribute = entity->attributeNamed(descriptor.keyPath());
            if (!attribute || attribute->isTransient() || attribute->isStoredSeparately()
                || entity->derivedGetter(descriptor.keyPath()))
                return std::nullopt;
            using Type = AttributeDescription::Type;
            switch (attribute->type()) {
            case Type::Integer16:
            case Type::Integer32:
            case Type::Integer64:
            case Type::Double:
            case Type::Float:
            case Type::Boolean:
            case Type::Date:
            case Type::String:
                break;
            default:
                return std::nullopt;
            }
        }
        order.append({descriptor.keyPath(), descriptor.ascending()});
    }
    // Returns an empty list rather than no value: falling back to objects would need the same
    // connection that just failed.
    if (!(connection_ = connection(error)))
        return QList<ManagedObjectID>();
    QList<ManagedObjectID> ids;
    const bool ok = store_->selectOrderedKeys(
        connection_, entities, clause ? clause->where : QString(), clause ? clause->bindings : QVariantList(), order,
        [&](const EntityDescription* entity, qint64 key) {
            ids.append(ManagedObjectID(store_->identifier(), entity, key));
        },
        error, clause && clause->selectsThroughIndexes);
    return ok ? ids : QList<ManagedObjectID>();
}

QList<ManagedObjectID> ManagedObjectContext::fetchObjectIDs(const FetchRequest& request, Error* error)
{
    if (std::optional<QList<ManagedObjectID>> stored = storedObjectIDs(request, error))
        return *stored;
    QList<ManagedObject*> objects;
    QList<ManagedObjectID> ids;
    if (!candidates(request, &objects, error))
        return ids;
    ids.reserve(objects.size());
    for (const ManagedObject* object : std::as_const(objects))
        ids.append(object->objectID());
    return ids;
}

// Returns -1 on failure, so that 0 keeps its meaning of no match.
qint64 ManagedObjectContext::countForFetchRequest(const FetchRequest& request, Error* error)
{
    if (!store_ && !(store_ = coordinator_->persistentStore())) {
        if (error)
            *error = noStoreError();
        return -1;
    }
    Error entityError;
    const QList<const EntityDescription*> entities = fetchEntities(request, &entityError);
    if (entityError) {
        if (error)
            *error = entityError;
        return -1;
    }
    // Unsaved insertions and deletions make the number of rows differ from the number of objects.
    // Updates are left out, since without a predicate a changed value does not alter the count.
    bool unsavedOfThese = false;
    for (const ManagedObject* object : inserted_ + deleted_)
        unsavedOfThese = unsavedOfThese || entities.contains(object->entity());
    const std::optional<PredicateSqlClause> clause = sqlClause(request);
    // SQL may count when nothing unsaved can change the answer: either there is no predicate and
    // no such insertion or deletion, or sqlClause() gave a clause, which here it does only without
    // unsaved changes. Otherwise the objects are fetched and counted.
    if ((request.predicate().isNull() && !unsavedOfThese) || clause) {
        if (!(connection_ = connection(error)))
            return -1;
        qint64 count = 0;
        return store_->countRows(connection_, entities, clause ? clause->where : QString(),
                                 clause ? clause->bindings : QVariantList(), &count, error,
                                 clause && clause->selectsThroughIndexes)
            ? count
            : -1;
    }
    QList<ManagedObject*> objects;
    if (!candidates(request, &objects, error))
        return -1;
    return objects.size();
}

// Makes the object a fault so that its next read takes the stored row. With mergeChanges an object
// that has unsaved changes is left as it is; without it they are dropped. Inserted objects are
// ignored because they have no row to read again.
void ManagedObjectContext::refreshObject(ManagedObject* object, bool mergeChanges)
{
    if (!object || object->context_ != this || object->inserted_ || object->deleted_)
        return;
    if (mergeChanges && object->updated_)
        return;
    updated_.remove(object);
    pendingUpdated_.remove(object);
    object->turnIntoFault();
}

// Editors are listed once and not owned, so an editor has to end its editing before it is
// destroyed.
void ManagedObjectContext::objectDidBeginEditing(Editor* editor)
{
    if (editor && !editors_.contains(editor))
        editors_.append(editor);
}

void ManagedObjectContext::objectDidEndEditing(Editor* editor)
{
    editors_.removeAll(editor);
}

QList<ManagedObjectContext::Editor*> ManagedObjectContext::editors() const
{
    return editors_;
}

// Stops at the first editor that refuses; those before it stay committed. The copy is needed
// because an editor may take itself off the list while committing.
bool ManagedObjectContext::commitEditing()
{
    const QList<Editor*> editors = editors_;
    for (Editor* editor : editors) {
        if (!editor->commitEditing())
            return false;
    }
    return true;
}

QVariant ManagedObjectContext::metadataValue(const QString& key) const
{
    PersistentStore* store = coordinator_->persistentStore();
    return store ? store->metadata().value(key) : QVariant();
}

// The metadata map is read, changed and set as a whole, and a nil value removes the key.
// hasChanges() does not reflect it; saveNow() asks the store separately. Without a store the value
// is dropped.
void ManagedObjectContext::setMetadataValue(const QVariant& value, const QString& key)
{
    PersistentStore* store = coordinator_->persistentStore();
    if (!store)
        return;
    QVariantMap metadata = store->metadata();
    if (VariantValues::isNil(value))
        metadata.remove(key);
    else
        metadata.insert(key, value);
    store->setMetadata(metadata);
}
