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
#include <QFont>
#include <QRegularExpression>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimeZone>

using namespace exporttest;
using testsupport::haveProgram;
using testsupport::run;

namespace {

// Every test of this fixture starts with the nasty titles in the library. Several compare whole
// lists in the order of nastyTitles(), so the order of the items in the export counts as well as
// their text.
class ExportJudges : public ExportFixture {
protected:
    void SetUp() override
    {
        ExportFixture::SetUp();
        addTitles(nastyTitles());
    }

    // Works for exporters that are made from the document and let fields be selected. The exporter
    // is made anew in each call, so a preference changed just before the call takes effect whether
    // it is read early or late.
    template <class Exporter>
    QString exportTitles(const QString& fileName)
    {
        Exporter exporter(&document);
        exporter.setFieldSelected(QStringLiteral("title"), true);
        return exportTo(exporter, fileName);
    }
};

// Holds the two files that tell how a run went: the log names errors and warnings, the
// bibliography has a \bibitem for each entry that was formatted.
struct BibtexRun {
    QString log;  // the .blg
    QString bibliography;  // the .bbl
};

// bibtex with plain.bst over every entry of `name`.bib in `folder`.
BibtexRun runBibtex(const QString& folder, const QString& name)
{
    // The .aux file stands in for a LaTeX run. \citation{*} cites every entry of the database, and
    // \bibdata takes the name without its extension: "library0" makes bibtex read library0.bib.
    testsupport::writeFile(folder + u'/' + name + QStringLiteral(".aux"),
                           "\\citation{*}\n\\bibstyle{plain}\n\\bibdata{" + name.toUtf8() + "}\n");
    // bibtex is run inside the folder, where it finds the .aux and .bib files by their bare names
    // and leaves its output. Folder and name are passed as $1 and $2, after the "sh" that fills
    // $0, so blanks in a path need no escaping. The exit code is not used; callers judge by the
    // log and the bibliography.
    run(QStringLiteral("sh"),
        {QStringLiteral("-c"), QStringLiteral("cd \"$1\" && bibtex \"$2\""), QStringLiteral("sh"), folder, name});
    return {QString::fromUtf8(testsupport::readFile(folder + u'/' + name + QStringLiteral(".blg"))),
            QString::fromUtf8(testsupport::readFile(folder + u'/' + name + QStringLiteral(".bbl")))};
}

// The citation keys of a BibTeX file, in its order.
QStringList citationKeys(const QString& file)
{
    const QString entries = QString::fromUtf8(testsupport::readFile(file));
    QStringList keys;
    // The multiline option lets ^ match at the start of each line, and the key runs up to the
    // first comma: "@Book{key1," gives "key1". Just the types Book and Misc are known here. If the
    // exporter began to write another type, its entries would be missing from the list and the
    // callers' size checks would fail.
    const QRegularExpression entry(QStringLiteral("^@(?:Book|Misc)\\{([^,\\n]+),"),
                                   QRegularExpression::MultilineOption);
    for (auto it = entry.globalMatch(entries); it.hasNext();)
        keys.append(it.next().captured(1));
    return keys;
}

}  // namespace

