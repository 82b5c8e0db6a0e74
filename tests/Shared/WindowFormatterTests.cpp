/*
 * Checks how stored values become text for people and, for durations and names, how typed text
 * becomes a value again. Most tests walk a table of inputs and expected results, with SCOPED_TRACE
 * naming the row that failed. The two formatters are tested in both directions:
 * stringForObjectValue gives the shown text, and getObjectValue returns a success flag, a value
 * and an error text. Tests of localized words keep a GermanTables object alive while they use the
 * formatter.
 */
#include "BKIntegerMinutesToHoursAndMinutesFormatter.h"
#include "BKNameAndNameAndNameFormatter.h"
#include "FormatterTestHelpers.h"
#include "QUMediaTypeToHumanReadableMediaTypeTransformer.h"
#include "QUNumberAsBytesTransformer.h"
#include "ShelfTalkerHelpers.h"
#include "StringValueAsBytes.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

struct GermanTables : testhelpers::ScopedStringTables {
    GermanTables() : ScopedStringTables({"de"}) { }
};

const QString kInvalidDuration = QStringLiteral("Please enter a valid duration.");

TEST(MinutesFormatterTest, ShowsHoursThenMinutesInFullOrAbbreviatedWords)
{
    struct Case {
        QVariant minutes;
        const char* full;
        const char* abbreviated;
    };
    // Zero and negative durations show as empty text. Whole hours keep the space after the hour
    // word, the short words have no plural, and a fraction is cut off, not rounded: 90.7 is 90
    // minutes, so 1 hour 30 minutes.
    const Case cases[] = {
        {0, "", ""},
        {-5, "", ""},
        {1, "1 minute", "1 min"},
        {2, "2 minutes", "2 min"},
        {60, "1 hour ", "1 hr "},
        {61, "1 hour 1 minute", "1 hr 1 min"},
        {135, "2 hours 15 minutes", "2 hr 15 min"},
        {120, "2 hours ", "2 hr "},
        {QVariant(90.7), "1 hour 30 minutes", "1 hr 30 min"},
        {QVariant(qint64(600)), "10 hours ", "10 hr "},
    };
    const BKIntegerMinutesToHoursAndMinutesFormatter full;
    const BKIntegerMinutesToHoursAndMinutesFormatter abbreviated(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.minutes.toString().toStdString());
        EXPECT_EQ(full.stringForObjectValue(c.minutes), std::optional<QString>(QString::fromUtf8(c.full)));
        EXPECT_EQ(abbreviated.stringForObjectValue(c.minutes),
                  std::optional<QString>(QString::fromUtf8(c.abbreviated)));
        EXPECT_EQ(full.editingStringForObjectValue(c.minutes), full.stringForObjectValue(c.minutes));
    }
    // Text and an invalid variant give nullopt, which is not the same as the empty text shown for
    // 0.
    EXPECT_EQ(full.stringForObjectValue(QString("90")), std::nullopt);
    EXPECT_EQ(full.stringForObjectValue(QVariant()), std::nullopt);
}

