#pragma once

#include "QURootShelfManagedObject.h"

inline const QString QULibraryEntityName = QStringLiteral("Library");

// The user's own library, the LIBRARY header: its items are those it owns
// and those borrowed from friends, its children the built-in shelves of
// the native medium types that have items.
class QULibraryManagedObject : public QURootShelfManagedObject {
public:
    static QString classEntityName() { return QULibraryEntityName; }
    static QString superentityName() { return QUHeaderShelfEntityName; }
    static LibraryModel::EntityClass entityClass() { return subentityClass<QULibraryManagedObject>(); }

    // The library of the context, made when missing, with the built-in
    // shelf of every native medium type.
    static QULibraryManagedObject* loadOrMakeInManagedObjectContext(ManagedObjectContext* context);

    bool isEditable() const override { return true; }
    bool shelfShouldBeVisibleRightNow() override { return true; }
    QString name() const override;
    // The library counts its items, unlike the headers it is drawn like.
    qsizetype itemCountForDisplay() override
    {
        return QUShelf::itemCountForDisplay();
    }  // NOLINT(bugprone-parent-virtual-call)

protected:
    std::unique_ptr<ArrayController> makeMediaArrayController() override;
    std::unique_ptr<ArrayController> makeChildrenShelvesArrayController() override;
};