TEST_F(ExportJudges, SpreadsheetsReadEverySylkTitle)
{
    const QString file = exportTitles<QUExcelExporter>(QStringLiteral("titles.slk"));
    // The expected texts go through cellTitle, unlike those for delimited text, where the titles
    // are compared as they are.
    QStringList expected;
    for (const QString& title : nastyTitles())
        expected.append(cellTitle(title));

    // GTEST_SKIP returns from the test, so the Gnumeric part and the check of the note below run
    // where LibreOffice is installed too.
    if (!haveProgram(QStringLiteral("soffice")))
        GTEST_SKIP() << "LibreOffice (soffice) is not installed";
    // The numbers are LibreOffice's CSV filter options: the character codes of the separator (44,
    // a comma) and the quote (34), the character set (76, UTF-8) and the first line. The result
    // takes the base name of the input, so titles.slk becomes titles.csv.
    convertWithLibreOffice(home.path(), QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76,1"), {file});
    EXPECT_EQ(readCsvColumn(path(QStringLiteral("titles.csv"))), expected);

    if (!haveProgram(QStringLiteral("ssconvert")))
        GTEST_SKIP() << "Gnumeric (ssconvert) is not installed";
    // Gnumeric reads SYLK bytes as Latin-1: the ASCII titles as written,
    // the others garbled, as the export pane's note tells the user.
    const QString gnumeric = path(QStringLiteral("gnumeric.csv"));
    const testsupport::ProcessResult converted = run(QStringLiteral("ssconvert"), {file, gnumeric});
    // Without a successful conversion there is no file to read, so the test stops here with the
    // program's own message.
    ASSERT_EQ(converted.exitCode, 0) << converted.standardError.toStdString();
    const QStringList read = readCsvColumn(gnumeric);
    // The loop below reads both lists by the same index, so their sizes have to agree first.
    ASSERT_EQ(read.size(), nastyTitles().size());
    for (qsizetype i = 0; i < nastyTitles().size(); ++i) {
        const QString& title = nastyTitles().at(i);
        if (asciiTitles().contains(title)) {
            EXPECT_EQ(read.at(i), expected.at(i));
        } else if (title.startsWith(QStringLiteral("Crème"))) {
            // The UTF-8 bytes of the title, each taken as one Latin-1 character: "è" is C3 A8 in
            // UTF-8 and comes back as "Ã¨". Titles that are neither ASCII nor begin with this word
            // are not compared for Gnumeric.
            EXPECT_EQ(read.at(i), QString::fromLatin1(title.toUtf8()));
        }
    }
    // The note names the programs and encodings whose behaviour is tested above. If one of those
    // results changes, the note has to change with it.
    for (const char* word : {"UTF-8", "LibreOffice", "Gnumeric", "Latin-1"}) {
        EXPECT_TRUE(QUExcelExporter::encodingNote().contains(QString::fromLatin1(word))) << word;
    }
}

TEST_F(ExportJudges, CsvReadersReadEveryDelimitedTitle)
{
    // The same delimiter in three notations: the value of the preference, the character for
    // Python, and the character code for LibreOffice's filter, 9 for a tab and 44 for a comma. A
    // new case needs all three.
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
        // Python checks both files in this loop, before the test can be skipped for want of
        // LibreOffice.
        EXPECT_EQ(readCsvColumn(file, QString::fromLatin1(c.pythonDelimiter)), nastyTitles());
        files.append(file);
    }
    if (!haveProgram(QStringLiteral("soffice")))
        GTEST_SKIP() << "LibreOffice (soffice) is not installed";
    // LibreOffice with the delimiter of each file: tab for the first.
    for (qsizetype i = 0; i < files.size(); ++i) {
        const QString infilter = QStringLiteral("--infilter=Text - txt - csv (StarCalc):%1,34,76,1")
                                     .arg(QString::fromLatin1(cases[i].libreOfficeSeparator));
        // The converted file is named after the copy, so lo0.txt gives lo0.csv. The index serves
        // both files and cases, which works because the first loop appends one file for each case
        // in order.
        const QString copy = path(QStringLiteral("lo%1.txt").arg(i));
        QFile::copy(files.at(i), copy);
        // Two filters are at work: the input filter reads with the delimiter of this file, while
        // the output has commas in both cases. That is why readCsvColumn gets no delimiter below.
        convertWithLibreOffice(home.path(), QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76,1"), {copy},
                               {infilter});
        EXPECT_EQ(readCsvColumn(path(QStringLiteral("lo%1.csv").arg(i))), nastyTitles()) << i;
    }
}

