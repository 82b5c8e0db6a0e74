/*
 * Checks predicates against known answers. The first test runs a table of cases over the fixture's
 * items, once in memory and once through SQL, so that both ways are held to one meaning of nil,
 * NOT, ANY and ALL. The other two build their own objects and evaluate in memory only: one covers
 * keys that are computed from plain values inside a path, the other covers variables, their
 * substitution and the text form of a predicate.
 */
#include "Predicate.h"
#include "PredicateFixture.h"
#include "PredicateTestObject.h"

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

using Op = Predicate::Operator;
using Mod = Predicate::Modifier;
// Option bits, joined with | and shown in descriptions as [c], [d] or [cd].
constexpr int C = Predicate::CaseInsensitive;
constexpr int D = Predicate::DiacriticInsensitive;

// Builds the usual shape of a case, a key path on the left and a constant on the right. Options
// come before the modifier here, the reverse of Predicate::comparison, because more cases set
// options than a modifier.
Predicate cmp(const QString& path, Op op, const QVariant& value, int options = 0, Mod modifier = Mod::Direct)
{
    return Predicate::comparison(Expression::keyPath(path), Expression::constant(value), op, modifier, options);
}

// Wraps the values in a single QVariant, the form in which Between takes its two bounds and In its
// candidates.
QVariant list(std::initializer_list<QVariant> values)
{
    return QVariantList(values);
}

// UTC like the fixture's own dates, so "date equal" compares the same instant in every time zone.
QDateTime utc(int y, int m, int d, int h = 0)
{
    return QDateTime(QDate(y, m, d), QTime(h, 0), Qt::UTC);
}

// Turns an object into a constant. It has to be the fixture's own object, because the fixture
// looks up the key for SQL by address.
QVariant object(const KeyValueCoding* o)
{
    return KeyValueCoding::variantForObject(o);
}

// One predicate with the items it must select, in memory and, unless marked otherwise, through
// SQL.
struct Case {
    const char* label;
    // The modifier decides how several values count. For ALL tags.label ==[c] "rock", "cafe" holds
    // because it has no tags, and "blank" holds because its tag without a label is skipped and
    // "Rock" matches. "wall" fails on "Classic". ANY needs one value that matches, so ANY rating
    // == nil selects nothing: the nil of "blank" is skipped there too.
    Predicate predicate;
    // Must be in sorted order, since it is compared as joined text with lists the fixture has
    // sorted.
    QStringList expected;
    // False means the translator must refuse the predicate and give a reason; it does not mean
    // that SQL is left unchecked.
    bool translatable = true;
};

// Every item of the fixture, sorted. An item added there must be added here as well, and to each
// expected list it satisfies.
const QStringList all = {"blank", "cafe", "etude", "file10", "wall"};

