/*
 * Opens the library read-only on first use and fetches items from it through a managed object
 * context. Both lookups call open() themselves, so a caller need not, and the context and
 * coordinator are kept for later calls until reset() drops them. Fetch errors are collected
 * locally first, so a failure is noticed even when the caller passed no error pointer.
 */
#include "LibraryStoreAccess.h"

#include "ErrorOut.h"
#include "FetchRequest.h"
#include "Predicate.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "QUPersistentStoreCoordinator.h"

#include <QFileInfo>

LibraryStoreAccess::LibraryStoreAccess(QString path) : path_(std::move(path)) { }

LibraryStoreAccess::~LibraryStoreAccess()
{
    // The context was given a raw pointer to the coordinator, so it is destroyed first.
    context_.reset();
    coordinator_.reset();
}

bool LibraryStoreAccess::open(Error* error)
{
    if (context_)
        return true;
    if (path_.isEmpty() || !QFileInfo(path_).isFile()) {
        setErrorOut(error, Error::make(Error::CocoaErrorDomain, Error::FileReadNoSuchFileError,
                                    QStringLiteral("No Quindle Library 2 File"),
                                    QStringLiteral("There doesn't appear to be a Quindle Library 2 database on this "
                                                   "machine.")));
        return false;
    }
    auto coordinator =
        std::make_unique<QUPersistentStoreCoordinator>(QULibraryManagedObjectContext::managedObjectModel());
    PersistentStore::Options options;
    options.readOnly = true;
    // The application's own readers wait long for its lock; a program
    // beside it answers "no item" soon instead.
    options.busyTimeoutMs = BusyTimeoutMs;
    // The coordinator is still local here: a failed open leaves the members empty, isOpen() stays
    // false and the next call tries again.
    if (!coordinator->addPersistentStore(PersistentStore::Type::Sqlite, path_, options, error))
        return false;
    coordinator_ = std::move(coordinator);
    context_ = std::make_unique<QULibraryManagedObjectContext>(nullptr, coordinator_.get());
    // Nothing is saved here; should a repair of what was read ever try, its
    // failure must not end the program.
    context_->setExitAction([](int) { });
    return true;
}

QUMedia* LibraryStoreAccess::mediumWithUUIDString(const QString& uuidString, Error* error)
{
    if (!open(error))
        return nullptr;
    // This comes after open(), so an unreadable library is reported even for an empty UUID;
    // otherwise an empty one gives null without an error.
    if (uuidString.isEmpty())
        return nullptr;
    FetchRequest request(QUMediumEntityName);
    request.setPredicate(
        Predicate::compare(QStringLiteral("uuidString"), Predicate::Operator::EqualTo, uuidString));
    Error fetchError;
    const QList<ManagedObject*> found = context_->executeFetchRequest(request, &fetchError);
    if (!fetchError.isNull()) {
        setErrorOut(error, fetchError);
        return nullptr;
    }
    // Walking backwards makes the last item win when several share the UUID. Objects that are not
    // QUMedia are skipped.
    for (auto it = found.crbegin(); it != found.crend(); ++it) {
        if (auto* medium = dynamic_cast<QUMedia*>(*it))
            return medium;
    }
    return nullptr;
}

QList<QUMedia*> LibraryStoreAccess::allMedia(Error* error)
{
    QList<QUMedia*> media;
    if (!open(error))
        return media;
    Error fetchError;
    const QList<ManagedObject*> found =
        context_->executeFetchRequest(FetchRequest(QUMediumEntityName), &fetchError);
    if (!fetchError.isNull()) {
        setErrorOut(error, fetchError);
        return media;
    }
    media.reserve(found.size());
    for (ManagedObject* object : found) {
        if (auto* medium = dynamic_cast<QUMedia*>(object))
            media.append(medium);
    }
    return media;
}

void LibraryStoreAccess::reset()
{
    // Pointers handed out earlier must not be used after this. The next lookup opens the store
    // again.
    context_.reset();
    coordinator_.reset();
}
