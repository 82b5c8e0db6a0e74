/*
 * Sets up the coordinator on the library's model or a given one, and releases its background
 * threads when destroyed.
 */
#include "QUPersistentStoreCoordinator.h"

#include "QULibraryManagedObjectContext.h"

QUPersistentStoreCoordinator::QUPersistentStoreCoordinator()
    : QUPersistentStoreCoordinator(QULibraryManagedObjectContext::managedObjectModel())
{
}

QUPersistentStoreCoordinator::QUPersistentStoreCoordinator(std::shared_ptr<const ManagedObjectModel> model)
    : PersistentStoreCoordinator(std::move(model))
{
}

QUPersistentStoreCoordinator::~QUPersistentStoreCoordinator()
{
    releaseAllBackgroundThreads();
}

QString QUPersistentStoreCoordinator::managedObjectContextInThreadDictionaryKey() const
{
    // The address in hexadecimal keeps the names of coordinators alive at the same time apart.
    return QStringLiteral("QUPerThreadManagedObjectContextForPersistentStoreCoordinator[0x%1]")
        .arg(quintptr(this), 0, 16);
}
