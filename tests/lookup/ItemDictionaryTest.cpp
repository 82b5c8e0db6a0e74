/*
 * Turns catalogue XML into item dictionaries and compares single values with what is expected.
 * Fixture files and lone item text go through LookupXml and are converted with a country code,
 * while two tests skip the XML and hand a raw map straight to the processing step that settles the
 * type and the features. Expectations sit mostly in case tables run by one loop, where an invalid
 * QVariant means the key must be absent and a null type or title means the item must yield no
 * dictionary. The last tests cover declared entities, the expression table itself and the size
 * limit.
 */
#include "FetchTestPrinters.h"
#include "LookupXml.h"
#include "QUAmazonItemDictionary.h"
#include "QUAmazonItemDictionaryKeys.h"
#include "TestSupport.h"

#include <QDateTime>
#include <QSet>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace K = QUAmazonItemDictionaryKeys;

namespace {

// Dates without a time of day are expected at noon UTC. Noon falls on the same calendar day in
// time zones from UTC-12 to just under UTC+12, which midnight would not.
QDateTime noonUtc(int year, int month, int day)
{
    return QDateTime(QDate(year, month, day), QTime(12, 0), QTimeZone::utc());
}

// Every item of a reply fixture that survives, keyed by ASIN; dropped items
// are recorded as absent.
struct ReplyItems {
    // A second item with the same ASIN would replace the first here, so the size counts distinct
    // ASINs and not items.
    QMap<QString, QVariantMap> byAsin;
    // ASINs in the order the items were visited, one for each item whose conversion gave no
    // dictionary.
    QStringList dropped;
};

// A reply that does not parse is recorded as a failure and comes back empty. EXPECT is used
// because ASSERT needs a function returning void, so callers check the content themselves before
// relying on it.
ReplyItems readReply(const QString& fixture, const QString& country = QStringLiteral("us"))
{
    ReplyItems items;
    Error error;
    LookupXml::DocPtr doc = LookupXml::parse(testsupport::readFile(testsupport::dataPath(fixture)), &error);
    EXPECT_TRUE(doc) << error.toString().toStdString();
    if (!doc)
        return items;
    // Item nodes belong to the parsed document, so they must not be used after this function
    // returns. Only strings and dictionaries leave it.
    LookupXml::XPath xpath(doc.get());
    // In XPath 1.0 an unprefixed name matches only elements without a namespace, so for a
    // namespaced reply this path depends on LookupXml to make plain names match.
    for (LookupXml::Node* item : xpath.nodes("//Items/Item")) {
        const QString asin = xpath.string("string(./ASIN)", item);
        if (auto dictionary =
                QUAmazonItemDictionary::dictionaryFromAmazonItemXMLElementInCountryCode(xpath, item, country))
            items.byAsin.insert(asin, *dictionary);
        else
            items.dropped.append(asin);
    }
    return items;
}

// The type name comes first because a string "5" and a number 5 would otherwise print alike in a
// failure message. A page count reads "qlonglong 1216", and a missing value reads "absent".
std::string describe(const QVariant& value)
{
    return value.isValid() ? (value.typeName() + std::string(" ") + value.toString().toStdString()) : "absent";
}

}  // namespace

