#pragma once

#include "LibraryDocumentHelper.h"
#include "LookupRunner.h"
#include "Predicate.h"
#include "QUMediaDataFetcherHost.h"
#include "SortDescriptor.h"

#include <QList>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <memory>

class ManagedObject;
class QUAbstractAmazonAttributesHolderManagedObject;
class QUMedia;
class QUMediaDataFetcherManagedObject;
class ScannedCode;

// The document's helper for catalogue lookups. It makes the lookup jobs the
// rest of the application asks for, keeps refreshes of cached catalogue
// data from running too often, provides what the activity panel of pending
// and failed jobs shows, and is the lookup queue the library's jobs are
// scheduled on: its LookupRunner runs them (at most two at once, on worker
// threads) and applies their answers.
//
// Main thread only; the workers see copies of the jobs' values and report
// back through queued calls.
class LibraryDocumentAmazonHelper : public LibraryDocumentHelper, public QUMediaDataFetcherHost {
    Q_OBJECT

public:
    static constexpr int MaximumConcurrentOperations = LookupRunner::MaximumConcurrentOperations;
    // Not again within this many seconds of the last start.
    static constexpr int RefreshStartIntervalSeconds = 120;
    // Not again within these many seconds of the last finished lookup.
    static constexpr int PricesRefreshIntervalSeconds = 86400;
    static constexpr int OtherRefreshIntervalSeconds = 432000;

    explicit LibraryDocumentAmazonHelper(QObject* parent = nullptr);
    // Cancels the lookups and waits for the workers, which return at once.
    ~LibraryDocumentAmazonHelper() override;

    // Connecting to a document deletes the jobs an earlier run left in its
    // library; the document's services then offer this helper as the queue
    // of its jobs.
    void setLibraryDocument(LibraryDocument* document) override;
    void invalidate() override;

    // ---- Entry operations --------------------------------------------------

    // A job adding the item of a scanned or typed number onto `possibleShelves`:
    // keyed by the number's catalogue form when it has one, else by its
    // EAN-13 form. Null when the number has neither.
    QUMediaDataFetcherManagedObject* loadMediumFromScannedString(const QString& string, const QString& countryCode,
                                                                 const QList<ManagedObject*>& possibleShelves,
                                                                 bool showMedium);
    // The same for a code read once where it came in.
    QUMediaDataFetcherManagedObject* loadMediumFromScannedCode(const ScannedCode& code, const QString& countryCode,
                                                               const QList<ManagedObject*>& possibleShelves,
                                                               bool showMedium);
    // A job for an existing item (refresh or revert), keyed by its
    // catalogue number, its EAN or its title and creators.
    QUMediaDataFetcherManagedObject* mediaDataFetcherForMedium(QUMedia* medium, const QString& fetchKeyName,
                                                               const QString& fetchType, bool showMedium);
    // The same, showing the item when the answer comes.
    QUMediaDataFetcherManagedObject* mediaDataFetcherForMedium(QUMedia* medium, const QString& fetchKeyName,
                                                               const QString& fetchType) override;
    // A keyword search whose matches stay on the job.
    QUMediaDataFetcherManagedObject* findMediaMatchingKeywords(const QString& keywords, const QString& mediaType,
                                                               const QString& countryCode);
    // The throttled refresh of what the catalogue said about a product.
    QUMediaDataFetcherManagedObject*
    refreshAbstractAmazonAttributesHolder(QUAbstractAmazonAttributesHolderManagedObject* holder,
                                          const QString& fetchType) override;
    // Deletes every job that failed.
    void clearAllOperationsWithErrors();

    // ---- Queue ---------------------------------------------------------------

    LookupRunner& lookupRunner() { return runner_; }
    QThreadPool& lookupOperationQueue() { return runner_.queue(); }
    // The lookups queued or running.
    QList<std::shared_ptr<QUMediaDataFetcherOperation>> operations() const { return runner_.operations(); }
    // Cancels every lookup, queued or under way, and returns at once; the
    // jobs stay in the library (the next run deletes them).
    void cancelAllOperations();

    // For the activity panel: failed jobs first, then by scheduled date;
    // and the filter that keeps failed jobs only.
    static QList<SortDescriptor> mediaDataFetcherSortDescriptors();
    static Predicate errorsOnlyArrayControllerFilterPredicate();
    // The jobs of the document, in the panel's order.
    QList<QUMediaDataFetcherManagedObject*> mediaDataFetchers() const;

    // What the lookups talk to (tests replace the catalogue requests).
    void setOperationEnvironment(QUMediaDataFetcherOperation::Environment environment);
    // How the system's date and time settings are opened; by default the
    // first settings program found.
    void setDateAndTimeSettingsOpener(std::function<void()> opener) { dateAndTimeOpener_ = std::move(opener); }
    // How text is spoken; by default the document's speech.
    using Speaker = std::function<void(const QString& text, const QString& voiceName, double delaySeconds)>;
    void setSpeaker(Speaker speaker) { speaker_ = std::move(speaker); }

    // ---- QUMediaDataFetcherHost ---------------------------------------------
    void startMediaDataFetcher(QUMediaDataFetcherManagedObject* job) override;
    void stopMediaDataFetcher(QUMediaDataFetcherManagedObject* job) override;

    // ---- What the answers end in (through the document's services) --------
    void scanMediumOntoSelectedShelves(QUMedia* medium, const QList<ManagedObject*>& shelves);
    void selectMediumAndReadTitle(QUMedia* medium, bool readTitle);
    void speakString(const QString& text, const QString& voiceName, double delaySeconds);
    void startManualItemCreation(const QString& keywords);
    void openDateAndTimeSettings();

signals:
    // The queue got or lost a lookup.
    void operationsChanged();
    // The user wants to add the item by searching, starting from `keywords`.
    void manualItemCreationRequested(const QString& keywords);
    // Something is to be said aloud (when no speaker is set).
    void speakRequested(const QString& text, const QString& voiceName, double delaySeconds);

private:
    QUMediaDataFetcherManagedObject* newJob(const QString& fetchType) const;
    void deleteJobsLeftFromEarlierRun();

    LookupRunner runner_;
    std::function<void()> dateAndTimeOpener_;
    Speaker speaker_;
};
