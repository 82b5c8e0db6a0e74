#pragma once

#include <QString>

// What a lookup is for (the answer's use) and what it is keyed by. Lookup
// jobs store them as the strings below, which stay stable in saved
// libraries; code compares the enums.
enum class FetchKind {
    Unknown,
    FetchScannedMedium,  // insert a new item
    RefreshExistingMedia,  // update every item with the catalogue number
    OverwriteSpecificMedium,  // overwrite the item the job was made for
    FetchDisambiguatingMedia,  // offer matches of a keyword search
    FetchBasicAttributes,  // refresh the cached attributes and prices
    FetchRecommendations,  // replace the cached similar items
    FetchReviews,  // replace the cached reviews
    FetchSynopses,  // replace the cached synopses
};

enum class FetchKey {
    Unknown,
    ASIN,  // a catalogue number or ISBN-10
    EAN,  // an EAN-13
    Keywords,  // search words
};

// The stored forms.
inline const QString QUAmazonFetchTypeFetchScannedMedium = QStringLiteral("fetchScannedMedium");
inline const QString QUAmazonFetchTypeRefreshExistingMedia = QStringLiteral("refreshExistingMedia");
inline const QString QUAmazonFetchTypeOverwriteSpecificMedium = QStringLiteral("overwriteSpecificMedium");
inline const QString QUAmazonFetchTypeFetchDisambiguatingMedia = QStringLiteral("fetchDisambiguatingMedia");
inline const QString QUAmazonFetchTypeFetchBasicAttributes = QStringLiteral("fetchBasicAttributes");
inline const QString QUAmazonFetchTypeFetchRecommendations = QStringLiteral("fetchRecommendedMedia");
inline const QString QUAmazonFetchTypeFetchReviews = QStringLiteral("fetchReviews");
inline const QString QUAmazonFetchTypeFetchSynopses = QStringLiteral("fetchSynopses");

inline const QString QUAmazonFetchKeyNameASIN = QStringLiteral("byASIN");
inline const QString QUAmazonFetchKeyNameEAN = QStringLiteral("byEAN");
inline const QString QUAmazonFetchKeyNameKeywords = QStringLiteral("byKeywords");

namespace FetchKinds {

// Stored form and back; Unknown for a string that names none (and its
// name is empty).
QString name(FetchKind kind);
FetchKind kindNamed(const QString& name);
QString name(FetchKey key);
FetchKey keyNamed(const QString& name);

// Refreshes change what is already there: they apply only a whole answer.
bool isRefresh(FetchKind kind);
// Adds, refreshes and reverts the user asked for: a failure stays in view.
bool failureIsShown(FetchKind kind);
// -4 for recommendations, -8 for keyword matches, 0 for the rest; queues
// run higher priorities first.
int queuePriority(FetchKind kind);

}  // namespace FetchKinds
