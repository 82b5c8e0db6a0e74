// Real programs read every file the exporters write: spreadsheets, the
// csv module, xmllint and the property-list readers, word processors and
// RTF converters, bibtex and pybtex. Each test writes one library of
// nasty titles and asks the judges for the titles back.

#include "DelimitedTextReader.h"
#include "ExportTestSupport.h"
#include "FlatFileRecordConverter.h"
#include "QUBibliographyExporter.h"
#include "QUBookendsExporter.h"
#include "QUDelimitedTextExporter.h"
#include "QUExcelExporter.h"
#include "QUXMLExporter.h"
#include "UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTimeZone>

using namespace exporttest;
using testsupport::haveProgram;
using testsupport::run;

namespace {

class ExportJudges : public ExportFixture {
protected:
    void SetUp() override
    {
        ExportFixture::SetUp();
        addTitles(nastyTitles());
    }

    template <class Exporter>
    QString exportTitles(const QString& fileName)
    {
        Exporter exporter(&document);
        exporter.setFieldSelected(QStringLiteral("title"), true);
        return exportTo(exporter, fileName);
    }
};

}  // namespace

TEST_F(ExportJudges, SpreadsheetsReadEverySylkTitle)
{
    const QString file = exportTitles<QUExcelExporter>(QStringLiteral("titles.slk"));
    QStringList expected;
    for (const QString& title : nastyTitles())
        expected.append(cellTitle(title));

    if (!haveProgram(QStringLiteral("soffice")))
        GTEST_SKIP() << "LibreOffice (soffice) is not installed";
    convertWithLibreOffice(home.path(), QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76,1"), {file});
    EXPECT_EQ(readCsvColumn(path(QStringLiteral("titles.csv"))), expected);

    if (!haveProgram(QStringLiteral("ssconvert")))
        GTEST_SKIP() << "Gnumeric (ssconvert) is not installed";
    // Gnumeric reads SYLK bytes as Latin-1: it judges the ASCII titles.
    const QString gnumeric = path(QStringLiteral("gnumeric.csv"));
    const testsupport::ProcessResult converted = run(QStringLiteral("ssconvert"), {file, gnumeric});
    ASSERT_EQ(converted.exitCode, 0) << converted.standardError.toStdString();
    const QStringList read = readCsvColumn(gnumeric);
    ASSERT_EQ(read.size(), nastyTitles().size());
    for (qsizetype i = 0; i < nastyTitles().size(); ++i) {
        if (asciiTitles().contains(nastyTitles().at(i))) {
            EXPECT_EQ(read.at(i), expected.at(i));
        }
    }
}

TEST_F(ExportJudges, CsvReadersReadEveryDelimitedTitle)
{
    struct Case {
        int delimiterChoice;
        const char* pythonDelimiter;
        const char* libreOfficeSeparator;
    };
    const Case cases[] = {{0, "\t", "9"}, {1, ",", "44"}};
    QStringList files;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delimiterChoice);
        UserDefaults::standard().setInteger(QUDelimitedTextExporterDelimiterPreferenceName, c.delimiterChoice);
        const QString file =
            exportTitles<QUDelimitedTextExporter>(QStringLiteral("titles%1.txt").arg(c.delimiterChoice));
        EXPECT_EQ(readCsvColumn(file, QString::fromLatin1(c.pythonDelimiter)), nastyTitles());
        files.append(file);
    }
    if (!haveProgram(QStringLiteral("soffice")))
        GTEST_SKIP() << "LibreOffice (soffice) is not installed";
    // LibreOffice with the delimiter of each file: tab for the first.
    for (qsizetype i = 0; i < files.size(); ++i) {
        const QString infilter = QStringLiteral("--infilter=Text - txt - csv (StarCalc):%1,34,76,1")
                                     .arg(QString::fromLatin1(cases[i].libreOfficeSeparator));
        const QString copy = path(QStringLiteral("lo%1.txt").arg(i));
        QFile::copy(files.at(i), copy);
        convertWithLibreOffice(home.path(), QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76,1"), {copy},
                               {infilter});
        EXPECT_EQ(readCsvColumn(path(QStringLiteral("lo%1.csv").arg(i))), nastyTitles()) << i;
    }
}

