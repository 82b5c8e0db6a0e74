#pragma once

#include "QUShelf.h"

inline const QString QUAllMediaOfASingleEntityTypeShelfEntityName = QStringLiteral("AllMediaOfASingleEntityTypeShelf");

// The built-in shelf of one medium type under a root shelf: every item of
// the root shelf of that type, shown while there is one.
class QUAllMediaOfASingleEntityTypeShelf : public QUShelf {
public:
    static QString classEntityName() { return QUAllMediaOfASingleEntityTypeShelfEntityName; }
    static QString superentityName() { return QUShelfEntityName; }
    static LibraryModel::EntityClass entityClass();
    static void registerBehaviour(ManagedObjectModel& model);

    // The shelf of `mediaType` in `rootShelf` of `entityName` (this class's
    // entity unless said otherwise), found or made; one made or found
    // without a type gets `mediaType`.
    static QUAllMediaOfASingleEntityTypeShelf*
    loadOrMakeShelfInRootShelf(QURootShelfManagedObject* rootShelf, const QString& mediaType,
                               const QString& entityName = QUAllMediaOfASingleEntityTypeShelfEntityName);

    bool isEditable() const override { return false; }
    bool canInsertNewMedia() const override { return true; }
    // Counted from the controller's rows: the shelves are filtered by this
    // after every save, and a set of every item each time makes a large
    // import cost the square of its items.
    bool shelfShouldBeVisibleRightNow() override { return QUShelf::itemCountForDisplay() > 0; }
    QString name() const override;

protected:
    // The picture of its medium type.
    QString iconName() const override { return mediaType(); }
    std::unique_ptr<ArrayController> makeMediaArrayController() override;

private:
    // The items of the shelf's root and type.
    Predicate mediaFetchPredicate() const;
    // Fills this shelf's controller and those of its siblings not yet made
    // from the items the library shelf holds, read once for all of them;
    // false when the library's items cannot stand for the store's.
    bool fillControllersFromLibraryItems(ArrayController* own);
};
