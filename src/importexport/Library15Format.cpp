/*
 * Translates between medium types, item keys and the names used in the XML, and turns second
 * counts into dates. Two tables carry most of it: one pairs types with elements and is searched
 * from either side, the other pairs attributes with item keys. The attribute table is also the
 * last step of the reader's lookup, so a name added for writing can be read back without a second
 * entry. The tables are constant, and the lookups keep no state between calls.
 */
#include "Library15Format.h"

#include <QHash>
#include <QTimeZone>

#include <algorithm>
#include <cmath>

namespace {

// Searched by type and by element, first match first, so neither column may hold a value twice.
// "VideoGame" is the type whose element, "game", is not just its name in lower case.
const QList<QPair<QString, QString>> typesAndElements = {
    {QStringLiteral("Book"), QStringLiteral("book")},      {QStringLiteral("Movie"), QStringLiteral("movie")},
    {QStringLiteral("Music"), QStringLiteral("music")},    {QStringLiteral("Software"), QStringLiteral("software")},
    {QStringLiteral("VideoGame"), QStringLiteral("game")},
};

}  // namespace

namespace Library15Format {

const QDateTime& referenceDate()
{
    static const QDateTime date(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
    return date;
}

QDateTime dateFromReferenceSeconds(double seconds)
{
    // About 300,000 years either way.
    constexpr double limit = 1.0e13;
    // NaN would pass through std::clamp unchanged, and converting it to an integer is undefined.
    // Infinities also become the reference date here instead of being held to the limit.
    if (!std::isfinite(seconds))
        seconds = 0;
    // Clamping comes before the conversion: the limit times 1000 is 1.0e16, well inside a qint64.
    // A value of 1.5 adds 1500 ms, and -0.25 gives 23:59:59.750 on 31 December 2000.
    return referenceDate().addMSecs(qint64(std::round(std::clamp(seconds, -limit, limit) * 1000)));
}

QString elementForMediumType(const QString& type)
{
    for (const auto& [t, element] : typesAndElements) {
        if (t == type)
            return element;
    }
    return {};
}

// The comparison is case-sensitive: "game" gives "VideoGame", while "Game" gives an empty string.
QString mediumTypeForElement(const QString& element)
{
    for (const auto& [type, e] : typesAndElements) {
        if (e == element)
            return type;
    }
    return {};
}

QString creatorAttributeForMediumType(const QString& type)
{
    // Software and VideoGame share "developer", so the attribute alone does not tell the type. A
    // type not listed here yields an empty string.
    static const QHash<QString, QString> creators = {
        {QStringLiteral("Book"), QStringLiteral("author")},
        {QStringLiteral("Movie"), QStringLiteral("director")},
        {QStringLiteral("Music"), QStringLiteral("artist")},
        {QStringLiteral("Software"), QStringLiteral("developer")},
        {QStringLiteral("VideoGame"), QStringLiteral("developer")},
    };
    return creators.value(type);
}

const QList<QPair<QString, QString>>& writtenAttributes()
{
    // The XML names on the left must stay unique, because keyForReadAttribute stops at the first
    // match. Keys on the right do repeat: "read", "watched", "listened" and "played" all carry
    // "hasExperienced".
    static const QList<QPair<QString, QString>> attributes = {
        {"asin", "asin"},
        {"associatedURL", "associatedURL"},
        {"aspect", "formatSingularString"},
        {"boxHeightInInches", "boxHeightInInches"},
        {"boxLengthInInches", "boxLengthInInches"},
        {"boxWeightInPounds", "boxWeightInPounds"},
        {"boxWidthInInches", "boxWidthInInches"},
        {"condition", "conditionSingularString"},
        {"country", "countryCode"},
        {"currentValue", "currentValue"},
        {"edition", "editionsCompositeString"},
        {"features", "featuresCompositeString"},
        {"fullTitle", "title"},
        {"genre", "genresCompositeString"},
        {"hasExperienced", "hasExperienced"},
        {"language", "languagesCompositeString"},
        {"location", "locationSingularString"},
        {"mediacount", "numberOfMedia"},
        {"netrating", "netRating"},
        {"numberInSeries", "numberInSeries"},
        {"owner", "ownerSingularString"},
        {"paid", "buyPrice"},
        {"published", "publishDate"},
        {"publisher", "publishersCompositeString"},
        {"purchaseDate", "purchaseDate"},
        {"price", "price"},
        {"rare", "rare"},
        {"rating", "rating"},
        {"series", "seriesSingularString"},
        {"signed", "isSigned"},
        {"title", "title"},
        {"used", "used"},
        {"upc", "ean"},
        {"illustrator", "illustratorsCompositeString"},
        {"pages", "pages"},
        {"read", "hasExperienced"},
        {"stars", "actorsCompositeString"},
        {"minutes", "minutes"},
        {"mpaarating", "audienceRecommendedAgeSingularString"},
        {"theatricalDate", "theatricalDate"},
        {"watched", "hasExperienced"},
        {"conductor", "conductorsCompositeString"},
        {"listened", "hasExperienced"},
        {"tracklisting", "tracksCompositeString"},
        {"label", "publishersCompositeString"},
        {"esrbrating", "audienceRecommendedAgeSingularString"},
        {"key", "key"},
        {"platform", "platformsCompositeString"},
        {"played", "hasExperienced"},
        {"players", "maximumPlayers"},
    };
    return attributes;
}

// Tries the ignored names, then the meanings of files without a version, then the reader's own
// names, and last the written table. The order matters, since some names occur in more than one of
// these steps.
QString keyForReadAttribute(const QString& name, int fileVersion, bool* known)
{
    static const QStringList ignored = {QStringLiteral("tracks"),    QStringLiteral("scannednumber"),
                                        QStringLiteral("notowned"),  QStringLiteral("lastLookupTime"),
                                        QStringLiteral("status"),    QStringLiteral("error"),
                                        QStringLiteral("lookuptime")};
    // What only the reader knows: the older names of the same attributes
    // and the ones it treats itself ("uuid", "created", "players").
    static const QHash<QString, QString> readOnly = {
        {QStringLiteral("uuid"), QStringLiteral("uuid")},
        {QStringLiteral("created"), QStringLiteral("created")},
        {QStringLiteral("players"), QStringLiteral("players")},
        {QStringLiteral("author"), QStringLiteral("creatorsCompositeString")},
        {QStringLiteral("director"), QStringLiteral("creatorsCompositeString")},
        {QStringLiteral("artist"), QStringLiteral("creatorsCompositeString")},
        {QStringLiteral("developer"), QStringLiteral("creatorsCompositeString")},
    };
    // Set first so that the early returns below need not touch it: an ignored name returns an
    // empty key with `known` still true.
    if (known)
        *known = true;
    if (ignored.contains(name))
        return {};
    // Must precede the tables: "edition" is also a written attribute and would otherwise give
    // "editionsCompositeString". In files with a version, "format" matches nothing and is reported
    // as unknown.
    if (fileVersion == 0) {
        if (name == u"edition")
            return QStringLiteral("formatSingularString");
        if (name == u"format")
            return QStringLiteral("featuresCompositeString");
    }
    // Looked up before the written table because "players" is in both: reading gives "players",
    // where the written table would give "maximumPlayers".
    if (const auto it = readOnly.constFind(name); it != readOnly.constEnd())
        return it.value();
    for (const auto& [attribute, key] : writtenAttributes()) {
        if (attribute == name)
            return key;
    }
    if (known)
        *known = false;
    return {};
}

}  // namespace Library15Format
