/*
 * Checks the translation between the rows of the smart shelf editor and predicates in both
 * directions, the text that names a predicate, and the items that a smart shelf picks with it.
 * Small helpers build rows by looking up their kind in the list of templates, and build the
 * expected predicates directly, so the two sides are made independently. The main test sends each
 * case from rows to predicate to shelf, saves and reopens, and turns the stored predicate back
 * into rows. The tests after it need no library and cover odd predicates and the templates
 * themselves.
 */
#include "SmartShelfQuery.h"
#include "LocalizedSimplifiedHumanReadableDescription.h"
#include "QUSmartShelf.h"
#include "ShelfTestSupport.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QScopeGuard>

#include <gtest/gtest.h>

using LocalizedSimplifiedHumanReadableDescription::localizedSimplifiedHumanReadableDescription;
using namespace SmartShelfQuery;
using namespace shelftest;
using Op = Predicate::Operator;
using Modifier = Predicate::Modifier;

namespace {

// The options that the expected predicates on titles and genres carry. Country codes ignore case
// only, and numbers, dates and types have no options.
constexpr int CD = Predicate::CaseInsensitive | Predicate::DiacriticInsensitive;

// Gives the position of a row kind in the templates. The modifier is part of the search because
// one key path can be listed more than once, as the genres are with Any and with All.
int kind(const QString& leftKeyPath, Modifier modifier = Modifier::Direct)
{
    const QList<RowTemplate>& templates = rowTemplates();
    for (qsizetype index = 0; index < templates.size(); ++index) {
        if (templates.at(index).leftKeyPath == leftKeyPath && templates.at(index).modifier == modifier)
            return int(index);
    }
    // Marks the test as failed but lets it go on; 0 merely gives the caller an index to continue
    // with.
    ADD_FAILURE() << "no row kind for " << leftKeyPath.toStdString();
    return 0;
}

// Sets no options: those come from the template, so a wrong template shows up as a wrong
// predicate.
Row rule(const QString& leftKeyPath, Op op, const QVariant& value, Modifier modifier = Modifier::Direct)
{
    Row row;
    row.templateIndex = kind(leftKeyPath, modifier);
    row.op = op;
    row.value = value;
    return row;
}

Row all(QList<Row> rows)
{
    return Row::compoundRow(Predicate::Kind::And, std::move(rows));
}
Row any(QList<Row> rows)
{
    return Row::compoundRow(Predicate::Kind::Or, std::move(rows));
}
// Holds when not one of the rows does, so two rows under it read as \"not this nor that\".
Row none(QList<Row> rows)
{
    return Row::compoundRow(Predicate::Kind::Not, std::move(rows));
}

// The options stand before the modifier here, so a case that needs a modifier has to spell out
// both.
Predicate cmp(const QString& keyPath, Op op, const QVariant& value, int options = 0,
              Modifier modifier = Modifier::Direct)
{
    return Predicate::comparison(Expression::keyPath(keyPath), Expression::constant(value), op, modifier, options);
}

QDateTime day(int year, int month, int dayOfMonth)
{
    // Midnight in local time, so a date compared with \"less than\" leaves out the whole of the
    // day named.
    return QDateTime(QDate(year, month, dayOfMonth), QTime(0, 0));
}

class SmartShelfQueryTest : public ShelfFixture {
protected:
    void SetUp() override
    {
        // The base class has to set up first, as add() needs its context.
        ShelfFixture::SetUp();
        add("Dune", QUBookMediumType, 5,
            {{"genresCompositeString", "Science Fiction\nClassic"},
             {"price", "$12.99"},
             {"isSigned", true},
             {"countryCode", "us"},
             {"publishDate", day(1965, 8, 1)}});
        add("Alien", QUMovieMediumType, 3,
            {{"genresCompositeString", "Horror\nScience Fiction"},
             {"price", "$5.00"},
             {"isSigned", false},
             {"countryCode", "gb"}});
        // Emma has neither a price nor a signed mark, so the cases on those attributes also show
        // that an item without a value is not picked.
        add("Emma", QUBookMediumType, 2,
            {{"genresCompositeString", "Classic"}, {"countryCode", "us"}, {"publishDate", day(1815, 12, 23)}});
        save();
        endEvent();
    }

