/*
 * Runs the fetch operation against a local scripted HTTP server and checks the items, error,
 * pauses and requests that come out. A server test writes its replies as a JSON array of steps,
 * passes them to the fixture's fetch(), and compares fields of the Outcome it returns. The
 * server's address reaches the operation through the standard user defaults, which the fixture
 * therefore resets around each test. The last two tests need no server: one feeds raw bytes to the
 * dechunker, the other makes the transfer function throw.
 */
#include "BKHTTP11Workaround.h"
#include "FetchTestPrinters.h"
#include "FetchTestServer.h"
#include "LookupXml.h"
#include "QUAmazonItemDictionaryKeys.h"
#include "QUAmazonMediaServerFetchOperation.h"
#include "TestSupport.h"
#include "UrlError.h"
#include "UserDefaults.h"

#include <QJsonObject>
#include <QTimeZone>

#include <gtest/gtest.h>

using Operation = QUAmazonMediaServerFetchOperation;

namespace {

// Field names go to the server script unchecked, so a misspelt one is not noticed here. If a name
// is given twice, the later value replaces the earlier.
QJsonObject step(std::initializer_list<std::pair<QString, QJsonValue>> fields)
{
    QJsonObject object;
    for (const auto& [name, value] : fields)
        object.insert(name, value);
    return object;
}

// The page count is a string so that tests can also announce values such as "-3" or "many".
QJsonObject page(const QString& totalPages)
{
    return step({{"file", "search-page.xml"}, {"vars", QJsonObject{{"TOTAL", totalPages}}}});
}

// A count of zero or less gives an empty array.
QJsonArray repeated(const QJsonObject& object, int times)
{
    QJsonArray steps;
    for (int i = 0; i < times; ++i)
        steps.append(object);
    return steps;
}

// Joins two step lists. Without this overload, Qt's own + would convert b to one value and append
// it as a nested array, a single bogus step. Taking the left side by value leaves the caller's
// array as it was.
QJsonArray operator+(QJsonArray a, const QJsonArray& b)
{
    for (const QJsonValue& value : b)
        a.append(value);
    return a;
}

// Keywords with characters that URL escaping rules disagree about.
const QString Keywords = QStringLiteral("Wow! (2009) rings & things ~*' caf\u00E9");

// A null medium type turns this into the blended search; the default "Book" is sent as the index
// "Books".
Operation keywordSearch(const QString& mediumType = QStringLiteral("Book"))
{
    return Operation(mediumType, QStringLiteral("fetchDisambiguatingMedia"), QStringLiteral("byKeywords"), Keywords,
                     QStringLiteral("us"));
}

class FetchTest : public ::testing::Test {
protected:
    // fetch() stores the server's address in the standard defaults, and a leftover value would
    // point a later test at a server that is gone.
    void SetUp() override { UserDefaults::resetStandard(); }
    void TearDown() override { UserDefaults::resetStandard(); }

    // Holds copies of everything a test inspects, so it stays valid after the operation and the
    // server are destroyed.
    struct Outcome {
        QStringList asins;
        QList<QVariantMap> items;
        Error error;
        QList<double> sleeps;
        QList<FetchTestServer::Request> requests;

        // Gives one entry per request, in the order received. A request without the parameter
        // yields an empty string instead of being skipped, so comparing the list also checks how
        // many requests were made.
        QStringList queryValues(const char* name) const
        {
            QStringList values;
            for (const auto& request : requests)
                values.append(request.query.value(QString::fromLatin1(name)).toString());
            return values;
        }
    };

