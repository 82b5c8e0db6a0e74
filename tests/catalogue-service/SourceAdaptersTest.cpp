// Each open catalogue's adapter against its replayed API on loopback: what
// it finds, what it does not, and what it makes of replies that are broken,
// HTML error pages, rate limits or too big.

#include "CatalogueTestSupport.h"
#include "GoogleBooksSource.h"
#include "MusicBrainzSource.h"
#include "OpenLibrarySource.h"
#include "OpenProductsFactsSource.h"
#include "RequestGate.h"
#include "ScannedCode.h"
#include "SourceReplay.h"
#include "TestSupport.h"
#include "UpcItemDbSource.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

using namespace catalogue;
using testsupport::SourceReplay;
using Outcome = SourceAnswer::Outcome;

namespace {

// replay_ comes from the base class and is used here from static functions, so it does not belong
// to one test object. Overrides and the request count live on that server, not in the adapters,
// which is why a test that counts requests notes the count first and compares afterwards.
class SourceAdapters : public cataloguetest::ReplayedSources {
protected:
    // The name both labels the client and picks its base address on the replay server, so the two
    // cannot drift apart. The gate is left to its default; MusicBrainzKeepsItsPace passes one of
    // its own.
    static SourceHttp http(const QString& name) { return SourceHttp(name, replay_->baseFor(name)); }

    // One row of the table that FoundNotFoundAndBadReplies walks. `make` is a factory, not a ready
    // source, because a source remembers being told to wait: with one shared object the 429 case
    // would leave the next case, the oversized reply, answered with Busy instead of Failed.
    struct Adapter {
        const char* name;
        std::function<std::unique_ptr<CatalogueSource>()> make;
        const char* found;  // a number it knows
        const char* title;  // its title
        const char* notFound;  // a number it does not know
        // Path and query with blanks and brackets unescaped. setOverride takes it as its key, so
        // it has to follow the adapter's request exactly; otherwise the bad reply would not be
        // served and the case would meet the recorded one.
        const char* target;  // the request for `found`
    };
    // The numbers a source does not know still have right check digits, so parse accepts them:
    // 4000000000006 sums to 4 and needs a 6. The targets show how the form changes on the way:
    // 0012345678905 goes to UPCitemdb as twelve digits, and MusicBrainz is asked for the twelve-
    // and the thirteen-digit form at once.
    static QList<Adapter> adapters()
    {
        return {
            {"openlibrary",
             [] {
                 // Covers have a base address of their own, which is also on the replay server, as
                 // the check on coverUrl below demands.
                 return std::make_unique<OpenLibrarySource>(http("openlibrary"), replay_->baseFor("openlibrarycovers"));
             },
             "9780140328721", "Fantastic Mr. Fox", "9781234567897",
             "/openlibrary/api/books?bibkeys=ISBN:9780140328721&format=json&jscmd=data"},
            {"googlebooks", [] { return std::make_unique<GoogleBooksSource>(http("googlebooks"), QString()); },
             "9780553804577", "The Google Story", "9781234567897", "/googlebooks/volumes?q=isbn:9780553804577"},
            {"musicbrainz",
             [] {
                 return std::make_unique<MusicBrainzSource>(http("musicbrainz"), replay_->baseFor("coverartarchive"));
             },
             "0886987654326", "Field Recordings", "4000000000006",
             "/musicbrainz/release/?query=barcode:(886987654326 OR 0886987654326)&fmt=json"},
            {"upcitemdb", [] { return std::make_unique<UpcItemDbSource>(http("upcitemdb"), QString()); },
             "0012345678905", "The Long Way Home (Widescreen Edition)", "4000000000006",
             "/upcitemdb/lookup?upc=012345678905"},
            {"openproductsfacts", [] { return std::make_unique<OpenProductsFactsSource>(http("openproductsfacts")); },
             "5901234123457", "Wooden Train Set", "4000000000006",
             "/openproductsfacts/api/v2/product/5901234123457.json"},
        };
    }
};

// Goes through ScannedCode::parse, so the adapter gets a parsed code and picks the form to send
// itself. The source is taken by non-const reference because a lookup can change it: a wait it was
// asked for still counts at the next call.
SourceAnswer lookUp(CatalogueSource& source, const char* number)
{
    return source.lookUp(ScannedCode::parse(QString::fromLatin1(number)));
}

}  // namespace