namespace {

// Values a spreadsheet would run as formulas.
const QStringList& formulaTitles()
{
    // Each begins with a sign that can start a formula, with two special ones: a tab in front of
    // the equals sign, and a title that has an apostrophe of its own. The last must come out with
    // a second apostrophe, as ''=quoted, so that taking one off gives back the title.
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
    // The name sets the extension as well as the delimiter: tabs go into a .txt file and commas
    // into a .csv file, which is how Gnumeric gets to see them.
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
        // Both copies end in .txt, whatever the export was called, and the delimiter is given by
        // the input filter.
        QFile::copy(file, copy);
        convertWithLibreOffice(home.path(), QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76,1"), {copy},
                               {QStringLiteral("--infilter=Text - txt - csv (StarCalc):%1,34,76,1")
                                    .arg(QString::fromLatin1(c.separator))});
        // (The items go out by creation date, which the two lists share.)
        QStringList shown = readCsvColumn(path(QStringLiteral("lo-") + base + QStringLiteral(".csv")));
        QStringList expected;
        // The guard is a single apostrophe in front: =1+1 is expected as '=1+1, while a nasty
        // title is expected unchanged. A guard put on too many values fails here just as a missing
        // one does.
        for (const QString& title : all)
            expected.append(formulaTitles().contains(title) ? u'\'' + title : title);
        // Sorting both lists takes the order out of the comparison but keeps the count, so a lost
        // or doubled title still fails.
        expected.sort();
        shown.sort();
        EXPECT_EQ(shown, expected);

        if (!haveProgram(QStringLiteral("ssconvert")))
            GTEST_SKIP() << "Gnumeric (ssconvert) is not installed";
        // Gnumeric takes the apostrophe as the mark of text and drops it.
        const QString gnumeric = path(QStringLiteral("gnumeric-") + base + QStringLiteral(".csv"));
        // The import type is named so that Gnumeric reads both files with its importer for comma-
        // or tab-separated text, instead of choosing one by itself.
        const testsupport::ProcessResult converted =
            run(QStringLiteral("ssconvert"), {QStringLiteral("--import-type=Gnumeric_stf:stf_csvtab"), file, gnumeric});
        ASSERT_EQ(converted.exitCode, 0) << converted.standardError.toStdString();
        shown = readCsvColumn(gnumeric);
        EXPECT_EQ(shown.size(), all.size());
        // Here the bare titles are looked for. Had Gnumeric calculated =1+1, the cell would hold 2
        // and the title would not be found. For ''=quoted, one apostrophe goes and '=quoted
        // remains.
        for (const QString& title : formulaTitles()) {
            EXPECT_TRUE(shown.contains(title)) << title.toStdString();
        }
    }
}

TEST_F(ExportJudges, DelimitedFilesReadBackThroughOurImporterAndTheCsvModule)
{
    // Titles that touch the custom delimiter "::". Left unquoted, "in::side" would split into two
    // fields and the record would have three, which the size check below reports. A colon at
    // either end could run together with a delimiter next to it, and the leading blank must
    // survive reading.
    const QStringList edges = {QStringLiteral("ends:"), QStringLiteral(":begins"), QStringLiteral(" lead"),
                               QStringLiteral("in::side")};
    addTitles(formulaTitles() + edges);
    const QStringList all = nastyTitles() + formulaTitles() + edges;
    // The spreadsheet flag says whether a formula-like title is expected with the apostrophe guard
    // in the raw file. It is set for tab and comma and not for the custom delimiter.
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
        // The string is stored in every pass, also when it is empty, so no custom delimiter is
        // left over from a pass before.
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
        // Checked before the reader is used, since it is null when the file could not be opened.
        ASSERT_TRUE(reader) << error.toString().toStdString();
        DelimitedTextReader::Record record;
        // The first record is the header. It is taken here so that the loop below sees data alone.
        // Its fields come as Publish Date and then Title, although the title was selected first,
        // and the loop relies on that order: index 0 is the date and index 1 the title.
        ASSERT_TRUE(reader->nextRecord(&record));
        ASSERT_EQ(record.fields, (QStringList{QStringLiteral("Publish Date"), QStringLiteral("Title")}));
        QStringList titles;
        while (reader->nextRecord(&record)) {
            ASSERT_EQ(record.fields.size(), 2) << record.line;
            titles.append(record.fields.at(1));
            // QDateTime compares moments, so the importer may return the date in any zone as long
            // as it is noon UTC on 1 June 2008.
            EXPECT_EQ(FlatFileRecordConverter::dateValue(record.fields.at(0)),
                      QDateTime(QDate(2008, 6, 1), QTime(12, 0), QTimeZone::utc()))
                << record.fields.at(0).toStdString();
        }
        // (The items go out by creation date, which the two lists share.)
        QStringList sorted = all;
        sorted.sort();
        titles.sort();
        // Here the formula-like titles are expected without an apostrophe: the importer has to
        // take off the guard that the exporter put on. The comparison with Python's view further
        // down expects it to be there.
        EXPECT_EQ(titles, sorted);
        // Looked at after the loop, when the records have all been read and every complaint has
        // been collected.
        EXPECT_TRUE(reader->problems().isEmpty()) << reader->problems().report().toStdString();

        // The csv module sees the guard a spreadsheet sees.
        QStringList expected;
        for (const QString& title : all)
            expected.append(c.spreadsheet && formulaTitles().contains(title) ? u'\'' + title : title);
        expected.sort();
        // The column is found by its name because its position changes: with ":" as the delimiter,
        // the header "Publish Date::Title" reads as three columns, an empty one in the middle, and
        // the title is the third.
        QStringList read = readCsvColumn(file, c.pythonDelimiter, QStringLiteral("utf-8"), QStringLiteral("Title"));
        read.sort();
        EXPECT_EQ(read, expected);
    }
}

