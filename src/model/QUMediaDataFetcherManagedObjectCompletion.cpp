/*
 * Writes a lookup's answer into the library. applyAnswer chooses a branch by the job's stored
 * fetch type, which inserts a medium, updates shared cache entries, overwrites one medium or
 * stores matches. The entry touched is stamped with lookup dates before the save. Follow-up work
 * such as shelving, fetching recommendations and speaking goes to the host and is skipped without
 * one. In the scan branch order matters: the medium is saved before it is selected and read aloud.
 */
#include "QUMediaDataFetcherManagedObject.h"

#include "ManagedObjectContext.h"
#include "QUAmazonPerCountryCacheEntryManagedObject.h"
#include "QUDisambiguationManagedObject.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "QUMediaDataFetcherHost.h"

#include <QDateTime>
#include <QDebug>
#include <QRandomGenerator>

// The answer applied to the library, by what it is for.

namespace {

using CacheEntry = QUAmazonPerCountryCacheEntryManagedObject;

// One time is taken for all keys, so dates stamped together are equal. A null entry is ignored,
// which lets callers pass a lookup's result unchecked.
void stampLookupDates(CacheEntry* entry, const QStringList& keys)
{
    if (!entry)
        return;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const QString& key : keys)
        entry->setValueForKey(now, key);
}

const QStringList& everyLookupDateButRecommendations()
{
    // Recommendations are left out because they come from a fetch of their own, whose branch in
    // applyAnswer stamps their date.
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
    // Compared as Latin-1, so keep phrases to plain ASCII; upper and lower case count as the same.
    const char* phrase;
    const char* remark;
    const char* voice;
};
// The order matters, as the first phrase found wins. "The Hitchhiker's Guide to the Galaxy" by
// Douglas Adams fits the first two rows but earns only "Don't panic."
constexpr Quip Quips[] = {
    {"hitchhiker's guide", "Don't panic.", "en-gb"},
    {"douglas adams", "So long, and thanks for all the fish.", "en-gb"},
    {"2001: a space odyssey", "I'm sorry, I'm afraid I can't do that.", "en-us"},
    {"star wars", "These aren't the droids you're looking for.", "en-us"},
};

void remarkOnNewMedium(const QUMedia* medium, QUMediaDataFetcherHost* host)
{
    if (!host)
        return;
    // The line break keeps a phrase from matching across the end of the title and the start of the
    // creators.
    const QString text = medium->valueForKey(QStringLiteral("title")).toString() + QLatin1Char('\n')
        + medium->valueForKey(QStringLiteral("creatorsCompositeString")).toString();
    for (const Quip& quip : Quips) {
        if (text.contains(QLatin1String(quip.phrase), Qt::CaseInsensitive)) {
            // bounded(2.0) gives 0 up to but not including 2, so the delay lies between 5 and just
            // under 7 seconds.
            const double delay = 5.0 + QRandomGenerator::global()->bounded(2.0);
            host->speakString(QString::fromUtf8(quip.remark), QString::fromUtf8(quip.voice), delay);
            return;
        }
    }
}

}  // namespace