// The constants in some cases point at objects of the fixture, so it must outlive the returned
// list. Nil follows two-valued logic throughout: rating < 4 is false for "blank", so its NOT
// selects "blank", "file10" and "wall". Plain SQL would give NULL for both the comparison and its
// NOT and lose "blank", which is what the NOT cases guard against. In the same way, rating != 5
// includes "blank", as nil differs from 5.
std::vector<Case> cases(const PredicateFixture& f)
{
    // Turns the number into text before comparing, so 35 equals "35" and only "cafe" matches. The
    // translator has to refuse this function, although it does translate CONTAINS on the same
    // number, where 35 and 350 both match.
    const Expression pagesText = Expression::function(Expression::keyPath("pages"), "stringValue");
    return {
        // numbers and nil
        {"int equals", cmp("rating", Op::EqualTo, 5), {"wall"}},
        {"int equals double", cmp("rating", Op::EqualTo, 5.0), {"wall"}},
        {"double equals int", cmp("price", Op::EqualTo, 9), {"cafe"}},
        {"not equal includes nil", cmp("rating", Op::NotEqualTo, 5), {"blank", "cafe", "etude", "file10"}},
        {"equals nil", cmp("rating", Op::EqualTo, QVariant()), {"blank"}},
        {"not nil", cmp("rating", Op::NotEqualTo, QVariant()), {"cafe", "etude", "file10", "wall"}},
        {"less than skips nil", cmp("rating", Op::LessThan, 4), {"cafe", "etude"}},
        {"greater or equal double", cmp("price", Op::GreaterThanOrEqualTo, 12.5), {"file10", "wall"}},
        {"between", cmp("rating", Op::Between, list({3, 4})), {"cafe", "file10"}},
        {"between reversed bounds", cmp("rating", Op::Between, list({4, 3})), {}},
        {"in list ignores other kinds", cmp("rating", Op::In, list({2, 5, "5"})), {"etude", "wall"}},
        {"in list with nil", cmp("rating", Op::In, list({QVariant(), 3})), {"blank", "cafe"}},
        {"string never equals number", cmp("title", Op::EqualTo, 5), {}},
        {"string unequal to number", cmp("title", Op::NotEqualTo, 5), all},
        {"number never equals string", cmp("rating", Op::EqualTo, "5"), {}},
        {"number never orders against string", cmp("rating", Op::GreaterThan, "1"), {}},
        {"boolean yes", cmp("isRead", Op::EqualTo, true), {"etude", "wall"}},
        {"boolean as number", cmp("isRead", Op::EqualTo, 1), {"etude", "wall"}},
        {"boolean no", cmp("isRead", Op::EqualTo, false), {"cafe", "file10"}},
        {"number as text", cmp("pages", Op::Contains, "35"), {"cafe", "wall"}},
        {"number pattern as text", cmp("rating", Op::Contains, 5), {"wall"}},
        {"function stringValue",
         Predicate::comparison(pagesText, Expression::constant("35"), Op::EqualTo),
         {"cafe"},
         false},
        {"constant on the left",
         Predicate::comparison(Expression::constant(4), Expression::keyPath("rating"), Op::LessThan),
         {"wall"}},

        // strings
        {"exact", cmp("title", Op::EqualTo, "The Wall"), {"wall"}},
        {"exact is case sensitive", cmp("title", Op::EqualTo, "the wall"), {}},
        {"case insensitive", cmp("title", Op::EqualTo, "the wall", C), {"wall"}},
        {"begins", cmp("title", Op::BeginsWith, "The"), {"wall"}},
        {"begins case insensitive", cmp("title", Op::BeginsWith, "the", C), {"wall"}},
        {"contains case and diacritics", cmp("title", Op::Contains, "etude", C | D), {"etude"}},
        {"contains diacritics only", cmp("title", Op::Contains, "Cafe", D), {"cafe"}},
        {"contains plain misses accent", cmp("title", Op::Contains, "Cafe"), {}},
        {"case folds accented capital", cmp("title", Op::Contains, "étude", C), {"etude"}},
        {"ends", cmp("title", Op::EndsWith, "10"), {"etude", "file10"}},
        {"like star", cmp("title", Op::Like, "*Wall"), {"wall"}},
        {"like question marks", cmp("title", Op::Like, "FILE??", C), {"file10"}},
        {"like inner wildcard", cmp("title", Op::Like, "f?le*"), {"file10"}},
        {"matches whole string", cmp("title", Op::Matches, "The W.ll"), {"wall"}},
        {"matches is anchored", cmp("title", Op::Matches, "Wall"), {}},
        {"matches case insensitive", cmp("title", Op::Matches, "FILE\\d+", C), {"file10"}},
        {"invalid pattern matches nothing", cmp("title", Op::Matches, "("), {}},
        {"order by code point", cmp("title", Op::GreaterThan, "T"), {"etude", "file10", "wall"}},
        {"order case insensitive", cmp("title", Op::LessThan, "d", C), {"cafe"}},
        {"in string", cmp("title", Op::In, "The Wall and more"), {"wall"}},
        {"string operator on nil constant", cmp("title", Op::Contains, QVariant()), {}},

        // dates and data
        {"date after", cmp("added", Op::GreaterThan, utc(2020, 6, 1)), {"cafe"}},
        {"date between", cmp("added", Op::Between, list({utc(2019, 1, 1), utc(2020, 12, 31)})), {"file10", "wall"}},
        {"date equal", cmp("added", Op::EqualTo, utc(2020, 1, 1)), {"wall"}},
        {"data equal", cmp("cover", Op::EqualTo, QByteArray("\x01\x02", 2)), {"wall"}},

        // to-one paths
        {"to-one attribute", cmp("shelf.name", Op::EqualTo, "Favourites"), {"file10", "wall"}},
        {"to-one nil step is nil", cmp("shelf.name", Op::NotEqualTo, "Favourites"), {"blank", "cafe", "etude"}},
        {"two to-one steps", cmp("shelf.owner.name", Op::EqualTo, "Ann"), {"file10", "wall"}},
        {"nil anywhere on the path", cmp("shelf.owner.name", Op::EqualTo, QVariant()), {"blank", "etude"}},
        {"to-one object", cmp("shelf", Op::EqualTo, object(f.shelf("Favourites"))), {"file10", "wall"}},
        {"to-one is nil", cmp("shelf", Op::EqualTo, QVariant()), {"blank"}},
        {"to-one is not nil", cmp("shelf", Op::NotEqualTo, QVariant()), {"cafe", "etude", "file10", "wall"}},
        {"to-one in objects",
         cmp("shelf", Op::In, list({object(f.shelf("Other")), object(f.shelf("Études"))})),
         {"cafe", "etude"}},
        {"to-one's to-one is nil", cmp("shelf.owner", Op::EqualTo, QVariant()), {"blank", "etude"}},
        {"to-one other object",
         cmp("shelf", Op::NotEqualTo, object(f.shelf("Favourites"))),
         {"blank", "cafe", "etude"}},

        // Comparisons through to-one steps that a missing step fails are
        // tested in the rows the steps reach; those that hold for nil
        // read the value per object. Both must agree with memory, NOT and
        // nil included.
        {"object two to-one steps away", cmp("shelf.owner", Op::EqualTo, object(f.person("Ann"))), {"file10", "wall"}},
        {"not object two to-one steps away",
         Predicate::notPredicate(cmp("shelf.owner", Op::EqualTo, object(f.person("Ann")))),
         {"blank", "cafe", "etude"}},
        {"other object two steps away includes nil",
         cmp("shelf.owner", Op::NotEqualTo, object(f.person("Ann"))),
         {"blank", "cafe", "etude"}},
        {"objects two steps away with nil",
         cmp("shelf.owner", Op::In, list({object(f.person("Bob")), QVariant()})),
         {"blank", "cafe", "etude"}},
        {"objects two steps away", cmp("shelf.owner", Op::In, list({object(f.person("Bob"))})), {"cafe"}},
        {"to-one attribute in list", cmp("shelf.name", Op::In, list({"Other", "Études"})), {"cafe", "etude"}},
        {"to-one attribute contains", cmp("shelf.name", Op::Contains, "tude", D), {"cafe"}},
        {"ordered two steps away", cmp("shelf.owner.name", Op::LessThan, "B"), {"file10", "wall"}},
        {"not ordered two steps away",
         Predicate::notPredicate(cmp("shelf.owner.name", Op::LessThan, "B")),
         {"blank", "cafe", "etude"}},
        {"any through a to-one", cmp("shelf.name", Op::EqualTo, "Other", 0, Mod::Any), {"etude"}},
        {"not any through a to-one",
         Predicate::notPredicate(cmp("shelf.name", Op::EqualTo, "Other", 0, Mod::Any)),
         {"blank", "cafe", "file10", "wall"}},
        {"all through to-ones holds for nil",
         cmp("shelf.owner.name", Op::EqualTo, "Ann", 0, Mod::All),
         {"blank", "etude", "file10", "wall"}},
        {"either of two through to-ones",
         Predicate::orPredicate(
             {cmp("shelf.owner", Op::EqualTo, object(f.person("Ann"))), cmp("shelf.name", Op::EqualTo, "Other")}),
         {"etude", "file10", "wall"}},
        {"neither of two through to-ones",
         Predicate::notPredicate(QList<Predicate>{cmp("shelf.owner", Op::EqualTo, object(f.person("Ann"))),
                                                  cmp("shelf.name", Op::EqualTo, "Other")}),
         {"blank", "cafe"}},

        // to-many paths
        {"to-many without modifier is any", cmp("tags.label", Op::EqualTo, "rock", C), {"blank", "file10", "wall"}},
        {"any", cmp("tags.label", Op::EqualTo, "rock", 0, Mod::Any), {"file10", "wall"}},
        {"all skips nil and holds when empty", cmp("tags.label", Op::EqualTo, "rock", C, Mod::All), {"blank", "cafe"}},
        {"not any",
         Predicate::notPredicate(cmp("tags.label", Op::EqualTo, "rock", 0, Mod::Any)),
         {"blank", "cafe", "etude"}},
        {"to-many contains folded", cmp("tags.label", Op::Contains, "etud", C | D), {"etude"}},
        {"many-to-many attribute", cmp("lists.name", Op::EqualTo, "Études"), {"blank", "wall"}},
        {"many-to-many membership", cmp("lists", Op::Contains, object(f.shelf("Études"))), {"blank", "wall"}},
        {"any object", cmp("lists", Op::EqualTo, object(f.shelf("Favourites")), 0, Mod::Any), {"file10", "wall"}},
        {"all begin with", cmp("lists.name", Op::BeginsWith, "F", 0, Mod::All), {"cafe", "etude", "file10"}},
        {"to-many then to-one", cmp("lists.owner.name", Op::EqualTo, "Bob"), {"blank", "wall"}},
        {"any on a single value", cmp("rating", Op::EqualTo, QVariant(), 0, Mod::Any), {}},
        {"all on a single value", cmp("rating", Op::GreaterThan, 10, 0, Mod::All), {"blank"}},

        // SELF and entities
        {"self",
         Predicate::comparison(Expression::self(), Expression::constant(object(f.item("wall"))), Op::EqualTo),
         {"wall"}},
        {"self in",
         Predicate::comparison(Expression::self(),
                               Expression::constant(list({object(f.item("wall")), object(f.item("cafe"))})), Op::In),
         {"cafe", "wall"}},
        {"kind of entity", Predicate::entityTest("Book"), {"etude", "file10", "wall"}},
        {"kind of root entity", Predicate::entityTest("Item"), all},
        {"exact entity", Predicate::entityTest("Item", false), {"blank"}},

        // compounds
        {"and",
         Predicate::andPredicate({cmp("rating", Op::GreaterThanOrEqualTo, 4), cmp("title", Op::Contains, "file")}),
         {"file10"}},
        {"or",
         Predicate::orPredicate({cmp("rating", Op::EqualTo, 5), cmp("isRead", Op::EqualTo, false)}),
         {"cafe", "file10", "wall"}},
        {"not of a nil comparison",
         Predicate::notPredicate(cmp("rating", Op::LessThan, 4)),
         {"blank", "file10", "wall"}},
        {"not begins",
         Predicate::notPredicate(cmp("title", Op::BeginsWith, "The")),
         {"blank", "cafe", "etude", "file10"}},
        {"not through to-one",
         Predicate::notPredicate(cmp("shelf.name", Op::EqualTo, "Favourites")),
         {"blank", "cafe", "etude"}},
        {"not of two is nor",
         Predicate::notPredicate(QList<Predicate>{cmp("rating", Op::EqualTo, 5), cmp("rating", Op::EqualTo, 3)}),
         {"blank", "etude", "file10"}},
        {"empty and", Predicate::andPredicate({}), all},
        {"empty or", Predicate::orPredicate({}), {}},
        {"true", Predicate::truePredicate(), all},
        {"false", Predicate::falsePredicate(), {}},
        {"null predicate", Predicate(), all},

        // what SQL leaves to memory
        {"unbound variable is nil",
         Predicate::comparison(Expression::keyPath("title"), Expression::variable("value"), Op::EqualTo),
         {"blank"},
         false},
        {"unknown key", cmp("nothing", Op::EqualTo, QVariant()), all, false},
    };
}

