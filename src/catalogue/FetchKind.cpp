/*
 * Translates lookup purposes and key types between their enums and the strings stored for them,
 * and answers policy questions about each purpose. Two constant tables pair enumerators with
 * strings, and the public functions search them linearly through two shared templates, one for
 * each direction. The tables never hold Unknown, so it maps to a null string and is the fallback
 * for unmatched text. Nothing here changes once the tables are built on first use.
 */
#include "FetchKind.h"

#include <array>
#include <utility>

namespace {

// A new kind needs both a row and a larger array size. Raising the size alone leaves a null
// pointer in the last entry, which the lookups would dereference. The stored text need not echo
// the enumerator: FetchRecommendations is stored as "fetchRecommendedMedia".
const std::array<std::pair<FetchKind, const QString*>, 8>& kindNames()
{
    static const std::array<std::pair<FetchKind, const QString*>, 8> names = {{
        {FetchKind::FetchScannedMedium, &QUAmazonFetchTypeFetchScannedMedium},
        {FetchKind::RefreshExistingMedia, &QUAmazonFetchTypeRefreshExistingMedia},
        {FetchKind::OverwriteSpecificMedium, &QUAmazonFetchTypeOverwriteSpecificMedium},
        {FetchKind::FetchDisambiguatingMedia, &QUAmazonFetchTypeFetchDisambiguatingMedia},
        {FetchKind::FetchBasicAttributes, &QUAmazonFetchTypeFetchBasicAttributes},
        {FetchKind::FetchRecommendations, &QUAmazonFetchTypeFetchRecommendations},
        {FetchKind::FetchReviews, &QUAmazonFetchTypeFetchReviews},
        {FetchKind::FetchSynopses, &QUAmazonFetchTypeFetchSynopses},
    }};
    return names;
}

const std::array<std::pair<FetchKey, const QString*>, 3>& keyNames()
{
    static const std::array<std::pair<FetchKey, const QString*>, 3> names = {{
        {FetchKey::ASIN, &QUAmazonFetchKeyNameASIN},
        {FetchKey::EAN, &QUAmazonFetchKeyNameEAN},
        {FetchKey::Keywords, &QUAmazonFetchKeyNameKeywords},
    }};
    return names;
}

template <class Table, class Value>
QString nameIn(const Table& table, Value value)
{
    for (const auto& [candidate, name] : table) {
        if (candidate == value)
            return *name;
    }
    return {};
}

template <class Table, class Value>
Value valueIn(const Table& table, const QString& name, Value unknown)
{
    for (const auto& [candidate, candidateName] : table) {
        if (*candidateName == name)
            return candidate;
    }
    return unknown;
}

}  // namespace

namespace FetchKinds {

QString name(FetchKind kind)
{
    return nameIn(kindNames(), kind);
}

FetchKind kindNamed(const QString& name)
{
    return valueIn(kindNames(), name, FetchKind::Unknown);
}

QString name(FetchKey key)
{
    return nameIn(keyNames(), key);
}

FetchKey keyNamed(const QString& name)
{
    return valueIn(keyNames(), name, FetchKey::Unknown);
}

bool isRefresh(FetchKind kind)
{
    switch (kind) {
    case FetchKind::RefreshExistingMedia:
    case FetchKind::OverwriteSpecificMedium:
    case FetchKind::FetchBasicAttributes:
    case FetchKind::FetchReviews:
    case FetchKind::FetchSynopses:
    case FetchKind::FetchRecommendations:
        return true;
    // Scanned items, keyword matches and Unknown land here, as would any kind added without a case
    // of its own.
    default:
        return false;
    }
}

bool failureIsShown(FetchKind kind)
{
    return kind == FetchKind::FetchScannedMedium || kind == FetchKind::RefreshExistingMedia
        || kind == FetchKind::OverwriteSpecificMedium;
}

int queuePriority(FetchKind kind)
{
    if (kind == FetchKind::FetchRecommendations)
        return -4;
    if (kind == FetchKind::FetchDisambiguatingMedia)
        return -8;
    return 0;
}

}  // namespace FetchKinds
