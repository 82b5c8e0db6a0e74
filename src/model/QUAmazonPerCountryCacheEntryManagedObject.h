#pragma once

#include "LibraryModel.h"
#include "QUAbstractAmazonAttributesHolderManagedObject.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class ManagedObjectContext;
class QUMedia;

inline const QString QUAmazonPerCountryCacheEntryEntityName = QStringLiteral("AmazonPerCountryCacheEntry");

// The item's side of its link to the catalogue's answer, and the entry's side.
inline const QString QUMediaAmazonPerCountryCacheEntryRelationshipKey = QStringLiteral("amazonPerCountryCacheEntry");
inline const QString QUAmazonPerCountryCacheEntryManagedObjectMediaRelationshipKey = QStringLiteral("media");
// The entry's catalogue texts and similar products; their side is
// "amazonPerCountryCacheEntry" (required: they go with their entry).
inline const QString QUAmazonPerCountryCacheEntryManagedObjectReviewsRelationshipKey = QStringLiteral("reviews");
inline const QString QUAmazonPerCountryCacheEntryManagedObjectSynopsesRelationshipKey = QStringLiteral("synopses");
inline const QString QUAmazonPerCountryCacheEntryManagedObjectRecommendationsRelationshipKey =
    QStringLiteral("recommendations");
inline const QString QUAmazonPerCountryCacheEntryOwnerRelationshipKey = QStringLiteral("amazonPerCountryCacheEntry");

// Stored attributes.
inline const QString QUAmazonPerCountryCacheEntryHasEverBeenFetchedAttributeKey = QStringLiteral("hasEverBeenFetched");
inline const QString QUAmazonPerCountryCacheEntryLastLookupDateAttributeKey = QStringLiteral("lastLookupDate");
inline const QString QUAmazonPerCountryCacheEntryLastPricesLookupDateAttributeKey =
    QStringLiteral("lastPricesLookupDate");
inline const QString QUAmazonPerCountryCacheEntryLastRecommendationsLookupDateAttributeKey =
    QStringLiteral("lastRecommendationsLookupDate");
inline const QString QUAmazonPerCountryCacheEntryLastReviewsLookupDateAttributeKey =
    QStringLiteral("lastReviewsLookupDate");
inline const QString QUAmazonPerCountryCacheEntryLastSynopsesLookupDateAttributeKey =
    QStringLiteral("lastSynopsesLookupDate");
// When a lookup of each kind was last started; never stored, forgotten
// when the entry turns into a fault.
inline const QString QUAmazonPerCountryCacheEntryLastStartLookupDateKey = QStringLiteral("lastStartLookupDate");
inline const QString QUAmazonPerCountryCacheEntryLastPricesStartLookupDateKey =
    QStringLiteral("lastPricesStartLookupDate");
inline const QString QUAmazonPerCountryCacheEntryLastRecommendationsStartLookupDateKey =
    QStringLiteral("lastRecommendationsStartLookupDate");
inline const QString QUAmazonPerCountryCacheEntryLastReviewsStartLookupDateKey =
    QStringLiteral("lastReviewsStartLookupDate");
inline const QString QUAmazonPerCountryCacheEntryLastSynopsesStartLookupDateKey =
    QStringLiteral("lastSynopsesStartLookupDate");

// What the online catalogue said about one product number in one country:
// its attributes, cover, reviews, synopses and similar products, and when
// each kind was last looked up. Every library item with that number and
// country points to it. Answers are merged into the entry and from the
// entry into its items without overwriting what the user changed.
//
// Main thread only.
class QUAmazonPerCountryCacheEntryManagedObject : public QUAbstractAmazonAttributesHolderManagedObject {
public:
    // How an item takes the entry's values.
    enum class UpdateType {
        // Later answers: a field changes only while the item still shows
        // the catalogue's previous value.
        LaterAnswer = 0,
        // The first answer for the entry: only empty fields are filled.
        FirstAnswer = 1,
        // Revert: the item takes every value of the entry.
        Revert = 3,
    };

    QUAmazonPerCountryCacheEntryManagedObject();
    ~QUAmazonPerCountryCacheEntryManagedObject() override;

