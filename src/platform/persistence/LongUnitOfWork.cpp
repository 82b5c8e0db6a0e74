#include "LongUnitOfWork.h"

#include "ManagedObjectContext.h"
#include "PersistenceLogging.h"
#include "PersistentStore.h"
#include "PersistentStoreCoordinator.h"

#include <QVariant>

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
    context_.store_ = store;
    context_.unit_ = this;
    active_ = true;
}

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
    if (!saved)
        rollback();
    return saved;
}

void LongUnitOfWork::removeMetadataKeyOnCommit(const QString& key)
{
    if (!metadataKeysToRemove_.contains(key))
        metadataKeysToRemove_.append(key);
}

bool LongUnitOfWork::commit(Error* error)
{
    if (!active_)
        return false;
    for (const QString& key : std::as_const(metadataKeysToRemove_))
        context_.setMetadataValue(QVariant(), key);
    if (!save(error))
        return false;
    if (!context_.store_->commitOuterTransaction(error)) {
        context_.forgetLongUnitOfWork();
        finish();
        return false;
    }
    finish();
    return true;
}

void LongUnitOfWork::rollback()
{
    if (!active_)
        return;
    qCInfo(lcPersistence) << "A long unit of work is rolled back";
    context_.store_->rollbackOuterTransaction();
    context_.forgetLongUnitOfWork();
    finish();
}

void LongUnitOfWork::finish()
{
    active_ = false;
    context_.endLongUnitOfWork();
}
