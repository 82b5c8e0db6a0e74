#pragma once

#include "Error.h"
#include "FetchKind.h"
#include "Progress.h"
#include "QUAmazonMediaServerFetchOperation.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class QThreadPool;
class QUMediaDataFetcherOperation;

// The side of a lookup job that hears the outcome. The job implements it;
// the operation only calls it on the main thread, and only while the job
// is still attached (a deleted job detaches itself first).
class QUMediaDataFetcherOperationClient {
public:
    virtual ~QUMediaDataFetcherOperationClient() = default;
    virtual void fetchIsCompleteForOperation_MAIN_THREAD(QUMediaDataFetcherOperation* operation) = 0;
    // A keyword search's page of matches, ahead of the whole answer (which
    // still comes, with every item). By default ignored.
    virtual void pageOfItemsArrivedForOperation_MAIN_THREAD(QUMediaDataFetcherOperation* operation,
                                                            const QList<QVariantMap>& pageItems,
                                                            const QString& countryCode)
    {
        Q_UNUSED(operation);
        Q_UNUSED(pageItems);
        Q_UNUSED(countryCode);
    }
};

// The queued unit of work of one lookup job: decides in which order to try
// the catalogue countries, runs one catalogue request per country on the
// worker until one answers with items, and hands the outcome to its job on
// the main thread.
//
// It works on copies of the job's values and never touches a library
// object. Create it on the main thread (it is a QObject living there; its
// signals and the job's completion are delivered there through queued
// calls), keep it in a shared_ptr, and run it with enqueue() on a pool of
// at most two threads, or call main() yourself.
class QUMediaDataFetcherOperation : public QObject, public std::enable_shared_from_this<QUMediaDataFetcherOperation> {
    Q_OBJECT
public:
    // What the job asks for: plain values.
    struct Request {
        QString fetchType;
        QString fetchKeyName;
        QString fetchKeyValue;
        QString mediaType;  // empty for none
        QString countryCode;  // empty for every country in order of preference
    };

    // What the country order is decided from. Taken on the main thread when
    // the operation is made (currentEnvironment()); tests set their own.
    struct Preferences {
        // The user's chosen catalogue country (QUAmazonCountryCodePreferenceName), or empty.
        QString preferredCountryCode;
        // The two-letter country of the user's locale, any case ("US").
        QString localeCountryCode;
        // The user's languages in order of preference ("fr", "en-GB", ...).
        QStringList preferredLanguages;
    };
    static Preferences currentPreferences();

    // What the operation talks to. Unset members mean a real catalogue
    // request per country (with `fetchEnvironment` and `timeoutSeconds`).
    struct Environment {
        // Passed to every catalogue request (tests replace the sleep between retries).
        QUAmazonMediaServerFetchOperation::Environment fetchEnvironment;
        double timeoutSeconds = QUAmazonMediaServerFetchOperation::DefaultTimeoutSeconds;
        // Replaces the whole request of one country (tests).
        std::function<void(QUAmazonMediaServerFetchOperation& request)> runRequest;
    };

    // The job's values are copied; `client` is the job (may be null).
    static std::shared_ptr<QUMediaDataFetcherOperation>
    mediaDataFetcherOperationFromRequest(const Request& request, QUMediaDataFetcherOperationClient* client,
                                         const Preferences& preferences = currentPreferences());
    ~QUMediaDataFetcherOperation() override;

    // ---- The job's values (main thread) ------------------------------------
    QUMediaDataFetcherOperationClient* mediaDataFetcherManagedObject() const;
    // A job that is deleted sets null, so that a late answer is ignored.
    void setMediaDataFetcherManagedObject(QUMediaDataFetcherOperationClient* client);
    const QString& fetchType() const { return request_.fetchType; }
    const QString& fetchKeyName() const { return request_.fetchKeyName; }
    const QString& fetchKeyValue() const { return request_.fetchKeyValue; }
    const QString& mediaType() const { return request_.mediaType; }
    const QString& countryCode() const { return request_.countryCode; }
    // "uk" is stored as "gb". Only before the operation runs.
    void setCountryCode(const QString& countryCode);
    const Preferences& preferences() const { return preferences_; }
    void setEnvironment(Environment environment) { environment_ = std::move(environment); }

    // -4 for recommendations, -8 for keyword matches, 0 for the rest; the
    // pool runs higher priorities first.
    int queuePriority() const;
    static int queuePriorityForFetchType(const QString& fetchType);

    // The country being tried, as last told to the main thread; empty before.
    QString tryingCountryCode() const;
    // Its name in the current locale; empty when there is none.
    QString localizedTryingCountryName() const;

    // ---- The outcome (complete once the job has been told) -----------------
    QList<QVariantMap> fetchedItemsDictionaries() const;
    QString fetchedFromCountryCode() const;
    Error fetchingError() const;

    // ---- Running ------------------------------------------------------------
    // The countries in the order they are tried.
    QStringList _orderedAmazonXMLServerCountryCodesForFetch_OPERATION_THREAD() const;
    int _scoreForCountryCode(const QString& countryCode) const;

    // The lookup, on the calling thread (a worker). Catches everything:
    // whatever is thrown becomes the fetching error. Afterwards the
    // completion is posted to the main thread. Nothing happens when the
    // operation was cancelled before it started.
    void main();
    // Puts the operation on `pool` at its queue priority; the pool runs it
    // on one of its threads.
    static void enqueue(QThreadPool& pool, std::shared_ptr<QUMediaDataFetcherOperation> operation);

    // Called on the worker before the first request: the lookup blocks
    // there until the catalogue it asks is listening (an embedded service
    // may still be starting), so an early scan is not sent to hosts that
    // are not set yet. Empty (the default) waits for nothing. Only before
    // the operation runs.
    void setCatalogueReadyWait(std::function<void()> wait) { catalogueReadyWait_ = std::move(wait); }

    // Stops the operation at once: its request in flight or its wait
    // before a retry ends, and no further country is tried. A cancelled
    // operation never tells its job.
    void cancel();
    bool isCancelled() const { return cancelled_; }
    // The operation's cancellation token and progress (countries tried).
    const std::shared_ptr<Progress>& progress() const { return progress_; }
    bool isFinished() const { return finished_; }

    // Main thread: tells the job, unless it is gone or the operation was cancelled.
    void _fetchIsCompleteForOperation_MAIN_THREAD();

signals:
    void tryingCountryCodeChanged(const QString& countryCode);
    // Emitted on the main thread after the job has been told.
    void finished();

private:
    QUMediaDataFetcherOperation(const Request& request, QUMediaDataFetcherOperationClient* client,
                                const Preferences& preferences);
    void lookUp();
    void runRequest(QUAmazonMediaServerFetchOperation& request);
    void postToMainThread(std::function<void(QUMediaDataFetcherOperation&)> work);

    Request request_;
    Preferences preferences_;
    Environment environment_;
    QUMediaDataFetcherOperationClient* client_ = nullptr;
    std::function<void()> catalogueReadyWait_;

    mutable std::mutex mutex_;
    QString tryingCountryCode_;
    QList<QVariantMap> fetchedItemsDictionaries_;
    QString fetchedFromCountryCode_;
    Error fetchingError_;

    std::shared_ptr<Progress> progress_ = Progress::create();
    std::atomic<bool> cancelled_ = false;
    std::atomic<bool> finished_ = false;
};
