// The model side of one item saved into a 100,000-item library (the real
// window's figure is insert_window_bench's), timed from its insertion to
// its row in the item table's model: the window's array controller
// (sorted by title through its sorting form) places it by a binary search
// and the model inserts one row. The table must never be reset for it.
// QL_BENCH_INSERT_RUNS sets how many items are inserted and timed (21 by
// default); the median is reported.

#include "ArrayControllerItemModel.h"
#include "BenchLibrary.h"
#include "LibraryModel.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "QUMediaArrayController.h"
#include "QUPersistentStoreCoordinator.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

namespace {

// The same count fills the library, checks the fetch and, with the runs added, checks the table's
// final rows. The metric names say 100k whatever value it takes.
const int kItems = benchlibrary::sized(100000, 2000);

// One to four words drawn with repetition, then a number from 0 to 999, such as "River The 512".
// Titles can repeat, so the sorted insertion also has to cope with equal keys.
QString randomTitle(QRandomGenerator& random)
{
    static const QStringList words = {"The",   "Garden", "night",  "River", "stone", "Letters", "of",   "Winter",
                                      "House", "sea",    "Mirror", "City",  "Clock", "Island",  "road", "Fire"};
    QStringList title;
    for (int n = int(random.bounded(4)) + 1; n > 0; --n)
        title.append(words.at(int(random.bounded(words.size()))));
    return title.join(u' ') + QStringLiteral(" %1").arg(random.bounded(1000));
}

int runBenchmark()
{
    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::fprintf(stderr, "insert_bench: no temporary folder\n");
        return 1;
    }
    const auto model = LibraryModel::build(LibraryModel::CurrentVersionIdentifier, LibraryModel::entityClasses());
    QUPersistentStoreCoordinator coordinator(model);
    Error error;
    if (!coordinator.addPersistentStore(PersistentStore::Type::Sqlite,
                                        folder.filePath(QStringLiteral("Library.quindleLibrary2")), {}, &error)) {
        std::fprintf(stderr, "insert_bench: %s\n", qPrintable(error.toString()));
        return 1;
    }
    // The document and the context point at each other: the document is made first so that the
    // context can take its address, and gets its own pointer once the context exists.
    benchlibrary::BenchDocument document;
    QULibraryManagedObjectContext context(&document, &coordinator);
    document.context = &context;
    // The fixed seed gives the same titles on every run; the timed inserts go on drawing from the
    // same generator.
    QRandomGenerator random(100000);
    for (int i = 0; i < kItems; ++i)
        context.insertNewObject(QUMediumEntityName)->setValueForKey(randomTitle(random), QStringLiteral("title"));
    // The bulk of the items is saved before the controller exists, so it starts from a finished
    // library and not from 100,000 pending insertions.
    if (!context.processPendingChangesAndSave()) {
        std::fprintf(stderr, "insert_bench: the items could not be saved\n");
        return 1;
    }

    QUMediaArrayController controller;
    controller.setManagedObjectContext(&context);
    controller.setEntityName(QUMediumEntityName);
    controller.setSortDescriptors(
        {SortDescriptor(QStringLiteral("title"), true, SortDescriptor::Comparator::CaseInsensitive)});
    controller.setAutomaticallyRearrangesObjects(true);
    if (!controller.fetch(&error) || controller.arrangedObjects().size() != kItems) {
        std::fprintf(stderr, "insert_bench: the items could not be fetched: %s\n", qPrintable(error.toString()));
        return 1;
    }
    ArrayControllerItemModel table(&controller);
    table.setColumns({{QStringLiteral("title"), QStringLiteral("Title")},
                      {QStringLiteral("creatorsCompositeString"), QStringLiteral("Creators")}});

    // The counters are connected after the fetch and the column setup, so only what the timed
    // inserts cause is counted.
    int resets = 0;
    int insertedRows = 0;
    QElapsedTimer timer;
    double shownAfter = -1;
    QObject::connect(&table, &QAbstractItemModel::modelReset, [&] { ++resets; });
    // Both ends of the range are inclusive: first 5 and last 5 is one row. The clock is read here,
    // inside the signal, so work done after the row arrives is left out of the figure.
    QObject::connect(&table, &QAbstractItemModel::rowsInserted, [&](const QModelIndex&, int first, int last) {
        insertedRows += last - first + 1;
        shownAfter = benchlibrary::elapsedMilliseconds(timer);
    });

    // An unset or non-numeric variable reads as 0, which like a negative value falls back to 21.
    const int runs = qEnvironmentVariableIntValue("QL_BENCH_INSERT_RUNS") > 0
        ? qEnvironmentVariableIntValue("QL_BENCH_INSERT_RUNS")
        : 21;
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        // Set back to -1 for each run, so that a time left by the run before cannot pass for a row
        // of this one.
        shownAfter = -1;
        timer.start();
        context.insertNewObject(QUMediumEntityName)->setValueForKey(randomTitle(random), QStringLiteral("title"));
        // No event loop runs before the check below, so the row has to be announced synchronously,
        // by this call at the latest. The save comes later and is not timed.
        context.processPendingChanges();
        if (shownAfter < 0) {
            std::fprintf(stderr, "insert_bench: the saved item got no row\n");
            return 1;
        }
        times.push_back(shownAfter);
        if (!context.processPendingChangesAndSave()) {
            std::fprintf(stderr, "insert_bench: the item could not be saved\n");
            return 1;
        }
    }
    // With 100,000 items and 21 runs, 21 rows must have been announced as insertions and the table
    // must hold 100,021.
    if (insertedRows != runs || table.rowCount() != kItems + runs) {
        std::fprintf(stderr, "insert_bench: %d rows inserted for %d items\n", insertedRows, runs);
        return 1;
    }
    std::printf("metric window.insert_one_item_100k_model_ms %.3f ms\n", benchlibrary::median(times));
    std::printf("metric window.insert_one_item_100k_model_resets %d count\n", resets);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    return benchlibrary::runProgram(argc, argv, "insert_bench", runBenchmark);
}
