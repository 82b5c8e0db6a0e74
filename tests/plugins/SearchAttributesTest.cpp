#include "LibraryStoreAccess.h"
#include "PluginsLibrary.h"
#include "QUMedia.h"
#include "SearchAttributes.h"
#include "TestSupport.h"

#include <QDateTime>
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
    const QUMedia* write(const Item& item)
    {
        QString problem;
        const QStringList uuids = pluginslibrary::writeLibrary(libraryPath(), {item}, &problem);
        EXPECT_EQ(uuids.size(), 1) << problem.toStdString();
        if (uuids.isEmpty())
            return nullptr;
        Error error;
        const QUMedia* medium = store.mediumWithUUIDString(uuids.first(), &error);
        EXPECT_NE(medium, nullptr) << error.toString().toStdString();
        return medium;
    }

    testsupport::IsolatedHome home;
    LibraryStoreAccess store;
};

struct AttributeCase {
    const char* name;
    QVariantMap values;
    const char* attribute;
    // JSON of the expected value; null for "left out".
    const char* expected;
};

class AttributeTable : public OneItem, public ::testing::WithParamInterface<AttributeCase> { };

TEST_P(AttributeTable, ValueOrAbsence)
{
    const AttributeCase& c = GetParam();
    QVariantMap values = c.values;
    values.insert(QStringLiteral("type"), values.value(QStringLiteral("type"), QStringLiteral("Book")));
    Item item;
    item.values = values;
    const QUMedia* medium = write(item);
    ASSERT_NE(medium, nullptr);
    const QVariantMap attributes =
        SearchAttributes::attributesForMediumAndNames(*medium, {QString::fromLatin1(c.attribute)});
    const QJsonObject json = SearchAttributes::toJson(attributes);
    if (!c.expected) {
        EXPECT_FALSE(json.contains(QString::fromLatin1(c.attribute)))
            << QJsonDocument(json).toJson().toStdString();
        return;
    }
    const QJsonDocument expected = QJsonDocument::fromJson(QByteArray("[") + c.expected + "]");
    ASSERT_TRUE(expected.isArray()) << c.expected;
    EXPECT_EQ(json.value(QString::fromLatin1(c.attribute)), expected.array().at(0))
        << QJsonDocument(json).toJson().toStdString();
}

QVariantMap v(std::initializer_list<std::pair<QString, QVariant>> values)
{
    QVariantMap map;
    for (const auto& [key, value] : values)
        map.insert(key, value);
    return map;
}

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

INSTANTIATE_TEST_SUITE_P(SearchAttributes, AttributeTable, ::testing::ValuesIn(attributeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OneItem, CreationDateFillsBothDates)
{
    Item item;
    const QDateTime created(QDate(2021, 3, 4), QTime(5, 6, 7), Qt::UTC);
    item.values = v({{"type", "Book"}, {"creationDate", created}});
    const QUMedia* medium = write(item);
    ASSERT_NE(medium, nullptr);
    const QJsonObject json = SearchAttributes::toJson(SearchAttributes::attributesForMediumAndNames(
        *medium, {QStringLiteral("kMDItemFSCreationDate"), QStringLiteral("kMDItemContentCreationDate")}));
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
    EXPECT_TRUE(json.value(QStringLiteral("kMDItemDueDate")).toString().startsWith(QStringLiteral("2030-01-0")));
    EXPECT_EQ(json.value(QStringLiteral("com_brightkettle_hasLoan")), QJsonValue(true));
    EXPECT_EQ(json.value(QStringLiteral("com_brightkettle_loanBorrowerName")).toString(), QStringLiteral("Ann Lee"));
    EXPECT_TRUE(SearchAttributes::keywords(*medium).contains(QStringLiteral("checked-out")));
}

TEST_F(OneItem, DescriptionIsCutAfterThreeHundredCharacters)
{
    Item item;
    item.values = v({{"type", "Book"}});
    item.synopsis = QStringLiteral("  ") + QString(310, u'a') + QStringLiteral("\n");
    const QUMedia* medium = write(item);
    ASSERT_NE(medium, nullptr);
    EXPECT_EQ(SearchAttributes::truncatedPlainTextDescription(*medium), QString(300, u'a') + QStringLiteral("..."));
}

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
    expected.sort();
    EXPECT_EQ(SearchAttributes::keywords(*medium), expected);
}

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

TEST(SearchPrices, ReadFromText)
{
    const struct {
        const char* text;
        double value;
    } cases[] = {
        {"$12.99", 12.99},        {"$1,299.99", 1299.99},  {"1,299", 1299},      {"12,50 €", 12.5},
        {"EUR 1.234,56", 1234.56}, {"£ 3", 3},             {"abc", 0},           {"", 0},
        {"CHF 1'000.50", 1000.5},  {"$1,234,567", 1234567}, {"1.2.3", 1.2},       {"\u0665\u0660", 50},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(SearchAttributes::priceValue(QString::fromUtf8(c.text)), c.value) << c.text;
}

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

}  // namespace
