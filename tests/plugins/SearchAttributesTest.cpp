/*
 * Checks what the search index is told about a library item. The first half writes one item to a
 * fresh library, reads it back as a QUMedia and compares single attributes, keywords and
 * descriptions from SearchAttributes with tables of expected values. The second half holds
 * DirectExtract, which answers from the stored row without building the model's object, against
 * SearchAttributes as the reference: the JSON, the schema and the stored attribute kinds must
 * agree. Where the plain extract cannot give the same answer it must say so with an outcome of its
 * own, so the item can go to the full extract. Tables drive most tests, so a new case is usually a
 * new row.
 */
#include "DirectExtract.h"
#include "AttributeDescription.h"
#include "EntityDescription.h"
#include "ItemMetadataFile.h"
#include "LibraryStoreAccess.h"
#include "PluginsLibrary.h"
#include "QUAbstractAmazonAttributesHolderManagedObject.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "SearchAttributes.h"
#include "TestSupport.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

using pluginslibrary::Item;

QString libraryPath()
{
    return LibraryStoreAccess::databasePath();
}

// One item in a fresh library, read back through the read-only access.
class OneItem : public ::testing::Test {
protected:
    // Writes the item, then fetches it by the UUID the writer returned, so the tests see values
    // that have been through the database. It returns a value, and googletest's ASSERT macros need
    // a void function; it therefore reports with EXPECT and gives null on failure. Callers must
    // check for null before they dereference.
    const QUMedia* write(const Item& item)
    {
        QString problem;
        const QStringList uuids = pluginslibrary::writeLibrary(libraryPath(), {item}, &problem);
        EXPECT_EQ(uuids.size(), 1) << problem.toStdString();
        // EXPECT does not stop the function, and first() on an empty list is not allowed.
        if (uuids.isEmpty())
            return nullptr;
        Error error;
        const QUMedia* medium = store.mediumWithUUIDString(uuids.first(), &error);
        EXPECT_NE(medium, nullptr) << error.toString().toStdString();
        return medium;
    }

    // Declared before the store: members are built in order and destroyed in reverse, so the home
    // is in place before the store exists and is still there when the store goes.
    testsupport::IsolatedHome home;
    // A member rather than a local of write(), so that the store the medium came from lives until
    // the test body has ended.
    LibraryStoreAccess store;
};

// One row: an item's values, the single attribute to ask for, and what it must come out as. A null
// expected differs from the texts "0" and "false", which demand that the attribute is present with
// that value.
struct AttributeCase {
    // Becomes part of the test's name, so it must be unique in the table and made of letters and
    // digits only.
    const char* name;
    QVariantMap values;
    const char* attribute;
    // JSON of the expected value; null for "left out".
    const char* expected;
};

class AttributeTable : public OneItem, public ::testing::WithParamInterface<AttributeCase> { };

// Asks for just the one attribute of the row, so a failure points to that name and no other
// attribute can disturb the result.
TEST_P(AttributeTable, ValueOrAbsence)
{
    const AttributeCase& c = GetParam();
    QVariantMap values = c.values;
    // Rows that do not care about the type become books. The present type is looked up first and
    // only then inserted again, so a row with "Movie" stays a movie.
    values.insert(QStringLiteral("type"), values.value(QStringLiteral("type"), QStringLiteral("Book")));
    Item item;
    item.values = values;
    const QUMedia* medium = write(item);
    ASSERT_NE(medium, nullptr);
    const QVariantMap attributes =
        SearchAttributes::attributesForMediumAndNames(*medium, {QString::fromLatin1(c.attribute)});
    const QJsonObject json = SearchAttributes::toJson(attributes);
    // Absence is tested on the JSON's keys, not on a null value: an attribute that is written as
    // null would fail here.
    if (!c.expected) {
        EXPECT_FALSE(json.contains(QString::fromLatin1(c.attribute)))
            << QJsonDocument(json).toJson().toStdString();
        return;
    }
    // Wrapped in brackets because a QJsonDocument holds an array or an object at its top, not a
    // bare number or string. "5400" is parsed as [5400] and element 0 is compared.
    const QJsonDocument expected = QJsonDocument::fromJson(QByteArray("[") + c.expected + "]");
    // Catches a row whose expected text is not valid JSON, such as a string without its inner
    // quotes, before it can look like a wrong attribute.
    ASSERT_TRUE(expected.isArray()) << c.expected;
    EXPECT_EQ(json.value(QString::fromLatin1(c.attribute)), expected.array().at(0))
        << QJsonDocument(json).toJson().toStdString();
}

