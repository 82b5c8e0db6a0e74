/*
 * Wraps many saves of one context in a single outer transaction of its store. The constructor
 * flushes pending changes, opens the transaction and registers the unit with the context; save()
 * writes through the context, and commit(), or startCommit() followed by finishCommit(), ends it.
 * A failed save or a rollback makes the context forget the unit. Each ending passes through
 * finish(), which closes the unit before telling the context.
 */
#include "LongUnitOfWork.h"

#include "ManagedObjectContext.h"
#include "PersistenceLogging.h"
#include "PersistentStore.h"
#include "PersistentStoreCoordinator.h"

#include <QObject>
#include <QVariant>

// Each early return leaves active_ false, which makes save() and the commit methods answer false
// and rollback() do nothing. The error is set on these paths, and the caller has to check
// isActive().
LongUnitOfWork::LongUnitOfWork(ManagedObjectContext& context, Error* error) : context_(context)
{
    auto fail = [error](const Error& e) {
        if (error)
            *error = e;
    };
    if (context_.unit_) {
        fail(Error::make(Error::CocoaErrorDomain, PersistentStore::OperationError,
                         QStringLiteral("Another long piece of work is already writing to the library.")));
        return;
    }
    Error saveError;
    if (!context_.save(&saveError)) {
        fail(saveError);
        return;
    }
    PersistentStore* store = context_.coordinator_->persistentStore();
    if (!store) {
        fail(Error::make(Error::CocoaErrorDomain, PersistentStore::SaveError,
                         QStringLiteral("The library has no store to write to.")));
        return;
    }
    if (context_.isReadOnly()) {
        fail(Error::make(Error::CocoaErrorDomain, PersistentStore::SaveError,
                         QStringLiteral("The library is open for reading only.")));
        return;
    }
    if (!store->beginOuterTransaction(error))
        return;
    // Set once the transaction is open, so a failed begin leaves no trace in the context. unit_ is
    // also what refuses a second unit at the top.
    context_.store_ = store;
    context_.unit_ = this;
    active_ = true;
}

// Does nothing after a finished commit. With a commit under way it finishes that commit, since
// rollback() does so.
LongUnitOfWork::~LongUnitOfWork()
{
    rollback();
}

bool LongUnitOfWork::save(Error* error)
{
    if (!active_)
        return false;
    context_.unitSaving_ = true;
    const bool saved = context_.saveNow(error);
    context_.unitSaving_ = false;
    // One failed save ends the whole unit, so earlier saves go too and later calls answer false.
    if (!saved)
        rollback();
    return saved;
}

// Just remembered here; a unit that is rolled back first leaves the key alone.
void LongUnitOfWork::removeMetadataKeyOnCommit(const QString& key)
{
    if (!metadataKeysToRemove_.contains(key))
        metadataKeysToRemove_.append(key);
}

// The keys are cleared through the context before save(), so their removal travels in the same
// save as the last changes. Refused once a commit has started.
bool LongUnitOfWork::saveBeforeCommit(Error* error)
{
    if (!active_ || committing_)
        return false;
    for (const QString& key : std::as_const(metadataKeysToRemove_))
        context_.setMetadataValue(QVariant(), key);
    return save(error);
}

bool LongUnitOfWork::commit(Error* error)
{
    if (!saveBeforeCommit(error))
        return false;
    return ended(context_.store_->commitOuterTransaction(error));
}

// On success the unit stays active with committing_ set, and finishCommit() has to follow.
bool LongUnitOfWork::startCommit(std::function<void()> committed, Error* error)
{
    if (!saveBeforeCommit(error))
        return false;
    Error failure;
    committing_ = context_.store_->startOuterCommit(std::move(committed), &failure);
    if (!committing_) {
        if (error)
            *error = failure ? failure
                             : Error::make(Error::CocoaErrorDomain, PersistentStore::SaveError,
                                           QStringLiteral("The library could not be saved."));
        // committing_ is false here, so this takes the real rollback and not the branch that
        // finishes a commit.
        rollback();
    }
    return committing_;
}

bool LongUnitOfWork::commitInBackground(QObject* receiver, Ended ended, Error* error)
{
    // The callback holds a weak pointer, so it does not read a destroyed unit.
    const std::weak_ptr<LongUnitOfWork*> unit = self_;
    return startCommit(
        [receiver, unit, ended = std::move(ended)] {
            // On the worker: the owner, and with it the unit, waits for this
            // call before it can go.
            QMetaObject::invokeMethod(
                receiver,
                [unit, ended] {
                    const std::shared_ptr<LongUnitOfWork*> alive = unit.lock();
                    // Also stops when rollback() or a direct finishCommit() has already ended the
                    // commit; the answer is then not delivered a second time.
                    if (!alive || !(*alive)->isCommitting())
                        return;
                    Error failure;
                    const bool committed = (*alive)->finishCommit(&failure);
                    ended(committed, failure);
                },
                Qt::QueuedConnection);
        },
        error);
}

bool LongUnitOfWork::finishCommit(Error* error)
{
    if (!committing_)
        return false;
    committing_ = false;
    return ended(context_.store_->finishOuterCommit(error));
}

// Objects are forgotten before the unit closes, the same order as in rollback().
bool LongUnitOfWork::ended(bool committed)
{
    // A failed commit was rolled back by the store.
    if (!committed)
        context_.forgetLongUnitOfWork();
    finish(committed);
    return committed;
}

void LongUnitOfWork::rollback()
{
    if (!active_)
        return;
    // A started commit cannot be recalled, so the store's answer decides the outcome.
    if (committing_) {
        finishCommit();
        return;
    }
    qCInfo(lcPersistence) << "A long unit of work is rolled back";
    context_.store_->rollbackOuterTransaction();
    context_.forgetLongUnitOfWork();
    finish(false);
}

void LongUnitOfWork::finish(bool committed)
{
    // Cleared first, so the unit already counts as closed while the context reacts to its end.
    active_ = false;
    context_.endLongUnitOfWork(committed);
}
