#pragma once

// The library the window benchmarks open: items with titles and creators
// made of a few common words, typed as a collection usually is (mostly
// books), optionally with user shelves and smart shelves. It is made by a
// process of its own before the window opens, so that what making it
// allocated and left in the store's caches is not part of what the window
// is measured doing.

#include "BenchLibrary.h"
#include "LibraryDocument.h"
#include "ManagedObject.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "QURootShelfManagedObject.h"
#include "QUShelf.h"
#include "QUSmartShelf.h"
#include "QUYourShelf.h"

#include <QList>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

#include <cstdio>

namespace benchlibrary {

// One to `most` words of a small vocabulary, as titles and names are.
inline QString randomWindowWords(QRandomGenerator& random, int most)
{
    static const QStringList words = {"The",   "Garden", "night",  "River", "stone", "Letters", "of",   "Winter",
                                      "House", "sea",    "Mirror", "City",  "Clock", "Island",  "road", "Fire"};
    QStringList title;
    for (int n = int(random.bounded(most)) + 1; n > 0; --n)
        title.append(words.at(int(random.bounded(words.size()))));
    return title.join(u' ');
}

// Adds `items` items (every seventh on one of the user shelves),
// `userShelves` user shelves and `smartShelves` smart shelves to the
// document's library and saves; false when the save failed.
inline bool fillWindowLibrary(LibraryDocument& document, int items, int userShelves, int smartShelves)
{
    QULibraryManagedObjectContext* context = document.libraryManagedObjectContext();
    QRandomGenerator random(items);
    QList<QUYourShelf*> shelves;
    auto* root = dynamic_cast<QURootShelfManagedObject*>(document.library());
    for (int i = 0; i < userShelves; ++i) {
        auto* shelf = QUShelf::newShelfInRootShelf<QUYourShelf>(root);
        shelf->setName(QStringLiteral("Shelf %1").arg(i));
        shelves.append(shelf);
    }
    for (int i = 0; i < smartShelves; ++i) {
        auto* shelf = QUShelf::newShelfInRootShelf<QUSmartShelf>(root);
        shelf->setName(QStringLiteral("Smart %1").arg(i));
    }
    for (int i = 0; i < items; ++i) {
        ManagedObject* item = context->insertNewObject(QUMediumEntityName);
        item->setValueForKey(randomWindowWords(random, 4) + QStringLiteral(" %1").arg(i), QStringLiteral("title"));
        item->setValueForKey(randomWindowWords(random, 2) + u' ' + randomWindowWords(random, 1),
                             QStringLiteral("creatorsCompositeString"));
        // A collection as people have them: mostly books, then films,
        // music and games, so that four type shelves are full.
        static const int typeOfTenth[10] = {0, 0, 0, 0, 0, 0, 1, 1, 2, 3};
        item->setValueForKey(QUMedia::quindleLibraryNativeMediaTypes().value(typeOfTenth[i % 10]),
                             QStringLiteral("type"));
        item->setToOne(document.library(), QStringLiteral("rootShelf"));
        if (!shelves.isEmpty() && i % 7 == 0)
            item->addToMany(shelves.at(i % shelves.size()), QUMediaShelvesRelationshipKey);
    }
    return context->processPendingChangesAndSave();
}

// The step a window benchmark runs in a process of its own: the library of
// `items` items in the home the environment gives. Answers the exit status.
inline int makeWindowLibrary(const char* programName, int items)
{
    SilentUserInterface ui;
    LibraryDocument maker(&ui);
    if (!maker.open() || !fillWindowLibrary(maker, items, 0, 0)) {
        std::fprintf(stderr, "%s: the library could not be made\n", programName);
        return 1;
    }
    maker.close();
    return 0;
}

}  // namespace benchlibrary
