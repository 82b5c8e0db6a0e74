/*
 * Reads price text into an amount and a currency code, and converts amounts by way of US dollars.
 * A conversion ends in conversionRateAndTimestamp(), which registers the bundled table, looks the
 * rate up and, when its timestamp is too old, tries a refresh before it looks again. Such a
 * refresh first has to win claimServiceRequest(), then posts to the converter service and stores
 * what the reply holds. Rates are written by writeRate(), which lets a service rate in only when
 * it is newer, while setConversionRate() replaces what is there. The clock, locale, symbol table
 * and time of the last request sit in one State object shared by all threads.
 */
#include "BKCurrency.h"

#include "CatalogueLogging.h"
#include "HttpClient.h"
#include "LookupXml.h"
#include "PropertyList.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QDebug>
#include <QHash>
#include <QLocale>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QThreadPool>
#include <QTimeZone>
#include <QUrlQuery>

#include <atomic>
#include <cmath>

#include <unicode/ucurr.h>
#include <unicode/uenum.h>

namespace BKCurrency {

namespace {

const QString BundledRatesPath = QStringLiteral(":/currency/rates.plist");

// The small per-process state is guarded by `mutex`, held only for a
// moment and never while calling out. Writing a rate (read, change, store)
// holds `ratesMutex`, which is recursive so that an observer of the user
// defaults may store a rate in turn; reading a rate needs no lock of ours,
// as the user defaults are thread-safe. No lock is ever held during a
// network request.
struct State {
    QMutex mutex;
    QRecursiveMutex ratesMutex;
    // Atomic so that registerBundledRatesOnce() can test it before it takes `ratesMutex`.
    std::atomic<bool> defaultsRegistered = false;
    // When the last request was claimed, whether or not it succeeded; empty until the first one.
    std::optional<QDateTime> lastServiceRequest;
    // Built at the first symbol lookup from `locale`, so both must be forgotten together.
    std::optional<QHash<QString, QString>> symbols;
    std::optional<QLocale> locale;
    // Empty means the system clock.
    std::function<QDateTime()> clock;
};

State& state()
{
    static State shared;
    return shared;
}

// A pool of its own lets waitForRateRefreshes() wait for these requests alone and not for
// unrelated work in the global pool.
QThreadPool& refreshPool()
{
    static QThreadPool pool;
    return pool;
}

QDateTime now()
{
    // The clock is copied under the lock and called after its release: `mutex` is not recursive,
    // so a clock that came back into this code would otherwise block itself.
    std::function<QDateTime()> clock;
    {
        State& s = state();
        QMutexLocker lock(&s.mutex);
        clock = s.clock;
    }
    return clock ? clock() : QDateTime::currentDateTimeUtc();
}

// Stands for a missing timestamp: valid as a date, but so old that isCurrent() is false and a
// refresh is tried.
QDateTime distantPast()
{
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), QTimeZone::utc());
}

// The timestamp of the US dollar, whose rate does not age.
QDateTime distantFuture()
{
    return QDateTime(QDate(4001, 1, 1), QTime(0, 0), QTimeZone::utc());
}

// The currency format and currency of the user's locale, fixed for the
// life of the process.
QLocale localFormatterLocale()
{
    State& s = state();
    QMutexLocker lock(&s.mutex);
    // Keeping the first answer makes symbols, local currency and number format agree even if the
    // default locale is changed later.
    if (!s.locale)
        s.locale = QLocale();
    return *s.locale;
}

// The ISO codes ICU knows; `selection` is a mask of UCurrCurrencyType.
QStringList isoCurrencyCodes(uint32_t selection)
{
    QStringList codes;
    UErrorCode status = U_ZERO_ERROR;
    UEnumeration* list = ucurr_openISOCurrencies(selection, &status);
    if (U_FAILURE(status))
        return codes;
    int32_t length = 0;
    while (const char* code = uenum_next(list, &length, &status)) {
        if (U_FAILURE(status))
            break;
        // localCurrencySymbol() reads exactly three characters, so a code of another length must
        // not get into the list.
        if (length == 3)
            codes.append(QString::fromLatin1(code, length));
    }
    // The caller owns the enumeration ICU opened.
    uenum_close(list);
    return codes;
}

