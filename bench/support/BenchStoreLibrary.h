#pragma once

// A generated library on disk for the benchmarks that time work on a
// whole library (exports, the shared-library dump): `--make FOLDER` fills
// it in a process of its own, the measuring process opens it again, so
// the memory measured is the work's and not the filling's.

#include "BenchLibrary.h"
#include "ManagedObjectContext.h"
#include "PersistentStore.h"
#include "QUPersistentStoreCoordinator.h"

#include <QRandomGenerator>
#include <QStringList>

#include <memory>
#include <stdexcept>

namespace benchlibrary {

// The number of items of a generated library: 100,000 (`smoke` at the
// smoke size), or what the environment variable `name` says for a quicker
// check (the figures keep their names all the same).
inline int itemCountFromEnvironment(const char* name, int smoke)
{
    bool ok = false;
    const int items = qEnvironmentVariableIntValue(name, &ok);
    return ok && items > 0 ? items : sized(100000, smoke);
}

// The library file in `folder`, opened through a coordinator of its own,
// with a main context for a document that never asks anything.
struct StoreLibrary {
    BenchDocument document;
    std::unique_ptr<QUPersistentStoreCoordinator> coordinator;
    std::unique_ptr<QULibraryManagedObjectContext> context;

    explicit StoreLibrary(const QString& folder)
    {
        coordinator =
            std::make_unique<QUPersistentStoreCoordinator>(QULibraryManagedObjectContext::managedObjectModel());
        Error error;
        if (!coordinator->addPersistentStore(PersistentStore::Type::Sqlite,
                                             folder + QStringLiteral("/Library.quindleLibrary2"), {}, &error))
            throw std::runtime_error(error.toString().toStdString());
        context = std::make_unique<QULibraryManagedObjectContext>(&document, coordinator.get());
        document.context = context.get();
    }

    // Saves every few thousand items while filling (`i` the item just
    // made) so that no one save holds the whole library.
    void saveNowAndThen(int i)
    {
        if (i % 5000 == 4999)
            save();
    }
    void save()
    {
        if (!context->processPendingChangesAndSave())
            throw std::runtime_error("the library could not be saved");
    }
};

// Words for generated titles and the like, drawn with a seeded generator
// so every run makes the same library.
class BenchWords {
public:
    explicit BenchWords(quint32 seed = 2026) : random_(seed) { }

    static const QStringList& words()
    {
        static const QStringList list = {"Garden", "Night",  "river", "Stone",  "Letters", "Winter",
                                         "House",  "Sea",    "Mirror", "City", "Clock",   "Island",
                                         "Road",   "Fire",   "Glass", "Voyage"};
        return list;
    }
    QString pick(const QStringList& list) { return list.at(int(random_.bounded(list.size()))); }
    QString word() { return pick(words()); }
    // "Garden river & Stone".
    QString title() { return word() + u' ' + word().toLower() + QStringLiteral(" & ") + word(); }
    int bounded(int highest) { return int(random_.bounded(highest)); }

private:
    QRandomGenerator random_;
};

}  // namespace benchlibrary
