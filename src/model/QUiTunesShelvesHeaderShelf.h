#pragma once

#include "QURootShelfManagedObject.h"

inline const QString QUiTunesShelvesHeaderShelfEntityName = QStringLiteral("iTunesShelvesHeaderShelf");
// The entity of the mirrored music-player items.
inline const QString QUiTunesAbstractCollectionEntityName = QStringLiteral("iTunesAbstractCollection");

// The iTUNES header: owner of the mirrored music-player items, over the
// music-player type shelves that have items.
class QUiTunesShelvesHeaderShelf : public QURootShelfManagedObject {
public:
    static QString classEntityName() { return QUiTunesShelvesHeaderShelfEntityName; }
    static QString superentityName() { return QUHeaderShelfEntityName; }
    static LibraryModel::EntityClass entityClass() { return subentityClass<QUiTunesShelvesHeaderShelf>(); }

    bool canBeCollapsed() const override { return true; }
    QString name() const override;

protected:
    std::unique_ptr<ArrayController> makeMediaArrayController() override;
    std::unique_ptr<ArrayController> makeChildrenShelvesArrayController() override;
};
