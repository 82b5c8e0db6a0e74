#pragma once

#include "HttpRequest.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// Prices as the catalogue shows them ("$1,234.56", "EUR 12,99",
// "CDN$ 20.00"): read into a number and a currency code, and converted
// through US dollars with exchange rates kept in the user defaults.
//
// Rates come from the bundled table until the converter service has
// answered; a rate older than three days asks the service again, at most
// once every twelve hours. On the main thread that request runs in the
// background and the stored rate answers at once; on other threads it runs
// before the answer, without holding the rates' lock. All functions are
// thread-safe.
namespace BKCurrency {

// User default: currency code -> {"conversionRate": US dollars per unit,
// "timestamp": date}.
inline const QString currencyInformationPreferenceKey = QStringLiteral("currencyInformation");
inline const QString conversionRateKey = QStringLiteral("conversionRate");
inline const QString timestampKey = QStringLiteral("timestamp");
// User default: the converter service's address ("http://host:port");
// empty or absent means no service is asked.
inline const QString currencyConverterServiceURLPreferenceKey = QStringLiteral("BKCurrencyConverterServiceURL");

inline const QString unitedStatesDollarCurrencyCode = QStringLiteral("USD");
inline const QString unknownPlaceholderCurrencyCode = QStringLiteral("???");
// The client id the converter service is asked with.
inline const QString fallbackConverterClientId = QStringLiteral("7d19c0ae4f62b835");

constexpr qint64 RateLifetimeSeconds = 259200;
constexpr qint64 ServiceRefetchIntervalSeconds = 43200;
constexpr double ServiceTimeoutSeconds = 10.0;

// ---- Price strings ---------------------------------------------------------

// The amount of `price`; `currencyCode` receives its currency ("???" when
// the symbol is unknown or missing). A "," or "." followed by exactly three
// digits groups them; the last one followed by any other number of digits
// is the decimal point ("12.5" is 12.5, "1.234" is 1234).
double valueAndCurrencyCode(const QString& price, QString* currencyCode = nullptr);
// The amount in US dollars; unchanged for "USD" or a currency without rate.
double valueInUnitedStatesDollars(const QString& price);
// The amount in the current locale's currency; the US-dollar amount when
// that is "USD" or has no rate.
double valueInLocalCurrency(const QString& price);
// valueInLocalCurrency() written in the current locale's currency format.
QString stringValueInPreferredDisplayCurrency(const QString& price);

// The currency code of a symbol or code, or an empty string: "CDN$" and
// the yen signs, every ISO code, and the symbol the current locale (as
// it was when first asked; resetForTesting() forgets it) writes for each
// common currency ("$" is USD in en_US and CAD in en_CA).
QString currencyCodeForSymbol(const QString& symbol);

// ---- Rates -----------------------------------------------------------------

std::optional<double> conversionRateForCurrencyCode(const QString& currencyCode);
// The rate (nullopt when none) and its timestamp (the distant past when
// none; the distant future for "USD").
std::optional<double> conversionRateAndTimestamp(QDateTime* timestamp, const QString& currencyCode);
bool isTimestampCurrentForCurrencyCode(const QString& currencyCode);
// Stores one rate; ignores a missing rate, timestamp or code and "USD".
void setConversionRate(std::optional<double> rate, const QDateTime& timestamp, const QString& currencyCode);

// ---- The converter service -------------------------------------------------

// The request asking `serviceBase` for the current rates.
HttpRequest converterServiceRequest(const QUrl& serviceBase, const QString& clientId, const QDateTime& now);
// Stores every rate of a service reply that is newer than the stored one;
// the number of rates read, or -1 when the reply is unreadable.
int storeRatesFromConverterServiceReply(const QByteArray& reply, const QDateTime& now);
// Asks the service once, on the calling thread, and stores the answer.
// False when no service is set or the request or its reply failed.
bool _refetchCurrentRatesFromConversionWidgetSource();

// ---- For tests -------------------------------------------------------------

// Waits until background refreshes have finished.
void waitForRateRefreshes();
// Forgets per-process state (symbol table, locale, registration of the
// bundled rates, time of the last service request) after waiting for
// background refreshes; `clock` replaces the system clock when set.
void resetForTesting(std::function<QDateTime()> clock = {});

}  // namespace BKCurrency
