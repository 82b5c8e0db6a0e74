/*
 * Checks how the headers and field texts of a flat file become attribute values of a medium. The
 * guessing tests ask the mapping directly, while the record tests mostly go through the fixture's
 * convert(), which names columns by key, prepares a converter and converts a single record. A
 * converter gets its settings in prepare(), so that call has to succeed before any record is
 * converted. The tests share one library model and run under a US English default locale.
 */
#include "FlatFileImportMapping.h"
#include "AttributeDescription.h"
#include "EntityDescription.h"
#include "FlatFileRecordConverter.h"
#include "LibraryModel.h"
#include "ManagedObjectModel.h"
#include "QUExporter.h"
#include "QUMedia.h"
#include "QUMediaFlatFileImporter.h"

#include <QLocale>

#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

using Mapping = FlatFileImportMapping;

class ImportMapping : public ::testing::Test {
protected:
    // Number and date texts may be read by the default locale, so it is fixed here and the results
    // don't depend on the machine.
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void TearDown() override { QLocale::setDefault(QLocale::system()); }

    static const EntityDescription* itemEntity()
    {
        // Built on the first call and held until the process ends, so the bare entity pointer
        // stays usable across tests.
        static const std::shared_ptr<ManagedObjectModel> model =
            LibraryModel::build(QStringLiteral("Import Test Library"), LibraryModel::entityClasses());
        return model->entityNamed(QUMediumEntityName);
    }

    static QString title(const QString& key) { return Mapping::columnTitleForKey(key); }

    // The values of one record under the given column keys.
    QVariantMap convert(const QStringList& keys, const QStringList& headers, const QStringList& record,
                        const QString& type = QStringLiteral("Book"), ImportProblems* problems = nullptr)
    {
        FlatFileRecordConverter converter(itemEntity());
        FlatFileRecordConverter::Settings settings;
        // An empty key stands for a column the user leaves out; other keys go in as the titles the
        // converter expects.
        for (const QString& key : keys)
            settings.columnNames.append(key.isEmpty() ? Mapping::DoNotImport : title(key));
        settings.headers = headers;
        settings.mediaType = type;
        // An EXPECT, because gtest's ASSERT macros can't be used in a function that returns a
        // value.
        EXPECT_TRUE(converter.prepare(settings));
        // The 2 is the line under which problems are filed, as for the first record below a header
        // row.
        return converter.convert(record, 2, problems);
    }

    Mapping mapping{itemEntity()};
};

}  // namespace

