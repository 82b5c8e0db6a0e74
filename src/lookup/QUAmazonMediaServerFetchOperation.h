#pragma once

#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include "CatalogueStores.h"
#include "Error.h"
#include "HttpRequest.h"
#include "HttpResult.h"
#include "Progress.h"

#include <functional>
#include <memory>
#include <optional>

class QImage;

// One catalogue request for one country (building, signing, fetching,
// paging). The country table, request URLs and web links it builds on are
// those of CatalogueStores, and the store flags are drawn here.
class QUAmazonMediaServerFetchOperation : public CatalogueStores {
public:
    // The named image "flag_<code>"; a null image when there is none.
    static QImage flagImageForCountryCode(const QString& countryCode);
    // The named image "loading_flag_<code>" when the application has one;
    // otherwise the flag with the "flag_loading" mark centred over it,
    // drawn once and kept under that name for the life of the process.
    // A null image when the country has no flag. Thread-safe.
    static QImage loadingFlagImageForCountryCode(const QString& countryCode);

    // ---- The operation ------------------------------------------------------

    QUAmazonMediaServerFetchOperation() = default;
    QUAmazonMediaServerFetchOperation(QString mediumType, QString fetchType, QString fetchKeyName,
                                      QString fetchKeyValue, QString countryCode);

    const QString& mediumType() const { return mediumType_; }
    const QString& fetchType() const { return fetchType_; }
    const QString& fetchKeyName() const { return fetchKeyName_; }
    const QString& fetchKeyValue() const { return fetchKeyValue_; }
    const QString& countryCode() const { return countryCode_; }
    const QString& searchIndexName() const { return searchIndexName_; }
    void setMediumType(const QString& value) { mediumType_ = value; }
    void setFetchType(const QString& value) { fetchType_ = value; }
    void setFetchKeyName(const QString& value) { fetchKeyName_ = value; }
    void setFetchKeyValue(const QString& value) { fetchKeyValue_ = value; }
    void setCountryCode(const QString& value) { countryCode_ = value; }

    // Builds the unsigned URL for `mediumType` from this operation's
    // properties and records the search index used.
    QString _URLStringForMediumType(const QString& mediumType);

    // ======== Fetching (QUAmazonMediaServerFetchOperation.cpp) ==============
    static constexpr double DefaultTimeoutSeconds = 15.0;
    static constexpr int MaximumPages = 6;
    static constexpr int MaximumAttempts = 5;

    // What the operation talks to; tests replace parts of it. Unset members
    // mean HttpClient::perform, a real sleep, the system clock and a
    // process-wide pseudo-random generator.
    struct Environment {
        std::function<HttpResult(const HttpRequest&)> perform;
        std::function<void(double seconds)> sleep;
        std::function<QDateTime()> now;
        std::function<quint32()> random;
    };
    void setEnvironment(Environment environment) { environment_ = std::move(environment); }
    // The job this request belongs to: cancelling it stops the request at
    // once, in a transfer or in the wait before a retry, with a cancelled
    // error. Optional; set before main().
    void setProgress(std::shared_ptr<Progress> progress) { progress_ = std::move(progress); }
    bool isCancelled() const { return progress_ && progress_->isCancelled(); }
    // The longest wait for the connection or for the next bytes of a reply.
    void setTimeoutSeconds(double seconds) { timeoutSeconds_ = seconds; }
    // Called on the working thread with the items of each page as soon as
    // that page has been read (pages without items are not told), so a
    // list of matches can grow while later pages are fetched. Optional.
    using PageHandler = std::function<void(const QList<QVariantMap>& pageItems)>;
    void setPageHandler(PageHandler handler) { pageHandler_ = std::move(handler); }
    double timeoutSeconds() const { return timeoutSeconds_; }

    static QUAmazonMediaServerFetchOperation amazonMediaServerFetchOperationWithMediumType(const QString& mediumType,
                                                                                           const QString& fetchType,
                                                                                           const QString& fetchKeyName,
                                                                                           const QString& fetchKeyValue,
                                                                                           const QString& countryCode);

    // Runs the request on the calling thread, blocking it through requests
    // and back-off sleeps. Afterwards fetchedItemsDictionaries() holds every
    // item accepted and error() the failure that ended the work, if any
    // (items of earlier pages stay). Never throws.
    void main();

    const QList<QVariantMap>& fetchedItemsDictionaries() const { return fetchedItemsDictionaries_; }
    const Error& error() const { return error_; }

    // No conversion from EAN to catalogue number exists: always null.
    static QString asinFromEAN(const QString& ean, const QString& countryCode);

private:
    void _downloadAndAppendXMLElementsForMediumType(const QString& mediumType);
    // One page: the decoded reply body, or an error.
    std::optional<QByteArray> fetchPage(const QString& signedURL);
    // Reads one page's reply; false when the work must stop.
    bool appendItemsOfReply(const QByteArray& body, const QString& signedURL, int* pages);
    void sleepBeforeRetry(int attempts);

    // Ends the work with the cancelled error when the job was cancelled.
    bool stopIfCancelled(const QString& url);

    Environment environment_;
    std::shared_ptr<Progress> progress_;
    PageHandler pageHandler_;
    double timeoutSeconds_ = DefaultTimeoutSeconds;
    QList<QVariantMap> fetchedItemsDictionaries_;
    Error error_;
    // ======== End of fetching ===============================================

private:
    QString mediumType_;
    QString fetchType_;
    QString fetchKeyName_;
    QString fetchKeyValue_;
    QString countryCode_;
    QString searchIndexName_;
};
