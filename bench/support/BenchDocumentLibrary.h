#pragma once

// A library on disk for the benchmarks that open a whole document: items
// titled "Item <i>" on the library shelf, each given its further values by
// the caller, saved and closed again so the measured opening starts cold.

#include "LibraryDocument.h"
#include "ManagedObject.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "UPCAndEANAndISBN.h"
#include "UserInterface.h"

#include <QString>

#include <cstdio>
#include <cstdlib>

namespace benchlibrary {

// A valid EAN-13 of its own for every item number.
inline QString eanFor(int i)
{
    return UPCAndEANAndISBN::addEANCheckDigitToString(QStringLiteral("4%1").arg(i, 11, 10, QLatin1Char('0')));
}

// Fills a new library in `folder` with `count` items, calling
// `fill(medium, i)` for each one's further values; answers the library's
// file. A library that cannot be opened or saved ends the benchmark.
template <typename Fill>
QString fillDocumentLibrary(const QString& folder, UserInterface* ui, int count, Fill fill)
{
    LibraryDocument document(ui);
    document.setLibraryFolder(folder);
    if (!document.open()) {
        std::fprintf(stderr, "the benchmark's library did not open\n");
        std::exit(1);
    }
    QULibraryManagedObjectContext* context = document.libraryManagedObjectContext();
    ManagedObject* library = document.library();
    for (int i = 0; i < count; ++i) {
        ManagedObject* medium = context->insertNewObject(QUMediumEntityName);
        medium->setValueForKey(QStringLiteral("Item %1").arg(i), QStringLiteral("title"));
        medium->setToOne(library, QStringLiteral("rootShelf"));
        fill(medium, i);
    }
    if (!context->processPendingChangesAndSave()) {
        std::fprintf(stderr, "the benchmark's library was not saved\n");
        std::exit(1);
    }
    const QString path = document.fileName();
    document.close();
    return path;
}

}  // namespace benchlibrary