// Runs the six cases against each of the five adapters, then one unknown number per adapter. The
// expectations are the same for all adapters, so a new one is covered by adding a row to
// adapters().
TEST_F(SourceAdapters, FoundNotFoundAndBadReplies)
{
    // Status and content type are right and the text stops inside a string, so it takes the JSON
    // parser to notice.
    const SourceReplay::Reply malformed{200, "application/json", "{\"items\": [{\"title\": \"cut off", {}};
    const SourceReplay::Reply htmlError{
        503, "text/html", "<!DOCTYPE html><html><body><h1>503 Service Temporarily Unavailable</h1></body></html>", {}};
    // A success by its status, so the adapter has to look further, and the reason must say that it
    // is an HTML page, not merely that the JSON did not parse.
    const SourceReplay::Reply htmlPage{200, "text/html", "<html><body>Please enable JavaScript</body></html>", {}};
    // Retry-After is in seconds: 3600 is one hour, so the next lookup is expected back as Busy,
    // not held until the hour is over.
    const SourceReplay::Reply tooMany{429, "application/json", "{\"code\": \"TOO_FAST\"}", {{"Retry-After", "3600"}}};
    // Blanks between brackets are valid JSON, an empty array, so it has to be the size limit that
    // refuses this. It is 5 * 1024 * 1024 + 2 = 5242882 bytes against a limit of 4194304.
    const SourceReplay::Reply oversized{200, "application/json", "[" + QByteArray(5 * 1024 * 1024, ' ') + "]", {}};
    struct Case {
        const char* name;
        // Without a value the server keeps its recorded reply, which is what the found case needs.
        std::optional<SourceReplay::Reply> reply;  // in place of the found number's reply
        Outcome outcome;
        const char* reason;  // a part of the failure's reason
        bool holdsBack = false;  // the source asked us to wait
    };
    // The reason fragments tell failures apart that share an outcome: both HTML bodies end in
    // Failed, but the 503 must be reported by its status and the 200 by its being HTML.
    const Case cases[] = {
        {"found", std::nullopt, Outcome::Found, ""},
        {"malformed JSON", malformed, Outcome::Failed, "not JSON"},
        {"HTML error page", htmlError, Outcome::Failed, "HTTP 503"},
        {"HTML page with success", htmlPage, Outcome::Failed, "HTML page"},
        {"rate limited", tooMany, Outcome::Failed, "429", true},
        {"over 4 MiB", oversized, Outcome::Failed, "larger than 4 MiB"},
    };
    for (const Adapter& adapter : adapters()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(adapter.name) + ": " + c.name);
            // Overrides sit on the server, not in the source, so a new source alone would not undo
            // them. The found row sets none of its own and relies on this to get the recorded
            // reply.
            replay_->clearOverrides();
            if (c.reply)
                replay_->setOverride(QString::fromLatin1(adapter.target), *c.reply);
            const std::unique_ptr<CatalogueSource> source = adapter.make();
            EXPECT_EQ(source->name(), QString::fromLatin1(adapter.name));
            const SourceAnswer answer = lookUp(*source, adapter.found);
            EXPECT_EQ(answer.outcome, c.outcome) << answer.reason.toStdString();
            EXPECT_TRUE(answer.reason.contains(QString::fromLatin1(c.reason))) << answer.reason.toStdString();
            if (c.outcome == Outcome::Found) {
                // An assertion, not an expectation, because first() below must not run on an empty
                // list. When it fails it leaves the whole test, so the remaining cases and
                // adapters are not run.
                ASSERT_EQ(answer.products.size(), 1);
                const QJsonObject& fields = answer.products.first().fields;
                EXPECT_EQ(fields.value("title").toString(), QString::fromUtf8(adapter.title));
                // The EAN has to come back with thirteen digits even from UPCitemdb, which was
                // sent 012345678905.
                EXPECT_EQ(fields.value("ean").toString(), QString::fromLatin1(adapter.found));
                EXPECT_FALSE(fields.value("pageURL").toString().isEmpty());
                // The cover has to point at the replay server too, so fetching it in a test would
                // not leave loopback.
                EXPECT_TRUE(answer.products.first().coverUrl.toString().startsWith(replay_->address()))
                    << answer.products.first().coverUrl.toString().toStdString();
            }
            if (c.holdsBack) {
                // Asked to wait an hour: the next request is not even sent.
                const int before = replay_->requestCount();
                // Has to be the same source object, since the hold came with the reply that this
                // one received.
                const SourceAnswer next = lookUp(*source, adapter.found);
                EXPECT_EQ(next.outcome, Outcome::Busy);
                EXPECT_EQ(replay_->requestCount(), before);
            }
        }
        SCOPED_TRACE(std::string(adapter.name) + ": not found");
        replay_->clearOverrides();
        // The temporary source lives until the end of the full expression, which covers both the
        // lookup and the reading of its outcome.
        EXPECT_EQ(lookUp(*adapter.make(), adapter.notFound).outcome, Outcome::NotFound);
    }
}

