/*
 * Sets up a small library for the export cases and reads exported files back with programs
 * independent of the exporters. SetUp builds the coordinator, its SQLite store and then the
 * context that the document points to; TearDown undoes this in reverse. A case adds items, saves
 * them and calls exportTo, which reads through the coordinator, so unsaved items are not there for
 * it. The Python readers print one JSON string per line and jsonLines turns these back into
 * titles, which keeps tabs, quotes and foreign scripts intact on the way.
 */
#include "ExportTestSupport.h"

#include "Error.h"
#include "LibraryModel.h"
#include "PersistentStore.h"
#include "Progress.h"
#include "QUDelimitedTextExporter.h"
#include "QUExcelExporter.h"
#include "UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTimeZone>
#include <QUrl>

namespace exporttest {

// Each title holds something that a format may have to escape, cut or encode: doubled quotes,
// delimiters, a tab, TeX characters, several scripts, emoji that take two QChars each, and one
// text of 5 + 295 = 300 characters. Built once and returned by reference.
const QStringList& nastyTitles()
{
    static const QStringList titles = {
        QStringLiteral("He said \"hello\" and \"\"left\"\""),
        QStringLiteral("Semi;colons;;everywhere;"),
        QStringLiteral("Commas, and more, commas"),
        QStringLiteral("Tab\tinside"),
        QStringLiteral("{Braces} and }unbalanced{ ones"),
        QStringLiteral("Back\\slash \\textbf{not a command}"),
        QStringLiteral("Specials & $ % # _ ~ ^ @ all"),
        QStringLiteral("Crème brûlée à la façon de Zoë"),
        QStringLiteral("Ελληνικά γράμματα"),
        QStringLiteral("العربية للمبتدئين"),
        QStringLiteral("日本語の本と中文书"),
        QStringLiteral("Emoji 📚🎉 titles"),
        QStringLiteral("Long ") + QString(295, u'x'),
    };
    return titles;
}

QStringList asciiTitles()
{
    QStringList result;
    for (const QString& title : nastyTitles()) {
        bool ascii = true;
        // Both halves of a surrogate pair lie far above 0x80, so titles with emoji drop out along
        // with the accented ones.
        for (const QChar c : title)
            ascii = ascii && c.unicode() < 0x80;
        if (ascii)
            result.append(title);
    }
    return result;
}

void ExportFixture::SetUp()
{
    // Comes first, so that no preference left by an earlier case has a say in this one.
    UserDefaults::resetStandard();
    // The cases tick the fields they export, starting from none.
    for (const QString& key :
         {QUExcelExporterSelectedFieldsPreferenceName, QUDelimitedTextExporterSelectedFieldsPreferenceName})
        UserDefaults::standard().setValue(key, QStringList());
    // The context takes a plain pointer to the coordinator, so the coordinator has to exist before
    // it and outlive it.
    coordinator = std::make_unique<QUPersistentStoreCoordinator>(QULibraryManagedObjectContext::managedObjectModel());
    Error error;
    ASSERT_TRUE(coordinator->addPersistentStore(PersistentStore::Type::Sqlite,
                                                home.filePath(QStringLiteral("Library.quindleLibrary2")), {}, &error))
        << error.toString().toStdString();
    context = std::make_unique<QULibraryManagedObjectContext>(&document, coordinator.get());
    document.context = context.get();
}

void ExportFixture::TearDown()
{
    // The document only borrows the context, so its pointer is cleared before the object goes. The
    // context is then destroyed ahead of the coordinator it points to.
    document.context = nullptr;
    context.reset();
    coordinator.reset();
    UserDefaults::resetStandard();
}

QUMedia* ExportFixture::medium(const QVariantMap& values)
{
    // The new item stays a pending change until save is called. An object of another class fails
    // the expectation and gives null.
    auto* object = dynamic_cast<QUMedia*>(context->insertNewObject(QUMediumEntityName));
    EXPECT_NE(object, nullptr);
    if (object)
        object->setValuesForKeys(values);
    return object;
}

void ExportFixture::addTitles(const QStringList& titles)
{
    // Items get 12:00, 12:01, 12:02 and so on. A second call starts at 12:00 again, so its items
    // tie with those of the first call and do not simply follow them.
    QDateTime created(QDate(2020, 1, 1), QTime(12, 0), Qt::UTC);
    for (const QString& title : titles) {
        medium({{QStringLiteral("type"), QUBookMediumType},
                {QStringLiteral("title"), title},
                {QStringLiteral("creatorsCompositeString"), QStringLiteral("Ann Author")},
                {QStringLiteral("publishDate"), QDateTime(QDate(2008, 6, 1), QTime(12, 0), Qt::UTC)},
                {QUMediaCreationDateAttributeKey, created}});
        // The export's order is the order of creation.
        created = created.addSecs(60);
    }
    save();
}

void ExportFixture::save()
{
    // An ASSERT leaves only this function. The failure is recorded, but the calling case goes on.
    ASSERT_TRUE(context->processPendingChangesAndSave());
}

QString ExportFixture::exportTo(QUExporter& exporter, const QString& fileName)
{
    const QString target = path(fileName);
    // Has to come before mediaToExport and writeFile, as it readies the exporter for both.
    exporter.prepareExport();
    Error error;
    const std::shared_ptr<Progress> progress = Progress::create();
    EXPECT_TRUE(exporter.writeFile(target, exporter.mediaToExport(), coordinator.get(), progress.get(), &error))
        << error.toString().toStdString();
    return target;
}

QByteArray python(const QString& script, const QStringList& arguments)
{
    const testsupport::ProcessResult result =
        testsupport::run(testsupport::debianPython(), QStringList{QStringLiteral("-c"), script} + arguments);
    // A failing script marks the case as failed, and whatever it printed is still returned.
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    return result.standardOutput;
}

QStringList jsonLines(const QByteArray& output)
{
    QStringList values;
    for (const QByteArray& line : output.split('\n')) {
        // Skips the piece after the last newline. An empty title is not lost by this, since it is
        // printed as two quotes.
        if (line.isEmpty())
            continue;
        // The brackets turn the bare string into an array of one, a form QJsonDocument reads as a
        // whole document.
        const QJsonDocument document = QJsonDocument::fromJson("[" + line + "]");
        values.append(document.array().at(0).toString());
    }
    return values;
}

QStringList readCsvColumn(const QString& file, const QString& delimiter, const QString& encoding, const QString& header)
{
    // The column is looked up by its name in the header row; an empty name means the first column.
    // An unknown name raises an error in Python and so fails the case. A row that is too short
    // gives an empty title instead of shifting the rest. Opening with newline='' leaves line ends
    // inside quoted cells to the csv reader.
    static const QString script = QStringLiteral(R"(
import csv, json, sys
with open(sys.argv[1], newline='', encoding=sys.argv[3]) as f:
    rows = list(csv.reader(f, delimiter=sys.argv[2]))
column = rows[0].index(sys.argv[4]) if rows and sys.argv[4] else 0
for row in rows[1:]:
    print(json.dumps(row[column] if len(row) > column else ''))
)");
    return jsonLines(python(script, {file, delimiter, encoding, header}));
}

QStringList readPlistTitles(const QString& file)
{
    static const QString script = QStringLiteral(R"(
import json, plistlib, sys
with open(sys.argv[1], 'rb') as f:
    items = plistlib.load(f)
for item in items:
    print(json.dumps(item['title']))
)");
    return jsonLines(python(script, {file}));
}

QStringList readPybtexTitles(const QString& file)
{
    // Strict mode turns what pybtex would only warn about into an error, so a sloppy file fails
    // here. Rendering the parsed LaTeX as text undoes the escapes, so the result can be compared
    // with the original titles.
    static const QString script = QStringLiteral(R"(
import json, sys
import pybtex.errors
from pybtex.database import parse_file
from pybtex.richtext import Text
pybtex.errors.set_strict_mode(True)
data = parse_file(sys.argv[1], 'bibtex')
for key, entry in data.entries.items():
    print(json.dumps(Text.from_latex(entry.fields['title']).render_as('text')))
)");
    return jsonLines(python(script, {file}));
}

bool pybtexRendersAsWritten(const QString& title, int accentEscaping)
{
    // A title with one of these characters is ruled out at once. With accentEscaping other than 0,
    // just the ASCII titles and the one beginning with Crème remain.
    static const QRegularExpression reserved(QStringLiteral("[{}\\\\~^&$%#_]"));
    return !title.contains(reserved)
        && (accentEscaping == 0 || asciiTitles().contains(title) || title.startsWith(QStringLiteral("Crème")));
}

QString cellTitle(const QString& title)
{
    // A title of exactly the maximum length stays whole. A longer one is cut to CutCellLength
    // characters and gets the five characters "(...)" behind it.
    return title.size() > QUExcelExporter::MaximumCellLength
        ? title.left(QUExcelExporter::CutCellLength) + QStringLiteral("(...)")
        : title;
}

void convertWithLibreOffice(const QString& outdir, const QString& target, const QStringList& files,
                            const QStringList& extra)
{
    // A profile of its own under outdir keeps the conversion apart from the user's settings and
    // from a LibreOffice that is already running.
    const QString profile = QUrl::fromLocalFile(outdir + QStringLiteral("/lo-profile")).toString();
    const testsupport::ProcessResult result = testsupport::run(
        QStringLiteral("soffice"),
        QStringList{QStringLiteral("--headless"), QStringLiteral("-env:UserInstallation=") + profile} + extra
            + QStringList{QStringLiteral("--convert-to"), target, QStringLiteral("--outdir"), outdir} + files,
        {}, 240000);
    // The exit code is all that is checked here, so callers still have to look in outdir for the
    // converted files.
    ASSERT_EQ(result.exitCode, 0) << result.standardError.toStdString();
}

}  // namespace exporttest