namespace {

// Values a spreadsheet would run as formulas.
const QStringList& formulaTitles()
{
    static const QStringList titles = {
        QStringLiteral("=1+1"),      QStringLiteral("=HYPERLINK(\"http://127.0.0.1/\",\"link\")"),
        QStringLiteral("+2+3"),      QStringLiteral("-4+5"),
        QStringLiteral("@SUM(1,2)"), QStringLiteral("\t=6+7"),
        QStringLiteral("'=quoted"),
    };
    return titles;
}

}  // namespace

TEST_F(ExportJudges, SpreadsheetsShowFormulaLikeValuesAsText)
{
    addTitles(formulaTitles());
    const QStringList all = nastyTitles() + formulaTitles();
    struct Case {
        int delimiterChoice;
        const char* name;
        const char* separator;
    };
    const Case cases[] = {{0, "formulas.txt", "9"}, {1, "formulas.csv", "44"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UserDefaults::standard().setInteger(QUDelimitedTextExporterDelimiterPreferenceName, c.delimiterChoice);
        const QString file = exportTitles<QUDelimitedTextExporter>(QString::fromLatin1(c.name));
        const QString base = QStringLiteral("formulas%1").arg(c.delimiterChoice);

        if (!haveProgram(QStringLiteral("soffice")))
            GTEST_SKIP() << "LibreOffice (soffice) is not installed";
        // LibreOffice shows the guarded value as text, apostrophe and all.
        const QString copy = path(QStringLiteral("lo-") + base + QStringLiteral(".txt"));
        QFile::copy(file, copy);
        convertWithLibreOffice(home.path(), QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76,1"), {copy},
                               {QStringLiteral("--infilter=Text - txt - csv (StarCalc):%1,34,76,1")
                                    .arg(QString::fromLatin1(c.separator))});
        // (The items go out by creation date, which the two lists share.)
        QStringList shown = readCsvColumn(path(QStringLiteral("lo-") + base + QStringLiteral(".csv")));
        QStringList expected;
        for (const QString& title : all)
            expected.append(formulaTitles().contains(title) ? u'\'' + title : title);
        expected.sort();
        shown.sort();
        EXPECT_EQ(shown, expected);

        if (!haveProgram(QStringLiteral("ssconvert")))
            GTEST_SKIP() << "Gnumeric (ssconvert) is not installed";
        // Gnumeric takes the apostrophe as the mark of text and drops it.
        const QString gnumeric = path(QStringLiteral("gnumeric-") + base + QStringLiteral(".csv"));
        const testsupport::ProcessResult converted =
            run(QStringLiteral("ssconvert"), {QStringLiteral("--import-type=Gnumeric_stf:stf_csvtab"), file, gnumeric});
        ASSERT_EQ(converted.exitCode, 0) << converted.standardError.toStdString();
        shown = readCsvColumn(gnumeric);
        EXPECT_EQ(shown.size(), all.size());
        for (const QString& title : formulaTitles()) {
            EXPECT_TRUE(shown.contains(title)) << title.toStdString();
        }
    }
}

TEST_F(ExportJudges, DelimitedFilesReadBackThroughOurImporterAndTheCsvModule)
{
    const QStringList edges = {QStringLiteral("ends:"), QStringLiteral(":begins"), QStringLiteral(" lead"),
                               QStringLiteral("in::side")};
    addTitles(formulaTitles() + edges);
    const QStringList all = nastyTitles() + formulaTitles() + edges;
    struct Case {
        int delimiterChoice;
        QString custom;
        QString pythonDelimiter;
        bool spreadsheet;
    };
    const Case cases[] = {{0, {}, QStringLiteral("\t"), true},
                          {1, {}, QStringLiteral(","), true},
                          // Python reads single characters: ":" gives an
                          // empty field between each two, but no value
                          // torn apart.
                          {2, QStringLiteral("::"), QStringLiteral(":"), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delimiterChoice);
        UserDefaults::standard().setInteger(QUDelimitedTextExporterDelimiterPreferenceName, c.delimiterChoice);
        UserDefaults::standard().setValue(QUDelimitedTextExporterStringDelimiterPreferenceName, c.custom);
        // Line ends stay line ends inside quoted values.
        UserDefaults::standard().setInteger(QUDelimitedTextExporterSeparatorIndexPreferenceName, 4);
        QUDelimitedTextExporter exporter(&document);
        exporter.setFieldSelected(QStringLiteral("title"), true);
        exporter.setFieldSelected(QStringLiteral("publishDate"), true);
        const QString file = exportTo(exporter, QStringLiteral("round%1.txt").arg(c.delimiterChoice));

        // Our importer, with the layout it guesses: every value as it was,
        // the dates as the same moments.
        Error error;
        auto reader = DelimitedTextReader::open(file, &error);
        ASSERT_TRUE(reader) << error.toString().toStdString();
        DelimitedTextReader::Record record;
        ASSERT_TRUE(reader->nextRecord(&record));
        ASSERT_EQ(record.fields, (QStringList{QStringLiteral("Publish Date"), QStringLiteral("Title")}));
        QStringList titles;
        while (reader->nextRecord(&record)) {
            ASSERT_EQ(record.fields.size(), 2) << record.line;
            titles.append(record.fields.at(1));
            EXPECT_EQ(FlatFileRecordConverter::dateValue(record.fields.at(0)),
                      QDateTime(QDate(2008, 6, 1), QTime(12, 0), QTimeZone::utc()))
                << record.fields.at(0).toStdString();
        }
        // (The items go out by creation date, which the two lists share.)
        QStringList sorted = all;
        sorted.sort();
        titles.sort();
        EXPECT_EQ(titles, sorted);
        EXPECT_TRUE(reader->problems().isEmpty()) << reader->problems().report().toStdString();

        // The csv module sees the guard a spreadsheet sees.
        QStringList expected;
        for (const QString& title : all)
            expected.append(c.spreadsheet && formulaTitles().contains(title) ? u'\'' + title : title);
        expected.sort();
        QStringList read = readCsvColumn(file, c.pythonDelimiter, QStringLiteral("utf-8"), QStringLiteral("Title"));
        read.sort();
        EXPECT_EQ(read, expected);
    }
}

TEST_F(ExportJudges, XmlReadersReadEveryTitle)
{
    QUXMLExporter exporter(&document);
    const QString file = exportTo(exporter, QStringLiteral("titles.xml"));

    const testsupport::ProcessResult valid = run(QStringLiteral("xmllint"),
                                                 {QStringLiteral("--noout"), QStringLiteral("--nonet"),
                                                  QStringLiteral("--relaxng"), QStringLiteral(QL_EXPORT_SCHEMA), file});
    EXPECT_EQ(valid.exitCode, 0) << valid.standardError.toStdString();

    EXPECT_EQ(readPlistTitles(file), nastyTitles());

    if (!haveProgram(QStringLiteral("plistutil")))
        GTEST_SKIP() << "plistutil is not installed";
    const QString binary = path(QStringLiteral("titles.bplist"));
    const testsupport::ProcessResult converted =
        run(QStringLiteral("plistutil"), {QStringLiteral("-i"), file, QStringLiteral("-o"), binary});
    ASSERT_EQ(converted.exitCode, 0) << converted.standardError.toStdString();
    EXPECT_EQ(readPlistTitles(binary), nastyTitles());
}

TEST_F(ExportJudges, WordProcessorsShowEveryReference)
{
    QUBibliographyExporter exporter(&document);
    const QString file = exportTo(exporter, QStringLiteral("titles.rtf"));

    if (haveProgram(QStringLiteral("unrtf"))) {
        const testsupport::ProcessResult text = run(QStringLiteral("unrtf"), {QStringLiteral("--text"), file});
        ASSERT_EQ(text.exitCode, 0) << text.standardError.toStdString();
        // unrtf sets a tab as blanks and breaks the line after it.
        const QString shown = QString::fromUtf8(text.standardOutput).simplified();
        for (const QString& title : asciiTitles()) {
            EXPECT_TRUE(shown.contains(title.simplified())) << title.toStdString();
        }
    }
    if (!haveProgram(QStringLiteral("soffice")))
        GTEST_SKIP() << "LibreOffice (soffice) is not installed";
    convertWithLibreOffice(home.path(), QStringLiteral("txt:Text (encoded):UTF8"), {file});
    const QString shown = QString::fromUtf8(testsupport::readFile(path(QStringLiteral("titles.txt"))));
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Quindle Library Bibliography (MLA Style)")))
        << shown.left(80).toStdString();
    for (const QString& title : nastyTitles()) {
        EXPECT_TRUE(shown.contains(QStringLiteral("Author, Ann. ") + title + QStringLiteral(". Publisher, 2008.")))
            << title.toStdString();
    }
}

TEST_F(ExportJudges, BibtexAndPybtexReadEveryEntry)
{
    for (const int accents : {0, 2}) {
        SCOPED_TRACE(accents);
        UserDefaults::standard().setInteger(QUBookendsExporterAccentEscapingPreferenceName, accents);
        QUBookendsExporter exporter(&document);
        const QString name = QStringLiteral("library%1").arg(accents);
        const QString file = exportTo(exporter, name + QStringLiteral(".bib"));

        const QString entries = QString::fromUtf8(testsupport::readFile(file));
        QStringList keys;
        const QRegularExpression entry(QStringLiteral("^@(?:Book|Misc)\\{([^,\\n]+),"),
                                       QRegularExpression::MultilineOption);
        for (auto it = entry.globalMatch(entries); it.hasNext();)
            keys.append(it.next().captured(1));
        ASSERT_EQ(keys.size(), nastyTitles().size());

        if (haveProgram(QStringLiteral("bibtex"))) {
            testsupport::writeFile(path(name + QStringLiteral(".aux")),
                                   "\\citation{*}\n\\bibstyle{plain}\n\\bibdata{" + name.toUtf8() + "}\n");
            const testsupport::ProcessResult result =
                run(QStringLiteral("sh"),
                    {QStringLiteral("-c"), QStringLiteral("cd \"$1\" && bibtex \"$2\""), QStringLiteral("sh"),
                     home.path(), name});
            const QString log = QString::fromUtf8(testsupport::readFile(path(name + QStringLiteral(".blg"))));
            EXPECT_FALSE(log.contains(QStringLiteral("error message"))) << log.toStdString();
            const QString bbl = QString::fromUtf8(testsupport::readFile(path(name + QStringLiteral(".bbl"))));
            for (const QString& key : std::as_const(keys)) {
                EXPECT_TRUE(bbl.contains(QStringLiteral("\\bibitem{") + key + u'}')) << key.toStdString();
            }
        }

        // pybtex in strict mode refuses a file with a broken entry or a
        // key twice; the titles it can render come back as written.
        const QStringList titles = readPybtexTitles(file);
        ASSERT_EQ(titles.size(), nastyTitles().size());
        for (qsizetype i = 0; i < titles.size(); ++i) {
            const QString& title = nastyTitles().at(i);
            const bool renderable = pybtexRendersAsWritten(title, accents);
            // TeX reads a tab as a blank.
            if (renderable) {
                EXPECT_EQ(titles.at(i).toStdString(), QString(title).replace(u'\t', u' ').toStdString()) << i;
            }
        }
    }
}
