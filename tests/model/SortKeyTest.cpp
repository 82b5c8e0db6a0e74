/*
 * Checks the sort keys that let titles, series, creators, prices, colours and call numbers be
 * ordered properly by simple comparisons. The helper functions are tried first on bare strings,
 * then through holders that work a key out on each read, and last through QUMedia items that store
 * their keys and must keep them in step with the values they are made from. The worked-out keys
 * serve as the reference for the stored ones. The language, the exchange rates and the folding
 * rules all shape the results, so the fixtures and tests set the shared locale and currency state
 * first and put it back afterwards.
 */
#include "HolderTestSupport.h"

#include "BKCurrency.h"
#include "QUAmazonItemDictionaryKeys.h"
#include "QUColorList.h"
#include "QUCoverImageManagedObject.h"
#include "QUHelpWithSorting.h"
#include "QUMedia.h"
#include "QUMediaSortKeys.h"
#include "SortDescriptor.h"
#include "ValueComparison.h"

#include <QDateTime>
#include <QHash>

#include <algorithm>
#include <functional>

using namespace holdertest;
namespace Keys = QUAmazonItemDictionaryKeys;
using Holder = QUAbstractAmazonAttributesHolderManagedObject;
using Comparator = SortDescriptor::Comparator;

namespace {

// The locale set here is static state of QUHelpWithSorting, shared by every test in the process.
// Tests that depend on language names must run under this fixture or set the locale themselves, or
// their result would hang on whatever ran before.
class SortKeyArticles : public ::testing::Test {
protected:
    // Language names come from the store locales, the user's locale and
    // each language's own; an English-speaking user is assumed.
    void SetUp() override { QUHelpWithSorting::setLocale(QLocale(QStringLiteral("en_US"))); }
    // Goes back to the default locale, which also undoes a locale that a test body switched to on
    // its own.
    void TearDown() override { QUHelpWithSorting::setLocale(QLocale()); }
};

// The article goes behind the rest after a comma, and nothing is dropped, so the key still shows
// the whole title. Which articles count is decided by the item's language: "Die" is an article in
// German and an ordinary word in English.
TEST_F(SortKeyArticles, MovesTheLeadingArticleOfTheTitlesLanguage)
{
    struct Case {
        const char* title;
        // Free text as a store gives it, so it may hold several names, names in different
        // languages, or nothing at all. An empty text leaves the decision to the country.
        const char* languages;
        // Used only when the languages text yields no known language.
        const char* country;
        const char* expected;
    };
    // Traced for "Der Process": with "German" and "us" the named language wins and the result is
    // "Process, Der". With "Klingon" and "de" the name is unknown, so the German store decides and
    // the result is the same. With ", German" and "us" the first name is empty, the later one is
    // not tried, and the English store leaves "Der" where it is.
    const Case cases[] = {
        // Too short, no separator, separator at the very end or start.
        {"A", "", "us", "A"},
        {"An", "", "us", "An"},
        {"The", "", "us", "The"},
        {"The ", "", "us", "The "},
        {" The Wall", "", "us", " The Wall"},
        // The first word is longer than any article, or not capitalised.
        {"Theatre of War", "", "us", "Theatre of War"},
        {"the Wall", "", "us", "the Wall"},
        // English by the store.
        {"The Wall", "", "us", "Wall, The"},
        {"A Tale of Two Cities", "", "gb", "Tale of Two Cities, A"},
        {"An Island", "", "ca", "Island, An"},
        // German by the store, and the languages text winning over it.
        {"Die Welt", "", "de", "Welt, Die"},
        {"Die Welt", "English", "de", "Die Welt"},
        {"Der Process", "German", "us", "Process, Der"},
        {"Der Process", "Deutsch", "us", "Process, Der"},
        {"Der Process", "allemand", "us", "Process, Der"},
        {"Der Process", "ドイツ語", "us", "Process, Der"},
        {"Der Process", "german", "us", "Process, Der"},
        // Only the first name of the languages text counts.
        {"Der Process", "German, English", "us", "Process, Der"},
        {"Der Process", "German\nEnglish", "us", "Process, Der"},
        {"The Process", "German, English", "us", "The Process"},
        {"Der Process", "Klingon", "de", "Process, Der"},
        {"Der Process", ", German", "us", "Der Process"},
        // French with the elided article and both apostrophes.
        {"L’amour", "", "fr", "amour, L"},
        {"L'amour", "French", "us", "amour, L"},
        {"Les Misérables", "", "fr", "Misérables, Les"},
        {"The Wall", "", "fr", "The Wall"},
        // Languages found by name only.
        {"El Mundo", "Spanish", "us", "Mundo, El"},
        {"Il Gattopardo", "Italian", "us", "Gattopardo, Il"},
        {"Het Huis", "Dutch", "us", "Huis, Het"},
        {"Ett Hus", "Swedish", "us", "Hus, Ett"},
        {"Os Lusíadas", "Portuguese", "us", "Lusíadas, Os"},
        {"Os Lusíadas", "português", "us", "Lusíadas, Os"},
        // A store without a language: its code stands in, without articles.
        {"The Wall", "", "xx", "The Wall"},
        {"The Wall", "", "", "Wall, The"},
        // Linefeed and carriage return separate words too.
        {"The\nWall", "", "us", "Wall, The"},
        {"Die\rWelt", "", "de", "Welt, Die"},
    };
    for (const Case& c : cases) {
        // Names the row in a failure message, since one loop runs through all the cases.
        SCOPED_TRACE(std::string(c.title) + " | " + c.languages + " | " + c.country);
        // The rows hold accents, a curly apostrophe and Japanese, so the bytes must be read as
        // UTF-8; Latin-1 would break them apart and no language or elided article would match.
        EXPECT_EQ(QUHelpWithSorting::stringByRemovingCommonPrefixedArticlesForLanguages(
                      QString::fromUtf8(c.title), QString::fromUtf8(c.languages), QString::fromUtf8(c.country)),
                  QString::fromUtf8(c.expected));
    }
}

// "tyska" is Swedish for German. It is unknown while the user's locale is English and known after
// the switch to Swedish, so changing the locale has to renew the map of names instead of leaving
// the one built before.
TEST_F(SortKeyArticles, LanguageNamesOfTheUsersLocaleJoinTheMap)
{
    // An unknown name gives an empty code, not a guess and not the name itself. QString counts
    // null and empty as equal here.
    EXPECT_EQ(QUHelpWithSorting::languageCodeForLanguageName(QStringLiteral("tyska")), QString());
    QUHelpWithSorting::setLocale(QLocale(QStringLiteral("sv_SE")));
    EXPECT_EQ(QUHelpWithSorting::languageCodeForLanguageName(QStringLiteral("tyska")), QStringLiteral("de"));
    // The store is "us", where "Die" would stay in front. The move therefore shows that the newly
    // known name reaches the article rules and wins over the country.
    EXPECT_EQ(QUHelpWithSorting::stringByRemovingCommonPrefixedArticlesForLanguages(
                  QStringLiteral("Die Welt"), QStringLiteral("tyska"), QStringLiteral("us")),
              QStringLiteral("Welt, Die"));
}

// A call number as typed, and the key made from it: the padded columns if it can be parsed,
// otherwise the same text unchanged.
struct CallNumberCase {
    const char* callNumber;
    const char* expected;
};

// The columns have fixed widths so that comparing the text from left to right compares like with
// like. Whole numbers are padded on the left and fractions on the right, which makes text order
// the same as number order.
TEST(SortKeyCallNumbers, PaddedIntoColumnsOrLeftAsGiven)
{
    // "QA76.9.D3" becomes "QA " in three places, 76 as 0000000076, the fraction 9 as 9000000000,
    // then D with 3000000000. The second letter group is missing, so a space and ten zeros hold
    // its place, and a space sorts before any letter. A year such as 2001 follows as it is. A
    // fraction longer than ten digits is cut to ten, whereas a whole number of eleven digits makes
    // the text no call number at all.
    const CallNumberCase cases[] = {
        {"QA76.9.D3", "QA 00000000769000000000D3000000000 0000000000"},
        {"qa76.9 .d3", "QA 00000000769000000000D3000000000 0000000000"},
        {"QA76.9 .D3 C5 2001", "QA 00000000769000000000D3000000000C50000000002001"},
        {"PS3545.I345 Z5", "PS 00000035450000000000I3450000000Z5000000000"},
        {"E185.A25 B 1999", "E  00000001850000000000A2500000000B1999000000"},
        {"QA76.12345678901.D3", "QA 00000000761234567890D3000000000 0000000000"},
        // Not call numbers: kept exactly as given.
        {"QA76", "QA76"},
        {"qa76", "qa76"},
        {"ABCD12.A1", "ABCD12.A1"},
        {"12345", "12345"},
        {"QA12345678901.A1", "QA12345678901.A1"},
        {"QA76.9.DE3", "QA76.9.DE3"},
        {"QA76.9.D", "QA76.9.D"},
    };
    for (const CallNumberCase& c : cases) {
        SCOPED_TRACE(c.callNumber);
        // Case is raised only in a text that parses: "qa76.9 .d3" gets capitals, while "qa76"
        // lacks the letter group after the number and comes back in lower case.
        EXPECT_EQ(QUHelpWithSorting::libraryOfCongressCallNumberForSorting(QString::fromLatin1(c.callNumber)),
                  QString::fromLatin1(c.expected));
    }
}

TEST(SortKeyCallNumbers, PlainComparisonOrdersThem)
{
    // Each neighbour pair tests a different column. 9 comes before 76 and 76 before 100 only
    // thanks to the left padding. 76.9 comes before 76.95 because 9000000000 is less than
    // 9500000000, although D3 would sort after A1. QA100 comes before QB1 because the letters are
    // compared first.
    const QStringList inOrder = {"QA9.A1", "QA76.9.D3", "QA76.95.A1", "QA100.A1", "QB1.A1"};
    for (qsizetype i = 1; i < inOrder.size(); ++i) {
        const QString before = QUHelpWithSorting::libraryOfCongressCallNumberForSorting(inOrder.at(i - 1));
        const QString after = QUHelpWithSorting::libraryOfCongressCallNumberForSorting(inOrder.at(i));
        EXPECT_LT(before, after) << inOrder.at(i - 1).toStdString() << " / " << inOrder.at(i).toStdString();
    }
}

// A colour's key is a number written with five digits, so that text order is number order: Black
// gives "00255". The largest number a colour reaches here is 65535 for Red, and 65536 is left for
// names that have no colour.
TEST(SortKeyColors, DarkFirstHueBreaksTiesUnknownLast)
{
    const QHash<QString, QColor> colours = {
        {QStringLiteral("Black"), QColor(0, 0, 0)},   {QStringLiteral("Navy"), QColor(0, 0, 128)},
        {QStringLiteral("Blue"), QColor(0, 0, 255)},  {QStringLiteral("Red"), QColor(255, 0, 0)},
        {QStringLiteral("Green"), QColor(0, 255, 0)},
    };
    // Stands in for the colour lists. It returns nothing for an unknown name, which must stay
    // distinct from returning black, since black sorts first and an unknown name last. The lambda
    // holds a reference to the table, so the table has to outlive it.
    const QUHelpWithSorting::ColorResolver resolve = [&colours](const QString& name) -> std::optional<QColor> {
        const auto found = colours.constFind(name);
        if (found == colours.constEnd())
            return std::nullopt;
        return *found;
    };
    EXPECT_EQ(QUHelpWithSorting::colorNumberStringForSorting(QStringLiteral("Black"), resolve),
              QStringLiteral("00255"));
    // Names are separated by line feeds and only the first one counts: the result is Red's 65535,
    // not the smaller number of Blue.
    EXPECT_EQ(QUHelpWithSorting::colorNumberStringForSorting(QStringLiteral("Red\nBlue"), resolve),
              QStringLiteral("65535"));
    // No name at all gives a null string, unlike an unknown name. An item without a colour can
    // then sort ahead of all colours, while one with an odd name goes to the end.
    EXPECT_TRUE(QUHelpWithSorting::colorNumberStringForSorting(QString(), resolve).isNull());
    // A name no list knows sorts after every colour and raises nothing,
    // also without any resolver.
    EXPECT_EQ(QUHelpWithSorting::colorNumberStringForSorting(QStringLiteral("Octarine"), resolve),
              QStringLiteral("65536"));
    EXPECT_EQ(QUHelpWithSorting::colorNumberStringForSorting(QStringLiteral("Blue"), {}), QStringLiteral("65536"));

    // Navy comes before Blue because it is the darker one. Blue, Green and Red are equally bright
    // at full strength, so hue alone puts them in this order.
    const QStringList inOrder = {"Black", "Navy", "Blue", "Green", "Red", "Octarine"};
    for (qsizetype i = 1; i < inOrder.size(); ++i) {
        EXPECT_LT(QUHelpWithSorting::colorNumberStringForSorting(inOrder.at(i - 1), resolve),
                  QUHelpWithSorting::colorNumberStringForSorting(inOrder.at(i), resolve))
            << inOrder.at(i - 1).toStdString() << " / " << inOrder.at(i).toStdString();
    }
}

// A list asks for a sort by the displayed attribute, and this step turns that into a sort by the
// matching key. The number of descriptors, their order and their directions stay as given; only
// the key path and the comparison may change.
TEST(SortKeyDescriptors, RewrittenToTheSortingKeys)
{
    using C = SortDescriptor::Comparator;
    // Creators appear twice with different comparisons, because the choice of key depends on the
    // pair. The case-insensitive one has a folded key that gives the same order, the localized one
    // has none and so keeps the unfolded key and its own comparison.
    const QList<SortDescriptor> given = {
        SortDescriptor(QStringLiteral("title"), true, C::CaseInsensitive),
        SortDescriptor(QStringLiteral("creatorsCompositeString"), false, C::CaseInsensitive),
        SortDescriptor(QStringLiteral("publishDate"), true, C::Plain),
        SortDescriptor(QStringLiteral("seriesSingularString"), false, C::LocalizedStandard),
        SortDescriptor(QStringLiteral("subtitle"), true, C::Plain),
        SortDescriptor(QStringLiteral("locationSingularString"), true, C::CaseInsensitive),
        SortDescriptor(QStringLiteral("notes"), true, C::CaseInsensitive),
        SortDescriptor(QStringLiteral("loan.dueDate"), false, C::CaseInsensitive),
        SortDescriptor(QStringLiteral("creatorsCompositeString"), true, C::LocalizedStandard),
    };
    // Other text such as the subtitle, location and notes turns to the numeric comparison whatever
    // was asked for, while the date keeps its plain one. In "loan.dueDate" the suffix goes on the
    // last part of the path, so the relationship is still followed first.
    const QList<SortDescriptor> expected = {
        // Titles and series compare numerically and creators here without
        // case: their binary forms compared plainly give those orders.
        SortDescriptor(QStringLiteral("titleForSortingFolded"), true, C::Plain),
        SortDescriptor(QStringLiteral("creatorsCompositeStringForSortingFolded"), false, C::Plain),
        SortDescriptor(QStringLiteral("publishDateForSorting"), true, C::Plain),
        SortDescriptor(QStringLiteral("seriesSingularStringForSortingFolded"), false, C::Plain),
        SortDescriptor(QStringLiteral("subtitleForSorting"), true, C::Numeric),
        SortDescriptor(QStringLiteral("locationSingularStringForSorting"), true, C::Numeric),
        SortDescriptor(QStringLiteral("notesForSorting"), true, C::Numeric),
        SortDescriptor(QStringLiteral("loan.dueDateForSorting"), false, C::CaseInsensitive),
        SortDescriptor(QStringLiteral("creatorsCompositeStringForSorting"), true, C::LocalizedStandard),
    };
    // Descriptors are compared as a whole, so a wrong direction or comparison fails just as a
    // wrong key does.
    EXPECT_EQ(Holder::forSortingSuffixedSortDescriptorsFromSortDescriptors(given), expected);
    EXPECT_TRUE(Holder::forSortingSuffixedSortDescriptorsFromSortDescriptors({}).isEmpty());
}

// Digit runs count as numbers: 2 comes before 10 although the character "2" is greater than "1".
// This is the comparison that the stored numeric forms further down have to reproduce.
TEST(SortKeyDescriptors, NumericComparisonOrdersNumbersByValue)
{
    EXPECT_LT(QUHelpWithSorting::compareNumeric(QStringLiteral("Part 2"), QStringLiteral("Part 10")), 0);
    EXPECT_GT(QUHelpWithSorting::compareNumeric(QStringLiteral("Part 10"), QStringLiteral("Part 9")), 0);
    EXPECT_EQ(QUHelpWithSorting::compareNumeric(QStringLiteral("Part 2"), QStringLiteral("Part 2")), 0);
}

// Adds the fixed English locale to the object context of the base fixture, for keys that are read
// through holders instead of through the helper functions.
class SortKeyHolder : public HolderFixture {
protected:
    void SetUp() override
    {
        // The base comes first on the way in and last on the way out, so the context exists for as
        // long as the locale is set.
        HolderFixture::SetUp();
        QUHelpWithSorting::setLocale(QLocale(QStringLiteral("en_US")));
    }
    void TearDown() override
    {
        QUHelpWithSorting::setLocale(QLocale());
        HolderFixture::TearDown();
    }

