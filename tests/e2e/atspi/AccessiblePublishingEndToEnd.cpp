// Publishing as a screen reader user does it, in the real application on
// a virtual display: File ▸ Publishing Settings…, the Folder publisher with
// a folder from its chooser, Selected Shelves with two of three shelves
// ticked, the second template, Publish; the progress panel comes and goes,
// html5lib and linkchecker judge the folder, the private item is nowhere
// (its dump read by Debian's python), and Visit Published Website hands the
// index page to the desktop's opener.

#include "AccessibleDesktop.h"
#include "ExportTestSupport.h"
#include "MainRoad.h"
#include "QUReadOnlySharedLibraryFormat.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

using namespace e2e;

using AccessiblePublishing = AccessibleDesktopTest;

const QString PrivateTitle = QStringLiteral("Privatebookhiddenfromall");

// What html5lib makes of a page: its parse errors and the text of its
// items' titles.
struct Judged {
    QStringList errors;
    QStringList titles;
};

Judged judgePage(const QString& page)
{
    const testsupport::ProcessResult judged = testsupport::run(
        testsupport::debianPython(), {testsupport::sourcePath(QStringLiteral("tests/publishing/html5_judge.py")), page});
    EXPECT_EQ(judged.exitCode, 0) << judged.standardError.toStdString();
    const QJsonObject read = QJsonDocument::fromJson(judged.standardOutput).object();
    Judged result;
    for (const QJsonValue& error : read.value(QStringLiteral("errors")).toArray())
        result.errors.append(error.toString());
    for (const QJsonValue& title : read.value(QStringLiteral("titles")).toArray())
        result.titles.append(title.toString().simplified());
    return result;
}

}  // namespace

