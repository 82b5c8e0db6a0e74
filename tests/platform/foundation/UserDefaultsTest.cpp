/*
 * Checks a preferences store backed by a property-list file: where the file lies, which types
 * survive a reload, and when changes are announced and saved. A lookup takes the stored value
 * first and falls back on a registered default, which is kept in memory and never written. Some
 * tests use the process-wide standard instance, others their own instance on a file in an isolated
 * home. Reloading is tested by ending one instance and opening a second on the same path, and
 * saving at exit by running a child process.
 */
#include "UserDefaults.h"

#include "PropertyList.h"
#include "TestProgram.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QPoint>

#include <gtest/gtest.h>

#include <memory>

using testsupport::IsolatedHome;

namespace {

class UserDefaultsTest : public ::testing::Test {
protected:
    // The standard instance outlives a single test. Resetting it on both sides keeps one test from
    // working on a path in another test's home.
    void SetUp() override { UserDefaults::resetStandard(); }
    void TearDown() override { UserDefaults::resetStandard(); }

    QString file() const { return home.filePath("prefs/test.plist"); }

    // Exists before SetUp and until after TearDown, so both resets happen within the isolated
    // home.
    IsolatedHome home;
};

TEST_F(UserDefaultsTest, StandardLivesInTheXdgConfigFolder)
{
    UserDefaults& defaults = UserDefaults::standard();
    EXPECT_EQ(&defaults, &UserDefaults::standard());
    EXPECT_EQ(QFileInfo(defaults.filePath()).absoluteFilePath(),
              QFileInfo(home.filePath(".config/brightkettle.com/Quindle Library 2.plist")).absoluteFilePath());
    ASSERT_TRUE(defaults.setValue("QULastLibrary", QString("Books")));
    // The Python process reads the file and not this instance, so the value must be on disk first.
    ASSERT_TRUE(defaults.synchronize());

    // An outside reader sees the values with their types.
    const auto result = testsupport::run(testsupport::debianPython(),
                                         {"-c",
                                          "import plistlib,sys; d=plistlib.load(open(sys.argv[1],'rb')); "
                                          "print(type(d['QULastLibrary']).__name__, d['QULastLibrary'])",
                                          defaults.filePath()});
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    // The type name is printed along with the text, so a value saved as some other type would fail
    // even if it looked the same.
    EXPECT_EQ(result.standardOutput.trimmed(), "str Books");
}

TEST_F(UserDefaultsTest, ApplicationNamesChooseTheFile)
{
    QCoreApplication::setOrganizationDomain("example.org");
    QCoreApplication::setApplicationName("Tester");
    // The path is copied while the names are set. They apply to the whole process, so they are
    // cleared again before the check, or they would steer later tests to this file.
    const QString path = UserDefaults::standard().filePath();
    QCoreApplication::setOrganizationDomain(QString());
    QCoreApplication::setApplicationName(QString());
    EXPECT_TRUE(path.endsWith("/.config/example.org/Tester.plist")) << path.toStdString();
}

TEST_F(UserDefaultsTest, ValuesKeepTheirTypesAcrossRuns)
{
    // The 123 milliseconds make sure that fractions of a second survive the file.
    const QDateTime when(QDate(2023, 5, 6), QTime(7, 8, 9, 123), Qt::UTC);
    // Stored and expected differ where the file knows fewer types: the int 42 comes back as a
    // 64-bit integer, and a string list as a list of variants. This holds inside lists and
    // dictionaries too.
    struct Case {
        const char* key;
        QVariant stored;
        QVariant expected;
    };
    const Case cases[] = {
        {"bool", true, true},
        {"integer", 42, qint64(42)},
        {"negative", qint64(-5), qint64(-5)},
        {"double", 2.5, 2.5},
        {"string", QString("Zo\u00eb"), QString("Zo\u00eb")},
        {"numeric string", QString("12"), QString("12")},
        {"date", when, when},
        {"data", QByteArray("\x00\x01", 2), QByteArray("\x00\x01", 2)},
        {"list", QVariantList{1, "two", QVariantList{}}, QVariantList{qint64(1), QString("two"), QVariantList{}}},
        {"string list", QStringList{"a", "b"}, QVariantList{QString("a"), QString("b")}},
        {"dictionary", QVariantMap{{"when", when}, {"n", 1}}, QVariantMap{{"when", when}, {"n", qint64(1)}}},
        {"group/key", QString("slash"), QString("slash")},
    };
    {
        // Ends with the block and without synchronize(), yet the second instance must find all
        // values in the file.
        UserDefaults first(file());
        for (const Case& c : cases) {
            ASSERT_TRUE(first.setValue(c.key, c.stored)) << c.key;
            // Same form before and after a reload.
            EXPECT_EQ(first.value(c.key).metaType(), c.expected.metaType()) << c.key;
            EXPECT_EQ(first.value(c.key), c.expected) << c.key;
        }
    }
    UserDefaults second(file());
    for (const Case& c : cases) {
        const QVariant value = second.value(c.key);
        // QVariant compares numbers of different types by value, so an int 42 would equal a 64-bit
        // 42. The type therefore needs its own check.
        EXPECT_EQ(value.metaType(), c.expected.metaType()) << c.key;
        EXPECT_EQ(value, c.expected) << c.key;
    }
}

TEST_F(UserDefaultsTest, RegisteredDefaultsAreAFallbackOnly)
{
    {
        UserDefaults defaults(file());
        defaults.registerDefaults({{"QUShowCovers", true}, {"QUColumns", 3}});
        // Registering again merges key by key: QUColumns goes from 3 to 4, while QUShowCovers, not
        // mentioned here, keeps its default.
        defaults.registerDefaults({{"QUColumns", 4}});
        EXPECT_TRUE(defaults.boolForKey("QUShowCovers"));
        EXPECT_EQ(defaults.integerForKey("QUColumns"), 4);
        // Asks for a stored value only; the default of 4 does not count.
        EXPECT_FALSE(defaults.hasStoredValue("QUColumns"));
        defaults.setValue("QUColumns", 6);
        EXPECT_EQ(defaults.integerForKey("QUColumns"), 6);
        EXPECT_TRUE(defaults.hasStoredValue("QUColumns"));
        defaults.removeObjectForKey("QUColumns");
        // Removing the stored 6 uncovers the default again.
        EXPECT_EQ(defaults.integerForKey("QUColumns"), 4);
        defaults.setValue("QUStored", 1);
    }
    UserDefaults reopened(file());
    // Defaults were not saved with the file, so a new instance knows none until they are
    // registered again.
    EXPECT_FALSE(reopened.value("QUShowCovers").isValid());
    EXPECT_FALSE(reopened.value("QUColumns").isValid());
    EXPECT_EQ(reopened.integerForKey("QUStored"), 1);
}

TEST_F(UserDefaultsTest, TypedGettersConvertLikeThePreferencesDo)
{
    struct Case {
        const char* name;
        QVariant value;
        bool asBool;
        qint64 asInteger;
        double asDouble;
        QString asString;
    };
    // The rows fix the less obvious conversions. A real is cut to an integer, 2.75 giving 2; "YES"
    // is true but counts as 0; spaces around a numeric string are ignored for the number and kept
    // in the text. A bool has no text, and data is not parsed, so the bytes "1" give 0.
    const Case cases[] = {
        {"missing", QVariant(), false, 0, 0.0, QString()},
        {"true", true, true, 1, 1.0, QString()},
        {"integer", 7, true, 7, 7.0, "7"},
        {"zero", 0, false, 0, 0.0, "0"},
        {"real", 2.75, true, 2, 2.75, "2.75"},
        {"YES", QString("YES"), true, 0, 0.0, "YES"},
        {"no", QString("no"), false, 0, 0.0, "no"},
        {"numeric string", QString(" 12 "), true, 12, 12.0, " 12 "},
        {"real string", QString("3.5"), true, 3, 3.5, "3.5"},
        {"list", QVariantList{1}, false, 0, 0.0, QString()},
        {"data", QByteArray("1"), false, 0, 0.0, QString()},
    };
    UserDefaults defaults(file());
    for (const Case& c : cases) {
        // Each row replaces the one before under the same key. The first row's invalid value
        // stores nothing, which makes it the case of a missing key.
        defaults.setValue("key", c.value);
        EXPECT_EQ(defaults.boolForKey("key"), c.asBool) << c.name;
        EXPECT_EQ(defaults.integerForKey("key"), c.asInteger) << c.name;
        EXPECT_DOUBLE_EQ(defaults.doubleForKey("key"), c.asDouble) << c.name;
        EXPECT_EQ(defaults.stringForKey("key"), c.asString) << c.name;
    }
    defaults.setValue("list", QStringList{"x", "y"});
    EXPECT_EQ(defaults.stringArrayForKey("list"), (QStringList{"x", "y"}));
    EXPECT_EQ(defaults.arrayForKey("list").size(), 2);
    defaults.setValue("mixed", QVariantList{"x", 1});
    // One element that is not a string empties the whole result; "x" is not returned on its own.
    EXPECT_TRUE(defaults.stringArrayForKey("mixed").isEmpty());
    // Asking for the wrong kind of container gives an empty one, not a conversion.
    EXPECT_TRUE(defaults.dictionaryForKey("list").isEmpty());
    defaults.setValue("map", QVariantMap{{"a", 1}});
    EXPECT_EQ(defaults.dictionaryForKey("map").value("a"), QVariant(qint64(1)));
    defaults.setValue("blob", QByteArray("abc"));
    EXPECT_EQ(defaults.dataForKey("blob"), QByteArray("abc"));
    EXPECT_TRUE(defaults.dataForKey("map").isEmpty());
}

TEST_F(UserDefaultsTest, NarrowNumbersReadTheSameRegisteredOrStored)
{
    // Stored values are kept as the file will hold them (64-bit integers);
    // registered defaults keep the type they were given. Either way a
    // number reads as that number.
    const QVariant values[] = {
        QVariant::fromValue(short(-3)),
        QVariant::fromValue(static_cast<unsigned short>(3)),
        QVariant::fromValue(5L),
        QVariant::fromValue(5UL),
    };
    UserDefaults defaults(file());
    for (const QVariant& value : values) {
        SCOPED_TRACE(value.metaType().name());
        // Clears what the previous round stored, as it would hide the default registered next.
        defaults.removeObjectForKey("key");
        defaults.registerDefaults({{"key", value}});
        const bool registeredBool = defaults.boolForKey("key");
        const qint64 registeredInteger = defaults.integerForKey("key");
        const double registeredDouble = defaults.doubleForKey("key");
        const QString registeredString = defaults.stringForKey("key");
        // Holds for each row because none of the values is zero.
        EXPECT_TRUE(registeredBool);
        EXPECT_EQ(registeredInteger, value.toLongLong());
        EXPECT_EQ(registeredString, value.toString());
        // From here the same getters read the stored form, and must agree with what the default
        // gave.
        defaults.setValue("key", value);
        EXPECT_EQ(defaults.boolForKey("key"), registeredBool);
        EXPECT_EQ(defaults.integerForKey("key"), registeredInteger);
        EXPECT_DOUBLE_EQ(defaults.doubleForKey("key"), registeredDouble);
        EXPECT_EQ(defaults.stringForKey("key"), registeredString);
    }
}

TEST_F(UserDefaultsTest, ChangesAreAnnouncedPerKeyOnlyWhenTheValueChanges)
{
    UserDefaults defaults(file());
    int sortChanges = 0;
    int anyChanges = 0;
    // On the heap so that it can be destroyed in the middle of the test, which has to end the
    // observation.
    auto context = std::make_unique<QObject>();
    defaults.observe("QUSort", context.get(), [&] { ++sortChanges; });
    QObject::connect(&defaults, &UserDefaults::valueChanged, [&](const QString&) { ++anyChanges; });

    struct Step {
        const char* name;
        std::function<void()> action;
        // A running total, not the number of changes in this step.
        int sortChangesAfter;
    };
    // Order matters, as each step starts from the state the last one left. What counts is the
    // visible value: title, author, then date once the removal uncovers the default. Storing
    // "date" over that default changes nothing visible, and neither does the new default "rating"
    // beneath it. The refused point leaves "date" in place, and the invalid value removes it,
    // which uncovers "rating" as the fourth change.
    const Step steps[] = {
        {"first value", [&] { defaults.setValue("QUSort", "title"); }, 1},
        {"same value again", [&] { defaults.setValue("QUSort", "title"); }, 1},
        {"other key", [&] { defaults.setValue("QUOther", 1); }, 1},
        {"new value", [&] { defaults.setValue("QUSort", "author"); }, 2},
        {"default under a stored value",
         [&] {
             defaults.registerDefaults({{"QUSort", "date"}});
         },
         2},
        {"removal reveals the default", [&] { defaults.removeObjectForKey("QUSort"); }, 3},
        {"removing again", [&] { defaults.removeObjectForKey("QUSort"); }, 3},
        {"storing the default's value", [&] { defaults.setValue("QUSort", "date"); }, 3},
        {"new default under it",
         [&] {
             defaults.registerDefaults({{"QUSort", "rating"}});
         },
         3},
        {"refused value", [&] { EXPECT_FALSE(defaults.setValue("QUSort", QPoint(1, 1))); }, 3},
        {"invalid value removes", [&] { defaults.setValue("QUSort", QVariant()); }, 4},
    };
    for (const Step& step : steps) {
        step.action();
        EXPECT_EQ(sortChanges, step.sortChangesAfter) << step.name;
    }
    EXPECT_EQ(defaults.stringForKey("QUSort"), "rating");
    // The change to QUOther reaches the general signal but not the observer of QUSort, which puts
    // this total ahead.
    EXPECT_GT(anyChanges, sortChanges);

    context.reset();
    defaults.setValue("QUSort", "series");
    // The value did change, but the observer went with its context, so the count stays at 4.
    EXPECT_EQ(sortChanges, 4);
}

TEST_F(UserDefaultsTest, UnreadableFileIsSetAsideNotLost)
{
    // The folder has to exist before the damaged file can be planted in it.
    QDir().mkpath(QFileInfo(file()).absolutePath());
    ASSERT_TRUE(testsupport::writeFile(file(), "this is not a property list"));
    {
        UserDefaults defaults(file());
        // Content that cannot be parsed reads as an empty store, and the instance remains usable
        // for the new value below.
        EXPECT_FALSE(defaults.value("anything").isValid());
        defaults.setValue("fresh", true);
        EXPECT_TRUE(defaults.synchronize());
    }
    const QStringList aside = QDir(QFileInfo(file()).absolutePath()).entryList({"test.plist.damaged-*"}, QDir::Files);
    // Exactly one copy: saving the new value must not set a file aside a second time.
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(testsupport::readFile(QFileInfo(file()).absolutePath() + "/" + aside.first()),
              "this is not a property list");
    // Reads the file directly, not through another UserDefaults, to show that a valid list now
    // stands at the original path.
    const auto reread = PropertyList::readFile(file());
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->toMap().value("fresh"), QVariant(true));
}

}  // namespace

namespace {

// The child of the test below, run as "--user-defaults-child": stores a
// value and leaves without synchronising, as a program that quits right
// after a change.
const testsupport::ChildProgram storesAndQuits("--user-defaults-child", [](const QString&) {
    // Runs in a process of its own, so only what its exit writes to disk can reach the parent.
    UserDefaults::standard().setValue("QULastChange", QString("made just before quitting"));
    return 0;
});

TEST_F(UserDefaultsTest, ChangesReachTheDiskWhenTheProgramEnds)
{
    // The test program starts itself with the argument that selects the child. The child has to
    // use the parent's isolated home, since the file is looked for there.
    const auto result = testsupport::run(QCoreApplication::applicationFilePath(), {"--user-defaults-child"});
    ASSERT_FALSE(result.crashedOrFailedToStart) << result.standardError.toStdString();
    ASSERT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    const auto stored = PropertyList::readFile(home.filePath(".config/brightkettle.com/Quindle Library 2.plist"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->toMap().value("QULastChange").toString(), "made just before quitting");
}

}  // namespace
