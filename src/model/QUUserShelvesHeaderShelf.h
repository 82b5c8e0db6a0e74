#pragma once

#include "ManagedObjectID.h"
#include "QUHeaderShelf.h"

class QUBorrowedItemsShelfManagedObject;

inline const QString QUUserShelvesHeaderShelfEntityName = QStringLiteral("UserShelvesHeaderShelf");

// The SHELVES header: the user's shelves and smart shelves of its root
// shelf, and the borrowed-items shelf while it has items.
class QUUserShelvesHeaderShelf : public QUHeaderShelf {
public:
    static QString classEntityName() { return QUUserShelvesHeaderShelfEntityName; }
    static QString superentityName() { return QUHeaderShelfEntityName; }
    static LibraryModel::EntityClass entityClass() { return subentityClass<QUUserShelvesHeaderShelf>(); }

    // The header of `rootShelf`, found or made, with its borrowed-items
    // shelf found or made too.
    static QUUserShelvesHeaderShelf* loadOrMakeShelfInRootShelf(QURootShelfManagedObject* rootShelf);

    bool isSelectable() const override { return false; }
    QString name() const override;

    // Nil until found or made through loadOrMakeShelfInRootShelf, and once
    // it is gone.
    QUBorrowedItemsShelfManagedObject* borrowedItemsShelf() const;

protected:
    std::unique_ptr<ArrayController> makeChildrenShelvesArrayController() override;

private:
    // Not held: looked up by identifier.
    ManagedObjectID borrowedItemsShelfID_;
};
