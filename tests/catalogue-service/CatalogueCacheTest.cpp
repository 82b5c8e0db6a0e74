// The service asking the open catalogues (replayed on loopback) for what
// it does not hold: once per number for every store and index, kept for
// offline use, not-found remembered for a day, failures reported and not
// kept, a source that asks to wait making the request busy.

#include "CatalogueService.h"
#include "CatalogueStores.h"
#include "CatalogueTestSupport.h"
#include "ExchangeRates.h"
#include "HttpClient.h"
#include "ProductDatabase.h"
#include "QUAmazonExtensions.h"
#include "SourceReplay.h"
#include "SourceResolver.h"
#include "TestSupport.h"
#include "UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

using namespace catalogue;
using namespace cataloguetest;
using testsupport::SourceReplay;

namespace {

struct Reply {
    int status = 0;
    QByteArray body;
};

// A fake clock the tests turn, shared with the service.
struct TestClock {
    std::shared_ptr<std::atomic<qint64>> seconds = std::make_shared<std::atomic<qint64>>(
        QDateTime(QDate(2024, 5, 18), QTime(9, 0), QTimeZone::utc()).toSecsSinceEpoch());
    std::function<QDateTime()> function() const
    {
        return [seconds = seconds] { return QDateTime::fromSecsSinceEpoch(seconds->load(), QTimeZone::utc()); };
    }
    void advanceHours(int hours) { *seconds += qint64(hours) * 3600; }
};

class CatalogueCache : public ReplayedSources {
protected:
    // A service on the six loopback addresses with its cache in the test's
    // folder and every source at the replay server (none when `offline`).
    std::unique_ptr<CatalogueService> startService(bool offline = false)
    {
        CatalogueService::Options options = CatalogueService::defaultOptions();
        if (!offline)
            options.sources = replaySources(*replay_);
        options.clock = clock_.function();
        auto service = std::make_unique<CatalogueService>(options);
        QString error;
        EXPECT_TRUE(service->openCache(folder_.filePath(QStringLiteral("cache.sqlite")), &error))
            << error.toStdString();
        QStringList addresses;
        for (const QString& country : CatalogueStores::availableAmazonISOCountryCodes())
            addresses.append(CatalogueRequestHandler::loopbackAddressForCountry(country));
        EXPECT_TRUE(service->start(addresses, 0, &error)) << error.toStdString();
        return service;
    }

    // An item lookup signed by the application's code, as its lookups send it.
    static Reply lookUp(const CatalogueService& service, const QString& country, const QString& mediumType,
                        const QString& keyName, const QString& number)
    {
        QString unsignedURL = CatalogueStores::unsignedURLStringForRequest(
            {mediumType, QStringLiteral("fetchScannedMedium"), keyName, number, country});
        // The stores' hosts are the service's here, whatever the defaults say.
        unsignedURL.replace(CatalogueStores::hostnameForMediumSearching(country), service.hostForCountry(country));
        const HttpResult result =
            HttpClient::perform(HttpRequest(QUrl(CatalogueStores::signedURLStringForPage(unsignedURL, 1)), 60));
        return {result.response.statusCode, result.response.body};
    }
    static Reply lookUpEAN(const CatalogueService& service, const QString& number,
                           const QString& country = QStringLiteral("us"))
    {
        return lookUp(service, country, QString(), QStringLiteral("byEAN"), number);
    }

    QTemporaryDir folder_;
    TestClock clock_;
};

}  // namespace