    // Runs `operation` against a catalogue stand-in answering with `steps`,
    // with back-off sleeps recorded instead of slept.
    Outcome fetch(Operation operation, const QJsonArray& steps, double timeoutSeconds = 15.0)
    {
        Outcome outcome;
        auto server = FetchTestServer::catalogue(steps);
        EXPECT_TRUE(server->isRunning()) << server->problem().toStdString();
        // The expectation above only records a failure. ASSERT_TRUE cannot be used in a function
        // that returns a value, so the early exit is written out.
        if (!server->isRunning())
            return outcome;
        // Has to happen before main() runs. Only the host for "us" is redirected, so operations
        // passed to fetch() must use that locale.
        UserDefaults::standard().setValue(Operation::searchingHostnamePreferenceName(QStringLiteral("us")),
                                          server->hostAndPort());
        QList<double>* sleeps = &outcome.sleeps;
        // The empty first member leaves the transfer function unset, so requests really travel to
        // the local server. The fixed clock makes the signed timestamp predictable, and a random
        // source that returns zero makes the pauses exact.
        operation.setEnvironment(Operation::Environment{
            {},
            [sleeps](double seconds) { sleeps->append(seconds); },
            [] { return QDateTime(QDate(2026, 12, 12), QTime(9, 0), QTimeZone::utc()); },
            [] { return quint32(0); },
        });
        operation.setTimeoutSeconds(timeoutSeconds);
        // main() is called directly on this thread, so results can be read as soon as it returns.
        operation.main();
        outcome.items = operation.fetchedItemsDictionaries();
        for (const QVariantMap& item : std::as_const(outcome.items))
            outcome.asins.append(item.value(QUAmazonItemDictionaryKeys::AsinKey).toString());
        outcome.error = operation.error();
        // Read while the server object still exists, because its log lies in a directory that
        // object holds.
        outcome.requests = server->requests();
        // Every request arrives exactly as it was signed.
        for (const auto& request : std::as_const(outcome.requests))
            EXPECT_TRUE(request.logged.value(QStringLiteral("signatureOk")).toBool()) << request.path.toStdString();
        return outcome;
    }

    // As a member it is built before SetUp() and destroyed after TearDown(), so both resets happen
    // while it is in place.
    testsupport::IsolatedHome home_;
};

// Expected item numbers when each page contributes one: two pages give B000000001 and B000000002.
// The ten-character form holds up to page 9.
QStringList pageBooks(int pages)
{
    QStringList asins;
    for (int page = 1; page <= pages; ++page)
        asins.append(QStringLiteral("B00000000%1").arg(page));
    return asins;
}

// Expected ItemPage values, so 3 gives "1", "2", "3". Comparing whole lists catches skipped,
// repeated and reordered pages.
QStringList pageNumbers(int pages)
{
    QStringList numbers;
    for (int page = 1; page <= pages; ++page)
        numbers.append(QString::number(page));
    return numbers;
}

}  // namespace

// Pages follow TotalPages, at most six; items of unknown type and items
// without a number are skipped.
TEST_F(FetchTest, PagesFollowTheReplysPageCount)
{
    struct Case {
        const char* totalPages;
        int pagesFetched;
    };
    // The first page is requested before any count is known, so "0" and "many" still fetch one.
    // "40" stops at the limit of six, and "-3" is expected to fetch three. The single scripted
    // step answers every page of its case.
    const Case cases[] = {{"0", 1}, {"1", 1}, {"2", 2}, {"40", 6}, {"-3", 3}, {"many", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.totalPages);
        const Outcome outcome = fetch(keywordSearch(), QJsonArray{page(QString::fromLatin1(c.totalPages))});
        EXPECT_TRUE(outcome.error.isNull()) << outcome.error.toString().toStdString();
        EXPECT_EQ(outcome.queryValues("ItemPage"), pageNumbers(c.pagesFetched));
        EXPECT_EQ(outcome.asins, pageBooks(c.pagesFetched));
        EXPECT_TRUE(outcome.sleeps.isEmpty());
    }
}

TEST_F(FetchTest, RequestsAreSignedCatalogueQueries)
{
    const Outcome outcome = fetch(keywordSearch(), QJsonArray{page(QStringLiteral("1"))});
    // Must be an ASSERT: first() on an empty list is invalid, so the test has to stop here if
    // nothing arrived.
    ASSERT_EQ(outcome.requests.size(), 1);
    const FetchTestServer::Request& request = outcome.requests.first();
    EXPECT_EQ(request.path, QStringLiteral("/onca/xml"));
    const QList<std::pair<const char*, QString>> expected = {
        {"Service", QStringLiteral("AWSECommerceService")},
        {"Operation", QStringLiteral("ItemSearch")},
        {"SearchIndex", QStringLiteral("Books")},
        {"Keywords", Keywords},
        {"ItemPage", QStringLiteral("1")},
        {"AWSAccessKeyId", QUAmazonWebServicesAccessKeyID},
        {"Timestamp", QStringLiteral("2026-12-12T09:00:00Z")},
    };
    // The values compared are already decoded, so Keywords passes only if its awkward characters
    // survive escaping and unescaping unchanged.
    for (const auto& [name, value] : expected)
        EXPECT_EQ(request.query.value(QString::fromLatin1(name)).toString(), value) << name;
    // Only presence is tested here, since fetch() already expects signatureOk for each request.
    EXPECT_FALSE(request.query.value(QStringLiteral("Signature")).toString().isEmpty());
}