    static QString classEntityName() { return QUAmazonPerCountryCacheEntryEntityName; }
    static LibraryModel::EntityClass entityClass();
    // Comes after the item, the rich-text entities and the recommendation:
    // adds both sides of its relationships to them.
    static void defineEntity(ManagedObjectModel& model);
    static void registerBehaviour(ManagedObjectModel& model);

    bool isAutomaticallyDeleted() const override { return true; }

    // ---- Finding and merging (class side) -----------------------------------

    // The entry for `asin` in `countryCode` (both compared without regard to
    // case). Null for an empty number or a country code that is not two
    // characters, when a fetch fails (the error is shown to the user), or
    // when there is none and `createIfNeeded` is false. Duplicate entries
    // are tolerated: the last one is used. A found or made entry takes
    // every item it should own; `isNew` says whether it was made.
    static QUAmazonPerCountryCacheEntryManagedObject*
    amazonPerCountryCacheForASIN(const QString& asin, const QString& countryCode, ManagedObjectContext* context,
                                 bool createIfNeeded, bool* isNew = nullptr);

    // Merges one catalogue item dictionary into the entry of its number and
    // country and into that entry's items; null for an empty dictionary.
    static QUAmazonPerCountryCacheEntryManagedObject*
    updateAllMediaMatchingASINInItemDictionary(const QVariantMap& itemDictionary, const QString& countryCode,
                                               ManagedObjectContext* context);

    // A new item of the user's library made from the dictionary, with undo
    // of its addition; null for an empty dictionary.
    static QUMedia* insertMediumWithItemDictionary(const QVariantMap& itemDictionary, const QString& countryCode,
                                                   ManagedObjectContext* context);

    // Merges the dictionary, then gives `medium` every value of its entry.
    // Returns the entry; null without an item.
    static QUAmazonPerCountryCacheEntryManagedObject* revertMedium(QUMedia* medium, const QVariantMap& itemDictionary,
                                                                   const QString& countryCode);

    // One new object of `entityName` per dictionary, in order ("order"
    // `firstOrder`, then one more each), with the dictionary's values for
    // that entity's attributes and a cover made of its cover values.
    static QList<ManagedObject*> setOfAbstractAmazonAttributesHolderManagedObjectsSubentityNamed(
        const QString& entityName, const QList<QVariantMap>& itemDictionaries, ManagedObjectContext* context,
        qsizetype firstOrder = 0);

    // ---- Merging (entry side) -----------------------------------------------

    void updateBasicAttributesFromItemDictionary(const QVariantMap& itemDictionary);
    void _updateBasicAttributesFromItemDictionary(const QVariantMap& itemDictionary, ManagedObject* newCoverImage);
    void updateReviewsFromItemDictionary(const QVariantMap& itemDictionary);
    void updateSynopsesFromItemDictionary(const QVariantMap& itemDictionary);
    void updateRecommendationsFromItemsDictionaries(const QList<QVariantMap>& itemDictionaries);

    // Copies the entry (with `dictionary` as the catalogue's new values and
    // `newCoverImage` as its new cover) into one item.
    void _updateMedium(QUMedia* medium, const QVariantMap& dictionary, ManagedObject* newCoverImage,
                       UpdateType updateType);
    // The items with the entry's number whose country is the entry's or none.
    QList<QUMedia*> _allMediaWeShouldOwn() const;

    // ---- Values -------------------------------------------------------------

    bool hasEverBeenFetched() const;
    QList<ManagedObject*> media() const;
    QList<ManagedObject*> reviews() const;
    QList<ManagedObject*> synopses() const;
    QList<ManagedObject*> recommendations() const;

    // The transient start dates, by their keys; invalid when unset.
    QDateTime startLookupDate(const QString& key) const { return startDates_.value(key); }
    void setStartLookupDate(const QString& key, const QDateTime& date);
    static const QStringList& startLookupDateKeys();

    QVariantMap attributeDictionary() const override;
    // Deletes the entry with its reviews, synopses and similar products.
    bool userRequestsDelete() override;
    void willTurnIntoFault() override;

private:
    // New "Review" or "Synopsis" objects from the list under `key`.
    void replaceTexts(const QVariantMap& itemDictionary, const QString& key, const QString& relationship,
                      const QString& textEntityName);
    void linkOwnedMedia();
    void replaceChildren(const QString& relationship, const QList<ManagedObject*>& children);

    QHash<QString, QDateTime> startDates_;
};
