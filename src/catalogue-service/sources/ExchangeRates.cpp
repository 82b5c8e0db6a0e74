/*
 * Keeps one table of currency rates per euro in memory, loads it from the database on first use
 * and fetches the bank's daily file when that is due. current() triggers the refresh and returns a
 * copy; convert() and converterReply() calculate on such a copy and so need no lock. mutex_ guards
 * the rates and the state of the attempts, and is not held during the download. Where both locks
 * are needed, mutex_ is taken before the store's mutex; the reverse order could deadlock.
 */
#include "ExchangeRates.h"

#include "CatalogueServiceLogging.h"
#include "LookupXml.h"

#include <QLocale>
#include <QTimeZone>
#include <QXmlStreamWriter>

#include <cmath>

namespace catalogue {

ExchangeRates::ExchangeRates(std::shared_ptr<SharedProductDatabase> store, std::optional<SourceHttp> ecb,
                             std::function<QDateTime()> clock)
    : store_(std::move(store)), ecb_(std::move(ecb)), clock_(std::move(clock))
{
}

QDateTime ExchangeRates::now() const
{
    return clock_ ? clock_() : QDateTime::currentDateTimeUtc();
}

std::optional<ExchangeRates::Rates> ExchangeRates::parseDailyFile(const QByteArray& xml, QString* problem)
{
    Error error;
    LookupXml::DocPtr doc = LookupXml::parse(xml, &error);
    if (!doc) {
        *problem = QStringLiteral("not XML: %1").arg(error.localizedDescription());
        return std::nullopt;
    }
    LookupXml::XPath xpath(doc.get());
    // local-name() matches the elements whatever their namespace; a plain "Cube" in XPath matches
    // only elements without one.
    const QList<LookupXml::Node*> days = xpath.nodes("//*[local-name()='Cube'][@time]");
    if (days.isEmpty()) {
        *problem = QStringLiteral("no day of rates in the file");
        return std::nullopt;
    }
    Rates rates;
    rates.date = QDate::fromString(xpath.string("string(@time)", days.first()), Qt::ISODate);
    if (!rates.date.isValid()) {
        *problem = QStringLiteral("the day of the rates is unreadable");
        return std::nullopt;
    }
    // The leading "./" limits the search to children of the first day, so rates of different days
    // are not mixed.
    for (LookupXml::Node* cube : xpath.nodes("./*[local-name()='Cube'][@currency][@rate]", days.first())) {
        const QString currency = xpath.string("string(@currency)", cube).trimmed().toUpper();
        bool ok = false;
        const double rate = QLocale::c().toDouble(xpath.string("string(@rate)", cube).trimmed(), &ok);
        // An unusable entry is skipped without failing the file. The rate must be above zero
        // because convert() divides by it.
        if (currency.size() == 3 && ok && std::isfinite(rate) && rate > 0 && rate < 1e9)
            rates.perEuro.insert(currency, rate);
    }
    if (rates.perEuro.isEmpty()) {
        *problem = QStringLiteral("no rates in the file");
        return std::nullopt;
    }
    // Added after the empty check, which it would otherwise defeat. With the euro at 1,
    // conversions need no special case for it.
    rates.perEuro.insert(QStringLiteral("EUR"), 1.0);
    return rates;
}

bool ExchangeRates::refreshIfDue(const QDateTime& now)
{
    {
        std::lock_guard lock(mutex_);
        // Runs once, and before the test for a source, so stored rates are available even when
        // fetching is off.
        if (!loaded_) {
            loaded_ = true;
            if (store_) {
                std::lock_guard storeLock(store_->mutex);
                const ProductDatabase::StoredRates stored = store_->db.exchangeRates();
                rates_.date = stored.date;
                rates_.perEuro = stored.perEuro;
                // Taking over the stored time keeps a restart from fetching again before the
                // interval is over.
                if (stored.fetchedAt.isValid())
                    lastAttempt_ = stored.fetchedAt;
            }
        }
        if (!ecb_ || refreshing_)
            return false;
        if (lastAttempt_) {
            const qint64 age = lastAttempt_->secsTo(now);
            const qint64 interval =
                lastAttemptFailed_ || rates_.isEmpty() ? RetryIntervalSeconds : RefreshIntervalSeconds;
            // With an age of 7200 seconds, a failed attempt is due again (3600) but a successful
            // one is not (86400). A negative age, from a clock set back, counts as due.
            if (age >= 0 && age < interval)
                return false;
        }
        // One thread fetches; the others go on with the rates they have.
        refreshing_ = true;
        lastAttempt_ = now;
    }
    // mutex_ is free during the download, so other threads can read the old rates; refreshing_
    // keeps them from starting a second fetch.
    const SourceReply reply = ecb_->get(QStringLiteral("/eurofxref-daily.xml"), SourceHttp::Expect::Xml);
    QString problem = reply.reason;
    std::optional<Rates> fetched;
    if (reply.ok())
        fetched = parseDailyFile(reply.body, &problem);
    else if (reply.outcome == SourceReply::Outcome::NotFound)
        problem = QStringLiteral("ecb: the daily file is not there (HTTP 404)");
    if (!fetched)
        qCWarning(lcCatalogueService).noquote() << "exchange rates kept as they were:" << problem;
    std::lock_guard lock(mutex_);
    // Cleared after success and failure alike; left set, it would block later fetches.
    refreshing_ = false;
    lastAttemptFailed_ = !fetched;
    if (fetched)
        rates_ = *fetched;
    if (store_) {
        std::lock_guard storeLock(store_->mutex);
        QString error;
        // A failed attempt is noted in the store with its time too, without passing any rates.
        const bool stored = fetched ? store_->db.storeExchangeRates({rates_.perEuro, rates_.date, now}, &error)
                                    : store_->db.noteRatesAttempt(now, &error);
        if (!stored)
            qCWarning(lcCatalogueService).noquote() << "exchange rates could not be kept:" << error;
    }
    return fetched.has_value();
}

ExchangeRates::Rates ExchangeRates::current()
{
    refreshIfDue(now());
    std::lock_guard lock(mutex_);
    return rates_;
}

std::optional<double> ExchangeRates::convert(double amount, const QString& from, const QString& to)
{
    // Needs no rates, so equal currencies convert even when the table is empty.
    if (from == to)
        return amount;
    const Rates rates = current();
    const double fromRate = rates.perEuro.value(from);
    const double toRate = rates.perEuro.value(to);
    // value() gives 0 for a currency not in the table, which this test turns into nullopt before
    // the division.
    if (!(fromRate > 0) || !(toRate > 0))
        return std::nullopt;
    // Goes through the euro: at 1.25 USD and 0.80 GBP per euro, 10 USD are 8 euros, or 6.40 GBP.
    return amount / fromRate * toRate;
}

QByteArray ExchangeRates::converterReply()
{
    const Rates rates = current();
    const double dollar = rates.perEuro.value(QStringLiteral("USD"));
    if (!(dollar > 0))
        return {};
    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("response"));
    xml.writeStartElement(QStringLiteral("result"));
    xml.writeAttribute(QStringLiteral("type"), QStringLiteral("convertcurrency"));
    // Midnight UTC at the start of the rates' day, in seconds, not the time of the fetch.
    xml.writeAttribute(QStringLiteral("timestamp"),
                       QString::number(QDateTime(rates.date, QTime(0, 0), QTimeZone::utc()).toSecsSinceEpoch()));
    xml.writeStartElement(QStringLiteral("list"));
    for (auto it = rates.perEuro.begin(); it != rates.perEuro.end(); ++it) {
        if (it.key() == QLatin1String("USD"))
            continue;
        xml.writeStartElement(QStringLiteral("conversion"));
        xml.writeTextElement(QStringLiteral("from"), QStringLiteral("USD"));
        xml.writeTextElement(QStringLiteral("to"), it.key());
        xml.writeTextElement(QStringLiteral("amount"), QStringLiteral("1"));
        // Dividing two per-euro rates gives the worth of one dollar: at 1.25 USD per euro, the
        // euro's entry is 1 / 1.25 = 0.8.
        xml.writeTextElement(QStringLiteral("convertedamount"), QString::number(it.value() / dollar, 'g', 10));
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    return bytes;
}

}  // namespace catalogue