// Three readers judge the same file: xmllint checks it against the schema, a property-list reader
// gets the titles back, and plistutil has to understand the file well enough to turn it into
// another form.
TEST_F(ExportJudges, XmlReadersReadEveryTitle)
{
    QUXMLExporter exporter(&document);
    const QString file = exportTo(exporter, QStringLiteral("titles.xml"));

    // --noout keeps xmllint from printing the document, and --nonet keeps it from fetching
    // anything over the network, so the result depends on local files alone. The exit code is not
    // zero both for XML that is not well formed and for a document that breaks the schema.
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
    // The binary copy went through plistutil's parser and writer. Equal titles here mean that this
    // second reader took the XML in the same way.
    EXPECT_EQ(readPlistTitles(binary), nastyTitles());
}

TEST_F(ExportJudges, WordProcessorsShowEveryReference)
{
    QUBibliographyExporter exporter(&document);
    const QString file = exportTo(exporter, QStringLiteral("titles.rtf"));

    // unrtf is optional: without it the test goes on to LibreOffice. It is asked for the ASCII
    // titles alone, and LibreOffice below for all of them.
    if (haveProgram(QStringLiteral("unrtf"))) {
        const testsupport::ProcessResult text = run(QStringLiteral("unrtf"), {QStringLiteral("--text"), file});
        ASSERT_EQ(text.exitCode, 0) << text.standardError.toStdString();
        // unrtf sets a tab as blanks and breaks the line after it.
        const QString shown = QString::fromUtf8(text.standardOutput).simplified();
        // Both sides are simplified, so a run of blanks, tabs or line ends counts as a single
        // blank. The title has to appear in the same spelling otherwise.
        for (const QString& title : asciiTitles()) {
            EXPECT_TRUE(shown.contains(title.simplified())) << title.toStdString();
        }
    }
    if (!haveProgram(QStringLiteral("soffice")))
        GTEST_SKIP() << "LibreOffice (soffice) is not installed";
    convertWithLibreOffice(home.path(), QStringLiteral("txt:Text (encoded):UTF8"), {file});
    const QString shown = QString::fromUtf8(testsupport::readFile(path(QStringLiteral("titles.txt"))));
    // No style is chosen in this test, so the heading also pins MLA as the style that is used by
    // default.
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Quindle Library Bibliography (MLA Style)")))
        << shown.left(80).toStdString();
    for (const QString& title : nastyTitles()) {
        // The items have no publisher: its element and its comma are left out.
        EXPECT_TRUE(shown.contains(QStringLiteral("Author, Ann. ") + title + QStringLiteral(". 2008.")))
            << title.toStdString();
    }
}