// What each source's reply holds reaches the import fields.
TEST_F(SourceAdapters, RepliesBecomeImportFields)
{
    OpenLibrarySource openLibrary(http("openlibrary"), replay_->baseFor("openlibrarycovers"));
    // value(0) gives a default product if the list is empty, so a failed lookup shows up as failed
    // expectations below and not as a crash.
    const QJsonObject book = lookUp(openLibrary, "9780140328721").products.value(0).fields;
    // The ISBN-10 fits the EAN: 9780140328721 without 978 and its last digit is 014032872.
    // Weighted from 10 down to 2 that sums to 126, which is 5 over a multiple of 11, so the check
    // character is 11 - 5 = 6. For a book the same ten characters serve as asin.
    EXPECT_EQ(book.value("asin").toString(), QStringLiteral("0140328726"));
    EXPECT_EQ(book.value("isbn").toString(), QStringLiteral("0140328726"));
    EXPECT_EQ(book.value("productGroup").toString(), QStringLiteral("Book"));
    EXPECT_EQ(book.value("publisher").toString(), QStringLiteral("Puffin"));
    EXPECT_EQ(book.value("publicationDate").toString(), QStringLiteral("1988-10-01"));
    // toInt gives 0 for a string, so this also checks that the page count arrives as a number. The
    // Dewey number below is the other way round: it has to be text, as toString does not convert a
    // number.
    EXPECT_EQ(book.value("pages").toInt(), 96);
    EXPECT_EQ(book.value("deweyDecimalNumber").toString(), QStringLiteral("823.914"));
    EXPECT_EQ(book.value("creators").toArray().first().toObject().value("name").toString(),
              QStringLiteral("Roald Dahl"));
    EXPECT_EQ(book.value("genres").toArray().size(), 3);
    EXPECT_EQ(book.value("pageURL").toString(),
              QStringLiteral("https://openlibrary.org/books/OL7353617M/Fantastic_Mr._Fox"));

    GoogleBooksSource google(http("googlebooks"), QString());
    const QJsonObject volume = lookUp(google, "9780553804577").products.value(0).fields;
    EXPECT_EQ(volume.value("creators").toArray().size(), 2);
    EXPECT_EQ(volume.value("listPrice").toObject().value("currency").toString(), QStringLiteral("USD"));
    EXPECT_EQ(volume.value("languages").toArray().first().toString(), QStringLiteral("English"));
    EXPECT_FALSE(volume.value("editorialReviews").toArray().isEmpty());

    // Official releases come before pseudo-releases; tracks and labels come
    // from the release itself.
    MusicBrainzSource musicBrainz(http("musicbrainz"), replay_->baseFor("coverartarchive"));
    const SourceAnswer cd = lookUp(musicBrainz, "0886987654326");
    ASSERT_EQ(cd.products.size(), 1);
    // The id tells which release was taken, where a title could be shared by several.
    EXPECT_EQ(cd.products.first().sourceId, QStringLiteral("5d3c2a6e-1f4b-4c8a-9e2d-7b6a5c4d3e21"));
    const QJsonObject album = cd.products.first().fields;
    EXPECT_EQ(album.value("productGroup").toString(), QStringLiteral("Music"));
    EXPECT_EQ(album.value("binding").toString(), QStringLiteral("Audio CD"));
    // The EAN 0886987654326 without its leading 0, since such an EAN is also a UPC-A.
    EXPECT_EQ(album.value("upc").toString(), QStringLiteral("886987654326"));
    // Compares the whole array, so the order of the tracks counts as well as their titles.
    EXPECT_EQ(album.value("tracks").toArray(), (QJsonArray{"Dawn Chorus", "Rain on the Roof", "Night Train"}));
    EXPECT_EQ(album.value("runningTime").toInt(), 16);
    EXPECT_EQ(album.value("publisher").toString(), QStringLiteral("Localhost Records"));
    EXPECT_EQ(album.value("releaseDate").toString(), QStringLiteral("2019-03-08"));
    // A CD has no ISBN to use, so its asin has the shape of an item number: B0 and eight more
    // characters. Just the shape is checked, and what follows B0 is left open.
    EXPECT_TRUE(album.value("asin").toString().startsWith(QLatin1String("B0")));
    EXPECT_EQ(album.value("asin").toString().size(), 10);

    // The lowest new offer, not a used one; the category gives the group.
    UpcItemDbSource upcItemDb(http("upcitemdb"), QString());
    // Asked with twelve digits this time. The adapter table uses 0012345678905 for the same film,
    // and both forms have to end in the same request.
    const QJsonObject film = lookUp(upcItemDb, "012345678905").products.value(0).fields;
    EXPECT_EQ(film.value("productGroup").toString(), QStringLiteral("DVD"));
    // Whole objects are compared, so an extra or missing key fails too, and the amount has to be a
    // number, not text.
    EXPECT_EQ(film.value("lowestNewPrice").toObject(), (QJsonObject{{"amount", 9.99}, {"currency", "USD"}}));
    EXPECT_EQ(film.value("creators").toArray().first().toObject().value("role").toString(), QStringLiteral("Brand"));
    EXPECT_TRUE(film.value("features").toArray().contains(QJsonValue(QStringLiteral("Model: NLP-2041"))));

    OpenProductsFactsSource openProducts(http("openproductsfacts"));
    const QJsonObject toy = lookUp(openProducts, "5901234123457").products.value(0).fields;
    EXPECT_EQ(toy.value("productGroup").toString(), QStringLiteral("Toy"));
    EXPECT_EQ(toy.value("creators").toArray().size(), 2);
}

