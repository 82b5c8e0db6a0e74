// Writing the shared-library dump of a 100,000-item library. `--make
// FOLDER` writes the library: items of two types, a tenth of them
// private, three user shelves holding a third of the items each, a smart
// shelf. `FOLDER` opens it and times the dump of every shelf a publish
// offers, from taking the shelves' items on the main thread to the
// compressed bytes (read, serialised and compressed on a worker, as a
// publish does);
// prints the seconds (wall and processor time), the dump's bytes and the
// largest growth of the resident memory over the opened library.

#include "BenchStoreLibrary.h"
#include "Progress.h"
#include "PublishedShelves.h"
#include "QUAllMediaOfASingleEntityTypeShelf.h"
#include "QULibraryManagedObject.h"
#include "QUMedia.h"
#include "QUReadOnlySharedLibraryWriter.h"
#include "QUSmartShelf.h"
#include "QUYourShelf.h"

#include <cstdio>
#include <cstring>
#include <thread>

namespace {

// QL_BENCH_DUMP_ITEMS makes a smaller library for a quick check.
int itemCount()
{
    return benchlibrary::itemCountFromEnvironment("QL_BENCH_DUMP_ITEMS", 500);
}

// The library and its root shelf.
struct Library : benchlibrary::StoreLibrary {
    QULibraryManagedObject* root = nullptr;

    explicit Library(const QString& folder) : StoreLibrary(folder)
    {
        root = QULibraryManagedObject::loadOrMakeInManagedObjectContext(context.get());
        if (!root)
            throw std::runtime_error("the library has no root shelf");
    }
};

const QStringList& types()
{
    static const QStringList list = {QUBookMediumType, QUMovieMediumType};
    return list;
}

int makeLibrary(const QString& folder)
{
    Library library(folder);
    benchlibrary::BenchWords random;
    static const QStringList people = {"Jane Austen", "José Saramago", "Émile Zola", "Kurt Vonnegut", "Лев Толстой"};
    const auto pick = [&random](const QStringList& list) { return random.pick(list); };
    QList<QUYourShelf*> shelves;
    for (const QString& name : {QStringLiteral("Attic"), QStringLiteral("Living Room"), QStringLiteral("Office")}) {
        auto* shelf = QUShelf::newShelfInRootShelf<QUYourShelf>(library.root);
        shelf->setName(name);
        shelves.append(shelf);
    }
    auto* smart = QUShelf::newShelfInRootShelf<QUSmartShelf>(library.root);
    smart->setName(QStringLiteral("Fire"));
    smart->setMediaPredicate(
        Predicate::compare(QStringLiteral("title"), Predicate::Operator::Contains, QStringLiteral("Fire")));
    const QDateTime start(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    for (int i = 0, count = itemCount(); i < count; ++i) {
        ManagedObject* item = library.context->insertNewObject(QUMediumEntityName);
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
        item->setToOne(library.root, QUShelfRootShelfRelationshipKey);
        shelves.at(i % 3)->addToMany(item, QUShelfMediaRelationshipKey);
        library.saveNowAndThen(i);
    }
    library.save();
    return 0;
}

int measure(const QString& folder)
{
    Library library(folder);
    QList<QUShelf*> shelves;
    for (const QString& type : types())
        shelves.append(QUAllMediaOfASingleEntityTypeShelf::loadOrMakeShelfInRootShelf(library.root, type));
    FetchRequest request(QUShelfEntityName);
    for (ManagedObject* object : library.context->executeFetchRequest(request)) {
        if (object->entity()->isKindOfEntity(QStringLiteral("YourShelf"))
            || object->entity()->isKindOfEntity(QStringLiteral("SmartShelf")))
            shelves.append(dynamic_cast<QUShelf*>(object));
    }
    if (library.context->hasChanges())
        library.save();
    const qint64 loaded = benchlibrary::residentKilobytes();
    benchlibrary::resetPeakResident();
    const double cpuAtStart = benchlibrary::processCpuMilliseconds();
    QElapsedTimer timer;
    timer.start();
    // As a publish does it: the main thread notes which items each shelf
    // holds, a worker reads, orders and dumps them through its own read
    // context.
    const QList<PublishedShelves::Shelf> taken = PublishedShelves::take(shelves);
    const double gathered = benchlibrary::elapsedMilliseconds(timer) / 1000.0;
    const std::shared_ptr<Progress> progress = Progress::create();
    Error error;
    std::optional<QByteArray> dump;
    std::thread worker([&] {
        dump = QUReadOnlySharedLibraryWriter::dumpDataFromStore(taken, library.coordinator.get(), progress.get(),
                                                                &error);
    });
    worker.join();
    if (!dump)
        throw std::runtime_error(error.toString().toStdString());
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
                double(benchlibrary::statusKilobytes("VmHWM:") - loaded) / 1024.0);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    benchlibrary::takeSmokeArgument(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: dump_bench --make FOLDER | dump_bench FOLDER\n");
        return 2;
    }
    const bool make = std::strcmp(argv[1], "--make") == 0;
    const QString folder = QString::fromLocal8Bit(argv[make ? 2 : 1]);
    benchlibrary::isolateHome(folder);
    return benchlibrary::runProgram(argc, argv, "dump_bench", [&] { return make ? makeLibrary(folder) : measure(folder); });
}