// Every kind of value the table yields, on a namespaced lookup reply.
TEST(ItemDictionaryTest, BookReplyFillsEveryKindOfValue)
{
    const ReplyItems items = readReply(QStringLiteral("catalogue/item-lookup-book.xml"), QStringLiteral("gb"));
    ASSERT_EQ(items.byAsin.size(), 1);
    const QVariantMap book = items.byAsin.value(QStringLiteral("0618640150"));

    // Rows with QVariant() demand absence: value() on a missing key returns an invalid QVariant,
    // which equals the expected one. The composite strings hold one name per line, so two creators
    // are one string with a newline between them.
    const QList<std::pair<QString, QVariant>> expected = {
        {K::TypeKey, QStringLiteral("Book")},
        {K::CountryCodeKey, QStringLiteral("gb")},
        {K::AsinKey, QStringLiteral("0618640150")},
        {K::TitleKey, QStringLiteral("The Lord of the Rings (50th Anniversary Edition)")},
        {K::SubtitleKey, QStringLiteral("50th Anniversary Edition")},
        {K::EanKey, QStringLiteral("9780618640157")},
        {K::IsbnKey, QStringLiteral("0618640150")},
        {K::CreatorsCompositeStringKey, QStringLiteral("J. R. R. Tolkien\nChristopher Tolkien")},
        {K::IllustratorsCompositeStringKey, QStringLiteral("Alan Lee")},
        // Publisher and manufacturer name the same house: one line.
        {K::PublishersCompositeStringKey, QStringLiteral("Houghton Mifflin")},
        {K::LanguagesCompositeStringKey, QStringLiteral("English")},
        {K::EditionsCompositeStringKey, QStringLiteral("50th Anniversary")},
        {K::FormatSingularStringKey, QStringLiteral("Paperback")},
        {K::PagesKey, qint64(1216)},
        {K::NumberOfMediaKey, qint64(1)},
        {K::NetRatingKey, 4.5},
        {K::TotalReviewsCountKey, qint64(2)},
        {K::PublishDateKey, noonUtc(2005, 10, 12)},
        {K::PriceKey, QStringLiteral("$25.00")},
        {K::DeweyDecimalKey, QStringLiteral("823.912")},
        {K::BoxWidthInInchesKey, 6.0},
        {K::BoxLengthInInchesKey, 9.0},
        {K::BoxHeightInInchesKey, 2.5},
        {K::BoxWeightInPoundsKey, 2.65},
        {K::LargeImageURLKey, QStringLiteral("http://images.invalid/0618640150.jpg")},
        {K::MediumImageURLKey, QStringLiteral("http://images.invalid/0618640150.SL160.jpg")},
        {K::SmallImageURLKey, QStringLiteral("http://images.invalid/0618640150.SL75.jpg")},
        {K::LargestImageWidthInPixelsKey, qint64(328)},
        {K::LargestImageHeightInPixelsKey, qint64(500)},
        {K::ActorsCompositeStringKey, QVariant()},
        {K::TheatricalDateKey, QVariant()},
        {K::FeaturesCompositeStringKey, QVariant()},
    };
    for (const auto& [key, value] : expected) {
        SCOPED_TRACE(key.toStdString());
        const QVariant actual = book.value(key);
        if (value.typeId() == QMetaType::Double) {
            ASSERT_EQ(actual.typeId(), QMetaType::Double) << describe(actual);
            EXPECT_NEAR(actual.toDouble(), value.toDouble(), 1e-9);
        } else {
            EXPECT_EQ(actual, value) << describe(actual) << " instead of " << describe(value);
        }
    }

    const QVariantList reviews = book.value(K::CustomerReviewsKey).toList();
    // The size must be asserted first, since first() and last() may not be called on an empty
    // list.
    ASSERT_EQ(reviews.size(), 2);
    const QVariantMap first = reviews.first().toMap();
    EXPECT_EQ(first.value(K::ReviewCustomerIdKey), QStringLiteral("A1B2C3D4E5"));
    EXPECT_EQ(first.value(K::ReviewSummaryKey), QStringLiteral("Worth every page"));
    // The review text is expected with its HTML tags kept and a bare ampersand, that is, as it
    // reads once the XML is decoded but without turning it into plain text.
    EXPECT_EQ(first.value(K::ReviewContentKey), QStringLiteral("One volume, <b>all</b> of it & the appendices."));
    EXPECT_EQ(first.value(K::ReviewRatingKey), qint64(5));
    EXPECT_EQ(reviews.last().toMap().value(K::ReviewCustomerIdKey), QStringLiteral("Z9Y8X7W6V5"));

    const QVariantList synopses = book.value(K::EditorialReviewsKey).toList();
    ASSERT_EQ(synopses.size(), 1);
    // The whole map is compared, so an additional key in the synopsis would fail as surely as a
    // wrong value.
    EXPECT_EQ(synopses.first().toMap(),
              (QVariantMap{{K::ReviewSourceKey, QStringLiteral("Product Description")},
                           {K::ReviewContentKey, QStringLiteral("The complete story in one volume.")}}));
}

