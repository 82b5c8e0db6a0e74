/*
 * Runs one catalogue lookup on a worker thread by asking countries in order of preference until
 * one answers with items. main() calls lookUp(), which ranks the countries by score, runs a
 * request for each through runRequest() and keeps either the first items found or the earliest
 * error. The results and the country being tried are written by the worker and read through locked
 * getters, so they share one mutex. News for the job and the signals travel through
 * postToMainThread(), where the job pointer is used. Cancelling is checked between countries on
 * the worker and again when a posted call runs.
 */
#include "QUMediaDataFetcherOperation.h"

#include "LocalizedStrings.h"
#include "UPCAndEANAndISBN.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QLocale>
#include <QRegularExpression>
#include <QThreadPool>

#include <algorithm>
#include <exception>
#include <mutex>

namespace {

const QString QuindleLibraryErrorDomain = QUAmazonMediaServerFetchOperation::QuindleLibraryErrorDomain;

// The language part of a language tag: "en-GB" and "en_GB" read as "en".
QString primaryLanguage(const QString& tag)
{
    // Cuts at the first separator of either kind, so "zh-Hans-CN" gives "zh". A tag without one
    // leaves the index at -1 and is kept whole.
    const qsizetype end = tag.indexOf(QRegularExpression(QStringLiteral("[-_]")));
    return (end < 0 ? tag : tag.left(end)).toLower();
}

Error unexpectedFailure(const QString& reason)
{
    return Error::make(QuindleLibraryErrorDomain, 0,
                       LocalizedStrings::localizedString(QStringLiteral("The catalogue lookup failed unexpectedly.")),
                       reason);
}

}  // namespace

QUMediaDataFetcherOperation::Preferences QUMediaDataFetcherOperation::currentPreferences()
{
    Preferences preferences;
    preferences.preferredCountryCode = UserDefaults::standard().stringForKey(QUAmazonCountryCodePreferenceName);
    const QLocale locale;
    preferences.localeCountryCode = QLocale::territoryToCode(locale.territory());
    preferences.preferredLanguages = locale.uiLanguages();
    return preferences;
}

std::shared_ptr<QUMediaDataFetcherOperation> QUMediaDataFetcherOperation::mediaDataFetcherOperationFromRequest(
    const Request& request, QUMediaDataFetcherOperationClient* client, const Preferences& preferences)
{
    // The constructor is private, which rules out make_shared. Ownership by a shared_ptr is
    // required, because postToMainThread() calls shared_from_this().
    return std::shared_ptr<QUMediaDataFetcherOperation>(new QUMediaDataFetcherOperation(request, client, preferences));
}

QUMediaDataFetcherOperation::QUMediaDataFetcherOperation(const Request& request,
                                                         QUMediaDataFetcherOperationClient* client,
                                                         const Preferences& preferences)
    : request_(request), preferences_(preferences), client_(client)
{
    // The copied request still holds the code as the caller wrote it; going through the setter
    // turns "uk" into "gb".
    setCountryCode(request.countryCode);
}

QUMediaDataFetcherOperation::~QUMediaDataFetcherOperation() = default;

QUMediaDataFetcherOperationClient* QUMediaDataFetcherOperation::mediaDataFetcherManagedObject() const
{
    return client_;
}

void QUMediaDataFetcherOperation::setMediaDataFetcherManagedObject(QUMediaDataFetcherOperationClient* client)
{
    client_ = client;
}

void QUMediaDataFetcherOperation::cancel()
{
    // The flag is set before the token, so a request that the token ends finds the flag already
    // set when lookUp() reaches its next check.
    cancelled_ = true;
    progress_->cancel();
}

void QUMediaDataFetcherOperation::setCountryCode(const QString& countryCode)
{
    // The match is exact: "UK" in capitals is stored unchanged.
    request_.countryCode = countryCode == QLatin1String("uk") ? QStringLiteral("gb") : countryCode;
}

int QUMediaDataFetcherOperation::queuePriorityForFetchType(const QString& fetchType)
{
    return FetchKinds::queuePriority(FetchKinds::kindNamed(fetchType));
}

int QUMediaDataFetcherOperation::queuePriority() const
{
    return queuePriorityForFetchType(request_.fetchType);
}

QString QUMediaDataFetcherOperation::tryingCountryCode() const
{
    std::lock_guard lock(mutex_);
    return tryingCountryCode_;
}

QString QUMediaDataFetcherOperation::localizedTryingCountryName() const
{
    // Takes the code through the locking getter, so it must not be called with mutex_ held: the
    // mutex is not recursive.
    return QUAmazonMediaServerFetchOperation::localizedCountryName(tryingCountryCode());
}