// Found once at its source, a product is answered by every store and, the
// sources gone, from the cache, cover and page included.
TEST_F(CatalogueCache, FoundOnceThenAnsweredOffline)
{
    const struct {
        const char* number;
        const char* title;
        const char* productGroup;
        const char* source;  // the requests it took there
    } cases[] = {
        {"9780140328721", "Fantastic Mr. Fox", "Book", "/openlibrary/"},
        {"9780553804577", "The Google Story", "Book", "/googlebooks/"},
        {"0886987654326", "Field Recordings", "Music", "/musicbrainz/"},
        {"0012345678905", "The Long Way Home (Widescreen Edition)", "DVD", "/upcitemdb/"},
        {"5901234123457", "Wooden Train Set", "Toy", "/openproductsfacts/"},
    };
    {
        const auto service = startService();
        for (const auto& c : cases) {
            SCOPED_TRACE(c.number);
            const Reply reply = lookUpEAN(*service, QString::fromLatin1(c.number));
            EXPECT_EQ(reply.status, 200);
            EXPECT_EQ(schemaProblems(reply.body), QString());
            EXPECT_EQ(firstText(reply.body, QStringLiteral("Title")), QString::fromUtf8(c.title));
            EXPECT_EQ(firstText(reply.body, QStringLiteral("ProductGroup")), QString::fromLatin1(c.productGroup));
            EXPECT_GT(replay_->requestCount(QString::fromLatin1(c.source)), 0);
        }
    }
    replay_->clearRequests();
    const auto offline = startService(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        for (const char* country : {"us", "jp", "fr"}) {
            const Reply reply = lookUp(*offline, QString::fromLatin1(country), QString(), QStringLiteral("byEAN"),
                                       QString::fromLatin1(c.number));
            EXPECT_EQ(firstText(reply.body, QStringLiteral("Title")), QString::fromUtf8(c.title)) << country;
        }
    }
    EXPECT_EQ(replay_->requestCount(), 0);

    // The cover in three sizes, the page at the source, prices in each
    // store's currency at the day's rates (none are known offline yet).
    const Reply book = lookUp(*offline, QStringLiteral("gb"), QStringLiteral("Book"), QStringLiteral("byEAN"),
                              QStringLiteral("9780140328721"));
    EXPECT_EQ(firstText(book.body, QStringLiteral("DetailPageURL")),
              QStringLiteral("https://openlibrary.org/books/OL7353617M/Fantastic_Mr._Fox"));
    const QString cover = xpath(book.body, "string(//*[local-name()='LargeImage']/*[local-name()='URL'])");
    ASSERT_FALSE(cover.isEmpty());
    const HttpResult image = HttpClient::perform(HttpRequest(QUrl(cover)));
    EXPECT_EQ(image.response.statusCode, 200);
    EXPECT_FALSE(QImage::fromData(image.response.body).isNull());
    const Reply film = lookUpEAN(*offline, QStringLiteral("0012345678905"));
    EXPECT_EQ(xpath(film.body, "string(//*[local-name()='LowestNewPrice']/*[local-name()='FormattedPrice'])"),
              QStringLiteral("$9.99"));
}

// One number asked by every store in every medium type's index at once is
// looked up once at the sources, and answers only in its own index.
TEST_F(CatalogueCache, OneResolutionForEveryStoreAndIndex)
{
    const auto service = startService();
    const QStringList countries = CatalogueStores::availableAmazonISOCountryCodes();
    const QStringList types = CatalogueStores::nativeMediumTypes();
    std::vector<std::thread> threads;
    std::mutex mutex;
    QMap<QString, QString> titles;
    for (const QString& country : countries) {
        for (const QString& type : types) {
            threads.emplace_back([&, country, type] {
                const Reply reply =
                    lookUp(*service, country, type, QStringLiteral("byEAN"), QStringLiteral("0012345678905"));
                std::lock_guard lock(mutex);
                titles.insert(country + u' ' + type, firstText(reply.body, QStringLiteral("Title")));
            });
        }
    }
    for (std::thread& thread : threads)
        thread.join();
    ASSERT_EQ(titles.size(), 54);
    for (auto it = titles.begin(); it != titles.end(); ++it) {
        const bool film = it.key().endsWith(QLatin1String(" Movie"));
        EXPECT_EQ(it.value(), film ? QStringLiteral("The Long Way Home (Widescreen Edition)") : QString())
            << it.key().toStdString();
    }
    // MusicBrainz said no, UPCitemdb found it, its cover: each asked once.
    // (The exchange rates, once, price it in the other stores.)
    QStringList requests = replay_->requests();
    EXPECT_LE(requests.removeAll(QStringLiteral("/ecb/eurofxref-daily.xml")), 1);
    EXPECT_EQ(
        requests,
        (QStringList{QStringLiteral("/musicbrainz/release/?query=barcode:(012345678905 OR 0012345678905)&fmt=json"),
                     QStringLiteral("/upcitemdb/lookup?upc=012345678905"),
                     QStringLiteral("/upcitemdb-images/012345678905.png")}));
}