// A busy service (503) and failed connections are asked again, five
// requests in all, with growing pauses between them.
TEST_F(FetchTest, BusyOrFailingRequestsAreRetried)
{
    const QJsonObject busy = step({{"status", 503}, {"body", "<html>busy</html>"}});
    // Still a 503, but with a usable page as its body, which lets a test tell whether the final
    // busy reply is parsed.
    const QJsonObject busyWithReply =
        step({{"status", 503}, {"file", "search-page.xml"}, {"vars", QJsonObject{{"TOTAL", "1"}}}});
    const QJsonObject dropped = step({{"drop", true}});
    // The delay has to outlast the 1.0 second time-out that this test passes to fetch().
    const QJsonObject slow = step({{"delay", 4}, {"file", "search-page.xml"}, {"vars", QJsonObject{{"TOTAL", "1"}}}});
    const QJsonObject good = page(QStringLiteral("1"));

    struct Case {
        const char* name;
        QJsonArray steps;
        int requests;
        QStringList asins;
        QString errorDomain;
    };
    // The last case scripts six drops for five expected requests, so an extra attempt would meet
    // another drop and show up in the request count.
    const QList<Case> cases = {
        {"four busy replies, then a good one", repeated(busy, 4) + QJsonArray{good}, 5, pageBooks(1), {}},
        // The fifth reply stands, busy or not.
        {"five busy replies", repeated(busy, 4) + QJsonArray{busyWithReply}, 5, pageBooks(1), {}},
        {"a dropped connection, then a good reply", QJsonArray{dropped, good}, 2, pageBooks(1), {}},
        {"a reply slower than the time-out, then a good one", QJsonArray{slow, good}, 2, pageBooks(1), {}},
        {"every connection dropped", repeated(dropped, 6), 5, {}, UrlError::Domain},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = fetch(keywordSearch(), c.steps, 1.0);
        EXPECT_EQ(outcome.requests.size(), c.requests);
        EXPECT_EQ(outcome.asins, c.asins);
        EXPECT_EQ(outcome.error.domain(), c.errorDomain) << outcome.error.toString().toStdString();
        // With the random parts at zero the pauses are attempts squared.
        const QList<double> pauses = {1, 4, 9, 16};
        // A pause comes only between requests, one fewer than their number: two requests give {1},
        // five give {1, 4, 9, 16}.
        EXPECT_EQ(outcome.sleeps, pauses.mid(0, c.requests - 1));
    }
}

// Whatever is not a reply with items is an error, never "no results".
TEST_F(FetchTest, RepliesWithoutItemsAreErrors)
{
    struct Case {
        const char* name;
        QJsonObject step;
        QString domain;
        qint64 code;
    };
    // The expected error depends on how far a reply gets: empty, not inflatable, not parsable, or
    // parsed but without items. The status 500 page is well-formed XML, so it ends as missing
    // items and not as a status error. The truncated chunk keeps its framing, because dechunking
    // is all or nothing, and the XML parser then rejects the text.
    const QList<Case> cases = {
        {"empty body", step({{"body", ""}}), Operation::QUAmazonMediaServerErrorDomain, Operation::EmptyReplyErrorCode},
        {"malformed body", step({{"body", "<ItemSearchResponse><Items><Item>"}}), LookupXml::ErrorDomain, -1},
        {"not XML at all", step({{"body", "Service Unavailable"}}), LookupXml::ErrorDomain, -1},
        {"a document of another kind", step({{"body", "<html><body>Moved</body></html>"}}),
         Operation::QUAmazonMediaServerErrorDomain, Operation::MissingItemsErrorCode},
        {"a server error page", step({{"status", 500}, {"body", "<error>oops</error>"}}),
         Operation::QUAmazonMediaServerErrorDomain, Operation::MissingItemsErrorCode},
        {"chunked framing with a truncated last chunk",
         step({{"file", "search-page.xml"},
               {"vars", QJsonObject{{"TOTAL", "1"}}},
               {"leakChunked", true},
               {"truncateLastChunk", true}}),
         LookupXml::ErrorDomain, -1},
        {"gzip that does not inflate", step({{"bodyLatin1", QString::fromLatin1("\x1f\x8b\x08garbage")}}),
         Operation::QUAmazonMediaServerErrorDomain, Operation::UndecodableReplyErrorCode},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = fetch(keywordSearch(), QJsonArray{c.step});
        EXPECT_TRUE(outcome.items.isEmpty());
        // None of these replies is asked for again, not even the status 500, whereas a 503 is
        // retried.
        EXPECT_EQ(outcome.requests.size(), 1);
        EXPECT_EQ(outcome.error.domain(), c.domain) << outcome.error.toString().toStdString();
        // A code of -1 in the table means that only the domain is compared.
        if (c.code != -1) {
            EXPECT_EQ(outcome.error.code(), c.code);
        }
    }
}

