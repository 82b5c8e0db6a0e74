/*
 * Checks that text typed in the media search field becomes the right predicate, and that
 * MediaSearchIndex, which answers from texts it has read beforehand, finds the same items. The
 * first tests fix the table of categories and the shape of the predicates. The SearchAnswers tests
 * then put both to six small objects, and the SearchInLibrary tests do so with items of a real
 * library that are edited, saved and deleted while the index is made in steps, in a background
 * thread or in parts. Nearly throughout, evaluating the predicate item by item is the yardstick
 * for the index. The last two tests drive the whole chain from the search target through the index
 * to the array controller's rows.
 */
#include "../platform/persistence/PredicateTestObject.h"
#include "ArrayController.h"
#include "KeyValueCoding.h"
#include "FetchRequest.h"
#include "MediaSearchIndex.h"
#include "PersistentStore.h"
#include "QUMedia.h"
#include "QUMediaArrayController.h"
#include "QUMediumKeyPathHolder.h"
#include "QUTargetForMediaSearchField.h"
#include "ScriptingTestLibrary.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <memory>
#include <set>

namespace {

// Unscoped so that the values pass as int: they are both positions in searchCategoryDictionaries()
// and the category argument of the search calls, so their order has to follow the table.
enum Category { TitleOrPerson = 0, Descriptions = 1, Numbers = 2 };

// An object with whatever values it is given; a value may be another such
// object, as a relationship is.
PredicateTestObject* fill(PredicateTestObject* object, const QVariantMap& values)
{
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        object->set(it.key(), it.value());
    // Handed back so that an object can be made and filled in one expression; who owns it does not
    // change.
    return object;
}

// Compared as text, a wrong predicate shows up in the failure message as a readable line.
QStringList descriptionsOf(const QList<Predicate>& predicates)
{
    QStringList descriptions;
    for (const Predicate& predicate : predicates)
        descriptions.append(predicate.description());
    return descriptions;
}

TEST(SearchCategoriesTest, TheTableOfCategoriesAndTheirComparisons)
{
    const auto& categories = QUTargetForMediaSearchField::searchCategoryDictionaries();
    // Two calls give the same address, so the table is one lasting object and not built anew per
    // call.
    EXPECT_EQ(&categories, &QUTargetForMediaSearchField::searchCategoryDictionaries());
    ASSERT_EQ(categories.size(), 3);
    EXPECT_EQ(categories.at(TitleOrPerson).title, "Title or Person");
    EXPECT_EQ(categories.at(Descriptions).title, "Descriptions");
    EXPECT_EQ(categories.at(Numbers).title, "Numbers");

    // Writes out the usual comparison for a list of keys. CONTAINS[cd] finds the word anywhere in
    // the text and ignores both case and accents, while a bare [c] ignores case alone.
    const auto contains = [](const QStringList& keys) {
        QStringList result;
        for (const QString& key : keys)
            result.append(key + " CONTAINS[cd] $_value");
        return result;
    };
    QStringList titleOrPerson = contains({"title", "subtitle", "seriesSingularString"});
    // The number in the series is turned into text and compared whole, so typing 3 finds volume 3
    // but not volume 35. Its place after the first three keys matters because the lists are
    // compared in order.
    titleOrPerson.append("FUNCTION(numberInSeries, \"stringValue\") == $_value");
    titleOrPerson +=
        contains({"creatorsCompositeString", "publishersCompositeString", "illustratorsCompositeString",
                  "actorsCompositeString", "screenwritersCompositeString", "cinematographersCompositeString",
                  "composersCompositeString", "conductorsCompositeString", "type", "formatSingularString",
                  "platformsCompositeString", "editionsCompositeString"});
    EXPECT_EQ(descriptionsOf(categories.at(TitleOrPerson).attributePredicates), titleOrPerson);

    EXPECT_EQ(descriptionsOf(categories.at(Descriptions).attributePredicates),
              contains({"primaryDescriptionString", "userSynopsis.string", "userReview.string", "notes",
                        "tracksCompositeString", "genresCompositeString", "featuresCompositeString",
                        "conditionSingularString", "locationSingularString", "ownerSingularString",
                        "languagesCompositeString", "coverImage.allColorsCompositeString", "countryCode", "type",
                        "formatSingularString", "platformsCompositeString", "editionsCompositeString"}));

    // The codes that are read from the left use BEGINSWITH, so a piece from their middle finds
    // nothing. Prices use [c] without d and keep their accents apart, and pages are compared whole
    // like the number in the series.
    EXPECT_EQ(descriptionsOf(categories.at(Numbers).attributePredicates),
              (QStringList{"asin BEGINSWITH[c] $_value", "deweyDecimal BEGINSWITH[c] $_value",
                           "libraryOfCongressCallNumber BEGINSWITH[c] $_value", "ean CONTAINS[c] $_value",
                           "serialNumber CONTAINS[cd] $_value", "key CONTAINS[cd] $_value", "price CONTAINS[c] $_value",
                           "currentValue CONTAINS[c] $_value", "buyPrice CONTAINS[c] $_value",
                           "FUNCTION(pages, \"stringValue\") == $_value"}));
}

TEST(SearchCategoriesTest, TypedTextBecomesAnAndOfOrs)
{
    const auto attributes = [](int category) {
        return QUTargetForMediaSearchField::searchCategoryDictionaries().at(category).attributePredicates;
    };
    // Builds the expected filter for one word by hand: each template of the category gets the word
    // in place of $_value, and the results are joined by OR. For "wall" in Title or Person that
    // makes 16 alternatives.
    const auto orFor = [&](int category, const QString& word) {
        QList<Predicate> alternatives;
        for (const Predicate& predicate : attributes(category))
            alternatives.append(predicate.withSubstitutionVariables({{"_value", word}}));
        return Predicate::orPredicate(alternatives);
    };
    struct Case {
        int category;
        const char* text;
        QList<Predicate> expected;  // the ORs per word; none: no filter
    };
    // Blanks separate words and surplus ones vanish, so "  pink   floyd " gives two ORs. Quotes
    // hold a phrase together, so "rock opera" counts as one word beside live. Blank text, an empty
    // pair of quotes and the categories 3 and -1, which lie outside the table, give no filter.
    const Case cases[] = {
        {TitleOrPerson, "", {}},
        {TitleOrPerson, "   ", {}},
        {TitleOrPerson, "\"\"", {}},
        {TitleOrPerson, "wall", {orFor(TitleOrPerson, "wall")}},
        {TitleOrPerson, "  pink   floyd ", {orFor(TitleOrPerson, "pink"), orFor(TitleOrPerson, "floyd")}},
        {Descriptions, "\"rock opera\" live", {orFor(Descriptions, "rock opera"), orFor(Descriptions, "live")}},
        {Numbers, "978 35", {orFor(Numbers, "978"), orFor(Numbers, "35")}},
        {3, "wall", {}},
        {-1, "wall", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Predicate predicate = QUTargetForMediaSearchField::predicateForSearchString(c.text, c.category);
        // Three shapes are told apart: no words give a null predicate, one word gives its bare OR
        // with no AND around it, and several words give an AND of their ORs in typing order.
        if (c.expected.isEmpty())
            EXPECT_TRUE(predicate.isNull());
        else if (c.expected.size() == 1)
            EXPECT_EQ(predicate, c.expected.constFirst());
        else
            EXPECT_EQ(predicate, Predicate::andPredicate(c.expected));
        // No $_value may be left unfilled, as a predicate with open variables could not be
        // evaluated against an item.
        EXPECT_FALSE(predicate.hasVariables());
    }
    // The expected predicates above are made from the same table, so a template missing there
    // would go unnoticed; the fixed counts catch that.
    EXPECT_EQ(attributes(TitleOrPerson).size(), 16);
    EXPECT_EQ(attributes(Descriptions).size(), 17);
    EXPECT_EQ(attributes(Numbers).size(), 10);
}

TEST(SearchCategoriesTest, ToolTipsNameTheComparedAttributes)
{
    EXPECT_EQ(QUTargetForMediaSearchField::attributeKeysForCategory(Numbers),
              (QStringList{"asin", "deweyDecimal", "libraryOfCongressCallNumber", "ean", "serialNumber", "key", "price",
                           "currentValue", "buyPrice", "pages"}));
    const QStringList descriptionKeys = QUTargetForMediaSearchField::attributeKeysForCategory(Descriptions);
    // A key path ending in ".string" is shortened to the attribute itself, so userSynopsis.string
    // is listed as userSynopsis, while the cover's path at position 11 keeps both parts.
    EXPECT_EQ(descriptionKeys.mid(0, 4),
              (QStringList{"primaryDescriptionString", "userSynopsis", "userReview", "notes"}));
    EXPECT_EQ(descriptionKeys.at(11), "coverImage.allColorsCompositeString");
    // The key is taken out of the FUNCTION expression, so the attribute compared as a whole number
    // is named like the others.
    EXPECT_EQ(QUTargetForMediaSearchField::attributeKeysForCategory(TitleOrPerson).at(3), "numberInSeries");

    for (int category : {TitleOrPerson, Descriptions, Numbers}) {
        QStringList names;
        for (const QString& key : QUTargetForMediaSearchField::attributeKeysForCategory(category))
            names.append(QUMediumKeyPathHolder::humanReadableNameForKey(key));
        // The expected tip is put together from the same keys in the same order, so this checks
        // the wording and the joining, while the keys themselves are fixed above.
        EXPECT_EQ(QUTargetForMediaSearchField::toolTipForCategory(category), "Search by " + names.join(", "));
    }
}

// ---- The index gives the predicate's answers -------------------------------

class SearchAnswers : public ::testing::Test {
protected:
    // Makes six searchable objects and feeds them to the index by hand. No managed object context
    // is involved, so the index learns of a later change when a test calls updateObject or
    // removeObject.
    SearchAnswers()
    {
        const auto object = [this](const QVariantMap& values) {
            // The vector may move its unique_ptrs as it grows, but the objects stay where they
            // are, so the raw pointers in `items` and in the index remain valid.
            objects.push_back(std::make_unique<PredicateTestObject>());
            return fill(objects.back().get(), values);
        };
        // Makes the object at the far end of a relationship, such as a synopsis with its "string".
        // It is stored in `objects` too but not in `items`. The two of them are made while the
        // value list is being built, so they take places 0 and 1 and "wall" comes to stand at
        // place 2.
        const auto relatedText = [&](const QString& key, const QString& text) {
            return KeyValueCoding::variantForObject(object({{key, text}}));
        };
        // A title with a zero character in its middle, appended piece by piece. A reader that took
        // the zero for the end of the text or for a divider between texts could go wrong here.
        QString oddTitle = QStringLiteral("Odd");
        oddTitle += QChar(0);
        oddTitle += QStringLiteral("Title");
        // The values are picked to lie close together: 3, 35 and 3.5 as numbers in a series, 35
        // and 350 as page counts, two EANs beginning with 978, accents in capitals and small
        // letters, and one object with nothing but a name, which is not a searched key.
        const QList<QVariantMap> values = {
            {{"name", "wall"},
             {"title", "The Wall"},
             {"creatorsCompositeString", "Pink Floyd"},
             {"type", "Music"},
             {"numberInSeries", 3},
             {"ean", "9780306406157"},
             {"asin", "B000002L9L"},
             {"pages", 35},
             {"price", "$12.99"},
             {"notes", "Signed copy"},
             {"userSynopsis", relatedText("string", "Rock opera about isolation")},
             {"coverImage", relatedText("allColorsCompositeString", "Black\nWhite")}},
            {{"name", "emile"},
             {"title", "\u00C9mile"},
             {"subtitle", "ou De l'\u00E9ducation"},
             {"creatorsCompositeString", "Jean-Jacques Rousseau"},
             {"type", "Book"},
             {"numberInSeries", 35},
             {"ean", "9782080701609"},
             {"deweyDecimal", "370.1"},
             {"pages", 350},
             {"price", "\u20AC9,50"},
             {"primaryDescriptionString", "Trait\u00E9 d'\u00E9ducation"},
             {"languagesCompositeString", "French"}},
            {{"name", "garfunkel"},
             {"title", "Garfunkel & Oates"},
             {"creatorsCompositeString", "Paul Simon\nArt Garfunkel"},
             {"type", "Music"},
             {"serialNumber", "SN-\u00C4B-12"},
             {"ean", "0074643811224"},
             {"key", "abc-KEY"},
             {"genresCompositeString", "Folk Rock"},
             {"buyPrice", "12.50"},
             {"currentValue", "\u00DCmlaut 5"},
             {"pages", 0}},
            {{"name", "odd"}, {"title", oddTitle}, {"type", "Book"}},
            {{"name", "strasse"}, {"title", "Stra\u00DFe"}, {"type", "Book"}, {"numberInSeries", 3.5}},
            {{"name", "empty"}},
        };
        for (const QVariantMap& v : values)
            items.append(object(v));
        for (const KeyValueCoding* item : std::as_const(items))
            index.insertObject(item);
    }

    // Answers come back as names, so a failed comparison prints words and not addresses, and as a
    // set, so order plays no part.
    std::set<QString> namesOf(const std::function<bool(const KeyValueCoding*)>& test) const
    {
        std::set<QString> names;
        for (const KeyValueCoding* item : items) {
            if (test(item))
                names.insert(item->valueForKey("name").toString());
        }
        return names;
    }
    std::set<QString> byPredicate(int category, const QString& text) const
    {
        const Predicate predicate = QUTargetForMediaSearchField::predicateForSearchString(text, category);
        return namesOf([&](const KeyValueCoding* item) { return predicate.evaluate(item); });
    }
    // Leaves its query standing in the index. Tests rely on that: the next query may narrow the
    // matches of this one, and lastQueryCandidateCount() then speaks of the last text asked.
    std::set<QString> byIndex(int category, const QString& text)
    {
        index.setQuery(category, text);
        return namesOf([&](const KeyValueCoding* item) { return index.matchingObjects().contains(item); });
    }

    // Declared before `index`, and so destroyed after it: the index holds bare pointers to these
    // objects.
    std::vector<std::unique_ptr<PredicateTestObject>> objects;
    QList<const KeyValueCoding*> items;
    MediaSearchIndex index;
};

// What a text without words has to find: with no filter even the object without any searchable
// value is shown.
const std::set<QString> kEverything = {"wall", "emile", "garfunkel", "odd", "strasse", "empty"};

// The answer is written out by hand for each search. Comparing predicate and index just with each
// other would miss a mistake that both share.
struct SearchCase {
    int category;
    const char* text;
    std::set<QString> found;
};

// One table, asked of the predicate in memory and of the index.
const SearchCase kSearchCases[] = {
    {TitleOrPerson, "", kEverything},
    {TitleOrPerson, "   ", kEverything},
    {TitleOrPerson, "wall", {"wall"}},
    {TitleOrPerson, "WALL pink", {"wall"}},
    {TitleOrPerson, "wall rousseau", {}},
    {TitleOrPerson, "emile", {"emile"}},
    {TitleOrPerson, "E\u0301MILE", {"emile"}},
    {TitleOrPerson, "\"de l'education\"", {"emile"}},
    {TitleOrPerson, "de education", {"emile"}},
    {TitleOrPerson, "\"the wall\" floyd", {"wall"}},
    {TitleOrPerson, "\"wall floyd\"", {}},
    {TitleOrPerson, "music", {"wall", "garfunkel"}},
    {TitleOrPerson, "3", {"wall"}},
    {TitleOrPerson, "35", {"emile"}},
    {TitleOrPerson, "3.5", {"strasse"}},
    {TitleOrPerson, "garfunkel simon", {"garfunkel"}},
    {TitleOrPerson, "&", {"garfunkel"}},
    {TitleOrPerson, "STRA\u00DFE", {"strasse"}},
    {TitleOrPerson, "odd", {"odd"}},
    {TitleOrPerson, "book", {"emile", "odd", "strasse"}},
    {TitleOrPerson, "\u0301", {"wall", "emile", "garfunkel", "odd", "strasse"}},
    {Descriptions, "isolation", {"wall"}},
    {Descriptions, "SIGNED", {"wall"}},
    {Descriptions, "education", {"emile"}},
    {Descriptions, "white", {"wall"}},
    {Descriptions, "french", {"emile"}},
    {Descriptions, "folk", {"garfunkel"}},
    {Descriptions, "wall", {}},
    {Numbers, "978", {"wall", "emile"}},
    {Numbers, "9780", {"wall"}},
    {Numbers, "35", {"wall"}},
    {Numbers, "350", {"emile"}},
    {Numbers, "0", {"wall", "emile", "garfunkel"}},
    // A UPC is stored as its EAN-13: the package's 12 digits find it.
    {Numbers, "074643811224", {"garfunkel"}},
    {Numbers, "0074643811224", {"garfunkel"}},
    {Numbers, "b000", {"wall"}},
    {Numbers, "000", {}},
    {Numbers, "370", {"emile"}},
    {Numbers, "\u00E4b", {"garfunkel"}},
    {Numbers, "key", {"garfunkel"}},
    {Numbers, "\u20AC9", {"emile"}},
    {Numbers, "\u00FCMLAUT", {"garfunkel"}},
    // Prices are not compared without accents.
    {Numbers, "umlaut", {}},
    {Numbers, "12", {"wall", "garfunkel"}},
    {Numbers, "12 99", {"wall"}},
};

// Some answers worked through: Title or Person "3" finds "wall" by its series number 3 but neither
// "emile" with 35 nor "strasse" with 3.5. Numbers "35" finds "wall" by its 35 pages, not "emile"
// with 350. "wall floyd" in quotes finds nothing, since no single text holds the two words side by
// side, yet unquoted each word may match a text of its own. A lone combining accent finds the five
// objects that have texts and not the empty one.
TEST_F(SearchAnswers, ThePredicateAndTheIndexAgree)
{
    for (const SearchCase& c : kSearchCases) {
        const QString text = QString::fromUtf8(c.text);
        SCOPED_TRACE(QStringLiteral("%1 %2").arg(c.category).arg(text).toStdString());
        EXPECT_EQ(byPredicate(c.category, text), c.found);
        EXPECT_EQ(byIndex(c.category, text), c.found);
    }
}

// Types each search of the table letter by letter and takes it back again. The texts in between
// include half-typed words and quotes not closed yet, for which the table gives no answer, so the
// predicate is asked each time.
TEST_F(SearchAnswers, TypingOneKeyAtATimeAgrees)
{
    for (const SearchCase& c : kSearchCases) {
        const QString text = QString::fromUtf8(c.text);
        // Begins with an empty query, so that the first letter does not build on the search before
        // it.
        index.setQuery(c.category, QString());
        for (qsizetype typed = 1; typed <= text.size(); ++typed) {
            const QString prefix = text.left(typed);
            SCOPED_TRACE(QStringLiteral("%1 %2").arg(c.category).arg(prefix).toStdString());
            EXPECT_EQ(byIndex(c.category, prefix), byPredicate(c.category, prefix));
        }
        // And back, one deletion at a time.
        for (qsizetype typed = text.size() - 1; typed >= 0; --typed) {
            // The whole text was asked last, so the way back starts one letter shorter and ends
            // with the empty text. Each step has to bring back items that the longer text had
            // ruled out; an index that went on narrowing would lose them.
            const QString prefix = text.left(typed);
            SCOPED_TRACE(QStringLiteral("%1 %2").arg(c.category).arg(prefix).toStdString());
            EXPECT_EQ(byIndex(c.category, prefix), byPredicate(c.category, prefix));
        }
    }
}

// lastQueryCandidateCount() tells how many items the last query had to test, and so whether the
// index reused its earlier matches or started over. Reuse is sound because a longer word or a
// further word can rule out items, except where numbers are compared whole.
TEST_F(SearchAnswers, AnExtendedTextTestsOnlyThePreviousMatches)
{
    index.setQuery(Numbers, "9");
    // The first query has nothing to build on and tests all six. The digit 9 occurs in the EANs of
    // "wall" and "emile", so the next two queries test just those two.
    EXPECT_EQ(index.lastQueryCandidateCount(), items.size());
    EXPECT_EQ(index.matchingObjects().size(), 2);
    index.setQuery(Numbers, "97");
    EXPECT_EQ(index.lastQueryCandidateCount(), 2);
    index.setQuery(Numbers, "97 1");
    EXPECT_EQ(index.lastQueryCandidateCount(), 2);
    // A longer number may equal a page count the shorter one did not.
    index.setQuery(Numbers, "3");
    // "35" leaves "wall" as the one match, by its 35 pages.
    index.setQuery(Numbers, "35");
    EXPECT_EQ(byIndex(Numbers, "350"), (std::set<QString>{"emile"}));
    // Two are tested for "350": "wall", which matched "35", and "emile", which did not but has 350
    // pages. Testing the earlier matches alone would miss "emile".
    EXPECT_EQ(index.lastQueryCandidateCount(), 2);
    // A shorter text, another category or another word starts over.
    index.setQuery(Numbers, "3");
    EXPECT_EQ(index.lastQueryCandidateCount(), items.size());
    index.setQuery(TitleOrPerson, "3");
    EXPECT_EQ(index.lastQueryCandidateCount(), items.size());
    // "4" is as long as "3" but does not extend it, so the earlier matches are of no use.
    index.setQuery(TitleOrPerson, "4");
    EXPECT_EQ(index.lastQueryCandidateCount(), items.size());
}

TEST_F(SearchAnswers, ChangedObjectsAreReadAgain)
{
    // Place 2, since the synopsis and the cover of "wall" were made before it; the assertion
    // guards that count.
    PredicateTestObject* wall = objects.at(2).get();
    ASSERT_EQ(wall, items.at(0));
    index.setQuery(TitleOrPerson, "wal");
    EXPECT_EQ(index.matchingObjects().size(), 1);
    wall->set("title", "The Fence");
    // The index answers from the texts it read, so the new title has no effect until updateObject
    // reads the object again.
    EXPECT_TRUE(index.matches(wall));  // until told
    index.updateObject(wall);
    EXPECT_FALSE(index.matches(wall));
    EXPECT_EQ(byIndex(TitleOrPerson, "wall"), byPredicate(TitleOrPerson, "wall"));
    // The object now matches by its new title, "The Fence", so the removal that follows takes away
    // a real match and empties the set.
    index.setQuery(TitleOrPerson, "fen");
    EXPECT_TRUE(index.matches(wall));
    index.removeObject(wall);
    EXPECT_FALSE(index.containsObject(wall));
    EXPECT_TRUE(index.matchingObjects().isEmpty());
    // An object it does not hold is asked the predicate.
    EXPECT_TRUE(index.matches(wall));
    // answers() holds for the predicate of the query that is set and for no other, not even that
    // of the shorter "fe". A caller can thus tell whether the matches belong to its own filter.
    EXPECT_TRUE(index.answers(QUTargetForMediaSearchField::predicateForSearchString("fen", TitleOrPerson)));
    EXPECT_FALSE(index.answers(QUTargetForMediaSearchField::predicateForSearchString("fe", TitleOrPerson)));
}

TEST_F(SearchAnswers, TextsReadAgainAndAgainKeepEveryAnswer)
{
    // Each reading leaves the item's old texts behind, until most texts
    // are stale and all are laid out again.
    PredicateTestObject* wall = objects.at(2).get();
    ASSERT_EQ(wall, items.at(0));
    index.setQuery(TitleOrPerson, "wall");
    for (int reading = 0; reading < 12; ++reading) {
        SCOPED_TRACE(reading);
        // Each of the twelve readings adds a text of more than a thousand characters and makes the
        // one before it stale, which soon outweighs the few short texts of the other items.
        wall->set("subtitle", QString(1000, u'x') + QString::number(reading));
        index.updateObject(wall);
        for (const SearchCase& c : kSearchCases) {
            // The subtitle is compared in Title or Person alone, so the other categories would
            // show nothing of its changes.
            if (c.category == TitleOrPerson) {
                EXPECT_EQ(byIndex(c.category, c.text), byPredicate(c.category, c.text)) << c.text;
            }
        }
        // The digits behind the run of x's belong to this reading, so the item is found by its
        // newest subtitle and not by one left over.
        EXPECT_EQ(byIndex(TitleOrPerson, "xx" + QString::number(reading)), (std::set<QString>{"wall"}));
    }
}

// Texts are kept a byte a character until one beyond Latin-1 comes: a
// word beyond it finds nothing before, and once such a text is read (an
// item changed) every answer still agrees with the predicate.
TEST_F(SearchAnswers, ATextBeyondLatin1ReadLaterKeepsEveryAnswer)
{
    PredicateTestObject* wall = objects.at(2).get();
    ASSERT_EQ(wall, items.at(0));
    // Typed in small letters and without the accent, whereas the subtitle set below has a capital
    // and an accented letter: the word is found when case and accents are ignored beyond Latin-1
    // as well.
    const QString greek = QStringLiteral("\u03C4\u03B5\u03B9\u03C7\u03BF\u03C2");  // "τειχος"
    EXPECT_EQ(byIndex(TitleOrPerson, greek), std::set<QString>{});
    wall->set("subtitle", QStringLiteral("\u03A4\u03B5\u03AF\u03C7\u03BF\u03C2"));  // "Τείχος"
    index.updateObject(wall);
    EXPECT_EQ(byPredicate(TitleOrPerson, greek), (std::set<QString>{"wall"}));
    // The full word, its first two letters as typed on the way, a query mixing both alphabets, and
    // two Latin-1 words whose texts were read before the wider one came.
    for (const QString& typed : {greek, greek.left(2), QStringLiteral("wall ") + greek, QStringLiteral("\u00E9mile"),
                                 QStringLiteral("STRA\u00DFE")}) {
        SCOPED_TRACE(typed.toStdString());
        EXPECT_EQ(byIndex(TitleOrPerson, typed), byPredicate(TitleOrPerson, typed));
    }
    // The added subtitle matches none of the table's searches, so each of the written answers
    // still has to hold.
    for (const SearchCase& c : kSearchCases) {
        SCOPED_TRACE(QStringLiteral("%1 %2").arg(c.category).arg(QString::fromUtf8(c.text)).toStdString());
        EXPECT_EQ(byIndex(c.category, QString::fromUtf8(c.text)), c.found);
    }
}

// ---- With the library's own items ------------------------------------------

// The items among `items` that the predicate of `text` (Title or Person)
// holds for: what the index must answer.
QSet<const KeyValueCoding*> matchingByPredicate(const QList<QUMedia*>& items, const QString& text)
{
    // Evaluates one predicate against each item with no index involved, which makes it slow but
    // independent. The result is a set because matchingObjects() promises no order.
    const Predicate predicate = QUTargetForMediaSearchField::predicateForSearchString(text, TitleOrPerson);
    QSet<const KeyValueCoding*> matching;
    for (QUMedia* item : items) {
        if (predicate.evaluate(item))
            matching.insert(item);
    }
    return matching;
}

class SearchInLibrary : public ::testing::Test {
protected:
    // Checked in SetUp because a fatal assertion there keeps the test body from running on a
    // library that did not open.
    void SetUp() override { ASSERT_TRUE(library.opened); }
    // Saves with each item; newBook leaves that to the caller.
    QUMedia* add(const QString& title, const QString& type = QUBookMediumType) { return library.addItem(type, title); }
    // A book on the library's shelf, left unsaved (many are saved at once).
    QUMedia* newBook(const QString& title)
    {
        auto* item = dynamic_cast<QUMedia*>(library.context()->insertNewObject(QUMediumEntityName));
        // Callers that go on to use the item assert on this result first.
        if (!item)
            return nullptr;
        item->setValueForKey(QUBookMediumType, QStringLiteral("type"));
        item->setValueForKey(title, QStringLiteral("title"));
        item->setToOne(library.document->library(), QStringLiteral("rootShelf"));
        return item;
    }
    scriptingtest::ScriptingLibrary library;
};

// Walks one index through an edit, an insertion, a deletion and a change in a related object. The
// query is set once per part and not repeated after a change, so the matches themselves have to
// follow.
TEST_F(SearchInLibrary, TheIndexFollowsTheLibrary)
{
    QUMedia* odyssey = add("The Odyssey");
    QUMedia* iliad = add("The Iliad");
    MediaSearchIndex index;
    index.setManagedObjectContext(library.context(), QUMediumEntityName);
    EXPECT_EQ(index.count(), 2);
    index.setQuery(TitleOrPerson, "odyssey");
    EXPECT_EQ(index.matchingObjects(), (QSet<const KeyValueCoding*>{odyssey}));

    iliad->setValueForKey(QStringLiteral("Odyssey Retold"), QStringLiteral("title"));
    // The edit is pending until the context processes it, so the tests do that before asking the
    // index again.
    library.context()->processPendingChanges();
    EXPECT_EQ(index.matchingObjects(), (QSet<const KeyValueCoding*>{odyssey, iliad}));

    QUMedia* aeneid = add("The Aeneid: an Odyssey");
    EXPECT_EQ(index.count(), 3);
    EXPECT_TRUE(index.matches(aeneid));

    library.context()->deleteObject(odyssey);
    library.context()->processPendingChanges();
    EXPECT_EQ(index.count(), 2);
    EXPECT_EQ(index.matchingObjects(), (QSet<const KeyValueCoding*>{iliad, aeneid}));

    // The user's synopsis lives in an object of its own.
    index.setQuery(Descriptions, "wine-dark");
    // Asked before there is a synopsis, so the match below has to come from the change and not
    // from the first reading.
    EXPECT_TRUE(index.matchingObjects().isEmpty());
    QTextDocument synopsis(QStringLiteral("The wine-dark sea"));
    iliad->setUserSynopsisAttributedString(&synopsis);
    library.context()->processPendingChanges();
    EXPECT_EQ(index.matchingObjects(), (QSet<const KeyValueCoding*>{iliad}));
    // Cross-check that the predicate reaches through the relationship too and does not hold for an
    // item without a synopsis.
    const Predicate predicate = QUTargetForMediaSearchField::predicateForSearchString("wine-dark", Descriptions);
    EXPECT_TRUE(predicate.evaluate(iliad));
    EXPECT_FALSE(predicate.evaluate(aeneid));
    // Edited again, only the synopsis object changes.
    QTextDocument dawn(QStringLiteral("The rosy-fingered dawn"));
    iliad->setUserSynopsisAttributedString(&dawn);
    library.context()->processPendingChanges();
    EXPECT_TRUE(index.matchingObjects().isEmpty());
    index.setQuery(Descriptions, "rosy");
    EXPECT_EQ(index.matchingObjects(), (QSet<const KeyValueCoding*>{iliad}));

    // Without a context the index lets go of all it held.
    index.setManagedObjectContext(nullptr, QUMediumEntityName);
    EXPECT_EQ(index.count(), 0);
}

// The index reads the library at its first query, not when it is given
// the context: what changed in between is in its answers.
TEST_F(SearchInLibrary, ChangesBeforeTheFirstQueryAreInTheIndex)
{
    QUMedia* odyssey = add("The Odyssey");
    QUMedia* iliad = add("The Iliad");
    MediaSearchIndex index;
    index.setManagedObjectContext(library.context(), QUMediumEntityName);
    // An insertion, an edit and a deletion all fall between giving the context and the first
    // query. An index that had read too early and missed them would still know the deleted item
    // and lack the two that now match.
    QUMedia* retold = add("Odyssey Retold");
    iliad->setValueForKey(QStringLiteral("Odyssey of the Iliad"), QStringLiteral("title"));
    library.context()->deleteObject(odyssey);
    library.context()->processPendingChanges();

    index.setQuery(TitleOrPerson, "odyssey");
    EXPECT_EQ(index.matchingObjects(), (QSet<const KeyValueCoding*>{iliad, retold}));
    EXPECT_EQ(index.count(), 2);
    EXPECT_FALSE(index.containsObject(odyssey));
}

// Items made after the index, saved and turned back into faults (as a
// large import leaves them), are found by the next query without being
// read again from the file.
TEST_F(SearchInLibrary, ItemsMadeAfterTheIndexAreNotReadAgainByTheNextQuery)
{
    add("The Odyssey");
    MediaSearchIndex index;
    index.setManagedObjectContext(library.context(), QUMediumEntityName);
    // This first query makes the index read the library, so the fifty items below reach it as
    // insertions.
    index.setQuery(TitleOrPerson, "odyssey");
    ASSERT_EQ(index.matchingObjects().size(), 1);
    QList<QUMedia*> made;
    for (int i = 0; i < 50; ++i)
        made.append(newBook(QStringLiteral("Voyage %1 %2").arg(i).arg(i % 2 ? "north" : "south")));
    Error error;
    // One save for all fifty; they have to be in the store before they can be turned into faults.
    ASSERT_TRUE(library.context()->save(&error)) << error.toString().toStdString();
    // Refreshing without merging drops the values in memory. Reading any of them again would turn
    // the item back from a fault, which is what the check below looks for.
    for (QUMedia* item : std::as_const(made))
        library.context()->refreshObject(item, false);

    index.setQuery(TitleOrPerson, "north");
    // i runs from 0 to 49 and the odd ones are "north", which makes 25.
    EXPECT_EQ(index.matchingObjects().size(), 25);
    EXPECT_TRUE(std::all_of(made.cbegin(), made.cend(), [](const QUMedia* item) { return item->isFault(); }))
        << "the query read the new items again";
    // The item read at the start is still found after the others came in.
    index.setQuery(TitleOrPerson, "odyssey");
    EXPECT_EQ(index.matchingObjects().size(), 1);
}

// Made a step at a time while the library changes, and finished by a
// query before the last step, the index answers as the predicate does.
TEST_F(SearchInLibrary, AnIndexMadeAStepAtATimeAnswersAsTheLibraryStands)
{
    QList<QUMedia*> items;
    for (int i = 0; i < 700; ++i)
        items.append(add(QStringLiteral("Voyage %1 %2").arg(i).arg(i % 3 ? "north" : "south")));
    // Both rounds use the same library but a new index each, so the second one starts from what
    // the first left behind.
    for (const bool queryBeforeTheEnd : {false, true}) {
        SCOPED_TRACE(queryBeforeTheEnd ? "a query finishes it" : "made to the end");
        MediaSearchIndex index;
        index.setManagedObjectContext(library.context(), QUMediumEntityName);
        // Each step makes some; nothing is left to a step's time.
        EXPECT_FALSE(index.prepareStep(TitleOrPerson, 0));
        // The edits and the deletion touch places near the front and near the back, so that items
        // are affected whichever of them the first step has read.
        items.at(3)->setValueForKey(QStringLiteral("Voyage south again"), QStringLiteral("title"));
        items.at(650)->setValueForKey(QStringLiteral("Voyage south at last"), QStringLiteral("title"));
        QUMedia* added = add(QStringLiteral("Another voyage south"));
        library.context()->deleteObject(items.at(600));
        library.context()->processPendingChanges();
        // Keeps the list in step with the library: the deleted item must not be evaluated below,
        // and the added one has to be.
        items.removeAt(600);
        items.append(added);
        if (!queryBeforeTheEnd) {
            // Starts at 1 for the step made above. With no time allowed each call still gets
            // something done, or this loop would not end, and true means that the index is
            // complete.
            int steps = 1;
            while (!index.prepareStep(TitleOrPerson, 0))
                ++steps;
            EXPECT_GE(steps, 2);
        }
        // In the second round this query comes while the index is unfinished and has to complete
        // it before answering.
        index.setQuery(TitleOrPerson, QStringLiteral("south"));
        EXPECT_EQ(index.matchingObjects(), matchingByPredicate(items, QStringLiteral("south")));
        EXPECT_EQ(index.count(), items.size());
        // Once complete, a further step has nothing to do and says so at once.
        EXPECT_TRUE(index.prepareStep(TitleOrPerson, 0));
    }
}

// Made on a thread of its own from the saved library while the library
// changes (edits not saved yet, items saved, deleted), the index answers
// as the library stands once it is taken in by the event loop. A query
// typed while the thread still reads does not wait for it: the predicate
// answers it meanwhile, and the index takes it up once its result is in.
TEST_F(SearchInLibrary, AnIndexMadeInTheBackgroundAnswersAsTheLibraryStands)
{
    QList<QUMedia*> items;
    for (int i = 0; i < 600; ++i)
        items.append(add(QStringLiteral("Voyage %1 %2").arg(i).arg(i % 3 ? "north" : "south")));
    // By the clock, not by turns of the loop: a turn with nothing to do
    // returns at once, and on a loaded machine the thread can take longer
    // than any number of them.
    const auto takeIn = [](MediaSearchIndex& index) {
        EXPECT_TRUE(testsupport::eventually([&index] { return !index.isPreparingInBackground(); }, 120000));
    };
    // The rounds edit and delete at different places, so the second does not merely repeat changes
    // that the first has already made to the library.
    const struct {
        const char* name;
        bool typedWhileReading;
        qsizetype edited;
        qsizetype deleted;
    } cases[] = {
        {"queried once the thread is done", false, 3, 500},
        {"queried while the thread reads", true, 4, 400},
    };
    for (const auto& round : cases) {
        SCOPED_TRACE(round.name);
        MediaSearchIndex index;
        index.setManagedObjectContext(library.context(), QUMediumEntityName);
        // Not saved when the thread starts, and the thread reads the saved library, so this item
        // has to reach the index by way of the context.
        QUMedia* unsaved = dynamic_cast<QUMedia*>(library.context()->insertNewObject(QUMediumEntityName));
        ASSERT_NE(unsaved, nullptr);
        unsaved->setValueForKey(QStringLiteral("A voyage south not saved"), QStringLiteral("title"));
        library.context()->processPendingChanges();
        items.append(unsaved);
        index.prepareInBackground(TitleOrPerson);
        // Certain even on a fast machine: the result is taken in by the event loop, which has not
        // turned since the call above.
        EXPECT_TRUE(index.isPreparingInBackground());
        if (round.typedWhileReading) {
            // Two keystrokes; whether the thread is still reading or done
            // and not taken in yet, each answers as the predicate does.
            for (const QString& typed : {QStringLiteral("sou"), QStringLiteral("south")}) {
                index.setQuery(TitleOrPerson, typed);
                const Predicate predicate = QUTargetForMediaSearchField::predicateForSearchString(typed, TitleOrPerson);
                // Exactly one of the two holds: either the index answers this predicate or the
                // query is waiting for the preparation. Both true would mean stale matches being
                // used, both false a query that nobody takes up.
                EXPECT_NE(index.answers(predicate), index.isQueryWaitingForPreparation());
                for (QUMedia* item : std::as_const(items))
                    EXPECT_EQ(index.matches(item), predicate.evaluate(item)) << item->valueForKey(QStringLiteral("title")).toString().toStdString();
            }
        }

        items.at(round.edited)->setValueForKey(QStringLiteral("Voyage south again"), QStringLiteral("title"));
        // add() saves the context, so the item inserted unsaved above goes into the file here,
        // after the preparation has been started. It must be counted neither twice nor not at all.
        items.append(add(QStringLiteral("Another voyage south")));
        QUMedia* gone = items.takeAt(round.deleted);
        library.context()->deleteObject(gone);
        library.context()->processPendingChanges();
        takeIn(index);
        // The round with typing does not set the query again: "south" was typed before the result
        // came in, and the index has to take it up by itself.
        if (!round.typedWhileReading)
            index.setQuery(TitleOrPerson, QStringLiteral("south"));

        EXPECT_FALSE(index.isQueryWaitingForPreparation());
        EXPECT_TRUE(index.answers(QUTargetForMediaSearchField::predicateForSearchString("south", TitleOrPerson)));
        EXPECT_EQ(index.matchingObjects(), matchingByPredicate(items, QStringLiteral("south")));
        EXPECT_EQ(index.count(), items.size());
        EXPECT_FALSE(index.containsObject(gone));
        // Changes after it is in are followed as ever.
        items.at(1)->setValueForKey(QStringLiteral("Voyage 1 south"), QStringLiteral("title"));
        library.context()->processPendingChanges();
        EXPECT_TRUE(index.matches(items.at(1)));
        // Saved so that the next round's thread reads a file that holds this round's changes.
        library.context()->processPendingChangesAndSave();
    }
}

// A large library is read in parts side by side: joined, the parts answer
// every query as the predicate does, numbers compared whole included, and
// the items changed meanwhile (in the first part, a middle one, the last)
// are read again once the result is in.
TEST_F(SearchInLibrary, AnIndexReadInPartsAnswersAsOneReadWhole)
{
    constexpr int kItems = 3500;
    QList<QUMedia*> items;
    for (int i = 0; i < kItems; ++i) {
        auto* item = dynamic_cast<QUMedia*>(library.context()->insertNewObject(QUMediumEntityName));
        ASSERT_NE(item, nullptr);
        item->setValueForKey(QUBookMediumType, QStringLiteral("type"));
        item->setValueForKey(QStringLiteral("Voyage %1 %2").arg(i).arg(i % 7 ? "north" : "south"),
                             QStringLiteral("title"));
        // Every 250th item gets a number in the series: 3500 items make the numbers 1 to 14, at
        // places 0, 250 and so on up to 3250.
        if (i % 250 == 0)
            item->setValueForKey(i / 250 + 1, QStringLiteral("numberInSeries"));
        item->setToOne(library.document->library(), QStringLiteral("rootShelf"));
        items.append(item);
    }
    library.context()->processPendingChangesAndSave();

    MediaSearchIndex index;
    index.setManagedObjectContext(library.context(), QUMediumEntityName);
    index.prepareInBackground(TitleOrPerson);
    index.setQuery(TitleOrPerson, QStringLiteral("south"));
    // The edits go to the first item range and to the very last item, the deletion to the middle
    // at 1750. The last item gets number 12, which the item at 2750 has already.
    items.at(10)->setValueForKey(QStringLiteral("Voyage 10 south"), QStringLiteral("title"));
    items.at(kItems - 1)->setValueForKey(12, QStringLiteral("numberInSeries"));
    QUMedia* gone = items.takeAt(kItems / 2);
    library.context()->deleteObject(gone);
    library.context()->processPendingChanges();
    EXPECT_TRUE(testsupport::eventually([&index] { return !index.isPreparingInBackground(); }, 120000));

    EXPECT_EQ(index.count(), items.size());
    EXPECT_FALSE(index.containsObject(gone));
    // New queries, one extending the last (a number compared whole joins),
    // and a word more.
    for (const QString& typed : {QStringLiteral("south"), QStringLiteral("1"), QStringLiteral("12"),
                                 QStringLiteral("12 north"), QStringLiteral("voyage 349"), QStringLiteral("9 south")}) {
        SCOPED_TRACE(typed.toStdString());
        // From "1" to "12" the query is extended, yet items join: "Voyage 2750 north" and "Voyage
        // 3499 north" hold no 1 in their titles and come in through their number 12. Narrowing the
        // matches of "1" alone would lose both.
        index.setQuery(TitleOrPerson, typed);
        EXPECT_TRUE(index.answers(QUTargetForMediaSearchField::predicateForSearchString(typed, TitleOrPerson)));
        EXPECT_EQ(index.matchingObjects(), matchingByPredicate(items, typed));
    }
}

// Parts read side by side join whatever form their texts took: a part
// holding a title beyond Latin-1 joins parts that hold none.
TEST_F(SearchInLibrary, PartsWithTextsBeyondLatin1JoinAsOneReadWhole)
{
    constexpr int kItems = 3500;
    QList<QUMedia*> items;
    for (int i = 0; i < kItems; ++i) {
        // One title in the middle, at 1750, is Greek; the others hold an accented letter that
        // still fits Latin-1. So the parts differ in the form of their texts when they are joined.
        const QString title = i == kItems / 2 ? QStringLiteral("\u039F\u03B4\u03CD\u03C3\u03C3\u03B5\u03B9\u03B1 %1")
                                              : QStringLiteral("Voyage %1 \u00E0 %2");
        QUMedia* item = newBook(title.arg(i).arg(i % 7 ? "north" : "south"));
        ASSERT_NE(item, nullptr);
        items.append(item);
    }
    library.context()->processPendingChangesAndSave();

    MediaSearchIndex index;
    index.setManagedObjectContext(library.context(), QUMediumEntityName);
    index.prepareInBackground(TitleOrPerson);
    EXPECT_TRUE(testsupport::eventually([&index] { return !index.isPreparingInBackground(); }, 120000));
    EXPECT_EQ(index.count(), items.size());
    // The Greek word is typed without capital or accent. "1750" has to find the Greek item by its
    // digits, and the other texts look for items on either side of it, which would show if the
    // texts of joined parts were shifted against their items.
    for (const QString& typed :
         {QStringLiteral("\u03BF\u03B4\u03C5\u03C3\u03C3\u03B5\u03B9\u03B1"), QStringLiteral("south"),
          QStringLiteral("1750"), QStringLiteral("a 349"), QStringLiteral("\u00E0 3499"), QStringLiteral("voyage 17")}) {
        SCOPED_TRACE(typed.toStdString());
        index.setQuery(TitleOrPerson, typed);
        EXPECT_TRUE(index.answers(QUTargetForMediaSearchField::predicateForSearchString(typed, TitleOrPerson)));
        EXPECT_EQ(index.matchingObjects(), matchingByPredicate(items, typed));
    }
    index.setQuery(TitleOrPerson, QStringLiteral("\u03BF\u03B4\u03C5\u03C3\u03C3\u03B5\u03B9\u03B1"));
    EXPECT_EQ(index.matchingObjects().size(), 1);
}

// The window's own read of a large library, in parts, makes the index's
// texts as its threads read the items, from their rows: the index reads
// no item a second time, and answers as the library stands, whatever
// changed between that read and the taking in of the result, whether the
// read held every item or left some out (those are read apart), and when
// no such read comes before a query is typed or the window says its reads
// are done.
TEST_F(SearchInLibrary, AnIndexMadeAlongTheWindowsReadAnswersAsTheLibraryStands)
{
    // Reads of a few hundred rows come in parts.
    PersistentStore::PartedReading reading;
    // With at least 200 rows to a part and at most three parts, the 1500 items below are enough to
    // have a read split.
    reading.leastRowsPerPart = 200;
    reading.mostParts = 3;
    PersistentStore::setPartedReading(reading);
    // The setting is shared by all stores of the process, so it is put back on any way out,
    // including an assertion that returns early.
    const auto restore = qScopeGuard([] { PersistentStore::setPartedReading({}); });
    constexpr int kItems = 1500;
    QList<QUMedia*> items;
    for (int i = 0; i < kItems; ++i) {
        // Capitals, accents, a text beyond Latin-1, numbers compared whole.
        QString title = QStringLiteral("Voyage %1 %2").arg(i).arg(i % 7 ? "North" : "south");
        // Fifteen items, at 1, 101 and so on up to 1401, get the accented title; the Greek one at
        // 777 is not among them.
        if (i % 100 == 1)
            title = QStringLiteral("\u00C9mile %1 SOUTH").arg(i);
        if (i == 777)
            title = QStringLiteral("\u039F\u03B4\u03CD\u03C3\u03C3\u03B5\u03B9\u03B1 south");
        QUMedia* item = newBook(title);
        ASSERT_NE(item, nullptr);
        if (i % 250 == 0)
            item->setValueForKey(i / 250 + 1, QStringLiteral("numberInSeries"));
        // Two names in one text, parted by a line break, so a search may hit the second line.
        if (i % 3 == 0)
            item->setValueForKey(QStringLiteral("Anna Jensen\nBen QUINN"), QStringLiteral("creatorsCompositeString"));
        items.append(item);
    }
    library.context()->processPendingChangesAndSave();

    // What happens after the index has been told to wait for the window's read: a read of every
    // item, a read of some, a query typed before any read, or word that no read will come.
    enum class Read { Every, Some, TypedFirst, Stopped };
    const struct {
        const char* name;
        Read read;
        bool changes;
    } cases[] = {
        {"every item read along", Read::Every, false},
        {"changes between the read and the taking in", Read::Every, true},
        {"the read leaves items out", Read::Some, true},
        {"a query typed before any read", Read::TypedFirst, true},
        {"the window's reads are done without one", Read::Stopped, false},
    };
    for (const auto& round : cases) {
        SCOPED_TRACE(round.name);
        // As the store holds them: the read fills them from their rows.
        for (QUMedia* item : std::as_const(items))
            library.context()->refreshObject(item, false);
        MediaSearchIndex index;
        index.setManagedObjectContext(library.context(), QUMediumEntityName);
        // The second argument makes the index wait for the window's read in place of starting its
        // own, which the checks of lastPreparationReadAlong() below tell apart.
        index.prepareInBackground(TitleOrPerson, true);
        if (round.read == Read::Every || round.read == Read::Some) {
            FetchRequest request(QUMediumEntityName);
            // The predicate lets through the titles beginning with "Voyage 1", so the accented,
            // the Greek and most of the other titles are left for the index to read apart.
            if (round.read == Read::Some)
                request.setPredicate(
                    Predicate::compare(QStringLiteral("title"), Predicate::Operator::BeginsWith, QStringLiteral("Voyage 1")));
            // This fetch plays the window's read; its rows are what the index makes its texts
            // from.
            EXPECT_FALSE(library.context()->executeFetchRequest(request).isEmpty());
        } else if (round.read == Read::TypedFirst) {
            // The query cannot be answered yet, so it waits, and the index no longer counts on a
            // read by the window: the preparation is not a read-along one in the end.
            index.setQuery(TitleOrPerson, QStringLiteral("south"));
            EXPECT_TRUE(index.isQueryWaitingForPreparation());
        } else {
            // Without this call the index would go on waiting for a read that does not come.
            index.stopAwaitingReadInParts();
        }
        if (round.changes) {
            // The changes come after the read but before the event loop has taken in the result:
            // edits near both ends, one item saved, one left unsaved and one deleted.
            items.at(10)->setValueForKey(QStringLiteral("Voyage 10 south"), QStringLiteral("title"));
            items.at(kItems - 1)->setValueForKey(12, QStringLiteral("numberInSeries"));
            items.append(add(QStringLiteral("Another voyage south")));
            items.append(newBook(QStringLiteral("A voyage south not saved")));
            QUMedia* gone = items.takeAt(kItems / 2);
            library.context()->deleteObject(gone);
            library.context()->processPendingChanges();
        }
        EXPECT_TRUE(testsupport::eventually([&index] { return !index.isPreparingInBackground(); }, 120000));
        // True for the two rounds in which a fetch was made, even where it left items out, and
        // false where the index had to read for itself.
        EXPECT_EQ(index.lastPreparationReadAlong(), round.read == Read::Every || round.read == Read::Some);
        EXPECT_FALSE(index.isQueryWaitingForPreparation());
        EXPECT_EQ(index.count(), items.size());
        // Covers small letters for capitals, accents left out or typed, a number compared whole, a
        // name from the second line of the creators, Greek, and several words at once.
        for (const QString& typed :
             {QStringLiteral("south"), QStringLiteral("emile"), QStringLiteral("\u00E9MILE 1"), QStringLiteral("12"),
              QStringLiteral("quinn 9"), QStringLiteral("\u03BF\u03B4\u03C5\u03C3\u03C3\u03B5\u03B9\u03B1"),
              QStringLiteral("voyage 14 north")}) {
            SCOPED_TRACE(typed.toStdString());
            index.setQuery(TitleOrPerson, typed);
            EXPECT_TRUE(index.answers(QUTargetForMediaSearchField::predicateForSearchString(typed, TitleOrPerson)));
            EXPECT_EQ(index.matchingObjects(), matchingByPredicate(items, typed));
        }
        // The refresh at the top of the next round drops what is not saved, so this round's new
        // book and edits are saved first.
        library.context()->processPendingChangesAndSave();
    }
    // The descriptions are read from other objects too (a synopsis, a
    // cover): not on the read's threads. The index reads them itself.
    MediaSearchIndex index;
    index.setManagedObjectContext(library.context(), QUMediumEntityName);
    index.prepareInBackground(Descriptions, true);
    EXPECT_FALSE(library.context()->executeFetchRequest(FetchRequest(QUMediumEntityName)).isEmpty());
    EXPECT_TRUE(testsupport::eventually([&index] { return !index.isPreparingInBackground(); }, 120000));
    // The fetch did take place, yet the preparation was not made along with it, and the count
    // shows that the index still has every item.
    EXPECT_FALSE(index.lastPreparationReadAlong());
    EXPECT_EQ(index.count(), items.size());
}

// A search typed while the index is still being read does not test every
// item on the GUI thread: the rows shown stay as they were, and once the
// index is in they are those of the last text typed, in the order a search
// without an index gives.
TEST_F(SearchInLibrary, ASearchTypedWhileTheIndexIsReadFiltersTheRowsOnceItIsIn)
{
    QList<ManagedObject*> items;
    for (int i = 0; i < 400; ++i)
        items.append(add(QStringLiteral("Voyage %1 %2").arg(i).arg(i % 3 ? "north" : "south")));
    const QList<SortDescriptor> byTitle{SortDescriptor(QStringLiteral("title"), false)};
    QUMediaArrayController controller;
    controller.setSortDescriptors(byTitle);
    controller.setContent(items);
    MediaSearchIndex index;
    index.setManagedObjectContext(library.context(), QUMediumEntityName);
    // The controller and the target share one index: the target sets the query on it and the
    // controller takes its rows from it, so both have to be given the same one.
    controller.setSearchIndex(&index);
    QUTargetForMediaSearchField target;
    target.setShelfMediaArrayController(&controller);
    target.setSearchIndex(&index);
    // The rows before anything is typed, which have to stay while a query is waiting.
    const QList<ManagedObject*> before = controller.arrangedObjects();

    index.prepareInBackground(TitleOrPerson);
    // Three texts in a row without turning the event loop on purpose. The last is no extension of
    // the one before it, so rows kept from "south" would be wrong in the end.
    for (const QString& typed : {QStringLiteral("sou"), QStringLiteral("south"), QStringLiteral("9 north")}) {
        target.search(typed);
        // Whether the thread is still reading depends on the machine.
        if (index.isQueryWaitingForPreparation()) {
            EXPECT_EQ(controller.arrangedObjects(), before) << typed.toStdString();
        }
    }
    EXPECT_TRUE(testsupport::eventually([&index] { return !index.isPreparingInBackground(); }, 120000));

    // A controller with the same content and sorting but no index supplies the expected rows,
    // their order included.
    QUMediaArrayController unindexed;
    unindexed.setSortDescriptors(byTitle);
    unindexed.setContent(items);
    unindexed.setFilterPredicate(QUTargetForMediaSearchField::predicateForSearchString("9 north", TitleOrPerson));
    // Guards the comparison below, which two empty lists would pass as well.
    EXPECT_FALSE(unindexed.arrangedObjects().isEmpty());
    EXPECT_EQ(controller.arrangedObjects(), unindexed.arrangedObjects());
    // The filter left on the controller is the one for the last text, and the index stands at that
    // same query.
    EXPECT_TRUE(index.answers(controller.filterPredicate()));
}

TEST_F(SearchInLibrary, TheTargetFiltersTheShownItems)
{
    // A book and two music items: "odyssey" is in the titles of the book and of one music item, so
    // a second word about the type can part them.
    QUMedia* odyssey = add("The Odyssey");
    QUMedia* wall = add("The Wall", QUMusicMediumType);
    QUMedia* cd = add("Odyssey Live", QUMusicMediumType);
    ArrayController controller;
    controller.setContent({odyssey, wall, cd});
    MediaSearchIndex index;
    index.setManagedObjectContext(library.context(), QUMediumEntityName);

    QUTargetForMediaSearchField target;
    target.setShelfMediaArrayController(&controller);
    target.setSearchIndex(&index);
    EXPECT_EQ(target.placeholderString(), "Title or Person");

    target.search("odyssey");
    EXPECT_EQ(controller.arrangedObjects().size(), 2);
    EXPECT_TRUE(index.answers(controller.filterPredicate()));
    // filteredObjects keeps the order of the list it is given, unlike the unordered
    // matchingObjects().
    EXPECT_EQ(index.filteredObjects(controller.content()), (QList<ManagedObject*>{odyssey, cd}));
    // "music" is found in the type and "odyssey" in the title, so words may match different
    // attributes of an item. The book drops out and the live recording stays.
    target.search("odyssey music");
    EXPECT_EQ(controller.arrangedObjects(), (QList<ManagedObject*>{cd}));

    // Another category filters again at once and tells the field.
    QList<int> changed;
    QObject::connect(&target, &QUTargetForMediaSearchField::searchCategoryChanged,
                     [&](int category) { changed.append(category); });
    // The text "odyssey music" stays and is put to the new category without another search() call.
    // None of the three items has a description with these words, so no rows are left.
    target.setSearchCategory(Descriptions);
    EXPECT_EQ(changed, QList<int>{Descriptions});
    EXPECT_EQ(target.placeholderString(), "Descriptions");
    EXPECT_EQ(target.toolTip(), QUTargetForMediaSearchField::toolTipForCategory(Descriptions));
    EXPECT_TRUE(controller.arrangedObjects().isEmpty());
    EXPECT_TRUE(index.answers(controller.filterPredicate()));

    // A category outside the table is ignored: the old one stays and no signal is sent, so the
    // count of changes remains 1.
    target.setSearchCategory(7);
    EXPECT_EQ(target.categoryIndex(), Descriptions);
    EXPECT_EQ(changed.size(), 1);

    // Blanks alone remove the filter altogether, which brings back all three items, though the
    // category is still Descriptions.
    target.search("  ");
    EXPECT_TRUE(controller.filterPredicate().isNull());
    EXPECT_EQ(controller.arrangedObjects().size(), 3);
}

}  // namespace
