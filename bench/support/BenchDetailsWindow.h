#pragma once

// What the details pane's benchmarks share: a library of items with
// differing values, made by a process of its own before the application
// opens it.

#include "BenchLibrary.h"
#include "LibraryDocument.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"

#include <QDate>
#include <QRandomGenerator>
#include <QStringList>

#include <cstdio>

namespace benchlibrary {

// `items` items, six in ten of them books, with titles, creators,
// publishers, dates and page counts that differ from item to item; saved.
inline bool fillDetailsLibrary(LibraryDocument& document, int items)
{
    QULibraryManagedObjectContext* context = document.libraryManagedObjectContext();
    QRandomGenerator random(7);
    static const QStringList publishers = {"Harbour Press", "Northlight", "Quill & Lamp", "Greyfield", "Ostrava"};
    for (int i = 0; i < items; ++i) {
        ManagedObject* item = context->insertNewObject(QUMediumEntityName);
        item->setValueForKey(QStringLiteral("Item %1 of the bench").arg(i), QStringLiteral("title"));
        item->setValueForKey(QStringLiteral("Author %1").arg(random.bounded(5000)),
                             QStringLiteral("creatorsCompositeString"));
        item->setValueForKey(publishers.at(int(random.bounded(publishers.size()))),
                             QStringLiteral("publishersCompositeString"));
        item->setValueForKey(QDate(1950, 1, 1).addDays(random.bounded(25000)), QStringLiteral("publishDate"));
        item->setValueForKey(int(random.bounded(900)) + 50, QStringLiteral("pages"));
        item->setValueForKey(QUMedia::quindleLibraryNativeMediaTypes().value(i % 10 < 6 ? 0 : i % 4),
                             QStringLiteral("type"));
        item->setToOne(document.library(), QStringLiteral("rootShelf"));
    }
    return context->processPendingChangesAndSave();
}

// The step a details benchmark runs in a process of its own: the library of
// `items` such items in the home the environment gives. Answers the exit
// status.
inline int makeDetailsLibrary(const char* programName, int items)
{
    SilentUserInterface ui;
    LibraryDocument maker(&ui);
    if (!maker.open() || !fillDetailsLibrary(maker, items)) {
        std::fprintf(stderr, "%s: the library could not be made\n", programName);
        return 1;
    }
    maker.close();
    return 0;
}

}  // namespace benchlibrary
