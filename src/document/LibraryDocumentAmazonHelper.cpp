/*
 * Creates lookup jobs as managed objects in the document's library and passes them to a runner
 * that carries them out. The entry methods for scanned codes, existing media, keywords and
 * refreshes share one path: newJob() inserts the object, the method fills in its key and country,
 * and scheduleOnAmazonHelper() queues it with this helper as host. Refreshes first go through a
 * throttle based on dates kept in a per-country cache entry. Jobs do not outlive a run: connecting
 * to a document deletes those still stored there. The remaining methods list and clear jobs, or
 * pass selection, speech and settings requests on to the document, a callback or a signal.
 */
#include "LibraryDocumentAmazonHelper.h"

#include "FetchRequest.h"
#include "LibraryDocument.h"
#include "LibraryMediaSelection.h"
#include "LibraryShelfSelection.h"
#include "ManagedObjectContext.h"
#include "ManagedObjectModel.h"
#include "PersistentStoreCoordinator.h"
#include "QUAmazonPerCountryCacheEntryManagedObject.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "QUMediaDataFetcherManagedObject.h"
#include "ScannedCode.h"
#include "UPCAndEANAndISBN.h"

#include "DocumentLogging.h"
#include <QCoreApplication>
#include <QDateTime>
#include <QProcess>
#include <QStandardPaths>

namespace {

// Attribute names read through valueForKey(). They are looked up as strings at run time, so a
// misspelt one is not caught by the compiler.
const QString AsinKey = QStringLiteral("asin");
const QString EanKey = QStringLiteral("ean");
const QString TitleKey = QStringLiteral("title");
const QString CreatorsKey = QStringLiteral("creatorsCompositeString");
const QString TypeKey = QStringLiteral("type");

// The pair of cache-entry dates a refresh of `fetchType` is throttled on:
// when one was last started, and when one last finished.
std::pair<QString, QString> throttleDateKeys(const QString& fetchType)
{
    // Basic attributes are throttled on the prices dates, which goes with the shorter prices
    // interval chosen in refreshAbstractAmazonAttributesHolder().
    if (fetchType == QUAmazonFetchTypeFetchBasicAttributes)
        return {QUAmazonPerCountryCacheEntryLastPricesStartLookupDateKey,
                QUAmazonPerCountryCacheEntryLastPricesLookupDateAttributeKey};
    if (fetchType == QUAmazonFetchTypeFetchRecommendations)
        return {QUAmazonPerCountryCacheEntryLastRecommendationsStartLookupDateKey,
                QUAmazonPerCountryCacheEntryLastRecommendationsLookupDateAttributeKey};
    if (fetchType == QUAmazonFetchTypeFetchReviews)
        return {QUAmazonPerCountryCacheEntryLastReviewsStartLookupDateKey,
                QUAmazonPerCountryCacheEntryLastReviewsLookupDateAttributeKey};
    if (fetchType == QUAmazonFetchTypeFetchSynopses)
        return {QUAmazonPerCountryCacheEntryLastSynopsesStartLookupDateKey,
                QUAmazonPerCountryCacheEntryLastSynopsesLookupDateAttributeKey};
    // Every fetch type not named above shares this general pair, so a refresh of one such type
    // also holds back the others for the same cache entry.
    return {QUAmazonPerCountryCacheEntryLastStartLookupDateKey, QUAmazonPerCountryCacheEntryLastLookupDateAttributeKey};
}

// Seconds from `date` to now; negative (never "recent") for no date.
qint64 secondsSince(const QVariant& date)
{
    // A null variant, or one that does not convert to a date, gives an invalid QDateTime and so
    // the -1 below.
    const QDateTime when = date.toDateTime();
    if (!when.isValid())
        return -1;
    // secsTo() allows for differing time zones. A date in the future also gives a negative number,
    // so a clock that was set back does not block refreshes.
    return when.secsTo(QDateTime::currentDateTimeUtc());
}

}  // namespace