TEST(MinutesFormatterTest, ReadsTypedDurations)
{
    struct Case {
        const char* typed;
        std::optional<int> minutes;  // nullopt: no value
        // Separate from the value, because blank input succeeds without one while text that holds
        // no number fails.
        bool success;
    };
    // A number before an hour word or a colon counts as hours: "1 : 05" is 60 + 5 = 65. Otherwise
    // it is minutes, rounded, so "2.5" gives 3. Text before the first number is skipped, exponents
    // are not understood, so "1e400" is just 1, and a number too large for an int fails.
    const Case cases[] = {
        {"90", 90, true},
        {"2 hr", 120, true},
        {"2 hours", 120, true},
        {"1 HOUR", 60, true},
        {"1 hour 30 minutes", 90, true},
        {"1 hour and 15 minutes", 75, true},
        {"1 hr 30 min", 90, true},
        {"1:30", 90, true},
        {"1 : 05", 65, true},
        {"1:", 60, true},
        {"about 45", 45, true},
        {"0", 0, true},
        // A fraction of an hour counts as such.
        {"1.5 hours", 90, true},
        {"1.25 hr", 75, true},
        {"2.5", 3, true},
        // A second number counts only after an hour word or a colon.
        {"45 minutes 30 seconds", 45, true},
        {"3 min 20 s", 3, true},
        // What the formatter shows reads back.
        {"1 hour ", 60, true},
        {"2 hr 15 min", 135, true},
        {"", std::nullopt, true},
        {"   ", std::nullopt, true},
        {"abc", std::nullopt, false},
        {"hours", std::nullopt, false},
        {"99999999999", std::nullopt, false},
        {"1e400", 1, true},
    };
    const BKIntegerMinutesToHoursAndMinutesFormatter formatter;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const BKFormatterResult result = formatter.getObjectValue(QString::fromUtf8(c.typed));
        EXPECT_EQ(result.success, c.success);
        if (c.minutes)
            EXPECT_EQ(result.objectValue, QVariant(*c.minutes));
        else
            EXPECT_FALSE(result.objectValue.isValid());
        // The error text is filled only on failure; blank input leaves it empty.
        EXPECT_EQ(result.errorDescription, c.success ? QString() : kInvalidDuration);
    }
}

TEST(MinutesFormatterTest, EveryShownDurationReadsBack)
{
    for (bool abbreviated : {false, true}) {
        const BKIntegerMinutesToHoursAndMinutesFormatter formatter(abbreviated);
        // Starts at 1 because 0 shows as empty text, which reads back as no value. Steps of 7
        // share no factor with 60, so every minute part from 0 to 59 turns up, whole hours such as
        // 120 included.
        for (int minutes = 1; minutes < 1500; minutes += 7) {
            const QString shown = *formatter.stringForObjectValue(minutes);
            EXPECT_EQ(formatter.getObjectValue(shown).objectValue, QVariant(minutes)) << shown.toStdString();
        }
    }
}

TEST(MinutesFormatterTest, UsesTheLocalizedWords)
{
    // Created before the formatter, so the German words apply whether they are looked up at
    // construction or on use.
    GermanTables german;
    const BKIntegerMinutesToHoursAndMinutesFormatter formatter;
    EXPECT_EQ(formatter.stringForObjectValue(135), std::optional<QString>("2 Stunden 15 Minuten"));
    EXPECT_EQ(BKIntegerMinutesToHoursAndMinutesFormatter(true).stringForObjectValue(61),
              std::optional<QString>("1 Std. 1 Min."));
    // The hour word lets the bare second number count: 60 + 30 = 90. In the next line the full
    // stops after the short words are not read as decimal points.
    EXPECT_EQ(formatter.getObjectValue("1 Stunde 30").objectValue, QVariant(90));
    EXPECT_EQ(formatter.getObjectValue("2 Std. 5 Min.").objectValue, QVariant(125));
    EXPECT_EQ(formatter.getObjectValue("keine").errorDescription, QString("Bitte eine gültige Dauer eingeben."));
}

TEST(NameAndNameFormatterTest, ShowsLinesJoinedAndReadsThemBack)
{
    struct Case {
        const char* stored;
        const char* shown;
    };
    // Names are stored one to a line and shown with " & " between them. A trailing line break is
    // kept as an empty last name, so "A" with a line break shows as "A & " and reads back the
    // same.
    const Case cases[] = {
        {"", ""},
        {"Paul Simon", "Paul Simon"},
        {"Paul Simon\nArt Garfunkel", "Paul Simon & Art Garfunkel"},
        {"A\nB\nC", "A & B & C"},
        {"A\n", "A & "},
    };
    const BKNameAndNameAndNameFormatter formatter;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        const QString stored = QString::fromUtf8(c.stored);
        const QString shown = QString::fromUtf8(c.shown);
        EXPECT_EQ(formatter.stringForObjectValue(stored), std::optional<QString>(shown));
        EXPECT_EQ(formatter.editingStringForObjectValue(stored), std::optional<QString>(shown));
        const BKFormatterResult typed = formatter.getObjectValue(shown);
        EXPECT_TRUE(typed.success);
        EXPECT_EQ(typed.objectValue, QVariant(stored));
    }
    // No value shows as empty text, but a value of another type throws, unlike the minutes
    // formatter, which returns nullopt.
    EXPECT_EQ(formatter.stringForObjectValue(QVariant()), std::optional<QString>(QString()));
    EXPECT_THROW(formatter.stringForObjectValue(QVariant(42)), std::logic_error);
}

