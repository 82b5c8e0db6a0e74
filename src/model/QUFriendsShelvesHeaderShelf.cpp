#include "QUFriendsShelvesHeaderShelf.h"

#include "ArrayController.h"
#include "ManagedObjectContext.h"
#include "EntityDescription.h"
#include "LocalizedStrings.h"
#include "ManagedObjectModel.h"

#include <QMutex>

namespace {

const QString FriendEntityName = QStringLiteral("Friend");

QMutex& friendOrderMutex()
{
    static QMutex mutex;
    return mutex;
}

std::optional<QList<SortDescriptor>>& friendOrder()
{
    static std::optional<QList<SortDescriptor>> order;
    return order;
}

}  // namespace

QString QUFriendsShelvesHeaderShelf::name() const
{
    return LocalizedStrings::localizedString(QStringLiteral("FRIENDS"), QStringLiteral("FRIENDS"));
}

void QUFriendsShelvesHeaderShelf::setFriendSortDescriptors(const QList<SortDescriptor>& descriptors)
{
    QMutexLocker lock(&friendOrderMutex());
    friendOrder() = descriptors;
}

QList<SortDescriptor> QUFriendsShelvesHeaderShelf::friendSortDescriptors()
{
    QMutexLocker lock(&friendOrderMutex());
    return friendOrder().value_or(defaultSortDescriptors());
}

std::unique_ptr<ArrayController> QUFriendsShelvesHeaderShelf::makeChildrenShelvesArrayController()
{
    if (!entity()->model()->entityNamed(FriendEntityName))
        return nullptr;
    std::unique_ptr<ArrayController> controller = makeFetchedController(FriendEntityName, Predicate());
    controller->setSortDescriptors(friendSortDescriptors());
    controller->setAutomaticallyRearrangesObjects(true);
    return controller;
}
