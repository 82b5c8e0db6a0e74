#pragma once

#include "SortDescriptor.h"

#include <QList>
#include <QString>
#include <QVariant>

class ManagedObject;

// What the source list binds its size, rows and the items' order through.

// The small-icons preference to the source list's font size (points).
struct QUSourceListFontSizeValueTransformer {
    static double transformedValue(bool smallIcons);
};

// The small-icons preference to the row height: 22 small, 33 large.
struct QUSourceListRowHeightValueTransformer {
    static int transformedValue(bool smallIcons);
};

// A shelf's stored order filled out: its first descriptor only, compared
// without case, followed by the items' default order without that key;
// nothing usable gives the default order.
struct QUSortDescriptorsValueTransformer {
    static QList<SortDescriptor> transformedValue(const QList<SortDescriptor>& descriptors);
    static QList<SortDescriptor> filledOutSortDescriptors(const SortDescriptor& first);
};

// Whose a shelf of items is: a friend's name, "you" for the user's own
// library, "unknown" otherwise.
struct QURootShelfToBorrowerNameValueTransformer {
    static QString transformedValue(const ManagedObject* rootShelf);
};
