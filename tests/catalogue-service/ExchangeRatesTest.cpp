// The European Central Bank's daily rates: read, fetched at most once a
// day, kept for offline use, a bad file leaving the rates as they were;
// prices of the open catalogues converted with them; and the application's
// currency converter answered from them.

#include "ExchangeRates.h"
#include "BKCurrency.h"
#include "CatalogueService.h"
#include "CatalogueTestSupport.h"
#include "SourceReplay.h"
#include "TestSupport.h"
#include "UserDefaults.h"

#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

using namespace catalogue;
using testsupport::SourceReplay;

namespace {

// The date inside the replayed file. The test clock starts on the morning after it, so a date
// check tells the file's day from the day of the fetch.
const QDate RatesDay(2024, 5, 17);

// Each test gets a replay server in place of the bank, a database file of its own and a clock it
// can move. Objects made by rates() within one test share store_, so what one of them fetched is
// there for the next.
class Rates : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(replay_.isListening()) << replay_.problem().toStdString();
        store_ = std::make_shared<SharedProductDatabase>();
        QString error;
        ASSERT_TRUE(store_->db.open(folder_.filePath(QStringLiteral("cache.sqlite")), &error)) << error.toStdString();
    }
    // With online false the source stays empty, so an answer can come only from the database.
    std::unique_ptr<ExchangeRates> rates(bool online = true)
    {
        std::optional<SourceHttp> ecb;
        if (online)
            ecb = SourceHttp(QStringLiteral("ecb"), replay_.baseFor(QStringLiteral("ecb")));
        // The clock is read anew at each call, so assigning seconds_ moves time even for an object
        // already made. It captures this, so the object must not outlive the fixture.
        return std::make_unique<ExchangeRates>(store_, ecb, [this] {
            return QDateTime(QDate(2024, 5, 18), QTime(8, 0), QTimeZone::utc()).addSecs(seconds_.load());
        });
    }
    int fetches() const { return replay_.requestCount(QStringLiteral("/ecb/")); }

    SourceReplay replay_;
    QTemporaryDir folder_;
    std::shared_ptr<SharedProductDatabase> store_;
    std::atomic<qint64> seconds_ = 0;
};

}  // namespace

TEST_F(Rates, ReadConvertedAndFetchedAtMostOnceADay)
{
    const auto ecb = rates();
    const ExchangeRates::Rates current = ecb->current();
    EXPECT_EQ(current.date, RatesDay);
    EXPECT_DOUBLE_EQ(current.perEuro.value(QStringLiteral("USD")), 1.0866);
    EXPECT_DOUBLE_EQ(current.perEuro.value(QStringLiteral("EUR")), 1.0);
    // Conversion goes through the euro: 10 dollars / 1.0866 = 9.203 euros, times 0.85578 = about
    // 7.876 pounds. A missing rate becomes 0 and fails the comparison.
    EXPECT_NEAR(ecb->convert(10.0, QStringLiteral("USD"), QStringLiteral("GBP")).value_or(0), 10.0 / 1.0866 * 0.85578,
                1e-9);
    EXPECT_NEAR(ecb->convert(1690.1, QStringLiteral("JPY"), QStringLiteral("EUR")).value_or(0), 10.0, 1e-9);
    // XTS is the ISO code reserved for testing, so no rate exists; the answer must be empty, not
    // 0.
    EXPECT_FALSE(ecb->convert(1.0, QStringLiteral("USD"), QStringLiteral("XTS")).has_value());
    EXPECT_EQ(fetches(), 1);
    // 23 hours on, it is 07:00 on 19 May: the calendar day has changed but no second fetch is due.
    // At 25 hours one is.
    seconds_ = 23 * 3600;
    ecb->current();
    EXPECT_EQ(fetches(), 1);
    seconds_ = 25 * 3600;
    ecb->current();
    EXPECT_EQ(fetches(), 2);
}