// A number found nowhere is no error, and is not asked for again for a day.
TEST_F(CatalogueCache, NotFoundIsKeptForADay)
{
    const auto service = startService();
    const Reply first = lookUpEAN(*service, QStringLiteral("4000000000006"));
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(firstText(first.body, QStringLiteral("TotalResults")), QStringLiteral("0"));
    EXPECT_EQ(firstText(first.body, QStringLiteral("TotalPages")), QStringLiteral("0"));
    EXPECT_EQ(firstText(first.body, QStringLiteral("Code")), QString());
    // The sources for a barcode that is no book, once each.
    EXPECT_EQ(replay_->requestCount(), 3);
    clock_.advanceHours(23);
    lookUpEAN(*service, QStringLiteral("4000000000006"), QStringLiteral("de"));
    EXPECT_EQ(replay_->requestCount(), 3);
    clock_.advanceHours(2);
    lookUpEAN(*service, QStringLiteral("4000000000006"));
    EXPECT_EQ(replay_->requestCount(), 6);
}

// Sources that fail, with nothing found elsewhere: the reply names them and
// why, nothing is kept, and the next lookup asks again.
TEST_F(CatalogueCache, UnavailableSourcesAreReportedAndNotKept)
{
    const auto service = startService();
    const SourceReplay::Reply broken{500, "text/html", "<html><body>Internal Server Error</body></html>", {}};
    replay_->setOverride(QStringLiteral("/openlibrary/*"), broken);
    replay_->setOverride(QStringLiteral("/googlebooks/*"), {200, "application/json", "{\"totalItems\": ", {}});
    const Reply failed = lookUpEAN(*service, QStringLiteral("9780140328721"));
    EXPECT_EQ(failed.status, 200);
    EXPECT_EQ(firstText(failed.body, QStringLiteral("Code")), QStringLiteral("QL.SourceUnavailable"));
    const QString message = firstText(failed.body, QStringLiteral("Message"));
    EXPECT_TRUE(message.contains(QLatin1String("openlibrary: HTTP 500"))) << message.toStdString();
    EXPECT_TRUE(message.contains(QLatin1String("googlebooks: not JSON"))) << message.toStdString();
    EXPECT_EQ(firstText(failed.body, QStringLiteral("TotalResults")), QStringLiteral("0"));

    replay_->clearOverrides();
    EXPECT_EQ(firstText(lookUpEAN(*service, QStringLiteral("9780140328721")).body, QStringLiteral("Title")),
              QStringLiteral("Fantastic Mr. Fox"));

    // A cover that is no image fails its source; the next one is asked.
    replay_->setOverride(QStringLiteral("/upcitemdb-images/012345678905.png"),
                         {200, "image/png", "this is not a picture", {}});
    const Reply noCover = lookUpEAN(*service, QStringLiteral("0012345678905"));
    EXPECT_EQ(firstText(noCover.body, QStringLiteral("Code")), QStringLiteral("QL.SourceUnavailable"));
    EXPECT_TRUE(firstText(noCover.body, QStringLiteral("Message")).contains(QLatin1String("upcitemdb: its cover")));
    EXPECT_EQ(replay_->requestCount(QStringLiteral("/openproductsfacts/")), 1);
}

// A source that asks to wait longer than a request may be held makes the
// reply busy (503), so the client asks again later.
TEST_F(CatalogueCache, ASourceThatAsksToWaitMakesTheReplyBusy)
{
    const auto service = startService();
    replay_->setOverride(QStringLiteral("/musicbrainz/*"), {503, "text/plain", "slow down", {{"Retry-After", "120"}}});
    const Reply first = lookUpEAN(*service, QStringLiteral("0886987654326"));
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(firstText(first.body, QStringLiteral("Code")), QStringLiteral("QL.SourceUnavailable"));
    const Reply held = lookUpEAN(*service, QStringLiteral("0886987654326"));
    EXPECT_EQ(held.status, 503);
    EXPECT_EQ(schemaProblems(held.body), QString());
    EXPECT_TRUE(firstText(held.body, QStringLiteral("Message")).contains(QLatin1String("musicbrainz asks to wait")));
    EXPECT_EQ(replay_->requestCount(QStringLiteral("/musicbrainz/")), 1);
}

