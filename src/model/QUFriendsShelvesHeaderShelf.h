#pragma once

#include "Person.h"
#include "QUHeaderShelf.h"

#include <functional>

inline const QString QUFriendsShelvesHeaderShelfEntityName = QStringLiteral("BorrowersShelvesHeaderShelf");

// The FRIENDS header over every friend.
class QUFriendsShelvesHeaderShelf : public QUHeaderShelf {
public:
    static QString classEntityName() { return QUFriendsShelvesHeaderShelfEntityName; }
    static QString superentityName() { return QUHeaderShelfEntityName; }
    static LibraryModel::EntityClass entityClass() { return subentityClass<QUFriendsShelvesHeaderShelf>(); }

    bool isSelectable() const override { return false; }
    QString name() const override;

    // The order of the friends for the address book's name ordering. The
    // friend class installs its own when it registers; until then the
    // order of shelves.
    using FriendSortDescriptors = std::function<QList<SortDescriptor>(NameOrdering ordering)>;
    static void setFriendSortDescriptors(FriendSortDescriptors descriptors);
    static QList<SortDescriptor> friendSortDescriptors(NameOrdering ordering);

protected:
    std::unique_ptr<ArrayController> makeChildrenShelvesArrayController() override;
};