TEST_F(AccessiblePublishing, TwoShelvesPublishedToAFolderWithTheSecondTemplateAndVisited)
{
    ASSERT_TRUE(testsupport::haveProgram(QStringLiteral("xdotool"))) << "missing xdotool (scripts/setup installs it)";
    // The library the user starts from: books with nasty titles, the
    // title a placeholder would take, and plain ones, on three shelves.
    QStringList titles = exporttest::nastyTitles();
    titles << QStringLiteral("A $shelfName and $totalItems trap") << QStringLiteral("Dash -- <b>bold</b> & more");
    while (titles.size() < 90)
        titles.append(QStringLiteral("Plain book %1").arg(titles.size()));
    const QString source = road.temporaryFolder() + QStringLiteral("/Books.csv");
    QByteArray csv = "Title,Author\n";
    for (const QString& title : std::as_const(titles))
        csv += (u'"' + QString(title).replace(u'"', QStringLiteral("\"\"")) + QStringLiteral("\",Ann Author\n")).toUtf8();
    ASSERT_TRUE(testsupport::writeFile(source, csv));
    const QString destination = road.temporaryFolder() + QStringLiteral("/Web Site");
    ASSERT_TRUE(QDir().mkpath(destination));
    const QString site = destination + QStringLiteral("/quindlelibrary");

    ASSERT_NO_FATAL_FAILURE(road.launch());
    ASSERT_NO_FATAL_FAILURE(drive({QStringLiteral("import"), source}));
    QDeadlineTimer imported(StepTimeoutMs);
    while (road.itemCount() != titles.size() && !imported.hasExpired())
        QThread::msleep(250);
    ASSERT_EQ(road.itemCount(), titles.size());
    const testsupport::ProcessResult books =
        road.call(DocumentPath, QStringLiteral("org.freedesktop.DBus.Properties.Get"),
                  {DocumentInterface, QStringLiteral("books")});
    ASSERT_EQ(books.exitCode, 0) << books.standardError.toStdString();
    const QStringList items = objectPaths(books.standardOutput);
    ASSERT_EQ(items.size(), titles.size());
    // Each shelf a third of the books; one book of the first is private.
    const QStringList shelves{QStringLiteral("Fiction & \"Friends\""), QStringLiteral("Poetry -- <old>"),
                              QStringLiteral("Left Out")};
    QHash<QString, QStringList> titlesOnShelf;
    for (qsizetype s = 0; s < shelves.size(); ++s) {
        const testsupport::ProcessResult made = road.call(
            DocumentPath, DocumentInterface + QStringLiteral(".Make"),
            {QStringLiteral("user shelf"), QStringLiteral("/"), QStringLiteral("/"),
             QStringLiteral("{'name': <%1>}").arg(variantText(shelves.at(s)))});
        ASSERT_EQ(made.exitCode, 0) << made.standardError.toStdString();
        const QStringList shelf = objectPaths(made.standardOutput);
        ASSERT_EQ(shelf.size(), 1);
        QStringList members;
        for (qsizetype i = s; i < items.size(); i += shelves.size())
            members.append(u'\'' + items.at(i) + u'\'');
        const testsupport::ProcessResult added =
            road.call(DocumentPath, DocumentInterface + QStringLiteral(".Add"),
                      {u'[' + members.join(u',') + u']', shelf.first()});
        ASSERT_EQ(added.exitCode, 0) << added.standardError.toStdString();
    }
    // Each item's title as the library file holds it, by the number that
    // ends its path.
    QHash<QString, QString> titleOf;
    for (const QString& row : road.query(QStringLiteral(
             "SELECT t.Z_PK || ' ' || hex(CAST(t.title AS BLOB)) FROM AbstractManagedObject AS t "
             "JOIN Z_PRIMARYKEY AS k ON k.Z_ENT = t.Z_ENT WHERE k.Z_NAME = 'Medium'")))
        titleOf.insert(DocumentPath + QStringLiteral("/Medium/p") + row.section(u' ', 0, 0),
                       QString::fromUtf8(QByteArray::fromHex(row.section(u' ', 1).toLatin1())));
    for (const QString& item : items)
        ASSERT_TRUE(titleOf.contains(item)) << item.toStdString();
    const QString objectInterface = QStringLiteral("com.brightkettle.QuindleLibrary2.Object");
    const QString secret = items.at(0);
    for (const auto& [key, value] : {std::pair{QStringLiteral("title"), QStringLiteral("<'%1'>").arg(PrivateTitle)},
                                     std::pair{QStringLiteral("privateCollection"), QStringLiteral("<true>")}}) {
        const testsupport::ProcessResult set = road.call(
            secret, QStringLiteral("org.freedesktop.DBus.Properties.Set"), {objectInterface, key, value});
        ASSERT_EQ(set.exitCode, 0) << set.standardError.toStdString();
    }

    QString said;
    ASSERT_NO_FATAL_FAILURE(drive({QStringLiteral("publish"), destination, QStringLiteral("Detailed List"),
                                   shelves.at(0), shelves.at(1)},
                                  &said));
    EXPECT_TRUE(said.contains(QStringLiteral("panel: Publishing"))) << said.toStdString();
    ASSERT_TRUE(QFileInfo::exists(site + QStringLiteral("/index.html")));
    ASSERT_NO_FATAL_FAILURE(drive({QStringLiteral("visit")}));
    QDeadlineTimer deadline(StepTimeoutMs);
    const QByteArray visited = "xdg-open " + QUrl::fromLocalFile(site + QStringLiteral("/index.html")).toEncoded();
    while (!testsupport::readFile(AccessibleDesktop::openersLog(road)).contains(visited) && !deadline.hasExpired())
        QThread::msleep(250);
    EXPECT_TRUE(testsupport::readFile(AccessibleDesktop::openersLog(road)).contains(visited))
        << testsupport::readFile(AccessibleDesktop::openersLog(road)).toStdString();
    ASSERT_NO_FATAL_FAILURE(quit());

    // Every page parses as a browser reads it; each book of the two
    // shelves is shown once on its shelf's pages, the third shelf's and the
    // private book nowhere.
    QStringList shown;
    for (const QString& page : QDir(site).entryList({QStringLiteral("*.html")}, QDir::Files)) {
        const Judged judged = judgePage(QDir(site).filePath(page));
        EXPECT_TRUE(judged.errors.isEmpty()) << page.toStdString() << ": " << judged.errors.join(u'\n').toStdString();
        shown += judged.titles;
    }
    for (qsizetype i = 1; i < items.size(); ++i) {
        const QString title =
            QString(titleOf.value(items.at(i))).replace(QStringLiteral("--"), QString(QChar(0x2014))).simplified();
        SCOPED_TRACE(title.toStdString());
        EXPECT_EQ(shown.count(title), i % shelves.size() == 2 ? 0 : 1);
    }
    EXPECT_FALSE(shown.contains(PrivateTitle));
    QDirIterator files(site, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString file = files.next();
        EXPECT_FALSE(testsupport::readFile(file).contains(PrivateTitle.toUtf8())) << file.toStdString();
    }
    const testsupport::ProcessResult dump =
        testsupport::run(testsupport::debianPython(),
                         {testsupport::sourcePath(QStringLiteral("tests/publishing/read_shared_library.py")),
                          site + u'/' + QUReadOnlySharedLibraryFormat::dumpFileName(),
                          site + u'/' + QUReadOnlySharedLibraryFormat::controlFileName(),
                          QStringLiteral("--grep"), PrivateTitle});
    ASSERT_EQ(dump.exitCode, 0) << dump.standardError.toStdString();
    EXPECT_FALSE(QJsonDocument::fromJson(dump.standardOutput)
                     .object()
                     .value(QStringLiteral("found"))
                     .toObject()
                     .value(PrivateTitle)
                     .toBool());

    // linkchecker, offline: no broken link or picture. Run as root, it
    // reads as nobody in root's group.
    for (QString folder = destination; folder.startsWith(road.homeFolder()); folder = QFileInfo(folder).path())
        QFile::setPermissions(folder, QFile::permissions(folder) | QFile::ReadGroup | QFile::ExeGroup
                                          | QFile::ReadOther | QFile::ExeOther);
    const testsupport::ProcessResult links = testsupport::run(
        QStringLiteral("linkchecker"),
        {QStringLiteral("--no-status"), QStringLiteral("--no-warnings"), QStringLiteral("--recursion-level=-1"),
         QStringLiteral("--threads=2"), QUrl::fromLocalFile(site + QStringLiteral("/index.html")).toString()},
        {}, 300000);
    EXPECT_EQ(links.exitCode, 0) << links.standardOutput.toStdString() << links.standardError.toStdString();
}