// Searches ask the sources once a day for the same words; what they find
// is searched with the rest and can then be looked up in full.
TEST_F(CatalogueCache, SearchesAskTheSourcesOnceADay)
{
    const auto service = startService();
    const Reply found = lookUp(*service, QStringLiteral("us"), QStringLiteral("Book"), QStringLiteral("byKeywords"),
                               QStringLiteral("fox"));
    EXPECT_EQ(schemaProblems(found.body), QString());
    EXPECT_EQ(allTexts(found.body, QStringLiteral("Title")),
              (QStringList{QStringLiteral("Fantastic Mr Fox"), QStringLiteral("The Fox in the Attic")}));
    const int asked = replay_->requestCount();
    EXPECT_EQ(asked, 2);
    lookUp(*service, QStringLiteral("ca"), QStringLiteral("Book"), QStringLiteral("byKeywords"), QStringLiteral("Fox"));
    EXPECT_EQ(replay_->requestCount(), asked);
    // A search result looked up by its number is asked for in full.
    const Reply full =
        lookUp(*service, QStringLiteral("us"), QString(), QStringLiteral("byASIN"), QStringLiteral("0140328726"));
    EXPECT_EQ(firstText(full.body, QStringLiteral("Title")), QStringLiteral("Fantastic Mr. Fox"));
    EXPECT_EQ(firstText(full.body, QStringLiteral("NumberOfPages")), QStringLiteral("96"));
    // Nothing anywhere is no error.
    const Reply nothing = lookUp(*service, QStringLiteral("us"), QStringLiteral("Book"), QStringLiteral("byKeywords"),
                                 QStringLiteral("zzyzx"));
    EXPECT_EQ(firstText(nothing.body, QStringLiteral("TotalResults")), QStringLiteral("0"));
    EXPECT_EQ(firstText(nothing.body, QStringLiteral("Code")), QString());
}