TEST_F(ExportJudges, BibtexAndPybtexReadEveryEntry)
{
    // The accent preference takes two of its values in turn, and each has its own files, library0
    // and library2, so the output of one run can't be mistaken for the other's.
    for (const int accents : {0, 2}) {
        SCOPED_TRACE(accents);
        UserDefaults::standard().setInteger(QUBookendsExporterAccentEscapingPreferenceName, accents);
        QUBookendsExporter exporter(&document);
        const QString name = QStringLiteral("library%1").arg(accents);
        const QString file = exportTo(exporter, name + QStringLiteral(".bib"));

        const QStringList keys = citationKeys(file);
        // One entry is expected for each title. An entry that bibtex could not tell apart from its
        // neighbour, or one of an unexpected type, would already change this number.
        ASSERT_EQ(keys.size(), nastyTitles().size());

        if (haveProgram(QStringLiteral("bibtex"))) {
            const BibtexRun bibtex = runBibtex(home.path(), name);
            // bibtex closes its log with a line that counts the error messages, in the singular or
            // the plural, and this text is part of both. Warnings are not looked for here.
            EXPECT_FALSE(bibtex.log.contains(QStringLiteral("error message"))) << bibtex.log.toStdString();
            // The plain style writes \bibitem{key} without a label, so the search text is exact.
            // The closing brace keeps a key from being found inside a longer one.
            for (const QString& key : keys) {
                EXPECT_TRUE(bibtex.bibliography.contains(QStringLiteral("\\bibitem{") + key + u'}'))
                    << key.toStdString();
            }
        }

        // pybtex in strict mode refuses a file with a broken entry or a
        // key twice; the titles it can render come back as written.
        const QStringList titles = readPybtexTitles(file);
        ASSERT_EQ(titles.size(), nastyTitles().size());
        for (qsizetype i = 0; i < titles.size(); ++i) {
            const QString& title = nastyTitles().at(i);
            // Whether pybtex can give a title back unchanged depends on the characters in it and
            // on the way accents were escaped. For the others it is enough that the entry was
            // read, which the size check has shown.
            const bool renderable = pybtexRendersAsWritten(title, accents);
            // TeX reads a tab as a blank.
            if (renderable) {
                // replace works in place, so it is given a copy of the title and the shared list
                // stays as it is.
                EXPECT_EQ(titles.at(i).toStdString(), QString(title).replace(u'\t', u' ').toStdString()) << i;
            }
        }
    }
}

namespace {

// A library of people named with particles, in both orders, and of
// descriptions whose runs change their look.
class ExportPeopleAndLooks : public ExportFixture {
protected:
    // Gives every book a publisher and a year and moves the clock on by a minute, so the books
    // have distinct creation dates in the order of the calls. The caller still has to save.
    QUMedia* book(const QString& creators, const QString& title)
    {
        QUMedia* item = medium({{QStringLiteral("type"), QUBookMediumType},
                                {QStringLiteral("title"), title},
                                {QStringLiteral("creatorsCompositeString"), creators},
                                {QStringLiteral("publishersCompositeString"), QStringLiteral("Press")},
                                {QStringLiteral("publishDate"), QDateTime(QDate(2008, 6, 1), QTime(12, 0), Qt::UTC)},
                                {QUMediaCreationDateAttributeKey, created_}});
        created_ = created_.addSecs(60);
        return item;
    }

private:
    QDateTime created_{QDate(2020, 1, 1), QTime(12, 0), Qt::UTC};
};

// Most names come in two orders, as "Piet van Dam" and "van Dam, Piet". Some have no given name,
// once with the particle behind the comma, and the last entry names two persons. The strings are
// UTF-8, so they are turned into QString with fromUtf8; fromLatin1 would spoil "Carré".
const char* const particleNames[] = {
    "Anna van der Berg", "van der Berg, Anna", "van der Berg",  "Berg, van der",      "Piet van Dam",
    "van Dam, Piet",     "Ludwig von Mises",   "von Mises, Ludwig", "Maria de la Cruz", "de la Cruz, Maria",
    "Leonardo di Caprio", "di Caprio, Leonardo", "W. E. B. du Bois", "du Bois, W. E. B.", "John le Carré",
    "le Carré, John",    "Anna van der Berg and Berg, van der",
};

}  // namespace

