/*
 * Checks the keyed archives in which predicates and sort descriptors are stored. Samples are
 * archived, read back and compared, and Python scripts read the same files and write others, with
 * the descriptions as the common measure. For archives the writer would not make, Objects builds
 * the object table by hand, and damaged() bends a real archive at one node at a time. Whatever
 * can't be read has to end in an error with a fixed code, as opposed to empty data, which stands
 * for "no predicate" and is no error.
 */
#include "PredicateArchive.h"
#include "Predicate.h"
#include "PredicateTestObject.h"
#include "PropertyList.h"
#include "SortDescriptorArchive.h"
#include "TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Op = Predicate::Operator;
using Mod = Predicate::Modifier;

// Compares a key path on the left with a constant on the right. Options come before the modifier
// here, the other way round than in Predicate::comparison(), because more samples need them.
Predicate cmp(const QString& path, Op op, const QVariant& value, int options = 0, Mod modifier = Mod::Direct)
{
    return Predicate::comparison(Expression::keyPath(path), Expression::constant(value), op, modifier, options);
}

QString script(const char* name)
{
    return testsupport::dataPath(QStringLiteral("persistence/") + QString::fromUtf8(name));
}

// A failed script is reported but does not stop the caller, as an ASSERT can't be used in a
// function that returns a value. The callers that index or loop over the result check its size
// first. Empty lines are dropped, among them the one after the last newline.
QStringList pythonLines(const QStringList& arguments)
{
    const auto result = testsupport::run(testsupport::debianPython(), arguments);
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    return QString::fromUtf8(result.standardOutput).split(u'\n', Qt::SkipEmptyParts);
}

// Predicates as the query editor and the search field make them, and the
// rest of what the format holds.
QList<Predicate> samples()
{
    // The 250 milliseconds are there so that a date losing its fraction of a second fails the
    // comparison.
    const QDateTime date(QDate(2020, 1, 1), QTime(12, 30, 15, 250), Qt::UTC);
    // Each entry holds something that could get lost on the way: a null value and a null inside a
    // list, bytes with a zero in them (hence the length given), quotes and a backslash in a
    // pattern, a modifier, a variable, and a negation of two predicates beside one of a single
    // predicate.
    return {
        cmp("title", Op::Contains, "wall", Predicate::CaseInsensitive | Predicate::DiacriticInsensitive),
        cmp("rating", Op::GreaterThanOrEqualTo, 4),
        cmp("price", Op::LessThan, 12.5),
        cmp("isRead", Op::EqualTo, true),
        cmp("notes", Op::NotEqualTo, QVariant()),
        cmp("added", Op::GreaterThan, date),
        // As far ahead as a date field goes.
        cmp("added", Op::LessThan, QDateTime(QDate(9999, 12, 31), QTime(0, 0), Qt::UTC)),
        cmp("cover", Op::EqualTo, QByteArray("\x00\xff", 2)),
        cmp("rating", Op::Between, QVariantList{1, 3}),
        cmp("countryCode", Op::In, QVariantList{"us", "de", QVariant()}, Predicate::CaseInsensitive),
        cmp("title", Op::Like, "*Wall?", 0),
        cmp("title", Op::Matches, "The \"W\\.ll\"", Predicate::CaseInsensitive),
        cmp("title", Op::BeginsWith, "The"),
        cmp("title", Op::EndsWith, "Wall"),
        cmp("genresCompositeString.componentsSeparatedByLinefeed", Op::EqualTo, "rock", 3, Mod::Any),
        cmp("coverImage.allColorsCompositeString.componentsSeparatedByLinefeed", Op::NotEqualTo, "red", 3, Mod::All),
        Predicate::comparison(Expression::function(Expression::keyPath("pages"), "stringValue"),
                              Expression::variable("_value"), Op::EqualTo),
        Predicate::comparison(Expression::self(), Expression::constant(QVariantList{1, 2}), Op::In),
        Predicate::andPredicate(
            {Predicate::orPredicate({cmp("title", Op::Contains, "a"), cmp("title", Op::Contains, "b")}),
             cmp("type", Op::EqualTo, "Book")}),
        Predicate::notPredicate(QList<Predicate>{cmp("rating", Op::EqualTo, 5), cmp("rating", Op::EqualTo, 3)}),
        Predicate::notPredicate(cmp("title", Op::Contains, "x")),
        Predicate::truePredicate(),
        Predicate::falsePredicate(),
    };
}