// The symbol `locale` writes for the currency `code` ("$" for USD in
// en_US, "US$" in en_CA); null when ICU has none.
QString localCurrencySymbol(const QString& code, const QByteArray& locale)
{
    // Three letters and the terminating zero ICU expects. `code` must have at least three
    // characters, which isoCurrencyCodes() ensures.
    UChar iso[4] = {};
    for (int i = 0; i < 3; ++i)
        iso[i] = code.at(i).unicode();
    UErrorCode status = U_ZERO_ERROR;
    UBool isChoiceFormat = false;
    int32_t length = 0;
    const UChar* symbol = ucurr_getName(iso, locale.constData(), UCURR_SYMBOL_NAME, &isChoiceFormat, &length, &status);
    if (U_FAILURE(status) || !symbol || length <= 0)
        return {};
    // The symbol's memory belongs to ICU, so it is copied into the string.
    return QString(reinterpret_cast<const QChar*>(symbol), length);
}

// The symbol table, in this order, later entries replacing earlier ones:
// the symbols the stores write that no locale may give, every ISO code
// for itself, and the symbol `locale` writes for each common currency.
QHash<QString, QString> _currencySymbolsToCurrencyCodes(const QLocale& locale)
{
    QHash<QString, QString> table = {
        {QStringLiteral("CDN$"), QStringLiteral("CAD")},
        {QStringLiteral("\u00A5"), QStringLiteral("JPY")},
        {QStringLiteral("\uFFE5"), QStringLiteral("JPY")},
    };
    // With each code standing for itself, "EUR 12,99" is looked up the same way as a price with a
    // symbol.
    for (const QString& code : isoCurrencyCodes(UCURR_ALL))
        table.insert(code, code);
    const QByteArray localeName = locale.name().toLatin1();
    // Deprecated currencies are left out so that they cannot take over the symbol of a current
    // one. Where a locale writes the yen sign for another currency, that currency replaces the JPY
    // entry above.
    for (const QString& code : isoCurrencyCodes(UCURR_COMMON | UCURR_NON_DEPRECATED)) {
        const QString symbol = localCurrencySymbol(code, localeName);
        if (!symbol.isEmpty())
            table.insert(symbol, code);
    }
    return table;
}

void registerBundledRatesOnce()
{
    State& s = state();
    if (s.defaultsRegistered.load(std::memory_order_acquire))
        return;
    // Readers wait until the table is in place; observers told of it may
    // read or store rates themselves.
    QMutexLocker lock(&s.ratesMutex);
    if (s.defaultsRegistered.load(std::memory_order_relaxed))
        return;
    s.defaultsRegistered.store(true, std::memory_order_release);
    Error error;
    const std::optional<QVariant> bundled = PropertyList::readFile(BundledRatesPath, &error);
    // A table that cannot be read is not tried again, since the flag is already set; conversions
    // then have only stored rates to go by.
    if (!bundled || bundled->typeId() != QMetaType::QVariantMap) {
        qCWarning(lcCatalogue).noquote() << "Bundled exchange rates could not be read:" << error.plainDescription();
        return;
    }
    UserDefaults::standard().registerDefaults({{currencyInformationPreferenceKey, *bundled}});
}

// The stored rates over the bundled ones, code by code, so that a newer
// bundled table still shows through for currencies never stored.
QVariantMap storedInformation(const UserDefaults& defaults)
{
    return defaults.hasStoredValue(currencyInformationPreferenceKey)
        ? defaults.value(currencyInformationPreferenceKey).toMap()
        : QVariantMap();
}

// A stored entry replaces the bundled one whole, rate and timestamp together. With EUR and GBP
// bundled and EUR stored, the result has the stored EUR and the bundled GBP.
QVariantMap currencyInformation(const UserDefaults& defaults)
{
    QVariantMap merged = defaults.registeredDefaults().value(currencyInformationPreferenceKey).toMap();
    const QVariantMap stored = storedInformation(defaults);
    for (auto it = stored.begin(); it != stored.end(); ++it)
        merged.insert(it.key(), it.value());
    return merged;
}

