/*
 * Checks how script files in the user's scripts folder become menu items, by writing real files,
 * building the menu on a real menu bar and reading back the titles. The fixture gives each test a
 * fresh home, window and menu, and swaps the user interface and the folder opener for recorders,
 * so alerts and opened folders can be counted. A test changes the folder first, then either asks
 * for a rebuild or starts the watch and waits for it. Counts of alerts run on from the start of a
 * test, so the order of its steps matters.
 */
#include "CSMScriptMenu.h"

#include "RecordingUserInterface.h"
#include "TestSupport.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

const QFile::Permissions Mine = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

// Members are destroyed in reverse order of declaration, so the menu goes before the window and
// the recorder it was given pointers to, and the home goes last. Keep that order when adding
// members.
class ScriptMenu : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The File menu needs its four entries and Save's Ctrl+S: the tests place a submenu
        // between Save and Close, and let a script ask for a shortcut already taken.
        QMenu* file = window.menuBar()->addMenu(QStringLiteral("&File"));
        file->setObjectName(QStringLiteral("FileMenu"));
        file->addAction(QStringLiteral("New"));
        file->addAction(QStringLiteral("Open"));
        QAction* save = file->addAction(QStringLiteral("Save"));
        save->setShortcut(QKeySequence(QStringLiteral("Ctrl+S")));
        file->addAction(QStringLiteral("Close"));
        QMenu* help = window.menuBar()->addMenu(QStringLiteral("&Help"));
        help->setObjectName(QStringLiteral("HelpMenu"));
        help->addAction(QStringLiteral("Index"));
        menu = std::make_unique<CSMScriptMenu>(window.menuBar());
        menu->setUserInterface(&ui);
        menu->setLibraryUrlProvider([] { return QUrl(QStringLiteral("file:///library/Quindle%20Library.sqlite")); });
        // Returning true reports the folder as opened, so a later alert can only come from
        // something else.
        menu->setFolderOpener([this](const QString& path) {
            openedFolders.append(path);
            return true;
        });
        menu->setWatchLatency(0);
        folder = CSMScriptMenu::userApplicationScriptsPath();
    }

    // The executable bit is set on every file, readme.txt included, so a file left out of the menu
    // was not left out for lack of it.
    void writeScript(const QString& subpath, const QByteArray& text) const
    {
        const QString path = folder + QLatin1Char('/') + subpath;
        QDir().mkpath(QFileInfo(path).absolutePath());
        testsupport::writeFile(path, text);
        QFile::setPermissions(path, Mine);
    }

    QStringList menuBarTitles() const
    {
        QStringList titles;
        for (const QAction* action : window.menuBar()->actions())
            titles.append(action->text().remove(QLatin1Char('&')));
        return titles;
    }

    // A separator is shown as "-", so its place in the menu is compared too. Mnemonic ampersands
    // are dropped, as in the other helpers.
    static QStringList titles(const QMenu* menu)
    {
        QStringList texts;
        for (const QAction* action : menu->actions())
            texts.append(action->isSeparator() ? QStringLiteral("-") : action->text().remove(QLatin1Char('&')));
        return texts;
    }

    // Takes a QWidget so that it can search a menu bar as well as a menu. Answers null when no
    // entry of that title has a submenu.
    static QMenu* submenu(const QWidget* parent, const QString& title)
    {
        for (const QAction* action : parent->actions()) {
            if (action->menu() && action->text().remove(QLatin1Char('&')) == title)
                return action->menu();
        }
        return nullptr;
    }

    testsupport::IsolatedHome home;
    testsupport::RecordingUserInterface ui;
    QMainWindow window;
    std::unique_ptr<CSMScriptMenu> menu;
    QString folder;
    QStringList openedFolders;
};

}  // namespace

