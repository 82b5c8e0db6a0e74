/*
 * Checks SortDescriptor in two ways: small cases against orders written out by hand, and large
 * generated lists against std::stable_sort driven by SortDescriptor::compare. The second way needs
 * no expected data, since sort() must give the very list that comparing two objects at a time
 * gives, ties included. The sorted objects hand out values through valueForKey, and two subclasses
 * override it: one counts the reads, the other runs a sort of its own in the middle of the outer
 * one. The lists hold raw pointers, so the vectors of unique_ptr beside them must outlive their
 * use.
 */
#include "SortDescriptor.h"
#include "PredicateTestObject.h"

#include <QDateTime>
#include <QHash>
#include <QRandomGenerator>

#include <algorithm>

#include <gtest/gtest.h>

namespace {

using Cmp = SortDescriptor::Comparator;

// Five objects in the starting order ten, two, Two, nil, eclair, which ties must keep. The object
// nil has neither title nor rank, Two has no date, and rank mixes int with double, so nil ordering
// and mixed number types are covered by the same rows.
struct Sample {
    std::vector<std::unique_ptr<PredicateTestObject>> owned;
    QList<PredicateTestObject*> objects;

    Sample()
    {
        struct Row {
            const char* name;
            QVariant title, rank, when;
        };
        const auto year = [](int y) { return QVariant(QDateTime(QDate(y, 1, 1), QTime(0, 0), Qt::UTC)); };
        const Row rows[] = {
            {"ten", "item 10", 2, year(2020)}, {"two", "item 2", 2.5, year(2019)},  {"Two", "Item 2", 1, {}},
            {"nil", {}, {}, year(2021)},       {"eclair", "Éclair", 2, year(2018)},
        };
        for (const Row& row : rows) {
            owned.push_back(std::make_unique<PredicateTestObject>());
            owned.back()->set("name", row.name).set("title", row.title).set("rank", row.rank).set("when", row.when);
            objects.append(owned.back().get());
        }
    }

    std::string sorted(const QList<SortDescriptor>& descriptors) const
    {
        // Sorts a copy: the member list keeps the starting order, so one case cannot change how
        // the ties of the next come out.
        QList<PredicateTestObject*> copy = objects;
        SortDescriptor::sort(copy, descriptors);
        QStringList names;
        for (const PredicateTestObject* object : copy)
            names.append(object->valueForKey("name").toString());
        return names.join(u' ').toStdString();
    }
};

TEST(SortDescriptor, ordersByEachComparatorStablyWithNilFirst)
{
    // size() counts UTF-16 units: the titles of two, Two and eclair are 6 long and that of ten is
    // 7, so the first three tie and stay in list order while ten goes last.
    const SortDescriptor byLength("title", true, [](const QVariant& a, const QVariant& b) {
        return int(a.toString().size() - b.toString().size());
    });
    // The titles "item 10" and "item 2" tell the comparators apart: by code point '1' is below
    // '2', so ten comes before two, while by the value of the digits 2 comes before 10. In the
    // case with two keys, ten and eclair tie at rank 2; É has a higher code point than i, so the
    // descending title puts eclair first.
    struct Case {
        const char* label;
        QList<SortDescriptor> descriptors;
        const char* expected;
    } const cases[] = {
        {"plain: code points, nil first", {SortDescriptor("title")}, "nil Two ten two eclair"},
        {"plain descending: nil last", {SortDescriptor("title", false)}, "eclair two ten Two nil"},
        {"case-insensitive keeps ties in order",
         {SortDescriptor("title", true, Cmp::CaseInsensitive)},
         "nil ten two Two eclair"},
        {"numeric: digit runs by value", {SortDescriptor("title", true, Cmp::Numeric)}, "nil Two two ten eclair"},
        {"localized standard", {SortDescriptor("title", true, Cmp::LocalizedStandard)}, "nil eclair Two two ten"},
        {"numbers across int and double, ties stable", {SortDescriptor("rank")}, "nil Two ten eclair two"},
        {"case-insensitive on numbers is plain",
         {SortDescriptor("rank", true, Cmp::CaseInsensitive)},
         "nil Two ten eclair two"},
        {"second key breaks ties", {SortDescriptor("rank"), SortDescriptor("title", false)}, "nil Two eclair ten two"},
        {"dates descending", {SortDescriptor("when", false)}, "nil ten two eclair Two"},
        {"custom function, nil still first", {byLength}, "nil two Two eclair ten"},
        {"no descriptors keep the order", {}, "ten two Two nil eclair"},
    };
    Sample sample;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(sample.sorted(c.descriptors), c.expected);
    }
}

