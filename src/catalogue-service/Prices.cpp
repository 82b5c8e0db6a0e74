/*
 * Turns imported price values into amounts in a store's own currency, and amounts back into the
 * text that store shows. Both directions rest on one table of countries, which gives currency,
 * decimals and separators; a country outside it yields an empty text or an invalid price.
 * priceForCountry takes objects, numbers and texts: an object is converted to the store's currency
 * and then handled as a plain number.
 */
#include "Prices.h"

#include "BKCurrency.h"
#include "ExchangeRates.h"

#include <QJsonObject>

#include <algorithm>

namespace catalogue {

namespace {

struct CountryMoney {
    const char* country;
    const char* currency;
    const char* prefix;  // UTF-8
    int decimals;
    char decimalPoint;
    char groupSeparator;
};

const CountryMoney kMoney[] = {
    {"us", "USD", "$", 2, '.', ','},        {"ca", "CAD", "CDN$ ", 2, '.', ','},
    {"gb", "GBP", "\xC2\xA3", 2, '.', ','}, {"jp", "JPY", "\xEF\xBF\xA5 ", 0, '.', ','},
    {"de", "EUR", "EUR ", 2, ',', '.'},     {"fr", "EUR", "EUR ", 2, ',', '.'},
};

const CountryMoney* moneyFor(const QString& countryCode)
{
    // Both "uk" and "gb" reach the British row. The comparison is by case, so the code must arrive
    // in lower case.
    const QString code = countryCode == QLatin1String("uk") ? QStringLiteral("gb") : countryCode;
    for (const CountryMoney& money : kMoney) {
        if (code == QLatin1String(money.country))
            return &money;
    }
    return nullptr;
}

qint64 scale(int decimals)
{
    qint64 factor = 1;
    for (int i = 0; i < decimals; ++i)
        factor *= 10;
    return factor;
}

// The amount of a formatted price in the currency's smallest unit, read
// the way the application reads prices; -1 when there are no digits.
qint64 parseFormatted(const QString& text, int decimals)
{
    if (!std::any_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); }))
        return -1;
    const double value = BKCurrency::valueAndCurrencyCode(text);
    // Written as !(value >= 0) so that NaN is refused too. The upper bound keeps the scaled value,
    // at most 1e15 with two decimals, well inside qint64.
    if (!(value >= 0) || value > 1e13)
        return -1;
    // A yen price has no minor unit; ".5" is dropped.
    return decimals == 0 ? static_cast<qint64>(value) : qRound64(value * static_cast<double>(scale(decimals)));
}

}  // namespace

QString formattedPrice(qint64 amount, const QString& countryCode)
{
    const CountryMoney* money = moneyFor(countryCode);
    if (!money)
        return {};
    const qint64 factor = scale(money->decimals);
    const qint64 whole = amount / factor;
    const qint64 fraction = amount % factor;
    QString wholeText = QString::number(whole);
    // Works from the right so that the positions still to come stay valid: "1234567" becomes
    // "1234,567", then "1,234,567". Three digits or fewer start at 0 or below and get no
    // separator.
    for (qsizetype i = wholeText.size() - 3; i > 0; i -= 3)
        wholeText.insert(i, QLatin1Char(money->groupSeparator));
    QString text = QString::fromUtf8(money->prefix) + wholeText;
    // The fraction is padded to full width: 1205 cents splits into 12 and 5 and is shown as
    // "$12.05".
    if (money->decimals > 0)
        text += QLatin1Char(money->decimalPoint)
            + QStringLiteral("%1").arg(fraction, money->decimals, 10, QLatin1Char('0'));
    return text;
}

Price priceForCountry(const QJsonValue& value, const QString& countryCode, ExchangeRates* rates)
{
    const CountryMoney* money = moneyFor(countryCode);
    if (!money)
        return {};
    if (value.isObject()) {
        // An amount in a source's currency, written as the store writes its own.
        const QJsonObject object = value.toObject();
        // The default of -1 makes a missing or non-numeric amount fail the check below.
        const double amount = object.value(QStringLiteral("amount")).toDouble(-1);
        const QString currency = object.value(QStringLiteral("currency")).toString();
        if (!(amount >= 0) || currency.isEmpty())
            return {};
        std::optional<double> converted;
        if (currency == QLatin1String(money->currency))
            converted = amount;
        else if (rates)
            converted = rates->convert(amount, currency, QString::fromLatin1(money->currency));
        if (!converted || !(*converted >= 0) || *converted > 1e12)
            return {};
        // The amount is now in the store's currency, so this second call takes the number branch
        // and needs no rates.
        return priceForCountry(QJsonValue(*converted), countryCode);
    }
    Price price;
    if (value.isDouble()) {
        if (value.toDouble() < 0)
            return {};
        price.amount = qRound64(value.toDouble() * static_cast<double>(scale(money->decimals)));
        price.formattedPrice = formattedPrice(price.amount, countryCode);
    } else if (value.isString()) {
        price.amount = parseFormatted(value.toString(), money->decimals);
        if (price.amount < 0)
            return {};
        price.formattedPrice = value.toString().trimmed();
    } else {
        return {};
    }
    // isValid() looks only at this code, so it is set once the amount is accepted; a price of 0 is
    // therefore valid.
    price.currencyCode = QString::fromLatin1(money->currency);
    return price;
}

}  // namespace catalogue
