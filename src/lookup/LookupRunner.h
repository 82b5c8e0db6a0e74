#pragma once

#include "Error.h"
#include "ManagedObjectID.h"
#include "QUMediaDataFetcherOperation.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <QVariantMap>

#include <functional>
#include <memory>

class LibraryServices;
class ManagedObjectContext;
class QUMediaDataFetcherManagedObject;

// Runs the library's lookup jobs: makes each job's lookup operation, runs
// it on the lookup queue (at most two at once, on worker threads), keeps
// the job's running state and trying country up to date, and applies the
// answer to the library on the main thread. The document owns one and
// drives it through its lookup helper.
//
// Jobs are known by their object identifiers, so an answer for a job that
// was deleted or stopped meanwhile is simply dropped. Main thread only,
// apart from the operations' work on the queue.
class LookupRunner : public QObject, private QUMediaDataFetcherOperationClient {
    Q_OBJECT

public:
    static constexpr int MaximumConcurrentOperations = 2;

    explicit LookupRunner(QObject* parent = nullptr);
    // Cancels every lookup and waits for the workers, which return at once
    // when cancelled.
    ~LookupRunner() override;

    // Starts `job`'s lookup: the job is running until its answer has been
    // applied. A job already running is left alone.
    void start(QUMediaDataFetcherManagedObject* job);
    // Cancels `job`'s lookup, if any; its answer will be ignored.
    void stop(QUMediaDataFetcherManagedObject* job);
    // Cancels every lookup, queued or under way, and returns at once; the
    // jobs stay in the library as they are.
    void cancelAll();
    // Waits up to `msecs` for the workers to finish; true when they have.
    bool waitForDone(int msecs = -1);

    QThreadPool& queue() { return queue_; }
    // The lookups queued or running.
    QList<std::shared_ptr<QUMediaDataFetcherOperation>> operations() const { return operations_; }
    // What the lookups talk to (tests replace the catalogue requests).
    void setOperationEnvironment(QUMediaDataFetcherOperation::Environment environment);

    // Applies a lookup's outcome to `job` on the main thread: inserts,
    // updates or reverts items, refreshes cached catalogue data or stores
    // matches; the job then deletes itself, or stays with its error or its
    // matches. Everything it changes is saved once.
    // Adds the matches of one page of a keyword search to its job, after
    // those it has.
    static void appendMatches(QUMediaDataFetcherManagedObject* job, const QList<QVariantMap>& pageItems);

    static void fetchIsComplete(QUMediaDataFetcherManagedObject* job,
                                const QList<QVariantMap>& fetchedItemsDictionaries,
                                const QString& fetchedFromCountryCode, const Error& error);

    // Whether the clock alert has been shown since the program started;
    // tests reset it.
    static bool clockAlertWasShown();
    static void setClockAlertWasShown(bool shown);

signals:
    // The queue got or lost a lookup.
    void operationsChanged();
    // A running job moved on to another country.
    void tryingCountryChanged();
    // A keyword search's answer has been applied: its matches are on the
    // job; `error` says why there are none or not all (null when the
    // catalogue answered).
    void keywordSearchEnded(const ManagedObjectID& job, const Error& error);

private:
    void fetchIsCompleteForOperation_MAIN_THREAD(QUMediaDataFetcherOperation* operation) override;
    void pageOfItemsArrivedForOperation_MAIN_THREAD(QUMediaDataFetcherOperation* operation,
                                                    const QList<QVariantMap>& pageItems,
                                                    const QString& countryCode) override;
    void operationDidEnd(const std::shared_ptr<QUMediaDataFetcherOperation>& operation);
    QUMediaDataFetcherManagedObject* jobForOperation(const QUMediaDataFetcherOperation* operation) const;
    // The parts of fetchIsComplete (LookupRunnerAnswers.cpp).
    static void showClockAlertIfNeeded(QUMediaDataFetcherManagedObject* job, const Error& error);
    // Each returns what is left to do once the changes have been saved.
    static std::function<void()> applyOutcome(QUMediaDataFetcherManagedObject* job,
                                              const QList<QVariantMap>& fetchedItemsDictionaries,
                                              const QString& fetchedFromCountryCode, const Error& error);
    static std::function<void()> applyAnswer(QUMediaDataFetcherManagedObject* job,
                                             const QList<QVariantMap>& dictionaries, const QString& countryCode);

    struct Running {
        std::shared_ptr<QUMediaDataFetcherOperation> operation;
        QPointer<ManagedObjectContext> context;
    };

    QThreadPool queue_;
    QList<std::shared_ptr<QUMediaDataFetcherOperation>> operations_;
    QHash<ManagedObjectID, Running> running_;
    QUMediaDataFetcherOperation::Environment environment_;
    bool hasEnvironment_ = false;
};
