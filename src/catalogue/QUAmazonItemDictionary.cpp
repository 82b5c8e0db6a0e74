/*
 * Turns one catalogue item element into a flat map of values. A table pairs each key with an XPath
 * expression and a value kind; the raw step evaluates every row against the item and stores what
 * can be read, and the processing step then works out the medium type and tidies the features. An
 * item whose type cannot be determined yields no dictionary at all. Expressions are written
 * without namespace prefixes, which relies on LookupXml having removed the namespaces while
 * parsing. The tables are built once, on first use, and are read-only from then on.
 */
#include "QUAmazonItemDictionary.h"

#include "QUAmazonItemDictionaryKeys.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QLocale>
#include <QSet>
#include <QStringList>
#include <QTimeZone>

#include <cmath>

namespace K = QUAmazonItemDictionaryKeys;
using Kind = QUAmazonItemDictionary::ValueKind;

namespace {

// Creator roles that have a list of their own; every other role counts
// among the creators.
#define QU_OWN_LIST_ROLES                                                                                              \
    "@Role='Actor' or @Role='Illustrator' or @Role='Composer' or @Role='Conductor' or @Role='Screenwriter' "           \
    "or @Role='Writer' or @Role='Cinematographer' or @Role='Director of Photography'"

// Every expression is relative to the item element. A Creator whose role has its own list is kept
// out of the creators by the shared role macro; one with no Role attribute still counts as a
// creator, since none of the comparisons match. When another role gets a list of its own, add it
// to the macro as well, or its people will appear in both lists.
QList<QUAmazonItemDictionary::Entry> makeTable()
{
    using Entry = QUAmazonItemDictionary::Entry;
    // Rows of a single-value kind must select at most one node, because singleValue() discards a
    // result with several. That is why the number of media ends in [1], taking the first match in
    // document order, and why the release date is selected only without a publication date. The
    // subtitle of "Title (Widescreen Edition)" is "Widescreen Edition"; without brackets it is
    // empty and the key is left out. Package sizes match only the units named in the expression: a
    // width of 850 hundredths, times 0.01, gives 8.5 inches.
    return {
        Entry{K::AsinKey, "./ASIN", Kind::String},
        Entry{K::TitleKey, "./ItemAttributes/Title", Kind::String},
        // The edition or cut the catalogue puts in brackets after the title.
        Entry{K::SubtitleKey, "substring-before(substring-after(./ItemAttributes/Title, '('), ')')", Kind::String},
        Entry{K::EanKey, "./ItemAttributes/EAN", Kind::String},
        Entry{K::IsbnKey, "./ItemAttributes/ISBN", Kind::String},
        Entry{K::ProductGroupKey, "./ItemAttributes/ProductGroup", Kind::String},
        Entry{K::BindingKey, "./ItemAttributes/Binding", Kind::String},

        Entry{K::CreatorsCompositeStringKey,
              "./ItemAttributes/Author | ./ItemAttributes/Artist | ./ItemAttributes/Director"
              " | ./ItemAttributes/Creator[not(" QU_OWN_LIST_ROLES ")]",
              Kind::Lines},
        Entry{K::ActorsCompositeStringKey, "./ItemAttributes/Actor | ./ItemAttributes/Creator[@Role='Actor']",
              Kind::Lines},
        Entry{K::IllustratorsCompositeStringKey, "./ItemAttributes/Creator[@Role='Illustrator']", Kind::Lines},
        Entry{K::ComposersCompositeStringKey, "./ItemAttributes/Creator[@Role='Composer']", Kind::Lines},
        Entry{K::ConductorsCompositeStringKey, "./ItemAttributes/Creator[@Role='Conductor']", Kind::Lines},
        Entry{K::ScreenwritersCompositeStringKey, "./ItemAttributes/Creator[@Role='Screenwriter' or @Role='Writer']",
              Kind::Lines},
        Entry{K::CinematographersCompositeStringKey,
              "./ItemAttributes/Creator[@Role='Cinematographer' or @Role='Director of Photography']", Kind::Lines},
        Entry{K::PublishersCompositeStringKey,
              "./ItemAttributes/Publisher | ./ItemAttributes/Label | ./ItemAttributes/Studio"
              " | ./ItemAttributes/Manufacturer",
              Kind::Lines},
        Entry{K::EditionsCompositeStringKey, "./ItemAttributes/Edition", Kind::Lines},
        Entry{K::FeaturesCompositeStringKey, "./ItemAttributes/Feature", Kind::Lines},
        Entry{K::GenresCompositeStringKey, "./ItemAttributes/Genre", Kind::Lines},
        Entry{K::LanguagesCompositeStringKey, "./ItemAttributes/Languages/Language/Name", Kind::Lines},
        Entry{K::PlatformsCompositeStringKey, "./ItemAttributes/Platform | ./ItemAttributes/HardwarePlatform",
              Kind::Lines},
        Entry{K::TracksCompositeStringKey, "./Tracks/Disc/Track", Kind::Lines},

        Entry{K::FormatSingularStringKey, "./ItemAttributes/Binding", Kind::String},
        Entry{K::SeriesSingularStringKey, "./ItemAttributes/Series", Kind::String},
        Entry{K::AudienceRecommendedAgeSingularStringKey, "./ItemAttributes/AudienceRating", Kind::String},

        Entry{K::NumberInSeriesKey, "./ItemAttributes/NumberInSeries", Kind::Integer},
        Entry{K::MinimumPlayersKey, "./ItemAttributes/MinimumPlayers", Kind::Integer},
        Entry{K::MaximumPlayersKey, "./ItemAttributes/MaximumPlayers", Kind::Integer},
        Entry{K::NumberOfMediaKey, "(./ItemAttributes/NumberOfDiscs | ./ItemAttributes/NumberOfItems)[1]",
              Kind::Integer},
        Entry{K::PagesKey, "./ItemAttributes/NumberOfPages", Kind::Integer},
        Entry{K::MinutesKey, "./ItemAttributes/RunningTime", Kind::Integer},
        Entry{K::TotalReviewsCountKey, "./CustomerReviews/TotalReviews", Kind::Integer},
        Entry{K::NetRatingKey, "./CustomerReviews/AverageRating", Kind::Real},

        Entry{K::PublishDateKey,
              "./ItemAttributes/PublicationDate | ./ItemAttributes/ReleaseDate[not(../PublicationDate)]", Kind::Date},
        Entry{K::TheatricalDateKey, "./ItemAttributes/TheatricalReleaseDate", Kind::Date},

        Entry{K::PriceKey, "./ItemAttributes/ListPrice/FormattedPrice", Kind::String},
        // What the item sells for new today, as the store writes it.
        Entry{K::CurrentValueKey, "./OfferSummary/LowestNewPrice/FormattedPrice", Kind::String},
        Entry{K::DeweyDecimalKey, "./ItemAttributes/DeweyDecimalNumber", Kind::String},
        Entry{K::LibraryOfCongressCallNumberKey, "./ItemAttributes/LibraryOfCongressCallNumber", Kind::String},

        Entry{K::BoxWidthInInchesKey, "./ItemAttributes/PackageDimensions/Width[@Units='hundredths-inches']",
              Kind::Real, 0.01},
        Entry{K::BoxLengthInInchesKey, "./ItemAttributes/PackageDimensions/Length[@Units='hundredths-inches']",
              Kind::Real, 0.01},
        Entry{K::BoxHeightInInchesKey, "./ItemAttributes/PackageDimensions/Height[@Units='hundredths-inches']",
              Kind::Real, 0.01},
        Entry{K::BoxWeightInPoundsKey, "./ItemAttributes/PackageDimensions/Weight[@Units='hundredths-pounds']",
              Kind::Real, 0.01},

        Entry{K::LargeImageURLKey, "./LargeImage/URL", Kind::String},
        Entry{K::MediumImageURLKey, "./MediumImage/URL", Kind::String},
        Entry{K::SmallImageURLKey, "./SmallImage/URL", Kind::String},
        Entry{K::LargestImageWidthInPixelsKey, "./LargeImage/Width", Kind::Integer},
        Entry{K::LargestImageHeightInPixelsKey, "./LargeImage/Height", Kind::Integer},

        Entry{K::CustomerReviewsKey,
              "./CustomerReviews/Review",
              Kind::Records,
              1.0,
              {{"CustomerId", "./CustomerId", Kind::String},
               {"Summary", "./Summary", Kind::String},
               {"Content", "./Content", Kind::String},
               {"Rating", "./Rating", Kind::Integer}}},
        Entry{K::EditorialReviewsKey,
              "./EditorialReviews/EditorialReview",
              Kind::Records,
              1.0,
              {{"Source", "./Source", Kind::String}, {"Content", "./Content", Kind::String}}},
    };
}

#undef QU_OWN_LIST_ROLES

QHash<QString, QString> makeProductGroupTable()
{
    // Written by medium type for easy reading and turned round below into a lookup by group name.
    // Several names are listed both with and without spaces, because the lookup compares them
    // exactly, including case.
    const QList<std::pair<const char*, QStringList>> rows = {
        {"Book", {"Book", "Books", "ForeignBooks", "Magazine"}},
        {"Music", {"Classical", "Music"}},
        {"Movie", {"DVD", "Video", "VHS"}},
        {"Software", {"Software"}},
        {"VideoGame", {"VideoGames", "Video Games", "SoftwareVideoGames"}},
        {"Toy", {"Toy", "Hobbies", "SportingGoods", "Sporting Goods", "Sports"}},
        {"Gadget",
         {"Amazon Devices", "CE", "Electronics", "Health and Beauty", "Kitchen", "MusicalInstruments",
          "Musical Instruments", "OfficeProducts", "Office Products", "PCHardware", "PC Hardware", "Personal Computer",
          "Photo", "Photography", "Wireless", "WirelessAccessories", "Wireless Accessories"}},
        {"Tool",
         {"Automotive", "Automotive Parts and Accessories", "BISS", "Home Improvement", "Industrial", "OutdoorLiving",
          "Outdoor Living", "Tools"}},
        {"Apparel", {"Apparel", "Jewelry", "Shoes", "Watch"}},
    };
    QHash<QString, QString> table;
    // One entry for each name, so "DVD", "Video" and "VHS" all lead to "Movie". A name listed
    // under two types would go to the later row.
    for (const auto& [type, names] : rows) {
        for (const QString& name : names)
            table.insert(name, QString::fromLatin1(type));
    }
    return table;
}

std::optional<double> numberFromText(const QString& text)
{
    bool ok = false;
    // The C locale reads a point as the decimal separator whatever the user's settings are.
    const double value = QLocale::c().toDouble(text.trimmed(), &ok);
    // Text such as "inf" or "nan" can convert successfully, but could not be rounded to an integer
    // later.
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

QVariant dateFromText(const QString& text)
{
    // Tries the full date first, then year and month, then the year alone. Missing parts become
    // the first: "1999-05" is stored as 1 May and "1999" as 1 January, so the result does not show
    // how precise the source was.
    QDate date = QDate::fromString(text, Qt::ISODate);
    if (!date.isValid())
        date = QDate::fromString(text, QStringLiteral("yyyy-MM"));
    if (!date.isValid())
        date = QDate::fromString(text, QStringLiteral("yyyy"));
    if (!date.isValid())
        return {};
    // Noon, so that the day shows the same in every time zone.
    return QDateTime(date, QTime(12, 0), QTimeZone::utc());
}

// The single value of an expression's result, or an invalid QVariant when
// it yields nothing, several nodes or an unreadable value.
QVariant singleValue(const LookupXml::XPath::Result& result, Kind kind, double scale)
{
    QString text;
    switch (result.kind) {
    case LookupXml::XPath::Result::Kind::Nodes:
        // Several matches are treated like none rather than picking one at random; an expression
        // that may match more has to narrow itself.
        if (result.nodes.size() != 1)
            return {};
        text = LookupXml::stringValue(result.nodes.first());
        break;
    case LookupXml::XPath::Result::Kind::String:
        text = result.string.trimmed();
        break;
    case LookupXml::XPath::Result::Kind::Number:
        // Numbers take the same route through text as the other results. 17 significant digits
        // bring a double back unchanged, and a NaN is turned down by numberFromText().
        text = QLocale::c().toString(result.number, 'g', 17);
        break;
    // Booleans and failed evaluations give no value.
    default:
        return {};
    }
    // An element that is present but empty counts as absent, so its key is not stored.
    if (text.isEmpty())
        return {};
    switch (kind) {
    case Kind::String:
        return text;
    case Kind::Integer: {
        const auto number = numberFromText(text);
        // Scaled before rounding, so no fraction is lost too early. Halves round away from zero:
        // with a scale of 1, "12.5" gives 13.
        return number ? QVariant(qint64(std::llround(*number * scale))) : QVariant();
    }
    case Kind::Real: {
        const auto number = numberFromText(text);
        return number ? QVariant(*number * scale) : QVariant();
    }
    case Kind::Date:
        return dateFromText(text);
    // Lines and Records have functions of their own and do not come through here.
    default:
        return {};
    }
}

QVariant linesValue(const LookupXml::XPath::Result& result)
{
    // Values keep the order in which they were first seen, and repeats are dropped. Publisher "A",
    // Label "A" and Studio "B" give "A" and "B" on two lines. The comparison is case-sensitive, so
    // "a" and "A" would both stay.
    QStringList lines;
    QSet<QString> seen;
    auto add = [&](const QString& line) {
        // A value never spans lines: a line feed inside it would split it.
        QString flat = line.simplified();
        if (!flat.isEmpty() && !seen.contains(flat)) {
            seen.insert(flat);
            lines.append(flat);
        }
    };
    if (result.kind == LookupXml::XPath::Result::Kind::Nodes) {
        for (LookupXml::Node* node : result.nodes)
            add(LookupXml::stringValue(node));
    } else if (result.kind == LookupXml::XPath::Result::Kind::String) {
        add(result.string);
    }
    // An invalid value instead of an empty string lets the caller leave the key out.
    return lines.isEmpty() ? QVariant() : QVariant(lines.join(QLatin1Char('\n')));
}

QVariant recordsValue(LookupXml::XPath& xpath, const LookupXml::XPath::Result& result,
                      const QList<QUAmazonItemDictionary::RecordField>& fields)
{
    if (result.kind != LookupXml::XPath::Result::Kind::Nodes)
        return {};
    QVariantList records;
    for (LookupXml::Node* node : result.nodes) {
        QVariantMap record;
        for (const auto& field : fields) {
            // Field expressions are relative to the record's own node. Using the same XPath object
            // inside the loop is fine, because the outer result holds its own list of nodes.
            const QVariant value = singleValue(xpath.evaluate(field.xpath, node), field.kind, 1.0);
            // A field that cannot be read is left out of its record, so readers must expect
            // missing keys. A review without a Rating, for example, still keeps its Summary and
            // Content.
            if (value.isValid())
                record.insert(QString::fromLatin1(field.key), value);
        }
        // Records with no readable field at all are dropped, so the list can be shorter than the
        // number of nodes.
        if (!record.isEmpty())
            records.append(record);
    }
    return records.isEmpty() ? QVariant() : QVariant(records);
}

const QStringList& aspectWords()
{
    // Both spellings are listed because the search is for the exact run of letters: "widescreen"
    // is not found in "Wide Screen". Lower case is needed for capitalizedWords(), while the search
    // itself ignores case.
    static const QStringList words = {QStringLiteral("widescreen"), QStringLiteral("wide screen"),
                                      QStringLiteral("fullscreen"), QStringLiteral("full screen")};
    return words;
}

QString capitalizedWords(const QString& text)
{
    // Turns "wide screen" into "Wide Screen". Empty parts are kept by the split, so repeated
    // spaces survive the join, and they have to be skipped below because they have no first
    // letter.
    QStringList words = text.split(QLatin1Char(' '));
    for (QString& word : words) {
        if (!word.isEmpty())
            word[0] = word[0].toUpper();
    }
    return words.join(QLatin1Char(' '));
}

}  // namespace

const QList<QUAmazonItemDictionary::Entry>& QUAmazonItemDictionary::table()
{
    static const QList<Entry> entries = makeTable();
    return entries;
}

QString QUAmazonItemDictionary::mediumTypeForProductGroup(const QString& productGroupOrBinding)
{
    static const QHash<QString, QString> groups = makeProductGroupTable();
    // The match is exact, and a name not in the table gives an empty string, which callers take to
    // mean an unknown type.
    return groups.value(productGroupOrBinding);
}

QVariantMap QUAmazonItemDictionary::rawDictionaryFromAmazonItem(LookupXml::XPath& xpath, LookupXml::Node* item,
                                                                const QString& countryCode)
{
    QVariantMap raw;
    for (const Entry& entry : table()) {
        Error error;
        const LookupXml::XPath::Result result = xpath.evaluate(entry.xpath, item, &error);
        // A row whose expression fails is skipped, so one bad expression costs its own key and not
        // the whole item.
        if (!error.isNull())
            continue;
        QVariant value;
        switch (entry.kind) {
        case Kind::Lines:
            value = linesValue(result);
            break;
        case Kind::Records:
            value = recordsValue(xpath, result, entry.recordFields);
            break;
        default:
            value = singleValue(result, entry.kind, entry.scale);
            break;
        }
        // A key is present only when it has a usable value, so later code can test for the key
        // instead of for empty values.
        if (value.isValid())
            raw.insert(entry.key, value);
    }
    // Added whatever the item contained, so a map that holds nothing else means no row matched.
    raw.insert(K::CountryCodeKey, countryCode);
    return raw;
}

std::optional<QVariantMap> QUAmazonItemDictionary::_processedDictionaryFromAmazonItem(const QVariantMap& raw)
{
    // Works on a copy, so the raw values passed in stay as they were.
    QVariantMap dictionary = raw;

    QString type;
    const QString productGroup = raw.value(K::ProductGroupKey).toString();
    if (!productGroup.isEmpty())
        type = mediumTypeForProductGroup(productGroup);
    // Reached when the group is missing and also when it is not in the table. With an unlisted
    // group and the binding "DVD", the type becomes "Movie".
    if (type.isEmpty())
        type = mediumTypeForProductGroup(raw.value(K::BindingKey).toString());
    // Without a type the item is rejected, however many other values were read.
    if (type.isEmpty())
        return std::nullopt;
    dictionary.insert(K::TypeKey, type);

    QStringList features;
    const QString featureText = raw.value(K::FeaturesCompositeStringKey).toString();
    if (!featureText.isEmpty()) {
        // linesValue() joined the features with line feeds and removed any inside a feature, so
        // splitting here gives back exactly the original entries.
        const QStringList lines = featureText.split(QLatin1Char('\n'));
        for (const QString& line : lines) {
            // Entries over the limit are dropped whole rather than cut short; one exactly at the
            // limit stays.
            if (line.size() <= MaximumFeatureLength)
                features.append(line);
        }
    }
    const QString subtitle = raw.value(K::SubtitleKey).toString();
    // Picks the picture format out of the subtitle: "Widescreen Edition" adds the feature
    // "Widescreen". This also runs for items that list no features of their own.
    for (const QString& word : aspectWords()) {
        if (!subtitle.contains(word, Qt::CaseInsensitive))
            continue;
        const QString feature = capitalizedWords(word);
        // Avoids repeating a feature the catalogue already lists. The comparison is
        // case-sensitive, so a listed "widescreen" does not stop "Widescreen" from being added.
        if (!features.contains(feature))
            features.append(feature);
    }
    // The copy still holds the raw text, so when every feature was too long the key has to be
    // removed, or the long entries would come back.
    if (features.isEmpty())
        dictionary.remove(K::FeaturesCompositeStringKey);
    else
        dictionary.insert(K::FeaturesCompositeStringKey, features.join(QLatin1Char('\n')));
    return dictionary;
}

std::optional<QVariantMap>
QUAmazonItemDictionary::dictionaryFromAmazonItemXMLElementInCountryCode(LookupXml::XPath& xpath, LookupXml::Node* item,
                                                                        const QString& countryCode)
{
    // evaluate() takes a null context node to mean the document itself, so without this check the
    // expressions would run against the wrong node.
    if (!item)
        return std::nullopt;
    return _processedDictionaryFromAmazonItem(rawDictionaryFromAmazonItem(xpath, item, countryCode));
}

std::optional<QVariantMap> QUAmazonItemDictionary::dictionaryFromItemXml(const QByteArray& xml,
                                                                         const QString& countryCode, Error* error)
{
    // Only parsing sets the error. When the XML is readable but the medium type is unknown, the
    // result is empty and the error is clear, which lets a caller tell the two cases apart.
    LookupXml::DocPtr doc = LookupXml::parse(xml, error);
    if (!doc)
        return std::nullopt;
    // Declared after the document and so destroyed before it, as the XPath context refers to the
    // document.
    LookupXml::XPath xpath(doc.get());
    // The root element is taken as the item itself, so an item wrapped in a whole reply would not
    // match the expressions. The returned map holds copies and stays valid after the document is
    // freed.
    return dictionaryFromAmazonItemXMLElementInCountryCode(xpath, LookupXml::rootElement(doc.get()), countryCode);
}