// Medium types, dropped items, feature tidying, aspect words and values
// the table must leave out, on one search reply.
TEST(ItemDictionaryTest, SearchReplyDecidesTypesAndTidiesFeatures)
{
    const ReplyItems items = readReply(QStringLiteral("catalogue/item-search-mixed.xml"));
    // Items without a number are the fetch operation's to skip; here only the type decides.
    EXPECT_EQ(items.dropped, QStringList{QStringLiteral("B000GROCE1")});

    // One key of one item. Several rows may look at the same item, and an invalid value means that
    // the key must be missing.
    struct Case {
        const char* asin;
        QString key;
        QVariant value;
    };
    const QList<Case> cases = {
        {"B000KITCH1", K::TypeKey, QStringLiteral("Gadget")},
        // 35 characters stay, 36 go.
        {"B000KITCH1", K::FeaturesCompositeStringKey,
         QStringLiteral("Stainless steel\nExactly thirty-five characters long\nDishwasher safe")},
        {"B000KITCH1", K::PublishersCompositeStringKey, QStringLiteral("Acme Housewares")},
        {"B000SPORT1", K::TypeKey, QStringLiteral("Toy")},
        {"B000MOVIE1", K::TypeKey, QStringLiteral("Movie")},
        // "Widescreen" is listed once although both list and subtitle name it.
        {"B000MOVIE1", K::FeaturesCompositeStringKey, QStringLiteral("Widescreen\nColor\nFull Screen")},
        {"B000MOVIE1", K::ActorsCompositeStringKey, QStringLiteral("Sigourney Weaver\nTom Skerritt")},
        {"B000MOVIE1", K::CreatorsCompositeStringKey, QStringLiteral("Ridley Scott")},
        {"B000MOVIE1", K::ScreenwritersCompositeStringKey, QStringLiteral("Dan O'Bannon")},
        {"B000MOVIE1", K::MinutesKey, qint64(117)},
        {"B000MOVIE1", K::NumberOfMediaKey, qint64(2)},
        {"B000MOVIE1", K::PublishDateKey, noonUtc(2004, 12, 7)},
        {"B000MOVIE1", K::TheatricalDateKey, noonUtc(1979, 5, 25)},
        {"B000MOVIE1", K::PublishersCompositeStringKey, QStringLiteral("20th Century Fox")},
        // Two titles: no title rather than a guess.
        {"B000TWOTI1", K::TitleKey, QVariant()},
        {"B000TWOTI1", K::SubtitleKey, QVariant()},
        {"B000TWOTI1", K::TypeKey, QStringLiteral("Music")},
        {"B000TWOTI1", K::TracksCompositeStringKey, QStringLiteral("So What\nFreddie Freeloader")},
        {"B000TWOTI1", K::PublishDateKey, noonUtc(1959, 1, 1)},
        {"B000TWOTI1", K::CountryCodeKey, QStringLiteral("us")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.asin) + " " + c.key.toStdString());
        // Without this check a row that expects no value, such as the title of B000TWOTI1, would
        // also pass if the whole item were missing.
        ASSERT_TRUE(items.byAsin.contains(QString::fromLatin1(c.asin)));
        const QVariant actual = items.byAsin.value(QString::fromLatin1(c.asin)).value(c.key);
        EXPECT_EQ(actual, c.value) << describe(actual) << " instead of " << describe(c.value);
    }
}

// A product group that gives no type leaves the choice to the binding: "Grocery" with "Book"
// becomes a Book, while "Grocery" with "Hardcover" finds no type in either and the item is
// dropped.
TEST(ItemDictionaryTest, ProductGroupThenBindingDecideTheType)
{
    struct Case {
        // A null pointer leaves the key out of the raw map, whereas "" stores an empty string.
        // With "Sporting Goods" as binding, both must end as Toy.
        const char* productGroup;
        const char* binding;
        const char* type;  // nullptr: dropped
    };
    const Case cases[] = {
        {"Kitchen", nullptr, "Gadget"},
        {nullptr, "Sporting Goods", "Toy"},
        {"", "Sporting Goods", "Toy"},
        {"Grocery", "Hardcover", nullptr},
        {"Grocery", "Book", "Book"},
        {"Video Games", "Nintendo Wii", "VideoGame"},
        {"Automotive Parts and Accessories", nullptr, "Tool"},
        {"Watch", nullptr, "Apparel"},
        {"VHS", nullptr, "Movie"},
        {"Classical", nullptr, "Music"},
        {"Software", nullptr, "Software"},
        {"magazine", nullptr, nullptr},  // names compare exactly
        {nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.productGroup ? c.productGroup : "-") + " / " + (c.binding ? c.binding : "-"));
        QVariantMap raw{{K::CountryCodeKey, QStringLiteral("us")}};
        if (c.productGroup)
            raw.insert(K::ProductGroupKey, QString::fromLatin1(c.productGroup));
        if (c.binding)
            raw.insert(K::BindingKey, QString::fromLatin1(c.binding));
        // The processing step gets a hand-made map, so a failure here points at the type decision
        // and not at parsing or the expression table.
        const auto processed = QUAmazonItemDictionary::_processedDictionaryFromAmazonItem(raw);
        if (!c.type) {
            EXPECT_FALSE(processed);
        } else {
            // This has to stop the test, because the next line looks inside the result and an
            // empty one has nothing to look into.
            ASSERT_TRUE(processed);
            EXPECT_EQ(processed->value(K::TypeKey), QString::fromLatin1(c.type));
        }
    }
}