// The stored rate and timestamp of `code`.
std::pair<std::optional<double>, QDateTime> storedRate(const QString& code)
{
    const QVariantMap entry = currencyInformation(UserDefaults::standard()).value(code).toMap();
    std::optional<double> rate;
    bool ok = false;
    const double value = entry.value(conversionRateKey).toDouble(&ok);
    // Zero, negative, infinite or unreadable rates count as none, because valueInLocalCurrency()
    // divides by the rate.
    if (ok && std::isfinite(value) && value > 0)
        rate = value;
    QDateTime timestamp = entry.value(timestampKey).toDateTime();
    if (!timestamp.isValid())
        timestamp = distantPast();
    return {rate, timestamp};
}

// With a lifetime of 259200 seconds, a rate 259199 seconds old is current and one of 259200 is
// not. A timestamp after `reference` gives a negative age and is current.
bool isCurrent(const QDateTime& timestamp, const QDateTime& reference)
{
    return timestamp.isValid() && timestamp.secsTo(reference) < RateLifetimeSeconds;
}

void writeRate(double rate, const QDateTime& timestamp, const QString& code, bool onlyWhenNewer)
{
    registerBundledRatesOnce();
    State& s = state();
    // Held from reading to storing: the whole map is written back, so two writers at once would
    // lose one of the two rates.
    QMutexLocker lock(&s.ratesMutex);
    UserDefaults& defaults = UserDefaults::standard();
    if (onlyWhenNewer) {
        // The merged table is asked, so a service rate must be newer than the bundled one as well.
        // An equal timestamp changes nothing.
        const QDateTime stored = currencyInformation(defaults).value(code).toMap().value(timestampKey).toDateTime();
        if (stored.isValid() && !(stored < timestamp))
            return;
    }
    // Only stored rates are written back. Copying the merged table would freeze today's bundled
    // rates over those of a later table.
    QVariantMap information = storedInformation(defaults);
    information.insert(code, QVariantMap{{conversionRateKey, rate}, {timestampKey, timestamp.toUTC()}});
    defaults.setValue(currencyInformationPreferenceKey, information);
}

// The way in for service rates. Values that cannot serve as a rate are dropped silently, and the
// US dollar is never stored because its rate is fixed at 1.
void _updateConversionRate(double rate, const QDateTime& timestamp, const QString& code)
{
    if (code.isEmpty() || code == unitedStatesDollarCurrencyCode || !timestamp.isValid() || !std::isfinite(rate)
        || rate <= 0)
        return;
    writeRate(rate, timestamp, code, true);
}

// Without an application object no thread counts as the main one, and a refresh then runs on the
// calling thread.
bool isMainThread()
{
    const QCoreApplication* application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

// Claims the one service request allowed per interval; false when one was
// made (or started) too recently.
bool claimServiceRequest(const QDateTime& reference)
{
    State& s = state();
    QMutexLocker lock(&s.mutex);
    // After a claim at 08:00 the next is refused at 19:59 and granted at 20:00. The time is noted
    // before the request is sent, so two threads cannot both ask, and a failed request also has to
    // wait out the interval.
    if (s.lastServiceRequest && s.lastServiceRequest->secsTo(reference) < ServiceRefetchIntervalSeconds)
        return false;
    s.lastServiceRequest = reference;
    return true;
}

void refreshStaleRates(const QDateTime& reference)
{
    // Tested before the claim: otherwise a lookup without a service address would use up the
    // interval, and an address set soon afterwards would go unasked for hours.
    if (UserDefaults::standard().stringForKey(currencyConverterServiceURLPreferenceKey).trimmed().isEmpty())
        return;
    if (!claimServiceRequest(reference))
        return;
    if (isMainThread())
        refreshPool().start([] { _refetchCurrentRatesFromConversionWidgetSource(); });
    else
        _refetchCurrentRatesFromConversionWidgetSource();
}

// The number part of a price: digits and separators up to the first
// character that is neither; spaces between digits group them too.
QString numberText(const QString& text, qsizetype* consumed)
{
    QString result;
    qsizetype i = 0;
    for (; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isDigit()) {
            // Digits of other scripts become ASCII digits, the form the C locale reads later.
            result.append(QChar(u'0' + c.digitValue()));
        } else if (c == u',' || c == u'.') {
            result.append(c);
        } else if ((c.isSpace() || c == u'\'') && !result.isEmpty() && result.back().isDigit() && i + 1 < text.size()
                   && text.at(i + 1).isDigit()) {
            // The group mark is skipped and not copied. "1 234,50 EUR" gives "1234,50" with 8
            // characters consumed; the space before "EUR" has no digit after it and ends the
            // number.
            continue;
        } else {
            break;
        }
    }
    if (consumed)
        *consumed = i;
    return result;
}