TEST_F(FetchTest, ErrorElementsBecomeTheCataloguesError)
{
    // Page 1 announces three pages; page 2 fails, so page 3 is never asked.
    const Outcome outcome =
        fetch(keywordSearch(), QJsonArray{page(QStringLiteral("3")), step({{"file", "error-reply.xml"}}), page("3")});
    EXPECT_EQ(outcome.queryValues("ItemPage"), pageNumbers(2));
    // Items from pages fetched before the failure are kept alongside the error.
    EXPECT_EQ(outcome.asins, pageBooks(1));
    EXPECT_EQ(outcome.error.domain(), Operation::QUAmazonErrorDomain);
    // The operation's own code stays 0; the catalogue's codes are strings and travel in userInfo.
    EXPECT_EQ(outcome.error.code(), 0);
    EXPECT_EQ(outcome.error.userInfo().value(Operation::QUAmazonErrorCodesKey).toStringList(),
              (QStringList{Operation::QUAmazonErrorCodeRequestExpired, QStringLiteral("AWS.InvalidParameterValue")}));
    // The messages of both error elements are joined with a line break, in the same order as their
    // codes.
    EXPECT_EQ(outcome.error.localizedFailureReason(),
              QStringLiteral("Request has expired. Timestamp date is 2009-01-01T00:00:00Z.\n"
                             "The value you specified for ItemPage is invalid."));
}