QList<QVariantMap> QUMediaDataFetcherOperation::fetchedItemsDictionaries() const
{
    std::lock_guard lock(mutex_);
    return fetchedItemsDictionaries_;
}

QString QUMediaDataFetcherOperation::fetchedFromCountryCode() const
{
    std::lock_guard lock(mutex_);
    return fetchedFromCountryCode_;
}

Error QUMediaDataFetcherOperation::fetchingError() const
{
    std::lock_guard lock(mutex_);
    return fetchingError_;
}

// The tiers never overlap: 65536 for the chosen country, 4096 for the locale's, 256 for the one
// the barcode points to, 255 down to 1 for a language match and 0 otherwise. The first tier that
// fits decides; scores are not added up.
int QUMediaDataFetcherOperation::_scoreForCountryCode(const QString& countryCode) const
{
    if (!preferences_.preferredCountryCode.isEmpty() && preferences_.preferredCountryCode == countryCode)
        return 65536;
    // The locale names its country in capitals ("US"): compared without
    // regard to case, or the user's own country would never count.
    if (!preferences_.localeCountryCode.isEmpty()
        && preferences_.localeCountryCode.compare(countryCode, Qt::CaseInsensitive) == 0)
        return 4096;
    if (FetchKinds::keyNamed(request_.fetchKeyName) == FetchKey::EAN
        && UPCAndEANAndISBN::countryCodeForEANOrUPCString(request_.fetchKeyValue) == countryCode)
        return 256;
    const QString language = QUAmazonMediaServerFetchOperation::amazonLanguageInCountryCode(countryCode);
    // The cap keeps a language match above 0: the last index looked at is 254, which scores 1.
    // With the languages "fr" and "en-GB", a country whose language is "en" scores 255 - 1 = 254.
    const int count = int(std::min<qsizetype>(preferences_.preferredLanguages.size(), 255));
    for (int index = 0; index < count; ++index) {
        if (primaryLanguage(preferences_.preferredLanguages.at(index)) == language)
            return 255 - index;
    }
    return 0;
}

QStringList QUMediaDataFetcherOperation::_orderedAmazonXMLServerCountryCodesForFetch_OPERATION_THREAD() const
{
    // A known country is tried alone, with no fallback to others. An unavailable code is passed
    // over and the full ranking is used.
    if (!request_.countryCode.isEmpty()
        && QUAmazonMediaServerFetchOperation::isAvailableCountryCode(request_.countryCode))
        return {request_.countryCode};
    QStringList countries = QUAmazonMediaServerFetchOperation::availableAmazonISOCountryCodes();
    QList<std::pair<int, QString>> scored;
    for (const QString& country : countries)
        scored.append({_scoreForCountryCode(country), country});
    // Equal scores keep the table's order.
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto& left, const auto& right) { return left.first > right.first; });
    // With "fr" chosen and a "US" locale, "fr" (65536) comes first and "us" (4096) second,
    // provided both are available. Countries scoring 0 stay in the list, at its end.
    countries.clear();
    for (const auto& [score, country] : scored)
        countries.append(country);
    return countries;
}

void QUMediaDataFetcherOperation::postToMainThread(std::function<void(QUMediaDataFetcherOperation&)> work)
{
    QCoreApplication* application = QCoreApplication::instance();
    // Without an application object there is no event loop to post to, and the work is dropped.
    if (!application)
        return;
    // The call keeps the operation alive until it has run, so the
    // operation goes on the main thread when the job lets go of it last.
    QMetaObject::invokeMethod(
        application, [self = shared_from_this(), work = std::move(work)] { work(*self); }, Qt::QueuedConnection);
}

void QUMediaDataFetcherOperation::runRequest(QUAmazonMediaServerFetchOperation& request)
{
    // A replacement gets the bare request: the environment, timeout, progress token and page
    // handler below are not set on it.
    if (environment_.runRequest) {
        environment_.runRequest(request);
        return;
    }
    request.setEnvironment(environment_.fetchEnvironment);
    request.setTimeoutSeconds(environment_.timeoutSeconds);
    request.setProgress(progress_);
    // Matches are shown as they come: each page goes to the job at once.
    if (FetchKinds::kindNamed(request_.fetchType) == FetchKind::FetchDisambiguatingMedia) {
        const QString country = request.countryCode();
        request.setPageHandler([this, country](const QList<QVariantMap>& items) {
            postToMainThread([items, country](QUMediaDataFetcherOperation& operation) {
                // Tested when the call runs, not when it is posted: the job may have cancelled or
                // detached while the page was waiting in the queue.
                if (!operation.cancelled_ && operation.client_)
                    operation.client_->pageOfItemsArrivedForOperation_MAIN_THREAD(&operation, items, country);
            });
        });
    }
    request.main();
}

