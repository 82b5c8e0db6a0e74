#pragma once

#include <QList>

class ManagedObject;
class QUMedia;

// What the document asks of its source list when a code comes in: the
// shelves the user has selected, and filing an item that was scanned onto
// shelves (putting it on user shelves, lending it to a selected friend,
// checking it in when the library is selected). The helper that shows the
// source list implements it.
class LibraryShelfSelection {
public:
    virtual ~LibraryShelfSelection() = default;

    virtual QList<ManagedObject*> selectedShelves() const = 0;
    // True as soon as one of the shelves acted on the item (and said so).
    virtual bool scanMediumOntoSelectedShelves(QUMedia* medium, const QList<ManagedObject*>& shelves) = 0;
};