TEST_F(ScriptMenu, scriptsArePlacedAsTheirControlLinesSay)
{
    menu->updateScriptMenu();
    EXPECT_EQ(menuBarTitles(), (QStringList{QStringLiteral("File"), QStringLiteral("Help")}))
        << "no scripts, no Scripts menu";

    writeScript(QStringLiteral("Web/Publish.sh"), "#!/bin/sh\n");
    writeScript(QStringLiteral("b.sh"), "#!/bin/sh\n# Menu Title: [0] First\n");
    // The empty brackets hold no index. The script is still listed, under its file name "c", and
    // the mistake is reported.
    writeScript(QStringLiteral("c.sh"), "#!/bin/sh\n# Menu Title: [] Broken\n");
    // The index counts from zero: New is 0, Open 1, Save 2, so [3] puts Export ahead of Close.
    writeScript(QStringLiteral("export.sh"), "#!/bin/sh\n# Menu Path: File, [3] Export\n# Menu Title: To Web\n");
    writeScript(QStringLiteral("save.sh"), "#!/bin/sh\n# Menu Keyboard Shortcut: command-s\n");
    // The last "-" is the key itself, not a divider between modifiers, so the result is
    // Ctrl+Alt+-.
    writeScript(QStringLiteral("k.sh"), "#!/bin/sh\n# Menu Keyboard Shortcut: control option -\n");
    writeScript(QStringLiteral(".hidden.sh"), "#!/bin/sh\n");
    writeScript(QStringLiteral(".Hidden/x.sh"), "#!/bin/sh\n");
    writeScript(QStringLiteral("Web/.inner.sh"), "#!/bin/sh\n");
    writeScript(QStringLiteral("readme.txt"), "text\n");
    menu->updateScriptMenu();

    EXPECT_EQ(menuBarTitles(),
              (QStringList{QStringLiteral("File"), QStringLiteral("Scripts"), QStringLiteral("Help")}));
    QMenu* scripts = menu->scriptsMenu();
    EXPECT_EQ(titles(scripts),
              (QStringList{QStringLiteral("First"), QStringLiteral("Web"), QStringLiteral("c"), QStringLiteral("k"),
                           QStringLiteral("save"), QStringLiteral("-"), QStringLiteral("Open Scripts Folder"),
                           QStringLiteral("Update Scripts Menu")}));
    QMenu* web = submenu(scripts, QStringLiteral("Web"));
    ASSERT_NE(web, nullptr);
    EXPECT_EQ(titles(web), (QStringList{QStringLiteral(".inner"), QStringLiteral("Publish")}))
        << "hidden names are skipped at the top only";

    QMenu* file = submenu(window.menuBar(), QStringLiteral("File"));
    EXPECT_EQ(titles(file),
              (QStringList{QStringLiteral("New"), QStringLiteral("Open"), QStringLiteral("Save"),
                           QStringLiteral("Export"), QStringLiteral("Close")}));
    QMenu* exportMenu = submenu(file, QStringLiteral("Export"));
    ASSERT_NE(exportMenu, nullptr);
    EXPECT_EQ(titles(exportMenu), QStringList{QStringLiteral("To Web")});

    // Ctrl+S is Save's: the script gives way; a free shortcut is kept.
    for (const QAction* action : scripts->actions()) {
        if (action->text() == QLatin1String("save")) {
            EXPECT_TRUE(action->shortcut().isEmpty());
        }
        if (action->text() == QLatin1String("k")) {
            EXPECT_EQ(action->shortcut(), QKeySequence(QStringLiteral("Ctrl+Alt+-")));
        }
    }
    ASSERT_EQ(ui.alerts.size(), 1) << "the malformed title line is reported";
    EXPECT_EQ(ui.alerts.first().messageText,
              QStringLiteral("Script '%1/c.sh': parsing error on 'Menu Title:' line 2 at character 15").arg(folder));

    // A rebuild leaves nothing of the last one behind.
    QFile::remove(folder + QStringLiteral("/export.sh"));
    menu->updateScriptMenu();
    EXPECT_EQ(
        titles(file),
        (QStringList{QStringLiteral("New"), QStringLiteral("Open"), QStringLiteral("Save"), QStringLiteral("Close")}));
    // Five script entries, the separator and two commands make 8. The menu pointers fetched before
    // the rebuild are used again, so a rebuild has to refill these menus, not replace them.
    EXPECT_EQ(titles(scripts).size(), 8);
}