TEST_F(ImportMapping, headersMatchKeysThroughNamesAndSynonyms)
{
    EXPECT_EQ(Mapping::normalizedImportKey(QStringLiteral("Author(s)")), QStringLiteral("authors"));
    // Digits, blanks and punctuation add nothing to a key, so a header without letters normalizes
    // to an empty string.
    EXPECT_EQ(Mapping::normalizedImportKey(QStringLiteral("1999 !")), QString());
    struct Case {
        QStringList headers;
        QStringList expected;  // keys; "" not imported
        bool firstRowIsData;
    };
    // An unmatched header becomes a labelled note, but an empty one is not imported. When too few
    // headers match, the row is taken as data and even "Title" loses its column: 4 unmatched of 5
    // is enough for that, 3 of 4 is not.
    const Case cases[] = {
        {{"Title", "Notes", "Shelf"}, {"title", "notes", Mapping::NotesLabeledPseudoKey}, false},
        {{"title", "Author(s)", "", "uuidString"},
         {"title", "creatorsCompositeString", "", Mapping::NotesLabeledPseudoKey},
         false},
        {{"a", "b", "c", "d", "e"}, {"", "", "", "", ""}, true},
        {{"Title", "b", "c", "d", "e"}, {"", "", "", "", ""}, true},  // exactly four fifths
        {{"Title", "b", "c", "d"},
         {"title", Mapping::NotesLabeledPseudoKey, Mapping::NotesLabeledPseudoKey, Mapping::NotesLabeledPseudoKey},
         false},
        {{"ID", "Title"}, {"", "title"}, false},  // a synonym that means "not imported"
        {{"!!!", "Title"}, {Mapping::NotesLabeledPseudoKey, "title"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headers.join(u'|').toStdString());
        const Mapping::HeaderGuess guess = mapping.guessColumnNames(c.headers);
        QStringList expected;
        for (const QString& key : c.expected)
            expected.append(key.isEmpty() ? QString() : title(key));
        EXPECT_EQ(guess.columnNames, expected);
        EXPECT_EQ(guess.importFirstRow, c.firstRowIsData);
    }
    // The library's own identity and bookkeeping are never offered.
    for (const QString& key : Mapping::attributesNotOffered())
        EXPECT_FALSE(mapping.columnNamesToMediaKeys().values().contains(key)) << key.toStdString();
    // The title shown for a key must lead back to that key, as settings carry titles and not keys.
    EXPECT_EQ(mapping.keyForColumnName(title(QStringLiteral("boxHeightInInches"))),
              QStringLiteral("boxHeightInInches"));
}

TEST_F(ImportMapping, mediumTypeFromCreatorHeadersWordsOrFileName)
{
    const QString creators = title(QStringLiteral("creatorsCompositeString"));
    EXPECT_EQ(mapping.guessMediaType({"Title", "Director"}, {title("title"), creators}, true, "x.csv"), "Movie");
    // Author and Artist speak for different types, and the file name "books.csv" is not used to
    // settle the conflict.
    EXPECT_EQ(mapping.guessMediaType({"Author", "Artist"}, {creators, creators}, true, "books.csv"),
              Mapping::UnguessableKey);
    // No creator column here, so the words of the file name decide.
    EXPECT_EQ(mapping.guessMediaType({"a", "b"}, {"", ""}, false, "My Books.csv"), "Book");

    using QUMediaFlatFileImporter::mediaTypeSuggestedByString;
    EXPECT_EQ(mediaTypeSuggestedByString("book"), "Book");
    EXPECT_EQ(mediaTypeSuggestedByString("hardcover"), "Book");
    EXPECT_EQ(mediaTypeSuggestedByString("nothing known"), QString());
    // Most votes win; a tie goes to the earlier type.
    EXPECT_EQ(mediaTypeSuggestedByString("my books and hardcovers and a movie list"), "Book");
    // One vote each: Book wins although "movies" stands first, so "earlier" means the order of the
    // types, not of the words.
    EXPECT_EQ(mediaTypeSuggestedByString("movies, books, music"), "Book");
}

TEST_F(ImportMapping, recordsBecomeValuesByColumnTitles)
{
    // Unmatched headers become labelled notes after the notes column.
    QVariantMap values = convert({"title", "notes", Mapping::NotesLabeledPseudoKey}, {"Title", "Notes", "Shelf"},
                                 {"Dune", "classic", "top"});
    EXPECT_EQ(values.value("title"), "Dune");
    EXPECT_EQ(values.value("notes"), "classic\nShelf: top");
    EXPECT_EQ(values.value("type"), "Book");

    // Two columns with the same key are joined in column order, one per line; the second doesn't
    // replace the first.
    values = convert({"notes", "notes"}, {"a", "b"}, {"one", "two"});
    EXPECT_EQ(values.value("notes"), "one\ntwo");

    values = convert({"buyPrice", Mapping::BuyPlacePseudoKey}, {"Paid", "Where"}, {"$5", "Market"});
    EXPECT_EQ(values.value("buyPrice"), "$5, Market");

    // Each creator takes a line of its own. First and last name are two columns but one person,
    // and the role column puts its role in front of the name.
    values = convert({"creatorsCompositeString", Mapping::CreatorFirstNamePseudoKey, Mapping::CreatorLastNamePseudoKey,
                      Mapping::CreatorRoleEditorPseudoKey},
                     {}, {"Someone", "Frank", "Herbert", "Ed"});
    EXPECT_EQ(values.value("creatorsCompositeString"), "Someone\nFrank Herbert\n(Editor) Ed");
    // A first name without a last name column makes no creator at all.
    values = convert({Mapping::CreatorFirstNamePseudoKey}, {}, {"Frank"});
    EXPECT_FALSE(values.contains("creatorsCompositeString"));

    values = convert({Mapping::WritersPseudoKey}, {}, {"Scribe"}, "Movie");
    EXPECT_EQ(values.value("screenwritersCompositeString"), "Scribe");

    // The place is written before the publisher, although its column comes after.
    values = convert({"publishersCompositeString", Mapping::PublishersLocationPseudoKey}, {}, {"Ace", "New York"});
    EXPECT_EQ(values.value("publishersCompositeString"), "New York: Ace");

    // A short record gives what it holds; a record of empty fields none.
    values = convert({"title", "notes"}, {}, {"Only"});
    EXPECT_EQ(values.value("title"), "Only");
    EXPECT_FALSE(values.contains("notes"));
    // A single blank counts as empty, and even the sheet's type "Book" is left out, so an empty
    // map tells the caller that the record holds nothing.
    EXPECT_TRUE(convert({"title", "notes"}, {}, {"", " "}).isEmpty());
}

TEST_F(ImportMapping, typesComeFromTheSheetTheTypeColumnsOrBook)
{
    FlatFileRecordConverter converter(itemEntity());
    FlatFileRecordConverter::Settings settings;
    settings.columnNames = {title("title")};
    EXPECT_FALSE(converter.prepare(settings));  // mixed types and no column says one

    // With no type set for the sheet, each record's type comes from its format or type field.
    settings.columnNames = {title("title"), title("formatSingularString"), title("type")};
    ASSERT_TRUE(converter.prepare(settings));
    ImportProblems problems;
    EXPECT_EQ(converter.convert({"a", "DVD", ""}, 2, &problems).value("type"), "Movie");
    EXPECT_EQ(converter.convert({"a", "whatever", ""}, 3, &problems).value("type"), "Book");
    // A type column counts only when it names a medium type.
    EXPECT_EQ(converter.convert({"a", "", "music"}, 4, &problems).value("type"), "Music");
    EXPECT_EQ(converter.convert({"a", "DVD", "Blu-ray"}, 5, &problems).value("type"), "Movie");
    ASSERT_EQ(problems.count(), 1);
    EXPECT_EQ(problems.listed().first().line, 5);
}

TEST_F(ImportMapping, valuesConvertByAttributeTypeAndFailuresAreReported)
{
    using Type = AttributeDescription::Type;
    // The keys are looked up in the model, the first offered attribute of each kind, so the test
    // doesn't depend on particular attribute names.
    QString integerKey, doubleKey, booleanKey, dateKey;
    for (const AttributeDescription* attribute : itemEntity()->attributes()) {
        if (Mapping::attributesNotOffered().contains(attribute->name()))
            continue;
        QString* slot = attribute->type() == Type::Integer32 || attribute->type() == Type::Integer16 ? &integerKey
            : attribute->type() == Type::Double || attribute->type() == Type::Float                  ? &doubleKey
            : attribute->type() == Type::Boolean                                                     ? &booleanKey
            : attribute->type() == Type::Date                                                        ? &dateKey
                                                                                                     : nullptr;
        if (slot && slot->isEmpty())
            *slot = attribute->name();
    }
    // convert() would treat an empty key as a column not to import, and the checks below would
    // then test nothing for that kind.
    ASSERT_FALSE(integerKey.isEmpty() || doubleKey.isEmpty() || booleanKey.isEmpty() || dateKey.isEmpty());
    ImportProblems problems;
    // The integer is read from the front of the text: the leading blank and the word after 42 do
    // no harm and cause no problem report.
    QVariantMap values = convert({integerKey, doubleKey, booleanKey, dateKey}, {},
                                 {" 42 pages", "3.5", "Yes", "1999-05-17"}, "Book", &problems);
    EXPECT_EQ(values.value(integerKey).toLongLong(), 42);
    EXPECT_DOUBLE_EQ(values.value(doubleKey).toDouble(), 3.5);
    EXPECT_TRUE(values.value(booleanKey).toBool());
    EXPECT_EQ(values.value(dateKey).toDateTime().date(), QDate(1999, 5, 17));
    EXPECT_TRUE(problems.isEmpty());

    values =
        convert({integerKey, doubleKey, booleanKey, dateKey}, {}, {"many", "n/a", "no", "someday"}, "Book", &problems);
    EXPECT_EQ(values.value(integerKey).toLongLong(), 0);
    EXPECT_EQ(values.value(doubleKey).toDouble(), 0.0);
    EXPECT_FALSE(values.value(booleanKey).toBool());
    EXPECT_FALSE(values.contains(dateKey));
    // "many", "n/a" and "someday" each count once; "no" is a proper boolean.
    EXPECT_EQ(problems.count(), 3);

    struct DateCase {
        const char* text;
        QDate date;
    };
    // Slashes put the month first, dots the day. A year alone means January 1.
    for (const DateCase& c : {DateCase{"5/17/1999", {1999, 5, 17}}, DateCase{"May 17, 1999", {1999, 5, 17}},
                              DateCase{"17.5.1999", {1999, 5, 17}}, DateCase{"1999", {1999, 1, 1}}})
        EXPECT_EQ(FlatFileRecordConverter::dateValue(QString::fromLatin1(c.text)).date(), c.date) << c.text;

    // Dates without a zone are read in the zone given, a day of their own
    // far from UTC too; a date with its zone keeps it.
    const QTimeZone kiritimati("Pacific/Kiritimati");
    // The expected moments below are built in this zone, so they mean nothing if the system
    // doesn't know it.
    ASSERT_TRUE(kiritimati.isValid());
    const QDate day(1999, 5, 17);
    struct MomentCase {
        const char* text;
        QDateTime moment;
    };
    const QDateTime utc(day, QTime(8, 30), QTimeZone::utc());
    // A full ISO date without a time means the start of the day, but the other forms without one
    // mean noon. An offset is taken off to get UTC: 10:00 +0130 and 03:30 -0500 are both 08:30.
    for (const MomentCase& c :
         {MomentCase{"1999-05-17", day.startOfDay(kiritimati)},
          MomentCase{"1999-05-17T08:30:00", QDateTime(day, QTime(8, 30), kiritimati)},
          MomentCase{"1999-05-17T08:30:00Z", utc}, MomentCase{"5/17/1999", QDateTime(day, QTime(12, 0), kiritimati)},
          // As our delimited and spreadsheet files write dates, and the
          // other forms of ISO 8601 with a time.
          MomentCase{"1999-05-17 08:30:00 +0000", utc}, MomentCase{"1999-05-17 10:00:00 +0130", utc},
          MomentCase{"1999-05-17 03:30:00 -0500", utc}, MomentCase{"1999-05-17T10:30:00+02:00", utc},
          MomentCase{"1999-05-17T10:30+02", utc}, MomentCase{"19990517T083000Z", utc},
          MomentCase{"1999-05-17T08:30:00.250Z", utc.addMSecs(250)},
          MomentCase{"1999-05-17 08:30", QDateTime(day, QTime(8, 30), kiritimati)},
          MomentCase{"1999-05", QDateTime(QDate(1999, 5, 1), QTime(12, 0), kiritimati)},
          // A year alone is its first day at noon, as any other date without a time.
          MomentCase{" 1999 ", QDateTime(QDate(1999, 1, 1), QTime(12, 0), kiritimati)},
          MomentCase{"0999", QDateTime(QDate(999, 1, 1), QTime(12, 0), kiritimati)}}) {
        const QDateTime read = FlatFileRecordConverter::dateValue(QString::fromLatin1(c.text), kiritimati);
        // QDateTime compares moments and not zones, so the result may be expressed in any zone.
        EXPECT_EQ(read, c.moment) << c.text;
        EXPECT_EQ(read.toMSecsSinceEpoch(), c.moment.toMSecsSinceEpoch()) << c.text;
    }
    // Noon on May 17 in Kiritimati, 14 hours ahead, is 22:00 on May 16 in UTC, so the day is only
    // right when seen in its own zone.
    EXPECT_EQ(FlatFileRecordConverter::dateValue(QStringLiteral("5/17/1999"), kiritimati).toTimeZone(kiritimati).date(),
              day);
    // An impossible day, hour or offset gives an invalid date; it must not roll over into a
    // neighbouring one.
    for (const char* text : {"1999-02-30 08:30:00 +0000", "1999-05-17 25:00:00 +0000", "1999-05-17 08:30:00 +2500"})
        EXPECT_FALSE(FlatFileRecordConverter::dateValue(QString::fromLatin1(text), kiritimati).isValid()) << text;

    // Every date an export writes comes back as the same moment.
    for (const QDateTime& moment : {utc, QDateTime(QDate(1965, 8, 1), QTime(23, 59, 59), kiritimati),
                                    QDateTime(QDate(2026, 12, 14), QTime(0, 0), QTimeZone("America/St_Johns"))}) {
        // The text is read back with Kiritimati as the fallback zone whatever zone the moment had,
        // so it must carry its own offset. The samples include a moment before 1970 and a zone
        // with a half-hour offset.
        const QString written = QUExporter::stringForValue(moment);
        EXPECT_EQ(FlatFileRecordConverter::dateValue(written, kiritimati).toMSecsSinceEpoch(),
                  moment.toMSecsSinceEpoch())
            << written.toStdString();
        // The Z is plain text in this format, so the moment is converted to UTC first.
        const QString xml = moment.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
        EXPECT_EQ(FlatFileRecordConverter::dateValue(xml, kiritimati), moment) << xml.toStdString();
    }
}
