// Import and export as a user does them, through the real application's
// File menu, sheets, file choosers and progress panel, driven over the
// accessibility bus in a virtual display. The library is judged with the
// sqlite3 shell and the exported files by the programs that read them.

#include "AccessibleDesktop.h"
#include "ExportTestSupport.h"
#include "MainRoad.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace e2e;

const QString MediumTitles = QStringLiteral("SELECT t.title FROM AbstractManagedObject AS t "
                                            "JOIN Z_PRIMARYKEY AS k ON k.Z_ENT = t.Z_ENT "
                                            "WHERE k.Z_NAME = 'Medium'");

QString csvField(const QString& value)
{
    QString quoted = value;
    quoted.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

// A file of `rows` books titled by `title`, with a header row.
bool writeBooks(const QString& path, qsizetype rows, const std::function<QString(qsizetype)>& title)
{
    QByteArray csv = "Title,Author\n";
    csv.reserve(rows * 32);
    for (qsizetype row = 0; row < rows; ++row)
        csv += (csvField(title(row)) + QStringLiteral(",Ann Author\n")).toUtf8();
    return testsupport::writeFile(path, csv);
}

QStringList sorted(QStringList values)
{
    values.sort();
    return values;
}

// Every title of the library, in order. A title with a line end inside
// would come apart; none of these has one.
QStringList storedTitles(MainRoad& road)
{
    return sorted(road.query(MediumTitles));
}

// What LibreOffice wrote as HTML: the column named `header` of a table's
// rows after the first, or with no header all its text as one line, runs
// of blanks as one.
QStringList readHtml(const QString& file, const QString& header)
{
    static const QString script = QStringLiteral(R"(
import html.parser, json, sys

class Reader(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.rows, self.cell, self.text = [], None, []

    def handle_starttag(self, tag, attrs):
        if tag == 'tr':
            self.rows.append([])
        elif tag == 'td' and self.rows:
            self.cell = []
        elif tag == 'br' and self.cell is not None:
            self.cell.append('\n')

    def handle_endtag(self, tag):
        if tag == 'td' and self.cell is not None:
            self.rows[-1].append(''.join(self.cell))
            self.cell = None

    def handle_data(self, data):
        self.text.append(data)
        if self.cell is not None:
            self.cell.append(data)

reader = Reader()
with open(sys.argv[1], encoding='utf-8') as f:
    reader.feed(f.read())
if sys.argv[2]:
    column = reader.rows[0].index(sys.argv[2])
    for row in reader.rows[1:]:
        print(json.dumps(row[column] if len(row) > column else ''))
else:
    print(json.dumps(' '.join(''.join(reader.text).split())))
)");
    return exporttest::jsonLines(exporttest::python(script, {file, header}));
}

using AccessibleImportExport = AccessibleDesktopTest;

}  // namespace

TEST_F(AccessibleImportExport, ATextFileComesInAndACancelledOneIsDiscarded)
{
    const QString folder = road.temporaryFolder();
    const QString rows = folder + QStringLiteral("/Ten Thousand Books.csv");
    ASSERT_TRUE(writeBooks(rows, 10000, [](qsizetype row) { return QStringLiteral("Book %1").arg(row); }));
    // Long enough that Cancel comes while it runs.
    const QString many = folder + QStringLiteral("/Many Books.csv");
    ASSERT_TRUE(writeBooks(many, 300000, [](qsizetype row) { return QStringLiteral("Many %1").arg(row); }));
    ASSERT_NO_FATAL_FAILURE(road.launch());

    ASSERT_NO_FATAL_FAILURE(drive({QStringLiteral("import"), rows}));
    ASSERT_TRUE(road.waitForItemCount(10000)) << road.itemCount();
    QStringList expected;
    for (int row = 0; row < 10000; ++row)
        expected.append(QStringLiteral("Book %1").arg(row));
    EXPECT_EQ(storedTitles(road), sorted(expected));

    ASSERT_NO_FATAL_FAILURE(drive({QStringLiteral("import-cancel"), many}));
    ASSERT_NO_FATAL_FAILURE(quit());
    EXPECT_EQ(road.itemCount(), 10000);
    EXPECT_TRUE(road.itemsTitled(QStringLiteral("Many 0")).isEmpty());
    EXPECT_EQ(road.query(QStringLiteral("PRAGMA integrity_check;")), QStringList{QStringLiteral("ok")});
}

TEST_F(AccessibleImportExport, EveryWriterAndTheOlderVersionsFolderKeepTheTitles)
{
    using namespace exporttest;
    for (const char* judge : {"soffice", "xmllint"})
        ASSERT_TRUE(testsupport::haveProgram(QString::fromLatin1(judge)))
            << "missing " << judge << " (scripts/setup installs it)";
    const QString folder = road.temporaryFolder() + QStringLiteral("/exports");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString source = folder + QStringLiteral("/Nasty Titles.csv");
    ASSERT_TRUE(writeBooks(source, nastyTitles().size(), [](qsizetype row) { return nastyTitles().at(row); }));
    struct Pane {
        const char* name;
        const char* file;
    };
    const Pane panes[] = {{"XML", "library.xml"},
                          {"Bibliography", "bibliography.rtf"},
                          {"BibTeX (Bookends)", "library.bib"},
                          {"Delimited Text", "library.txt"},
                          {"Excel", "spreadsheet.slk"}};
    const auto exported = [&folder](const char* file) { return folder + u'/' + QString::fromLatin1(file); };
    const QString older = road.temporaryFolder() + QStringLiteral("/older");
    ASSERT_TRUE(QDir().mkpath(older));

    // The field exporters write the fields ticked until a user chooses,
    // the title among them.
    ASSERT_NO_FATAL_FAILURE(road.launch());
    ASSERT_NO_FATAL_FAILURE(drive({QStringLiteral("import"), source}));
    ASSERT_TRUE(road.waitForItemCount(int(nastyTitles().size()))) << road.itemCount();
    EXPECT_EQ(storedTitles(road), sorted(nastyTitles()));
    QStringList steps;
    for (const Pane& pane : panes)
        steps << QStringLiteral("export") << QString::fromUtf8(pane.name) << exported(pane.file);
    steps << QStringLiteral("export-library") << older;
    ASSERT_NO_FATAL_FAILURE(drive(steps));
    ASSERT_NO_FATAL_FAILURE(quit());

    // Each file was opened with the desktop's application for its type, or
    // shown in its folder.
    const QString opened = QString::fromUtf8(testsupport::readFile(AccessibleDesktop::openersLog(road)));
    for (const Pane& pane : panes) {
        EXPECT_TRUE(opened.contains(QStringLiteral("xdg-open ") + exported(pane.file))
                    || opened.contains(QStringLiteral("xdg-open ") + folder + u'\n'))
            << pane.name << "\n"
            << opened.toStdString();
    }

    // The files' order is the order the items were made in, which one
    // import does not settle: the judges' titles are compared sorted.
    const QStringList expected = sorted(nastyTitles());
    const testsupport::ProcessResult valid =
        testsupport::run(QStringLiteral("xmllint"),
                         {QStringLiteral("--noout"), QStringLiteral("--nonet"), QStringLiteral("--relaxng"),
                          QStringLiteral(QL_EXPORT_SCHEMA), exported("library.xml")});
    EXPECT_EQ(valid.exitCode, 0) << valid.standardError.toStdString();
    EXPECT_EQ(sorted(readPlistTitles(exported("library.xml"))), expected);
    EXPECT_EQ(sorted(readCsvColumn(exported("library.txt"), QStringLiteral("\t"), QStringLiteral("utf-8"),
                                   QStringLiteral("Title"))),
              expected);
    const QStringList bibtex = readPybtexTitles(exported("library.bib"));
    QStringList renderable;
    for (const QString& title : nastyTitles()) {
        // TeX reads a tab as a blank.
        if (pybtexRendersAsWritten(title, 0))
            renderable.append(QString(title).replace(u'\t', u' '));
    }
    EXPECT_EQ(bibtex.size(), nastyTitles().size());
    for (const QString& title : std::as_const(renderable))
        EXPECT_TRUE(bibtex.contains(title)) << title.toStdString();

    // One LibreOffice start reads the spreadsheet and the bibliography.
    ASSERT_NO_FATAL_FAILURE(convertWithLibreOffice(folder, QStringLiteral("html"),
                                                   {exported("spreadsheet.slk"), exported("bibliography.rtf")}));
    QStringList cells;
    for (const QString& title : nastyTitles())
        cells.append(cellTitle(title));
    EXPECT_EQ(sorted(readHtml(exported("spreadsheet.html"), QStringLiteral("Title"))), sorted(cells));
    const QStringList shown = readHtml(exported("bibliography.html"), {});
    ASSERT_EQ(shown.size(), 1);
    for (const QString& title : nastyTitles())
        EXPECT_TRUE(shown.first().contains(title.simplified())) << title.toStdString();

    // The older version's folder, where its import looks, gives a new
    // library the same titles.
    MainRoad fresh;
    const QString dataHome = fresh.environment().value(QStringLiteral("XDG_DATA_HOME"));
    ASSERT_TRUE(
        QDir().rename(older + QStringLiteral("/Quindle Library"), dataHome + QStringLiteral("/Quindle Library")));
    ASSERT_NO_FATAL_FAILURE(fresh.launch());
    ASSERT_TRUE(fresh.waitForItemCount(int(nastyTitles().size()))) << fresh.itemCount();
    ASSERT_TRUE(fresh.signalAndWait(SIGTERM));
    EXPECT_EQ(storedTitles(fresh), expected);
}
