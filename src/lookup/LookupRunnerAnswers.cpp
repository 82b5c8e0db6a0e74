/*
 * Turns a finished lookup into changes of the library and of its job. fetchIsComplete opens a save
 * batch and calls applyOutcome, which either records a failure on the job or passes the
 * dictionaries to applyAnswer, where the job's fetch kind selects the insert, update, revert or
 * cache refresh. Work that must wait for the save travels back up as a function and runs once the
 * batch has closed. The job is deleted at the end unless it is a keyword search or keeps an error
 * to show.
 */
#include "LookupRunner.h"

#include "CatalogueStores.h"
#include "LibraryServices.h"
#include "LocalizedStrings.h"
#include "LookupLogging.h"
#include "ManagedObjectContext.h"
#include "QUAmazonPerCountryCacheEntryManagedObject.h"
#include "QUDisambiguationManagedObject.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "QUMediaDataFetcherHost.h"
#include "QUMediaDataFetcherManagedObject.h"
#include "SortDescriptor.h"
#include "UserDefaults.h"
#include "UserInterface.h"

#include <QDateTime>
#include <QPointer>
#include <QRandomGenerator>

// A lookup's outcome applied to the library, by what it was for.

namespace {

using CacheEntry = QUAmazonPerCountryCacheEntryManagedObject;

// Gives the listed keys one common instant. A null entry is accepted, so callers can pass on the
// result of an update without checking it.
void stampLookupDates(CacheEntry* entry, const QStringList& keys)
{
    if (!entry)
        return;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const QString& key : keys)
        entry->setValueForKey(now, key);
}

// Recommendations are left out because they come from a lookup of their own, which stamps their
// date when its answer is applied. The list is built once, on the first call.
const QStringList& everyLookupDateButRecommendations()
{
    static const QStringList keys = {
        QUAmazonPerCountryCacheEntryLastSynopsesLookupDateAttributeKey,
        QUAmazonPerCountryCacheEntryLastReviewsLookupDateAttributeKey,
        QUAmazonPerCountryCacheEntryLastPricesLookupDateAttributeKey,
        QUAmazonPerCountryCacheEntryLastLookupDateAttributeKey,
    };
    return keys;
}

// A new item whose title or creators hold one of these phrases earns a
// remark in another voice a few seconds after its title has been read.
struct Quip {
    const char* phrase;
    const char* remark;
    const char* voice;
};
// Order matters, as the first phrase found wins: the Guide by Douglas Adams matches two rows and
// earns "Don't panic.", not the remark about the fish.
constexpr Quip Quips[] = {
    {"hitchhiker's guide", "Don't panic.", "en-gb"},
    {"douglas adams", "So long, and thanks for all the fish.", "en-gb"},
    {"2001: a space odyssey", "I'm sorry, I'm afraid I can't do that.", "en-us"},
    {"star wars", "These aren't the droids you're looking for.", "en-us"},
};

void remarkOnNewMedium(const QUMedia* medium, LibraryServices* services)
{
    if (!services)
        return;
    // The line break keeps a phrase from matching across the end of the title and the start of the
    // creators.
    const QString text = medium->valueForKey(QStringLiteral("title")).toString() + QLatin1Char('\n')
        + medium->valueForKey(QStringLiteral("creatorsCompositeString")).toString();
    for (const Quip& quip : Quips) {
        if (text.contains(QLatin1String(quip.phrase), Qt::CaseInsensitive)) {
            // From 5 up to, but not including, 7 seconds.
            const double delay = 5.0 + QRandomGenerator::global()->bounded(2.0);
            services->speakString(QString::fromUtf8(quip.remark), QString::fromUtf8(quip.voice), delay);
            return;
        }
    }
}

// A refresh of the similar items after an item got new details.
void refreshRecommendations(LibraryServices* services, QUAbstractAmazonAttributesHolderManagedObject* holder)
{
    // Does nothing when the services, their host or the holder is missing, so callers may pass the
    // null result of an update that found nothing.
    QUMediaDataFetcherHost* host = services ? services->mediaDataFetcherHost() : nullptr;
    if (host && holder)
        host->refreshAbstractAmazonAttributesHolder(holder, QUAmazonFetchTypeFetchRecommendations);
}