TEST(NameAndNameFormatterTest, ANameHoldingTheSeparatorSurvivesEditing)
{
    struct Case {
        const char* stored;
        const char* typed;
        const char* read;
    };
    // The stored value tells which names contain the separator themselves. Such a name stays whole
    // only if it still stands between separators or at an end of the text; with another word added
    // directly behind it, it is split like any other text.
    const Case cases[] = {
        // Unedited: the value comes back as it was.
        {"Earth, Wind & Fire", "Earth, Wind & Fire", "Earth, Wind & Fire"},
        {"Earth, Wind & Fire\nAl Jarreau", "Earth, Wind & Fire & Al Jarreau", "Earth, Wind & Fire\nAl Jarreau"},
        {"Simon & Garfunkel\n", "Simon & Garfunkel & ", "Simon & Garfunkel\n"},
        // Edited: the name stays whole where it still stands whole.
        {"Earth, Wind & Fire", "Earth, Wind & Fire & Chaka Khan", "Earth, Wind & Fire\nChaka Khan"},
        {"Earth, Wind & Fire", "Chaka Khan & Earth, Wind & Fire", "Chaka Khan\nEarth, Wind & Fire"},
        {"Earth, Wind & Fire\nAl Jarreau", "Al Jarreau & Earth, Wind & Fire", "Al Jarreau\nEarth, Wind & Fire"},
        // Changed inside, it is no longer that name.
        {"Earth, Wind & Fire", "Earth, Wind & Water", "Earth, Wind\nWater"},
        {"Earth, Wind & Fire", "Earth, Wind & Fire Band", "Earth, Wind\nFire Band"},
        {"Paul Simon\nArt Garfunkel", "Paul Simon & Art Garfunkel & Carole King",
         "Paul Simon\nArt Garfunkel\nCarole King"},
        {"", "A & B", "A\nB"},
    };
    const BKNameAndNameAndNameFormatter formatter;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // The second argument is the value as it was before editing.
        const BKFormatterResult result =
            formatter.getObjectValue(QString::fromUtf8(c.typed), QVariant(QString::fromUtf8(c.stored)));
        EXPECT_TRUE(result.success);
        EXPECT_EQ(result.objectValue, QVariant(QString::fromUtf8(c.read)));
    }
    // Without the edited value there is nothing to keep whole.
    EXPECT_EQ(formatter.getObjectValue(QString("Earth, Wind & Fire"), QVariant()).objectValue,
              QVariant(QString("Earth, Wind\nFire")));
}

TEST(NameAndNameFormatterTest, UsesTheLocalizedSeparator)
{
    GermanTables german;
    const BKNameAndNameAndNameFormatter formatter;
    EXPECT_EQ(formatter.stringForObjectValue(QString("Anna\nBert")), std::optional<QString>("Anna und Bert"));
    EXPECT_EQ(formatter.getObjectValue("Anna und Bert").objectValue, QVariant(QString("Anna\nBert")));
}