TEST(PredicateArchive, roundTripsAndPythonReadsTheSameQuery)
{
    QTemporaryDir dir;
    QStringList paths;
    const QList<Predicate> predicates = samples();
    for (const Predicate& predicate : predicates) {
        SCOPED_TRACE(predicate.description().toStdString());
        Error error;
        const auto data = PredicateArchive::archive(predicate, &error);
        ASSERT_TRUE(data.has_value()) << error.toString().toStdString();
        EXPECT_TRUE(data->startsWith("<?xml"));
        const auto back = PredicateArchive::unarchive(*data, &error);
        ASSERT_TRUE(back.has_value()) << error.toString().toStdString();
        // Equality covers the structure; the description is checked as well because it is what the
        // Python script's output is compared with.
        EXPECT_EQ(*back, predicate);
        EXPECT_EQ(back->description(), predicate.description());
        // The number is taken before the path is appended, so the files are 0.plist, 1.plist and
        // so on, and line i of the script's output belongs to predicate i.
        paths.append(dir.filePath(QString::number(paths.size()) + QStringLiteral(".plist")));
        ASSERT_TRUE(testsupport::writeFile(paths.last(), *data));
    }
    // One Python process reads all the files, in the order of the samples.
    const QStringList lines = pythonLines(QStringList{script("render_predicate_archive.py")} + paths);
    // Has to stop the test on a difference: the loop below uses the same index for both lists.
    ASSERT_EQ(lines.size(), predicates.size());
    for (qsizetype i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines.at(i).toStdString(), predicates.at(i).description().toStdString());
}

TEST(PredicateArchive, readsArchivesThatPythonWrites)
{
    QTemporaryDir dir;
    pythonLines({script("write_predicate_archives.py"), dir.path()});
    // Each line of the manifest holds a file name, a tab and the description that reading the file
    // must give.
    const QStringList manifest =
        QString::fromUtf8(testsupport::readFile(dir.filePath("manifest.txt"))).split(u'\n', Qt::SkipEmptyParts);
    // Guards the loop, which would pass without checking anything if the script had written
    // nothing.
    ASSERT_EQ(manifest.size(), 7);
    for (const QString& line : manifest) {
        const QString file = line.section(u'\t', 0, 0);
        // Takes everything after the first tab, so a description may contain tabs itself.
        const QString expected = line.section(u'\t', 1);
        SCOPED_TRACE(file.toStdString());
        const QByteArray data = testsupport::readFile(dir.filePath(file));
        Error error;
        // The file name decides which reader is used: names beginning with "sort" hold sort
        // descriptors, the others predicates.
        if (file.startsWith(u"sort")) {
            const auto descriptors = SortDescriptorArchive::unarchive(data, &error);
            ASSERT_TRUE(descriptors.has_value()) << error.toString().toStdString();
            QStringList texts;
            for (const SortDescriptor& descriptor : *descriptors)
                texts.append(descriptor.description());
            EXPECT_EQ(texts.join(QStringLiteral("; ")).toStdString(), expected.toStdString());
            continue;
        }
        const auto predicate = PredicateArchive::unarchive(data, &error);
        ASSERT_TRUE(predicate.has_value()) << error.toString().toStdString();
        EXPECT_EQ(predicate->description().toStdString(), expected.toStdString());
    }

    // What was read also works: the shared archive on a matching item.
    PredicateTestObject item;
    item.set("title", "The Wáll").set("rating", 4);
    const auto shared = PredicateArchive::unarchive(testsupport::readFile(dir.filePath("shared.plist")));
    ASSERT_TRUE(shared.has_value());
    EXPECT_TRUE(shared->evaluate(&item));
    // Only the rating changes, from 4 to 3, so it is that condition which turns the answer from
    // true to false.
    item.set("rating", 3);
    EXPECT_FALSE(shared->evaluate(&item));
}

