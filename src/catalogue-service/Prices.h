#pragma once

#include <QJsonValue>
#include <QString>

namespace catalogue {

// A price as the catalogue reports it: the amount in the currency's
// smallest unit, the currency code and the text the country's store shows.
struct Price {
    qint64 amount = 0;
    QString currencyCode;
    QString formattedPrice;
    bool isValid() const { return !currencyCode.isEmpty(); }
};

class ExchangeRates;

// The price of an imported "listPrice" (a number in the currency's main
// unit, or a text formatted as the store shows it, both in the store's
// currency; or {"amount", "currency"}, an amount in any currency, which
// `rates` converts into the store's) for a country store. Invalid when
// the value is none of these, the country is unknown or no rate converts it.
Price priceForCountry(const QJsonValue& value, const QString& countryCode, ExchangeRates* rates = nullptr);

// `amount` (smallest unit) formatted as the country's store shows it:
// "$12.99", "CDN$ 12.99", "£12.99", "￥ 1,500", "EUR 12,99".
QString formattedPrice(qint64 amount, const QString& countryCode);

}  // namespace catalogue
