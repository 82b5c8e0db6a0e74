// Writing the shared-library dump of a 100,000-item library as a publish
// of the whole library writes it, in the real application started in this
// process, offscreen, over a library a process of its own made before:
// items of two types, a tenth of them private, three user shelves holding
// a third of the items each, a smart shelf. Once the window shows the
// library, the clock runs from taking the shelves a publish offers on the
// main thread (which items each holds, with the shelves' item lists the
// window already keeps) to the compressed bytes (the items read, ordered,
// serialised and compressed on workers while the event loop turns).
// Prints the seconds (wall and processor time, and the main thread's
// part), the dump's bytes and items, and the largest growth of the
// resident memory over the library as the window shows it.

#include "BenchStoreLibrary.h"
#include "LibraryDocumentPublishingHelper.h"
#include "Progress.h"
#include "PublishedShelves.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "QUReadOnlySharedLibraryWriter.h"
#include "QURootShelfManagedObject.h"
#include "QUSmartShelf.h"
#include "QUYourShelf.h"
#include "UserPath.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

using benchlibrary::ShownClock;

const QStringList& types()
{
    static const QStringList list = {QUBookMediumType, QUMovieMediumType};
    return list;
}

int makeLibrary(int count)
{
    benchlibrary::UserLibraryMaker maker;
    const QList<QUYourShelf*> shelves =
        maker.open() ? maker.makeUserShelves({QStringLiteral("Attic"), QStringLiteral("Living Room"),
                                              QStringLiteral("Office")})
                     : QList<QUYourShelf*>();
    QURootShelfManagedObject* root = maker.rootShelf();
    if (shelves.isEmpty() || !root)
        return 1;
    QULibraryManagedObjectContext* context = maker.context();
    benchlibrary::BenchWords random;
    static const QStringList people = {"Jane Austen", "José Saramago", "Émile Zola", "Kurt Vonnegut", "Лев Толстой"};
    const auto pick = [&random](const QStringList& list) { return random.pick(list); };
    auto* smart = QUShelf::newShelfInRootShelf<QUSmartShelf>(root);
    smart->setName(QStringLiteral("Fire"));
    smart->setMediaPredicate(
        Predicate::compare(QStringLiteral("title"), Predicate::Operator::Contains, QStringLiteral("Fire")));
    const QDateTime start(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    for (int i = 0; i < count; ++i) {
        ManagedObject* item = context->insertNewObject(QUMediumEntityName);
        QVariantMap values = {
            {QStringLiteral("type"), types().at(i % 5 ? 0 : 1)},
            {QStringLiteral("title"), random.title()},
            {QStringLiteral("creatorsCompositeString"), pick(people) + u'\n' + pick(people)},
            {QStringLiteral("publishersCompositeString"), random.word() + QStringLiteral(" Press")},
            {QStringLiteral("pages"), random.bounded(900) + 50},
            {QStringLiteral("asin"), QStringLiteral("B%1").arg(i, 9, 10, QLatin1Char('0'))},
            {QStringLiteral("rating"), random.bounded(6)},
            {QStringLiteral("notes"), QStringLiteral("Bought at the %1 market").arg(random.word())},
            {QUMediaCreationDateAttributeKey, start.addSecs(i)},
            {QUMediaPrivateCollectionAttributeKey, i % 10 == 3},
        };
        item->setValuesForKeys(values);
        item->setToOne(root, QUShelfRootShelfRelationshipKey);
        shelves.at(i % 3)->addToMany(item, QUShelfMediaRelationshipKey);
        // Saved every few thousand items, so no one save holds them all.
        if (i % 5000 == 4999 && !context->processPendingChangesAndSave())
            return 1;
    }
    const bool saved = context->processPendingChangesAndSave();
    maker.document.close();
    return saved ? 0 : 1;
}

int measure(int count)
{
    QElapsedTimer clock;
    clock.start();
    int status = 1;
    const int exit = benchlibrary::runUserApplication("dump_bench", [&](LibraryWindow& window) {
        ShownClock shown(clock);
        shown.watch(window.mediumTable()->viewport());
        if (shown.waitUntilShown(0, [&] { return shown.paints() > 0 && benchlibrary::shownItemCount(window) == count; })
            < 0) {
            std::fprintf(stderr, "dump_bench: the library never showed its %d items\n", count);
            return;
        }
        if (!benchlibrary::waitUntilTheWindowAloneShows(shown, window)) {
            std::fprintf(stderr, "dump_bench: the window never showed alone\n");
            return;
        }
        LibraryDocumentPublishingHelper* helper = window.document()->helper<LibraryDocumentPublishingHelper>();
        QULibraryManagedObjectContext* context = window.document()->libraryManagedObjectContext();
        if (!helper || !context || !helper->publishEverything()) {
            std::fprintf(stderr, "dump_bench: the library is not published whole\n");
            return;
        }
        PersistentStoreCoordinator* coordinator = context->persistentStoreCoordinator();
        const qint64 resident = benchlibrary::residentKilobytes();
        benchlibrary::resetPeakResident();
        const double cpuAtStart = benchlibrary::processCpuMilliseconds();
        QElapsedTimer timer;
        timer.start();
        // As a publish does it: the main thread notes which items each
        // shelf holds, a worker reads, orders and dumps them through its
        // own read context.
        const QList<PublishedShelves::Shelf> taken = PublishedShelves::take(helper->shelvesToPublish());
        const double gathered = benchlibrary::elapsedMilliseconds(timer) / 1000.0;
        const std::shared_ptr<Progress> progress = Progress::create();
        Error error;
        std::optional<QByteArray> dump;
        std::atomic<bool> done{false};
        std::thread worker([&] {
            try {
                dump = QUReadOnlySharedLibraryWriter::dumpDataFromStore(taken, coordinator, progress.get(), &error);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "dump_bench: %s\n", e.what());
            }
            done = true;
        });
        shown.waitUntilShown(shown.now(), [&] { return done.load(); });
        worker.join();
        if (!dump) {
            std::fprintf(stderr, "dump_bench: %s\n", qPrintable(error.toString()));
            return;
        }
        const double seconds = benchlibrary::elapsedMilliseconds(timer) / 1000.0;
        std::printf("metric publishing.dump_100k_s %.2f s\n", seconds);
        std::printf("metric publishing.dump_100k_cpu_s %.2f s\n",
                    (benchlibrary::processCpuMilliseconds() - cpuAtStart) / 1000.0);
        std::printf("metric publishing.dump_100k_gather_s %.2f s\n", gathered);
        std::printf("metric publishing.dump_100k_bytes %lld bytes\n", static_cast<long long>(dump->size()));
        // The dump counts one unit an item and one for the end.
        std::printf("metric publishing.dump_100k_items %lld items\n",
                    static_cast<long long>(progress->totalUnitCount() - 1));
        std::printf("metric publishing.dump_peak_growth_100k_mb %.1f MB\n",
                    double(benchlibrary::statusKilobytes("VmHWM:") - resident) / 1024.0);
        status = 0;
    });
    return exit ? exit : status;
}

}  // namespace

int main(int argc, char** argv)
{
    benchlibrary::takeSmokeArgument(argc, argv);
    // QL_BENCH_DUMP_ITEMS makes a smaller library for a quick check.
    const int items = benchlibrary::itemCountFromEnvironment("QL_BENCH_DUMP_ITEMS", 500);
    if (argc == 1) {
        QCoreApplication application(argc, argv);
        const QString count = QString::number(items);
        return benchlibrary::runStepsInNewHome({{QStringLiteral("--make-library"), count},
                                                {QStringLiteral("--dump"), count}})
                   ? 0
                   : 1;
    }
    // A step, in the home the first process isolated, with its number of
    // items.
    const int count = argc == 3 ? QString::fromLocal8Bit(argv[2]).toInt() : 0;
    if (argc == 3 && std::strcmp(argv[1], "--make-library") == 0)
        return benchlibrary::runProgram<QApplication>(argc, argv, "dump_bench", [&] { return makeLibrary(count); });
    if (argc == 3 && std::strcmp(argv[1], "--dump") == 0)
        return measure(count);
    std::fprintf(stderr, "usage: dump_bench [--smoke]\n");
    return 2;
}