TEST(PredicateArchive, emptyDataIsNoPredicateAndUnstorableNodesAreErrors)
{
    const auto none = PredicateArchive::unarchive(QByteArray());
    // A result that is there but null means "no predicate", while an absent result means an error.
    // Callers have to keep the two apart.
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->isNull());
    // The way back: a null predicate becomes empty data, not an archive of nothing.
    EXPECT_EQ(PredicateArchive::archive(Predicate()), QByteArray());

    PredicateTestObject object;
    // An entity test and a comparison with a live object have no stored form. The third entry
    // hides an entity test beside a storable comparison: the whole archive is refused rather than
    // written without that part.
    const Predicate unstorable[] = {
        Predicate::entityTest("Medium"),
        cmp("shelf", Op::EqualTo, KeyValueCoding::variantForObject(&object)),
        Predicate::andPredicate({cmp("title", Op::EqualTo, "x"), Predicate::entityTest("Medium")}),
    };
    for (const Predicate& predicate : unstorable) {
        SCOPED_TRACE(predicate.description().toStdString());
        Error error;
        EXPECT_FALSE(PredicateArchive::archive(predicate, &error).has_value());
        EXPECT_FALSE(error.isNull());
    }
}

// Builds the object table of a hand-made archive.
struct Objects {
    // Entry 0 is taken by the "$null" string, so the first entry added gets number 1. The
    // self-referring cases below count on that.
    QVariantList list{QStringLiteral("$null")};

    static QVariant uid(quint64 n) { return QVariant::fromValue(PropertyListUid{n}); }

    // Returns a reference to the new entry, not the entry. Nothing is shared unless a caller uses
    // the same reference twice.
    QVariant add(const QVariant& entry)
    {
        list.append(entry);
        return uid(quint64(list.size() - 1));
    }
    // Adds two entries, the class description first and then the object that refers to it. In a
    // fresh table the class is number 1 and the returned reference is number 2.
    QVariant instance(const QString& className, QVariantMap fields)
    {
        fields.insert("$class",
                      add(QVariantMap{{"$classname", className}, {"$classes", QStringList{className, "NSObject"}}}));
        return add(fields);
    }
    QVariant array(const QVariantList& items) { return instance("NSArray", {{"NS.objects", items}}); }
    QVariant self() { return instance("NSSelfExpression", {{"NSExpressionType", 1}}); }
    // The value has to be a reference, such as add() or array() returns, not the plain value.
    QVariant constant(const QVariant& value)
    {
        return instance("NSConstantValueExpression", {{"NSExpressionType", 0}, {"NSConstantValue", value}});
    }
    QVariant op(qint64 type)
    {
        return instance("NSEqualityPredicateOperator", {{"NSOperatorType", type}, {"NSModifier", 0}});
    }
    // The default operator type serves the cases in which something else is to be refused; two
    // cases pass their own.
    QVariant comparison(const QVariant& left, const QVariant& right, qint64 type = 4)
    {
        return instance("NSComparisonPredicate",
                        {{"NSPredicateOperator", op(type)}, {"NSLeftExpression", left}, {"NSRightExpression", right}});
    }
    QVariant compound(qint64 type, const QVariantList& subs)
    {
        return instance("NSCompoundPredicate", {{"NSCompoundPredicateType", type}, {"NSSubpredicates", array(subs)}});
    }
    // Sort descriptors are looked for under "root" instead, so their cases pass that name. If the
    // plist can't be written the result is empty, which a reader would take for "no predicate" and
    // not for a bad archive.
    QByteArray archive(const QVariant& root, const QString& topKey = "predicate") const
    {
        const QVariantMap plist = {{"$archiver", "NSKeyedArchiver"},
                                   {"$version", 100000},
                                   {"$top", QVariantMap{{topKey, root}}},
                                   {"$objects", list}};
        return PropertyList::writeXml(plist).value_or(QByteArray());
    }
};