LibraryDocumentAmazonHelper::LibraryDocumentAmazonHelper(QObject* parent) : LibraryDocumentHelper(parent)
{
    QUMediaDataFetcherManagedObject::registerDefaults();
    // One signal is connected straight to another, so listeners can watch the helper without
    // knowing the runner.
    connect(&runner_, &LookupRunner::operationsChanged, this, &LibraryDocumentAmazonHelper::operationsChanged);

    // The action's argument is ignored, as clearing applies to every failed job of the document.
    addAction(QStringLiteral("clearAllOperationsWithErrors:"),
              [this](const QVariant&) { clearAllOperationsWithErrors(); });
}

LibraryDocumentAmazonHelper::~LibraryDocumentAmazonHelper()
{
    // Cancelling has to come before the wait, otherwise waitForDone() could last as long as the
    // lookups themselves. The wait has to come before members are destroyed, because the workers
    // belong to runner_.
    runner_.cancelAll();
    runner_.waitForDone();
    // Inside a destructor this call resolves to this class's own invalidate(), not to an override
    // in a subclass.
    if (libraryDocument())
        invalidate();
}

void LibraryDocumentAmazonHelper::setLibraryDocument(LibraryDocument* document)
{
    // The base class goes first because deleteJobsLeftFromEarlierRun() reaches the library through
    // libraryDocument().
    LibraryDocumentHelper::setLibraryDocument(document);
    if (!document || !document->libraryManagedObjectContext())
        return;
    deleteJobsLeftFromEarlierRun();
}

void LibraryDocumentAmazonHelper::invalidate()
{
    // Lookups are cancelled before the base class does its part, so they are told to stop while
    // the helper still has its document.
    cancelAllOperations();
    LibraryDocumentHelper::invalidate();
}

void LibraryDocumentAmazonHelper::cancelAllOperations()
{
    runner_.cancelAll();
}

void LibraryDocumentAmazonHelper::deleteJobsLeftFromEarlierRun()
{
    QULibraryManagedObjectContext* context = libraryDocument()->libraryManagedObjectContext();
    // A library whose model has no such entity cannot hold jobs, and a fetch request for it would
    // name something unknown.
    if (!context->persistentStoreCoordinator()->managedObjectModel()->entityNamed(QUMediaDataFetcherEntityName))
        return;
    Error error;
    const QList<ManagedObject*> leftOver =
        context->executeFetchRequest(FetchRequest(QUMediaDataFetcherEntityName), &error);
    // A failed read is only logged. Opening the document goes on with whatever the fetch returned.
    if (error)
        qCWarning(lcDocument) << "The lookups of an earlier run could not be read:" << error.plainDescription();
    // Returning here avoids a save when there is nothing to delete.
    if (leftOver.isEmpty())
        return;
    for (ManagedObject* job : leftOver)
        context->deleteObject(job);
    // One save covers all the deletions.
    context->processPendingChangesAndSave();
}

// ---- Entry operations ----------------------------------------------------------

QUMediaDataFetcherManagedObject* LibraryDocumentAmazonHelper::newJob(const QString& fetchType) const
{
    // Null is returned without a document and also when the insertion yields nothing, so each
    // caller tests the result before filling in the job.
    if (!libraryDocument())
        return nullptr;
    QUMediaDataFetcherManagedObject* job =
        QUMediaDataFetcherManagedObject::insertNewMediaDataFetcher(libraryDocument()->libraryManagedObjectContext());
    if (job)
        job->setFetchType(fetchType);
    return job;
}

QUMediaDataFetcherManagedObject*
LibraryDocumentAmazonHelper::loadMediumFromScannedString(const QString& string, const QString& countryCode,
                                                         const QList<ManagedObject*>& possibleShelves, bool showMedium)
{
    return loadMediumFromScannedCode(ScannedCode::parse(string), countryCode, possibleShelves, showMedium);
}

