#pragma once

#include "SharedProductDatabase.h"
#include "SourceHttp.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QMap>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace catalogue {

// The European Central Bank's reference rates (units of each currency per
// euro), fetched from its daily file at most once a day, kept in the
// service's database and used offline. They convert the prices the open
// catalogues give into each store's currency, and answer the application's
// currency converter requests (POST /dgw).
class ExchangeRates {
public:
    struct Rates {
        QDate date;
        QMap<QString, double> perEuro;  // "EUR" is 1
        bool isEmpty() const { return perEuro.isEmpty(); }
    };

    // After a failed attempt the file is asked for again after an hour.
    static constexpr qint64 RefreshIntervalSeconds = 24 * 3600;
    static constexpr qint64 RetryIntervalSeconds = 3600;

    // `store` keeps the rates (may be null: memory only); `ecb` is the
    // source, absent when it is off; `clock` tells the time (UTC).
    ExchangeRates(std::shared_ptr<SharedProductDatabase> store, std::optional<SourceHttp> ecb,
                  std::function<QDateTime()> clock = {});

    // The rates, fetched first when the last fetch is a day old. A fetch
    // that fails or brings an unreadable file leaves the rates as they were.
    Rates current();
    // `amount` of `from` in `to`; nullopt when a rate is missing.
    std::optional<double> convert(double amount, const QString& from, const QString& to);
    // The converter service's reply (see README.md): for every currency,
    // what one US dollar is worth in it, dated with the rates' day. Empty
    // when there are no rates.
    QByteArray converterReply();

    // The daily file: <Cube time="YYYY-MM-DD"> holding <Cube currency rate>.
    static std::optional<Rates> parseDailyFile(const QByteArray& xml, QString* problem);

private:
    bool refreshIfDue(const QDateTime& now);
    QDateTime now() const;

    std::shared_ptr<SharedProductDatabase> store_;
    std::optional<SourceHttp> ecb_;
    std::function<QDateTime()> clock_;
    std::mutex mutex_;
    Rates rates_;
    std::optional<QDateTime> lastAttempt_;
    bool lastAttemptFailed_ = false;
    bool loaded_ = false;
    bool refreshing_ = false;
};

}  // namespace catalogue