TEST(PredicateArchive, refusesBadArchivesWithAnError)
{
    struct Case {
        const char* label;
        QByteArray data;
    };
    std::vector<Case> cases;
    cases.push_back({"not a property list", "garbage that is no plist"});
    cases.push_back({"not a keyed archive", PropertyList::writeXml(QVariantMap{{"a", 1}}).value()});
    {
        Objects o;
        // The predicate itself is sound; it is only stored under "root", where the predicate
        // reader does not look.
        cases.push_back({"top key missing", o.archive(o.instance("NSTruePredicate", {}), "root")});
    }
    {
        Objects o;
        // The table holds nothing but entry 0 here, so number 99 points past its end.
        cases.push_back({"reference outside the table", o.archive(Objects::uid(99))});
    }
    {
        Objects o;
        cases.push_back({"unknown predicate class", o.archive(o.instance("NSEvilPredicate", {}))});
    }
    {
        Objects o;
        cases.push_back({"object without a class", o.archive(o.add(QVariantMap{{"NSCompoundPredicateType", 1}}))});
    }
    {
        Objects o;
        const QVariant block = o.instance("NSBlockExpression", {{"NSExpressionType", 19}});
        cases.push_back({"unknown expression class", o.archive(o.comparison(block, o.constant(o.add("x"))))});
    }
    {
        Objects o;
        // The class is the plain NSExpression, so it is the type number that has to be refused and
        // not the class name.
        const QVariant strange = o.instance("NSExpression", {{"NSExpressionType", 42}});
        cases.push_back({"unknown expression type", o.archive(o.comparison(strange, o.constant(o.add("x"))))});
    }
    {
        Objects o;
        cases.push_back({"custom operator", o.archive(o.comparison(o.self(), o.constant(o.add("x")), 11))});
    }
    {
        Objects o;
        // A well-formed call with a selector that is not among the known functions. The name must
        // be turned down on reading, before a predicate exists that could be evaluated.
        const QVariant call = o.instance("NSFunctionExpression",
                                         {{"NSExpressionType", 4},
                                          {"NSOperand", o.self()},
                                          {"NSSelectorName", o.add("launchMissiles:")},
                                          {"NSArguments", o.array({})}});
        cases.push_back({"unknown function", o.archive(o.comparison(call, o.constant(o.add(1))))});
    }
    {
        Objects o;
        // Reserves entry 1. The object needs a reference to itself, and instance() hands one out
        // only after the fields are complete.
        const QVariant compound = o.add(QVariant());  // filled below to refer to itself
        const QVariant subs = o.array({compound});
        const QVariant cls =
            o.add(QVariantMap{{"$classname", "NSCompoundPredicate"}, {"$classes", QStringList{"NSCompoundPredicate"}}});
        // The table now runs: 1 the compound, 2 and 3 the class and the array of its parts, 4 its
        // own class. Entry 3 points back to 1, which closes the circle.
        o.list[1] = QVariantMap{{"$class", cls}, {"NSCompoundPredicateType", 1}, {"NSSubpredicates", subs}};
        cases.push_back({"compound containing itself", o.archive(compound)});
    }
    {
        Objects o;
        const QVariant list = o.add(QVariant());
        const QVariant cls = o.add(QVariantMap{{"$classname", "NSArray"}, {"$classes", QStringList{"NSArray"}}});
        // The same trick for a constant: the array in entry 1 has itself as its single element.
        o.list[1] = QVariantMap{{"$class", cls}, {"NS.objects", QVariantList{list}}};
        cases.push_back({"constant list containing itself", o.archive(o.comparison(o.self(), o.constant(list), 10))});
    }
    {
        Objects o;
        // 200 compounds, each holding the one before it. There is no circle, but a reader that
        // calls itself for each level needs a limit.
        QVariant nested = o.instance("NSTruePredicate", {});
        for (int i = 0; i < 200; ++i)
            nested = o.compound(0, {nested});
        cases.push_back({"nesting too deep", o.archive(nested)});
    }
    {
        Objects o;
        // Each level uses the one below it twice. The table stays small, 3 entries and 4 more for
        // each of the 40 levels, 163 in all, but followed naively it unfolds into 2^40 predicates,
        // about a million million. Noticing circles does not help here, as there is none.
        QVariant shared = o.instance("NSTruePredicate", {});
        for (int i = 0; i < 40; ++i)
            shared = o.compound(1, {shared, shared});
        cases.push_back({"sharing that unfolds without end", o.archive(shared)});
    }
    {
        Objects o;
        const QVariant compound =
            o.instance("NSCompoundPredicate", {{"NSCompoundPredicateType", 1}, {"NSSubpredicates", o.add("no array")}});
        cases.push_back({"string where an array belongs", o.archive(compound)});
    }
    {
        Objects o;
        // The list of arguments is present but empty, so the expression names no key.
        const QVariant keyPath = o.instance("NSKeyPathExpression",
                                            {{"NSExpressionType", 3},
                                             {"NSOperand", o.self()},
                                             {"NSSelectorName", o.add("valueForKey:")},
                                             {"NSArguments", o.array({})}});
        cases.push_back({"key path without its key", o.archive(o.comparison(keyPath, o.constant(o.add(1))))});
    }
    {
        Objects o;
        // The time is a text where a number belongs; it must not be read as some default date.
        const QVariant date = o.instance("NSDate", {{"NS.time", "yesterday"}});
        cases.push_back({"date without a time", o.archive(o.comparison(o.self(), o.constant(date)))});
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Empty data would be read as "no predicate" without an error, so this catches a case
        // whose archive could not be built.
        ASSERT_FALSE(c.data.isEmpty());
        Error error;
        EXPECT_FALSE(PredicateArchive::unarchive(c.data, &error).has_value());
        // Whatever is wrong, callers get the same domain and code; the reason is the part that may
        // differ.
        EXPECT_EQ(error.domain(), Error::CocoaErrorDomain);
        EXPECT_EQ(error.code(), 4864);
        EXPECT_FALSE(error.localizedFailureReason().isEmpty());
    }
}

