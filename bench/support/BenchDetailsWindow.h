#pragma once

// What the details pane's benchmarks share: a library of items with
// differing values, and the window over it with the items in the table,
// where a user selects them.

#include "BenchPaint.h"
#include "LibraryDocument.h"
#include "LibraryDocumentMediaHelper.h"
#include "LibraryWindow.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QDate>
#include <QRandomGenerator>
#include <QSize>
#include <QStringList>

#include <memory>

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

// The document's window, shown at `size`, its items in the table (list
// mode, not the bookshelf).
inline std::unique_ptr<LibraryWindow> showListWindow(LibraryDocument& document, QSize size)
{
    UserDefaults::standard().setBool(LibraryDocumentMediaHelper::MediaUseListModePreferenceName, true);
    auto window = std::make_unique<LibraryWindow>(&document);
    window->resize(size);
    window->show();
    return window;
}

}  // namespace benchlibrary