// Lives as long as the process and belongs to no runner, so one alert serves every library opened
// in it.
bool clockAlertShown = false;

}  // namespace

bool LookupRunner::clockAlertWasShown()
{
    return clockAlertShown;
}

void LookupRunner::setClockAlertWasShown(bool shown)
{
    clockAlertShown = shown;
}

// Must run before the job is deleted, since it reads the job's keys and flags throughout. The
// returned function is empty except for a scanned medium that is to be shown.
std::function<void()> LookupRunner::applyAnswer(QUMediaDataFetcherManagedObject* job,
                                                const QList<QVariantMap>& dictionaries, const QString& countryCode)
{
    ManagedObjectContext* context = job->managedObjectContext();
    LibraryServices* services = job->libraryDocument();
    // Needs a list that is not empty, which applyOutcome checks before calling. Kinds that concern
    // one item use only this last dictionary; recommendations and keyword matches take the whole
    // list.
    const QVariantMap& dictionary = dictionaries.last();
    const FetchKind kind = job->fetchKind();
    const QDateTime now = QDateTime::currentDateTimeUtc();

    switch (kind) {
    case FetchKind::FetchScannedMedium: {
        QUMedia* medium = CacheEntry::insertMediumWithItemDictionary(dictionary, countryCode, context);
        if (!medium)
            return {};
        if (services)
            services->scanMediumOntoSelectedShelves(medium, job->possibleShelves());
        // An item found by its EAN keeps the code that was looked up, whatever the answer holds.
        if (job->fetchKey() == FetchKey::EAN)
            medium->setEan(job->fetchKeyValue());
        refreshRecommendations(services, medium);
        if (job->showMedium())
            medium->setCreationDateForBeamInEffectOnly(now);
        CacheEntry* entry = CacheEntry::amazonPerCountryCacheForASIN(
            medium->valueForKey(QStringLiteral("asin")).toString(), medium->countryCode(), context, false);
        stampLookupDates(entry, everyLookupDateButRecommendations());
        // Stamped as well, although the refresh requested above has yet to bring its answer.
        stampLookupDates(entry, {QUAmazonPerCountryCacheEntryLastRecommendationsLookupDateAttributeKey});
        // Shown once saved: selecting and reading out an item the store
        // does not have yet would show what a failed save loses.
        if (!job->showMedium() || !services)
            return {};
        // Captures the identifier and a guarded context instead of the medium itself: by the time
        // this runs, either may be gone. The item is looked up again and skipped if it no longer
        // exists.
        return [services, id = medium->objectID(), where = QPointer<ManagedObjectContext>(context)] {
            auto* shown = where ? dynamic_cast<QUMedia*>(where->existingObjectWithID(id)) : nullptr;
            if (!shown || shown->isDeleted())
                return;
            services->selectMediumAndReadTitle(shown, true);
            remarkOnNewMedium(shown, services);
        };
    }
    case FetchKind::RefreshExistingMedia: {
        CacheEntry* entry = CacheEntry::updateAllMediaMatchingASINInItemDictionary(dictionary, countryCode, context);
        stampLookupDates(entry, everyLookupDateButRecommendations());
        refreshRecommendations(services, entry);
        break;
    }
    case FetchKind::OverwriteSpecificMedium: {
        // The medium the user started from is found by its UUID. If it is gone, or was deleted
        // while the lookup ran, the answer updates the items with its ASIN instead of reverting
        // one.
        QUMedia* medium = nullptr;
        if (auto* library = qobject_cast<QULibraryManagedObjectContext*>(context);
            library && !job->initiatingMediumUUIDString().isEmpty())
            medium = library->managedObjectWithUUIDString<QUMedia>(job->initiatingMediumUUIDString());
        if (medium && medium->isDeleted())
            medium = nullptr;
        CacheEntry* entry = nullptr;
        if (medium) {
            entry = CacheEntry::revertMedium(medium, dictionary, countryCode);
            if (job->showMedium())
                medium->setCreationDateForBeamInEffectOnly(now);
        } else {
            entry = CacheEntry::updateAllMediaMatchingASINInItemDictionary(dictionary, countryCode, context);
        }
        stampLookupDates(entry, everyLookupDateButRecommendations());
        // Without a medium this does nothing, so the fallback above requests no recommendations.
        refreshRecommendations(services, medium);
        break;
    }
    case FetchKind::FetchBasicAttributes:
    case FetchKind::FetchReviews:
    case FetchKind::FetchSynopses:
    case FetchKind::FetchRecommendations: {
        // The entry is chosen by the country the job asked for, not by countryCode, which names
        // the one that answered.
        CacheEntry* entry =
            CacheEntry::amazonPerCountryCacheForASIN(job->fetchKeyValue(), job->countryCode(), context, true);
        if (!entry)
            return {};
        // Each branch stamps only the date of the part it has just stored, so the other parts of
        // the entry keep their age. Basic attributes count as the prices lookup.
        if (kind == FetchKind::FetchBasicAttributes) {
            entry->updateBasicAttributesFromItemDictionary(dictionary);
            stampLookupDates(entry, {QUAmazonPerCountryCacheEntryLastPricesLookupDateAttributeKey});
        } else if (kind == FetchKind::FetchReviews) {
            entry->updateReviewsFromItemDictionary(dictionary);
            stampLookupDates(entry, {QUAmazonPerCountryCacheEntryLastReviewsLookupDateAttributeKey});
        } else if (kind == FetchKind::FetchSynopses) {
            entry->updateSynopsesFromItemDictionary(dictionary);
            stampLookupDates(entry, {QUAmazonPerCountryCacheEntryLastSynopsesLookupDateAttributeKey});
        } else {
            entry->updateRecommendationsFromItemsDictionaries(dictionaries);
            stampLookupDates(entry, {QUAmazonPerCountryCacheEntryLastRecommendationsLookupDateAttributeKey});
        }
        break;
    }
    case FetchKind::FetchDisambiguatingMedia: {
        // The pages that came one by one are there already; the whole
        // answer adds only what they did not bring.
        const qsizetype shown = job->disambiguations().size();
        // Relies on the pages having been appended in the order of the whole answer: with 20
        // matches present and 30 dictionaries, mid(20) adds the last 10. When all have arrived
        // already, nothing is added.
        if (shown < dictionaries.size())
            appendMatches(job, dictionaries.mid(shown));
        break;
    }
    case FetchKind::Unknown:
        qCWarning(lcLookup).noquote() << QStringLiteral("unknown fetch type %1").arg(job->fetchType());
        break;
    }
    return {};
}