void QUMediaDataFetcherManagedObject::applyAnswer(const QList<QVariantMap>& dictionaries, const QString& countryCode)
{
    ManagedObjectContext* context = managedObjectContext();
    QUMediaDataFetcherHost* theHost = host();
    // The list must hold at least one dictionary. Most branches read only this last one;
    // recommendations and matches use the whole list.
    const QVariantMap& dictionary = dictionaries.last();
    const QString type = fetchType();
    const QDateTime now = QDateTime::currentDateTimeUtc();

    if (type == QUAmazonFetchTypeFetchScannedMedium) {
        QUMedia* medium = CacheEntry::insertMediumWithItemDictionary(dictionary, countryCode, context);
        // Without a medium nothing is stamped, saved or shown.
        if (!medium)
            return;
        if (theHost)
            theHost->scanMediumOntoSelectedShelves(medium, possibleShelves());
        // Runs after the insertion, so the EAN that was looked up replaces one the answer may have
        // brought.
        if (fetchKeyName() == QUAmazonFetchKeyNameEAN)
            medium->setEan(fetchKeyValue());
        if (theHost)
            theHost->refreshAbstractAmazonAttributesHolder(medium, QUAmazonFetchTypeFetchRecommendations);
        if (showMedium())
            medium->setCreationDateForBeamInEffectOnly(now);
        CacheEntry* entry = CacheEntry::amazonPerCountryCacheForASIN(
            medium->valueForKey(QStringLiteral("asin")).toString(), medium->countryCode(), context, false);
        stampLookupDates(entry, everyLookupDateButRecommendations());
        // Set here without waiting for a recommendations answer, unlike in the refresh and
        // overwrite branches.
        stampLookupDates(entry, {QUAmazonPerCountryCacheEntryLastRecommendationsLookupDateAttributeKey});
        saveContext();
        if (showMedium() && theHost) {
            theHost->selectMediumAndReadTitle(medium, true);
            remarkOnNewMedium(medium, theHost);
        }
    } else if (type == QUAmazonFetchTypeRefreshExistingMedia) {
        CacheEntry* entry = CacheEntry::updateAllMediaMatchingASINInItemDictionary(dictionary, countryCode, context);
        stampLookupDates(entry, everyLookupDateButRecommendations());
        // The request is made for the entry, not for a medium, since several media may match this
        // answer.
        if (entry && theHost)
            theHost->refreshAbstractAmazonAttributesHolder(entry, QUAmazonFetchTypeFetchRecommendations);
        saveContext();
    } else if (type == QUAmazonFetchTypeOverwriteSpecificMedium) {
        QUMedia* medium = nullptr;
        // Only the library's context can find an item by its identifier. With another context or
        // no identifier, medium stays null.
        if (auto* library = qobject_cast<QULibraryManagedObjectContext*>(context);
            library && !initiatingMediumUUIDString().isEmpty())
            medium = library->managedObjectWithUUIDString<QUMedia>(initiatingMediumUUIDString());
        // An item deleted while the lookup ran counts as missing, so the answer goes to the
        // matching media below instead.
        if (medium && medium->isDeleted())
            medium = nullptr;
        CacheEntry* entry = nullptr;
        if (medium) {
            entry = CacheEntry::revertMedium(medium, dictionary, countryCode);
            if (showMedium())
                medium->setCreationDateForBeamInEffectOnly(now);
        } else {
            entry = CacheEntry::updateAllMediaMatchingASINInItemDictionary(dictionary, countryCode, context);
        }
        stampLookupDates(entry, everyLookupDateButRecommendations());
        if (medium && theHost)
            theHost->refreshAbstractAmazonAttributesHolder(medium, QUAmazonFetchTypeFetchRecommendations);
        saveContext();
    } else if (type == QUAmazonFetchTypeFetchBasicAttributes || type == QUAmazonFetchTypeFetchReviews
               || type == QUAmazonFetchTypeFetchSynopses || type == QUAmazonFetchTypeFetchRecommendations) {
        // Uses the job's own country, not the answer's, so the entry that was asked about is the
        // one filled. The parameter hides the method of the same name, hence this->.
        CacheEntry* entry = CacheEntry::amazonPerCountryCacheForASIN(fetchKeyValue(), this->countryCode(), context, true);
        if (!entry)
            return;
        if (type == QUAmazonFetchTypeFetchBasicAttributes) {
            entry->updateBasicAttributesFromItemDictionary(dictionary);
            stampLookupDates(entry, {QUAmazonPerCountryCacheEntryLastPricesLookupDateAttributeKey});
        } else if (type == QUAmazonFetchTypeFetchReviews) {
            entry->updateReviewsFromItemDictionary(dictionary);
            stampLookupDates(entry, {QUAmazonPerCountryCacheEntryLastReviewsLookupDateAttributeKey});
        } else if (type == QUAmazonFetchTypeFetchSynopses) {
            entry->updateSynopsesFromItemDictionary(dictionary);
            stampLookupDates(entry, {QUAmazonPerCountryCacheEntryLastSynopsesLookupDateAttributeKey});
        } else {
            // Takes the whole list, where the three branches above need one dictionary.
            entry->updateRecommendationsFromItemsDictionaries(dictionaries);
            stampLookupDates(entry, {QUAmazonPerCountryCacheEntryLastRecommendationsLookupDateAttributeKey});
        }
        saveContext();
    } else if (type == QUAmazonFetchTypeFetchDisambiguatingMedia) {
        if (!entity()->relationshipNamed(QUMediaDataFetcherDisambiguationsRelationshipKey))
            return;
        // The new matches replace those of an earlier answer. This branch does not call
        // saveContext itself.
        setToMany(CacheEntry::setOfAbstractAmazonAttributesHolderManagedObjectsSubentityNamed(
                      QUDisambiguationEntityName, dictionaries, context),
                  QUMediaDataFetcherDisambiguationsRelationshipKey);
    } else {
        // An unknown type changes nothing in the library and is only logged.
        qWarning().noquote() << QStringLiteral("unknown fetch type %1").arg(type);
    }
}