TEST(SortDescriptorArchive, roundTripsReadsInPythonAndRefusesWhatItCannotStore)
{
    const QList<SortDescriptor> descriptors = {
        SortDescriptor("titleForSorting", true, SortDescriptor::Comparator::Numeric),
        SortDescriptor("added", false),
        SortDescriptor("name", true, SortDescriptor::Comparator::CaseInsensitive),
        SortDescriptor("creators", true, SortDescriptor::Comparator::LocalizedStandard),
    };
    Error error;
    const auto data = SortDescriptorArchive::archive(descriptors, &error);
    ASSERT_TRUE(data.has_value()) << error.toString().toStdString();
    const auto back = SortDescriptorArchive::unarchive(*data, &error);
    ASSERT_TRUE(back.has_value()) << error.toString().toStdString();
    EXPECT_EQ(*back, descriptors);

    QTemporaryDir dir;
    ASSERT_TRUE(testsupport::writeFile(dir.filePath("sort.plist"), *data));
    // Follows the references by hand instead of using the project's own reader, and checks the
    // class names on the way. In an XML property list a reference is a dictionary with the key
    // CF$UID.
    const char* reader = R"(
import plistlib, sys
a = plistlib.load(open(sys.argv[1], 'rb'))
o = a['$objects']
ref = lambda d: o[d['CF$UID']]
root = ref(a['$top']['root'])
assert ref(root['$class'])['$classname'] == 'NSArray'
for item in root['NS.objects']:
    d = ref(item)
    assert ref(d['$class'])['$classes'] == ['NSSortDescriptor', 'NSObject']
    print(ref(d['NSKey']), d['NSAscending'], ref(d['NSSelector']))
)";
    // Each comparator is stored as the name of a selector; a descriptor made without one gets
    // compare:.
    EXPECT_EQ(pythonLines({"-c", reader, dir.filePath("sort.plist")}),
              QStringList({"titleForSorting True compareNumeric:", "added False compare:",
                           "name True caseInsensitiveCompare:", "creators True localizedStandardCompare:"}));

    // A comparator given as a function has no selector name that could be stored, so archiving
    // fails instead of falling back to another order.
    EXPECT_FALSE(SortDescriptorArchive::archive(
        {SortDescriptor("k", true, [](const QVariant&, const QVariant&) { return 0; })}, &error));
    EXPECT_FALSE(error.isNull());

    // Two tables, one for each bad archive, since references count within their own table.
    Objects unknownSelector;
    const QVariant descriptor = unknownSelector.instance("NSSortDescriptor",
                                                         {{"NSKey", unknownSelector.add("title")},
                                                          {"NSAscending", true},
                                                          {"NSSelector", unknownSelector.add("launchMissiles:")}});
    Objects unknownClass;
    const QVariant stranger = unknownClass.instance("NSStranger", {});
    // Both are arrays under "root" like a good archive, so the reader gets as far as the selector
    // or the class.
    const QByteArray bad[] = {unknownSelector.archive(unknownSelector.array({descriptor}), "root"),
                              unknownClass.archive(unknownClass.array({stranger}), "root")};
    for (const QByteArray& data : bad) {
        Error badError;
        EXPECT_FALSE(SortDescriptorArchive::unarchive(data, &badError).has_value());
        EXPECT_EQ(badError.code(), 4864);
    }
}

}  // namespace