TEST_F(FetchTest, CompressedAndFramedBodiesAreDecoded)
{
    const QJsonObject vars{{"TOTAL", "1"}};
    struct Case {
        const char* name;
        QJsonObject step;
    };
    // In the last case the framing surrounds the gzip data, so it has to be removed before the
    // body can be inflated.
    const QList<Case> cases = {
        {"gzip", step({{"file", "search-page.xml"}, {"vars", vars}, {"gzip", true}})},
        {"leaked chunked framing", step({{"file", "search-page.xml"}, {"vars", vars}, {"leakChunked", true}})},
        {"gzip inside leaked chunked framing",
         step({{"file", "search-page.xml"}, {"vars", vars}, {"gzip", true}, {"leakChunked", true}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = fetch(keywordSearch(), QJsonArray{c.step});
        EXPECT_TRUE(outcome.error.isNull()) << outcome.error.toString().toStdString();
        EXPECT_EQ(outcome.asins, pageBooks(1));
    }
}

// Without a medium type a keyword search covers every index: only items
// listed under an index whose query was not corrected count, and the
// reply's page count is ignored.
TEST_F(FetchTest, BlendedSearchKeepsItemsOfUncorrectedIndexes)
{
    const Outcome outcome = fetch(keywordSearch(QString()), QJsonArray{step({{"file", "blended-search.xml"}})});
    EXPECT_TRUE(outcome.error.isNull()) << outcome.error.toString().toStdString();
    // The one-element list also proves that a single request covered the whole search.
    EXPECT_EQ(outcome.queryValues("SearchIndex"), QStringList{QStringLiteral("Blended")});
    EXPECT_EQ(outcome.asins,
              (QStringList{QStringLiteral("B0000BLEN1"), QStringLiteral("B0000BLEN2"), QStringLiteral("B0000BLEN4")}));
}

TEST_F(FetchTest, NumberWithoutMediumTypeSearchesEveryType)
{
    Operation operation(QString(), QStringLiteral("fetchScannedMedium"), QStringLiteral("byEAN"),
                        QStringLiteral("9780618640157"), QStringLiteral("us"));
    const Outcome outcome = fetch(operation, QJsonArray{page(QStringLiteral("1"))});
    EXPECT_TRUE(outcome.error.isNull()) << outcome.error.toString().toStdString();
    // One request goes out per index, in exactly this order.
    EXPECT_EQ(
        outcome.queryValues("SearchIndex"),
        (QStringList{"Books", "Video", "Music", "Software", "VideoGames", "Toys", "Electronics", "Tools", "Apparel"}));
    EXPECT_EQ(outcome.queryValues("IdType"), QStringList(9, QStringLiteral("EAN")));
    // Every index gets the same scripted page, so the same number comes back nine times: results
    // are not merged across indexes.
    EXPECT_EQ(outcome.asins, QStringList(9, QStringLiteral("B000000001")));
}

TEST_F(FetchTest, RequestThatCannotBeBuiltIsReported)
{
    // No request can be built for "byColour", so the operation must fail before contacting the
    // server and the scripted page goes unused.
    Operation operation(QStringLiteral("Book"), QStringLiteral("fetchScannedMedium"), QStringLiteral("byColour"),
                        QStringLiteral("blue"), QStringLiteral("us"));
    const Outcome outcome = fetch(operation, QJsonArray{page(QStringLiteral("1"))});
    EXPECT_TRUE(outcome.requests.isEmpty());
    EXPECT_TRUE(outcome.items.isEmpty());
    EXPECT_EQ(outcome.error.domain(), Operation::QuindleLibraryErrorDomain);
    EXPECT_EQ(outcome.error.code(), 0);
    EXPECT_TRUE(outcome.error.localizedDescription().contains(QLatin1String("\"blue\"")))
        << outcome.error.localizedDescription().toStdString();
}

TEST(FetchDechunkTest, LeakedChunkedFramingIsRemovedOnlyWhenWhole)
{
    const QByteArray head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    struct Case {
        const char* name;
        QByteArray input;
        QByteArray expected;  // empty: the input unchanged
    };
    // In the first case size 5 covers "<a>hi", size 4 covers "</a>", and size 0 ends the body.
    // Sizes are hexadecimal: "A" takes ten bytes, while "10" asks for sixteen where only five
    // remain, so that input is returned untouched. Eighteen f digits need 72 bits and test
    // overflow of the parsed size. A final "0" is enough even without its line end.
    const QList<Case> cases = {
        {"two chunks", head + "5\r\n<a>hi\r\n4\r\n</a>\r\n0\r\n\r\n", "<a>hi</a>"},
        {"header in another case, hexadecimal sizes, an extension",
         "transfer-encoding: CHUNKED\r\n\r\nA;ext=1\r\n0123456789\r\n1\r\nx\r\n0\r\n\r\n", "0123456789x"},
        {"no trailer after the last chunk", head + "3\r\nabc\r\n0", "abc"},
        {"plain body", "<a>Transfer-Encoding</a>", {}},
        {"no blank line", "Transfer-Encoding: chunked\r\n5\r\nhello\r\n0\r\n\r\n", {}},
        {"nothing after the header lines", head, {}},
        {"size that is not hexadecimal", head + "zz\r\nabc\r\n0\r\n\r\n", {}},
        {"chunk running past the end", head + "10\r\nabc\r\n", {}},
        {"chunk without its line end", head + "3\r\nabcd0\r\n\r\n", {}},
        {"size line without its line end", head + "3", {}},
        {"size larger than any data", head + "ffffffffffffffffff\r\nabc\r\n0\r\n\r\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Since an empty expectation stands for "unchanged", a body that decodes to nothing cannot
        // be expressed in this table.
        EXPECT_EQ(BKHTTP11Workaround::dechunkHTTPResponse(c.input), c.expected.isEmpty() ? c.input : c.expected);
    }
}

// Nothing thrown below the operation leaves it: the lookup thread gets an
// error value.
TEST(FetchFailureTest, ExceptionsBecomeTheOperationsError)
{
    // There is no fixture here, so isolation is set up by hand. Declared first, it is destroyed
    // last, after the closing reset.
    testsupport::IsolatedHome home;
    UserDefaults::resetStandard();
    Operation operation = keywordSearch();
    // The transfer function throws on every call, and the empty sleep function keeps any retry
    // from slowing the test.
    operation.setEnvironment(Operation::Environment{
        [](const HttpRequest&) -> HttpResult { throw std::runtime_error("transfer library exploded"); },
        [](double) {},
        {},
        {},
    });
    EXPECT_NO_THROW(operation.main());
    EXPECT_EQ(operation.error().domain(), Operation::QuindleLibraryErrorDomain);
    // The text of the exception's what() must survive as the failure reason.
    EXPECT_EQ(operation.error().localizedFailureReason(), QStringLiteral("transfer library exploded"));
    EXPECT_TRUE(operation.fetchedItemsDictionaries().isEmpty());
    UserDefaults::resetStandard();
}
