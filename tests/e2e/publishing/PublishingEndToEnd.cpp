// Publishing as a user does it: File ▸ "Publishing Settings…", the Folder
// publisher with a folder typed in, two ticked shelves and the second
// template, Publish; the progress panel comes and goes, the folder passes
// linkchecker and html5lib, and "Visit Published Website" hands the index
// page to the desktop's opener.

#include "InProcessApplication.h"
#include "LibraryDocument.h"
#include "LibraryWindow.h"
#include "MainRoad.h"
#include "PublishingDriving.h"
#include "QULibraryManagedObject.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "QUPublishingTemplate.h"
#include "QUShelf.h"
#include "QUYourShelf.h"
#include "WindowDriving.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

using namespace e2e;

// Copies a folder with everything in it.
bool copyFolder(const QString& from, const QString& to)
{
    // mkpath creates missing parents and also succeeds on a folder that already exists.
    // QFile::copy never overwrites, though, so a file of the same name in the target makes the
    // whole copy return false.
    if (!QDir().mkpath(to))
        return false;
    const QDir source(from);
    // Without NoDotAndDotDot the recursion would enter the folder itself and its parent.
    for (const QFileInfo& entry : source.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        const QString target = to + u'/' + entry.fileName();
        // Both branches are negated, so a true condition means this entry failed. The copy stops
        // there and leaves behind what was already copied.
        if (entry.isDir() ? !copyFolder(entry.filePath(), target) : !QFile::copy(entry.filePath(), target))
            return false;
    }
    return true;
}

}  // namespace

