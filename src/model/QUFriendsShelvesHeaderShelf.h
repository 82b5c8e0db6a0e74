#pragma once

#include "QUHeaderShelf.h"

inline const QString QUFriendsShelvesHeaderShelfEntityName = QStringLiteral("BorrowersShelvesHeaderShelf");

// The FRIENDS header over every friend.
class QUFriendsShelvesHeaderShelf : public QUHeaderShelf {
public:
    static QString classEntityName() { return QUFriendsShelvesHeaderShelfEntityName; }
    static QString superentityName() { return QUHeaderShelfEntityName; }
    static LibraryModel::EntityClass entityClass() { return subentityClass<QUFriendsShelvesHeaderShelf>(); }

    bool isSelectable() const override { return false; }
    QString name() const override;

    // The order of the friends; the friend class sets its own when it
    // registers, until then the order of shelves.
    static void setFriendSortDescriptors(const QList<SortDescriptor>& descriptors);
    static QList<SortDescriptor> friendSortDescriptors();

protected:
    std::unique_ptr<ArrayController> makeChildrenShelvesArrayController() override;
};
