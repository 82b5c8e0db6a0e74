// Every format writes exactly the bytes it wrote before, for a small
// library whose items hold every kind of value the writers treat apart:
// text with the characters each format escapes, line ends of every kind,
// numbers, booleans, dates, styled descriptions and items left bare.
//
// The expected files live in tests/data/importexport/export-goldens. After
// a deliberate change of a format, run the test once with
// QL_WRITE_EXPORT_GOLDENS=1 to write them anew, and read the difference.

#include "ExportTestSupport.h"
#include "Library15Format.h"
#include "QUAmazonItemDictionaryKeys.h"
#include "QUBibliographyExporter.h"
#include "QUBookendsExporter.h"
#include "QUDelimitedTextExporter.h"
#include "QUExcelExporter.h"
#include "QULibrary15Exporter.h"
#include "QUXMLExporter.h"
#include "UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFont>
#include <QRegularExpression>
#include <QTextCursor>
#include <QTextDocument>

#include <ctime>

using namespace exporttest;

namespace {

namespace Keys = QUAmazonItemDictionaryKeys;

// Local time is UTC while a test of this file runs, so that the dates in
// the files do not depend on the machine.
class UtcZone {
public:
    // Members are initialised in the order of their declaration, so both values are taken before
    // the body overwrites TZ. had_ is kept beside saved_ because qgetenv gives an empty array for
    // an unset variable as well as for an empty one.
    UtcZone() : saved_(qgetenv("TZ")), had_(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", "UTC");
        // The C library caches the zone. Functions such as localtime_r need not look at TZ again
        // by themselves, so a change of the variable has to be followed by tzset, here and in the
        // destructor.
        tzset();
    }
    // Puts the environment back as it was found. A variable that was not there is removed rather
    // than set to an empty string, because an empty TZ does not mean the same as no TZ.
    ~UtcZone()
    {
        if (had_)
            qputenv("TZ", saved_);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    QByteArray saved_;
    bool had_;
};

// Each test gets a fresh fixture with the same library. The tests set preferences, export to a
// scratch file and hand that file to expectGolden, which compares it with the stored copy after
// comparable has masked the parts that change from run to run.
class ExportGoldenFiles : public ExportFixture {
protected:
    // The base class comes first, because fillLibrary adds its items to the library the fixture
    // has set up.
    void SetUp() override
    {
        ExportFixture::SetUp();
        fillLibrary();
    }