TEST(BytesTest, SizesReadAsPeopleReadThem)
{
    struct Case {
        double bytes;
        const char* shown;
    };
    // Units are steps of 1024, and only plain bytes go without decimals. The unit is chosen before
    // rounding, so 1048575 is 1023.999 KB and shows as 1024.00 KB. TB is the largest unit, so
    // bigger values just keep growing in it.
    const Case cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.00 KB"},
        {1536, "1.50 KB"},
        {1048575, "1024.00 KB"},
        {1048576, "1.00 MB"},
        {1073741824.0, "1.00 GB"},
        {1099511627776.0, "1.00 TB"},
        {1125899906842624.0, "1024.00 TB"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StringValueAsBytes::stringValueAsBytes(c.bytes), QString::fromUtf8(c.shown)) << c.shown;
        EXPECT_EQ(QUNumberAsBytesTransformer::transformedValue(c.bytes), QVariant(QString::fromUtf8(c.shown)));
    }
    // An int works as well as a double, but digits in a string are not converted and give an
    // invalid variant.
    EXPECT_EQ(QUNumberAsBytesTransformer::transformedValue(1536), QVariant(QString("1.50 KB")));
    EXPECT_FALSE(QUNumberAsBytesTransformer::transformedValue(QString("1536")).isValid());
    EXPECT_FALSE(QUNumberAsBytesTransformer::transformedValue(QVariant()).isValid());
}

TEST(MediaTypeTransformerTest, NamesMediumTypesForPeople)
{
    struct Case {
        QVariant type;
        QVariant shown;
    };
    // A type without a name of its own comes back unchanged, while a value that is not a string
    // gives an invalid variant.
    const Case cases[] = {
        {QString("Book"), QString("Book")},
        {QString("VideoGame"), QString("Video Game")},
        {QString("iTunesAlbum"), QString("Album")},
        {QString("iTunesShow"), QString("TV Show")},
        {QString("Spaceship"), QString("Spaceship")},
        {42, QVariant()},
        {QVariant(), QVariant()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type.toString().toStdString());
        EXPECT_EQ(QUMediaTypeToHumanReadableMediaTypeTransformer::transformedValue(c.type), c.shown);
    }
}

TEST(ShelfTalkerHelpersTest, TwoCharactersWithoutPunctuation)
{
    struct Case {
        const char* text;
        const char* cut;
    };
    // If one of the first two characters is a space, a line break or punctuation, only the first
    // is kept, whatever it is: "A.B" gives "A" and " x" gives " ". Characters are counted as
    // people see them, so two emoji make four UTF-16 units.
    const Case cases[] = {
        {"", ""},
        {"H", "H"},
        {"Hello", "He"},
        {"A Tale", "A"},
        {"A.B", "A"},
        {"'Salem", "'"},
        {" x", " "},
        {"\nx", "\n"},
        {"x\ny", "x"},
        // A letter with its accent is one character.
        {"E\u0301cole", "E\u0301c"},
        {"\u00C9cole", "\u00C9c"},
        {"\U0001F600\U0001F601x", "\U0001F600\U0001F601"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ShelfTalkerHelpers::stringByTruncatingToTwoCharactersWithNoPunctuation(QString::fromUtf8(c.text)),
                  QString::fromUtf8(c.cut));
    }
}

TEST(ShelfTalkerHelpersTest, CommonPrefixesIgnoreCaseAccentsAndWidth)
{
    struct Case {
        const char* a;
        const char* b;
        qsizetype shared;
    };
    // The length counts characters, not UTF-16 units: E with a combining accent plus c is three
    // units, yet shares 2 with the composed form. A full-width letter equals its normal one, and
    // an empty string shares nothing.
    const Case cases[] = {
        {"", "", 0},
        {"abc", "", 0},
        {"abc", "abd", 2},
        {"ABC", "abc", 3},
        {"\u00C9cole", "ecu", 2},
        {"E\u0301c", "\u00E9c", 2},
        {"\uFF21b", "ab", 2},
        {"x", "y", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a);
        EXPECT_EQ(ShelfTalkerHelpers::commonPrefixLength(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), c.shared);
    }
}

}  // namespace