QUMediaDataFetcherManagedObject*
LibraryDocumentAmazonHelper::loadMediumFromScannedCode(const ScannedCode& code, const QString& countryCode,
                                                       const QList<ManagedObject*>& possibleShelves, bool showMedium)
{
    QUMediaDataFetcherManagedObject* job = newJob(QUAmazonFetchTypeFetchScannedMedium);
    if (!job)
        return nullptr;
    job->setCountryCode(countryCode);
    job->setPossibleShelves(possibleShelves);
    job->setShowMedium(showMedium);
    // A code that is no valid product number leaves the job without a key:
    // it is deleted when scheduled, and nothing is looked up.
    if (!code.catalogueNumber().isEmpty()) {
        // The catalogue number wins when the code has both forms; the EAN-13 is used only when the
        // catalogue number is empty.
        job->setFetchKey(FetchKey::ASIN);
        job->setFetchKeyValue(code.catalogueNumber());
    } else if (!code.ean13().isEmpty()) {
        job->setFetchKey(FetchKey::EAN);
        job->setFetchKeyValue(code.ean13());
    }
    // The result of scheduling is returned instead of `job`, because a job without a key has been
    // deleted by then and the pointer must not be used again.
    return job->scheduleOnAmazonHelper(this);
}

QUMediaDataFetcherManagedObject* LibraryDocumentAmazonHelper::mediaDataFetcherForMedium(QUMedia* medium,
                                                                                        const QString& fetchKeyName,
                                                                                        const QString& fetchType,
                                                                                        bool showMedium)
{
    // newJob() inserts into the library's own context, so a medium from any other context is
    // refused and not tied to a job it does not share a context with.
    if (!medium || !libraryDocument()
        || medium->managedObjectContext() != libraryDocument()->libraryManagedObjectContext())
        return nullptr;
    QUMediaDataFetcherManagedObject* job = newJob(fetchType);
    if (!job)
        return nullptr;
    job->setFetchKeyName(fetchKeyName);
    job->setMediaType(medium->valueForKey(TypeKey).toString());
    job->setCountryCode(medium->countryCode());
    // The job refers to the medium by its UUID string and holds no pointer to it.
    job->setInitiatingMediumUUIDString(medium->uuidString());
    job->setShowMedium(showMedium);
    // The key stays empty for an unknown `fetchKeyName`, or when the medium lacks the attribute
    // asked for.
    QString key;
    if (fetchKeyName == QUAmazonFetchKeyNameASIN) {
        // The stored number is brought into catalogue form first, as it may have been entered in
        // another notation.
        key = UPCAndEANAndISBN::amazonStringForUnknownNumericIdentifierString(medium->valueForKey(AsinKey).toString());
    } else if (fetchKeyName == QUAmazonFetchKeyNameEAN) {
        key = UPCAndEANAndISBN::eanStringForUnknownNumericIdentifierString(medium->valueForKey(EanKey).toString());
    } else if (fetchKeyName == QUAmazonFetchKeyNameKeywords) {
        const QString title = medium->valueForKey(TitleKey).toString();
        const QString creators = medium->valueForKey(CreatorsKey).toString();
        // Title Dune with creators Frank Herbert gives the key Dune "Frank Herbert". With only one
        // of the two present that one is used alone, and with neither the key is empty. Both
        // values go through a single arg() call, so a title that contains %2 is left as it is.
        if (!title.isEmpty() && !creators.isEmpty())
            key = QStringLiteral("%1 \"%2\"").arg(title, creators);
        else
            key = title.isEmpty() ? creators : title;
    }
    job->setFetchKeyValue(key);
    return job->scheduleOnAmazonHelper(this);
}

QUMediaDataFetcherManagedObject* LibraryDocumentAmazonHelper::mediaDataFetcherForMedium(QUMedia* medium,
                                                                                        const QString& fetchKeyName,
                                                                                        const QString& fetchType)
{
    return mediaDataFetcherForMedium(medium, fetchKeyName, fetchType, true);
}

QUMediaDataFetcherManagedObject* LibraryDocumentAmazonHelper::findMediaMatchingKeywords(const QString& keywords,
                                                                                        const QString& mediaType,
                                                                                        const QString& countryCode)
{
    QUMediaDataFetcherManagedObject* job = newJob(QUAmazonFetchTypeFetchDisambiguatingMedia);
    if (!job)
        return nullptr;
    job->setFetchKeyName(QUAmazonFetchKeyNameKeywords);
    // The keywords are stored exactly as given, and no initiating medium is set, since the search
    // does not start from an existing item.
    job->setFetchKeyValue(keywords);
    job->setMediaType(mediaType);
    job->setCountryCode(countryCode);
    return job->scheduleOnAmazonHelper(this);
}

