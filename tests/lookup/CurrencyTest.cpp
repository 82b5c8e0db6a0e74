/*
 * Exercises BKCurrency from price strings and currency symbols to stored rates and their refresh
 * from a converter service. The rates live in the standard user defaults and BKCurrency is used
 * through static calls, so the fixture resets both around each case, sets a US English locale and
 * supplies a clock the tests move by assigning now_. The refresh tests store rates of a chosen
 * age, ask for them on a worker or on the main thread, and compare the answers with the requests a
 * local server logged.
 */
#include "BKCurrency.h"
#include "FetchTestPrinters.h"
#include "FetchTestServer.h"
#include "TestSupport.h"
#include "UserDefaults.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QThread>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <thread>

namespace {

// The clock the tests start from. Ages of rates are written relative to it, so results do not
// depend on the day of the run.
const QDateTime Now(QDate(2026, 12, 12), QTime(10, 0), QTimeZone::utc());
// The "timestamp" of rates-reply.xml.
const QDateTime ReplyTime(QDate(2026, 12, 12), QTime(9, 0), QTimeZone::utc());

class CurrencyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The default locale belongs to the whole process, so it is kept here and put back in
        // TearDown.
        savedLocale_ = QLocale();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        UserDefaults::resetStandard();
        // Comes after the locale is set, because the currency symbols follow the locale. The
        // lambda reads now_ at each call, so assigning now_ later moves the time BKCurrency sees.
        BKCurrency::resetForTesting([this] { return now_; });
    }

    void TearDown() override
    {
        // The clock given in SetUp refers to this fixture, so it is replaced before the fixture is
        // destroyed.
        BKCurrency::resetForTesting();
        UserDefaults::resetStandard();
        QLocale::setDefault(savedLocale_);
    }

    // A converter stand-in answering every request with `answer`, set as
    // the service to ask.
    std::unique_ptr<FetchTestServer> serve(const QJsonObject& answer)
    {
        // The answer travels as one compact JSON argument on the server's command line. The caller
        // owns the returned server and has to keep it for as long as requests are expected.
        auto server = std::make_unique<FetchTestServer>(
            QStringLiteral("currency/converter_server.py"),
            QStringList{QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact))});
        // An ASSERT cannot be used in a function that returns a value, so callers assert
        // isRunning() themselves before going on.
        EXPECT_TRUE(server->isRunning()) << server->problem().toStdString();
        UserDefaults::standard().setValue(BKCurrency::currencyConverterServiceURLPreferenceKey,
                                          QStringLiteral("http://%1").arg(server->hostAndPort()));
        return server;
    }

    // Asks from a thread other than the main one, where a stale rate is refreshed before the
    // answer is given. The join makes the result complete before it is read.
    static std::optional<double> rateOnWorker(const QString& code)
    {
        std::optional<double> rate;
        std::thread worker([&] { rate = BKCurrency::conversionRateForCurrencyCode(code); });
        worker.join();
        return rate;
    }

    // Members are built before SetUp runs, so the defaults reset there already belong to this
    // case's own home.
    testsupport::IsolatedHome home_;
    QDateTime now_ = Now;
    QLocale savedLocale_;
};

}  // namespace

TEST_F(CurrencyTest, PriceStringsOfEveryStoreAreRead)
{
    struct Case {
        const char* price;
        double value;
        const char* code;
    };
    const Case cases[] = {
        // us
        {"$1,234.56", 1234.56, "USD"},
        {"$12.5", 12.5, "USD"},
        {"$0.99", 0.99, "USD"},
        {"$ 1,000,000", 1000000, "USD"},
        {"$12.", 12, "USD"},
        // ca
        {"CDN$ 20.00", 20, "CAD"},
        {"CDN$ 1,299.5", 1299.5, "CAD"},
        // gb
        {"\u00A312.99", 12.99, "GBP"},
        {"\u00A31,250", 1250, "GBP"},
        // jp, with the yen sign and the full-width yen sign
        {"\uFFE5 1,500", 1500, "JPY"},
        {"\u00A5 2,480", 2480, "JPY"},
        // de and fr
        {"EUR 1.234,56", 1234.56, "EUR"},
        {"EUR 12,99", 12.99, "EUR"},
        {"EUR 1 234,5", 1234.5, "EUR"},
        {"EUR 1.234", 1234, "EUR"},
        {"EUR 1.234.567", 1234567, "EUR"},
        {"EUR 1.234.567,8", 1234567.8, "EUR"},
        {"12,99 \u20AC", 12.99, "EUR"},
        // Without a known currency. Only three digits after a separator
        // group them: twelve and a half stays twelve and a half.
        {"12.5", 12.5, "???"},
        {"1.2345", 1.2345, "???"},
        {"1.234", 1234, "???"},
        {"XYZ 7,25", 7.25, "???"},
        {"", 0, "???"},
        {"Too low to display", 0, "???"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.price);
        QString code;
        EXPECT_DOUBLE_EQ(BKCurrency::valueAndCurrencyCode(QString::fromUtf8(c.price), &code), c.value);
        EXPECT_EQ(code, QString::fromUtf8(c.code));
    }
    // The pointer for the code may be left out when only the amount matters.
    EXPECT_DOUBLE_EQ(BKCurrency::valueAndCurrencyCode(QStringLiteral("$7.50")), 7.5);
}