// The words are found whatever their case and written in one fixed form, but their spacing is
// kept: "WideScreen" becomes "Widescreen" and "Wide Screen" stays two words. They follow the
// features already there, one per line, and a word already listed is not added again.
TEST(ItemDictionaryTest, AspectWordsOfTheSubtitleBecomeFeatures)
{
    struct Case {
        const char* subtitle;
        const char* features;  // before
        const char* expected;  // after; nullptr: no features key
    };
    // In the third row the subtitle adds two lines after "Color". The feature in the last row has
    // 43 characters, above the limit of 35, so nothing remains of the list.
    const Case cases[] = {
        {"WideScreen Edition", nullptr, "Widescreen"},
        {"widescreen", "Widescreen", "Widescreen"},
        {"Wide Screen and FULLSCREEN", "Color", "Color\nWide Screen\nFullscreen"},
        {"Director's Cut", "Color", "Color"},
        {"", nullptr, nullptr},
        // Only over-long lines: the key goes away rather than staying empty.
        {"", "This feature line is far too long to be one", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subtitle);
        // "DVD" gives each row a type. Without one the item would be dropped and there would be no
        // features to compare.
        QVariantMap raw{{K::ProductGroupKey, QStringLiteral("DVD")}, {K::SubtitleKey, QString::fromUtf8(c.subtitle)}};
        if (c.features)
            raw.insert(K::FeaturesCompositeStringKey, QString::fromUtf8(c.features));
        const auto processed = QUAmazonItemDictionary::_processedDictionaryFromAmazonItem(raw);
        ASSERT_TRUE(processed);
        // An empty string left under the key would be a valid QVariant and so differ from
        // QVariant(), which is how the last two rows tell a removed key from an emptied one.
        EXPECT_EQ(processed->value(K::FeaturesCompositeStringKey),
                  c.expected ? QVariant(QString::fromUtf8(c.expected)) : QVariant());
    }
}

// A reply may declare entities: none is expanded or fetched, so the reply
// can neither read local files nor grow without bound. Refusing the reply
// outright is as safe as reading it unexpanded.
TEST(ItemDictionaryTest, DeclaredEntitiesAreNeitherExpandedNorFetched)
{
    struct Case {
        const char* fixture;
        bool mayBeRefused;
    };
    // libxml2 itself refuses nested entity bombs; a document that only
    // names outside entities is well formed and must be read.
    const Case cases[] = {{"catalogue/item-entities.xml", true}, {"catalogue/item-external-entity.xml", false}};
    for (const auto& [fixture, mayBeRefused] : cases) {
        SCOPED_TRACE(fixture);
        const QByteArray xml = testsupport::readFile(testsupport::dataPath(QString::fromLatin1(fixture)));
        // Empty input does not parse either, so an unreadable fixture would look like a permitted
        // refusal and the first case would pass without testing anything.
        ASSERT_FALSE(xml.isEmpty());
        Error error;
        LookupXml::DocPtr doc = LookupXml::parse(xml, &error);
        // A refusal ends the case, but it has to be a permitted one and must come with an error
        // that says why.
        if (!doc) {
            EXPECT_TRUE(mayBeRefused) << error.toString().toStdString();
            EXPECT_FALSE(error.isNull());
            continue;
        }
        LookupXml::XPath xpath(doc.get());
        const QList<LookupXml::Node*> items = xpath.nodes("//Item");
        ASSERT_EQ(items.size(), 1);
        const auto dictionary = QUAmazonItemDictionary::dictionaryFromAmazonItemXMLElementInCountryCode(
            xpath, items.first(), QStringLiteral("us"));
        ASSERT_TRUE(dictionary);
        const QString title = dictionary->value(K::TitleKey).toString();
        // The start of the title must survive while the entity's text must not appear. Messages
        // show only the first 200 characters, since an expanded title could be enormous.
        EXPECT_FALSE(title.contains(QLatin1String("lol"))) << title.left(200).toStdString();
        EXPECT_TRUE(title.startsWith(QLatin1String("Plain"))) << title.left(200).toStdString();
        // Asking contains() instead of comparing values means that even an empty string stored
        // under the key would fail.
        EXPECT_FALSE(dictionary->contains(K::CreatorsCompositeStringKey))
            << dictionary->value(K::CreatorsCompositeStringKey).toString().left(200).toStdString();
        EXPECT_FALSE(dictionary->contains(K::PublishersCompositeStringKey));
    }
}