double amountOfNumberText(const QString& number)
{
    // Only a separator followed by exactly three digits groups them
    // ("1,234", "1.234.567"). The last separator, followed by any other
    // number of digits, is the decimal point: "12.5" is twelve and a half,
    // not 125. Earlier separators that do not group are dropped.
    qsizetype decimalPoint = -1;
    // Without a separator `last` is -1, which the test below excludes.
    const qsizetype last = std::max(number.lastIndexOf(u','), number.lastIndexOf(u'.'));
    const qsizetype digitsAfter = number.size() - last - 1;
    // In "1,234.50" the last separator is at index 5 of 8 characters, so 2 digits follow and it
    // becomes the decimal point: 1234.50. In "12." no digit follows, the point is dropped and 12
    // remains.
    if (last >= 0 && digitsAfter > 0 && digitsAfter != 3)
        decimalPoint = last;
    QString plain;
    for (qsizetype i = 0; i < number.size(); ++i) {
        const QChar c = number.at(i);
        if (c.isDigit())
            plain.append(c);
        else if (i == decimalPoint)
            plain.append(u'.');
    }
    bool ok = false;
    const double value = QLocale::c().toDouble(plain, &ok);
    // Text with separators but no digit leaves `plain` empty, which reads as 0.
    return ok ? value : 0.0;
}

}  // namespace

QString currencyCodeForSymbol(const QString& symbol)
{
    // Fetched before the lock, because localFormatterLocale() takes the same mutex, which is not
    // recursive.
    const QLocale locale = localFormatterLocale();
    State& s = state();
    QMutexLocker lock(&s.mutex);
    if (!s.symbols)
        s.symbols = _currencySymbolsToCurrencyCodes(locale);
    return s.symbols->value(symbol);
}

double valueAndCurrencyCode(const QString& price, QString* currencyCode)
{
    qsizetype start = -1;
    for (qsizetype i = 0; i < price.size(); ++i) {
        const QChar c = price.at(i);
        if (c.isDigit() || c == u',' || c == u'.') {
            start = i;
            break;
        }
    }
    QString symbol;
    double value = 0;
    if (start < 0) {
        // Without a digit or separator the whole text is tried as a symbol and the amount stays 0.
        symbol = price.trimmed();
    } else {
        symbol = price.left(start).trimmed();
        qsizetype consumed = 0;
        // For "$1,234.56" `start` is 1, the symbol "$" and the value 1234.56. For "12,99 EUR"
        // `start` is 0, so the symbol is empty, and the 5 characters consumed tell where to look
        // for "EUR".
        value = amountOfNumberText(numberText(price.mid(start), &consumed));
        // Some write the currency after the amount ("12,99 EUR").
        if (symbol.isEmpty())
            symbol = price.mid(start + consumed).trimmed();
    }

    if (currencyCode) {
        QString code;
        if (!symbol.isEmpty()) {
            const QLocale local = localFormatterLocale();
            // The user's own currency goes first, since several currencies may share its symbol
            // and the table keeps only one of them.
            if (local.currencySymbol(QLocale::CurrencySymbol) == symbol)
                code = local.currencySymbol(QLocale::CurrencyIsoCode);
            if (code.isEmpty())
                code = currencyCodeForSymbol(symbol);
            // In a locale that writes no currency as a bare "$", the sign is taken for US dollars.
            if (code.isEmpty() && symbol == QLatin1String("$"))
                code = unitedStatesDollarCurrencyCode;
        }
        *currencyCode = code.isEmpty() ? unknownPlaceholderCurrencyCode : code;
    }
    return value;
}

