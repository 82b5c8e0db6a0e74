// Smart shelves in a library of 20,000 items with 50 smart shelves: the
// time from the context announcing its changes until every shelf has its
// items up to date again, after one edit and after 5,000 new items.

#include "BenchSmoke.h"
#include "LibraryModel.h"
#include "LibraryServices.h"
#include "QULibraryManagedObject.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "QUPersistentStoreCoordinator.h"
#include "QUSmartShelf.h"
#include "UndoManager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

// The first number is the size of a full run, the second that of a smoke run.
const int ItemCount = benchlibrary::sized(20000, 1000);
const int ShelfCount = benchlibrary::sized(50, 5);
const int SaveCount = benchlibrary::sized(5000, 100);
// An odd number of rounds, so that edits.size() / 2 is a true median: index 10 of 21 sorted times,
// or index 0 of a single one.
const int EditRounds = benchlibrary::sized(21, 1);

// It owns the undo manager but only borrows the context. The context is built with a pointer to
// this object, so its own pointer can be set here only afterwards. main declares the document
// before the context, so the document is destroyed after it.
class BenchDocument : public LibraryServices {
public:
    UndoManager* undoManager() const override { return undo.get(); }
    QULibraryManagedObjectContext* libraryManagedObjectContext() const override { return context; }
    UserInterface* userInterface() const override { return nullptr; }

    std::unique_ptr<UndoManager> undo = std::make_unique<UndoManager>();
    QULibraryManagedObjectContext* context = nullptr;
};

// Titles and title queries draw on the same ten words, so that the queries find something: a given
// word is in a two-word title with a chance of 1 - 0.9 * 0.9, about 19%.
const QStringList words = {"wall", "river", "night", "garden", "stone", "winter", "glass", "silver", "house", "road"};

// Leaves the item as a pending change of the context; the caller decides when to process or save
// it.
QUMedia* addItem(QULibraryManagedObjectContext& context, QULibraryManagedObject* library, QRandomGenerator& random)
{
    auto* item = static_cast<QUMedia*>(context.insertNewObject(QUMediumEntityName));
    const QStringList& types = QUMedia::quindleLibraryNativeMediaTypes();
    item->setValueForKey(types.at(random.bounded(int(types.size()))), QStringLiteral("type"));
    item->setValueForKey(words.at(random.bounded(int(words.size()))) + QLatin1Char(' ')
                             + words.at(random.bounded(int(words.size()))),
                         QStringLiteral("title"));
    item->setValueForKey(random.bounded(6), QUMediaRatingAttributeKey);
    item->setValueForKey(random.bounded(2) == 1, QUMediaIsSignedAttributeKey);
    item->setToOne(library, QStringLiteral("rootShelf"));
    return item;
}

// Fifty queries of the kinds the shelf sheet makes: a type, a rating, a
// word in the title, and combinations.
Predicate query(int index)
{
    const QStringList& types = QUMedia::quindleLibraryNativeMediaTypes();
    const Predicate type =
        Predicate::compare(QStringLiteral("type"), Predicate::Operator::EqualTo, types.at(index % types.size()));
    // index % 6 can be 0, and the rating then excludes no item made here: shelf 6 asks for a
    // rating of at least 0, shelf 11 for 5.
    const Predicate rating =
        Predicate::compare(QUMediaRatingAttributeKey, Predicate::Operator::GreaterThanOrEqualTo, index % 6);
    const Predicate title = Predicate::compare(QStringLiteral("title"), Predicate::Operator::Contains,
                                               words.at(index % words.size()), Predicate::CaseInsensitive);
    // The kinds take turns, so 50 shelves give ten of each and the five of a smoke run one of
    // each.
    switch (index % 5) {
    case 0:
        return type;
    case 1:
        return rating;
    case 2:
        return title;
    case 3:
        return Predicate::andPredicate({type, rating});
    default:
        return Predicate::orPredicate(
            {title, Predicate::compare(QUMediaIsSignedAttributeKey, Predicate::Operator::EqualTo, true)});
    }
}

// Processes the pending changes and asks every shelf for its items.
double bringUpToDate(QULibraryManagedObjectContext& context, const QList<QUSmartShelf*>& shelves)
{
    QElapsedTimer timer;
    timer.start();
    // Processed before the shelves are asked, so that they answer with the changes already
    // announced. Both parts are inside the timed span.
    context.processPendingChanges();
    qsizetype total = 0;
    for (QUSmartShelf* shelf : shelves)
        total += shelf->media().size();
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    // Sizes are never negative, so this does not print; it only puts the sum to use.
    if (total < 0)
        std::printf("impossible\n");
    return ms;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    // Declared before the coordinator, so the folder is removed only after the coordinator is
    // gone.
    QTemporaryDir dir;
    BenchDocument document;
    QUPersistentStoreCoordinator coordinator(QULibraryManagedObjectContext::managedObjectModel());
    Error error;
    if (!coordinator.addPersistentStore(PersistentStore::Type::Sqlite, dir.filePath(QStringLiteral("Library.db")), {},
                                        &error)) {
        std::fprintf(stderr, "smart_shelves_bench: %s\n", qPrintable(error.toString()));
        return 1;
    }
    QULibraryManagedObjectContext context(&document, &coordinator);
    document.context = &context;
    QRandomGenerator random(20261212);

    QULibraryManagedObject* library = QULibraryManagedObject::loadOrMakeInManagedObjectContext(&context);
    QList<QUMedia*> items;
    for (int i = 0; i < ItemCount; ++i)
        items.append(addItem(context, library, random));
    QList<QUSmartShelf*> shelves;
    for (int i = 0; i < ShelfCount; ++i) {
        auto* shelf = QUShelf::newShelfInRootShelf<QUSmartShelf>(library);
        shelf->setName(QStringLiteral("Smart %1").arg(i));
        shelf->setMediaPredicate(query(i));
        shelves.append(shelf);
    }
    // Saved before any timing, so that the first edit is not charged with the inserts of the whole
    // library.
    if (!context.processPendingChangesAndSave()) {
        std::fprintf(stderr, "smart_shelves_bench: the library could not be saved\n");
        return 1;
    }
    // Each shelf is asked once untimed, which keeps its first answer out of the first round.
    for (QUSmartShelf* shelf : shelves)
        shelf->media();

    QList<double> edits;
    for (int round = 0; round < EditRounds; ++round) {
        QUMedia* item = items.at(random.bounded(int(items.size())));
        // Adding 1 modulo 6 keeps the rating within 0 to 5 and always changes it (5 becomes 0), so
        // no round is an edit without effect.
        item->setValueForKey((item->valueForKey(QUMediaRatingAttributeKey).toInt() + 1) % 6, QUMediaRatingAttributeKey);
        edits.append(bringUpToDate(context, shelves));
    }
    std::sort(edits.begin(), edits.end());
    // Clears the edits away, so that the next figure covers the new items alone.
    context.processPendingChangesAndSave();

    // Making the items is not timed; the clock starts inside bringUpToDate, with the changes still
    // pending.
    for (int i = 0; i < SaveCount; ++i)
        addItem(context, library, random);
    const double saved = bringUpToDate(context, shelves);
    context.processPendingChangesAndSave();

    std::printf("metric shelves.smart_update_one_edit_ms %.3f ms\n", edits.at(edits.size() / 2));
    std::printf("metric shelves.smart_update_5k_save_ms %.1f ms\n", saved);
    return 0;
}