    void fillLibrary()
    {
        // One fixed moment from which the creation dates are counted: the items follow at 0, 60,
        // 120, 180, 181 and 240 seconds. No two dates are equal, so an export ordered by creation
        // date has just one possible order. A new item needs an offset of its own.
        const QDateTime created(QDate(2020, 1, 1), QTime(12, 0), Qt::UTC);
        // The title gathers characters that have a meaning in one format or another: the semicolon
        // in SYLK, quotes in delimited text, the ampersand in XML, braces and the backslash in RTF
        // and BibTeX, the rest in TeX. The subtitle holds a tab, the creators a blank line and a
        // closing line end, and the notes CR LF, a lone CR and U+2028. A change to any value here
        // changes the expected files too.
        QUMedia* full = medium({
            {QStringLiteral("type"), QUBookMediumType},
            {QStringLiteral("title"), QStringLiteral("Semi;colons, \"quotes\" & {braces} \\ ~ ^ $ % # _ @")},
            {QStringLiteral("subtitle"), QStringLiteral("Tab\there")},
            {QStringLiteral("creatorsCompositeString"), QStringLiteral("Ann Author\n\nBob van der Writer\n")},
            {QStringLiteral("publishersCompositeString"), QStringLiteral("One Press\nTwo")},
            {QStringLiteral("publishDate"), QDateTime(QDate(2008, 6, 1), QTime(12, 0), Qt::UTC)},
            {QStringLiteral("pages"), 320},
            {QStringLiteral("asin"), QStringLiteral("0306406152")},
            {QStringLiteral("genresCompositeString"), QStringLiteral("Fiction\nHistory")},
            {QStringLiteral("languagesCompositeString"), QStringLiteral("English")},
            {QStringLiteral("notes"), QStringLiteral("line one\r\nline two\rthree") + QChar(0x2028) + u'x'},
            {QStringLiteral("price"), QStringLiteral("$12.99")},
            {QStringLiteral("editionsCompositeString"), QStringLiteral("Second")},
            {QStringLiteral("seriesSingularString"), QStringLiteral("Saga")},
            {QStringLiteral("numberInSeries"), 3},
            {QUMediaAssociatedURLAttributeKey, QStringLiteral("http://example.org/a?b=c&d=<e>")},
            {QUMediaHasExperiencedAttributeKey, true},
            {QUMediaIsSignedAttributeKey, false},
            {QUMediaRatingAttributeKey, 4},
            {Keys::NetRatingKey, 3.25},
            {Keys::BoxWidthInInchesKey, 0.1},
            {QUMediaCreationDateAttributeKey, created},
        });
        // The description covers the cases a styled text can bring: a run with two looks at once,
        // a plain run, an underlined run, a second paragraph and a letter outside ASCII. The
        // ampersand, the braces and the underscore sit inside the runs, so escaping and styling
        // have to work together.
        QTextDocument description;
        QTextCursor cursor(&description);
        QTextCharFormat boldItalic;
        boldItalic.setFontWeight(QFont::Bold);
        boldItalic.setFontItalic(true);
        cursor.insertText(QStringLiteral("Big & bold"), boldItalic);
        // The empty format is passed on purpose: insertText without a format would go on in the
        // bold italic of the run before.
        cursor.insertText(QStringLiteral(" plain {x} "), QTextCharFormat());
        QTextCharFormat underlined;
        underlined.setFontUnderline(true);
        cursor.insertText(QStringLiteral("under_line"), underlined);
        cursor.insertBlock();
        cursor.insertText(QStringLiteral("Second paragraph é"), QTextCharFormat());
        // medium() hands back a pointer, and a null one is passed over here. The description would
        // then be missing from the export and the comparison would fail, instead of the test
        // crashing.
        if (full)
            full->setUserSynopsisAttributedString(&description);

        // Several scripts in one title, among them Arabic, which runs right to left, and an emoji
        // that takes two UTF-16 units in a QString. U+0001 is a control character that XML 1.0
        // does not allow in a document, not even as a character reference.
        medium({
            {QStringLiteral("type"), QUMovieMediumType},
            {QStringLiteral("title"), QStringLiteral("Émile Zola: Ελληνικά العربية 日本語 📚") + QChar(0x01) + u'!'},
            {QStringLiteral("asin"), QStringLiteral("B000FC1MCS")},
            {QStringLiteral("minutes"), 95},
            {QUMediaCreationDateAttributeKey, created.addSecs(60)},
        });
        // The title is 5 + 295 + 3 = 303 characters long and ends in the semicolons. The
        // publishing date lies half an hour before the year 2000 in UTC: in a zone one hour to the
        // east it would already be 1 January 2000, so the year written depends on UtcZone.
        medium({
            {QStringLiteral("type"), QUBookMediumType},
            {QStringLiteral("title"), QStringLiteral("Long ") + QString(295, u'x') + QStringLiteral(";;;")},
            {QStringLiteral("creatorsCompositeString"), QStringLiteral("Лев Толстой")},
            {QStringLiteral("isbn"), QStringLiteral("9780306406157")},
            {QStringLiteral("publishDate"), QDateTime(QDate(1999, 12, 31), QTime(23, 30), Qt::UTC)},
            {QUMediaCreationDateAttributeKey, created.addSecs(120)},
        });
        // Two items whose citation keys meet, and one with nothing but a
        // title.
        for (int i = 0; i < 2; ++i) {
            medium({
                {QStringLiteral("type"), QUBookMediumType},
                {QStringLiteral("title"), QStringLiteral("Same key %1").arg(i)},
                {QStringLiteral("creatorsCompositeString"), QStringLiteral("Smith, John")},
                {QStringLiteral("publishDate"), QDateTime(QDate(2008, 1, 1), QTime(12, 0), Qt::UTC)},
                {QUMediaCreationDateAttributeKey, created.addSecs(180 + i)},
            });
        }
        // This item has no type either. It still gets a creation date, the latest of all, which
        // fixes its place in the order.
        medium({{QStringLiteral("title"), QStringLiteral("Bare")},
                {QUMediaCreationDateAttributeKey, created.addSecs(240)}});
        save();
    }

    // The fields of the spreadsheet and the delimited text: what the
    // benchmark exports and the value types besides.
    static QStringList selectedFields()
    {
        // Subtitle, editions, series and its number, the associated URL, the signed flag and the
        // minutes are set on items but not named here. A name added to the list changes the
        // expected spreadsheet and both delimited texts.
        return {QStringLiteral("type"),
                QStringLiteral("title"),
                QStringLiteral("creatorsCompositeString"),
                QStringLiteral("publishersCompositeString"),
                QStringLiteral("publishDate"),
                QStringLiteral("pages"),
                QStringLiteral("asin"),
                QStringLiteral("isbn"),
                QStringLiteral("genresCompositeString"),
                QStringLiteral("languagesCompositeString"),
                QStringLiteral("notes"),
                QStringLiteral("price"),
                QUMediaHasExperiencedAttributeKey,
                QUMediaRatingAttributeKey,
                Keys::NetRatingKey,
                Keys::BoxWidthInInchesKey,
                QUMediaCreationDateAttributeKey};
    }