TEST_F(Rates, KeptForOfflineUseAndABadFileKeepsThem)
{
    // This object is gone at the end of the statement, so the offline one below can know the rates
    // only from the database.
    rates()->current();
    // Offline, from the database.
    const ExchangeRates::Rates offline = rates(false)->current();
    EXPECT_EQ(offline.date, RatesDay);
    EXPECT_DOUBLE_EQ(offline.perEuro.value(QStringLiteral("CAD")), 1.48);

    // Two of these carry a newer date, 2024-05-20, without usable rates: taking the date before
    // the rates are known to be good would show in the check of kept.date.
    const struct {
        const char* name;
        SourceReplay::Reply reply;
    } bad[] = {
        {"HTML page", {200, "text/html", "<html><body>Maintenance</body></html>", {}}},
        {"not XML", {200, "text/xml", "<gesmes:Envelope><Cube><Cube time='2024-05-20'>", {}}},
        {"no rates", {200, "text/xml", "<Envelope><Cube><Cube time='2024-05-20'/></Cube></Envelope>", {}}},
        {"server error", {502, "text/plain", "Bad Gateway", {}}},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.name);
        replay_.setOverride(QStringLiteral("/ecb/eurofxref-daily.xml"), c.reply);
        // The steps add up to 25, 50, 75 and 100 hours, so a fetch is due in each case.
        seconds_ += 25 * 3600;
        const auto ecb = rates();
        const int before = fetches();
        const ExchangeRates::Rates kept = ecb->current();
        // Shows that the bad reply was really asked for; without it the checks below would also
        // pass if nothing had been fetched.
        EXPECT_EQ(fetches(), before + 1);
        EXPECT_EQ(kept.date, RatesDay);
        EXPECT_DOUBLE_EQ(kept.perEuro.value(QStringLiteral("USD")), 1.0866);
    }
}

TEST(RatesFile, ReadsTheDailyFile)
{
    QString problem;
    const auto rates = ExchangeRates::parseDailyFile(
        testsupport::readFile(testsupport::dataPath(QStringLiteral("catalogue-sources/ecb/eurofxref-daily.xml"))),
        &problem);
    ASSERT_TRUE(rates) << problem.toStdString();
    EXPECT_EQ(rates->perEuro.size(), 6);
    // Entities are not expanded and unknown elements do no harm.
    EXPECT_FALSE(ExchangeRates::parseDailyFile("<!DOCTYPE x [<!ENTITY e \"1.5\">]><Cube><Cube time='2024-01-02'><Cube "
                                               "currency='USD' rate='&e;'/></Cube></Cube>",
                                               &problem));
}

// The application's converter asks the embedded service and stores what one
// unit of each currency is worth in dollars.
TEST(ConverterService, AnswersTheApplicationsCurrencyConverter)
{
    testsupport::IsolatedHome home;
    UserDefaults::resetStandard();
    SourceReplay replay;
    ASSERT_TRUE(replay.isListening());
    // The application keeps a rate only over an older one; the bundled
    // table's are of a recent day, so these rates are of a later one.
    QByteArray file =
        testsupport::readFile(testsupport::dataPath(QStringLiteral("catalogue-sources/ecb/eurofxref-daily.xml")));
    // Only the date changes, so the expected figures are still those of the original file.
    file.replace("2024-05-17", "2027-01-04");
    replay.setOverride(QStringLiteral("/ecb/eurofxref-daily.xml"), {200, "text/xml", file, {}});
    CatalogueService::Options options = CatalogueService::defaultOptions();
    options.sources.setBase(QStringLiteral("ecb"), replay.baseFor(QStringLiteral("ecb")));
    // The embedded service registers itself as the converter.
    QString error;
    ASSERT_GT(CatalogueService::startEmbedded(&error, options), 0) << error.toStdString();
    EXPECT_TRUE(UserDefaults::standard()
                    .stringForKey(BKCurrency::currencyConverterServiceURLPreferenceKey)
                    .startsWith(QLatin1String("http://127.0.0.")));
    const QDateTime now = QDateTime(QDate(2024, 5, 18), QTime(8, 0), QTimeZone::utc());
    // The clock stays in 2024 while the file says 2027, so the stamp expected below can come only
    // from the file's date, taken as midnight UTC.
    BKCurrency::resetForTesting([now] { return now; });
    ASSERT_TRUE(BKCurrency::_refetchCurrentRatesFromConversionWidgetSource());
    QDateTime stamp;
    EXPECT_NEAR(BKCurrency::conversionRateAndTimestamp(&stamp, QStringLiteral("EUR")).value_or(0), 1.0866, 1e-9);
    EXPECT_EQ(stamp, QDateTime(QDate(2027, 1, 4), QTime(0, 0), QTimeZone::utc()));
    // Dollars per pound, again through the euro: 1.0866 / 0.85578 = about 1.2697.
    EXPECT_NEAR(BKCurrency::conversionRateForCurrencyCode(QStringLiteral("GBP")).value_or(0), 1.0866 / 0.85578, 1e-9);
    BKCurrency::resetForTesting();
    CatalogueService::stopEmbedded();
    UserDefaults::resetStandard();
}
