// Sorting 20,000 library items the way the item list sorts them: by title
// (articles of the item's language set aside), by creators (people last
// name first) and by series (series, then number in series). Each sort
// reads every item's sort key once. The items are saved and fetched back,
// as the list shows them after a launch. QL_BENCH_SORT_RUNS sets how many
// times each sort is timed (7 by default); the median is reported.

#include "BenchLibrary.h"
#include "FetchRequest.h"
#include "LibraryModel.h"
#include "QUAbstractAmazonAttributesHolderManagedObject.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "QUPersistentStoreCoordinator.h"
#include "SortDescriptor.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <vector>

namespace {

// Writes a generated library to a SQLite file in a temporary folder, reopens it through a second
// coordinator and context, and times sorts over the fetched items. The attributes come from a
// generator with a fixed seed, so repeated runs of one build sort the same data. The fetched list
// is the shared, unchanged input, and each timed run sorts its own copy. Medians go to standard
// output as metric lines; a failure goes to standard error and gives exit status 1.
const int kItems = benchlibrary::sized(20000, 1000);

using benchlibrary::BenchDocument;

// Titles, names and series of a plausible collection: articles in several
// languages, people with middle names and suffixes, numbered series.
QVariantMap itemValues(QRandomGenerator& random, int index)
{
    // An article carries its own trailing space, because the title is joined to it without a
    // separator.
    static const QStringList articles = {"", "", "The ", "A ", "An ", "Le ", "La ", "Der ", "Die ", "El "};
    static const QStringList words = {"Garden", "Night", "river", "Stone",  "Letters", "Winter", "House", "Sea",
                                      "Mirror", "City",  "Clock", "Island", "Road",    "Fire",   "Glass", "Voyage"};
    static const QStringList first = {"Jane", "Peter", "Ann", "José", "Émile", "Kurt", "Maria", "John"};
    static const QStringList last = {"Austen", "Jackson",  "Other", "Saramago",
                                     "Zola",   "Vonnegut", "Lopez", "Smith Jr."};
    static const QStringList languages = {"English", "French", "German", "Spanish"};
    static const QStringList types = {QUBookMediumType, QUMovieMediumType, QUMusicMediumType, QUVideoGameMediumType};
    // The upper bound is exclusive, so the index stays inside the list; the list must not be
    // empty.
    const auto pick = [&random](const QStringList& list) { return list.at(int(random.bounded(list.size()))); };
    QString title = pick(articles) + pick(words) + QLatin1Char(' ') + pick(words).toLower();
    // About a quarter of the titles end in a number from 1 to 12: a draw of 11 appends " 12".
    if (random.bounded(4) == 0)
        title += QStringLiteral(" %1").arg(random.bounded(12) + 1);
    // One to three names, joined below with newlines into a single string; the same name can come
    // up twice.
    QStringList creators;
    for (int n = int(random.bounded(3)) + 1; n > 0; --n)
        creators.append(pick(first) + QLatin1Char(' ') + pick(last));
    // The language is drawn independently of the article, so an English item can have a title
    // starting with "Der". The index makes each asin distinct: 42 gives B000000042.
    QVariantMap values = {
        {QStringLiteral("type"), pick(types)},
        {QStringLiteral("title"), title},
        {QStringLiteral("creatorsCompositeString"), creators.join(QLatin1Char('\n'))},
        {QStringLiteral("languagesCompositeString"), pick(languages)},
        {QStringLiteral("asin"), QStringLiteral("B%1").arg(index, 9, 10, QLatin1Char('0'))},
    };
    // About two thirds of the items get neither series key, so the series sort also meets items
    // without a series.
    if (random.bounded(3) == 0) {
        values.insert(QStringLiteral("seriesSingularString"), pick(words) + QStringLiteral(" Chronicles"));
        values.insert(QStringLiteral("numberInSeries"), int(random.bounded(30)) + 1);
    }
    return values;
}

int runBenchmark()
{
    // Declared first so that it is destroyed last, after the coordinators and contexts that use
    // the file in it.
    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::fprintf(stderr, "sort_bench: no temporary folder\n");
        return 1;
    }
    const auto model = LibraryModel::build(LibraryModel::CurrentVersionIdentifier, LibraryModel::entityClasses());
    const QString path = folder.filePath(QStringLiteral("Library.quindleLibrary2"));
    const auto open = [&model, &path](QUPersistentStoreCoordinator& coordinator) {
        Error error;
        if (coordinator.addPersistentStore(PersistentStore::Type::Sqlite, path, {}, &error))
            return true;
        std::fprintf(stderr, "sort_bench: %s\n", qPrintable(error.toString()));
        return false;
    };
    {
        // This scope ends the writing context and coordinator before the file is reopened, so the
        // timed items come from a fresh context instead of the one that created them.
        QUPersistentStoreCoordinator coordinator(model);
        if (!open(coordinator))
            return 1;
        BenchDocument document;
        QULibraryManagedObjectContext context(&document, &coordinator);
        document.context = &context;
        QRandomGenerator random(20000);
        for (int i = 0; i < kItems; ++i)
            context.insertNewObject(QUMediumEntityName)->setValuesForKeys(itemValues(random, i));
        if (!context.processPendingChangesAndSave()) {
            std::fprintf(stderr, "sort_bench: the items could not be saved\n");
            return 1;
        }
    }