TEST(SortDescriptor, comparesObjectsAndNamesItsSelector)
{
    Sample sample;
    // Positions follow the rows of Sample: 0 is ten, 3 is nil and 4 is eclair. Adding or moving a
    // row there changes what is compared here.
    const auto* ten = sample.objects.at(0);
    const auto* nil = sample.objects.at(3);
    EXPECT_LT(SortDescriptor("title").compare(nil, ten), 0);
    EXPECT_GT(SortDescriptor("title", false).compare(nil, ten), 0);
    EXPECT_EQ(SortDescriptor("rank").compare(ten, sample.objects.at(4)), 0);
    // Both ranks are 2, so the title decides: "item 10" is below "Éclair" by code point, which
    // gives a negative result, and a descending title turns the sign around. The tests look at the
    // sign, not at the size of the result.
    EXPECT_LT(SortDescriptor::compare(ten, sample.objects.at(4), {SortDescriptor("rank"), SortDescriptor("title")}), 0);
    EXPECT_GT(
        SortDescriptor::compare(ten, sample.objects.at(4), {SortDescriptor("rank"), SortDescriptor("title", false)}),
        0);

    const struct {
        Cmp comparator;
        const char* selector;
    } selectors[] = {
        {Cmp::Plain, "compare:"},
        {Cmp::CaseInsensitive, "caseInsensitiveCompare:"},
        {Cmp::LocalizedStandard, "localizedStandardCompare:"},
        {Cmp::Numeric, "compareNumeric:"},
    };
    // Goes both ways, from comparator to name and back, so a name changed on one side alone is
    // caught.
    for (const auto& s : selectors) {
        EXPECT_EQ(SortDescriptor("k", true, s.comparator).selectorName(), QString::fromUtf8(s.selector));
        EXPECT_EQ(SortDescriptor::comparatorForSelector(s.selector), s.comparator);
    }
    // An unknown name must give an empty optional rather than fall back to some comparator.
    EXPECT_FALSE(SortDescriptor::comparatorForSelector("launchMissiles:").has_value());
    EXPECT_EQ(SortDescriptor("title").reversed(), SortDescriptor("title", false));
}

// Counts the reads of each key, to show which values a sort looked at.
class CountingObject : public PredicateTestObject {
public:
    QVariant valueForKey(const QString& key) const override
    {
        // The map is mutable because valueForKey is const. Calls made by the test itself are
        // counted as well as those made by a sort.
        ++reads[key];
        return PredicateTestObject::valueForKey(key);
    }
    mutable QHash<QString, int> reads;
};

