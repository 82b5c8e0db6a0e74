// One item saved in the real application over a 100,000-item library with
// user shelves and smart shelves: the window at the user's size, list mode,
// sorted by title, the search index, the smart shelves and the source
// list's counts all live. Each item is made as a blank new item is (typed,
// on the library, saved, then selected) and timed from its insertion to the
// table painted with its row in view; the item table's model must never be
// reset for it. The application's own start-up runs in a process of its
// own, over a library a process before it made. `--smoke` runs it at 2,000
// items. QL_BENCH_INSERT_RUNS sets how many items are saved (21 by default);
// the first is reported alone, the median of the others as the figure.

#include "BenchWindowLibrary.h"
#include "FetchRequest.h"
#include "LibraryDocument.h"
#include "LibraryDocumentMediaHelper.h"
#include "Predicate.h"
#include "QUMediaArrayController.h"
#include "QUMediaTableView.h"
#include "UserPath.h"

#include <QApplication>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using benchlibrary::ShownClock;

const int Items = benchlibrary::sized(100000, 2000);
constexpr int UserShelves = 8;
constexpr int SmartShelves = 8;

// The library: the window benchmarks' items and shelves, each smart shelf
// holding the items whose title has one word of the vocabulary, so that
// every saved item is weighed against all of them.
int makeLibrary()
{
    benchlibrary::SilentUserInterface ui;
    LibraryDocument maker(&ui);
    if (!maker.open() || !benchlibrary::fillWindowLibrary(maker, Items, UserShelves, SmartShelves)) {
        std::fprintf(stderr, "insert_window_bench: the library could not be made\n");
        return 1;
    }
    static const QStringList words = {"Garden", "River", "Winter", "House", "Mirror", "City", "Clock", "Island"};
    int next = 0;
    QULibraryManagedObjectContext* context = maker.libraryManagedObjectContext();
    for (ManagedObject* shelf : context->executeFetchRequest(FetchRequest(QUSmartShelfEntityName))) {
        if (auto* smart = dynamic_cast<QUSmartShelf*>(shelf)) {
            smart->setMediaPredicate(Predicate::compare(QStringLiteral("title"), Predicate::Operator::Contains,
                                                        words.at(next++ % words.size()),
                                                        Predicate::CaseInsensitive));
        }
    }
    if (!context->processPendingChangesAndSave()) {
        std::fprintf(stderr, "insert_window_bench: the smart shelves could not be saved\n");
        return 1;
    }
    maker.close();
    return 0;
}

// The row of `item` is in the table's model and in view.
bool rowShown(QUMediaTableView* table, LibraryDocumentMediaHelper* media, const ManagedObject* item)
{
    const qsizetype row = media->shelfMediaArrayController()->indexOfArrangedObject(item);
    if (row < 0 || row >= table->model()->rowCount())
        return false;
    const QModelIndex index = table->model()->index(int(row), 0);
    return table->viewport()->rect().intersects(table->visualRect(index));
}

int useWindow(QElapsedTimer& clock)
{
    int status = 1;
    const int exit = benchlibrary::runUserApplication("insert_window_bench", [&](LibraryWindow& window) {
        ShownClock shown(clock);
        QUMediaTableView* table = window.mediumTable();
        LibraryDocumentMediaHelper* media = window.mediaHelper();
        LibraryDocument* document = window.document();
        shown.watch(table->viewport());
        const auto count = [&] { return media ? int(media->shelfMediaArrayController()->arrangedCount()) : -1; };
        if (!document || shown.waitUntilShown(0, [&] { return shown.paints() > 0 && count() == Items; }) < 0) {
            std::fprintf(stderr, "insert_window_bench: the rows never showed\n");
            return;
        }
        if (media->shelfMediaArrayController()->firstSortDescriptorKey() != QStringLiteral("title"))
            media->sortByColumnKey(QStringLiteral("title"));
        shown.waitUntilShown(shown.now(), [] { return true; });

        int resets = 0;
        QObject::connect(table->model(), &QAbstractItemModel::modelReset, table, [&resets] { ++resets; });
        QULibraryManagedObjectContext* context = document->libraryManagedObjectContext();
        const int runs = qEnvironmentVariableIntValue("QL_BENCH_INSERT_RUNS") > 0
            ? qEnvironmentVariableIntValue("QL_BENCH_INSERT_RUNS")
            : 21;
        QRandomGenerator random(Items);
        std::vector<double> times;
        // The GUI thread's processor time for the same span: on a loaded
        // machine the wall clock also counts the turns other programs had.
        std::vector<double> cpuTimes;
        for (int run = 0; run < runs; ++run) {
            const double start = shown.now();
            const double startCpu = benchlibrary::threadCpuMilliseconds();
            ManagedObject* item = context->insertNewObject(QUMediumEntityName);
            item->setValueForKey(benchlibrary::randomWindowWords(random, 4) + QStringLiteral(" new %1").arg(run),
                                 QStringLiteral("title"));
            item->setValueForKey(QUMedia::quindleLibraryNativeMediaTypes().value(0), QStringLiteral("type"));
            item->setToOne(document->library(), QUShelfRootShelfRelationshipKey);
            if (!context->processPendingChangesAndSave()) {
                std::fprintf(stderr, "insert_window_bench: the item could not be saved\n");
                return;
            }
            if (auto* medium = dynamic_cast<QUMedia*>(item))
                document->selectMedia({medium}, false);
            const double end = shown.waitUntilShown(start, [&] { return rowShown(table, media, item); }, 60000);
            if (end < 0) {
                std::fprintf(stderr, "insert_window_bench: the saved item's row never showed\n");
                return;
            }
            times.push_back(end - start);
            cpuTimes.push_back(benchlibrary::threadCpuMilliseconds() - startCpu);
        }
        // The session's first save also writes what a session writes once
        // (the items' metadata folder of a library made elsewhere): it is
        // a figure of its own, not one of the inserts the median is of.
        const double first = times.front();
        if (times.size() > 1) {
            times.erase(times.begin());
            cpuTimes.erase(cpuTimes.begin());
        }
        if (count() != Items + runs) {
            std::fprintf(stderr, "insert_window_bench: %d rows for %d items\n", count(), Items + runs);
            return;
        }
        std::printf("metric window.insert_one_item_100k_ms %.2f ms\n", benchlibrary::median(times));
        std::printf("metric window.insert_one_item_100k_gui_cpu_ms %.2f ms\n", benchlibrary::median(cpuTimes));
        std::printf("metric window.insert_first_item_100k_ms %.2f ms\n", first);
        std::printf("metric window.insert_one_item_100k_slowest_ms %.2f ms\n",
                    *std::max_element(times.begin(), times.end()));
        std::printf("metric window.table_resets_per_insert %.2f count\n", double(resets) / double(runs));
        status = 0;
    });
    return exit ? exit : status;
}

}  // namespace

int main(int argc, char** argv)
{
    return benchlibrary::runLibraryThenWindow(argc, argv, "insert_window_bench", makeLibrary, useWindow);
}
