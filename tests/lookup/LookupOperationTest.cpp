// The lookup operation: the order it tries the catalogue countries in, and
// what it makes of the answers of our own catalogue service (found, not
// found, busy, slow, broken replies) and of anything thrown on its worker.

#include "FetchTestPrinters.h"
#include "LookupXml.h"
#include "LoopbackCatalogue.h"
#include "QUAmazonItemDictionaryKeys.h"
#include "QUMediaDataFetcherOperation.h"
#include "TestSupport.h"
#include "UrlError.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using Operation = QUMediaDataFetcherOperation;
using Fetch = QUAmazonMediaServerFetchOperation;
namespace Keys = QUAmazonItemDictionaryKeys;

// ---- Country order -----------------------------------------------------------

struct OrderCase {
    const char* name;
    Operation::Request request;
    Operation::Preferences preferences;
    QStringList expectedOrder;
};

// Each case becomes its own test with its own name, so a wrong order in one leaves the others
// running.
class CountryOrderTest : public ::testing::TestWithParam<OrderCase> { };

// The operation is built but never queued: the order is computed directly on the test's thread.
// With no job to tell and no request sent, the result depends only on the request and the
// preferences.
TEST_P(CountryOrderTest, CountriesAreTriedByScore)
{
    const OrderCase& c = GetParam();
    auto operation = Operation::mediaDataFetcherOperationFromRequest(c.request, nullptr, c.preferences);
    EXPECT_EQ(operation->_orderedAmazonXMLServerCountryCodesForFetch_OPERATION_THREAD(), c.expectedOrder);
}

// The country is the last field of the request. Passing an empty one leaves the choice to the
// scores, which is how the locale and language cases below get all six stores.
Operation::Request byASIN(const QString& country)
{
    return {QUAmazonFetchTypeFetchScannedMedium, QUAmazonFetchKeyNameASIN, QStringLiteral("0141439513"), {}, country};
}

// The country defaults to empty so that the number's own prefix can take part in the scoring; a
// known country would leave just that one store.
Operation::Request byEAN(const QString& ean, const QString& country = {})
{
    return {QUAmazonFetchTypeFetchScannedMedium, QUAmazonFetchKeyNameEAN, ean, {}, country};
}