    void add(const QString& title, const QString& type, int rating, const QVariantMap& values)
    {
        QUMedia* item = medium(title, type);
        item->setValueForKey(rating, QStringLiteral("rating"));
        for (auto it = values.begin(); it != values.end(); ++it)
            item->setValueForKey(it.value(), it.key());
    }

};

// Rows set in the editor give the expected predicate, which picks the
// expected items, is named by the expected text and, stored and read back,
// gives the same rows.
TEST_F(SmartShelfQueryTest, RowsPredicatesMembersAndNamesRoundTrip)
{
    // Dates are named in the long style of the user's locale.
    const QLocale previous;
    // The default locale belongs to the whole process. The guard below puts the old one back even
    // when a failed ASSERT leaves the test early.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const auto restore = qScopeGuard([&] { QLocale::setDefault(previous); });
    const Predicate titleU = cmp("title", Op::Contains, "u", CD);
    const Predicate titleM = cmp("title", Op::Contains, "m", CD);
    const Predicate book = cmp("type", Op::EqualTo, QUBookMediumType);
    const Predicate liked = cmp("rating", Op::GreaterThanOrEqualTo, 4);
    // The rows are used twice, as the input and as what must come back from the stored predicate.
    struct Case {
        const char* name;
        Row rows;
        Predicate predicate;
        QStringList members;
        QString description;
    };
    // The members follow from the three items of SetUp(). \"Not classic\" with All leaves Alien,
    // since Dune and Emma both have that genre. \"u\" or \"m\" in the title finds Dune by the
    // first rule and Emma by the second. \"None of two\" drops Dune for its rating of 5 and Alien
    // for being a movie, which leaves Emma.
    const Case cases[] = {
        {"a rating row",
         all({rule("rating", Op::GreaterThanOrEqualTo, 4)}),
         Predicate::andPredicate({liked}),
         {"Dune"},
         "My Rating ≥ 4"},
        {"a word of a list text, any",
         all({rule("genresCompositeString.componentsSeparatedByLinefeed", Op::Contains, "fiction", Modifier::Any)}),
         Predicate::andPredicate(
             {cmp("genresCompositeString.componentsSeparatedByLinefeed", Op::Contains, "fiction", CD, Modifier::Any)}),
         {"Alien", "Dune"},
         "Genres contains fiction"},
        {"a list text, none of its words",
         all({rule("genresCompositeString.componentsSeparatedByLinefeed", Op::NotEqualTo, "classic", Modifier::All)}),
         Predicate::andPredicate({cmp("genresCompositeString.componentsSeparatedByLinefeed", Op::NotEqualTo, "classic",
                                      CD, Modifier::All)}),
         {"Alien"},
         "Genres ≠ classic"},
        {"a price in the local currency",
         all({rule("price.valueInLocalCurrency", Op::GreaterThan, 10)}),
         Predicate::andPredicate({cmp("price.valueInLocalCurrency", Op::GreaterThan, 10)}),
         {"Dune"},
         "List Price > 10"},
        {"a medium type",
         all({rule("type", Op::EqualTo, QUBookMediumType)}),
         Predicate::andPredicate({book}),
         {"Dune", "Emma"},
         "Type is Book"},
        {"a country code",
         all({rule("countryCode", Op::EqualTo, "gb")}),
         Predicate::andPredicate({cmp("countryCode", Op::EqualTo, "gb", Predicate::CaseInsensitive)}),
         {"Alien"},
         "Country is gb"},
        {"a yes-no attribute, yes",
         all({rule("isSigned", Op::EqualTo, true)}),
         Predicate::andPredicate({cmp("isSigned", Op::EqualTo, true)}),
         {"Dune"},
         "Is Signed"},
        {"a date",
         all({rule("publishDate", Op::LessThan, day(1900, 1, 1))}),
         Predicate::andPredicate({cmp("publishDate", Op::LessThan, day(1900, 1, 1))}),
         {"Emma"},
         "Publish Date < January 1, 1900"},
        {"a one-valued text",
         all({rule("title", Op::BeginsWith, "al")}),
         Predicate::andPredicate({cmp("title", Op::BeginsWith, "al", CD)}),
         {"Alien"},
         "Title begins al"},
        {"any of two",
         any({rule("title", Op::Contains, "u"), rule("title", Op::Contains, "m")}),
         Predicate::orPredicate({titleU, titleM}),
         {"Dune", "Emma"},
         "Title contains u or Title contains m"},
        {"an or-group inside all",
         all({any({rule("title", Op::Contains, "u"), rule("title", Op::Contains, "m")}),
              rule("type", Op::EqualTo, QUBookMediumType)}),
         Predicate::andPredicate({Predicate::orPredicate({titleU, titleM}), book}),
         {"Dune", "Emma"},
         "(Title contains u or Title contains m) & Type is Book"},
        {"none of two",
         none({rule("rating", Op::GreaterThanOrEqualTo, 4), rule("type", Op::EqualTo, "Movie")}),
         Predicate::notPredicate({liked, cmp("type", Op::EqualTo, "Movie")}),
         {"Emma"},
         "not My Rating ≥ 4 nor Type is Movie"},
        {"the same rule twice is still separated",
         any({rule("title", Op::Contains, "u"), rule("title", Op::Contains, "u")}),
         Predicate::orPredicate({titleU, titleU}),
         {"Dune"},
         "Title contains u or Title contains u"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Predicate predicate = predicateForRow(c.rows);
        // A single rule is still wrapped in an and-group, although the text that names it does not
        // show this.
        EXPECT_EQ(predicate, c.predicate) << predicate.description().toStdString();
        EXPECT_EQ(localizedSimplifiedHumanReadableDescription(predicate), c.description);

        auto* shelf = QUShelf::newShelfInRootShelf<QUSmartShelf>(library());
        shelf->setName(QString::fromUtf8(c.name));
        ASSERT_TRUE(shelf->setMediaPredicate(predicate));
        save();
        endEvent();
        EXPECT_EQ(titles(shelf->media()), c.members);

        reopen();
        QUSmartShelf* again = nullptr;
        // Shelves of earlier cases stay in the store, so the one meant is found by its name, which
        // must therefore differ from case to case.
        for (QUSmartShelf* stored : fetchAllOf<QUSmartShelf>(QUSmartShelfEntityName)) {
            if (stored->name() == QString::fromUtf8(c.name))
                again = stored;
        }
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(titles(again->media()), c.members);
        const std::optional<Row> rows = rowForPredicate(again->mediaPredicate());
        // Without rows the two lines below would read an empty optional, so the test stops here.
        ASSERT_TRUE(rows.has_value());
        EXPECT_TRUE(*rows == c.rows);
        EXPECT_EQ(comparisonRows(*rows).size(), comparisonRows(c.rows).size());
    }
}

TEST(SmartShelfQueryNames, OtherShapesOfPredicates)
{
    struct Case {
        const char* name;
        Predicate predicate;
        QString description;
    };
    // A key path without a name of its own falls back on the nearest named prefix, so the length
    // of a borrower's name is still called Borrower. When no prefix has a name either, the key
    // path itself is shown with a capital first letter. Groups of one are named without brackets
    // or joining words.
    const Case cases[] = {
        {"not equal to true on a yes-no attribute", cmp("isSigned", Op::NotEqualTo, true), "Not Signed"},
        {"a yes-no attribute compared otherwise", cmp("isSigned", Op::GreaterThan, false), "Signed > false"},
        {"a key path without a name", cmp("no.such.key", Op::EqualTo, 3), "No.such.key is 3"},
        {"a longer key path named by its prefix", cmp("loan.borrower.name.length", Op::GreaterThan, 2), "Borrower > 2"},
        {"a right side that is no constant",
         Predicate::comparison(Expression::keyPath("title"), Expression::keyPath("subtitle"), Op::EqualTo),
         "Title is subtitle"},
        {"an operator without a word", cmp("title", Op::In, QVariantList{"a"}), "Title in {\"a\"}"},
        {"not of one", Predicate::notPredicate(cmp("title", Op::Contains, "x")), "not Title contains x"},
        {"all of one", Predicate::andPredicate({cmp("title", Op::Contains, "x")}), "Title contains x"},
        {"no comparison", Predicate::truePredicate(), "[unknown]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(localizedSimplifiedHumanReadableDescription(c.predicate), c.description);
    }
}

// Spot checks on the templates that rows are looked up in: the kind of value, the choices offered,
// the options and the order.
TEST(SmartShelfQueryRows, KindsFromTheAttributeList)
{
    const QList<RowTemplate>& templates = rowTemplates();
    ASSERT_FALSE(templates.isEmpty());
    const RowTemplate& colours =
        templates.at(kind("coverImage.allColorsCompositeString.componentsSeparatedByLinefeed", Modifier::Any));
    EXPECT_EQ(colours.valueKind, ValueKind::Choice);
    EXPECT_FALSE(colours.choices.isEmpty());
    const RowTemplate& country = templates.at(kind("countryCode"));
    EXPECT_TRUE(country.choices.contains(QStringLiteral("us")));
    EXPECT_TRUE(country.choices.contains(QStringLiteral("fr")));
    // Compared as a whole, so an extra option such as ignoring diacritics would fail too.
    EXPECT_EQ(country.options, int(Predicate::CaseInsensitive));
    const RowTemplate& overdue = templates.at(kind("loan.daysOverdue"));
    EXPECT_EQ(overdue.valueKind, ValueKind::Number);
    const RowTemplate& rating = templates.at(kind("rating"));
    // The order counts as well, from no stars up to five.
    EXPECT_EQ(rating.choices, (QVariantList{0, 1, 2, 3, 4, 5}));
    EXPECT_TRUE(templates.at(kind("loan.borrower.name")).autocompletes);
    EXPECT_EQ(templates.last().leftKeyPath, QStringLiteral("userReview.string"));
    // A key listed under two medium types has its row once.
    int minutes = 0;
    for (const RowTemplate& row : templates)
        minutes += row.key == QLatin1String("minutes") ? 1 : 0;
    EXPECT_EQ(minutes, 1);

    // What fits no row kind is not made into rows.
    EXPECT_FALSE(rowForPredicate(cmp("title", Op::Like, "x*", CD)).has_value());
    // An empty predicate is not a failure: it opens as the empty query.
    EXPECT_TRUE(rowForPredicate(Predicate()) == emptyQuery());
    // A bare comparison comes back inside an all-group, so the outermost row is a group here too.
    EXPECT_TRUE(*rowForPredicate(cmp("rating", Op::EqualTo, 3)) == all({rule("rating", Op::EqualTo, 3)}));
}

}  // namespace