    // Sorts the way a list does, with the displayed attributes rewritten to sorting keys first,
    // and returns the displayed titles. The holders are taken by value because the sort works in
    // place; the caller's list keeps its order and can still be indexed.
    QStringList sortedTitles(QList<Holder*> holders, const QList<SortDescriptor>& descriptors)
    {
        SortDescriptor::sort(holders, Holder::forSortingSuffixedSortDescriptorsFromSortDescriptors(descriptors));
        QStringList titles;
        for (Holder* holder : holders)
            titles.append(holder->stringValue(Keys::TitleKey));
        return titles;
    }
};

// Each item follows the article rules of its own language, even within one sorted list.
TEST_F(SortKeyHolder, TitlesInSeveralLanguagesSortWithoutTheirArticles)
{
    const std::tuple<const char*, const char*, const char*> titles[] = {
        {"Zebra", "us", ""},           {"Part 10", "us", ""}, {"The Wall", "us", ""},          {"Die Welt", "de", ""},
        {"Le Monde", "fr", ""},        {"Part 2", "us", ""},  {"Der Process", "us", "German"}, {"Apple", "us", ""},
        {"The Wall", "de", "English"},
    };
    QList<Holder*> holders;
    for (const auto& [title, country, languages] : titles) {
        holders.append(product({{Keys::TitleKey, QString::fromUtf8(title)},
                                {Keys::CountryCodeKey, QString::fromLatin1(country)},
                                {Keys::LanguagesCompositeStringKey, QString::fromUtf8(languages)}}));
    }
    EXPECT_EQ(holders.at(2)->valueForKey(QStringLiteral("titleForSorting")).toString(), QStringLiteral("Wall, The"));
    // The order is that of the keys behind these titles: "Monde, Le" sits among the M's, "Process,
    // Der" after "Part 10", and "Welt, Die" after both of "Wall, The". The second "The Wall" comes
    // from the German store but names English as its language, so its article moves as well.
    const QStringList expected = {"Apple",    "Le Monde", "Part 2",   "Part 10", "Der Process",
                                  "The Wall", "The Wall", "Die Welt", "Zebra"};
    EXPECT_EQ(
        sortedTitles(holders,
                     {SortDescriptor(QStringLiteral("title"), true, SortDescriptor::Comparator::CaseInsensitive)}),
        expected);
}

// The number is joined to the series name with six spaces and at least three digits, so volumes of
// one series stay together and in order. Without a series the item sorts by its title key, which
// mixes single titles in among the series.
TEST_F(SortKeyHolder, SeriesPadTheirNumberAndFallBackToTheTitle)
{
    struct Case {
        const char* series;
        QVariant number;
        const char* expected;
    };
    // 7 is padded to 007, and 1234 is wider than three digits and is kept whole, so comparing 1234
    // with 200 needs the numeric comparison. A missing number counts as 000. In the last row the
    // series is empty, so the number 3 is ignored and the title key "Wall, The" is used.
    const Case cases[] = {
        {"Discworld", 7, "Discworld      007"},
        {"Discworld", 41, "Discworld      041"},
        {"Discworld", 1234, "Discworld      1234"},
        {"Discworld", QVariant(), "Discworld      000"},
        {"", 3, "Wall, The"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        auto* holder = product({{Keys::TitleKey, QStringLiteral("The Wall")},
                                {Keys::SeriesSingularStringKey, QString::fromLatin1(c.series)},
                                {Keys::NumberInSeriesKey, c.number}});
        EXPECT_EQ(holder->valueForKey(QStringLiteral("seriesSingularStringForSorting")).toString(),
                  QString::fromLatin1(c.expected));
    }
}

// Whether a name is turned round depends on the attribute and the item's type together. Creators
// of books, movies and audiobooks are people, whereas creators of music and games may be bands or
// firms and only lose a leading article. Actors, illustrators and conductors are people even on a
// music item.
TEST_F(SortKeyHolder, PeopleLastNameFirstOtherCreatorsWithoutArticle)
{
    struct Case {
        const char* type;
        const char* key;
        const char* people;
        const char* expected;
    };
    // Each line of the text is one person and is turned round separately. Only the last word
    // counts as the last name, so "Herbert von Karajan" becomes "Karajan, Herbert von". "Miles
    // Davis" stays as written when he is the creator of a music item and becomes "Davis, Miles"
    // when he is an actor on one.
    const Case cases[] = {
        {"Book", "creatorsCompositeString", "Terry Pratchett\nNeil Gaiman", "Pratchett, Terry\nGaiman, Neil"},
        {"Movie", "creatorsCompositeString", "Sofia Coppola", "Coppola, Sofia"},
        {"iTunesAudiobook", "creatorsCompositeString", "Stephen Fry", "Fry, Stephen"},
        {"Music", "creatorsCompositeString", "The Beatles", "Beatles, The"},
        {"Music", "creatorsCompositeString", "Miles Davis", "Miles Davis"},
        {"VideoGame", "creatorsCompositeString", "The Software Toolworks", "Software Toolworks, The"},
        {"Music", "actorsCompositeString", "Miles Davis", "Davis, Miles"},
        {"Book", "illustratorsCompositeString", "Quentin Blake", "Blake, Quentin"},
        {"Music", "conductorsCompositeString", "Herbert von Karajan\nSimon Rattle",
         "Karajan, Herbert von\nRattle, Simon"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.people);
        const QString key = QString::fromLatin1(c.key);
        auto* holder = product({{Keys::TypeKey, QString::fromLatin1(c.type)}, {key, QString::fromUtf8(c.people)}});
        EXPECT_EQ(holder->valueForKey(key + QUMediaForSortingAttributeKeySuffix).toString(),
                  QString::fromUtf8(c.expected));
    }
    // Without creators the key is an invalid value instead of an empty string, so that missing
    // stays missing for the sort.
    auto* empty = product({{Keys::TypeKey, QStringLiteral("Book")}});
    EXPECT_FALSE(empty->valueForKey(QStringLiteral("creatorsCompositeStringForSorting")).isValid());
}

// Prices in different currencies are turned into dollars before they are compared. The rate is the
// number of dollars for one unit, so 10 euros at 1.5 give 15 and 5 pounds at 2.0 give 10.
TEST_F(SortKeyHolder, PricesCompareInOneCurrency)
{
    // Rates are shared static state. They are cleared before and after, so that neither earlier
    // rates change these sums nor these made-up rates reach other tests.
    BKCurrency::resetForTesting();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    BKCurrency::setConversionRate(1.5, now, QStringLiteral("EUR"));
    BKCurrency::setConversionRate(2.0, now, QStringLiteral("GBP"));

    // The comma is a decimal mark in "EUR 10,00" and a thousands mark in "$1,234.56". Mixing them
    // up would give 1000 euros or little more than one dollar.
    const std::pair<const char*, double> prices[] = {
        {"EUR 10,00", 15.0}, {"$12.00", 12.0}, {"£5.00", 10.0}, {"$1,234.56", 1234.56}};
    QList<Holder*> holders;
    for (const auto& [price, dollars] : prices) {
        SCOPED_TRACE(price);
        Holder* holder = product({{Keys::TitleKey, QString::fromUtf8(price)}});
        for (const QString& key : {Keys::PriceKey, Keys::BuyPriceKey, Keys::CurrentValueKey}) {
            holder->setValueForKey(QString::fromUtf8(price), key);
            // Compared with a tolerance, because parsing and multiplying doubles may leave a tiny
            // rounding error.
            EXPECT_NEAR(holder->valueForKey(key + QUMediaForSortingAttributeKeySuffix).toDouble(), dollars, 1e-9);
        }
        holders.append(holder);
    }
    // An item without a price has no key at all, rather than a price of zero, and comes first in
    // the ascending order below.
    Holder* none = product({{Keys::TitleKey, QStringLiteral("none")}});
    EXPECT_FALSE(none->valueForKey(QStringLiteral("priceForSorting")).isValid());
    holders.append(none);

    EXPECT_EQ(sortedTitles(holders, {SortDescriptor(Keys::PriceKey, true)}),
              (QStringList{"none", "£5.00", "$12.00", "EUR 10,00", "$1,234.56"}))
        << "text order would be wrong; the dollar values decide";
    BKCurrency::resetForTesting();
}

// The same colour rules, now followed from an item through its cover to the colour lists the
// application uses. Names are picked from those lists at run time, so changing a list does not
// call for new expectations here.
TEST_F(SortKeyHolder, CoverColoursDarkFirstAndUnknownNamesLast)
{
    const std::shared_ptr<const QUColorList> common = QUCoverImageManagedObject::commonColorList();
    // Stops the test if the list is missing or empty, since the first and last entries are taken
    // from it below.
    ASSERT_TRUE(common && !common->colors().isEmpty());
    QList<QPair<QString, QColor>> colours = common->colors();
    // The list is sorted by the same number the keys are made from, so its ends are the colours
    // that must come first and last among the known ones.
    std::sort(colours.begin(), colours.end(), [](const auto& a, const auto& b) {
        return QUHelpWithSorting::colorNumberForSorting(a.second) < QUHelpWithSorting::colorNumberForSorting(b.second);
    });
    const QString darkest = colours.first().first;
    const QString lightest = colours.last().first;

    QList<Holder*> holders;
    // Neither the order given here nor its reverse is the expected one, so a sort that does
    // nothing would be noticed. The empty name means no cover object at all, which is a different
    // case from a cover with an unknown colour.
    for (const QString& name : {QStringLiteral("No Such Colour"), lightest, QString(), darkest}) {
        Holder* holder = product({{Keys::TitleKey, name.isEmpty() ? QStringLiteral("no cover") : name}});
        if (!name.isEmpty()) {
            ManagedObject* cover = context->insertNewObject(QUCoverImageEntityName);
            ASSERT_NE(cover, nullptr);
            // The second line must not influence the key, because only the first colour name
            // counts.
            cover->setValueForKey(name + QStringLiteral("\nIgnored"), QUCoverImageCommonColorsAttributeKey);
            holder->setToOne(cover, QUAbstractAmazonAttributesHolderCoverImageRelationshipKey);
        }
        holders.append(holder);
    }
    // Only the common colours were set on this cover, yet the key for all colours already has a
    // value: it falls to the number for unknown names, because no list holds this one.
    EXPECT_EQ(holders.first()->valueForKeyPath(QStringLiteral("coverImage.allColorsCompositeStringForSorting")),
              QVariant(QStringLiteral("%1").arg(QUHelpWithSorting::UnknownColorNumber)));
    // Padded to five digits with zeros, as dark colours have small numbers and would otherwise
    // sort wrongly as text.
    EXPECT_EQ(holders.last()->valueForKeyPath(QStringLiteral("coverImage.commonColorsCompositeStringForSorting")),
              QVariant(QStringLiteral("%1").arg(QUHelpWithSorting::colorNumberForSorting(colours.first().second), 5, 10,
                                                QLatin1Char('0'))));
    // Fancy names are looked up list by list.
    const QList<std::shared_ptr<const QUColorList>> fancy = QUCoverImageManagedObject::fancyColorLists();
    ASSERT_FALSE(fancy.isEmpty());
    const std::shared_ptr<const QUColorList> firstList = fancy.first();
    ASSERT_TRUE(firstList && !firstList->colors().isEmpty());
    ManagedObject* fancyCover = holders.last()->toOne(QUAbstractAmazonAttributesHolderCoverImageRelationshipKey);
    ASSERT_NE(fancyCover, nullptr);
    const auto& [fancyName, fancyColor] = firstList->colors().last();
    fancyCover->setValueForKey(fancyName, QUCoverImageFancyColorsAttributeKey);
    // Read back as a number, which drops the leading zeros, so the comparison is about the value
    // and not the padding.
    EXPECT_EQ(fancyCover->valueForKey(QStringLiteral("fancyColorsCompositeStringForSorting")).toString().toInt(),
              QUHelpWithSorting::colorNumberForSorting(fancyColor));
    fancyCover->setValueForKey(QStringLiteral("No Such Colour"), QUCoverImageFancyColorsAttributeKey);
    EXPECT_EQ(fancyCover->valueForKey(QStringLiteral("fancyColorsCompositeStringForSorting")).toString().toInt(),
              QUHelpWithSorting::UnknownColorNumber);

    // The darkest item has an unknown fancy name by now and still sorts by its common colour, so
    // an unknown fancy name does not push a cover to the end. The item without a cover has no key
    // and goes first.
    const QStringList expected = {"no cover", darkest, lightest, "No Such Colour"};
    EXPECT_EQ(sortedTitles(holders, {SortDescriptor(QStringLiteral("coverImage.allColorsCompositeString"), true)}),
              expected);
}

// An attribute without a rule of its own gives its plain value as the sort key, with its type
// intact: the page count stays a number. A missing date gives no value.
TEST_F(SortKeyHolder, OtherKeysSortOnTheirPlainValueAndKeepUpWithChanges)
{
    auto* holder = product({{Keys::TitleKey, QStringLiteral("The Wall")},
                            {Keys::PagesKey, 320},
                            {Keys::LibraryOfCongressCallNumberKey, QStringLiteral("QA76.9.D3")}});
    EXPECT_EQ(holder->valueForKey(QStringLiteral("pagesForSorting")).toInt(), 320);
    EXPECT_FALSE(holder->valueForKey(QStringLiteral("publishDateForSorting")).isValid());
    EXPECT_EQ(holder->valueForKey(QStringLiteral("libraryOfCongressCallNumberForSorting")).toString(),
              QStringLiteral("QA 00000000769000000000D3000000000 0000000000"));

    QStringList told;
    // The key is worked out, not set, so its observers can only hear of it through the values it
    // depends on.
    holder->addObserver(QStringLiteral("titleForSorting"),
                        [&told](ManagedObject*, const QString& key) { told.append(key); });
    holder->setValueForKey(QStringLiteral("de"), Keys::CountryCodeKey);
    holder->setValueForKey(QStringLiteral("Die Mauer"), Keys::TitleKey);
    // One notice for each of the two changes. The country alone already changes the key, since
    // "The" is no article in German and "Wall, The" turns back into "The Wall".
    EXPECT_EQ(told.size(), 2);
    EXPECT_EQ(holder->valueForKey(QStringLiteral("titleForSorting")).toString(), QStringLiteral("Mauer, Die"));
}

// ---- Stored sort keys -----------------------------------------------------

int sign(int value)
{
    // A comparison promises only the sign of its result, not its size. Reducing it to -1, 0 or 1
    // lets two different comparisons be checked for equality.
    return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

// Strings that tell the numeric and case-insensitive orders apart: digit
// runs of every length with and without leading zeros, digits against the
// characters either side of them, case, accents and a character beyond
// U+FFFF (whose UTF-16 units would order it before U+E000).
QStringList awkwardStrings()
{
    // The nine- and ten-digit numbers lie on either side of the length at which the folded form
    // needs a second length digit. The number with twenty digits is too large for a signed 64-bit
    // integer, so digits cannot simply be read into one. "Part 2" and "Part 02" must tie, because
    // leading zeros do not change a number's value.
    QStringList strings = {
        QString(),
        QStringLiteral("0"),
        QStringLiteral("00"),
        QStringLiteral("007"),
        QStringLiteral("7"),
        QStringLiteral("9"),
        QStringLiteral("10"),
        QStringLiteral("123456789"),
        QStringLiteral("1234567890"),
        QStringLiteral("12345678901234567890"),
        QStringLiteral("0000000000000000000012"),
        QStringLiteral("Part 2"),
        QStringLiteral("Part 10"),
        QStringLiteral("Part 02"),
        QStringLiteral("Part 2b"),
        QStringLiteral("Part 2 "),
        QStringLiteral("Part/"),
        QStringLiteral("Part:"),
        QStringLiteral("Part"),
        QStringLiteral("part 3"),
        QStringLiteral("PART 3"),
        QStringLiteral("Wall, The"),
        QStringLiteral("wall, the"),
        QStringLiteral("Zola, \u00c9mile"),
        QStringLiteral("zola, \u00e9mile"),
        QStringLiteral("Zola, Emile"),
        QStringLiteral("\u00c9t\u00e9 indien"),
        QStringLiteral("Discworld      007"),
        QStringLiteral("Discworld      1234"),
        QStringLiteral("Discworld      041"),
        QStringLiteral("\uff10\uff11"),
        QStringLiteral("\U0001F600 1"),
        QStringLiteral("\ue000 1"),
        QStringLiteral("a1b22c333"),
        QStringLiteral("a1b22c334"),
        QStringLiteral("a01b022c333"),
    };
    return strings;
}

// The binary forms order every pair of strings exactly as the comparison
// they stand in for, equal strings included.
TEST(StoredSortKeyFolding, PlainOrderOfTheFoldedFormIsTheOrderItStandsFor)
{
    // Every string meets every other in both directions, and itself. An error that shows in one
    // direction only, or a tie that is broken by mistake, is therefore found as well.
    const QStringList strings = awkwardStrings();
    struct Case {
        const char* name;
        // Plain function pointers are enough, since the lambdas below capture nothing and convert
        // to them.
        QString (*fold)(const QString&);
        int (*compare)(const QString&, const QString&);
    };
    const Case cases[] = {
        {"numeric", &QUMediaSortKeys::foldedForNumericComparison,
         [](const QString& a, const QString& b) { return ValueComparison::compareNumeric(a, b); }},
        {"case-insensitive", &QUMediaSortKeys::foldedForCaseInsensitiveComparison,
         [](const QString& a, const QString& b) {
             return ValueComparison::sortCompare(a, b, ValueComparison::CaseInsensitive);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString& a : strings) {
            for (const QString& b : strings) {
                // Compares by code point, as QString's own order goes by UTF-16 units and would
                // put the emoji's surrogates before U+E000. The folded forms promise the right
                // order only under this comparison.
                EXPECT_EQ(sign(ValueComparison::compareCodePoints(c.fold(a), c.fold(b))), sign(c.compare(a, b)))
                    << a.toStdString() << " / " << b.toStdString();
            }
        }
    }
    // Leading zeros go, then the length less one is put in front: 7 becomes 07. A run of ten
    // digits gets 90, a nine that says the count goes on and a zero for the rest. Shorter numbers
    // thus sort before longer ones by their first digit, and numbers of equal length by their own
    // digits.
    EXPECT_EQ(QUMediaSortKeys::foldedForNumericComparison(QStringLiteral("Part 007 of 1234567890")),
              QStringLiteral("Part 07 of 901234567890"));
}

// A folded key may replace a comparison only where both give the same order. Titles and series are
// folded for numeric order and creators for case-insensitive order, so any other pairing must give
// no key; otherwise the sort would quietly follow a different rule from the one asked for.
TEST(StoredSortKeyFolding, OnlyExactStandInsReplaceADescriptor)
{
    struct Case {
        const char* key;
        Comparator comparator;
        const char* folded;  // null: none
    };
    const Case cases[] = {
        {"titleForSorting", Comparator::Numeric, "titleForSortingFolded"},
        {"seriesSingularStringForSorting", Comparator::Numeric, "seriesSingularStringForSortingFolded"},
        {"creatorsCompositeStringForSorting", Comparator::CaseInsensitive, "creatorsCompositeStringForSortingFolded"},
        {"titleForSorting", Comparator::CaseInsensitive, nullptr},
        {"creatorsCompositeStringForSorting", Comparator::Numeric, nullptr},
        {"creatorsCompositeStringForSorting", Comparator::LocalizedStandard, nullptr},
        {"creatorsCompositeStringForSorting", Comparator::Plain, nullptr},
        {"subtitleForSorting", Comparator::Numeric, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const std::optional<QString> folded =
            QUMediaSortKeys::foldedKeyForSorting(QString::fromLatin1(c.key), c.comparator);
        EXPECT_EQ(folded.has_value(), c.folded != nullptr);
        // Guards the dereference when one side has a key and the other has none; the check before
        // it has already reported that difference.
        if (folded && c.folded) {
            EXPECT_EQ(*folded, QString::fromLatin1(c.folded));
        }
    }
}

// Adds items that keep their sort keys as stored values. Products made by the base fixture work
// the same keys out on every read, which makes them the yardstick.
class StoredSortKeys : public SortKeyHolder {
protected:
    // Sets the values one at a time through the setters, so the stored keys are renewed step by
    // step. A failed cast is reported with an EXPECT and gives null, since the fatal ASSERT macros
    // can only be used in functions that return nothing.
    QUMedia* item(const QVariantMap& values)
    {
        auto* medium = dynamic_cast<QUMedia*>(context->insertNewObject(QUMediumEntityName));
        EXPECT_NE(medium, nullptr);
        if (medium)
            medium->setValuesForKeys(values);
        return medium;
    }

    // Reads the stored title directly, and so shows the order of the objects without involving any
    // sort key.
    static QStringList titlesOf(const QList<ManagedObject*>& objects)
    {
        QStringList titles;
        for (const ManagedObject* object : objects)
            titles.append(object->primitiveValueForKey(Keys::TitleKey).toString());
        return titles;
    }
};

// One row of values that can be given alike to a stored item and to a product, so any difference
// between their keys comes from the way the keys are made.
struct ItemValues {
    const char* title;
    const char* type;
    const char* creators;
    const char* languages;
    const char* country;
    const char* series;
    int number;

    QVariantMap map() const
    {
        QVariantMap values = {{Keys::TitleKey, QString::fromUtf8(title)},
                              {Keys::TypeKey, QString::fromUtf8(type)},
                              {Keys::CreatorsCompositeStringKey, QString::fromUtf8(creators)},
                              {Keys::LanguagesCompositeStringKey, QString::fromUtf8(languages)},
                              {Keys::CountryCodeKey, QString::fromUtf8(country)}};
        // A null series leaves out both keys, so the number is truly missing. A series with the
        // number 0 stores that 0, and the number sort at the end of the next test depends on the
        // difference.
        if (series) {
            values.insert(Keys::SeriesSingularStringKey, QString::fromUtf8(series));
            values.insert(Keys::NumberInSeriesKey, number);
        }
        return values;
    }
};

// One table: each item's stored keys against the keys a product with the
// same values works out on every read, and the item list's order on the
// stored keys against the order on the worked-out keys, for every column
// and both directions.
TEST_F(StoredSortKeys, StoredKeysAndTheirOrderAreThoseWorkedOutOnRead)
{
    // The rows are chosen to collide: creators that differ only in case or accent, "Part 2" beside
    // "Part 02", equal titles of different types, and a row with almost nothing in it. The series
    // numbers run from 0 to 1040, so they go past the three padded digits.
    const ItemValues cases[] = {
        {"The Wall", "Music", "Pink Floyd", "", "us", nullptr, 0},
        {"Sourcery", "Book", "Terry Pratchett", "", "gb", "Discworld", 0},
        {"Abbey Road", "Music", "The Beatles", "", "gb", nullptr, 0},
        {"Part 10", "Book", "\u00c9mile Zola", "", "us", nullptr, 0},
        {"Part 2", "Book", "emile zola", "", "us", nullptr, 0},
        {"Part 02", "Book", "Emile Zola", "", "us", nullptr, 0},
        {"apple pie", "Book", "Ann Other\nJane Austen", "", "us", nullptr, 0},
        {"Apple Pie", "Movie", "ann other", "", "us", nullptr, 0},
        {"Die Welt", "Book", "Kurt Tucholsky", "German", "us", nullptr, 0},
        {"Die Welt", "Music", "Die Toten Hosen", "", "de", nullptr, 0},
        {"Le Monde", "Movie", "Jacques Tati", "", "fr", nullptr, 0},
        {"\u00c9t\u00e9 indien", "Book", "Zo\u00e9 Valdes", "French", "fr", nullptr, 0},
        {"Mort", "Book", "Terry Pratchett", "", "gb", "Discworld", 4},
        {"Guards! Guards!", "Book", "Terry Pratchett", "", "gb", "Discworld", 8},
        {"Eric", "Book", "Terry Pratchett\nJosh Kirby", "", "gb", "Discworld", 9},
        {"The Colour of Magic", "Book", "terry pratchett", "", "gb", "Discworld", 1},
        {"Raising Steam", "Book", "Terry Pratchett", "", "gb", "Discworld", 1040},
        {"", "Book", "", "", "", nullptr, 0},
        {"Zebra 9", "VideoGame", "the Software Toolworks", "", "", nullptr, 0},
    };
    QList<ManagedObject*> items;
    QList<ManagedObject*> products;
    for (const ItemValues& c : cases) {
        SCOPED_TRACE(c.title);
        QUMedia* stored = item(c.map());
        // The same values given together, as an import gives a row.
        auto* together = dynamic_cast<QUMedia*>(context->insertNewObject(QUMediumEntityName));
        ASSERT_NE(together, nullptr);
        together->setValuesForKeysTogether(c.map());
        // ... and with the keys worked out ahead, as an import's worker does.
        auto* prepared = dynamic_cast<QUMedia*>(context->insertNewObject(QUMediumEntityName));
        ASSERT_NE(prepared, nullptr);
        // Works the keys out from the bare values, without an object. They are handed over
        // together with those same values, and the item may then take them instead of working them
        // out itself.
        const QUMediaSortKeys::Prepared ahead = QUMediaSortKeys::prepare(c.map());
        prepared->setValuesForKeysTogether(c.map(), &ahead);
        Holder* workedOut = product(c.map());
        for (const QString& key : QUMediaSortKeys::storedKeys()) {
            SCOPED_TRACE(key.toStdString());
            // The primitive value is what is really stored. The next check reads through the
            // accessor, so a key that is only right when read, but wrong in storage, would fail
            // here.
            EXPECT_EQ(stored->primitiveValueForKey(key), workedOut->valueForKey(key));
            EXPECT_EQ(stored->valueForKey(key), workedOut->valueForKey(key));
            EXPECT_EQ(together->primitiveValueForKey(key), workedOut->valueForKey(key));
            EXPECT_EQ(prepared->primitiveValueForKey(key), workedOut->valueForKey(key));
        }
        // Only the items made one value at a time go on to the orders.
        context->deleteObject(together);
        context->deleteObject(prepared);
        items.append(stored);
        products.append(workedOut);
    }

    // Called twice, for the objects in memory and for those read back from the file. Both lists
    // must hold the same rows in the same order, because rows that tie, such as "Part 2" and "Part
    // 02", are expected to come out alike.
    const auto expectSameOrders = [](const QList<ManagedObject*>& items, const QList<ManagedObject*>& products) {
        for (const char* column : {"title", "seriesSingularString", "creatorsCompositeString"}) {
            for (const Comparator comparator : {Comparator::CaseInsensitive, Comparator::Plain, Comparator::Numeric}) {
                for (const bool ascending : {true, false}) {
                    // The type serves as a second descriptor, so ties in the column also test that
                    // a folded key works as one part of a longer sort.
                    const QList<SortDescriptor> asked = {
                        SortDescriptor(QString::fromLatin1(column), ascending, comparator),
                        SortDescriptor(Keys::TypeKey, true)};
                    SCOPED_TRACE(asked.first().description().toStdString());
                    // Today's way: the "ForSorting" keys with the comparison
                    // asked for (numeric for titles and series), worked out
                    // on read.
                    QList<SortDescriptor> today;
                    for (const SortDescriptor& descriptor : asked) {
                        // Titles and series are compared numerically whatever was asked for, just
                        // as the rewritten descriptors do. Without this the two sides would sort
                        // by different rules.
                        const bool numeric = descriptor.keyPath() == Keys::TitleKey
                            || descriptor.keyPath() == Keys::SeriesSingularStringKey;
                        today.append(SortDescriptor(descriptor.keyPath() + QUMediaForSortingAttributeKeySuffix,
                                                    descriptor.ascending(),
                                                    numeric ? Comparator::Numeric : descriptor.comparator()));
                    }
                    // Copies, since the sort changes the list it is given and the next round must
                    // start from the original order.
                    QList<ManagedObject*> expected = products;
                    SortDescriptor::sort(expected, today);
                    QList<ManagedObject*> sorted = items;
                    SortDescriptor::sort(sorted, Holder::forSortingSuffixedSortDescriptorsFromSortDescriptors(asked));
                    EXPECT_EQ(titlesOf(sorted), titlesOf(expected));
                }
            }
        }
    };
    expectSameOrders(items, products);

    // Read back from the file, the items give a sort their keys straight
    // from their rows: the same orders. So does a number whose nil reads
    // as 0, tied with a 0 given before it.
    save();
    reopen();
    const QList<ManagedObject*> fetchedItems = fetchAll(QUMediumEntityName);
    // Also shows that the two extra copies of each row, deleted above, did not get into the file.
    // The objects are fetched anew after reopening, and only the size of the earlier list is used.
    ASSERT_EQ(fetchedItems.size(), items.size());
    expectSameOrders(fetchedItems, fetchAll(TestProductEntityName));
    const QList<SortDescriptor> byNumber = {SortDescriptor(Keys::NumberInSeriesKey)};
    QList<ManagedObject*> expected = fetchedItems;
    // A stable sort with the public comparison is the reference: it leaves tied rows in the order
    // they were fetched in.
    std::stable_sort(expected.begin(), expected.end(), [&](const ManagedObject* a, const ManagedObject* b) {
        return SortDescriptor::compare(a, b, byNumber) < 0;
    });
    QList<ManagedObject*> sorted = fetchedItems;
    SortDescriptor::sort(sorted, byNumber);
    EXPECT_EQ(titlesOf(sorted), titlesOf(expected));
    // "The Wall" has no number and "Sourcery" has 0. If missing came before 0, "Abbey Road" would
    // be second, as it has no number either; "Sourcery" in that place shows that the two tie and
    // keep their order.
    EXPECT_EQ(titlesOf(sorted).mid(0, 2), (QStringList{QStringLiteral("The Wall"), QStringLiteral("Sourcery")}));
}

// Each value that goes into a key is changed in turn, and the observers must hear of exactly the
// keys that depend on it. The cases build on one another: every row starts from the item as the
// row before left it, so their order matters.
TEST_F(StoredSortKeys, KeptCurrentByEveryValueTheyAreMadeOf)
{
    QUMedia* medium = item({{Keys::TitleKey, QStringLiteral("The Wall")}, {Keys::TypeKey, QStringLiteral("Book")}});
    QStringList heard;
    for (const QString& key : QUMediaSortKeys::storedKeys()) {
        // Reads the value at the moment of the notice, so a notice sent before the key is renewed
        // would record the old text and fail.
        medium->addObserver(key, [&heard](ManagedObject* object, const QString& changed) {
            heard.append(changed + QLatin1Char('=') + object->valueForKey(changed).toString());
        });
    }
    struct Case {
        const char* name;
        QString key;
        QVariant value;
        QStringList expected;  // stored key = value, as observers read it
    };
    // The title also changes the series keys, as there is no series yet and they fall back to it.
    // The country is told for the creators too, even though they are still empty. Later the number
    // 12 is padded to 012, and folding drops the zero and puts the length less one in front,
    // giving 112. Changing the type from book to music turns "Floyd, Pink" back into "Pink Floyd".
    const QList<Case> cases = {
        {"title",
         Keys::TitleKey,
         QStringLiteral("Die Mauer 2"),
         {QStringLiteral("titleForSorting=Die Mauer 2"), QStringLiteral("titleForSortingFolded=Die Mauer 02"),
          QStringLiteral("seriesSingularStringForSorting=Die Mauer 2"),
          QStringLiteral("seriesSingularStringForSortingFolded=Die Mauer 02")}},
        {"country",
         Keys::CountryCodeKey,
         QStringLiteral("de"),
         {QStringLiteral("titleForSorting=Mauer 2, Die"), QStringLiteral("titleForSortingFolded=Mauer 02, Die"),
          QStringLiteral("seriesSingularStringForSorting=Mauer 2, Die"),
          QStringLiteral("seriesSingularStringForSortingFolded=Mauer 02, Die"),
          QStringLiteral("creatorsCompositeStringForSorting="),
          QStringLiteral("creatorsCompositeStringForSortingFolded=")}},
        {"series",
         Keys::SeriesSingularStringKey,
         QStringLiteral("Walls"),
         {QStringLiteral("seriesSingularStringForSorting=Walls      000"),
          QStringLiteral("seriesSingularStringForSortingFolded=Walls      00")}},
        {"number in series",
         Keys::NumberInSeriesKey,
         12,
         {QStringLiteral("seriesSingularStringForSorting=Walls      012"),
          QStringLiteral("seriesSingularStringForSortingFolded=Walls      112")}},
        {"creators",
         Keys::CreatorsCompositeStringKey,
         QStringLiteral("Pink Floyd"),
         {QStringLiteral("creatorsCompositeStringForSorting=Floyd, Pink"),
          QStringLiteral("creatorsCompositeStringForSortingFolded=floyd, pink")}},
        {"type",
         Keys::TypeKey,
         QStringLiteral("Music"),
         {QStringLiteral("creatorsCompositeStringForSorting=Pink Floyd"),
          QStringLiteral("creatorsCompositeStringForSortingFolded=pink floyd")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        heard.clear();
        medium->setValueForKey(c.value, c.key);
        QStringList got = heard;
        // An observer may be told of one key more than once during a change, and in no fixed
        // order. Removing repeats and sorting leaves the check with which keys were told and what
        // they read, nothing more.
        got.removeDuplicates();
        got.sort();
        QStringList expected = c.expected;
        expected.sort();
        EXPECT_EQ(got, expected);
    }

    // A value set beneath the setters (as undo of a stored value does) is
    // caught up with before the save; a sort key given from outside only
    // brings the key up to date.
    medium->setPrimitiveValueForKey(QStringLiteral("Der Zaun"), Keys::TitleKey);
    // The given text is not kept. The key is made again from the creators, so nobody can store a
    // key that disagrees with its values.
    medium->setValueForKey(QStringLiteral("Anything"), QUMediaCreatorsCompositeStringForSortingAttributeKey);
    EXPECT_EQ(medium->valueForKey(QUMediaCreatorsCompositeStringForSortingAttributeKey).toString(),
              QStringLiteral("Pink Floyd"));
    save();
    // Nobody was told of the new title, so the save has to notice it. The country is still "de",
    // which is why "Der" moves.
    EXPECT_EQ(medium->valueForKey(QUMediaTitleForSortingAttributeKey).toString(), QStringLiteral("Zaun, Der"));
    // Taken before reopening, as the item is found again by this identifier and not through the
    // old pointer.
    const QString uuid = medium->uuidString();
    reopen();
    ManagedObject* again = context->managedObjectWithUUIDString(uuid, QUMediumEntityName);
    ASSERT_NE(again, nullptr);
    // The primitive value shows that the right key was written to the file, not worked out again
    // on reading.
    EXPECT_EQ(again->primitiveValueForKey(QUMediaTitleForSortingAttributeKey).toString(), QStringLiteral("Zaun, Der"));
    EXPECT_EQ(again->primitiveValueForKey(QUMediaSeriesSingularStringForSortingFoldedAttributeKey).toString(),
              QStringLiteral("Walls      112"));

    // Bookkeeping stays out of the item's record.
    const QVariantMap record = dynamic_cast<QUMedia*>(again)->attributeDictionary();
    // The title must be in the record, or the checks that follow would also pass on an empty one.
    EXPECT_TRUE(record.contains(Keys::TitleKey));
    for (const QString& key : QUMediaSortKeys::storedKeys())
        EXPECT_FALSE(record.contains(key)) << key.toStdString();
}

// Keys worked out ahead stand in for the item's own only while the item's
// values are what they were worked out from, and its keys what was given:
// anything else is worked out again, at once or before the save.
TEST_F(StoredSortKeys, KeysWorkedOutAheadStandInOnlyForTheirOwnValues)
{
    // "Die" moves only because the country is given as well, so a key made from the title alone
    // would show up as "Die Mauer".
    const QVariantMap values = {{Keys::CountryCodeKey, QStringLiteral("de")},
                                {Keys::TitleKey, QStringLiteral("Die Mauer")},
                                {Keys::TypeKey, QStringLiteral("Book")}};
    QVariantMap otherValues = values;
    otherValues.insert(Keys::TitleKey, QStringLiteral("Der Zaun"));
    const struct {
        const char* name;
        QVariantMap aheadFrom;
        // Runs between giving the values and saving, and changes the item without any notice being
        // sent. An empty function means that nothing happens in between.
        std::function<void(QUMedia&)> after;
        const char* expected;  // the title's sort key once saved
    } cases[] = {
        {"the same values", values, {}, "Mauer, Die"},
        {"other values", otherValues, {}, "Mauer, Die"},
        {"a value changed beneath the setters after", values,
         [](QUMedia& item) { item.setPrimitiveValueForKey(QStringLiteral("Der Zaun"), Keys::TitleKey); }, "Zaun, Der"},
        {"a key changed beneath the setters after", values,
         [](QUMedia& item) {
             item.setPrimitiveValueForKey(QStringLiteral("Elsewhere"), QUMediaTitleForSortingAttributeKey);
         },
         "Mauer, Die"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* medium = dynamic_cast<QUMedia*>(context->insertNewObject(QUMediumEntityName));
        ASSERT_NE(medium, nullptr);
        // In the second case these keys come from "Der Zaun" while the item is given "Die Mauer".
        // They have to be turned down, or the item would sort under a title it does not have.
        const QUMediaSortKeys::Prepared ahead = QUMediaSortKeys::prepare(c.aheadFrom);
        medium->setValuesForKeysTogether(values, &ahead);
        if (c.after)
            c.after(*medium);
        save();
        EXPECT_EQ(medium->primitiveValueForKey(QUMediaTitleForSortingAttributeKey).toString(),
                  QString::fromUtf8(c.expected));
        // The folded key is expected to equal the plain one, as numeric folding changes digit runs
        // only and these titles have none.
        EXPECT_EQ(medium->primitiveValueForKey(QUMediaTitleForSortingFoldedAttributeKey).toString(),
                  QString::fromUtf8(c.expected));
    }
}

// Values given together are told once all are in: whoever hears of one
// already reads the sort keys made of all of them.
TEST_F(StoredSortKeys, ValuesGivenTogetherAreToldOnceAllAreIn)
{
    auto* medium = dynamic_cast<QUMedia*>(context->insertNewObject(QUMediumEntityName));
    ASSERT_NE(medium, nullptr);
    QStringList heard;
    // All three observers record the title's sort key, whichever key they were told about, so each
    // notice shows how far the item had come when it was sent.
    for (const QString& key : {Keys::TitleKey, Keys::CountryCodeKey, QUMediaTitleForSortingAttributeKey}) {
        medium->addObserver(key, [&heard](ManagedObject* object, const QString& changed) {
            heard.append(changed + QLatin1Char('=')
                         + object->valueForKey(QUMediaTitleForSortingAttributeKey).toString());
        });
    }
    // Told one by one, the first notice would go out with the title or the country still missing
    // and the observer would read an unfinished key.
    medium->setValuesForKeysTogether({{Keys::CountryCodeKey, QStringLiteral("de")},
                                      {Keys::TitleKey, QStringLiteral("Die Mauer")},
                                      {Keys::TypeKey, QStringLiteral("Book")}});
    heard.removeDuplicates();
    heard.sort();
    const QString told = QStringLiteral("=Mauer, Die");
    // Every notice already reads "Mauer, Die". The expected list is written in sorted order to
    // match: "title=" comes before "titleForSorting=" because the equals sign sorts before a
    // capital F.
    EXPECT_EQ(
        heard,
        (QStringList{Keys::CountryCodeKey + told, Keys::TitleKey + told, QUMediaTitleForSortingAttributeKey + told}));

    // Changes after it are told one by one again.
    heard.clear();
    // Giving values together must not leave the notices held back. A single change is told
    // straight away, and only for the title and its key; the country did not change and stays
    // silent.
    medium->setValueForKey(QStringLiteral("Der Zaun"), Keys::TitleKey);
    heard.removeDuplicates();
    heard.sort();
    EXPECT_EQ(heard,
              (QStringList{Keys::TitleKey + QStringLiteral("=Zaun, Der"),
                           QUMediaTitleForSortingAttributeKey + QStringLiteral("=Zaun, Der")}));
}

}  // namespace