// Null can mean that the refresh was throttled as well as that no job could be made, so callers
// must not treat it as an error.
QUMediaDataFetcherManagedObject* LibraryDocumentAmazonHelper::refreshAbstractAmazonAttributesHolder(
    QUAbstractAmazonAttributesHolderManagedObject* holder, const QString& fetchType)
{
    if (!holder || !libraryDocument())
        return nullptr;
    ManagedObjectContext* context = holder->managedObjectContext();
    const QString asin =
        UPCAndEANAndISBN::amazonStringForUnknownNumericIdentifierString(holder->valueForKey(AsinKey).toString());
    const QString countryCode = holder->countryCode();

    QUAmazonPerCountryCacheEntryManagedObject* entry =
        QUAmazonPerCountryCacheEntryManagedObject::amazonPerCountryCacheForASIN(asin, countryCode, context, true,
                                                                                nullptr);
    // Without a cache entry there are no dates to compare, and the lookup is scheduled
    // unthrottled.
    if (entry) {
        const auto [startKey, doneKey] = throttleDateKeys(fetchType);
        // A start 45 seconds ago refuses the refresh, one 120 seconds ago lets it through. The -1
        // for a missing date fails the first test, so a product never looked up is not held back.
        const qint64 sinceStart = secondsSince(entry->startLookupDate(startKey));
        if (sinceStart >= 0 && sinceStart < RefreshStartIntervalSeconds)
            return nullptr;
        const qint64 sinceDone = secondsSince(entry->valueForKey(doneKey));
        // Prices wait one day (86400 seconds), everything else five days (432000). With a last
        // lookup two days ago, or 172800 seconds, prices are fetched again while reviews are
        // refused.
        const qint64 interval = fetchType == QUAmazonFetchTypeFetchBasicAttributes ? PricesRefreshIntervalSeconds
                                                                                   : OtherRefreshIntervalSeconds;
        if (sinceDone >= 0 && sinceDone < interval)
            return nullptr;
        // The start is recorded before the job is made, so a second call during the lookup is
        // turned away. The finish date is not touched here; it is a separate key.
        entry->setStartLookupDate(startKey, QDateTime::currentDateTimeUtc());
        // Only a QUMedia is linked to the entry, other holders are skipped. Comparing first avoids
        // marking the medium as changed when the link is already right.
        if (auto* medium = dynamic_cast<QUMedia*>(holder);
            medium && medium->toOne(QUMediaAmazonPerCountryCacheEntryRelationshipKey) != entry)
            medium->setToOne(entry, QUMediaAmazonPerCountryCacheEntryRelationshipKey);
    }

    QUMediaDataFetcherManagedObject* job = newJob(fetchType);
    if (!job)
        return nullptr;
    job->setCountryCode(countryCode);
    job->setFetchKeyName(QUAmazonFetchKeyNameASIN);
    job->setFetchKeyValue(asin);
    return job->scheduleOnAmazonHelper(this);
}

void LibraryDocumentAmazonHelper::clearAllOperationsWithErrors()
{
    if (!libraryDocument())
        return;
    QULibraryManagedObjectContext* context = libraryDocument()->libraryManagedObjectContext();
    bool deleted = false;
    // mediaDataFetchers() returns a separate list, so deleting objects from the context does not
    // disturb the loop.
    for (QUMediaDataFetcherManagedObject* job : mediaDataFetchers()) {
        if (job->fetchingError()) {
            context->deleteObject(job);
            deleted = true;
        }
    }
    // Saving is skipped when no job had failed.
    if (deleted)
        context->processPendingChangesAndSave();
}

// ---- Queue -------------------------------------------------------------------------

QList<SortDescriptor> LibraryDocumentAmazonHelper::mediaDataFetcherSortDescriptors()
{
    static const QList<SortDescriptor> descriptors = {
        SortDescriptor(QUMediaDataFetcherFetchingErrorCodeKeyPath, true),
        SortDescriptor(QUMediaDataFetcherScheduledDateAttributeKey, true),
    };
    return descriptors;
}

Predicate LibraryDocumentAmazonHelper::errorsOnlyArrayControllerFilterPredicate()
{
    // Comparing with a null variant keeps the jobs whose error is set, the same condition
    // clearAllOperationsWithErrors() tests in code.
    return Predicate::compare(QUMediaDataFetcherFetchingErrorKey, Predicate::Operator::NotEqualTo, QVariant());
}

