#pragma once

#include "Error.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class ManagedObjectContext;
class QObject;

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
    // reaches the file until commit(). The rows are written on a worker
    // while the caller goes on (reads through the context wait for it); a
    // row the file refuses there fails the next save() or the commit. On
    // failure the unit is rolled back whole.
    bool save(Error* error = nullptr);

    // A metadata key removed in the commit's own transaction: a marker
    // that says the work is still to be done (a brand-new library's first
    // import) goes exactly when the work becomes durable.
    void removeMetadataKeyOnCommit(const QString& key);

    // Saves what is pending and commits. On failure the unit is rolled
    // back whole and the error says why.
    bool commit(Error* error = nullptr);
    // commit() for a unit whose commit would hold the window (SQLite reads
    // back all the unit wrote as it commits): saves what is pending here,
    // then leaves the commit to a worker and returns. `committed` runs on
    // that worker once the commit has been made or has failed; then
    // finishCommit(), on this thread, ends the unit and says which. Until
    // then the unit is open: the context's saves wait for it and its reads
    // wait for the commit. rollback() (and the end of the scope) can no
    // longer take the commit back: they finish it. False, the unit rolled
    // back, when the save fails.
    bool startCommit(std::function<void()> committed, Error* error = nullptr);
    bool finishCommit(Error* error = nullptr);
    bool isCommitting() const { return committing_; }
    // startCommit() and, once the worker is done, finishCommit() on the
    // thread of `receiver` (the unit's owner), whose answer goes to
    // `ended`: nothing is called if the unit or `receiver` is gone by then.
    using Ended = std::function<void(bool committed, const Error& error)>;
    bool commitInBackground(QObject* receiver, Ended ended, Error* error = nullptr);
    void rollback();

private:
    bool saveBeforeCommit(Error* error);
    bool ended(bool committed);
    void finish(bool committed);

    ManagedObjectContext& context_;
    bool active_ = false;
    bool committing_ = false;
    // Told to whoever is to finish the commit: the unit is still there.
    std::shared_ptr<LongUnitOfWork*> self_ = std::make_shared<LongUnitOfWork*>(this);
    QStringList metadataKeysToRemove_;
};
