#pragma once

#include "QURootShelfManagedObject.h"

inline const QString QUBonjourShelvesHeaderShelfEntityName = QStringLiteral("BonjourShelvesHeaderShelf");
// The entity of the nearby shared libraries this header holds: friends whose
// items come from another computer on the network.
inline const QString QUBonjourFriendEntityName = QStringLiteral("BonjourFriend");

// The SHARED header over the nearby shared libraries. It lives in the
// in-memory context of the browser of nearby libraries, which fills its
// children; it starts empty.
class QUBonjourShelvesHeaderShelf : public QURootShelfManagedObject {
public:
    static QString classEntityName() { return QUBonjourShelvesHeaderShelfEntityName; }
    static QString superentityName() { return QUHeaderShelfEntityName; }
    static LibraryModel::EntityClass entityClass() { return subentityClass<QUBonjourShelvesHeaderShelf>(); }

    // A new header in `context` (the browser's), its own root shelf.
    static QUBonjourShelvesHeaderShelf* makeInManagedObjectContext(ManagedObjectContext* context);

    bool isSelectable() const override { return false; }
    bool canBeCollapsed() const override { return true; }
    QString name() const override;

protected:
    std::unique_ptr<ArrayController> makeChildrenShelvesArrayController() override;
};