void LookupRunner::appendMatches(QUMediaDataFetcherManagedObject* job, const QList<QVariantMap>& pageItems)
{
    // Pages of every kind of lookup are passed to this method; the check of the kind keeps those
    // of a refresh or an add from becoming matches.
    if (!job || job->isDeleted() || !job->managedObjectContext() || pageItems.isEmpty()
        || job->fetchKind() != FetchKind::FetchDisambiguatingMedia)
        return;
    QList<ManagedObject*> matches = job->disambiguations();
    // The existing matches are put in order first, so that the new ones, added at the end, follow
    // them in the list written back to the job.
    SortDescriptor::sort(matches, {SortDescriptor(QUDisambiguationOrderAttributeKey, true)});
    matches += CacheEntry::setOfAbstractAmazonAttributesHolderManagedObjectsSubentityNamed(
        QUDisambiguationEntityName, pageItems, job->managedObjectContext(), matches.size());
    job->setDisambiguations(matches);
}

void LookupRunner::fetchIsComplete(QUMediaDataFetcherManagedObject* job,
                                   const QList<QVariantMap>& fetchedItemsDictionaries,
                                   const QString& fetchedFromCountryCode, const Error& error)
{
    if (!job || job->isDeleted() || !job->managedObjectContext())
        return;
    // Whatever the answer changes is written once, when it has been applied;
    // what shows the result to the user comes after that save.
    std::function<void()> afterSave;
    {
        auto* library = qobject_cast<QULibraryManagedObjectContext*>(job->managedObjectContext());
        // The batch ends with the inner braces, which must therefore stay: without them afterSave
        // would run while the batch is still open.
        QULibraryManagedObjectContext::SaveBatch batch(library);
        afterSave = applyOutcome(job, fetchedItemsDictionaries, fetchedFromCountryCode, error);
    }
    // The job may have been deleted by now, so the function must not touch it.
    if (afterSave)
        afterSave();
}

