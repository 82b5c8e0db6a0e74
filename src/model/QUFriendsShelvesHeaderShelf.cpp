/*
 * Names the friends' header and builds the sorted list of friends below it. The sort order comes
 * from a function kept in one process-wide slot behind a mutex: setFriendSortDescriptors() fills
 * it and friendSortDescriptors() reads it. makeChildrenShelvesArrayController() asks for the order
 * once per controller, so the function has to be installed before controllers are made.
 */
#include "QUFriendsShelvesHeaderShelf.h"
#include "LibraryServices.h"

#include "AddressBook.h"
#include "ArrayController.h"
#include "EntityDescription.h"
#include "LocalizedStrings.h"
#include "ManagedObjectContext.h"
#include "ManagedObjectModel.h"
#include "QUFriend.h"

#include <QMutex>

namespace {

QMutex& friendOrderMutex()
{
    static QMutex mutex;
    return mutex;
}

QUFriendsShelvesHeaderShelf::FriendSortDescriptors& friendOrder()
{
    static QUFriendsShelvesHeaderShelf::FriendSortDescriptors order;
    return order;
}

}  // namespace

QString QUFriendsShelvesHeaderShelf::name() const
{
    return LocalizedStrings::localizedString(QStringLiteral("FRIENDS"), QStringLiteral("FRIENDS"));
}

void QUFriendsShelvesHeaderShelf::setFriendSortDescriptors(FriendSortDescriptors descriptors)
{
    QMutexLocker lock(&friendOrderMutex());
    friendOrder() = std::move(descriptors);
}

QList<SortDescriptor> QUFriendsShelvesHeaderShelf::friendSortDescriptors(NameOrdering ordering)
{
    FriendSortDescriptors order;
    {
        // Only the copy is made under the lock. The function runs after the lock is released, so
        // it may itself call setFriendSortDescriptors() without deadlock.
        QMutexLocker lock(&friendOrderMutex());
        order = friendOrder();
    }
    return order ? order(ordering) : defaultSortDescriptors();
}

std::unique_ptr<ArrayController> QUFriendsShelvesHeaderShelf::makeChildrenShelvesArrayController()
{
    // A model without the friend entity gives no controller instead of a fetch for an unknown
    // entity.
    if (!entity()->model()->entityNamed(QUFriendEntityName))
        return nullptr;
    std::unique_ptr<ArrayController> controller = makeFetchedController(QUFriendEntityName, Predicate());
    // Friends are ordered the way the document's address book shows names.
    AddressBook* book = LibraryServices::addressBookOf(libraryDocument());
    controller->setSortDescriptors(
        friendSortDescriptors(book ? book->defaultNameOrdering() : NameOrdering::FirstNameFirst));
    controller->setAutomaticallyRearrangesObjects(true);
    return controller;
}