TEST(SortDescriptor, sortsManyTiedObjectsAsOneComparisonAtATimeWouldAndReadsLaterKeysOnlyForTies)
{
    // Few distinct values per key, so that every level has long runs of
    // ties; texts differ only past the compared head in some cases, there
    // by a character above U+FFFF (a surrogate pair, which orders after
    // U+FFFD although its units are lower), and a few titles are numbers.
    QRandomGenerator random(7);
    const QString longPrefix = QStringLiteral("a title long enough to pass the head ");
    const QVariant titles[] = {QVariant(),
                               longPrefix + u'B',
                               longPrefix + u'b',
                               longPrefix,
                               longPrefix + QString::fromUtf16(u"\U0001F600"),
                               longPrefix + QChar(0xFFFD),
                               QVariant(3),
                               QStringLiteral("short")};
    std::vector<std::unique_ptr<CountingObject>> owned;
    QList<CountingObject*> objects;
    for (int i = 0; i < 2000; ++i) {
        auto object = std::make_unique<CountingObject>();
        // The pick, 0 to 7, sets both title and name: odd picks get "x", even ones "X". Under
        // CaseInsensitive the names all tie, and the order has to come from the other keys or from
        // the list.
        const int pick = int(random.bounded(int(std::size(titles))));
        object->set("title", titles[pick]);
        // About one object in three has no rank; the others share the ranks 0 to 3, so 2000
        // objects leave hundreds tied at each value.
        object->set("rank", random.bounded(3) == 0 ? QVariant() : QVariant(int(random.bounded(4))));
        object->set("name", pick % 2 ? QStringLiteral("x") : QStringLiteral("X"));
        // The serial is the object's place in the list, hence unique; the last part of the test
        // relies on that.
        object->set("serial", i);
        objects.append(object.get());
        owned.push_back(std::move(object));
    }
    const QList<QList<SortDescriptor>> orders = {
        {SortDescriptor("title", true, Cmp::CaseInsensitive), SortDescriptor("rank", false)},
        {SortDescriptor("rank"), SortDescriptor("title", false), SortDescriptor("name", true, Cmp::CaseInsensitive)},
        {SortDescriptor("name"), SortDescriptor("rank"), SortDescriptor("title", true, Cmp::Numeric)},
    };
    for (const QList<SortDescriptor>& descriptors : orders) {
        QList<CountingObject*> expected = objects;
        // The reference order: a stable sort keeps tied objects as they stood in the list.
        // Comparing the two pointer lists therefore also shows a sort that orders the values
        // rightly but swaps tied objects.
        std::stable_sort(expected.begin(), expected.end(), [&](const CountingObject* a, const CountingObject* b) {
            return SortDescriptor::compare(a, b, descriptors) < 0;
        });
        QList<CountingObject*> sorted = objects;
        SortDescriptor::sort(sorted, descriptors);
        EXPECT_TRUE(sorted == expected) << descriptors.first().description().toStdString();
    }

    // A unique first key: nothing after it is read, and it is read once.
    for (CountingObject* object : std::as_const(objects))
        object->reads.clear();
    QList<CountingObject*> sorted = objects;
    // Descending by serial, so the object made last, 1999, comes first. No two serials tie, so the
    // title has nothing to decide.
    SortDescriptor::sort(sorted, {SortDescriptor("serial", false), SortDescriptor("title")});
    // This read goes through the counter too, which is why the first object is expected to show 2
    // reads of serial below and the others 1.
    EXPECT_EQ(sorted.first()->valueForKey("serial").toInt(), 1999);
    for (const CountingObject* object : std::as_const(objects)) {
        EXPECT_EQ(object->reads.value("serial"), 1 + (object == sorted.first() ? 1 : 0));
        EXPECT_EQ(object->reads.value("title"), 0);
    }
}

// A long list's sort gives its buffers back when it is done; the next sort,
// of a list grown or shrunk, makes them again. Each sort in turn must give
// the order one comparison at a time gives.
TEST(SortDescriptor, sortsOfLongListsOneAfterAnotherEachGiveTheirOrder)
{
    QRandomGenerator random(23);
    std::vector<std::unique_ptr<PredicateTestObject>> owned;
    QList<PredicateTestObject*> objects;
    // Adds objects up to the size asked for and leaves the list alone if it is already long
    // enough. Objects made earlier keep their values and places from one case to the next.
    const auto grow = [&](qsizetype size) {
        while (objects.size() < size) {
            auto object = std::make_unique<PredicateTestObject>();
            // Texts longer than the head kept beside each entry, so that
            // comparing reads the text buffer too.
            object->set("title", QStringLiteral("A long shared beginning of a title, then %1 %2")
                                     .arg(random.bounded(500))
                                     .arg(random.bounded(2) ? QStringLiteral("\u00E9t\u00E9") : QStringLiteral("Ete")));
            object->set("rank", random.bounded(4) == 0 ? QVariant() : QVariant(int(random.bounded(50))));
            objects.append(object.get());
            owned.push_back(std::move(object));
        }
    };
    struct Case {
        qsizetype size;
        QList<SortDescriptor> descriptors;
    };
    // The sizes go up, down to 300 and up again, so that a sort follows both a shorter and a
    // longer one; the last two have the same size but other descriptors. Keep the order of the
    // cases when adding one. The titles have at most 500 × 2 = 1000 different texts, so a list of
    // 12000 must contain ties.
    const Case cases[] = {
        {12000, {SortDescriptor("title", true, Cmp::CaseInsensitive)}},
        {15000, {SortDescriptor("rank", false), SortDescriptor("title", true, Cmp::CaseInsensitive)}},
        {300, {SortDescriptor("title", false, Cmp::Plain)}},
        {20000, {SortDescriptor("title", true, Cmp::Plain), SortDescriptor("rank")}},
        {20000, {SortDescriptor("title", false, Cmp::CaseInsensitive)}},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.size);
        grow(each.size);
        // Takes the first objects of the shared list: for the case of 300, grow() adds nothing to
        // the 15000 already there and mid() cuts the list down.
        const QList<PredicateTestObject*> list = objects.mid(0, each.size);
        QList<PredicateTestObject*> expected = list;
        std::stable_sort(expected.begin(), expected.end(), [&](const PredicateTestObject* a, const PredicateTestObject* b) {
            return SortDescriptor::compare(a, b, each.descriptors) < 0;
        });
        QList<PredicateTestObject*> sorted = list;
        SortDescriptor::sort(sorted, each.descriptors);
        EXPECT_TRUE(sorted == expected) << each.descriptors.first().description().toStdString();
    }
}

