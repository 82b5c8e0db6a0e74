/*
 * Runs two formatters in both directions, from a stored value to text and from typed text back to
 * a value. One shortens a list of names to its first name; the other shows dates in the styles of
 * a locale and reads many typed forms. Most tests pass a table of cases through
 * stringForObjectValue or getObjectValue, whose result carries a success mark, the value and an
 * error text. The wording depends on language tables shared by the whole program, which a scoped
 * object switches to German for the rest of a test.
 */
#include "BKNameEtAlFormatter.h"
#include "BKShortDateUserDefaultsDateFormatter.h"
#include "FormatterTestHelpers.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// The German fixture tables for one test.
struct GermanTables : testhelpers::ScopedStringTables {
    // Its lifetime does the work: the base adds the tables when constructed and goes back to the
    // default languages when destroyed. It must therefore be a named local, as a temporary would
    // be undone at the end of its statement.
    GermanTables() : ScopedStringTables({"de"}) { }
};

// Names are separated by line breaks, and a further line counts only if it holds more than white
// space. "Alice Walker\n  \n" thus shows one name, while "Alice Walker\nBob Dylan\n" gains the
// suffix.
TEST(NameEtAlFormatterTest, ShowsTheFirstNameOfSeveral)
{
    struct Case {
        const char* names;
        const char* shown;
    };
    const Case cases[] = {
        {"", ""},
        {"Alice Walker", "Alice Walker"},
        {"Alice Walker\nBob Dylan", "Alice Walker, et al"},
        {"Alice Walker\nBob Dylan\nCarol King", "Alice Walker, et al"},
        // A line break after the last name does not make another name.
        {"Alice Walker\n", "Alice Walker"},
        {"Alice Walker\n\n", "Alice Walker"},
        {"Alice Walker\n  \n", "Alice Walker"},
        {"Alice Walker\nBob Dylan\n", "Alice Walker, et al"},
        {"\n", ""},
    };
    BKNameEtAlFormatter formatter;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.names);
        const auto shown = formatter.stringForObjectValue(QString::fromUtf8(c.names));
        // Even an empty list gives a text, namely an empty one; only a missing value gives none.
        // The assertion also guards the dereference below.
        ASSERT_TRUE(shown.has_value());
        EXPECT_EQ(*shown, QString::fromUtf8(c.shown));
    }
}

TEST(NameEtAlFormatterTest, EditsTheWholeListAndTakesTypedTextAsItStands)
{
    BKNameEtAlFormatter formatter;
    // The editing text is the complete list with its final line break, so editing does not lose
    // names that the display leaves out.
    EXPECT_EQ(formatter.editingStringForObjectValue(QString("A\nB\n")), std::optional<QString>("A\nB\n"));
    // A wrong type gives no text here, whereas stringForObjectValue throws for the same value.
    EXPECT_EQ(formatter.editingStringForObjectValue(QVariant(42)), std::nullopt);
    EXPECT_EQ(formatter.editingStringForObjectValue(QVariant()), std::nullopt);

    const BKFormatterResult typed = formatter.getObjectValue("Alice\nBob");
    EXPECT_TRUE(typed.success);
    EXPECT_EQ(typed.objectValue, QVariant(QString("Alice\nBob")));
    EXPECT_TRUE(typed.errorDescription.isEmpty());
    EXPECT_TRUE(formatter.getObjectValue(QString()).success);
}

TEST(NameEtAlFormatterTest, NoValueShowsNothingAndOtherTypesAreRefused)
{
    BKNameEtAlFormatter formatter;
    // An invalid variant means "no value" and is allowed; a value of another type counts as an
    // error of the caller and throws.
    EXPECT_EQ(formatter.stringForObjectValue(QVariant()), std::nullopt);
    EXPECT_THROW(formatter.stringForObjectValue(QVariant(42)), std::logic_error);
    EXPECT_THROW(formatter.stringForObjectValue(QVariant(QStringList{"a", "b"})), std::logic_error);
}

TEST(NameEtAlFormatterTest, UsesTheLocalizedFormat)
{
    GermanTables german;
    BKNameEtAlFormatter formatter;
    EXPECT_EQ(formatter.stringForObjectValue(QString("Anna\nBert")), std::optional<QString>("Anna u. a."));
}

