/*
 * Spells out once the strings under which values are stored in a catalogue item's QVariantMap, so
 * that the code filling the map and the code reading it agree. Table entries in
 * QUAmazonItemDictionary pair such a key with an XPath expression; the raw map built from them is
 * then processed into the final one. QVariantMap compares keys by exact, case-sensitive text, so a
 * changed spelling makes lookups miss without any error. As inline variables, the constants are
 * one object each across the whole program, and a static defined after the include in a source
 * file is initialized after them.
 */
#pragma once

#include <QString>

// Attribute keys of the catalogue-attributes holder (and of the cover image
// it points to) that a catalogue item dictionary fills, plus the few keys
// the dictionary carries only on its way to a cache entry.
namespace QUAmazonItemDictionaryKeys {

// Has no place in the raw dictionary's contract: the processing step works it out from the product
// group or binding, and an item without a known type yields no dictionary.
inline const QString TypeKey = QStringLiteral("type");
inline const QString TitleKey = QStringLiteral("title");
inline const QString SubtitleKey = QStringLiteral("subtitle");
// Identifiers have to stay text: an EAN may begin with 0 and an ISBN-10 may end in X, and a
// numeric value would lose both.
inline const QString AsinKey = QStringLiteral("asin");
inline const QString EanKey = QStringLiteral("ean");
inline const QString IsbnKey = QStringLiteral("isbn");
// Comes from the caller's argument, not from an XPath expression over the item.
inline const QString CountryCodeKey = QStringLiteral("countryCode");

// A list value is a single string with one entry per line, so two names arrive as "A\nB" and a
// reader has to split at line feeds.
inline const QString CreatorsCompositeStringKey = QStringLiteral("creatorsCompositeString");
inline const QString ActorsCompositeStringKey = QStringLiteral("actorsCompositeString");
inline const QString IllustratorsCompositeStringKey = QStringLiteral("illustratorsCompositeString");
inline const QString ComposersCompositeStringKey = QStringLiteral("composersCompositeString");
inline const QString ConductorsCompositeStringKey = QStringLiteral("conductorsCompositeString");
inline const QString ScreenwritersCompositeStringKey = QStringLiteral("screenwritersCompositeString");
inline const QString CinematographersCompositeStringKey = QStringLiteral("cinematographersCompositeString");
inline const QString PublishersCompositeStringKey = QStringLiteral("publishersCompositeString");
inline const QString EditionsCompositeStringKey = QStringLiteral("editionsCompositeString");
inline const QString FeaturesCompositeStringKey = QStringLiteral("featuresCompositeString");
inline const QString GenresCompositeStringKey = QStringLiteral("genresCompositeString");
inline const QString LanguagesCompositeStringKey = QStringLiteral("languagesCompositeString");
inline const QString PlatformsCompositeStringKey = QStringLiteral("platformsCompositeString");
inline const QString TracksCompositeStringKey = QStringLiteral("tracksCompositeString");

// A String entry wants exactly one node, whereas a Lines entry takes every node selected.
inline const QString FormatSingularStringKey = QStringLiteral("formatSingularString");
inline const QString SeriesSingularStringKey = QStringLiteral("seriesSingularString");
inline const QString ConditionSingularStringKey = QStringLiteral("conditionSingularString");
inline const QString AudienceRecommendedAgeSingularStringKey = QStringLiteral("audienceRecommendedAgeSingularString");

// A number the reply lacks leaves its key out of the raw dictionary, so test for the key before
// reading; QVariant's conversion would turn a missing value into 0.
inline const QString NumberInSeriesKey = QStringLiteral("numberInSeries");
inline const QString NumberOfMediaKey = QStringLiteral("numberOfMedia");
inline const QString PagesKey = QStringLiteral("pages");
inline const QString MinutesKey = QStringLiteral("minutes");
inline const QString MinimumPlayersKey = QStringLiteral("minimumPlayers");
inline const QString MaximumPlayersKey = QStringLiteral("maximumPlayers");
inline const QString TotalReviewsCountKey = QStringLiteral("totalReviewsCount");
inline const QString NetRatingKey = QStringLiteral("netRating");

// Dates may be given as a year or a year and month alone, but QDateTime cannot mark a missing
// month or day, so the stored value does not show how precise the source was.
inline const QString PublishDateKey = QStringLiteral("publishDate");
inline const QString TheatricalDateKey = QStringLiteral("theatricalDate");

inline const QString PriceKey = QStringLiteral("price");
inline const QString BuyPriceKey = QStringLiteral("buyPrice");
inline const QString CurrentValueKey = QStringLiteral("currentValue");

inline const QString LibraryOfCongressCallNumberKey = QStringLiteral("libraryOfCongressCallNumber");
inline const QString DeweyDecimalKey = QStringLiteral("deweyDecimal");

// The unit is part of the key, so a source in another unit needs a matching Entry::scale: 850
// hundredths of an inch times 0.01 gives 8.5.
inline const QString BoxWidthInInchesKey = QStringLiteral("boxWidthInInches");
inline const QString BoxLengthInInchesKey = QStringLiteral("boxLengthInInches");
inline const QString BoxHeightInInchesKey = QStringLiteral("boxHeightInInches");
inline const QString BoxWeightInPoundsKey = QStringLiteral("boxWeightInPounds");

// Keys of the cover image the dictionary describes.
inline const QString LargeImageURLKey = QStringLiteral("largeImageURL");
inline const QString MediumImageURLKey = QStringLiteral("mediumImageURL");
inline const QString SmallImageURLKey = QStringLiteral("smallImageURL");
inline const QString LargestImageWidthInPixelsKey = QStringLiteral("largestImageWidthInPixels");
inline const QString LargestImageHeightInPixelsKey = QStringLiteral("largestImageHeightInPixels");

// Read to decide the medium type; not attributes of the holder.
inline const QString ProductGroupKey = QStringLiteral("productGroup");
// Consulted when the product group does not settle the type.
inline const QString BindingKey = QStringLiteral("binding");

// Review lists: arrays of dictionaries (property-list values), one per
// review in reply order, with the record keys below.
inline const QString CustomerReviewsKey = QStringLiteral("customerReviews");
inline const QString EditorialReviewsKey = QStringLiteral("editorialReviews");

// Record keys begin with a capital, unlike the item keys. RecordField::key is a const char*, which
// cannot hold these QStrings directly, so the text given there must match these spellings exactly.
inline const QString ReviewCustomerIdKey = QStringLiteral("CustomerId");
inline const QString ReviewSummaryKey = QStringLiteral("Summary");
inline const QString ReviewContentKey = QStringLiteral("Content");
inline const QString ReviewRatingKey = QStringLiteral("Rating");
inline const QString ReviewSourceKey = QStringLiteral("Source");

}  // namespace QUAmazonItemDictionaryKeys