namespace {

// Damaged archives: every reference, number, field and class of a real
// archive is bent in turn; reading gives a predicate or an error, never a
// crash or a hang.
QVariant damaged(const QVariant& value, int& counter, int target, quint32 seed)
{
    // Nodes are numbered in the order they are visited, a container before its contents. The
    // counter is shared by all the nested calls and only grows, so at most one node matches the
    // target.
    const int here = counter++;
    if (here == target) {
        switch (seed % 5) {
        case 0:
            // Numbers 0 to 39: the reference may hit some other entry or point past the end of a
            // small table.
            return QVariant::fromValue(PropertyListUid{seed % 40});
        case 1:
            // Gives -100 to 99, so negative numbers turn up too.
            return QVariant(qint64(seed % 200) - 100);
        case 2:
            return QStringLiteral("NSEvilClass");
        case 3:
            return QVariant(QVariantList{QVariant::fromValue(PropertyListUid{seed % 7})});
        default:
            return QVariantMap();
        }
    }
    if (value.metaType().id() == QMetaType::QVariantMap) {
        QVariantMap map = value.toMap();
        // The keys stay as they are and a QVariantMap is walked in key order, so a node has the
        // same number in each run over the same archive.
        for (auto it = map.begin(); it != map.end(); ++it)
            *it = damaged(*it, counter, target, seed);
        return map;
    }
    if (value.metaType().id() == QMetaType::QVariantList) {
        QVariantList list = value.toList();
        for (QVariant& element : list)
            element = damaged(element, counter, target, seed);
        return list;
    }
    return value;
}

TEST(PredicateArchive, damagedArchivesGiveAnErrorNeverACrash)
{
    const Predicate predicate = Predicate::andPredicate(
        {cmp("title", Op::Contains, "wall", 3), cmp("tags.name", Op::EqualTo, "rock", 1, Mod::Any),
         Predicate::notPredicate(
             cmp("added", Op::Between,
                 QVariantList{QDateTime::fromSecsSinceEpoch(0, Qt::UTC), QDateTime::fromSecsSinceEpoch(1, Qt::UTC)})),
         Predicate::comparison(Expression::function(Expression::keyPath("pages"), "stringValue"),
                               Expression::variable("v"), Op::Like)});
    // Taken from the real writer, so the damage starts from an archive that is readable.
    const QByteArray original = PredicateArchive::archive(predicate).value();
    const QVariant plist = PropertyList::read(original).value();
    int nodes = 0;
    // Target -1 matches no node: this run changes nothing and just counts them.
    damaged(plist, nodes, -1, 0);
    // Makes sure that the walk went into the object table and did not stop at the top.
    ASSERT_GT(nodes, 50);
    int read = 0;
    int refused = 0;
    for (int target = 0; target < nodes; ++target) {
        for (quint32 seed = 0; seed < 3; ++seed) {
            int counter = 0;
            // For one node the three seeds differ by 7 each, so their remainders by 5 differ and
            // three different kinds of damage are tried. Node 2 gets 6, 13 and 20, which choose
            // the cases 1, 3 and 0.
            const auto data = PropertyList::writeXml(damaged(plist, counter, target, seed * 7 + quint32(target) * 3));
            // Damage that can't be written as a property list never gets to the reader, so it
            // counts neither as read nor as refused.
            if (!data)
                continue;
            Error error;
            const auto back = PredicateArchive::unarchive(*data, &error);
            if (back) {
                ++read;
                // The results don't matter. A predicate that was read from damaged data must also
                // get through evaluation, without an object here, and through its description.
                back->evaluate(nullptr);
                back->description();
            } else {
                ++refused;
                EXPECT_EQ(error.code(), 4864);
            }
        }
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(read, 0) << "some damage (an unused number, say) leaves a readable archive";
    // Cuts the archive off after 1, 98, 195 bytes and so on. Zero is left out because empty data
    // is no error.
    for (qsizetype cut = 1; cut < original.size(); cut += 97) {
        Error error;
        EXPECT_FALSE(PredicateArchive::unarchive(original.left(cut), &error).has_value()) << cut;
        EXPECT_FALSE(error.isNull());
    }
}

}  // namespace