QList<QUMediaDataFetcherManagedObject*> LibraryDocumentAmazonHelper::mediaDataFetchers() const
{
    QList<QUMediaDataFetcherManagedObject*> jobs;
    if (!libraryDocument())
        return jobs;
    QULibraryManagedObjectContext* context = libraryDocument()->libraryManagedObjectContext();
    if (!context->persistentStoreCoordinator()->managedObjectModel()->entityNamed(QUMediaDataFetcherEntityName))
        return jobs;
    FetchRequest request(QUMediaDataFetcherEntityName);
    request.setSortDescriptors(mediaDataFetcherSortDescriptors());
    // No error object is passed, so a failed fetch is not reported from here.
    for (ManagedObject* object : context->executeFetchRequest(request)) {
        // Jobs already deleted in the context are left out, so callers do not work on them or
        // delete them a second time.
        if (auto* job = dynamic_cast<QUMediaDataFetcherManagedObject*>(object); job && !job->isDeleted())
            jobs.append(job);
    }
    return jobs;
}

void LibraryDocumentAmazonHelper::setOperationEnvironment(QUMediaDataFetcherOperation::Environment environment)
{
    runner_.setOperationEnvironment(std::move(environment));
}

void LibraryDocumentAmazonHelper::startMediaDataFetcher(QUMediaDataFetcherManagedObject* job)
{
    // Together with stopMediaDataFetcher() this is the host interface through which a job gets to
    // the runner without knowing it.
    runner_.start(job);
}

void LibraryDocumentAmazonHelper::stopMediaDataFetcher(QUMediaDataFetcherManagedObject* job)
{
    runner_.stop(job);
}

// ---- Document services -----------------------------------------------------------

void LibraryDocumentAmazonHelper::scanMediumOntoSelectedShelves(QUMedia* medium, const QList<ManagedObject*>& shelves)
{
    if (!libraryDocument() || !medium)
        return;
    // The selection helper is looked up on each call, and without one the request is dropped
    // silently.
    if (LibraryShelfSelection* selection = libraryDocument()->helper<LibraryShelfSelection>())
        selection->scanMediumOntoSelectedShelves(medium, shelves);
}

void LibraryDocumentAmazonHelper::selectMediumAndReadTitle(QUMedia* medium, bool readTitle)
{
    if (libraryDocument() && medium)
        libraryDocument()->selectMedia({medium}, readTitle);
}

void LibraryDocumentAmazonHelper::speakString(const QString& text, const QString& voiceName, double delaySeconds)
{
    if (text.isEmpty())
        return;
    // A speaker that has been set replaces the signal; the text never goes to both.
    if (speaker_)
        speaker_(text, voiceName, delaySeconds);
    else
        emit speakRequested(text, voiceName, delaySeconds);
}

void LibraryDocumentAmazonHelper::startManualItemCreation(const QString& keywords)
{
    emit manualItemCreationRequested(keywords);
}

void LibraryDocumentAmazonHelper::openDateAndTimeSettings()
{
    // An opener that has been set replaces the search for a program entirely, even if it opens
    // nothing.
    if (dateAndTimeOpener_) {
        dateAndTimeOpener_();
        return;
    }
    // The desktops' own settings programs, each at its date and time page.
    const QList<QStringList> programs = {
        {QStringLiteral("gnome-control-center"), QStringLiteral("datetime")},
        {QStringLiteral("systemsettings"), QStringLiteral("kcm_clock")},
        {QStringLiteral("xfce4-datetime-settings")},
    };
    // The programs are tried in order until one is both installed and started; a failed start
    // moves on to the next.
    for (const QStringList& program : programs) {
        const QString path = QStandardPaths::findExecutable(program.first());
        // The first string is the program and mid(1) its arguments, an empty list for
        // xfce4-datetime-settings. Started detached, the settings window does not depend on this
        // process staying alive.
        if (!path.isEmpty() && QProcess::startDetached(path, program.mid(1)))
            return;
    }
    qCWarning(lcDocument) << "No program to set the date and time was found.";
}