TEST(ShortDateFormatterTest, StylesComeFromTheLocale)
{
    struct Case {
        const char* locale;
        QDate date;
        const char* medium;
    };
    const Case cases[] = {
        {"en_US", QDate(2009, 1, 5), "Jan 5, 2009"},
        {"en_US", QDate(1999, 12, 31), "Dec 31, 1999"},
        {"en_GB", QDate(2009, 1, 5), "5 Jan 2009"},
        {"de_DE", QDate(2009, 1, 5), "5. Jan. 2009"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        BKShortDateUserDefaultsDateFormatter formatter{QLocale(c.locale)};
        // In Qt's date patterns "ddd" and "dddd" stand for the weekday. The search for "ddd" finds
        // both, so medium and long must be free of any weekday, while full must spell it out.
        EXPECT_FALSE(formatter.mediumDateFormat().contains("ddd"));
        EXPECT_FALSE(formatter.longDateFormat().contains("ddd"));
        EXPECT_TRUE(formatter.fullDateFormat().contains("dddd"));
        EXPECT_EQ(formatter.stringForObjectValue(c.date), std::optional<QString>(c.medium));
        // A date with a time shows the same text as the bare date.
        EXPECT_EQ(formatter.stringForObjectValue(c.date.startOfDay()), std::optional<QString>(c.medium));
        EXPECT_EQ(formatter.editingStringForObjectValue(c.date), std::optional<QString>(c.medium));
    }
    BKShortDateUserDefaultsDateFormatter formatter{QLocale("en_US")};
    // Text is not taken as a date even when it could be read as one, and unlike the name formatter
    // this one does not throw.
    EXPECT_EQ(formatter.stringForObjectValue(QVariant("Jan 5, 2009")), std::nullopt);
    EXPECT_EQ(formatter.stringForObjectValue(QVariant()), std::nullopt);
    // Differs from the line above: the variant holds a date, but a null one.
    EXPECT_EQ(formatter.stringForObjectValue(QDate()), std::nullopt);
}

TEST(ShortDateFormatterTest, ReadsEveryStyleAndTheOlderForms)
{
    struct Case {
        const char* locale;
        const char* typed;
        QDate expected;
    };
    // The locale settles the order of bare numbers: "1/5/2009" in en_US and "05/01/2009" in en_GB
    // are both 5 January. English month names are also read in the German locale.
    const Case cases[] = {
        // The four styles of the locale.
        {"en_US", "1/5/09", QDate(2009, 1, 5)},
        {"en_US", "1/5/2009", QDate(2009, 1, 5)},
        {"en_US", "Jan 5, 2009", QDate(2009, 1, 5)},
        {"en_US", "January 5, 2009", QDate(2009, 1, 5)},
        {"en_US", "Monday, January 5, 2009", QDate(2009, 1, 5)},
        {"en_US", "  January 5, 2009 ", QDate(2009, 1, 5)},
        {"de_DE", "05.01.09", QDate(2009, 1, 5)},
        {"de_DE", "5.1.2009", QDate(2009, 1, 5)},
        {"de_DE", "5. Januar 2009", QDate(2009, 1, 5)},
        {"de_DE", "Montag, 5. Januar 2009", QDate(2009, 1, 5)},
        {"en_GB", "05/01/2009", QDate(2009, 1, 5)},
        // The older, forgiving reading.
        {"en_US", "5 January 2009", QDate(2009, 1, 5)},
        {"en_US", "january 5 2009", QDate(2009, 1, 5)},
        {"en_US", "Jan 5th 2009", QDate(2009, 1, 5)},
        {"en_US", "the 5th of January, 2009", QDate(2009, 1, 5)},
        {"en_US", "2009 Jan 5", QDate(2009, 1, 5)},
        {"en_US", "Sept 3, 1987", QDate(1987, 9, 3)},
        {"en_US", "2009-01-05", QDate(2009, 1, 5)},
        {"de_DE", "2009-01-05", QDate(2009, 1, 5)},
        {"de_DE", "5 Jan 2009", QDate(2009, 1, 5)},
        {"en_US", "12-25-1970", QDate(1970, 12, 25)},
        {"en_GB", "25-12-1970", QDate(1970, 12, 25)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.typed);
        BKShortDateUserDefaultsDateFormatter formatter{QLocale(c.locale)};
        const BKFormatterResult result = formatter.getObjectValue(c.typed);
        ASSERT_TRUE(result.success) << result.errorDescription.toStdString();
        // Only a day is typed, yet the value must be a date with a time, set to midnight local
        // time. The type is checked first because toDateTime would convert a plain date as well.
        ASSERT_EQ(result.objectValue.metaType().id(), QMetaType::QDateTime);
        const QDateTime value = result.objectValue.toDateTime();
        EXPECT_EQ(value.date(), c.expected);
        EXPECT_EQ(value.time(), QTime(0, 0));
        EXPECT_EQ(value.timeSpec(), Qt::LocalTime);
    }
}

TEST(ShortDateFormatterTest, RefusesWhatIsNoDate)
{
    // Covers numbers out of range, a day its month does not have, too many or too few parts, and
    // words left over after a complete date.
    const char* const refused[] = {"not a date", "13/45/2009", "February 30, 2009",    "1/2/3/4",
                                   "January",    "2009",       "5 January 2009 extra", "123456/1/1"};
    BKShortDateUserDefaultsDateFormatter formatter{QLocale("en_US")};
    for (const char* typed : refused) {
        SCOPED_TRACE(typed);
        const BKFormatterResult result = formatter.getObjectValue(typed);
        EXPECT_FALSE(result.success);
        EXPECT_FALSE(result.objectValue.isValid());
        EXPECT_TRUE(result.errorDescription.contains(typed)) << result.errorDescription.toStdString();
    }
    // The formatter was made before the German tables were added, so the message must be looked up
    // at the time of the failure, not at construction.
    GermanTables german;
    EXPECT_EQ(formatter.getObjectValue("Quatsch").errorDescription, "\"Quatsch\" ist kein Datum.");
}

TEST(ShortDateFormatterTest, EmptyTextClearsTheDateAndTypingIsNeverRefused)
{
    BKShortDateUserDefaultsDateFormatter formatter{QLocale("en_US")};
    // Blank text succeeds with an invalid value. Callers must look at the success mark to tell a
    // cleared date from a refused one, as both come without a value.
    for (const char* typed : {"", "   "}) {
        const BKFormatterResult result = formatter.getObjectValue(typed);
        EXPECT_TRUE(result.success);
        EXPECT_FALSE(result.objectValue.isValid());
    }
    // Even "zz" passes while typing; the judgement is left to getObjectValue on the finished text.
    for (const char* partial : {"", "1/", "Jan", "zz"})
        EXPECT_TRUE(formatter.isPartialStringValid(partial));
}

TEST(ShortDateFormatterTest, RelativeWordsAndTwoDigitYearsFollowToday)
{
    BKShortDateUserDefaultsDateFormatter formatter{QLocale("en_US")};
    const QDate today = QDate::currentDate();
    EXPECT_EQ(formatter.getObjectValue("today").objectValue.toDateTime().date(), today);
    EXPECT_EQ(formatter.getObjectValue("Yesterday").objectValue.toDateTime().date(), today.addDays(-1));
    EXPECT_EQ(formatter.getObjectValue("tomorrow").objectValue.toDateTime().date(), today.addDays(1));
    // A relative word has to stand alone; anything after it makes the text invalid.
    EXPECT_FALSE(formatter.getObjectValue("today 2009").success);

    // A two-digit year lands within 80 years before and 20 after today.
    for (const char* typed : {"6/1/00", "6/1/50", "6/1/99", "June 1, 75"}) {
        SCOPED_TRACE(typed);
        const BKFormatterResult result = formatter.getObjectValue(typed);
        ASSERT_TRUE(result.success);
        const int year = result.objectValue.toDateTime().date().year();
        // The lower bound is included and the upper one is not, so the window spans exactly 100
        // years and each two-digit year has one reading. If today were in 2030, it would run from
        // 1950 to 2049: 50 means 1950 and 00 means 2000.
        EXPECT_GE(year, today.year() - 80);
        EXPECT_LT(year, today.year() + 20);
    }
}

TEST(ShortDateFormatterTest, WhatItShowsReadsBackAsTheSameDay)
{
    // Includes a leap day and a year far outside the two-digit window. 1850 survives the round
    // trip only if the shown text carries the full year.
    const QDate dates[] = {QDate(2009, 1, 5), QDate(1970, 12, 25), QDate(2024, 2, 29), QDate(1850, 7, 4)};
    for (const char* locale : {"en_US", "en_GB", "de_DE", "fr_FR", "ja_JP"}) {
        BKShortDateUserDefaultsDateFormatter formatter{QLocale(locale)};
        for (const QDate& date : dates) {
            // If no text is shown, the empty string reads back as a cleared date, and the
            // comparison at the end fails instead of the test crashing.
            const QString shown = formatter.stringForObjectValue(date).value_or(QString());
            SCOPED_TRACE(std::string(locale) + " " + shown.toStdString());
            const BKFormatterResult result = formatter.getObjectValue(shown);
            ASSERT_TRUE(result.success);
            EXPECT_EQ(result.objectValue.toDateTime().date(), date);
        }
    }
}

}  // namespace