// The symbols are the current locale's: the same sign names another
// currency elsewhere.
TEST_F(CurrencyTest, SymbolsAreThoseOfTheCurrentLocale)
{
    struct Case {
        const char* locale;
        const char* symbol;
        const char* code;  // "" for none
    };
    const Case cases[] = {
        {"en_US", "$", "USD"},
        {"en_US", "CA$", "CAD"},
        {"en_US", "A$", "AUD"},
        {"en_US", "\u20AC", "EUR"},
        {"en_US", "\u00A3", "GBP"},
        {"en_US", "\u00A5", "JPY"},
        {"en_US", "CN\u00A5", "CNY"},
        {"en_US", "\u20B9", "INR"},
        {"en_CA", "$", "CAD"},
        {"en_CA", "US$", "USD"},
        {"en_AU", "$", "AUD"},
        {"de_DE", "\u20AC", "EUR"},
        {"de_CH", "CHF", "CHF"},
        {"ja_JP", "\uFFE5", "JPY"},
        {"ja_JP", "\u5143", "CNY"},
        {"zh_CN", "\u00A5", "CNY"},
        {"sv_SE", "kr", "SEK"},
        {"fr_FR", "$US", "USD"},
        // Always: the stores' own signs and every ISO code.
        {"fr_FR", "CDN$", "CAD"},
        {"de_DE", "\uFFE5", "JPY"},
        {"de_DE", "NOK", "NOK"},
        {"en_US", "XTS", "XTS"},
        {"en_US", "#", ""},
        {"en_US", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.symbol);
        QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
        // Has to follow the change of locale, so that the lookup works with the new locale's
        // symbols.
        BKCurrency::resetForTesting([this] { return now_; });
        EXPECT_EQ(BKCurrency::currencyCodeForSymbol(QString::fromUtf8(c.symbol)), QString::fromLatin1(c.code));
    }
    // A price read in Canada in dollars is Canadian.
    QLocale::setDefault(QLocale(QStringLiteral("en_CA")));
    BKCurrency::resetForTesting([this] { return now_; });
    QString code;
    EXPECT_DOUBLE_EQ(BKCurrency::valueAndCurrencyCode(QStringLiteral("$12.50"), &code), 12.5);
    EXPECT_EQ(code, QStringLiteral("CAD"));
}

TEST_F(CurrencyTest, PricesAreConvertedThroughDollars)
{
    // A rate is the number of dollars one unit buys. With 0.8, CDN$ 20.00 is 20 x 0.8 = 16
    // dollars; with 0.0067, 1,000 yen are 6.7 dollars.
    BKCurrency::setConversionRate(0.8, Now, QStringLiteral("CAD"));
    BKCurrency::setConversionRate(0.0067, Now, QStringLiteral("JPY"));
    struct Case {
        const char* price;
        double dollars;
    };
    const Case cases[] = {
        {"CDN$ 20.00", 16},
        {"\uFFE5 1,000", 6.7},
        {"$12.5", 12.5},
        // No rate: the amount as it stands.
        {"XYZ 9", 9},
        // The bundled table knows the euro.
        {"EUR 10,00", 10.8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.price);
        // Products of decimal fractions are not exact in binary, hence the small tolerance.
        EXPECT_NEAR(BKCurrency::valueInUnitedStatesDollars(QString::fromUtf8(c.price)), c.dollars, 1e-9);
    }

    // A German user sees euros.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    BKCurrency::resetForTesting([this] { return now_; });
    // From dollars the rate divides. The bundled euro rate is 1.08, as EUR 10,00 gave 10.8 above,
    // so 10.80 / 1.08 is 10 euros.
    EXPECT_NEAR(BKCurrency::valueInLocalCurrency(QStringLiteral("$10.80")), 10.0, 1e-9);
    // The expected text comes from Qt's own formatting for the same locale, so the test does not
    // fix the spacing or the place of the sign.
    EXPECT_EQ(BKCurrency::stringValueInPreferredDisplayCurrency(QStringLiteral("$10.80")),
              QLocale(QLocale::German, QLocale::Germany).toCurrencyString(10.0));
    // An amount already in the local currency comes back unchanged.
    EXPECT_NEAR(BKCurrency::valueInLocalCurrency(QStringLiteral("EUR 3,50")), 3.5, 1e-9);
}