// PrefixBeatsLanguages shows how the rules stack. The number starts with 50, which puts gb first;
// the locale AU has no store and adds nothing; French is the first language, so fr follows;
// English comes second and brings us and ca. Then jp and de, which match nothing, close the list
// in table order.
INSTANTIATE_TEST_SUITE_P(Cases, CountryOrderTest,
                         ::testing::Values(
                             // "uk" is the web's name of the British store.
                             OrderCase{"UkMeansGb", byASIN(QStringLiteral("uk")), {}, {QStringLiteral("gb")}},
                             OrderCase{"CatalogueCountryAlone",
                                       byASIN(QStringLiteral("jp")),
                                       {QStringLiteral("de"), QStringLiteral("US"), {}},
                                       {QStringLiteral("jp")}},
                             // A country without a store means every store, by score; equal
                             // scores keep the table's order.
                             OrderCase{"UnknownCountryTriesAll",
                                       byASIN(QStringLiteral("au")),
                                       {},
                                       {QStringLiteral("us"), QStringLiteral("ca"), QStringLiteral("gb"),
                                        QStringLiteral("jp"), QStringLiteral("de"), QStringLiteral("fr")}},
                             OrderCase{"PreferenceBeatsLocaleAndPrefix",
                                       byEAN(QStringLiteral("4006381333931")),
                                       {QStringLiteral("de"), QStringLiteral("US"), {QStringLiteral("en")}},
                                       {QStringLiteral("de"), QStringLiteral("us"), QStringLiteral("ca"),
                                        QStringLiteral("gb"), QStringLiteral("jp"), QStringLiteral("fr")}},
                             OrderCase{"PrefixBeatsLanguages",
                                       byEAN(QStringLiteral("5012345678900")),
                                       {{}, QStringLiteral("AU"), {QStringLiteral("fr"), QStringLiteral("en")}},
                                       {QStringLiteral("gb"), QStringLiteral("fr"), QStringLiteral("us"),
                                        QStringLiteral("ca"), QStringLiteral("jp"), QStringLiteral("de")}},
                             // The locale writes its country in capitals; it still counts.
                             OrderCase{"LocaleCountryInCapitals",
                                       byASIN({}),
                                       {{}, QStringLiteral("JP"), {QStringLiteral("de")}},
                                       {QStringLiteral("jp"), QStringLiteral("de"), QStringLiteral("us"),
                                        QStringLiteral("ca"), QStringLiteral("gb"), QStringLiteral("fr")}},
                             // Languages with a region ("de-AT") count by their language.
                             OrderCase{"LanguageWithRegion",
                                       byASIN({}),
                                       {{}, {}, {QStringLiteral("de-AT"), QStringLiteral("ja_JP")}},
                                       {QStringLiteral("de"), QStringLiteral("jp"), QStringLiteral("us"),
                                        QStringLiteral("ca"), QStringLiteral("gb"), QStringLiteral("fr")}}),
                         [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

// The first rule that matches decides the score, and scores are not added up. Here us matches both
// the locale and the second language yet scores exactly 4096, and gb matches both the prefix and
// English yet scores exactly 256.
TEST(CountryScoreTest, ScoresFollowTheRulesInTurn)
{
    const Operation::Preferences preferences{
        QStringLiteral("de"), QStringLiteral("US"), {QStringLiteral("fr"), QStringLiteral("en")}};
    auto operation =
        Operation::mediaDataFetcherOperationFromRequest(byEAN(QStringLiteral("5012345678900")), nullptr, preferences);
    // The first language is worth 255 and the second 254, so even the best language stays one
    // below the 256 of a number's prefix. That gap is what keeps the rules strictly ranked.
    const QList<std::pair<QString, int>> expected = {
        {QStringLiteral("de"), 65536}, {QStringLiteral("us"), 4096}, {QStringLiteral("gb"), 256},
        {QStringLiteral("fr"), 255},   {QStringLiteral("ca"), 254},  {QStringLiteral("jp"), 0},
    };
    for (const auto& [country, score] : expected)
        EXPECT_EQ(operation->_scoreForCountryCode(country), score) << country.toStdString();

    // Only the first 255 languages count.
    Operation::Preferences many;
    // The fillers x0 to x254 match no store and take up all the places that count. With 255 for
    // the first language and one less for each that follows, the last filler would get 1, and "ja"
    // in place 256 gets 0.
    for (int i = 0; i < 255; ++i)
        many.preferredLanguages.append(QStringLiteral("x%1").arg(i));
    many.preferredLanguages.append(QStringLiteral("ja"));
    EXPECT_EQ(Operation::mediaDataFetcherOperationFromRequest(byASIN({}), nullptr, many)
                  ->_scoreForCountryCode(QStringLiteral("jp")),
              0);
}

// QThreadPool starts entries with a higher priority first, so negative values let scanned media
// and reviews overtake these lookups. A type the function doesn't know gets the normal 0 and is
// not refused.
TEST(QueuePriorityTest, BackgroundLookupsWait)
{
    const QList<std::pair<QString, int>> cases = {
        {QUAmazonFetchTypeFetchRecommendations, -4}, {QUAmazonFetchTypeFetchDisambiguatingMedia, -8},
        {QUAmazonFetchTypeFetchScannedMedium, 0},    {QUAmazonFetchTypeFetchReviews, 0},
        {QStringLiteral("somethingElse"), 0},
    };
    for (const auto& [type, priority] : cases)
        EXPECT_EQ(Operation::queuePriorityForFetchType(type), priority) << type.toStdString();
}

// ---- Running -----------------------------------------------------------------

class RecordingJob : public QUMediaDataFetcherOperationClient {
public:
    // Copies everything out of the operation during the call, because lookUp() lets go of its
    // operation before the test looks at the results.
    void fetchIsCompleteForOperation_MAIN_THREAD(QUMediaDataFetcherOperation* operation) override
    {
        // Counted and not just flagged, so that a job told twice fails the tests as surely as one
        // never told.
        ++calls;
        // The application object lives in the main thread, so comparing with its thread shows
        // whether the call was really handed over from the worker.
        onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        items = operation->fetchedItemsDictionaries();
        country = operation->fetchedFromCountryCode();
        error = operation->fetchingError();
    }
    int calls = 0;
    bool onMainThread = false;
    QList<QVariantMap> items;
    QString country;
    Error error;
};

// Runs the operation on a pool of two like the document's queue and waits
// on the main thread until it has told its job; answers the countries it
// said it was trying.
QStringList runOnPool(const std::shared_ptr<Operation>& operation)
{
    QStringList tried;
    // This connection has no receiver object, so the lambda runs in whichever thread emits the
    // signal. The list is therefore not read until the pool has finished.
    QObject::connect(operation.get(), &Operation::tryingCountryCodeChanged,
                     [&tried](const QString& country) { tried.append(country); });
    QEventLoop loop;
    // Connected before the operation is queued, or a quick one could finish unnoticed. The loop is
    // the receiver, so a signal from the worker waits in the main thread's event queue until
    // exec() takes it.
    QObject::connect(operation.get(), &Operation::finished, &loop, &QEventLoop::quit);
    // Two minutes, in milliseconds. This only ends the loop when no finished signal comes;
    // waitForDone() below still waits for the worker itself.
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    QThreadPool pool;
    pool.setMaxThreadCount(2);
    Operation::enqueue(pool, operation);
    loop.exec();
    // After this the worker no longer touches the list of countries or whatever the environment's
    // hooks captured by reference, so the caller may read them and let them go.
    pool.waitForDone();
    // Delivers what is still queued for the main thread, so that a second, unwanted call to the
    // job would be counted before the test checks.
    QCoreApplication::processEvents();
    return tried;
}

// Replaces the pause between attempts with a note of its length, so retries cost no time and the
// list's size tells how many there were. The hook keeps the bare pointer, so the list must outlive
// the operation.
Operation::Environment quickRetries(QList<double>* sleeps, double timeoutSeconds = 15.0)
{
    Operation::Environment environment;
    environment.fetchEnvironment.sleep = [sleeps](double seconds) { sleeps->append(seconds); };
    environment.timeoutSeconds = timeoutSeconds;
    return environment;
}

// An exception leaving a pool thread would end the whole program, so the operation has to catch
// everything and turn it into an error that reaches the job on the main thread.
TEST(LookupOperationExceptionTest, AnythingThrownBecomesTheJobsError)
{
    struct Case {
        const char* name;
        std::function<void()> toThrow;
        Error expected;  // null: any error
    };
    const Error thrown(QStringLiteral("Test"), 42);
    // The three kinds need different handlers: one derived from std::exception, an Error thrown as
    // a value, which must arrive unchanged, and an int, which only a catch-all can stop.
    const QList<Case> cases = {
        {"standard exception", [] { throw std::runtime_error("the worker broke"); }, {}},
        {"error value", [thrown] { throw thrown; }, thrown},
        {"anything else", [] { throw 7; }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingJob job;
        auto operation = Operation::mediaDataFetcherOperationFromRequest(byASIN({}), &job, {});
        Operation::Environment environment;
        // Stands in for the request itself, so nothing goes over the network. Capturing the case
        // by reference works because runOnPool() returns only when the worker is done.
        environment.runRequest = [&c](Fetch&) { c.toThrow(); };
        operation->setEnvironment(environment);
        runOnPool(operation);
        EXPECT_EQ(job.calls, 1);
        EXPECT_TRUE(job.onMainThread);
        EXPECT_TRUE(job.items.isEmpty());
        // Stops here when there is no error, since the checks below look into it. Cases without an
        // expected error only ask for some text to show the user.
        ASSERT_FALSE(job.error.isNull());
        if (!c.expected.isNull())
            EXPECT_EQ(job.error, c.expected);
        else
            EXPECT_FALSE(job.error.localizedDescription().isEmpty());
        EXPECT_TRUE(operation->isFinished());
    }
}

// Detaching and cancelling differ. A detached operation still sends its request and finishes, but
// has no one to tell; one cancelled before it starts sends nothing and never counts as finished.
TEST(LookupOperationLifecycleTest, DetachedOrCancelledJobsHearNothing)
{
    int requests = 0;
    Operation::Environment environment;
    environment.runRequest = [&requests](Fetch&) { ++requests; };

    RecordingJob detached;
    // Naming one country limits the operation to one store, which is why exactly one request is
    // expected below.
    auto first = Operation::mediaDataFetcherOperationFromRequest(byASIN(QStringLiteral("us")), &detached, {});
    first->setEnvironment(environment);
    // Done before the operation is queued, so the worker never sees the job's address.
    first->setMediaDataFetcherManagedObject(nullptr);
    runOnPool(first);
    EXPECT_EQ(detached.calls, 0);
    EXPECT_EQ(requests, 1);

    RecordingJob cancelled;
    auto second = Operation::mediaDataFetcherOperationFromRequest(byASIN(QStringLiteral("us")), &cancelled, {});
    second->setEnvironment(environment);
    second->cancel();
    // Called directly and not through the pool: runOnPool() waits for the finished signal, which
    // isn't expected from a cancelled operation. main() then runs to its end on this thread, and
    // processEvents() gives any queued call to the job its chance to show.
    second->main();
    QCoreApplication::processEvents();
    EXPECT_EQ(cancelled.calls, 0);
    // Still the single request of the first operation, so the cancelled one added none.
    EXPECT_EQ(requests, 1);
    EXPECT_FALSE(second->isFinished());
}

// The catalogue service on the loopback addresses, started once for the
// suite (importing the samples takes a few seconds), with faults.
class LookupServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        catalogue_ = std::make_unique<testsupport::LoopbackCatalogue>();
        ASSERT_TRUE(catalogue_->isRunning()) << catalogue_->error().toStdString();
    }
    static void TearDownTestSuite() { catalogue_.reset(); }

    void SetUp() override
    {
        // Checked again for each test, because a failed assertion in the suite's setup need not
        // keep the tests from running, and the lines below use the pointer.
        ASSERT_TRUE(catalogue_ && catalogue_->isRunning());
        // The reset comes first: done after storeHostsInUserDefaults(), it would throw away the
        // addresses just stored and the lookups would not reach the loopback service.
        UserDefaults::resetStandard();
        catalogue_->storeHostsInUserDefaults();
        catalogue_->faults().clear();
    }
    void TearDown() override
    {
        // The service is shared by the whole suite, so a fault plan left behind by a failed
        // assertion would spoil the next test.
        catalogue_->faults().clear();
        UserDefaults::resetStandard();
    }

    struct Outcome {
        RecordingJob job;
        QStringList tried;
    };
    // The outcome lives on the heap because the operation is given the address of the job inside
    // it; returning the pointer hands over the results without moving the job. Every lookup made
    // this way must tell its job exactly once.
    std::unique_ptr<Outcome> lookUp(const Operation::Request& request, const Operation::Preferences& preferences,
                                    const Operation::Environment& environment = {})
    {
        auto outcome = std::make_unique<Outcome>();
        auto operation = Operation::mediaDataFetcherOperationFromRequest(request, &outcome->job, preferences);
        operation->setEnvironment(environment);
        outcome->tried = runOnPool(operation);
        EXPECT_EQ(outcome->job.calls, 1);
        return outcome;
    }

    // Static, so that one service answers all tests of the suite; SetUpTestSuite() fills it and
    // TearDownTestSuite() stops it.
    static inline std::unique_ptr<testsupport::LoopbackCatalogue> catalogue_;
    // A member, so each test gets a new one: it is in place before SetUp() stores the hosts and
    // goes away after TearDown().
    testsupport::IsolatedHome home_;
};

TEST_F(LookupServiceTest, NumbersAreFoundInTheFirstCountryThatHasThem)
{
    struct Case {
        const char* name;
        Operation::Request request;
        Operation::Preferences preferences;
        QStringList expectedTried;
        QString expectedTitle;
    };
    const Operation::Preferences english{{}, QStringLiteral("US"), {QStringLiteral("en")}};
    // The last country in each expected list is the one that has the item. In the first case the
    // locale puts us first, English adds ca and gb, and jp and de follow with no score in table
    // order. The search stops at de, so fr is missing from the list.
    const QList<Case> cases = {
        // Only the German store sells it: every store before it says no.
        {"German book from an American desk",
         {QUAmazonFetchTypeFetchScannedMedium, QUAmazonFetchKeyNameASIN, QStringLiteral("3257229534"), {}, {}},
         english,
         {QStringLiteral("us"), QStringLiteral("ca"), QStringLiteral("gb"), QStringLiteral("jp"), QStringLiteral("de")},
         QStringLiteral("Der Vorleser")},
        {"preferred store first",
         {QUAmazonFetchTypeFetchScannedMedium, QUAmazonFetchKeyNameASIN, QStringLiteral("0141439513"), {}, {}},
         {QStringLiteral("fr"), QStringLiteral("US"), {}},
         {QStringLiteral("fr")},
         QStringLiteral("Pride and Prejudice")},
        {"number read by a scanner, one store",
         {QUAmazonFetchTypeFetchScannedMedium,
          QUAmazonFetchKeyNameEAN,
          QStringLiteral("9780199535569"),
          {},
          QStringLiteral("uk")},
         english,
         {QStringLiteral("gb")},
         QStringLiteral("Pride and Prejudice")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto outcome = lookUp(c.request, c.preferences);
        EXPECT_EQ(outcome->tried, c.expectedTried);
        // The checks below take the last item, which an empty list doesn't have, so the test must
        // stop here.
        ASSERT_FALSE(outcome->job.items.isEmpty()) << outcome->job.error.toString().toStdString();
        EXPECT_TRUE(outcome->job.error.isNull());
        EXPECT_EQ(outcome->job.country, c.expectedTried.last());
        const QVariantMap& item = outcome->job.items.last();
        EXPECT_EQ(item.value(Keys::TitleKey).toString(), c.expectedTitle);
        EXPECT_EQ(item.value(Keys::CountryCodeKey).toString(), c.expectedTried.last());
        EXPECT_EQ(item.value(Keys::TypeKey).toString(), QStringLiteral("Book"));
    }
}

// Every store is asked; none knowing the number is no failure: the job
// ends with no results, which the application shows as "No results found.".
TEST_F(LookupServiceTest, NumberNobodySellsEndsWithoutResultsOrError)
{
    auto outcome =
        lookUp({QUAmazonFetchTypeFetchScannedMedium, QUAmazonFetchKeyNameASIN, QStringLiteral("B0NOSUCH00"), {}, {}},
               {{}, QStringLiteral("DE"), {}});
    // All six stores were asked, beginning with the one the locale DE names. value(0) gives an
    // empty string on an empty list, so a failure there is reported and not a crash.
    EXPECT_EQ(outcome->tried.size(), 6);
    EXPECT_EQ(outcome->tried.value(0), QStringLiteral("de"));
    EXPECT_TRUE(outcome->job.items.isEmpty());
    EXPECT_TRUE(outcome->job.error.isNull()) << outcome->job.error.toString().toStdString();
}

TEST_F(LookupServiceTest, FaultyAnswersAreRetriedOrReported)
{
    struct Case {
        const char* plan;
        double timeoutSeconds;
        bool expectItems;
        QString expectedErrorDomain;  // empty when items are expected
        int expectedRetries;
    };
    // A plan with "x4" spoils that many answers, and one without a number spoils every answer. An
    // operation makes at most five attempts, so four busy answers still end in success after 4
    // retries. Busy replies, dropped connections and timeouts are tried again; a reply that
    // arrives but can't be used is reported at once, with 0 retries.
    const QList<Case> cases = {
        {"503 x4", 15.0, true, {}, 4},
        // The fifth busy answer stands: its text is no catalogue reply.
        {"503", 15.0, false, LookupXml::ErrorDomain, 4},
        {"delay 1500", 0.3, false, UrlError::Domain, 4},
        {"delay 1500 x2", 0.3, true, {}, 2},
        {"malformed", 15.0, false, LookupXml::ErrorDomain, 0},
        {"empty", 15.0, false, Fetch::QUAmazonMediaServerErrorDomain, 0},
        {"error", 15.0, false, Fetch::QUAmazonErrorDomain, 0},
        {"drop", 15.0, false, UrlError::Domain, 4},
        {"gzip", 15.0, true, {}, 0},
        {"chunked-truncated", 15.0, false, LookupXml::ErrorDomain, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plan);
        QString problem;
        ASSERT_TRUE(catalogue_->faults().setPlan(QString::fromLatin1(c.plan), &problem)) << problem.toStdString();
        QList<double> sleeps;
        // One store only, so all retries belong to the same request. The slow plans wait 1500 ms
        // against a limit of 0.3 s, so each delayed attempt runs into the timeout.
        auto outcome = lookUp(byASIN(QStringLiteral("us")), {}, quickRetries(&sleeps, c.timeoutSeconds));
        EXPECT_EQ(outcome->job.items.isEmpty(), !c.expectItems) << outcome->job.error.toString().toStdString();
        if (c.expectItems) {
            EXPECT_TRUE(outcome->job.error.isNull());
            EXPECT_EQ(outcome->job.items.last().value(Keys::AsinKey).toString(), QStringLiteral("0141439513"));
        } else {
            // A broken or missing reply is an error, never "nothing found".
            EXPECT_EQ(outcome->job.error.domain(), c.expectedErrorDomain)
                << outcome->job.error.toString().toStdString();
        }
        // Each retry is preceded by one pause, so the number of recorded pauses is the number of
        // retries.
        EXPECT_EQ(sleeps.size(), c.expectedRetries);
        catalogue_->faults().clear();
    }
}

// The same search runs twice, first undisturbed and then with page 2 failing. What had already
// been fetched counts as a success, so the job gets the first page and no error.
TEST_F(LookupServiceTest, ErrorOnALaterPageKeepsTheEarlierPages)
{
    const Operation::Request search{QUAmazonFetchTypeFetchDisambiguatingMedia, QUAmazonFetchKeyNameKeywords,
                                    QStringLiteral("classics"), QStringLiteral("Book"), QStringLiteral("us")};
    auto whole = lookUp(search, {});
    // There must be more than one page of ten, or the fault on page 2 would never be met and the
    // test would prove nothing.
    ASSERT_GT(whole->job.items.size(), 10);

    QString problem;
    ASSERT_TRUE(catalogue_->faults().setPlan(QStringLiteral("error page=2"), &problem)) << problem.toStdString();
    auto cut = lookUp(search, {});
    EXPECT_EQ(cut->job.items.size(), 10);
    EXPECT_TRUE(cut->job.error.isNull());
    // Comparing item by item shows that the shortened result is the start of the whole one, in the
    // same order.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(cut->job.items.at(i).value(Keys::AsinKey), whole->job.items.at(i).value(Keys::AsinKey));
}

TEST_F(LookupServiceTest, ReviewsAndDescriptionsArriveAsLists)
{
    auto outcome = lookUp({QUAmazonFetchTypeFetchReviews,
                           QUAmazonFetchKeyNameASIN,
                           QStringLiteral("0679722769"),
                           {},
                           QStringLiteral("us")},
                          {});
    // Reviews arrive inside the one item they belong to, as a list of maps, not as items of their
    // own. Both size checks must stop the test, since first() needs a filled list.
    ASSERT_EQ(outcome->job.items.size(), 1) << outcome->job.error.toString().toStdString();
    const QVariantList reviews = outcome->job.items.first().value(Keys::CustomerReviewsKey).toList();
    ASSERT_EQ(reviews.size(), 2);
    EXPECT_EQ(reviews.first().toMap().value(Keys::ReviewSummaryKey).toString(), QStringLiteral("One day in Dublin"));
    EXPECT_EQ(reviews.first().toMap().value(Keys::ReviewRatingKey).toDouble(), 5.0);
}

}  // namespace