// Lets the tables write a map as a braced list of pairs with plain literals as keys. If a key is
// given twice, the later value replaces the earlier one.
QVariantMap v(std::initializer_list<std::pair<QString, QVariant>> values)
{
    QVariantMap map;
    for (const auto& [key, value] : values)
        map.insert(key, value);
    return map;
}

// The rows fix the rules for empty and derived values. A rating, net rating or number in series of
// 0 is left out, while a price text without digits still gives 0. Minutes become seconds: 90 * 60
// = 5400. The display name joins the title and the first line of the creators, so "Dune" with
// "Frank Herbert\nBrian" gives "Dune: Frank Herbert"; it falls back to the creator alone and then
// to "untitled". The prefixed names reach a key path directly, but an unknown key or a
// relationship yields nothing.
const AttributeCase attributeCases[] = {
    {"Title", v({{"title", "Dune"}}), "kMDItemTitle", "\"Dune\""},
    {"NoTitle", v({}), "kMDItemTitle", nullptr},
    {"DisplayNameTitleAndFirstCreator", v({{"title", "Dune"}, {"creatorsCompositeString", "Frank Herbert\nBrian"}}),
     "kMDItemDisplayName", "\"Dune: Frank Herbert\""},
    {"DisplayNameCreatorAlone", v({{"creatorsCompositeString", "Frank Herbert"}}), "kMDItemDisplayName",
     "\"Frank Herbert\""},
    {"DisplayNameUntitled", v({}), "kMDItemDisplayName", "\"untitled\""},
    {"CreatorsAsList", v({{"creatorsCompositeString", "Ann\nBob"}}), "kMDItemAuthors", "[\"Ann\",\"Bob\"]"},
    {"PublishersAsList", v({{"publishersCompositeString", "Ace"}}), "kMDItemPublishers", "[\"Ace\"]"},
    {"RatingZeroIsUnrated", v({{"rating", 0}}), "kMDItemStarRating", nullptr},
    {"RatingKept", v({{"rating", 1}}), "kMDItemStarRating", "1"},
    {"NetRatingZeroLeftOut", v({{"netRating", 0.0}}), "com_brightkettle_netRating", nullptr},
    {"NetRatingHalfKept", v({{"netRating", 0.5}}), "com_brightkettle_netRating", "0.5"},
    {"NumberInSeriesZeroLeftOut", v({{"numberInSeries", 0}}), "com_brightkettle_numberInSeries", nullptr},
    {"Pages", v({{"pages", 412}}), "kMDItemNumberOfPages", "412"},
    {"DurationFromMinutes", v({{"type", "Movie"}, {"minutes", 90}}), "kMDItemDurationSeconds", "5400"},
    {"PriceWithDollarSign", v({{"price", "$12.99"}}), "com_brightkettle_price", "12.99"},
    {"PriceWithGrouping", v({{"price", "$1,299.99"}}), "com_brightkettle_price", "1299.99"},
    {"BuyPriceWithDecimalComma", v({{"buyPrice", "12,50 EUR"}}), "com_brightkettle_buyPrice", "12.5"},
    {"CurrentValueOfLettersIsZero", v({{"currentValue", "priceless"}}), "com_brightkettle_currentValue", "0"},
    {"CountryCode", v({{"countryCode", "de"}}), "kMDItemCountry", "\"de\""},
    {"Notes", v({{"notes", "100% cotton"}}), "kMDItemComment", "\"100% cotton\""},
    {"Audience", v({{"audienceRecommendedAgeSingularString", "8+"}}), "kMDItemAudiences", "\"8+\""},
    {"OwnNameOfAnyKeyPath", v({{"isbn", "9780441013593"}}), "com_brightkettle_isbn", "\"9780441013593\""},
    {"OwnNameOfUnknownKeyPath", v({{"title", "Dune"}}), "com_brightkettle_noSuchKey", nullptr},
    {"OwnNameOfARelationship", v({{"title", "Dune"}}), "com_brightkettle_rootShelf", nullptr},
    {"UnknownStandardName", v({{"title", "Dune"}}), "kMDItemNoSuchThing", nullptr},
    {"HasLoanWithout", v({}), "com_brightkettle_hasLoan", "false"},
    {"SignedFlag", v({{"isSigned", true}}), "com_brightkettle_isSigned", "true"},
    {"DueDateWithoutLoan", v({}), "kMDItemDueDate", nullptr},
};