void QUMediaDataFetcherOperation::lookUp()
{
    if (catalogueReadyWait_ && !environment_.runRequest)
        catalogueReadyWait_();
    const QStringList countries = _orderedAmazonXMLServerCountryCodesForFetch_OPERATION_THREAD();
    progress_->setTotalUnitCount(countries.size());
    for (const QString& country : countries) {
        if (cancelled_)
            return;
        {
            // The lock covers just the assignment and is released before the request, so the
            // getters are not blocked while the network is busy.
            std::lock_guard lock(mutex_);
            tryingCountryCode_ = country;
        }
        postToMainThread(
            [country](QUMediaDataFetcherOperation& operation) { emit operation.tryingCountryCodeChanged(country); });

        QUAmazonMediaServerFetchOperation request =
            QUAmazonMediaServerFetchOperation::amazonMediaServerFetchOperationWithMediumType(
                request_.mediaType, request_.fetchType, request_.fetchKeyName, request_.fetchKeyValue, country);
        runRequest(request);

        // A country counts as done whether it gave items, failed or found nothing.
        progress_->addCompletedUnitCount();
        std::lock_guard lock(mutex_);
        // Items win over an error: a request that read one page and failed on the next still ends
        // the lookup as a success, and errors of earlier countries are cleared.
        if (!request.fetchedItemsDictionaries().isEmpty()) {
            fetchedItemsDictionaries_ = request.fetchedItemsDictionaries();
            fetchedFromCountryCode_ = country;
            fetchingError_ = Error();
            return;
        }
        // The first country that fails says why.
        if (fetchingError_.isNull()) {
            // An empty answer without an error leaves this null, so the next country overwrites
            // both fields. If the first finds nothing and the second and third fail, the second's
            // error and code remain. If none fails, the error stays null and the code is that of
            // the last country.
            fetchingError_ = request.error();
            fetchedFromCountryCode_ = country;
        }
    }
}

void QUMediaDataFetcherOperation::main()
{
    if (cancelled_)
        return;
    // Nothing leaves the worker: whatever is thrown is the lookup's error.
    try {
        lookUp();
    } catch (const Error& error) {
        // Unwinding has already released any lock taken in lookUp(), so locking again here cannot
        // deadlock. The thrown error replaces one kept from an earlier country.
        std::lock_guard lock(mutex_);
        fetchingError_ = error;
    } catch (const std::exception& exception) {
        std::lock_guard lock(mutex_);
        fetchingError_ = unexpectedFailure(QString::fromLocal8Bit(exception.what()));
    } catch (...) {
        std::lock_guard lock(mutex_);
        fetchingError_ = unexpectedFailure({});
    }
    // Set before the completion is posted, so the job already sees isFinished() as true when it is
    // told.
    finished_ = true;
    postToMainThread(
        [](QUMediaDataFetcherOperation& operation) { operation._fetchIsCompleteForOperation_MAIN_THREAD(); });
}

void QUMediaDataFetcherOperation::_fetchIsCompleteForOperation_MAIN_THREAD()
{
    // Cancelling may happen after the worker posted this call, so it is checked again here;
    // neither the job nor the signal's listeners then hear anything.
    if (cancelled_)
        return;
    if (client_)
        client_->fetchIsCompleteForOperation_MAIN_THREAD(this);
    emit finished();
}

void QUMediaDataFetcherOperation::enqueue(QThreadPool& pool, std::shared_ptr<QUMediaDataFetcherOperation> operation)
{
    if (!operation)
        return;
    // Read before the capture below moves the pointer out and leaves it null.
    const int priority = operation->queuePriority();
    pool.start(
        [operation = std::move(operation)]() mutable {
            // Moved out of the closure so that the pool's copy holds no reference when it is
            // destroyed on the worker.
            std::shared_ptr<QUMediaDataFetcherOperation> running = std::move(operation);
            running->main();
            // The worker hands its reference to the main thread, so that the
            // operation (a QObject living there) is never destroyed here.
            if (QCoreApplication* application = QCoreApplication::instance())
                QMetaObject::invokeMethod(
                    application, [keep = std::move(running)] {}, Qt::QueuedConnection);
        },
        priority);
}