    QUPersistentStoreCoordinator coordinator(model);
    if (!open(coordinator))
        return 1;
    BenchDocument document;
    QULibraryManagedObjectContext context(&document, &coordinator);
    document.context = &context;
    Error error;
    const QList<ManagedObject*> items = context.executeFetchRequest(FetchRequest(QUMediumEntityName), &error);
    // A different count would time a different amount of work; a failed fetch that returns an
    // empty list stops here too.
    if (items.size() != kItems) {
        std::fprintf(stderr, "sort_bench: fetched %lld items: %s\n", static_cast<long long>(items.size()),
                     qPrintable(error.toString()));
        return 1;
    }

    // Unset, non-numeric, zero and negative values all fall back to 7, so the median always has at
    // least one time.
    const int runs = std::max(1,
                              qEnvironmentVariableIntValue("QL_BENCH_SORT_RUNS") > 0
                                  ? qEnvironmentVariableIntValue("QL_BENCH_SORT_RUNS")
                                  : 7);
    const auto timeSort = [&](const QString& key) {
        // Built once, outside the timer, so preparing the descriptors does not count towards the
        // sort.
        const QList<SortDescriptor> descriptors =
            QUAbstractAmazonAttributesHolderManagedObject::forSortingSuffixedSortDescriptorsFromSortDescriptors(
                {SortDescriptor(key, true, SortDescriptor::Comparator::CaseInsensitive)});
        std::vector<double> times;
        for (int run = 0; run < runs; ++run) {
            // Each run starts from the fetched order, not from the previous result. QList shares
            // its data until the first write, so the real copying falls inside the timed sort.
            QList<ManagedObject*> sorted = items;
            QElapsedTimer timer;
            timer.start();
            SortDescriptor::sort(sorted, descriptors);
            times.push_back(benchlibrary::elapsedMilliseconds(timer));
            if (sorted.size() != items.size())
                return -1.0;
        }
        return benchlibrary::median(times);
    };
    // The keys must match attribute names filled by itemValues.
    const struct {
        const char* metric;
        QString key;
    } sorts[] = {
        {"items.sort_title_20k_ms", QStringLiteral("title")},
        {"items.sort_creators_20k_ms", QStringLiteral("creatorsCompositeString")},
        {"items.sort_series_20k_ms", QStringLiteral("seriesSingularString")},
    };
    for (const auto& sort : sorts) {
        const double ms = timeSort(sort.key);
        // Elapsed times are not negative, so a negative result can only be the marker for a
        // changed item count.
        if (ms < 0) {
            std::fprintf(stderr, "sort_bench: sorting by %s lost items\n", qPrintable(sort.key));
            return 1;
        }
        std::printf("metric %s %.2f ms\n", sort.metric, ms);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    try {
        return runBenchmark();
    } catch (const std::exception& exception) {
        std::fprintf(stderr, "sort_bench: %s\n", exception.what());
    } catch (...) {
        std::fprintf(stderr, "sort_bench: failed\n");
    }
    // Reached only after one of the handlers, since the try block returns by itself.
    return 1;
}