// The steps run in a callback inside the application, and the pages are judged after it has ended.
// An ASSERT in the callback leaves only the callback, so the checks below still run. What they
// need (panelSeen and the site path) therefore lives outside it, as does secondTemplate, which is
// filled in on the way.
TEST(PublishingEndToEnd, TwoShelvesPublishedToAFolderWithTheSecondTemplateAndVisited)
{
    MainRoad road;
    const QString destination = road.temporaryFolder() + QStringLiteral("/Web Site");
    // Pages are expected in this subfolder of the typed folder, not in the folder itself. The
    // space in "Web Site" runs through the typed path, the written files and the link check.
    const QString site = destination + QStringLiteral("/quindlelibrary");
    bool panelSeen = false;
    QString secondTemplate;

    const int status = runApplicationIn(road, [&](LibraryWindow& window) {
        fillLibrary(window.document());
        const auto templates = QUPublishingTemplate::templates();
        // Guards at(1) below, which needs two entries. The bundle name also forms the object name
        // of the template's button, "choice-" plus the name.
        ASSERT_GE(templates.size(), 2);
        secondTemplate = templates.at(1)->bundleName();
        ASSERT_NE(menuItem(window, QStringLiteral("Publish to Folder")), nullptr);

        QAction* settings = menuItem(window, QStringLiteral("Publishing Settings\u2026"));
        ASSERT_NE(settings, nullptr);
        settings->trigger();
        // Folder is the chosen publisher; pressing it again opens its details.
        click(QStringLiteral("choice-folder"));
        ASSERT_TRUE(testsupport::eventually(
            [] { return control<QLineEdit>(QStringLiteral("publishingFolderField")) != nullptr; }, WaitMs));
        auto* folder = control<QLineEdit>(QStringLiteral("publishingFolderField"));
        EXPECT_EQ(folder->accessibleName(), QStringLiteral("Publishing Folder"));
        folder->setFocus();
        // Selecting everything makes the typed path replace what the field holds instead of being
        // added to it.
        folder->selectAll();
        QTest::keyClicks(folder, destination);
        // Tab leaves the field (Return would press OK and end the sheet).
        QTest::keyClick(folder, Qt::Key_Tab);
        // A QLineEdit reports that editing is finished when it loses focus, so focus is taken away
        // here if Tab did not move it.
        if (folder->hasFocus())
            folder->clearFocus();

        // "Selected Shelves" needs a shelf: its list opens at once.
        click(QStringLiteral("choice-publishSelectedShelves"));
        ASSERT_TRUE(testsupport::eventually(
            [] { return control<QListWidget>(QStringLiteral("shelvesToPublishList")) != nullptr; }, WaitMs));
        auto* shelves = control<QListWidget>(QStringLiteral("shelvesToPublishList"));
        EXPECT_EQ(shelves->accessibleName(), QStringLiteral("Shelves"));
        for (int row = 0; row < shelves->count(); ++row) {
            const QString name = shelves->item(row)->text();
            // Rows are matched by the start of their text, so "Left Out" is not touched. Space
            // toggles the current row, which is why the row is made current first and gets just
            // one key press.
            if (name.startsWith(QStringLiteral("Fiction")) || name.startsWith(QStringLiteral("Poetry"))) {
                shelves->setFocus();
                shelves->setCurrentRow(row);
                QTest::keyClick(shelves, Qt::Key_Space);
            }
        }
        // A template dropped into the user's folder shows while the sheet
        // is open.
        const QString dropped = qEnvironmentVariable("XDG_DATA_HOME")
            + QStringLiteral("/Quindle Library 2/Templates/HTML Templates/Dropped In.libraryhtmltemplate");
        // Any valid template would do as the source; the last one is taken. The button is expected
        // under the folder's name without its suffix, so "Dropped In.libraryhtmltemplate" becomes
        // "choice-Dropped In".
        ASSERT_TRUE(copyFolder(templates.last()->path(), dropped));
        EXPECT_TRUE(testsupport::eventually(
            [] { return control<QToolButton>(QStringLiteral("choice-Dropped In")) != nullptr; }, WaitMs));
        // The name was read before the extra template was dropped in, so the newcomer cannot
        // change which one is meant.
        click(QStringLiteral("choice-") + secondTemplate);
        ASSERT_TRUE(control<QToolButton>(QStringLiteral("choice-") + secondTemplate)->isChecked());
        // Every choice is named for assistive technology.
        for (QToolButton* choice : QApplication::activeModalWidget()
                 ? QApplication::activeModalWidget()->findChildren<QToolButton*>()
                 : QList<QToolButton*>()) {
            if (choice->objectName().startsWith(QStringLiteral("choice-"))) {
                EXPECT_FALSE(choice->accessibleName().isEmpty()) << choice->objectName().toStdString();
            }
        }

        click(QStringLiteral("publishButton"));
        // The panel comes, and goes when the site is in place.
        testsupport::eventually(
            [&] {
                // The panel is short-lived, so each poll samples it and panelSeen stays true once
                // set. The wait ends only when the index page exists and no panel shows, as the
                // page alone could appear while publishing is still going on.
                panelSeen = panelSeen || progressPanel() != nullptr;
                return QFileInfo::exists(site + QStringLiteral("/index.html")) && !progressPanel();
            },
            120000);
        // The result of the wait above is not used; these two asserts tell a missing page from a
        // panel that stays open.
        ASSERT_TRUE(QFileInfo::exists(site + QStringLiteral("/index.html")));
        ASSERT_TRUE(testsupport::eventually([] { return !progressPanel(); }, WaitMs));

        QAction* visit = menuItem(window, QStringLiteral("Visit Published Website"));
        ASSERT_NE(visit, nullptr);
        // Comes before isEnabled is read, so that the answer reflects the publishing that has just
        // finished.
        window.actions()->validateAll();
        ASSERT_TRUE(visit->isEnabled());
        visit->trigger();
        ASSERT_TRUE(testsupport::eventually(
            [&] {
                // The log is opened anew at each poll. A file that does not exist yet fails to
                // open and simply counts as "not yet".
                QFile log(road.temporaryFolder() + QStringLiteral("/openers.log"));
                return log.open(QIODevice::ReadOnly) && log.readAll().contains("index.html");
            },
            WaitMs));
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(unexpectedAlerts().isEmpty()) << unexpectedAlerts().join('\n').toStdString();
    EXPECT_TRUE(panelSeen);

    // Two shelves' pages, the third left out, the private item nowhere.
    QStringList pageTexts;
    // Takes only the pages directly in the site folder. Each one is judged on its own and also
    // kept, so that the text checks below can search all of them together.
    for (const QString& page : QDir(site).entryList({QStringLiteral("*.html")}, QDir::Files)) {
        QFile file(QDir(site).filePath(page));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        pageTexts.append(QString::fromUtf8(file.readAll()));
        const testsupport::ProcessResult judged = testsupport::run(
            testsupport::debianPython(),
            {testsupport::sourcePath(QStringLiteral("tests/publishing/html5_judge.py")), QDir(site).filePath(page)});
        // The exit code comes first because output that is not JSON would parse to an empty
        // object, whose "errors" array is empty too.
        ASSERT_EQ(judged.exitCode, 0) << judged.standardError.toStdString();
        EXPECT_TRUE(QJsonDocument::fromJson(judged.standardOutput).object().value("errors").toArray().isEmpty())
            << page.toStdString() << judged.standardOutput.toStdString();
    }
    const QString all = pageTexts.join(QLatin1Char('\n'));
    // Traced from the title of item 3 on the first shelf: & becomes &amp;, each quote &quot; and
    // the dollar sign &#36;. The last shows that "$shelfName" inside a title stays text and is not
    // filled in like a template variable.
    EXPECT_TRUE(all.contains(QStringLiteral("Fiction &amp; &quot;Friends&quot; book 3 &#36;shelfName")));
    // The double hyphen of the shelf name arrives as a single dash, and the angle brackets are
    // escaped rather than read as a tag.
    EXPECT_TRUE(all.contains(QStringLiteral("Poetry \u2014 &lt;old&gt; book 3")));
    EXPECT_FALSE(all.contains(QStringLiteral("Left Out")));
    // The word has no characters that escaping would alter, so a plain search is enough to prove
    // it absent.
    EXPECT_FALSE(all.contains(QStringLiteral("Privatebookhiddenfromall")));
    // Links are checked only where the tool is installed; the checks above stand without it. The
    // added permissions are combined with those each folder already has, from the parent of the
    // temporary folder down to the destination, since every level must be passable to reach the
    // site.
    if (!QStandardPaths::findExecutable(QStringLiteral("linkchecker")).isEmpty()) {
        // Run as root, linkchecker reads as nobody in root's group.
        for (const QString& folder : {QFileInfo(road.temporaryFolder()).path(), road.temporaryFolder(), destination})
            QFile::setPermissions(folder,
                                  QFile::permissions(folder) | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                      | QFile::ExeOther);
        const testsupport::ProcessResult links = testsupport::run(
            QStringLiteral("linkchecker"),
            {QStringLiteral("--no-status"), QStringLiteral("--no-warnings"), QStringLiteral("--threads=2"),
             QUrl::fromLocalFile(site + QStringLiteral("/index.html")).toString()},
            {}, 300000);
        EXPECT_EQ(links.exitCode, 0) << links.standardOutput.toStdString();
    }
}