// Searches give products known only as search results; a category the
// catalogue does not carry is left out.
TEST_F(SourceAdapters, SearchesGiveSearchResults)
{
    OpenLibrarySource openLibrary(http("openlibrary"), replay_->baseFor("openlibrarycovers"));
    const SourceAnswer books = openLibrary.search(QStringLiteral("fox"), QStringLiteral("Books"));
    ASSERT_EQ(books.outcome, Outcome::Found);
    ASSERT_EQ(books.products.size(), 2);
    EXPECT_FALSE(books.products.first().complete);
    EXPECT_EQ(books.products.first().fields.value("asin").toString(), QStringLiteral("0140328726"));
    // The first hit is checked by its asin and the second by its EAN, so the order of the hits
    // matters here.
    EXPECT_EQ(books.products.at(1).fields.value("ean").toString(), QStringLiteral("9781590172087"));

    UpcItemDbSource upcItemDb(http("upcitemdb"), QString());
    // The same word is searched twice on one source, so the category is the one difference between
    // this call and the one for Toys: Video has to let the film through and Toys has to drop it.
    const SourceAnswer films = upcItemDb.search(QStringLiteral("home"), QStringLiteral("Video"));
    ASSERT_EQ(films.products.size(), 1);
    EXPECT_EQ(films.products.first().fields.value("title").toString(),
              QStringLiteral("The Long Way Home (Widescreen Edition)"));
    EXPECT_TRUE(upcItemDb.search(QStringLiteral("home"), QStringLiteral("Toys")).products.isEmpty());
}