// Both exporters split every creator into persons; particles, with or
// without the surname first, reach bibtex, pybtex and a word processor.
TEST_F(ExportPeopleAndLooks, ParticleNamesReachEveryReader)
{
    QStringList titles;
    for (const char* creators : particleNames) {
        // The title repeats the creators, so each book can be told from the others in the output.
        titles.append(QStringLiteral("Book by ") + QString::fromUtf8(creators));
        book(QString::fromUtf8(creators), titles.last());
    }
    save();

    QUBookendsExporter bibtexExporter(&document);
    const QString bib = exportTo(bibtexExporter, QStringLiteral("people.bib"));
    const QStringList keys = citationKeys(bib);
    ASSERT_EQ(keys.size(), titles.size());
    if (haveProgram(QStringLiteral("bibtex"))) {
        const BibtexRun bibtex = runBibtex(home.path(), QStringLiteral("people"));
        EXPECT_FALSE(bibtex.log.contains(QStringLiteral("error message"))) << bibtex.log.toStdString();
        // Warnings count as failures in this test. The books have author, title, publisher and
        // year, which is what the plain style asks of a book, so it has no empty field to complain
        // about.
        EXPECT_FALSE(bibtex.log.contains(QStringLiteral("Warning--"))) << bibtex.log.toStdString();
        for (const QString& key : keys) {
            EXPECT_TRUE(bibtex.bibliography.contains(QStringLiteral("\\bibitem{") + key + u'}')) << key.toStdString();
        }
    }
    // pybtex reads each author list as the persons the creators name.
    const QByteArray persons = python(QStringLiteral(R"(
import json, sys
import pybtex.errors
from pybtex.database import parse_file
pybtex.errors.set_strict_mode(True)
for key, entry in parse_file(sys.argv[1], 'bibtex').entries.items():
    print(json.dumps(str(len(entry.persons['author']))))
)"),
                                      {bib});
    // The persons are counted from the separator: "Anna van der Berg and Berg, van der" holds one
    // " and " and gives 2, the other entries give 1. A comma inside a name must not make a second
    // person. The numbers are strings because the script prints them as JSON strings.
    QStringList expectedCounts;
    for (const char* creators : particleNames)
        expectedCounts.append(QString::number(QString::fromUtf8(creators).count(QStringLiteral(" and ")) + 1));
    EXPECT_EQ(jsonLines(persons), expectedCounts);

    QUBibliographyExporter bibliography(&document);
    const QString rtf = exportTo(bibliography, QStringLiteral("people.rtf"));
    if (!haveProgram(QStringLiteral("soffice")))
        GTEST_SKIP() << "LibreOffice (soffice) is not installed";
    convertWithLibreOffice(home.path(), QStringLiteral("txt:Text (encoded):UTF8"), {rtf});
    const QString shown = QString::fromUtf8(testsupport::readFile(path(QStringLiteral("people.txt"))));
    // The style table is nested: style name, then part of the reference, then its settings. A key
    // that is not found gives an empty map rather than an error.
    const QVariantMap mla = QUBibliographyExporter::bibliographyStylesDictionary()
                                .value(QStringLiteral("MLA"))
                                .toMap()
                                .value(QUBibliographyExporterAuthorKey)
                                .toMap();
    for (qsizetype i = 0; i < titles.size(); ++i) {
        // The expected names come from formattedAuthors itself. What is checked is that this text
        // passes whole through the RTF file and LibreOffice, followed by title, publisher and
        // year; the exact form of an MLA name is not laid down here.
        const QString authors = QUBibliographyExporter::formattedAuthors(QString::fromUtf8(particleNames[i]), mla);
        EXPECT_TRUE(shown.contains(authors + u' ' + titles.at(i) + QStringLiteral(". Press, 2008.")))
            << authors.toStdString();
    }
}