// Each case is evaluated in memory against its expected answer, and where
// it translates, SQL over the same data must give the same answer.
TEST(PredicateEvaluation, sameAnswersInMemoryAndThroughSql)
{
    PredicateFixture fixture;
    // The temporary list lives until the loop ends, so the reference to each case stays valid.
    for (const Case& c : cases(fixture)) {
        // Adds the label and the predicate's text to any failure in this round, as the checks
        // below are the same for all cases.
        SCOPED_TRACE(std::string(c.label) + ": " + c.predicate.description().toStdString());
        // Joined into one string so that a failure prints both lists in full; no match at all
        // gives an empty string.
        const QString expected = c.expected.join(u',');
        // A mismatch here does not stop the round, so a failure shows whether SQL gives the same
        // wrong answer or another one.
        EXPECT_EQ(fixture.namesInMemory(c.predicate).join(u','), expected);
        QString whyNot;
        const auto sql = fixture.namesThroughSql(c.predicate, &whyNot);
        if (c.translatable) {
            // Asserts rather than expects because the next line reads the value. A refusal
            // therefore ends the whole test, with the translator's reason in the message.
            ASSERT_TRUE(sql.has_value()) << whyNot.toStdString();
            EXPECT_EQ(sql->join(u','), expected);
        } else {
            // Refusal is part of the expected behaviour: if the translator learns to handle such a
            // predicate, this fails until the case is marked translatable.
            EXPECT_FALSE(sql.has_value());
            EXPECT_FALSE(whyNot.isEmpty());
        }
    }
}

}  // namespace

