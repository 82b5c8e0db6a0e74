// Building the Scripts menu from 100 scripts: 10 folders of 10, each with
// a title, a position and a shortcut line, read from disk, typed by
// shared-mime-info and placed. The median of QL_BENCH_SCRIPTS_RUNS
// rebuilds (15 by default) is reported.

#include "CSMScriptMenu.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QMenuBar>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

// Writes the scripts, times the rebuilds, and prints the figure only if the last rebuilt menu
// holds all 100 scripts. Returns 1 when a folder, a file or the menu is not as needed.
int main(int argc, char* argv[])
{
    QTemporaryDir home;
    if (!home.isValid()) {
        std::fprintf(stderr, "scripts_menu_bench: no temporary folder\n");
        return 1;
    }
    // Both variables have to be set before the scripts folder is asked for, so that the data paths
    // lead into the temporary folder and not to the user's own files.
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    qputenv("XDG_DATA_DIRS", QFile::encodeName(home.filePath(QStringLiteral("system"))));
    QApplication application(argc, argv);
    const QString folder = CSMScriptMenu::userApplicationScriptsPath();
    for (int group = 0; group < 10; ++group) {
        const QString sub = folder + QStringLiteral("/Group %1/Inner").arg(group);
        QDir().mkpath(sub);
        for (int index = 0; index < 10; ++index) {
            // Odd numbers go into Inner and even ones into the group folder above it: script 3 is
            // "Group 0/Inner/script 3.sh", script 4 is "Group 0/script 4.sh". Each group thus has
            // five scripts on either level.
            const QString path =
                (index % 2 ? sub : QFileInfo(sub).absolutePath()) + QStringLiteral("/script %1.sh").arg(index);
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly)) {
                std::fprintf(stderr, "scripts_menu_bench: cannot write %s\n", qPrintable(path));
                return 1;
            }
            // For group 2 and index 3 the title is "[3.2] Script 2" and the shortcut ends in "d".
            // The ten letters come back in every group, so each shortcut is asked for by ten
            // scripts.
            file.write(QStringLiteral("#!/bin/sh\n# Menu Title: [%1.%2] Script %2\n"
                                      "# Menu Keyboard Shortcut: control-option-%3\necho %2\n")
                           .arg(index)
                           .arg(group)
                           .arg(QChar(u'a' + index))
                           .toUtf8());
            file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
    }
    QMainWindow window;
    window.menuBar()->addMenu(QStringLiteral("File"));
    window.menuBar()->addMenu(QStringLiteral("Help"))->setObjectName(QStringLiteral("HelpMenu"));
    CSMScriptMenu menu(window.menuBar());

    // An unset variable or one that is not a number reads as 0, which selects the default just as
    // a negative value does.
    int runs = qEnvironmentVariableIntValue("QL_BENCH_SCRIPTS_RUNS");
    if (runs <= 0)
        runs = 15;
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        menu.updateScriptMenu();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    // Counts two levels down: a group contributes its five direct scripts and the five within its
    // Inner submenu, 10 in all. Top-level actions without a submenu are left out.
    int items = 0;
    for (const QAction* group : menu.scriptsMenu()->actions()) {
        if (QMenu* submenu = group->menu()) {
            for (const QAction* action : submenu->actions())
                items += action->menu() ? int(action->menu()->actions().size()) : 1;
        }
    }
    if (items != 100) {
        std::fprintf(stderr, "scripts_menu_bench: the menu holds %d scripts, not 100\n", items);
        return 1;
    }
    std::sort(times.begin(), times.end());
    // After sorting, index 7 of 15 is the middle one. For an even number of runs this takes the
    // upper of the two middle values.
    std::printf("metric app.scripts_menu_build_100_scripts_ms %.2f ms\n", times[times.size() / 2]);
    return 0;
}