// Each run of a description is set in its own look: a run that ends
// closes its group before the next opens, so no text takes the look of
// the run before it.
TEST_F(ExportPeopleAndLooks, DescriptionRunsKeepTheirLooks)
{
    enum : int { Plain = 0, B = 1, I = 2, U = 4 };
    struct Run {
        const char* text;
        int look;
    };
    struct Case {
        QList<Run> runs;
        // Each piece of text and the commands around it, as pybtex reads them.
        const char* looks;
    };
    // The expected texts are compared character for character with what Python's json.dumps
    // writes, so the blanks after commas matter. The commands stand in alphabetical order because
    // the script sorts them: emph, textbf, underbar.
    const Case cases[] = {
        {{{"A", B}, {"B", I}}, R"([["A", ["textbf"]], ["B", ["emph"]]])"},
        {{{"A", I}, {"B", B}}, R"([["A", ["emph"]], ["B", ["textbf"]]])"},
        {{{"A", B}, {"B", B | I}, {"C", I}}, R"([["A", ["textbf"]], ["B", ["emph", "textbf"]], ["C", ["emph"]]])"},
        {{{"A", U}, {"B", B}, {"C", Plain}}, R"([["A", ["underbar"]], ["B", ["textbf"]], ["C", []]])"},
        {{{"A", B | I | U}, {"B", I}, {"C", B | U}},
         R"([["A", ["emph", "textbf", "underbar"]], ["B", ["emph"]], ["C", ["textbf", "underbar"]]])"},
    };
    for (const Case& c : cases) {
        QTextDocument text;
        QTextCursor cursor(&text);
        for (const Run& run : c.runs) {
            QTextCharFormat format;
            // Weight, slant and underline are all set for each run, so nothing carries over from
            // the run before. For B | I, which is 3, the tests give 1, 2 and 0: bold and italic,
            // not underlined.
            format.setFontWeight(run.look & B ? QFont::Bold : QFont::Normal);
            format.setFontItalic(run.look & I);
            format.setFontUnderline(run.look & U);
            cursor.insertText(QString::fromLatin1(run.text), format);
        }
        // All the books share creator, title and year, so their order alone ties an entry to its
        // case. That order comes from the creation dates book() gives out.
        book(QStringLiteral("Ann Author"), QStringLiteral("Styled"))->setUserSynopsisAttributedString(&text);
    }
    save();
    QUBookendsExporter exporter(&document);
    const QString bib = exportTo(exporter, QStringLiteral("looks.bib"));
    if (haveProgram(QStringLiteral("bibtex"))) {
        const BibtexRun bibtex = runBibtex(home.path(), QStringLiteral("looks"));
        // This also covers the citation keys: from five books alike in author, title and year, two
        // equal keys would make bibtex report a repeated entry as an error.
        EXPECT_FALSE(bibtex.log.contains(QStringLiteral("error message"))) << bibtex.log.toStdString();
    }
    // pybtex's groups: a command applies to the braced group after it.
    const QByteArray looks = python(QStringLiteral(R"(
import json, re, sys
import pybtex.errors
from pybtex.database import parse_file
from pybtex.richtext import Text, String
pybtex.errors.set_strict_mode(True)
command = re.compile(r'\\([A-Za-z]+)\s*')
def walk(node, looks, out):
    pending = None
    for part in node.parts:
        if isinstance(part, String):
            value, pos = part.value, 0
            for m in command.finditer(value):
                if value[pos:m.start()]:
                    out.append([value[pos:m.start()], sorted(looks)])
                pending, pos = m.group(1), m.end()
            if value[pos:]:
                out.append([value[pos:], sorted(looks)])
                pending = None
        else:
            walk(part, looks | ({pending} if pending else set()), out)
            pending = None
    return out
for key, entry in parse_file(sys.argv[1], 'bibtex').entries.items():
    print(json.dumps(json.dumps(walk(Text.from_latex(entry.fields['abstract']), frozenset(), []))))
)"),
                                    {bib});
    // The script prints its list as JSON inside a JSON string, so jsonLines gives back the inner
    // text. For bold A and italic B it takes textbf as pending, gives it to the group with A,
    // clears it and does the same with emph for B. Had the first group stayed open, B would carry
    // both commands and the texts would differ.
    QStringList expected;
    for (const Case& c : cases)
        expected.append(QString::fromLatin1(c.looks));
    EXPECT_EQ(jsonLines(looks), expected);
}