namespace {

// Keys of plain values inside key paths, as the query editor's rows use
// them on multi-valued text ("ANY genres.<lines> ==[cd] ...").
TEST(PredicateEvaluation, keyPathsStepThroughKeysOfPlainValues)
{
    // The function receives the value reached so far in the path, and its result takes that
    // value's place. A list as result makes the path multi-valued, so ANY and ALL look at each
    // line.
    KeyValueCoding::registerValueKey("linesForTest", [](const QVariant& value) -> QVariant {
        // Without this test the price 12 would become the text "12" and give one line, and the
        // case that expects nil for it would fail.
        if (value.metaType().id() != QMetaType::QString)
            return {};
        // "Rock\nPop\nChanson" becomes three values; a text without a line break becomes a list of
        // one.
        return value.toString().split(u'\n');
    });
    // Declared before the item that refers to it, so that it is destroyed after it.
    PredicateTestObject tag;
    tag.set("name", "Jazz\nBlues");
    PredicateTestObject item;
    // The price is a number on purpose, to reach the branch above that answers nil.
    item.set("genres", "Rock\nPop\nChanson").set("price", 12).setObjects("tags", {&tag});

    // Evaluated in memory only, as these objects have no rows in a database.
    const struct {
        const char* label;
        Predicate predicate;
        // Traced for the first object: no line equals "jazz", so ALL != "jazz" is true, while
        // "Pop" equals "pop" once folded, so ALL != "pop" is false. Through the tag, "blues" finds
        // "Blues" only with the case option.
        bool expected;
    } cases[] = {
        {"any line", cmp("genres.linesForTest", Op::EqualTo, "rock", C | D, Mod::Any), true},
        {"no line", cmp("genres.linesForTest", Op::EqualTo, "jazz", C | D, Mod::Any), false},
        {"all lines differ", cmp("genres.linesForTest", Op::NotEqualTo, "jazz", C | D, Mod::All), true},
        {"not all lines differ", cmp("genres.linesForTest", Op::NotEqualTo, "pop", C | D, Mod::All), false},
        {"lines of every related object", cmp("tags.name.linesForTest", Op::EqualTo, "blues", 0, Mod::Any), false},
        {"lines of every related object, folded", cmp("tags.name.linesForTest", Op::EqualTo, "blues", C, Mod::Any),
         true},
        {"a value key that answers nil", cmp("price.linesForTest", Op::EqualTo, QVariant()), true},
        {"an unregistered value key is nil", cmp("genres.noSuchKey", Op::EqualTo, QVariant()), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.predicate.evaluate(&item), c.expected);
    }
    // The registration is not tied to this test's objects and would otherwise remain for tests
    // that run later. Passing null removes it.
    KeyValueCoding::registerValueKey("linesForTest", nullptr);
    // The path that gave lines above now ends in nil, like any key that was not registered.
    EXPECT_FALSE(item.valueForKeyPath("genres.linesForTest").isValid());
}

// The query is a template: the search field binds its variable per word.
TEST(PredicateEvaluation, substitutesVariablesAndDescribesItself)
{
    // Compares the whole number as text with the word, so a typed "3" must not find 35.
    const Predicate pages = Predicate::comparison(Expression::function(Expression::keyPath("pages"), "stringValue"),
                                                  Expression::variable("_value"), Op::EqualTo);
    // Uses the same variable as the comparison above, so a single binding fills both.
    const Predicate title = Predicate::comparison(Expression::keyPath("title"), Expression::variable("_value"),
                                                  Op::Contains, Mod::Direct, C | D);
    const Predicate query = Predicate::orPredicate({title, pages});
    // The variables sit inside the OR, so this also checks that the search goes down into its
    // parts.
    EXPECT_TRUE(query.hasVariables());
    // The text keeps the order in which the parts were given, title first, and marks a variable
    // with $.
    EXPECT_EQ(query.description(), "title CONTAINS[cd] $_value OR FUNCTION(pages, \"stringValue\") == $_value");

    PredicateTestObject item;
    item.set("title", "Le Petit Prince").set("pages", 35);
    // "petit" is found in the title and "35" equals the pages. "350" and "3" do neither, as the
    // pages must match in full. "PRÍNCE" needs both options, for its case and its accent.
    const struct {
        const char* word;
        bool matches;
    } words[] = {{"petit", true}, {"35", true}, {"350", false}, {"3", false}, {"PRÍNCE", true}};
    for (const auto& w : words) {
        SCOPED_TRACE(w.word);
        // Gives a new predicate and leaves the query as it was, which lets each round bind a
        // different word to the same template. The words are read as UTF-8 because of the accented
        // one.
        const Predicate bound = query.withSubstitutionVariables({{"_value", QString::fromUtf8(w.word)}});
        EXPECT_FALSE(bound.hasVariables());
        // The title is text and the pages are a number, so each word is tried against both kinds
        // of value.
        EXPECT_EQ(bound.evaluate(&item), w.matches);
    }
    // Both places are filled, and a text constant appears in quotes where the variable had its $.
    EXPECT_EQ(query.withSubstitutionVariables({{"_value", "x"}}).description(),
              "title CONTAINS[cd] \"x\" OR FUNCTION(pages, \"stringValue\") == \"x\"");
    // Equality looks at the content: filling the variable gives a different predicate, while a
    // binding for a name the query does not use leaves it equal.
    EXPECT_NE(query.withSubstitutionVariables({{"_value", "x"}}), query);
    EXPECT_EQ(query.withSubstitutionVariables({{"other", "x"}}), query);

    // This predicate is only described, not evaluated, so no object needs a "type".
    const Predicate grouped = Predicate::andPredicate({query, cmp("type", Op::EqualTo, "Book")});
    // The OR gets parentheses inside the AND, since the text would otherwise read as title OR
    // (pages AND type). The $_value in it also shows that the substitutions above did not alter
    // the query.
    EXPECT_EQ(grouped.description(),
              "(title CONTAINS[cd] $_value OR FUNCTION(pages, \"stringValue\") == $_value) AND type == \"Book\"");
    // A single comparison needs no parentheses after NOT, and the modifier comes before the path.
    EXPECT_EQ(Predicate::notPredicate(cmp("rating", Op::GreaterThanOrEqualTo, 4, 0, Mod::All)).description(),
              "NOT ALL rating >= 4");
}

}  // namespace
