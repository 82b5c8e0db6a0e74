#pragma once

#include "QUShelf.h"

inline const QString QUBorrowedItemsShelfEntityName = QStringLiteral("BorrowedItemsShelf");

// The items the user has borrowed from friends: those whose loan names the
// shelf's root shelf as borrower. Shown while it has some.
class QUBorrowedItemsShelfManagedObject : public QUShelf {
public:
    static QString classEntityName() { return QUBorrowedItemsShelfEntityName; }
    static QString superentityName() { return QUShelfEntityName; }
    static LibraryModel::EntityClass entityClass() { return subentityClass<QUBorrowedItemsShelfManagedObject>(); }

    bool isEditable() const override { return false; }
    bool canInsertNewMedia() const override { return false; }
    // Counted from the controller's rows: the shelves are filtered by this
    // after every save, and a set of every item each time makes a large
    // import cost the square of its items.
    bool shelfShouldBeVisibleRightNow() override { return QUShelf::itemCountForDisplay() > 0; }
    QString name() const override;

    // Red while one of its items is overdue, else yellow, with black text.
    QColor itemCountForDisplayBackgroundColor() override;
    QColor itemCountForDisplayForegroundColor() override { return QColor(Qt::black); }

    // True when a loan's due day (`calendarDueDate`) is before today.
    static bool isAnyItemOverdue(const QSet<ManagedObject*>& media);

protected:
    std::unique_ptr<ArrayController> makeMediaArrayController() override;
};
