#pragma once

#include "ManagedObjectID.h"

#include <QList>
#include <QVariantMap>

// What a dump of some shelves holds, as plain data.
struct SharedLibraryContents {
    // Every published item once, ordered by UUID so that an unchanged
    // library gives the same file.
    QList<ManagedObjectID> media;
    // Entity name ("YourShelf", "SmartShelf") to the shelves' records.
    QVariantMap shelves;
};
