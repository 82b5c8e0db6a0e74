#include "LookupRunner.h"

#include "LibraryServices.h"
#include "LookupLogging.h"
#include "ManagedObjectContext.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMediaDataFetcherManagedObject.h"

LookupRunner::LookupRunner(QObject* parent) : QObject(parent)
{
    queue_.setMaxThreadCount(MaximumConcurrentOperations);
    // Lookups wait for the network, not the processor: keep the threads.
    queue_.setExpiryTimeout(-1);
}

LookupRunner::~LookupRunner()
{
    cancelAll();
    queue_.waitForDone();
}

void LookupRunner::setOperationEnvironment(QUMediaDataFetcherOperation::Environment environment)
{
    environment_ = std::move(environment);
    hasEnvironment_ = true;
}

void LookupRunner::start(QUMediaDataFetcherManagedObject* job)
{
    if (!job || job->isRunning() || job->objectID().isNull())
        return;
    const QUMediaDataFetcherOperation::Request request{job->fetchType(), job->fetchKeyName(), job->fetchKeyValue(),
                                                       job->mediaType(), job->countryCode()};
    std::shared_ptr<QUMediaDataFetcherOperation> operation =
        QUMediaDataFetcherOperation::mediaDataFetcherOperationFromRequest(request, this);
    if (hasEnvironment_)
        operation->setEnvironment(environment_);
    if (LibraryServices* services = job->libraryDocument()) {
        // The services outlive the queue's work: the document stops its
        // runner before it lets go of them.
        operation->setCatalogueReadyWait(
            [services, progress = operation->progress()] { services->waitUntilCatalogueIsReady(progress.get()); });
    }
    const ManagedObjectID id = job->objectID();
    running_.insert(id, Running{operation, job->managedObjectContext()});
    QUMediaDataFetcherOperation* raw = operation.get();
    // The operation lives on the main thread; its country updates are
    // delivered there and reach the job only while it is still this one's.
    connect(raw, &QUMediaDataFetcherOperation::tryingCountryCodeChanged, this, [this, raw](const QString& country) {
        if (QUMediaDataFetcherManagedObject* running = jobForOperation(raw)) {
            running->setTryingCountryCode(country);
            emit tryingCountryChanged();
        }
    });
    job->setRunning(true);

    operations_.append(operation);
    emit operationsChanged();
    queue_.start(
        [this, operation]() mutable {
            std::shared_ptr<QUMediaDataFetcherOperation> work = std::move(operation);
            work->main();
            // The reference goes back to the main thread with the news, so
            // the operation (a QObject living there) is never destroyed
            // here. The runner waits for its workers before it goes.
            QMetaObject::invokeMethod(
                this, [this, done = std::move(work)] { operationDidEnd(done); }, Qt::QueuedConnection);
        },
        operation->queuePriority());
}

void LookupRunner::stop(QUMediaDataFetcherManagedObject* job)
{
    if (!job)
        return;
    auto found = running_.find(job->objectID());
    if (found == running_.end())
        return;
    found->operation->setMediaDataFetcherManagedObject(nullptr);
    found->operation->cancel();
    running_.erase(found);
}

void LookupRunner::cancelAll()
{
    for (const std::shared_ptr<QUMediaDataFetcherOperation>& operation : std::as_const(operations_)) {
        operation->setMediaDataFetcherManagedObject(nullptr);
        operation->cancel();
    }
    queue_.clear();
    running_.clear();
}

bool LookupRunner::waitForDone(int msecs)
{
    return queue_.waitForDone(msecs);
}

void LookupRunner::operationDidEnd(const std::shared_ptr<QUMediaDataFetcherOperation>& operation)
{
    if (operations_.removeAll(operation) > 0)
        emit operationsChanged();
}

QUMediaDataFetcherManagedObject* LookupRunner::jobForOperation(const QUMediaDataFetcherOperation* operation) const
{
    for (auto it = running_.cbegin(); it != running_.cend(); ++it) {
        if (it->operation.get() != operation)
            continue;
        ManagedObject* object = it->context ? it->context->existingObjectWithID(it.key()) : nullptr;
        auto* job = dynamic_cast<QUMediaDataFetcherManagedObject*>(object);
        return job && !job->isDeleted() ? job : nullptr;
    }
    return nullptr;
}

void LookupRunner::pageOfItemsArrivedForOperation_MAIN_THREAD(QUMediaDataFetcherOperation* operation,
                                                              const QList<QVariantMap>& pageItems,
                                                              const QString& countryCode)
{
    Q_UNUSED(countryCode);
    if (QUMediaDataFetcherManagedObject* job = jobForOperation(operation))
        appendMatches(job, pageItems);
}

void LookupRunner::fetchIsCompleteForOperation_MAIN_THREAD(QUMediaDataFetcherOperation* operation)
{
    QUMediaDataFetcherManagedObject* job = jobForOperation(operation);
    for (auto it = running_.begin(); it != running_.end(); ++it) {
        if (it->operation.get() == operation) {
            running_.erase(it);
            break;
        }
    }
    if (!job)
        return;
    job->setRunning(false);
    const bool keywordSearch = job->fetchKind() == FetchKind::FetchDisambiguatingMedia;
    const ManagedObjectID id = job->objectID();
    fetchIsComplete(job, operation->fetchedItemsDictionaries(), operation->fetchedFromCountryCode(),
                    operation->fetchingError());
    // Whoever shows the matches hears how the search ended, also when it
    // found nothing or failed.
    if (keywordSearch)
        emit keywordSearchEnded(id, operation->fetchingError());
}