// Two outcomes without a dictionary are kept apart: text that cannot be parsed sets the error,
// while an item that parses but has no usable type, such as Grocery, leaves the error null.
TEST(ItemDictionaryTest, LoneItemTextIsReadOrRefused)
{
    struct Case {
        const char* xml;
        bool parses;
        const char* title;  // nullptr: dropped or refused
    };
    // The second row puts the item in a default namespace and has no ASIN, and its title must be
    // found all the same.
    const Case cases[] = {
        {"<Item><ASIN>B000LONE01</ASIN><ItemAttributes><ProductGroup>Toy</ProductGroup>"
         "<Title> Spinning  Top </Title></ItemAttributes></Item>",
         true, "Spinning Top"},
        {"<Item xmlns='urn:x'><ItemAttributes><ProductGroup>Toy</ProductGroup><Title>Yo-yo</Title>"
         "</ItemAttributes></Item>",
         true, "Yo-yo"},
        {"<Item><ItemAttributes><ProductGroup>Grocery</ProductGroup></ItemAttributes></Item>", true, nullptr},
        {"<Item><ItemAttributes><Title>Unclosed</ItemAttributes>", false, nullptr},
        {"", false, nullptr},
        {"just text", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        Error error;
        const auto dictionary =
            QUAmazonItemDictionary::dictionaryFromItemXml(QByteArray(c.xml), QStringLiteral("de"), &error);
        EXPECT_EQ(error.isNull(), c.parses) << error.toString().toStdString();
        if (c.title) {
            ASSERT_TRUE(dictionary);
            // Whitespace is simplified before comparing, so " Spinning  Top " matches "Spinning
            // Top" whether or not the dictionary keeps the original spaces.
            EXPECT_EQ(dictionary->value(K::TitleKey).toString().simplified(), QString::fromUtf8(c.title));
            EXPECT_EQ(dictionary->value(K::CountryCodeKey), QStringLiteral("de"));
        } else {
            EXPECT_FALSE(dictionary);
        }
    }
}

// A typing slip in the table would silently leave its key empty forever.
TEST(ItemDictionaryTest, EveryTableExpressionEvaluates)
{
    // The document is nearly empty on purpose: an expression that matches nothing still evaluates
    // without an error, and only the errors matter here.
    LookupXml::DocPtr doc = LookupXml::parse("<Item><ASIN>B000000001</ASIN></Item>");
    ASSERT_TRUE(doc);
    LookupXml::XPath xpath(doc.get());
    LookupXml::Node* item = LookupXml::rootElement(doc.get());
    QSet<QString> keys;
    for (const QUAmazonItemDictionary::Entry& entry : QUAmazonItemDictionary::table()) {
        SCOPED_TRACE(entry.key.toStdString());
        // A key may appear in the table only once, because a dictionary has room for one value
        // under it.
        EXPECT_FALSE(keys.contains(entry.key));
        keys.insert(entry.key);
        Error error;
        xpath.evaluate(entry.xpath, item, &error);
        EXPECT_TRUE(error.isNull()) << error.toString().toStdString();
        // Record fields are evaluated against the item instead of a record node. That changes what
        // they find, but not whether the expression is well formed.
        for (const QUAmazonItemDictionary::RecordField& field : entry.recordFields) {
            xpath.evaluate(field.xpath, item, &error);
            EXPECT_TRUE(error.isNull()) << field.key << ": " << error.toString().toStdString();
        }
    }
    Error error;
    // An unclosed bracket must produce an error. This proves that evaluate() reports broken
    // expressions, without which the checks in the loop would mean nothing.
    xpath.evaluate("./ItemAttributes[", item, &error);
    EXPECT_FALSE(error.isNull());
}

TEST(ItemDictionaryTest, OversizedRepliesAreRefusedUnread)
{
    QByteArray huge = "<Item><ItemAttributes><ProductGroup>Book</ProductGroup><Title>";
    // The title alone fills the permitted size, so the tags around it push the document over the
    // limit. It is otherwise well formed and of a known type, which leaves size as the reason for
    // refusing it.
    huge += QByteArray(LookupXml::MaximumDocumentSize, 'x');
    huge += "</Title></ItemAttributes></Item>";
    Error error;
    EXPECT_FALSE(QUAmazonItemDictionary::dictionaryFromItemXml(huge, QStringLiteral("us"), &error));
    // The error's domain shows that the refusal came from the XML layer and not from a later step.
    EXPECT_EQ(error.domain(), LookupXml::ErrorDomain);
}