TEST_F(ScriptMenu, aScriptDroppedInShowsUpAndRunsWithThePidAndTheLibrary)
{
    menu->applicationDidFinishLaunching();
    EXPECT_FALSE(menuBarTitles().contains(QStringLiteral("Scripts")));
    const QString record = home.filePath(QStringLiteral("arguments"));
    // The script writes to a .part file and renames it, so the record appears only when complete
    // and the wait below cannot read half of it.
    writeScript(QStringLiteral("Record.sh"),
                QStringLiteral("#!/bin/sh\n# Menu Keyboard Shortcut: ctrl-shift-r\n"
                               "printf '%s\\n' \"$@\" > '%1.part'\nmv '%1.part' '%1'\n")
                    .arg(record)
                    .toUtf8());
    ASSERT_TRUE(testsupport::eventually([&] { return menuBarTitles().contains(QStringLiteral("Scripts")); }, 20000));
    EXPECT_EQ(menuBarTitles(),
              (QStringList{QStringLiteral("File"), QStringLiteral("Scripts"), QStringLiteral("Help")}));
    EXPECT_FALSE(titles(menu->scriptsMenu()).contains(QStringLiteral("Update Scripts Menu")))
        << "the watch rebuilds the menu";

    QAction* item = menu->scriptsMenu()->actions().first();
    EXPECT_EQ(item->text(), QStringLiteral("Record"));
    item->trigger();
    ASSERT_TRUE(testsupport::eventually([&] { return QFileInfo::exists(record); }, 20000));
    // arg() replaces the lowest-numbered marker, here %1, so the %20 in the URL stays as it is.
    EXPECT_EQ(QString::fromUtf8(testsupport::readFile(record)),
              QStringLiteral("-pid\n%1\n-datafileURL\nfile:///library/Quindle%20Library.sqlite\n")
                  .arg(QCoreApplication::applicationPid()));

    // A script that cannot start says so.
    QFile::setPermissions(folder + QStringLiteral("/Record.sh"), QFile::ReadOwner | QFile::WriteOwner);
    // Nothing waits between the change of permissions and this call, and the alert is checked at
    // once, so the failure must be reported before trigger() returns.
    item->trigger();
    ASSERT_EQ(ui.alerts.size(), 1);
    EXPECT_EQ(ui.alerts.first().messageText, QStringLiteral("The script \u201cRecord.sh\u201d could not be run."));
}

TEST_F(ScriptMenu, samplesInstallAndRemoveAndTheFolderOpens)
{
    EXPECT_FALSE(menu->sampleAppleScriptsAreInstalled());
    menu->setSampleAppleScriptsAreInstalled(false);
    EXPECT_TRUE(ui.alerts.isEmpty()) << "removing samples that are not there is no error";
    // No updateScriptMenu() follows: installing and removing samples must rebuild the menu
    // themselves.
    menu->setSampleAppleScriptsAreInstalled(true);
    EXPECT_TRUE(menu->sampleAppleScriptsAreInstalled());
    QMenu* samples = submenu(menu->scriptsMenu(), QStringLiteral("Sample AppleScripts"));
    ASSERT_NE(samples, nullptr);
    EXPECT_EQ(titles(samples), (QStringList{QStringLiteral("Count Items"), QStringLiteral("Add a Book")}));
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/Sample AppleScripts/Add a Book.py")).isExecutable());
    menu->setSampleAppleScriptsAreInstalled(false);
    EXPECT_FALSE(menu->sampleAppleScriptsAreInstalled());
    // The samples were the only scripts, so the whole Scripts menu goes with them.
    EXPECT_FALSE(menuBarTitles().contains(QStringLiteral("Scripts")));
    EXPECT_TRUE(ui.alerts.isEmpty());

    QDir(folder).removeRecursively();
    menu->showScriptsFolder();
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_EQ(openedFolders, QStringList{folder});

    // A file where a folder should be is named to the user.
    QDir(QFileInfo(folder).absolutePath()).removeRecursively();
    // A plain file now stands where the parent folder was, so the scripts folder cannot be created
    // beneath it.
    testsupport::writeFile(QFileInfo(folder).absolutePath(), "in the way");
    menu->showScriptsFolder();
    ASSERT_EQ(ui.alerts.size(), 1);
    EXPECT_EQ(ui.alerts.first().messageText, QStringLiteral("AppleScript Folder Cannot be Created"));
    EXPECT_TRUE(
        ui.alerts.first().informativeText.contains(QStringLiteral("(which will be at .local/share/Quindle Library 2)")))
        << ui.alerts.first().informativeText.toStdString();
    // Still the one from before: the opener is not called when the folder could not be made.
    EXPECT_EQ(openedFolders.size(), 1);
}
