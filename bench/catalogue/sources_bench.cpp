// The catalogue service with its open catalogues on loopback (a server of
// this program standing in for them, answering every number it is asked
// as the real ones would):
// - catalogue.lookup_cached_ms: the median signed EAN lookup answered from
//   a cache of 100,000 products found at the sources;
// - catalogue.lookup_via_source_loopback_ms: the median lookup of a number
//   the cache does not hold, through the Open Library adapter: the request,
//   the mapping, the cover and the cache write;
// - catalogue.search_first_page_ms: the median first page of a search in
//   Books, the sources asked, over the same 100,000 products;
// - catalogue.source_requests_per_unknown_scan: the requests to the sources
//   that one unknown barcode costs when the application asks every store
//   in every medium type's index (at most the number of sources on).
// QL_BENCH_CACHED_PRODUCTS changes the size of the cache (100,000).

#include "BenchLibrary.h"
#include "CatalogueService.h"
#include "CatalogueStores.h"
#include "HttpClient.h"
#include "QUMediaDataFetcherOperation.h"
#include "UPCAndEANAndISBN.h"
#include "UserDefaults.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <httplib.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <thread>
#include <vector>

namespace {

using benchlibrary::elapsedMilliseconds;
using benchlibrary::median;

// Small enough that words recur across titles. In the cache of 100,000 books each word stands in
// 200 titles, 100 times as the first word and 100 times as the second, so a search has many cached
// matches.
constexpr int kVocabulary = 1000;

// Wraps at the vocabulary size and pads to four digits, so every word is five characters long: 5
// gives w0005 and 1234 gives w0234.
QString word(int index)
{
    return QStringLiteral("w%1").arg(index % kVocabulary, 4, 10, QLatin1Char('0'));
}

// The EAN-13 of the `n`th book of the bench: 978, nine digits, check digit.
QString bookEan(qint64 n)
{
    // Padding does not shorten a longer number, so n must stay below 1,000,000,000. For n = 1 the
    // digits are 978000000001, whose weighted sum is 41, so the check digit is 9 and the result
    // 9780000000019.
    return UPCAndEANAndISBN::addEANCheckDigitToString(QStringLiteral("978%1").arg(n, 9, 10, QLatin1Char('0')));
}

// Stands in for the open catalogues: Open Library knows every book and
// finds some for any words; the others know nothing.
class LoopbackSources {
public:
    // Returns only once the server is running, so an object that exists can be asked at once. The
    // cover is encoded before the server thread starts; after that the handler only reads it, and
    // encoding costs nothing during the measurements.
    LoopbackSources()
    {
        QImage cover(300, 450, QImage::Format_RGB32);
        cover.fill(QColor(40, 70, 120));
        QBuffer buffer(&cover_);
        buffer.open(QIODevice::WriteOnly);
        cover.save(&buffer, "JPEG", 85);

        // One handler takes every path. The first path segment tells which source is meant, and
        // settings() hands out base addresses with the same segments, so a name changed in one
        // place must change in the other.
        server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            const QString path = QString::fromStdString(request.path);
            const QString prefix = path.section(u'/', 1, 1);
            // Requests under this prefix fall through to the plain 404 below and are left out of
            // the count, so they do not add to the requests reported per scan.
            if (prefix != QLatin1String("ecb"))
                ++requests_;
            if (path == QLatin1String("/openlibrary/api/books")) {
                const QString key = QString::fromStdString(request.get_param_value("bibkeys"));
                // Drops the five characters of the ISBN: prefix in front of the number. The reply
                // is then filed under the full key as it was asked, which is how Open Library
                // answers.
                const QString ean = key.mid(5);
                const QJsonObject book{
                    {"key", "/books/OL" + ean + "M"},
                    {"title", "Volume " + ean + " of the " + word(ean.toInt()) + " stories"},
                    {"authors", QJsonArray{QJsonObject{{"name", "Bench Writer"}}}},
                    {"publishers", QJsonArray{QJsonObject{{"name", "Loopback Press"}}}},
                    {"publish_date", "March 3, 2001"},
                    {"number_of_pages", 320},
                    {"cover", QJsonObject{{"large", "https://covers.example/b/id/" + ean.right(6) + "-L.jpg"}}}};
                response.set_content(
                    QJsonDocument(QJsonObject{{key, book}}).toJson(QJsonDocument::Compact).toStdString(),
                    "application/json");
            } else if (path == QLatin1String("/openlibrary/search.json")) {
                const QString words = QString::fromStdString(request.get_param_value("q"));
                QJsonArray docs;
                // The book numbers depend only on the length of the query: five characters give
                // 900000050 to 900000059. They lie far above the numbers that fillCache() and the
                // miss lookups use, so search results do not collide with those.
                for (int i = 0; i < 10; ++i)
                    docs.append(QJsonObject{{"key", QStringLiteral("/works/OL%1W").arg(i)},
                                            {"title", words + QStringLiteral(" found %1").arg(i)},
                                            {"author_name", QJsonArray{"Search Writer"}},
                                            {"isbn", QJsonArray{bookEan(900000000 + words.size() * 10 + i)}}});
                response.set_content(QJsonDocument(QJsonObject{{"numFound", 10}, {"docs", docs}})
                                         .toJson(QJsonDocument::Compact)
                                         .toStdString(),
                                     "application/json");
            } else if (prefix == QLatin1String("covers")) {
                response.set_content(cover_.toStdString(), "image/jpeg");
            } else if (prefix == QLatin1String("googlebooks")) {
                response.set_content(R"({"kind": "books#volumes", "totalItems": 0})", "application/json");
            } else if (prefix == QLatin1String("musicbrainz")) {
                response.set_content(R"({"count": 0, "offset": 0, "releases": []})", "application/json");
            } else if (prefix == QLatin1String("upcitemdb")) {
                // This source reports an unknown number with a 404 and a JSON body, while the two
                // above answer 200 with a count of zero. Both ways of finding nothing are thus
                // exercised.
                response.status = 404;
                response.set_content(R"({"code": "NOT_FOUND", "total": 0, "offset": 0, "items": []})",
                                     "application/json");
            } else if (prefix == QLatin1String("openproductsfacts")) {
                response.status = 404;
                response.set_content(R"({"status": 0, "status_verbose": "product not found"})", "application/json");
            } else {
                response.status = 404;
            }
        });
        // The system picks a free port. Binding happens here, before the thread starts, so the
        // port is known to settings() without any exchange between threads.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // Without this wait a first request, or the stop() in the destructor, could come before
        // the server is running.
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~LoopbackSources()
    {
        // The thread sits in the listening call until the server is told to stop, so joining first
        // would hang. Without the join, destroying a running thread object would end the program.
        server_.stop();
        thread_.join();
    }
    catalogue::SourceSettings settings() const
    {
        catalogue::SourceSettings settings;
        for (const QString& name : catalogue::SourceSettings::names()) {
            // Every source gets a folder of its own name except the Open Library covers, which are
            // served under the shorter one that the handler tests for.
            const QString folder = name == QLatin1String("openlibrarycovers") ? QStringLiteral("covers") : name;
            settings.setBase(name, QUrl(QStringLiteral("http://127.0.0.1:%1/%2").arg(port_).arg(folder)));
        }
        return settings;
    }
    int requests() const { return requests_; }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    QByteArray cover_;
    // Raised by the server's threads while run() reads it, hence atomic. It is never reset, so a
    // caller measures by taking the difference of two readings.
    std::atomic<int> requests_ = 0;
};

// `count` books as the sources would have given them, stored in the cache.
bool fillCache(const QString& path, int count)
{
    // Local to this function, so it is gone before the service opens the same file in run().
    catalogue::ProductDatabase cache;
    QString error;
    if (!cache.open(path, &error))
        return false;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<catalogue::ProductDatabase::FoundProduct> batch;
    for (int n = 0; n < count; ++n) {
        const QString ean = bookEan(n);
        // The ASIN of a book is its ISBN-10: the nine digits after 978 with a check digit of their
        // own. Book 1 becomes 0000000019, and its title holds w0001 and w0010. The factor 7 and
        // the offset 3 keep the two words of a title different for every n.
        QJsonObject fields{
            {"asin", UPCAndEANAndISBN::addISBNCheckDigitToString(ean.mid(3, 9))},
            {"title", QStringLiteral("Volume %1 of the %2 %3 stories").arg(n).arg(word(n), word(n * 7 + 3))},
            {"ean", ean},
            {"productGroup", "Book"},
            {"creators", QJsonArray{QJsonObject{{"name", "Bench Writer"}, {"role", "Author"}}}},
            {"publisher", "Loopback Press"},
            {"listPrice", QJsonObject{{"amount", 12.5}, {"currency", "USD"}}}};
        batch.append({fields, {QStringLiteral("openlibrary"), ean, now, true}, {}});
        // Stores 5,000 products at a time rather than one by one, with the last and perhaps
        // smaller batch caught by the second condition. For 12,000 books the writes come after n =
        // 4999, 9999 and 11999. A count of zero writes nothing and still succeeds.
        if (batch.size() == 5000 || n == count - 1) {
            if (!cache.storeFoundProducts(batch, nullptr, &error)) {
                std::fprintf(stderr, "sources_bench: %s\n", qPrintable(error));
                return false;
            }
            batch.clear();
        }
    }
    return true;
}

QString signedURL(const catalogue::CatalogueService& service, const CatalogueStores::RequestDescription& request)
{
    QString unsignedURL = CatalogueStores::unsignedURLStringForRequest(request);
    // The host is exchanged before signing, so that the signature is made for the address the
    // request really goes to. Signing first and replacing afterwards would leave a signature for
    // another host.
    unsignedURL.replace(CatalogueStores::hostnameForMediumSearching(request.countryCode),
                        service.hostForCountry(request.countryCode));
    return CatalogueStores::signedURLStringForPage(unsignedURL, 1);
}

// The milliseconds of one request; negative when it was not answered with
// an item (or, with `expectItem` false, at all).
double timed(const QString& url, bool expectItem = true)
{
    QElapsedTimer timer;
    timer.start();
    const HttpResult result = HttpClient::perform(HttpRequest(QUrl(url), 30));
    // Read before the reply is examined, so searching the body for an item is not part of the
    // measured time.
    const double milliseconds = elapsedMilliseconds(timer);
    // A 200 reply may still hold no items, so the status alone does not show that a product was
    // found.
    const bool ok =
        result.ok() && result.response.statusCode == 200 && (!expectItem || result.response.body.contains("<Item>"));
    if (!ok)
        std::fprintf(stderr, "sources_bench: %s answered %d: %s\n", qPrintable(url), result.response.statusCode,
                     result.ok() ? result.response.body.left(600).constData() : qPrintable(result.error.toString()));
    return ok ? milliseconds : -1;
}

int run()
{
    QTemporaryDir home;
    benchlibrary::isolateHome(home.path());
    UserDefaults::resetStandard();
    const int cached = qEnvironmentVariableIsSet("QL_BENCH_CACHED_PRODUCTS")
        ? qEnvironmentVariableIntValue("QL_BENCH_CACHED_PRODUCTS")
        : benchlibrary::sized(100000, 1000);
    const QString cachePath = home.filePath(QStringLiteral("cache.sqlite"));
    if (!fillCache(cachePath, cached))
        return 1;

    // Must be running before its settings are taken, since they contain its port. Being declared
    // before the service, it is also destroyed after it, so the service never outlives the sources
    // it asks.
    LoopbackSources sources;
    catalogue::CatalogueService::Options options = catalogue::CatalogueService::defaultOptions();
    options.sources = sources.settings();
    catalogue::CatalogueService service(options);
    QString error;
    QStringList addresses;
    for (const QString& country : CatalogueStores::availableAmazonISOCountryCodes())
        addresses.append(catalogue::CatalogueRequestHandler::loopbackAddressForCountry(country));
    // The cache is opened before the service starts, so the first request already meets the filled
    // database. Every store has its own loopback address in the list, and hostForCountry() later
    // gives the host to ask for each.
    if (!service.openCache(cachePath, &error) || !service.start(addresses, 0, &error)) {
        std::fprintf(stderr, "sources_bench: the catalogue service did not start: %s\n", qPrintable(error));
        return 1;
    }

    std::vector<double> hits;
    // The step of 7919 spreads the lookups over the cache instead of reading neighbouring rows:
    // lookup 1 asks for book 7919 and lookup 13 for book 2947 of 100,000. As the step shares no
    // factor with that size, all 200 books differ.
    for (int i = 0; i < 200; ++i) {
        const double ms =
            timed(signedURL(service,
                            {QStringLiteral("Book"), QStringLiteral("fetchScannedMedium"), QStringLiteral("byEAN"),
                             bookEan((qint64(i) * 7919) % cached), QStringLiteral("us")}));
        if (ms < 0) {
            std::fprintf(stderr, "sources_bench: a cached book was not found\n");
            return 1;
        }
        hits.push_back(ms);
    }
    std::printf("metric catalogue.lookup_cached_ms %.3f ms\n", median(hits));

    std::vector<double> misses;
    // The numbers start at 500,000,000, well past the cached books, and each is asked once. A
    // repeated number could be answered from the cache, because a found product is written there.
    for (int i = 0; i < 100; ++i) {
        const double ms = timed(signedURL(service,
                                          {QStringLiteral("Book"), QStringLiteral("fetchScannedMedium"),
                                           QStringLiteral("byEAN"), bookEan(500000000 + i), QStringLiteral("gb")}));
        if (ms < 0) {
            std::fprintf(stderr, "sources_bench: a book at the source was not found\n");
            return 1;
        }
        misses.push_back(ms);
    }
    std::printf("metric catalogue.lookup_via_source_loopback_ms %.3f ms\n", median(misses));

    std::vector<double> searches;
    // Steps of 13 through the vocabulary give 100 different words, wrapping at its end: i = 0
    // searches for w0005 and i = 77 for w0006. No search is therefore a repeat of an earlier one.
    for (int i = 0; i < 100; ++i) {
        const double ms = timed(signedURL(service,
                                          {QStringLiteral("Book"), QStringLiteral("fetchDisambiguatingMedia"),
                                           QStringLiteral("byKeywords"), word(i * 13 + 5), QStringLiteral("us")}));
        if (ms < 0) {
            std::fprintf(stderr, "sources_bench: a search found nothing\n");
            return 1;
        }
        searches.push_back(ms);
    }
    std::printf("metric catalogue.search_first_page_ms %.3f ms\n", median(searches));

    // One unknown barcode, scanned: the application asks every store, in
    // every medium type's index.
    for (const QString& country : CatalogueStores::availableAmazonISOCountryCodes())
        UserDefaults::standard().setValue(CatalogueStores::searchingHostnamePreferenceName(country),
                                          service.hostForCountry(country));
    // The miss lookups and searches have already raised the counter, so only the difference from
    // this reading belongs to the scan.
    const int before = sources.requests();
    // The host names stored just above send every store's request to this service. The barcode has
    // a valid check digit, 4 + 6 = 10, and does not start with 978, so it is none of the bench's
    // books.
    auto operation = QUMediaDataFetcherOperation::mediaDataFetcherOperationFromRequest(
        {QUAmazonFetchTypeFetchScannedMedium, QUAmazonFetchKeyNameEAN, QStringLiteral("4000000000006"), {}, {}},
        nullptr, {{}, QStringLiteral("US"), {QStringLiteral("en")}});
    operation->main();
    QCoreApplication::processEvents();
    // A found barcode would end the search early and make the count meaningless, so it fails the
    // run instead of being reported.
    if (!operation->fetchedItemsDictionaries().isEmpty()) {
        std::fprintf(stderr, "sources_bench: the unknown barcode was found\n");
        return 1;
    }
    std::printf("metric catalogue.source_requests_per_unknown_scan %d requests\n", sources.requests() - before);
    // Printed beside the request count as the limit to compare it with: more requests than sources
    // would mean that some source was asked more than once for the same barcode.
    std::printf("metric catalogue.sources_on %lld sources\n",
                static_cast<long long>(options.sources.enabledNames().size()));
    service.stop();
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    return benchlibrary::runProgram(argc, argv, "sources_bench", run);
}