// The web links the application opens name the service (its registered
// host for every role), which sends them on to the product's page at its
// source, or to the source's own search.
TEST_F(CatalogueCache, WebLinksLeadToTheProductsPages)
{
    testsupport::IsolatedHome home;
    UserDefaults::resetStandard();
    const auto service = startService();
    QMap<QString, QString> hosts;
    for (const QString& country : CatalogueStores::availableAmazonISOCountryCodes())
        hosts.insert(country, service->hostForCountry(country));
    CatalogueStores::registerEmbeddedServiceHostnames(hosts);
    lookUpEAN(*service, QStringLiteral("9780140328721"));

    const QString book = QStringLiteral("0140328726");
    const QString page = QStringLiteral("https://openlibrary.org/books/OL7353617M/Fantastic_Mr._Fox");
    const struct {
        const char* name;
        QString link;
        int status;
        QString location;
    } cases[] = {
        {"item", CatalogueStores::urlToViewMediumOnAmazonWithASIN(book, QStringLiteral("gb")), 302, page},
        {"similar", CatalogueStores::urlToViewSimilarMediaOnAmazonToASIN(book, QStringLiteral("de")), 302, page},
        {"other editions", CatalogueStores::urlToViewOtherEditionsOnAmazonWithASIN(book, QStringLiteral("fr")), 302,
         page},
        {"used", CatalogueStores::urlToViewUsedMediaOnAmazonWithASIN(book, QStringLiteral("us")), 302, page},
        {"used elsewhere", CatalogueStores::urlToViewUsedMediaOnAmazonWithASIN(book, QStringLiteral("jp")), 302, page},
        {"sell", CatalogueStores::urlToListMediumForSaleOnAmazonWithASIN(book, QStringLiteral("ca")), 302, page},
        {"by creator",
         CatalogueStores::urlToViewMediaInMediumTypeOnAmazonWithCreator(
             QStringLiteral("Book"), QStringLiteral("Roald Dahl"), QStringLiteral("us")),
         302, QStringLiteral("https://openlibrary.org/search?author=Roald%20Dahl")},
        {"music by title",
         CatalogueStores::urlToViewMediaInMediumTypeOnAmazonWithTitle(
             QStringLiteral("Music"), QStringLiteral("Field Recordings"), QStringLiteral("gb")),
         302, QStringLiteral("https://musicbrainz.org/search?type=release&query=Field%20Recordings")},
        {"game by title",
         CatalogueStores::urlToViewMediaInMediumTypeOnAmazonWithTitle(QStringLiteral("VideoGame"),
                                                                      QStringLiteral("Halo 3"), QStringLiteral("us")),
         302, QStringLiteral("https://www.upcitemdb.com/query?s=%22Halo%203%22")},
        {"unknown item",
         CatalogueStores::urlToViewMediumOnAmazonWithASIN(QStringLiteral("B0NOSUCH00"), QStringLiteral("us")), 404,
         QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QUrl link(c.link);
        EXPECT_TRUE(link.host().startsWith(QLatin1String("127.0.0."))) << c.link.toStdString();
        HttpRequest request(link);
        request.followRedirects = false;
        const HttpResult result = HttpClient::perform(request);
        EXPECT_EQ(result.response.statusCode, c.status) << c.link.toStdString();
        EXPECT_EQ(QString::fromUtf8(result.response.headerValue("Location")), c.location);
    }
    UserDefaults::resetStandard();
}

// The in-process service asks the sources the user defaults name. Test
// programs run with QL_CATALOGUE_SOURCES_OFFLINE=1, so none is asked unless
// a test points one somewhere explicitly; the offline setting turns them
// all off.
TEST_F(CatalogueCache, TheEmbeddedServiceAsksTheSourcesOfTheUserDefaults)
{
    testsupport::IsolatedHome home;
    UserDefaults::resetStandard();
    ASSERT_EQ(qgetenv("QL_CATALOGUE_SOURCES_OFFLINE"), QByteArray("1"));
    QString error;
    ASSERT_GT(CatalogueService::startEmbedded(&error), 0) << error.toStdString();
    ASSERT_TRUE(CatalogueService::embedded()->catalogue().resolver());
    EXPECT_TRUE(CatalogueService::embedded()->catalogue().resolver()->sourceNames().isEmpty());
    EXPECT_EQ(UserDefaults::standard().stringForKey(SourceSettings::urlPreferenceName(QStringLiteral("openlibrary"))),
              QString());
    CatalogueService::stopEmbedded();

    UserDefaults::standard().setValue(SourceSettings::urlPreferenceName(QStringLiteral("openlibrary")),
                                      replay_->baseFor(QStringLiteral("openlibrary")).toString());
    UserDefaults::standard().setValue(SourceSettings::urlPreferenceName(QStringLiteral("upcitemdb")),
                                      replay_->baseFor(QStringLiteral("upcitemdb")).toString());
    ASSERT_GT(CatalogueService::startEmbedded(&error), 0) << error.toStdString();
    EXPECT_EQ(CatalogueService::embedded()->catalogue().resolver()->sourceNames(),
              (QStringList{QStringLiteral("openlibrary"), QStringLiteral("upcitemdb")}));
    EXPECT_EQ(firstText(lookUpEAN(*CatalogueService::embedded(), QStringLiteral("9780140328721")).body,
                        QStringLiteral("Title")),
              QStringLiteral("Fantastic Mr. Fox"));
    EXPECT_TRUE(QFile::exists(CatalogueService::cachePath()));
    CatalogueService::stopEmbedded();

    UserDefaults::standard().setBool(SourceSettings::offlinePreferenceName, true);
    ASSERT_GT(CatalogueService::startEmbedded(&error), 0) << error.toStdString();
    EXPECT_TRUE(CatalogueService::embedded()->catalogue().resolver()->sourceNames().isEmpty());
    // What was found before is answered offline.
    EXPECT_EQ(firstText(lookUpEAN(*CatalogueService::embedded(), QStringLiteral("9780140328721")).body,
                        QStringLiteral("Title")),
              QStringLiteral("Fantastic Mr. Fox"));
    CatalogueService::stopEmbedded();
    UserDefaults::resetStandard();
}