// UPCitemdb's rate-limit headers: nothing left until the reset means no
// request until then.
TEST_F(SourceAdapters, RateLimitHeadersAreObeyed)
{
    // The recorded film reply is reused as the body, so the product can still be found. The
    // headers limit the next request, not the one they arrive with.
    QByteArray film =
        testsupport::readFile(testsupport::dataPath(QStringLiteral("catalogue-sources/upcitemdb/film.json")));
    // The reset is a time in seconds since the epoch, not a delay like Retry-After, so it is
    // worked out from the current time, one hour ahead.
    replay_->setOverride(QStringLiteral("/upcitemdb/lookup?upc=012345678905"),
                         {200,
                          "application/json",
                          film,
                          {{"X-RateLimit-Remaining", "0"},
                           {"X-RateLimit-Reset", QByteArray::number(QDateTime::currentSecsSinceEpoch() + 3600)}}});
    UpcItemDbSource upcItemDb(http("upcitemdb"), QString());
    EXPECT_EQ(lookUp(upcItemDb, "012345678905").outcome, Outcome::Found);
    const int before = replay_->requestCount();
    // A different number, which shows that the hold applies to the source and not to the number
    // looked up before.
    const SourceAnswer next = lookUp(upcItemDb, "4000000000006");
    EXPECT_EQ(next.outcome, Outcome::Busy);
    // Up to 3600000 ms of the hour are left. The bound is 3000000 - 60000 = 2940000, or 49
    // minutes, which gives a slow run eleven minutes of slack but would still catch seconds taken
    // for milliseconds.
    EXPECT_GT(next.waitMs, 3000 * 1000 - 60000);
    EXPECT_EQ(replay_->requestCount(), before);
}

// Every request names us the way the sources ask their clients to.
TEST_F(SourceAdapters, RequestsSayWhoAsks)
{
    // Only the two ends are checked, so what stands between the slash and the contact in brackets
    // can change without touching the test.
    EXPECT_TRUE(SourceHttp::userAgent().startsWith("QuindleLibrary2/"));
    EXPECT_TRUE(SourceHttp::userAgent().endsWith(" ( http://www.brightkettle.com/ )"));
}

// MusicBrainz's pace, one request a second over every thread, on a clock
// the test turns.
TEST(RequestGateTest, PacesRequestsOnAnInjectedClock)
{
    // Guards `now` and `sleeps`, because the gate calls the clock's functions from four threads.
    // The test does not count on the gate holding a lock of its own while it does so.
    std::mutex mutex;
    qint64 now = 0;
    QList<qint64> sleeps;
    // The sleep function just writes down how long it was told to wait and leaves `now` alone.
    // Time stands still until the test moves it, so the slots come out as exact numbers.
    RequestGate::Clock clock{[&] {
                                 std::lock_guard lock(mutex);
                                 return now;
                             },
                             [&](qint64 milliseconds) {
                                 std::lock_guard lock(mutex);
                                 sleeps.append(milliseconds);
                             }};
    RequestGate gate(1000, clock);
    // Four threads at the same moment: each gets a slot a second after the last.
    std::vector<std::thread> threads;
    // enter returns nothing once the caller has its slot, or the wait in milliseconds if that is
    // longer than its argument. At time 0 the slots are 0, 1000, 2000 and 3000, all within the
    // 5000 allowed.
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&gate] { EXPECT_FALSE(gate.enter(5000).has_value()); });
    for (std::thread& thread : threads)
        thread.join();
    // The threads reach the gate in no fixed order, so the waits are sorted first. Four threads
    // give three waits, since the first slot is due at once. With the threads joined, no lock is
    // needed to read the list.
    std::sort(sleeps.begin(), sleeps.end());
    EXPECT_EQ(sleeps, (QList<qint64>{1000, 2000, 3000}));
    // The next slot is four seconds away: more than a request may be held.
    const std::optional<qint64> wait = gate.enter(3500);
    ASSERT_TRUE(wait.has_value());
    EXPECT_EQ(*wait, 4000);
    // Time passes; the source asks us to wait half a minute.
    {
        std::lock_guard lock(mutex);
        now = 10000;
    }
    // At 10000 the slot at 4000 has passed, so the request goes through.
    EXPECT_FALSE(gate.enter(5000).has_value());
    // The hold counts from now: it ends at 10000 + 30000 = 40000, so the wait is 30000, where the
    // usual pace would ask for 1000. value_or(0) below makes a granted slot fail the comparison.
    gate.holdFor(30000);
    EXPECT_EQ(gate.enter(5000).value_or(0), 30000);
}