std::function<void()> LookupRunner::applyOutcome(QUMediaDataFetcherManagedObject* job,
                                                 const QList<QVariantMap>& fetchedItemsDictionaries,
                                                 const QString& fetchedFromCountryCode, const Error& error)
{
    QList<QVariantMap> dictionaries = fetchedItemsDictionaries;
    const FetchKind kind = job->fetchKind();
    // Cleared here too, since fetchIsComplete is public and can be called without the runner's own
    // completion handler.
    job->setRunning(false);

    // Refreshes change what is already there, so they apply only a whole
    // answer: items from the pages before a failure are not taken.
    if (error && FetchKinds::isRefresh(kind))
        dictionaries.clear();

    // An error that came along with items is passed over from here on: kinds other than refreshes
    // use the items they got, and the error is not stored on the job.
    if (dictionaries.isEmpty()) {
        showClockAlertIfNeeded(job, error);
        // Adds, refreshes and reverts the user asked for: a failure stays
        // in the activity panel.
        if (FetchKinds::failureIsShown(kind)) {
            Error failure = error;
            // Only an added item turns an empty answer without an error into a failure. Other
            // kinds that find nothing go on to the end, where their job is deleted quietly.
            if (!failure && kind == FetchKind::FetchScannedMedium)
                failure = Error::make(QUMediaDataFetcherLocalErrorDomain, 1, QULocalizedString("No results found."));
            if (failure) {
                job->setFetchingError(failure);
                // Said on standard error too, for whoever runs the application
                // from a terminal or a script.
                qCWarning(lcLookup).noquote()
                    << QStringLiteral("lookup failed: %1: %2").arg(job->title(), failure.localizedDescription());
                QUMediaDataFetcherManagedObject::registerDefaults();
                UserDefaults::standard().setBool(QUShowActivityPanelPreferenceName, true);
                // Leaves before the deletion below, because the job has to survive for its error
                // to be seen.
                return {};
            }
        }
    }
    std::function<void()> afterSave;
    if (!dictionaries.isEmpty())
        afterSave = applyAnswer(job, dictionaries, fetchedFromCountryCode);

    // Matches stay with their search, which the add-by-search sheet owns.
    if (kind != FetchKind::FetchDisambiguatingMedia)
        job->safelyDelete();
    return afterSave;
}

void LookupRunner::showClockAlertIfNeeded(QUMediaDataFetcherManagedObject* job, const Error& error)
{
    if (!error || clockAlertShown)
        return;
    const QVariant codes = error.userInfo().value(CatalogueStores::QUAmazonErrorCodesKey);
    // The codes may be a list or a single value. One that converts to a string but not to a list,
    // such as a number, becomes a list of one.
    QStringList list = codes.toStringList();
    if (list.isEmpty() && !codes.toString().isEmpty())
        list.append(codes.toString());
    if (!list.contains(CatalogueStores::QUAmazonErrorCodeRequestExpired))
        return;
    // Set before the alert opens, so a further failure handled while it waits for an answer does
    // not open a second one. It is set even when there is no user interface to show it.
    clockAlertShown = true;
    LibraryServices* services = job->libraryDocument();
    if (!services || !services->userInterface())
        return;
    const int choice = services->userInterface()->alert(
        UserInterface::AlertStyle::Warning, QULocalizedString("Check Your Mac's Clock"),
        QULocalizedString("Quindle Library can't fetch item descriptions from Amazon because your computer is "
                          "returning a very different time than expected. Please check your system preferences "
                          "and set your time automatically."),
        {QULocalizedString("Check Time"), QULocalizedString("Don't Check")});
    // The choice is an index into the button titles above, so 0 is "Check Time".
    if (choice == 0)
        services->openDateAndTimeSettings();
}