TEST_F(CurrencyTest, StoredRatesKeepTheirTimestamps)
{
    QDateTime timestamp;
    // The dollar is the fixed point: its rate is 1 and its timestamp lies more than a century
    // ahead, so it does not grow stale. An unknown code has no rate and a timestamp more than a
    // century back.
    EXPECT_EQ(BKCurrency::conversionRateAndTimestamp(&timestamp, QStringLiteral("USD")), 1.0);
    EXPECT_GT(timestamp, Now.addYears(100));
    EXPECT_FALSE(BKCurrency::conversionRateAndTimestamp(&timestamp, QStringLiteral("???")));
    EXPECT_FALSE(BKCurrency::conversionRateAndTimestamp(&timestamp, QStringLiteral("XYZ")));
    EXPECT_LT(timestamp, Now.addYears(-100));

    struct Case {
        const char* name;
        std::optional<double> rate;
        QDateTime when;
        const char* code;
        double expected;  // the CAD rate afterwards
    };
    // The rows build on each other, so their order matters. The first stores 0.75, the next four
    // must leave it alone, and the last replaces it with 0.7 although its timestamp is a day
    // older: a rate set directly is not compared by age, unlike one from the service.
    const QList<Case> cases = {
        {"a rate", 0.75, Now.addDays(-1), "CAD", 0.75},
        {"a missing rate is ignored", std::nullopt, Now, "CAD", 0.75},
        {"a missing timestamp is ignored", 0.5, QDateTime(), "CAD", 0.75},
        {"a zero rate is ignored", 0.0, Now, "CAD", 0.75},
        {"the dollar is never stored", 3.0, Now, "USD", 0.75},
        {"an older rate replaces a set one", 0.7, Now.addDays(-2), "CAD", 0.7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BKCurrency::setConversionRate(c.rate, c.when, QString::fromLatin1(c.code));
        EXPECT_EQ(BKCurrency::conversionRateForCurrencyCode(QStringLiteral("CAD")), c.expected);
    }
    EXPECT_EQ(BKCurrency::conversionRateForCurrencyCode(QStringLiteral("USD")), 1.0);
    // The rate is two days old here and still current; four days old, below, it is not. The exact
    // limit lies between the two and is not tested.
    EXPECT_TRUE(BKCurrency::isTimestampCurrentForCurrencyCode(QStringLiteral("CAD")));
    BKCurrency::setConversionRate(0.7, Now.addDays(-4), QStringLiteral("CAD"));
    EXPECT_FALSE(BKCurrency::isTimestampCurrentForCurrencyCode(QStringLiteral("CAD")));
}

// What the service says is stored only when it is newer and sensible.
TEST_F(CurrencyTest, ServiceRepliesAreReadCarefully)
{
    // The reply is stamped 09:00 on the day of Now. The pound's rate, stamped 10:00, is newer and
    // has to survive; the euro's is five days old and has to give way.
    BKCurrency::setConversionRate(1.5, Now, QStringLiteral("GBP"));
    BKCurrency::setConversionRate(1.1, Now.addDays(-5), QStringLiteral("EUR"));
    const QByteArray reply = testsupport::readFile(testsupport::dataPath(QStringLiteral("currency/rates-reply.xml")));
    ASSERT_FALSE(reply.isEmpty());
    // The result is the number of rates stored, not the number of conversions in the reply.
    EXPECT_EQ(BKCurrency::storeRatesFromConverterServiceReply(reply, Now), 2);

    struct Case {
        const char* code;
        std::optional<double> rate;
    };
    const Case cases[] = {
        {"EUR", 1.25},  // older stored rate replaced
        {"GBP", 1.5},  // newer stored rate kept
        {"JPY", 0.0067},  // a conversion from euros is not read
        {"CHF", 1.12},  // a zero converted amount is not read
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const auto rate = BKCurrency::conversionRateForCurrencyCode(QString::fromLatin1(c.code));
        // Stops before the next line would read a rate that is not there.
        ASSERT_TRUE(rate);
        EXPECT_NEAR(*rate, *c.rate, 1e-12);
    }

    // No timestamp: the rates count from now. Damaged markup is read as far
    // as it goes; what is not XML stores nothing.
    EXPECT_EQ(BKCurrency::storeRatesFromConverterServiceReply(
                  "<response><result type='convertcurrency'><list><conversion><from>USD</from><to>SEK</to>"
                  "<amount>1</amount><convertedamount>10</convertedamount></conversion></list></result>",
                  Now),
              1);
    QDateTime timestamp;
    // The reply says how much one dollar buys, and the stored rate is the reverse: 1 dollar for 10
    // kronor becomes 1 / 10 = 0.1 dollars per krona.
    EXPECT_NEAR(BKCurrency::conversionRateAndTimestamp(&timestamp, QStringLiteral("SEK")).value_or(0), 0.1, 1e-12);
    EXPECT_EQ(timestamp, Now);
    // A reply that cannot be read as XML gives -1, which cannot be taken for a count of rates.
    EXPECT_EQ(BKCurrency::storeRatesFromConverterServiceReply("", Now), -1);
    EXPECT_EQ(BKCurrency::storeRatesFromConverterServiceReply("no xml here", Now), -1);
}

TEST_F(CurrencyTest, TheServiceIsAskedPlainlyAndAtMostTwiceADay)
{
    auto server = serve(QJsonObject{{"file", "rates-reply.xml"}});
    ASSERT_TRUE(server->isRunning());
    // Four days make the first two rates stale, while the Canadian one, a day old, is still
    // current.
    BKCurrency::setConversionRate(1.1, Now.addDays(-4), QStringLiteral("EUR"));
    BKCurrency::setConversionRate(1.2, Now.addDays(-4), QStringLiteral("GBP"));
    BKCurrency::setConversionRate(0.8, Now.addDays(-1), QStringLiteral("CAD"));

    // A current rate asks nobody.
    EXPECT_EQ(rateOnWorker(QStringLiteral("CAD")), 0.8);
    EXPECT_TRUE(server->requests().isEmpty());

    // A rate four days old is refreshed before the answer on a worker.
    EXPECT_NEAR(rateOnWorker(QStringLiteral("EUR")).value_or(0), 1.25, 1e-12);
    // The pound is stale too, but asking for the euro led to a single request.
    ASSERT_EQ(server->requests().size(), 1);
    const QJsonObject request = server->requests().first().logged;
    EXPECT_EQ(request.value("path").toString(), QStringLiteral("/dgw"));
    // Compared as maps, so the order of the parameters in the address does not matter.
    EXPECT_EQ(request.value("query").toObject().toVariantMap(),
              (QVariantMap{{"imei", BKCurrency::fallbackConverterClientId}, {"apptype", "finance"}}));
    const QJsonObject headers = request.value("headers").toObject();
    EXPECT_EQ(headers.value("content-type").toString(), QStringLiteral("text/xml"));
    EXPECT_EQ(headers.value("x-client-id").toString(), "IMSI=" + BKCurrency::fallbackConverterClientId);
    EXPECT_TRUE(request.value("xmlOk").toBool()) << request.value("body").toString().toStdString();
    // The body carries the test's clock in milliseconds since the epoch, which shows that the
    // request takes its time from the clock passed in and not from the system.
    EXPECT_TRUE(
        request.value("body").toString().contains(QStringLiteral("timestamp='%1'").arg(Now.toMSecsSinceEpoch())));

    // Another stale rate within twelve hours waits for the next turn.
    BKCurrency::setConversionRate(1.0, Now.addDays(-9), QStringLiteral("SEK"));
    // The last request was made at Now. Eleven hours later the twelve-hour pause still holds and
    // the stale rate is returned as it is; thirteen hours later the service may be asked again.
    now_ = Now.addSecs(11 * 3600);
    EXPECT_EQ(rateOnWorker(QStringLiteral("SEK")), 1.0);
    EXPECT_EQ(server->requests().size(), 1);
    now_ = Now.addSecs(13 * 3600);
    // The krona's rate is 1.0 before and after, so only the number of requests shows that the
    // service was asked this time.
    EXPECT_EQ(rateOnWorker(QStringLiteral("SEK")), 1.0);
    EXPECT_EQ(server->requests().size(), 2);
}

// On the main thread the stored rate answers at once, and the rates stay
// readable and writable while the service is being asked.
TEST_F(CurrencyTest, MainThreadNeverWaitsForTheService)
{
    // A gated server takes the request but holds its reply until openGate(), which keeps the
    // refresh under way for as long as the test needs.
    auto server = serve(QJsonObject{{"file", "rates-reply.xml"}, {"gated", true}});
    ASSERT_TRUE(server->isRunning());
    BKCurrency::setConversionRate(1.1, Now.addDays(-4), QStringLiteral("EUR"));

    // This call runs on the main thread: it returns the stale rate at once and leaves the refresh
    // to run in the background.
    EXPECT_EQ(BKCurrency::conversionRateForCurrencyCode(QStringLiteral("EUR")), 1.1);
    // The request is under way and held by the server.
    for (int i = 0; i < 500 && server->requests().isEmpty(); ++i)
        QThread::msleep(10);
    // The loop above gives the request up to 500 times 10 ms, five seconds, to arrive.
    ASSERT_EQ(server->requests().size(), 1);

    // Written and read while the request is still open. If the rates were locked for the length of
    // a request, the test would hang here.
    BKCurrency::setConversionRate(0.9, Now, QStringLiteral("CAD"));
    EXPECT_EQ(rateOnWorker(QStringLiteral("CAD")), 0.9);
    // The euro is still stale, yet reading it again must not send a second request; the count at
    // the end checks this.
    EXPECT_EQ(BKCurrency::conversionRateForCurrencyCode(QStringLiteral("EUR")), 1.1);

    // The gate has to open first, or the wait below would be for a reply that is being held back.
    server->openGate();
    BKCurrency::waitForRateRefreshes();
    EXPECT_NEAR(BKCurrency::conversionRateForCurrencyCode(QStringLiteral("EUR")).value_or(0), 1.25, 1e-12);
    EXPECT_EQ(server->requests().size(), 1);
}

TEST_F(CurrencyTest, FailedServiceRequestsKeepTheStoredRates)
{
    struct Case {
        const char* name;
        QJsonObject answer;
    };
    const QList<Case> cases = {
        {"server error", QJsonObject{{"status", 500}, {"body", "<response/>"}}},
        {"not XML", QJsonObject{{"body", "Service temporarily unavailable"}}},
        {"no conversions", QJsonObject{{"body", "<response><result type='convertcurrency'/></response>"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each round afresh. The clock stands still in this test, so a remembered request
        // from the round before would fall within the twelve-hour pause and the next server would
        // not be asked.
        BKCurrency::resetForTesting([this] { return now_; });
        auto server = serve(c.answer);
        ASSERT_TRUE(server->isRunning());
        BKCurrency::setConversionRate(1.1, Now.addDays(-4), QStringLiteral("EUR"));
        // The worker waits for the failed request and then answers with the stale rate, since an
        // old rate is better than none.
        EXPECT_EQ(rateOnWorker(QStringLiteral("EUR")), 1.1);
        // Shows that the old rate came back after a real attempt, and that a failure is not
        // retried at once.
        EXPECT_EQ(server->requests().size(), 1);
    }
}

// Whoever watches the rates may read them when told of a change.
TEST_F(CurrencyTest, ObserversOfTheRatesMayReadThem)
{
    QObject context;
    std::optional<double> seen;
    // The callback goes back into BKCurrency while setConversionRate() is still running, so the
    // rates must not be locked when observers are told, or this would deadlock.
    UserDefaults::standard().observe(BKCurrency::currencyInformationPreferenceKey, &context,
                                     [&] { seen = BKCurrency::conversionRateForCurrencyCode(QStringLiteral("CAD")); });
    BKCurrency::setConversionRate(0.8, Now, QStringLiteral("CAD"));
    // Checked without running an event loop: the observer is called before setConversionRate()
    // returns, and it already sees the new rate.
    EXPECT_EQ(seen, 0.8);
}