// A barcode at MusicBrainz costs a search and a release lookup, a second apart.
TEST_F(SourceAdapters, MusicBrainzKeepsItsPace)
{
    // One thread uses this clock, so there is no mutex. The lambdas keep references to both
    // locals, which therefore have to be declared before the gate and the source so that they
    // outlive them.
    qint64 now = 0;
    QList<qint64> sleeps;
    auto gate = std::make_shared<RequestGate>(
        MusicBrainzSource::RequestIntervalMs,
        RequestGate::Clock{[&now] { return now; }, [&sleeps](qint64 milliseconds) { sleeps.append(milliseconds); }});
    MusicBrainzSource musicBrainz(SourceHttp(QStringLiteral("musicbrainz"), replay_->baseFor("musicbrainz"), gate),
                                  replay_->baseFor("coverartarchive"));
    EXPECT_EQ(lookUp(musicBrainz, "0886987654326").outcome, Outcome::Found);
    // The search goes out at 0 without a sleep and the release lookup takes the slot at 1000. A
    // third request through the gate would add 2000 to the list.
    EXPECT_EQ(sleeps, (QList<qint64>{1000}));
}

// A page address with blanks or control characters, or a currency written
// another way, is made what the cache takes or left out: the product
// itself is kept.
TEST(SourceReplies, OddAddressesAndCurrenciesAreNormalisedOrLeftOut)
{
    // These helpers call the static parsers on JSON built here, so no server or client takes part.
    // The key is ISBN: followed by the same number as the second argument, which ties the entry to
    // the number asked for. The title is the same in all rows, since they vary other fields.
    const auto openLibrary = [](const QJsonObject& book) {
        QJsonObject withTitle = book;
        withTitle.insert("title", "Fantastic Mr. Fox");
        return OpenLibrarySource::parseBooksReply(
            QJsonDocument(QJsonObject{{"ISBN:9780140328721", withTitle}}).toJson(), QStringLiteral("9780140328721"),
            QUrl(QStringLiteral("https://covers.example")));
    };
    // Takes the volume's data and its price apart, because they sit in different objects of the
    // reply, volumeInfo and saleInfo.
    const auto googleBooks = [](const QJsonObject& info, const QJsonObject& price) {
        QJsonObject volumeInfo = info;
        volumeInfo.insert("title", "The Google Story");
        const QJsonObject volume{{"id", "zyTCAlFPjgYC"},
                                 {"volumeInfo", volumeInfo},
                                 {"saleInfo", QJsonObject{{"isEbook", false}, {"listPrice", price}}}};
        return GoogleBooksSource::parseVolumesReply(
            QJsonDocument(QJsonObject{{"totalItems", 1}, {"items", QJsonArray{volume}}}).toJson(),
            QStringLiteral("9780553804577"));
    };
    // The reply can name a currency on the item and on the offer, so both can be set. The one new
    // offer at 9.99 has to be the lowest new price, which leaves the currency to decide whether
    // the field appears.
    const auto upcItemDb = [](const QString& itemCurrency, const QString& offerCurrency) {
        const QJsonObject item{
            {"ean", "0012345678905"},
            {"title", "The Long Way Home"},
            {"category", "Media > DVDs & Videos"},
            {"currency", itemCurrency},
            {"offers", QJsonArray{QJsonObject{{"price", 9.99}, {"condition", "New"}, {"currency", offerCurrency}}}}};
        return UpcItemDbSource::parseItemsReply(
            QJsonDocument(QJsonObject{{"code", "OK"}, {"total", 1}, {"items", QJsonArray{item}}}).toJson(),
            QStringLiteral("0012345678905"));
    };
    const auto price = [](const char* currency) { return QJsonObject{{"amount", 25.0}, {"currency", currency}}; };
    // The incoming counterpart of `price` above: Google Books sends currencyCode, while the import
    // field has currency, so the parser has to rename the key as well.
    const auto listPrice = [](const char* currency) {
        return QJsonObject{{"amount", 25.0}, {"currencyCode", currency}};
    };
    struct Case {
        const char* name;
        // Filled while the table is built, so the parsers have run for all rows before the loop
        // reports on the first.
        ParsedReply parsed;
        const char* field;
        // QJsonObject::value gives Undefined for a missing key, so a field that was left out
        // compares equal, while one set to null would not.
        QJsonValue value;  // undefined: the field is left out
    };
    // Blanks inside an address become %20 and those around it are cut off. A control character
    // drops the address, and the next candidate is tried: Open Library falls back to its key,
    // Google Books to infoLink. With a bad key and no url nothing is left, so pageURL is missing.
    // Currencies end as three capital letters: usd and US$ give USD, the pound sign gives GBP,
    // dollars gives none. The literal is split after \x07 because F is a hex digit and would be
    // read into the escape.
    const Case cases[] = {
        {"Open Library address with blanks",
         openLibrary({{"url", "https://openlibrary.org/books/OL7353617M/Fantastic Mr. Fox"}}), "pageURL",
         "https://openlibrary.org/books/OL7353617M/Fantastic%20Mr.%20Fox"},
        {"Open Library address with blanks around it",
         openLibrary({{"url", "  https://openlibrary.org/books/OL7353617M \n"}}), "pageURL",
         "https://openlibrary.org/books/OL7353617M"},
        {"Open Library address with a control character",
         openLibrary({{"url", "https://openlibrary.org/books/OL7353617M/\x07" "Fox"}, {"key", "/books/OL7353617M"}}),
         "pageURL", "https://openlibrary.org/books/OL7353617M"},
        {"Open Library key with a blank", openLibrary({{"key", "/books/OL7353617M x"}}), "pageURL",
         "https://openlibrary.org/books/OL7353617M%20x"},
        {"Open Library key with a control character", openLibrary({{"key", "/books/OL7353617M\x1b"}}), "pageURL",
         QJsonValue::Undefined},
        {"Google Books address with blanks",
         googleBooks({{"canonicalVolumeLink", "https://books.google.com/books/about/The Google Story.html?id=zy"}},
                     listPrice("USD")),
         "pageURL", "https://books.google.com/books/about/The%20Google%20Story.html?id=zy"},
        {"Google Books address with a line feed",
         googleBooks({{"canonicalVolumeLink", "https://books.google.com/books/\nabout"},
                      {"infoLink", "https://books.google.com/books?id=zy"}},
                     listPrice("USD")),
         "pageURL", "https://books.google.com/books?id=zy"},
        {"Google Books currency in small letters", googleBooks({}, listPrice("usd")), "listPrice", price("USD")},
        {"Google Books currency as a symbol", googleBooks({}, listPrice("US$")), "listPrice", price("USD")},
        {"Google Books currency in a word", googleBooks({}, listPrice("dollars")), "listPrice", QJsonValue::Undefined},
        {"Google Books currency missing", googleBooks({}, QJsonObject{{"amount", 25.0}}), "listPrice",
         QJsonValue::Undefined},
        {"UPCitemdb currency in small letters", upcItemDb({}, "usd"), "lowestNewPrice",
         QJsonObject{{"amount", 9.99}, {"currency", "USD"}}},
        {"UPCitemdb currency as a symbol", upcItemDb({}, "US$"), "lowestNewPrice",
         QJsonObject{{"amount", 9.99}, {"currency", "USD"}}},
        {"UPCitemdb pound sign", upcItemDb({}, "£"), "lowestNewPrice",
         QJsonObject{{"amount", 9.99}, {"currency", "GBP"}}},
        {"UPCitemdb item's currency with blanks", upcItemDb(" eur ", ""), "lowestNewPrice",
         QJsonObject{{"amount", 9.99}, {"currency", "EUR"}}},
        {"UPCitemdb currency it cannot name", upcItemDb({}, "$$$"), "lowestNewPrice", QJsonValue::Undefined},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.parsed.ok) << c.parsed.problem.toStdString();
        ASSERT_EQ(c.parsed.products.size(), 1);
        const SourceProduct& product = c.parsed.products.first();
        // Asked of the rows that lose a field as well, since the product has to pass its own check
        // without it.
        EXPECT_EQ(product.problem(), QString());
        EXPECT_EQ(product.fields.value(QString::fromLatin1(c.field)), c.value);
    }
}