// The lambda names each test after its row instead of its index, so inserting a row does not
// rename the tests behind it.
INSTANTIATE_TEST_SUITE_P(SearchAttributes, AttributeTable, ::testing::ValuesIn(attributeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OneItem, CreationDateFillsBothDates)
{
    Item item;
    // Given in UTC so the expected text does not depend on the time zone of the machine.
    const QDateTime created(QDate(2021, 3, 4), QTime(5, 6, 7), Qt::UTC);
    item.values = v({{"type", "Book"}, {"creationDate", created}});
    const QUMedia* medium = write(item);
    ASSERT_NE(medium, nullptr);
    const QJsonObject json = SearchAttributes::toJson(SearchAttributes::attributesForMediumAndNames(
        *medium, {QStringLiteral("kMDItemFSCreationDate"), QStringLiteral("kMDItemContentCreationDate")}));
    // Milliseconds are written even when they are zero, and the closing Z marks UTC.
    EXPECT_EQ(json.value(QStringLiteral("kMDItemFSCreationDate")).toString(), QStringLiteral("2021-03-04T05:06:07.000Z"));
    EXPECT_EQ(json.value(QStringLiteral("kMDItemContentCreationDate")), json.value(QStringLiteral("kMDItemFSCreationDate")));
}

TEST_F(OneItem, LoanGivesDueDateBorrowerAndWords)
{
    Item item;
    item.values = v({{"type", "Book"}, {"title", "Emma"}});
    item.borrowerFirstName = QStringLiteral("Ann");
    item.borrowerLastName = QStringLiteral("Lee");
    item.dueDate = QDate(2030, 1, 2);
    const QUMedia* medium = write(item);
    ASSERT_NE(medium, nullptr);
    const QJsonObject json = SearchAttributes::toJson(SearchAttributes::attributesForMediumAndNames(
        *medium, {QStringLiteral("kMDItemDueDate"), QStringLiteral("com_brightkettle_hasLoan"),
                  QStringLiteral("com_brightkettle_loanBorrowerName")}));
    // Only the start of the date is compared, with the last digit of the day left open. The due
    // date is a day without a time, and turning it into a moment in UTC can move it to a
    // neighbouring day, such as 2030-01-01.
    EXPECT_TRUE(json.value(QStringLiteral("kMDItemDueDate")).toString().startsWith(QStringLiteral("2030-01-0")));
    EXPECT_EQ(json.value(QStringLiteral("com_brightkettle_hasLoan")), QJsonValue(true));
    EXPECT_EQ(json.value(QStringLiteral("com_brightkettle_loanBorrowerName")).toString(), QStringLiteral("Ann Lee"));
    EXPECT_TRUE(SearchAttributes::keywords(*medium).contains(QStringLiteral("checked-out")));
}

TEST_F(OneItem, DescriptionIsCutAfterThreeHundredCharacters)
{
    Item item;
    item.values = v({{"type", "Book"}});
    // 310 letters with white space around them. The expected result begins with a letter and has
    // exactly 300 of them before the dots, so the text must be trimmed before it is cut; otherwise
    // the two leading spaces would count towards the 300.
    item.synopsis = QStringLiteral("  ") + QString(310, u'a') + QStringLiteral("\n");
    const QUMedia* medium = write(item);
    ASSERT_NE(medium, nullptr);
    EXPECT_EQ(SearchAttributes::truncatedPlainTextDescription(*medium), QString(300, u'a') + QStringLiteral("..."));
}

// One row of the keyword table. Unlike AttributeTable, KeywordTable adds no default type, so each
// row has to name its own.
struct KeywordCase {
    const char* name;
    QVariantMap values;
    QStringList expected;
};

class KeywordTable : public OneItem, public ::testing::WithParamInterface<KeywordCase> { };

TEST_P(KeywordTable, Words)
{
    Item item;
    item.values = GetParam().values;
    const QUMedia* medium = write(item);
    ASSERT_NE(medium, nullptr);
    QStringList expected = GetParam().expected;
    // The rows list words in a readable order, while keywords() returns them sorted. Sorting only
    // the expected side keeps that order under test, and comparing whole lists also catches a word
    // that appears twice or one too many.
    expected.sort();
    EXPECT_EQ(SearchAttributes::keywords(*medium), expected);
}

// Words come from the type, from flags such as used, rare and isSigned, and from the format, which
// is put in the plural: "Camera" gives "Cameras". hasExperienced adds "experienced" and words that
// depend on the type, such as "worn" for Apparel and "read" for Book. The last row shows that a
// type without words of its own gets none for hasExperienced either, yet keeps "rare".
const KeywordCase keywordCases[] = {
    {"Book", v({{"type", "Book"}}), {"book", "books"}},
    {"MovieExperienced", v({{"type", "Movie"}, {"hasExperienced", true}}),
     {"movie", "movies", "film", "films", "flick", "flicks", "video", "videos", "talky", "talkies", "experienced",
      "viewed", "played", "watched", "seen"}},
    {"MusicUsedRare", v({{"type", "Music"}, {"used", true}, {"rare", true}}),
     {"music", "used", "second-hand", "rare"}},
    {"VideoGameAndToyShareWords", v({{"type", "VideoGame"}, {"hasExperienced", true}}),
     {"video", "games", "game", "videogame", "videogames", "experienced", "played"}},
    {"SoftwareSigned", v({{"type", "Software"}, {"isSigned", true}}),
     {"software", "warez", "program", "programs", "application", "applications", "signed"}},
    {"ToolExperienced", v({{"type", "Tool"}, {"hasExperienced", true}}), {"tool", "tools", "experienced", "utilized"}},
    {"Toy", v({{"type", "Toy"}}), {"toy", "toys", "boardgame", "boardgames", "game", "games"}},
    {"GadgetWithFormat", v({{"type", "Gadget"}, {"formatSingularString", "Camera"}}),
     {"electronics", "gadget", "gadgets", "Cameras"}},
    {"ApparelWorn", v({{"type", "Apparel"}, {"hasExperienced", true}}), {"clothing", "clothes", "apparel", "worn"}},
    {"BookRead", v({{"type", "Book"}, {"hasExperienced", true}}),
     {"book", "books", "experienced", "read", "finished", "completed"}},
    {"TypeWithoutWords", v({{"type", "iTunesAlbum"}, {"hasExperienced", true}, {"rare", true}}), {"rare"}},
};

INSTANTIATE_TEST_SUITE_P(SearchKeywords, KeywordTable, ::testing::ValuesIn(keywordCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Both readers of prices: the model's, and the plain one of the fast
// extract, which leaves text of digits it does not know to the other.
TEST(SearchPrices, ReadFromText)
{
    // The rows settle which mark is the decimal one. With both present the later one is:
    // "1.234,56" is 1234.56. A lone comma before three digits groups, so "1,299" is 1299, but
    // before two it is decimal, so "12,50" is 12.5. A second point ends the number, as in "1.2.3",
    // and text without digits gives 0. Currency signs, apostrophes and no-break spaces do not stop
    // either reader.
    const struct {
        const char* text;
        double value;
        bool plain = true;
    } cases[] = {
        {"$12.99", 12.99},        {"$1,299.99", 1299.99},  {"1,299", 1299},      {"12,50 €", 12.5},
        {"EUR 1.234,56", 1234.56}, {"£ 3", 3},             {"abc", 0},           {"", 0},
        {"CHF 1'000.50", 1000.5},  {"$1,234,567", 1234567}, {"1.2.3", 1.2},       {"\u0665\u0660", 50, false},
        {"1\u00a0299,5", 1299.5},  {"12.", 12},             {".5", 5},          {"\u00a5 1200\u20ac", 1200},
        {"x\u0660", 0, false},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(SearchAttributes::priceValue(QString::fromUtf8(c.text)), c.value) << c.text;
        const std::optional<double> plain = DirectExtract::priceValue(c.text);
        EXPECT_EQ(plain.has_value(), c.plain) << c.text;
        // A missing value is right for some rows, so the number is compared only when there is
        // one.
        if (plain) {
            EXPECT_DOUBLE_EQ(*plain, c.value) << c.text;
        }
    }
}

// Walks the whole schema: each type must offer the title, and each name it lists must lead to a
// key path, since a name without one could not be looked up. A type outside the schema gives an
// empty list rather than a default one.
TEST(SearchSchema, EveryItemTypeListsKnownNames)
{
    const QStringList types = SearchAttributes::contentTypes();
    ASSERT_EQ(types.size(), 9);
    for (const QString& type : types) {
        const QStringList names = SearchAttributes::attributeNamesForContentType(type);
        EXPECT_TRUE(names.contains(QStringLiteral("kMDItemTitle"))) << type.toStdString();
        for (const QString& name : names)
            EXPECT_FALSE(SearchAttributes::keyPathForAttributeName(name).isEmpty()) << name.toStdString();
    }
    EXPECT_TRUE(SearchAttributes::attributeNamesForContentType(QStringLiteral("text/plain")).isEmpty());
}

// One row of the comparison between the two extracts. The extension names the kind of metadata
// file and should fit the type in the values.
struct ExtractCase {
    const char* name;
    const char* extension;
    QVariantMap values;
    // Read from the row, else left to the full extract.
    bool plain = true;
    // Kept apart from the values because Item has fields of its own for them. Setting either one
    // makes the plain extract pass the item on, so such a row also needs plain set to false.
    QString synopsis = {};
    QDate dueDate = {};
};

// The plain extract against the model's, item by item: each gives the
// same JSON, byte for byte, or the plain one leaves the item to the other.
TEST(DirectExtract, SameJsonAsTheModel)
{
    testsupport::IsolatedHome home;
    // The 890 milliseconds make both extracts write a fraction that is not zero. One row also uses
    // the date 50 years earlier, 1971-03-04.
    const QDateTime created(QDate(2021, 3, 4), QTime(5, 6, 7, 890), Qt::UTC);
    const ExtractCase cases[] = {
        {"book of every kind of value", "quindle2book",
         v({{"type", "Book"}, {"title", "Dune"}, {"creatorsCompositeString", "Frank Herbert\nBrian Herbert"},
            {"publishersCompositeString", "Ace"}, {"languagesCompositeString", "en\nde"}, {"pages", 412},
            {"rating", 4}, {"netRating", 4.5}, {"creationDate", created}, {"publishDate", created.addYears(-50)},
            {"price", "$1,299.99"}, {"buyPrice", "12,50 €"}, {"currentValue", "priceless"}, {"isbn", "9780441013593"},
            {"countryCode", "de"}, {"notes", "100% \"cotton\" \\ wool\ttabbed"}, {"used", true}, {"rare", false},
            {"isSigned", true}, {"hasExperienced", true}, {"formatSingularString", "Paperback"},
            {"audienceRecommendedAgeSingularString", "12+"}, {"seriesSingularString", "Dune"},
            {"locationSingularString", "Shelf 3"}, {"genresCompositeString", "SF\n"}})},
        {"movie of minutes", "quindle2movie",
         v({{"type", "Movie"}, {"title", "Alien"}, {"minutes", 117}, {"rating", 0}, {"netRating", 0.0},
            {"actorsCompositeString", "Sigourney Weaver"}, {"theatricalDate", created}})},
        {"music, creator alone", "quindle2music", v({{"type", "Music"}, {"creatorsCompositeString", "Björk"}})},
        {"video game", "quindle2videogame",
         v({{"type", "VideoGame"}, {"title", "Zelda"}, {"minimumPlayers", 1}, {"maximumPlayers", 4},
            {"platformsCompositeString", "Switch"}, {"hasExperienced", true}})},
        {"software", "quindle2software",
         v({{"type", "Software"}, {"title", "Editor"}, {"price", "EUR 1.234,56"}, {"countryCode", "UK"}})},
        {"tool", "quindle2tool", v({{"type", "Tool"}, {"title", "Drill"}, {"netRating", 0.5}, {"countryCode", "FR"}})},
        {"toy", "quindle2toy", v({{"type", "Toy"}, {"title", "Blocks"}, {"currentValue", "CHF 1'000.50"}})},
        {"gadget", "quindle2electronic", v({{"type", "Gadget"}, {"title", "Camera"}, {"formatSingularString", "Camera"}})},
        {"apparel", "quindle2apparel", v({{"type", "Apparel"}, {"title", "Coat"}, {"hasExperienced", true}})},
        {"title of several lines and scripts", "quindle2book",
         v({{"type", "Book"}, {"title", "Line one\nLine \u672c two \U0001F4DA"}})},
        // Left to the full extract.
        {"untitled", "quindle2book", v({{"type", "Book"}}), false},
        {"with a description", "quindle2book", v({{"type", "Book"}, {"title", "Emma"}}), false,
         QStringLiteral("A novel.")},
        {"on loan", "quindle2book", v({{"type", "Book"}, {"title", "Emma"}}), false, {}, QDate(2030, 1, 2)},
        {"price in another script", "quindle2book", v({{"type", "Book"}, {"title", "Emma"}, {"price", "\u0665\u0660"}}),
         false},
    };
    QList<Item> items;
    for (const ExtractCase& c : cases) {
        Item item;
        item.values = c.values;
        item.synopsis = c.synopsis;
        item.dueDate = c.dueDate;
        // Each item gets the borrower's name, but only "on loan" has a due date. The plain rows
        // still expect Written, so a name alone must not pass for a loan.
        item.borrowerFirstName = QStringLiteral("Ann");
        items.append(item);
    }
    QString problem;
    const QStringList uuids = pluginslibrary::writeLibrary(LibraryStoreAccess::databasePath(), items, &problem);
    // The loop below pairs row i with UUID i, so the writer has to return one UUID per item, in
    // the order given. The assertion also keeps uuids.at() within its range.
    ASSERT_EQ(uuids.size(), qsizetype(std::size(cases))) << problem.toStdString();
    LibraryStoreAccess store;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const ExtractCase& c = cases[i];
        SCOPED_TRACE(c.name);
        // The index keeps the paths apart, since several rows share an extension: the first row
        // becomes "meta/0.quindle2book".
        const QString path = home.filePath(QStringLiteral("meta/%1.%2").arg(i).arg(QLatin1String(c.extension)));
        ASSERT_TRUE(pluginslibrary::writeMetadataFile(path, uuids.at(qsizetype(i)), {}, {}, {}));
        std::string json;
        std::string reason;
        // Works on encoded paths and std::string, with the database named by its path; the open
        // store is used only for the reference below.
        const DirectExtract::Outcome outcome = DirectExtract::extract(
            QFile::encodeName(path).toStdString(), QFile::encodeName(store.path()).toStdString(), &json, &reason);
        const QUMedia* medium = store.mediumWithUUIDString(uuids.at(qsizetype(i)));
        ASSERT_NE(medium, nullptr);
        // The reference: the model's attributes for the type that the path's extension gives. It
        // must be written indented, because the texts are compared with their white space and
        // order of keys.
        const QByteArray expected = QJsonDocument(SearchAttributes::toJson(SearchAttributes::attributesForMedium(
                                                      *medium, ItemMetadataFile::mimeTypeForPath(path))))
                                        .toJson(QJsonDocument::Indented);
        if (c.plain) {
            // An assertion rather than an expectation: without Written there is no JSON worth
            // comparing, and the reason says why.
            ASSERT_EQ(outcome, DirectExtract::Outcome::Written) << reason;
            EXPECT_EQ(json, expected.toStdString());
            continue;
        }
        // The program hands the item over, and the full extract answers.
        EXPECT_EQ(outcome, DirectExtract::Outcome::Elsewhere) << json;
        // Runs the real program on the same file to show that the handover happens. Its standard
        // output must be the reference and nothing else, so a stray message there fails the test.
        const testsupport::ProcessResult run =
            testsupport::run(QStringLiteral(QL_SEARCH_PROGRAM), {QStringLiteral("--extract"), path});
        EXPECT_EQ(run.exitCode, 0) << run.standardError.toStdString();
        EXPECT_EQ(run.standardOutput, expected);
    }
    // No such item, and a library that is not there.
    const QString path = home.filePath(QStringLiteral("meta/none.quindle2book"));
    ASSERT_TRUE(pluginslibrary::writeMetadataFile(path, QStringLiteral("00000000-0000-0000-0000-000000000000"), {}, {}, {}));
    std::string json;
    std::string reason;
    // NoItem means that the metadata file was read but no item can be had for it, whether the
    // library lacks the item or is itself missing. Failed is for a path that leads to no metadata
    // file, be its extension known, as in x.quindle2book, or not, as with ".txt" added.
    EXPECT_EQ(DirectExtract::extract(QFile::encodeName(path).toStdString(), QFile::encodeName(store.path()).toStdString(),
                                     &json, &reason),
              DirectExtract::Outcome::NoItem);
    EXPECT_EQ(DirectExtract::extract(QFile::encodeName(path).toStdString(), "/nonexistent/library", &json, &reason),
              DirectExtract::Outcome::NoItem);
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(DirectExtract::extract("/nonexistent/x.quindle2book", "/nonexistent/library", &json, &reason),
              DirectExtract::Outcome::Failed);
    EXPECT_EQ(DirectExtract::extract(QFile::encodeName(path).toStdString() + ".txt", "/nonexistent/library", &json,
                                     &reason),
              DirectExtract::Outcome::Failed);
}

// The plain extract keeps its own lists of names, so they can drift from the schema of the full
// one. Comparing lists rather than sets makes the order count as well.
TEST(DirectExtract, SchemaAndNamesAreTheFullExtracts)
{
    for (const QString& type : SearchAttributes::contentTypes()) {
        QStringList plain;
        // A string_view need not end in a null character, so the length is passed along with the
        // pointer.
        for (const std::string_view name : DirectExtract::attributeNames(type.toStdString()))
            plain.append(QString::fromLatin1(name.data(), qsizetype(name.size())));
        EXPECT_EQ(plain, SearchAttributes::attributeNamesForContentType(type)) << type.toStdString();
    }
    EXPECT_TRUE(DirectExtract::attributeNames("text/plain").empty());
    // The type comes from what follows the last dot of the last path component:
    // "x.tar.quindle2apparel" counts, a dot in a directory's name does not. The match is exact, so
    // other capitals, a shortened extension or a name without a dot give an empty type.
    const std::pair<const char*, const char*> paths[] = {
        {"/a/b.quindle2book", "application/x-quindle2book"}, {"x.tar.quindle2apparel", "application/x-quindle2apparel"},
        {"/a/b.quindle2", ""}, {"/a.quindle2book/b", ""}, {"quindle2book", ""}, {"/a/b.Quindle2Book", ""},
    };
    for (const auto& [path, type] : paths)
        EXPECT_EQ(DirectExtract::contentTypeForPath(path), type) << path;
}

// The plain extract reads the stored values the model defines, as the
// model defines them.
TEST(DirectExtract, StoredAttributesAreTheModels)
{
    // Takes the description straight from the model; no library is opened for this test.
    const EntityDescription* medium =
        QULibraryManagedObjectContext::managedObjectModel()->entityNamed(QUMediumEntityName);
    ASSERT_NE(medium, nullptr);
    using T = AttributeDescription::Type;
    for (const DirectExtract::StoredAttribute& stored : DirectExtract::StoredAttributes) {
        const QString key = QString::fromLatin1(stored.key.data(), qsizetype(stored.key.size()));
        SCOPED_TRACE(key.toStdString());
        const AttributeDescription* attribute = medium->attributeNamed(key);
        // A key in the table that the model does not have stops the test here, before the pointer
        // is used.
        ASSERT_NE(attribute, nullptr);
        const T type = attribute->type();
        // Translates the model's type into the plain extract's smaller set of kinds; the three
        // widths of integer become one. Whatever is not named falls through to Double.
        const DirectExtract::Kind kind = type == T::String                                          ? DirectExtract::Kind::Text
                                         : type == T::Integer16 || type == T::Integer32 || type == T::Integer64 ? DirectExtract::Kind::Integer
                                         : type == T::Boolean                                         ? DirectExtract::Kind::Boolean
                                         : type == T::Date                                            ? DirectExtract::Kind::Date
                                                                                                      : DirectExtract::Kind::Double;
        EXPECT_EQ(stored.kind, kind);
        // Needed because of that fall-through: a binary attribute would otherwise pass as Double.
        EXPECT_NE(type, T::Binary);
        // The model can mark one number per attribute as meaning "empty". The table has to carry
        // the same mark: its presence is compared first and then its value, so a mark known to one
        // side only fails as well.
        const QVariant emptyInteger = attribute->userInfo().value(QUUserInfoEmptyIntValueAttributeKey);
        const QVariant emptyDouble = attribute->userInfo().value(QUUserInfoEmptyFloatValueAttributeKey);
        EXPECT_EQ(stored.emptyInteger.has_value(), emptyInteger.isValid());
        if (stored.emptyInteger) {
            EXPECT_EQ(*stored.emptyInteger, emptyInteger.toLongLong());
        }
        EXPECT_EQ(stored.emptyDouble.has_value(), emptyDouble.isValid());
        if (stored.emptyDouble) {
            EXPECT_EQ(*stored.emptyDouble, emptyDouble.toDouble());
        }
        // A derived getter means that the model computes the value instead of handing out the
        // stored one. countryCode is the one key in the table where this is expected. If another
        // stored key gains a getter, this fails, as a plain read of the row may no longer match
        // the model.
        EXPECT_EQ(medium->derivedGetter(key) != nullptr, key == QLatin1String("countryCode"));
    }
}

}  // namespace