double valueInUnitedStatesDollars(const QString& price)
{
    QString code;
    const double value = valueAndCurrencyCode(price, &code);
    if (code == unitedStatesDollarCurrencyCode)
        return value;
    const std::optional<double> rate = conversionRateForCurrencyCode(code);
    // Rates are dollars per unit: 10 units at 1.2 are 12 dollars.
    return rate ? value * *rate : value;
}

double valueInLocalCurrency(const QString& price)
{
    const double dollars = valueInUnitedStatesDollars(price);
    const QString localCode = localFormatterLocale().currencySymbol(QLocale::CurrencyIsoCode);
    if (localCode.isEmpty() || localCode == unitedStatesDollarCurrencyCode)
        return dollars;
    const std::optional<double> rate = conversionRateForCurrencyCode(localCode);
    // The way back divides: 12 dollars at 1.2 dollars per unit are 10 units.
    return rate ? dollars / *rate : dollars;
}

QString stringValueInPreferredDisplayCurrency(const QString& price)
{
    return localFormatterLocale().toCurrencyString(valueInLocalCurrency(price));
}

std::optional<double> conversionRateForCurrencyCode(const QString& currencyCode)
{
    return conversionRateAndTimestamp(nullptr, currencyCode);
}

std::optional<double> conversionRateAndTimestamp(QDateTime* timestamp, const QString& currencyCode)
{
    if (currencyCode == unitedStatesDollarCurrencyCode) {
        if (timestamp)
            *timestamp = distantFuture();
        return 1.0;
    }
    if (currencyCode.isEmpty() || currencyCode == unknownPlaceholderCurrencyCode) {
        if (timestamp)
            *timestamp = distantPast();
        return std::nullopt;
    }
    registerBundledRatesOnce();
    auto [rate, stamp] = storedRate(currencyCode);
    const QDateTime reference = now();
    if (!isCurrent(stamp, reference)) {
        refreshStaleRates(reference);
        // Read again because a refresh on this thread has finished by now. One started in the
        // background usually has not, and the old rate is returned.
        std::tie(rate, stamp) = storedRate(currencyCode);
    }
    if (timestamp)
        *timestamp = stamp;
    return rate;
}

// Not a plain query: like a conversion, it can set off a refresh when the rate is old. The unknown
// code is never current.
bool isTimestampCurrentForCurrencyCode(const QString& currencyCode)
{
    QDateTime timestamp;
    conversionRateAndTimestamp(&timestamp, currencyCode);
    return isCurrent(timestamp, now());
}

void setConversionRate(std::optional<double> rate, const QDateTime& timestamp, const QString& currencyCode)
{
    if (!rate || !std::isfinite(*rate) || *rate <= 0 || !timestamp.isValid() || currencyCode.isEmpty()
        || currencyCode == unitedStatesDollarCurrencyCode)
        return;
    // Passing false lets the caller's rate replace a stored one that is newer.
    writeRate(*rate, timestamp, currencyCode, false);
}

HttpRequest converterServiceRequest(const QUrl& serviceBase, const QString& clientId, const QDateTime& now)
{
    QUrl url = serviceBase;
    // A base written with a closing slash must not lead to "//dgw": "/" is cut to an empty path
    // and becomes "/dgw".
    QString path = url.path();
    if (path.endsWith(u'/'))
        path.chop(1);
    url.setPath(path + QStringLiteral("/dgw"));
    url.setQuery(QStringLiteral("imei=%1&apptype=finance").arg(QString::fromLatin1(QUrl::toPercentEncoding(clientId))));

    HttpRequest request(url, ServiceTimeoutSeconds);
    request.method = HttpRequest::Method::Post;
    // A cached reply would bring back old rates.
    request.ignoreCaches = true;
    request.setHeader("Content-type", "text/xml");
    request.setHeader("X-Client-ID", "IMSI=" + clientId.toUtf8());
    // The time goes out in milliseconds since 1970, while the reply's timestamp is read in
    // seconds.
    const QString body =
        QStringLiteral("<?xml version='1.0' encoding='utf-8'?><request devtype='Apple_OSX' "
                       "deployver='APPLE_DASHBOARD_1_0' app='YGoAppleCurrencyWidget' appver='1.0' api='finance' "
                       "apiver='1.0.0' acknotification='0000'><query id='0' timestamp='%1' "
                       "type='convertcurrency'><from/><to/><amount/></query></request>")
            .arg(now.toMSecsSinceEpoch());
    request.body = body.toUtf8();
    return request;
}