// A value worked out by sorting other objects, as a derived value may be:
// the sort that reads it is still using its buffers meanwhile.
class SortingObject : public PredicateTestObject {
public:
    // The key "label" is computed on each read and not kept, so one outer sort can start many
    // inner ones. The pointer inner must be set, and its list must not be empty, before "label" is
    // read.
    QVariant valueForKey(const QString& key) const override
    {
        if (key != QLatin1String("label"))
            return PredicateTestObject::valueForKey(key);
        // Sorting a copy leaves the shared inner list as it was for the next object that reads it.
        QList<PredicateTestObject*> sorted = *inner;
        SortDescriptor::sort(sorted, {SortDescriptor("title", ascending, Cmp::CaseInsensitive)});
        // With Sample as the inner list, ascending puts nil first, whose title gives an empty
        // string, and descending puts eclair first. A label is thus the object's own text alone,
        // or "Éclair" followed by it.
        return sorted.first()->valueForKey("title").toString() + PredicateTestObject::valueForKey("own").toString();
    }
    const QList<PredicateTestObject*>* inner = nullptr;
    bool ascending = true;
};

TEST(SortDescriptor, sortsWhileAValueItReadsSortsOtherObjects)
{
    Sample inner;
    QRandomGenerator random(11);
    std::vector<std::unique_ptr<SortingObject>> owned;
    QList<SortingObject*> objects;
    for (int i = 0; i < 300; ++i) {
        auto object = std::make_unique<SortingObject>();
        object->inner = &inner.objects;
        // Even and odd objects run their inner sort in opposite directions, so the inner results
        // vary in the course of one outer sort. The number in the own text is padded to four
        // digits, as in 0042, so comparing texts also orders the numbers.
        object->ascending = i % 2 == 0;
        // Labels differ only past the head the sort keeps beside each
        // object, so that comparing them reads the sort's text buffer.
        object->set(
            "own",
            QStringLiteral(" and then a long common part %1").arg(random.bounded(1000), 4, 10, QLatin1Char('0')));
        objects.append(object.get());
        owned.push_back(std::move(object));
    }
    for (bool ascending : {true, false}) {
        const QList<SortDescriptor> descriptors = {SortDescriptor("label", ascending, Cmp::CaseInsensitive)};
        QList<SortingObject*> expected = objects;
        // The reference reads "label" through compare(), two objects at a time, so its inner sorts
        // do not run inside an outer SortDescriptor::sort.
        std::stable_sort(expected.begin(), expected.end(), [&](const SortingObject* a, const SortingObject* b) {
            return SortDescriptor::compare(a, b, descriptors) < 0;
        });
        QList<SortingObject*> sorted = objects;
        SortDescriptor::sort(sorted, descriptors);
        EXPECT_TRUE(sorted == expected);
    }
}

}  // namespace
