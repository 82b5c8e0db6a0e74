// Catalogue lookups against the embedded catalogue service on loopback:
// - one catalogue number to its cache entry (lookup on this thread, merge
//   into the entry and its items, save), median and 99th percentile;
// - 1,000 queued numbers through a pool of two workers, merged on the main
//   thread as they come back;
// - how many requests one scanned UPC costs when no store knows it (every
//   store, every medium type);
// - items per second of the XML mapping of a ten-item reply.
// QL_BENCH_LOOKUPS sets how many single lookups are timed (200 by default).

#include "BKGzip.h"
#include "BenchLibrary.h"
#include "BenchSamples.h"
#include "CatalogueService.h"
#include "HttpClient.h"
#include "LibraryModel.h"
#include "LibraryServices.h"
#include "LookupXml.h"
#include "QUAmazonItemDictionary.h"
#include "QUAmazonPerCountryCacheEntryManagedObject.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMediaDataFetcherOperation.h"
#include "QUPersistentStoreCoordinator.h"
#include "UPCAndEANAndISBN.h"
#include "UndoManager.h"
#include "UserDefaults.h"
#include "UserInterface.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <vector>

namespace {

using benchlibrary::BenchDocument;
using benchlibrary::elapsedMilliseconds;
using benchlibrary::percentile;

using Operation = QUMediaDataFetcherOperation;
using Entry = QUAmazonPerCountryCacheEntryManagedObject;

// The catalogue numbers of the American store's sample products.
QStringList sampleNumbers()
{
    QStringList numbers;
    for (const benchlibrary::SampleProduct& product : benchlibrary::sampleProducts(QStringLiteral("us")))
        numbers.append(product.number);
    return numbers;
}

// A refresh request keyed by ASIN, with its last two fields left empty. The single lookups and the
// queued thousand both build their requests here, so the two metrics time the same kind of lookup.
Operation::Request byASIN(const QString& asin)
{
    return {QUAmazonFetchTypeRefreshExistingMedia, QUAmazonFetchKeyNameASIN, asin, {}, {}};
}

// Filled by position, so the order of the values matters. All three lookup measurements share it,
// which keeps country and language the same between them.
const Operation::Preferences kAmericanDesk{{}, QStringLiteral("US"), {QStringLiteral("en")}};

// Receives the finished operations of the queued run and merges each result into the context that
// run() owns. Since the merges change that context, the callback has to run on the thread that
// uses it; run() pumps events there for this reason.
class MergingJob : public QUMediaDataFetcherOperationClient {
public:
    MergingJob(ManagedObjectContext* context, std::atomic<int>* done) : context_(context), done_(done) { }
    void fetchIsCompleteForOperation_MAIN_THREAD(QUMediaDataFetcherOperation* operation) override
    {
        // An operation that found nothing gives an empty list, and last() may not be called on
        // one, hence the check before the merge.
        const QList<QVariantMap> items = operation->fetchedItemsDictionaries();
        if (!items.isEmpty())
            Entry::updateAllMediaMatchingASINInItemDictionary(items.last(), operation->fetchedFromCountryCode(),
                                                              context_);
        // Counted even when nothing was found or merged. The loop in run() waits for exactly 1,000
        // completions and would never end if an empty result were left out.
        ++*done_;
    }

private:
    // Neither pointer is owned. The context and the counter must outlive every operation that can
    // still report to this object.
    ManagedObjectContext* context_;
    std::atomic<int>* done_;
};

// Sets up a temporary home, the embedded service and an empty library, then takes the measurements
// in turn. It returns 1 at the first failure, so metrics already printed can be followed by an
// error, and 0 once all are done.
int run()
{
    // Declared first and therefore destroyed last, after the coordinator and context whose store
    // lies inside this directory. The variables below are set before the defaults, the service and
    // the library are touched.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_CACHE_HOME", home.filePath(QStringLiteral("cache")).toUtf8());
    // The embedded catalogue answers from what is on this machine only.
    qputenv("QL_CATALOGUE_SOURCES_OFFLINE", "1");
    UserDefaults::resetStandard();

    QString problem;
    if (catalogue::CatalogueService::startEmbedded(&problem) == 0) {
        std::fprintf(stderr, "lookup_bench: the catalogue service did not start: %s\n", qPrintable(problem));
        return 1;
    }
    const QStringList numbers = sampleNumbers();
    if (numbers.isEmpty()) {
        std::fprintf(stderr, "lookup_bench: no sample products\n");
        return 1;
    }

    auto model = LibraryModel::build(LibraryModel::CurrentVersionIdentifier, LibraryModel::entityClasses());
    QUPersistentStoreCoordinator coordinator(model);
    Error error;
    if (!coordinator.addPersistentStore(PersistentStore::Type::Sqlite, home.filePath(QStringLiteral("Library")), {},
                                        &error)) {
        std::fprintf(stderr, "lookup_bench: %s\n", qPrintable(error.toString()));
        return 1;
    }
    BenchDocument document;
    QULibraryManagedObjectContext context(&document, &coordinator);
    // The context was built with the document's address, and the document now gets the context's.
    // The link can only be closed here, once both exist.
    document.context = &context;

    // One number to its cache entry.
    const int lookups =
        qEnvironmentVariableIsSet("QL_BENCH_LOOKUPS") ? qEnvironmentVariableIntValue("QL_BENCH_LOOKUPS")
                                                    : benchlibrary::sized(200, 5);
    std::vector<double> latencies;
    // At least one lookup runs even if the variable is zero or not a number, which reads as 0, so
    // the percentiles have a value to work on. The index wraps around: with 30 samples, lookup 30
    // would ask for the first number again.
    for (int i = 0; i < std::max(lookups, 1); ++i) {
        QElapsedTimer timer;
        timer.start();
        auto operation = Operation::mediaDataFetcherOperationFromRequest(byASIN(numbers.at(i % numbers.size())),
                                                                         nullptr, kAmericanDesk);
        // Calling main() directly runs the fetch on this thread, so the results can be read from
        // the operation as soon as it returns. That is why no client was passed.
        operation->main();
        const QList<QVariantMap> items = operation->fetchedItemsDictionaries();
        if (items.isEmpty()) {
            std::fprintf(stderr, "lookup_bench: %s was not found: %s\n", qPrintable(operation->fetchKeyValue()),
                         qPrintable(operation->fetchingError().toString()));
            return 1;
        }
        Entry::updateAllMediaMatchingASINInItemDictionary(items.last(), operation->fetchedFromCountryCode(), &context);
        if (!context.processPendingChangesAndSave())
            return 1;
        // Recorded only after the save, so each value covers building the operation, the fetch,
        // the merge and the write to the store.
        latencies.push_back(elapsedMilliseconds(timer));
    }
    QCoreApplication::processEvents();
    std::printf("metric lookup.number_to_cache_median_ms %.3f ms\n", percentile(latencies, 0.5));
    std::printf("metric lookup.number_to_cache_p99_ms %.3f ms\n", percentile(latencies, 0.99));

    // A thousand numbers through two workers.
    {
        // Declared before the pool, as is the job, so both still exist when the pool is destroyed,
        // which waits for its workers.
        std::atomic<int> done = 0;
        MergingJob job(&context, &done);
        QThreadPool pool;
        pool.setMaxThreadCount(2);
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < 1000; ++i)
            Operation::enqueue(pool,
                               Operation::mediaDataFetcherOperationFromRequest(byASIN(numbers.at(i % numbers.size())),
                                                                               &job, kAmericanDesk));
        // The completions arrive through this thread's event loop, so sleeping on the counter
        // alone would stall. One save then covers all the merges and is part of the measured time.
        while (done < 1000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        if (!context.processPendingChangesAndSave())
            return 1;
        std::printf("metric lookup.queue_1000_s %.3f s\n", double(timer.nsecsElapsed()) / 1e9);
        // The last completion can be counted before its worker has quite returned. Waiting and
        // then handling the remaining events lets the queue empty before the job and counter go
        // away.
        pool.waitForDone();
        QCoreApplication::processEvents();
    }

    // One scanned UPC that no store knows: what the lookup helper makes of it
    // (its EAN-13 form, no medium type) tried everywhere.
    {
        // A valid UPC-A: the digits in odd places give 20 x 3 = 60, the others 25, and 85 needs
        // the check digit 5 to reach 90. Its EAN-13 form has a zero in front, 0012345678905.
        const QString scanned = QStringLiteral("012345678905");
        const QString ean = UPCAndEANAndISBN::eanStringForUnknownNumericIdentifierString(scanned);
        std::atomic<int> requests = 0;
        Operation::Environment environment;
        // Counts each request and then passes it to the real client, so the operation still gets
        // true answers. It must be installed before main() runs, and it refers to the local
        // counter, which is declared earlier and so outlives it.
        environment.fetchEnvironment.perform = [&requests](const HttpRequest& request) {
            ++requests;
            return HttpClient::perform(request);
        };
        auto operation = Operation::mediaDataFetcherOperationFromRequest(
            {QUAmazonFetchTypeFetchScannedMedium, QUAmazonFetchKeyNameEAN, ean, {}, {}}, nullptr, kAmericanDesk);
        operation->setEnvironment(environment);
        operation->main();
        QCoreApplication::processEvents();
        std::printf("metric lookup.requests_per_scanned_upc %d requests\n", requests.load());
    }

    // The XML mapping of a ten-item reply.
    {
        const QString unsignedURL = QUAmazonMediaServerFetchOperation::unsignedURLStringForRequest(
            {QStringLiteral("Book"), QUAmazonFetchTypeFetchDisambiguatingMedia, QUAmazonFetchKeyNameKeywords,
             QStringLiteral("the"), QStringLiteral("us")});
        const HttpResult result = HttpClient::perform(
            HttpRequest(QUrl(QUAmazonMediaServerFetchOperation::signedURLStringForPage(unsignedURL, 1))));
        // Stays empty when the request failed, so the single test of doc below catches a failed
        // request, a body that could not be unpacked and XML that could not be parsed.
        const std::optional<QByteArray> body =
            result.ok() ? BKGzip::ungzippedData(result.response.body) : std::optional<QByteArray>();
        Error parseError;
        LookupXml::DocPtr doc = body ? LookupXml::parse(*body, &parseError) : LookupXml::DocPtr();
        if (!doc) {
            std::fprintf(stderr, "lookup_bench: no reply to map: %s\n",
                         qPrintable(result.ok() ? parseError.toString() : result.error.toString()));
            return 1;
        }
        LookupXml::XPath xpath(doc.get());
        // Matching on the local name finds the items whatever namespace the reply declares; a
        // plain Item in the path would match only elements without one.
        const QList<LookupXml::Node*> items = xpath.nodes("//*[local-name()='Item']");
        if (items.isEmpty()) {
            std::fprintf(stderr, "lookup_bench: the reply holds no items\n");
            return 1;
        }
        qint64 mapped = 0;
        QElapsedTimer timer;
        timer.start();
        // Whole passes over the items repeat until two seconds are over. The rate divides by the
        // time really taken, so a last pass that overruns does not distort it: 50,000 items in 2.5
        // s give 20,000 per second.
        while (timer.elapsed() < 2000) {
            for (LookupXml::Node* item : items) {
                if (QUAmazonItemDictionary::dictionaryFromAmazonItemXMLElementInCountryCode(xpath, item,
                                                                                            QStringLiteral("us")))
                    ++mapped;
            }
        }
        std::printf("metric mapping.items_per_s %.0f items/s\n", double(mapped) / (double(timer.nsecsElapsed()) / 1e9));
    }

    catalogue::CatalogueService::stopEmbedded();
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    return benchlibrary::runProgram(argc, argv, "lookup_bench", run);
}