    // Compares the file with its golden copy, or writes the copy.
    void expectGolden(const QString& file, const QString& goldenName)
    {
        const QByteArray written = testsupport::readFile(file);
        // An empty export fails before the choice between writing and comparing, so it can't be
        // stored as a golden copy. The assertion leaves this helper alone, not the test that
        // called it, so the formats after it are still checked.
        ASSERT_FALSE(written.isEmpty()) << goldenName.toStdString();
        const QString golden = testsupport::dataPath(QStringLiteral("importexport/export-goldens/") + goldenName);
        // Being set is what counts: an empty value or 0 turns writing on as well. The bytes are
        // stored raw, UUIDs and dates included, and nothing is compared in such a run.
        if (qEnvironmentVariableIsSet("QL_WRITE_EXPORT_GOLDENS")) {
            QDir().mkpath(QFileInfo(golden).absolutePath());
            QFile out(golden);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(written);
            return;
        }
        // Both sides go through comparable, so the golden copy needs no masking of its own when it
        // is written.
        EXPECT_EQ(comparable(written).toStdString(), comparable(testsupport::readFile(golden)).toStdString())
            << goldenName.toStdString();
    }

    // What differs from run to run is left out of the comparison: the
    // fonts an RTF file names (the machine's default families), the
    // items' UUIDs and the time of their last change.
    static QByteArray comparable(const QByteArray& bytes)
    {
        // Splitting at the line feed leaves a carriage return at the end of its line, so a change
        // from one kind of line end to another still shows. A line that opens with the font table
        // is dropped whole, with whatever else stands on it.
        QList<QByteArray> lines = bytes.split('\n');
        lines.removeIf([](const QByteArray& line) { return line.startsWith("{\\fonttbl"); });
        QString text = QString::fromUtf8(lines.join('\n'));
        // Matches upper-case digits only; a UUID in lower case would stay in the text and differ
        // on the next run.
        static const QRegularExpression uuid(
            QStringLiteral("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}"));
        // The two groups keep the tags, and \s* reaches over the line end between key and date. A
        // date of any value becomes <date>DATE</date>, so a missing key or element is still
        // noticed while the time itself is not.
        static const QRegularExpression changed(
            QStringLiteral("(<key>lastModificationDate</key>\\s*<date>)[^<]*(</date>)"));
        text.replace(uuid, QStringLiteral("UUID"));
        text.replace(changed, QStringLiteral("\\1DATE\\2"));
        return text.toUtf8();
    }

    // As a member it is made before SetUp and destroyed after TearDown, so filling the library and
    // exporting it both happen in UTC.
    UtcZone utc;
};

TEST_F(ExportGoldenFiles, EveryFormatWritesTheSameBytes)
{
    // The preferences are stored before any exporter exists, so it makes no difference whether an
    // exporter reads them when it is made or when it writes.
    UserDefaults& defaults = UserDefaults::standard();
    defaults.setValue(QUExcelExporterSelectedFieldsPreferenceName, selectedFields());
    defaults.setValue(QUDelimitedTextExporterSelectedFieldsPreferenceName, selectedFields());

    QUBookendsExporter bibtex(&document);
    expectGolden(exportTo(bibtex, QStringLiteral("a.bib")), QStringLiteral("library.bib"));
    QUXMLExporter xml(&document);
    expectGolden(exportTo(xml, QStringLiteral("a.xml")), QStringLiteral("library.xml"));
    QUExcelExporter sylk(&document);
    expectGolden(exportTo(sylk, QStringLiteral("a.slk")), QStringLiteral("library.slk"));
    QUDelimitedTextExporter text(&document);
    expectGolden(exportTo(text, QStringLiteral("a.txt")), QStringLiteral("library.txt"));
    QUBibliographyExporter bibliography(&document);
    expectGolden(exportTo(bibliography, QStringLiteral("a.rtf")), QStringLiteral("library.rtf"));
    QULibrary15Exporter library15(&document);
    // This export gives back a folder rather than a file. The XML inside it is what gets compared;
    // other contents of the folder are not looked at.
    const QString folder = exportTo(library15, QStringLiteral("Older"));
    expectGolden(QDir(folder).filePath(Library15Format::XmlFileName), QStringLiteral("library15.xml"));
}

// The same library with other preferences, for the two formats that have such a choice here.
// Delimiter choice 1 is the comma, as the cases in ExportJudgesTest.cpp show. The results have
// golden files of their own, so they don't disturb those of the default settings.
TEST_F(ExportGoldenFiles, TheAsciiChoicesWriteTheSameBytes)
{
    UserDefaults& defaults = UserDefaults::standard();
    defaults.setValue(QUDelimitedTextExporterSelectedFieldsPreferenceName, selectedFields());
    defaults.setBool(QUDelimitedTextExporterUsesUnicodePreferenceName, false);
    defaults.setValue(QUDelimitedTextExporterDelimiterPreferenceName, 1);
    defaults.setValue(QUDelimitedTextExporterSeparatorIndexPreferenceName, 1);
    defaults.setValue(QUBookendsExporterAccentEscapingPreferenceName, 2);

    QUBookendsExporter bibtex(&document);
    expectGolden(exportTo(bibtex, QStringLiteral("ascii.bib")), QStringLiteral("library-ascii.bib"));
    QUDelimitedTextExporter text(&document);
    expectGolden(exportTo(text, QStringLiteral("ascii.txt")), QStringLiteral("library-ascii.txt"));
}

}  // namespace
