// Publishing into a web-editor site document as a user does it: the iWeb
// choice of the publishing settings sheet is disabled, with the reason,
// until the editor and its site document are found; then it is chosen, the
// editor (a stand-in that runs until told to quit) is closed through the
// alert, the library's pages land in the site and the editor is started
// again. The domain is read back by python3-lxml with the documented XPath.

#include "EditorProcessHost.h"
#include "InProcessApplication.h"
#include "LibraryWindow.h"
#include "MainRoad.h"
#include "PublishingDriving.h"
#include "QUiWebEditor.h"
#include "WindowDriving.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QProcess>
#include <QTimer>
#include <QToolButton>

#include <csignal>

namespace {

using namespace e2e;

// Presses `button` on the alert that offers it, once it shows.
void pressWhenAlerted(const QString& button, bool* pressed)
{
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, button, pressed] {
        for (QWidget* each : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(each);
            if (!box || !box->isVisible())
                continue;
            for (QAbstractButton* choice : box->buttons()) {
                if (choice->text() == button) {
                    *pressed = true;
                    choice->click();
                    poll->deleteLater();
                    return;
                }
            }
        }
    });
    poll->start(50);
}

}  // namespace

TEST(PublishingEndToEnd, LibraryAddedToAWebEditorSiteAfterTheEditorIsClosed)
{
    MainRoad road;
    const QString sites = road.temporaryFolder() + QStringLiteral("/Sites");
    const testsupport::ProcessResult made = testsupport::run(
        testsupport::debianPython(), {testsupport::dataPath(QStringLiteral("webeditor/make_domain.py")), sites});
    ASSERT_EQ(made.exitCode, 0) << made.standardError.toStdString();
    const QString domain = sites + QStringLiteral("/Domain.sites2");
    const QString editor = sites + QStringLiteral("/editor/web-editor");
    QProcess running;
    running.start(editor, {});
    ASSERT_TRUE(running.waitForStarted());
    const std::unique_ptr<EditorProcessHost> host = EditorProcessHost::makeLinux();
    ASSERT_TRUE(testsupport::eventually([&] { return host->isRunning(editor); }, WaitMs));
    bool closePressed = false;

    const int status = runApplicationIn(
        road,
        [&](LibraryWindow& window) {
            fillLibrary(window.document());
            QAction* settings = menuItem(window, QStringLiteral("Publishing Settings\u2026"));
            ASSERT_NE(settings, nullptr);
            settings->trigger();
            ASSERT_TRUE(testsupport::eventually(
                [] { return control<QToolButton>(QStringLiteral("choice-iWeb")) != nullptr; }, WaitMs));
            auto* choice = control<QToolButton>(QStringLiteral("choice-iWeb"));
            EXPECT_EQ(choice->accessibleName(), QStringLiteral("iWeb"));
            EXPECT_FALSE(choice->isEnabled());
            EXPECT_TRUE(choice->accessibleDescription().contains(QStringLiteral("not installed")))
                << choice->accessibleDescription().toStdString();

            // Where the user keeps the site document and the editor.
            QUiWebEditor::setDomainSearchFolders({sites});
            QUiWebEditor::setApplicationPath(editor);
            click(QStringLiteral("choice-iWeb"));
            click(QStringLiteral("choice-iWeb"));
            ASSERT_TRUE(testsupport::eventually(
                [] { return control<QWidget>(QStringLiteral("iWebSitePopUp")) != nullptr; }, WaitMs));
            EXPECT_EQ(control<QWidget>(QStringLiteral("iWebSitePopUp"))->accessibleName(), QStringLiteral("Site"));

            pressWhenAlerted(QStringLiteral("Close iWeb"), &closePressed);
            click(QStringLiteral("publishButton"));
            ASSERT_TRUE(testsupport::eventually(
                [&] { return QFileInfo::exists(domain + QStringLiteral("/index.xml")) && !progressPanel(); }, 120000));
        },
        {QStringLiteral("Close iWeb")});
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(closePressed);
    EXPECT_TRUE(unexpectedAlerts().isEmpty()) << unexpectedAlerts().join('\n').toStdString();
    // The stand-in was quit, and started again once the site was written.
    EXPECT_TRUE(running.waitForFinished(WaitMs));
    EXPECT_TRUE(testsupport::eventually([&] { return host->isRunning(editor); }, WaitMs));
    for (qint64 pid : host->runningProcesses(editor))
        ::kill(pid_t(pid), SIGTERM);

    const testsupport::ProcessResult judged =
        testsupport::run(testsupport::debianPython(),
                         {testsupport::sourcePath(QStringLiteral("tests/publishing/webeditor/webeditor_judge.py")),
                          domain, QStringLiteral("Family")});
    ASSERT_EQ(judged.exitCode, 0) << judged.standardError.toStdString();
    const QJsonObject found = QJsonDocument::fromJson(judged.standardOutput).object();
    const QJsonArray pages = found[QStringLiteral("libraryPages")].toArray();
    // Every published shelf at ten items a page; the first is "Library".
    ASSERT_GE(pages.size(), 3);
    EXPECT_EQ(pages[0].toObject()[QStringLiteral("name")].toString(), QStringLiteral("Library"));
    QString texts;
    for (const QJsonValue& page : pages) {
        for (const QJsonValue& text : page.toObject()[QStringLiteral("texts")].toArray())
            texts += text.toString() + u'\n';
    }
    // Double hyphens read as a dash, as on the HTML pages.
    EXPECT_TRUE(texts.contains(QStringLiteral("Poetry \u2014 <old> book 3 $shelfName"))) << texts.toStdString();
    EXPECT_FALSE(texts.contains(QStringLiteral("Privatebookhiddenfromall")));
}