int storeRatesFromConverterServiceReply(const QByteArray& reply, const QDateTime& now)
{
    Error error;
    LookupXml::DocPtr doc = LookupXml::parse(reply, &error, LookupXml::Leniency::Recover);
    if (!doc) {
        qCWarning(lcCatalogue).noquote() << "Error making XML of latest currency data:" << error.plainDescription();
        // Distinct from 0, which means a readable reply without a usable rate.
        return -1;
    }
    LookupXml::XPath xpath(doc.get());
    QDateTime timestamp;
    const QString seconds = xpath.string("string(/response/result[attribute::type=\"convertcurrency\"]/@timestamp)");
    bool ok = false;
    const double value = QLocale::c().toDouble(seconds, &ok);
    // The upper bound keeps the cast within range and also rejects a present-day time given in
    // milliseconds, which would be above 1e12.
    if (ok && std::isfinite(value) && value > 0 && value < 1e11)
        timestamp = QDateTime::fromSecsSinceEpoch(qint64(value), QTimeZone::utc());
    if (!timestamp.isValid()) {
        qCWarning(lcCatalogue).noquote() << "Error parsing timestamp from currency data:" << seconds;
        // The rates are still usable, so they are dated with the time of the request.
        timestamp = now;
    }

    int count = 0;
    for (LookupXml::Node* conversion : xpath.nodes("/response/result/list/conversion")) {
        // Only conversions from US dollars can be stored as dollars per unit.
        if (xpath.string("string(./from)", conversion) != unitedStatesDollarCurrencyCode)
            continue;
        const QString to = xpath.string("string(./to)", conversion);
        if (to.isEmpty())
            continue;
        bool amountOk = false;
        bool convertedOk = false;
        const double amount = QLocale::c().toDouble(xpath.string("string(./amount)", conversion), &amountOk);
        const double converted =
            QLocale::c().toDouble(xpath.string("string(./convertedamount)", conversion), &convertedOk);
        // A zero or unreadable amount would store an infinite or empty rate.
        if (!amountOk || !convertedOk || !(amount > 0) || !(converted > 0)) {
            qCWarning(lcCatalogue).noquote() << "Error parsing latest currency data:" << to;
            continue;
        }
        // `amount` dollars buy `converted` units, so 100 and 80 give 1.25 dollars per unit. The
        // rate is counted even if a newer stored one keeps it out.
        _updateConversionRate(amount / converted, timestamp, to);
        ++count;
    }
    return count;
}

// Blocks until the service has answered or failed. It does not ask claimServiceRequest(), so a
// direct call goes out however recent the last request was.
bool _refetchCurrentRatesFromConversionWidgetSource()
{
    const QString service = UserDefaults::standard().stringForKey(currencyConverterServiceURLPreferenceKey).trimmed();
    if (service.isEmpty())
        return false;
    // One moment serves both the request and any reply that lacks a readable timestamp.
    const QDateTime reference = now();
    const HttpResult result =
        HttpClient::perform(converterServiceRequest(QUrl(service), fallbackConverterClientId, reference));
    if (!result.ok() || !result.response.isSuccess()) {
        qCWarning(lcCatalogue).noquote() << "Error fetching latest currency data:"
                                         << (result.ok() ? QString::number(result.response.statusCode)
                                                         : result.error.plainDescription());
        return false;
    }
    return storeRatesFromConverterServiceReply(result.response.body, reference) >= 0;
}

void waitForRateRefreshes()
{
    refreshPool().waitForDone();
}

void resetForTesting(std::function<QDateTime()> clock)
{
    // Must come before the lock: a running refresh calls now(), which needs the same mutex, so
    // waiting while holding it would never end.
    waitForRateRefreshes();
    State& s = state();
    QMutexLocker lock(&s.mutex);
    s.defaultsRegistered.store(false);
    s.lastServiceRequest.reset();
    s.symbols.reset();
    s.locale.reset();
    s.clock = std::move(clock);
}

}  // namespace BKCurrency
