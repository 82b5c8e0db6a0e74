#pragma once

#include "QUShelf.h"

inline const QString QUHeaderShelfEntityName = QStringLiteral("HeaderOnlyShelf");

// A group header of the source list: not editable, holds no items of its
// own, has children and shows while it has at least one.
class QUHeaderShelf : public QUShelf {
public:
    static QString classEntityName() { return QUHeaderShelfEntityName; }
    static QString superentityName() { return QUShelfEntityName; }
    static LibraryModel::EntityClass entityClass() { return subentityClass<QUHeaderShelf>(); }

    bool isEditable() const override { return false; }
    bool canInsertNewMedia() const override { return false; }
    bool drawAsHeader() const override { return true; }
    bool isLeaf() const override { return false; }
    bool isDeletableByUser() const override { return false; }
    bool shelfShouldBeVisibleRightNow() override { return childrenCount() > 0; }
    qsizetype itemCountForDisplay() override { return 0; }
};
