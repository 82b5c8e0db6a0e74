#pragma once

#include "Error.h"

#include <QString>
#include <QStringList>

class ManagedObjectContext;

// A long piece of work on the main context (an import of thousands of
// items) that the library file sees whole or not at all: one outer
// transaction, with each save() inside it a savepoint. commit() makes all
// of it durable at once; rollback(), a failure or the end of the scope
// without a commit leaves the file as it was and makes the context forget
// the objects the unit made. Killed half way, the file holds none of it.
//
// While the unit is open, saves of the context asked for by others wait
// (they answer true and run when the unit ends), and other connections'
// writes wait on the file's lock.
class LongUnitOfWork {
public:
    // Saves the context's pending changes first (so that a rollback never
    // takes them along), then begins. Check isActive().
    explicit LongUnitOfWork(ManagedObjectContext& context, Error* error = nullptr);
    ~LongUnitOfWork();
    LongUnitOfWork(const LongUnitOfWork&) = delete;
    LongUnitOfWork& operator=(const LongUnitOfWork&) = delete;

    bool isActive() const { return active_; }

    // Writes the context's changes as one savepoint of the unit: nothing
    // reaches the file until commit(). On failure the unit is rolled back
    // whole.
    bool save(Error* error = nullptr);

    // A metadata key removed in the commit's own transaction: a marker
    // that says the work is still to be done (a brand-new library's first
    // import) goes exactly when the work becomes durable.
    void removeMetadataKeyOnCommit(const QString& key);

    // Saves what is pending and commits. On failure the unit is rolled
    // back whole and the error says why.
    bool commit(Error* error = nullptr);
    void rollback();

private:
    void finish();

    ManagedObjectContext& context_;
    bool active_ = false;
    QStringList metadataKeysToRemove_;
};
