// The rest of the application at launch: building the Scripts menu from
// 100 scripts with control lines in nested folders, and the launch's
// extras (the crash handler installed, the oldest of 100 earlier crash
// reports found, the decision whether to offer a move into ~/.local/bin).

#include "ApplicationsFolderInstaller.h"
#include "BenchLibrary.h"
#include "CSMScriptMenu.h"
#include "CrashReporter.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMenuBar>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

namespace {

const int ScriptCount = benchlibrary::sized(100, 10);
const int ReportCount = benchlibrary::sized(100, 10);
const int Rounds = benchlibrary::sized(21, 1);

// Script i goes into the folder numbered i / 10, so script 23 becomes "Group 2/Script 23.sh". The
// first file that cannot be opened ends the run with an exception, since a smaller set would make
// the timing meaningless.
void writeScripts(const QString& folder)
{
    for (int i = 0; i < ScriptCount; ++i) {
        // Ten folders of ten, every third with a submenu path of its own.
        const QString subfolder = QStringLiteral("%1/Group %2").arg(folder).arg(i / 10);
        QDir().mkpath(subfolder);
        const QString path = QStringLiteral("%1/Script %2.sh").arg(subfolder).arg(i);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            throw std::runtime_error("cannot write a script");
        QByteArray text =
            "#!/bin/sh\n# Menu Title: [" + QByteArray::number(i) + "] Script " + QByteArray::number(i) + "\n";
        // Script 9, for example, gets the path "Tools, [2] Set 4", from 9 % 7 and 9 % 5, so
        // several scripts share a submenu that differs from their folder's.
        if (i % 3 == 0)
            text += "# Menu Path: Tools, [" + QByteArray::number(i % 7) + "] Set " + QByteArray::number(i % 5) + "\n";
        // One script in each folder gets a shortcut. The letter follows the folder number, so
        // script 30 has "d" and no letter repeats among 100 scripts.
        if (i % 10 == 0)
            text += "# Menu Keyboard Shortcut: control-option-" + QByteArray(1, char('a' + i / 10)) + "\n";
        text += "echo run\n";
        file.write(text);
        file.close();
        // Replaces the mode with read, write and execute for the owner alone, making the file a
        // runnable script.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
}

// Gives the median time of one updateScriptMenu call in milliseconds. The launch call and the File
// and Help menus come before the clock starts, so the samples hold rebuilding alone. The check
// after the loop wants at least one entry per folder, 10 for 100 scripts, so that a menu that
// stayed empty cannot pass as a fast one.
double scriptsMenuMedian()
{
    QMenuBar menuBar;
    menuBar.addMenu(QStringLiteral("File"));
    menuBar.addMenu(QStringLiteral("Help"));
    CSMScriptMenu menu(&menuBar);
    menu.applicationDidFinishLaunching();
    std::vector<double> times;
    for (int round = 0; round < Rounds; ++round) {
        QElapsedTimer clock;
        clock.start();
        menu.updateScriptMenu();
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    // A submenu for each folder of ten, at the least.
    if (!menu.scriptsMenu() || menu.scriptsMenu()->actions().size() < ScriptCount / 10)
        throw std::runtime_error("the Scripts menu was not built");
    return benchlibrary::median(times);
}

// Prepares the reports and the program file untimed, then times the launch steps together and
// returns the median in milliseconds. `home` must be the folder already set as the isolated home,
// since the program is placed in its Downloads.
double launchExtrasMedian(const QString& home)
{
    const QString folder = CrashReporter::reportFolder();
    QDir().mkpath(folder);
    for (int i = 0; i < ReportCount; ++i) {
        // Both numbers rise with i, so that each report is named from different values.
        QFile report(folder + u'/'
                     + CrashReporter::reportFileName(QStringLiteral("quindle-library-2"), 1700000000 + i, 1000 + i));
        if (!report.open(QIODevice::WriteOnly))
            throw std::runtime_error("cannot write a report");
        report.write("Process: quindle-library-2\n");
    }
    const QString program = home + QStringLiteral("/Downloads/quindle-library-2");
    QDir().mkpath(home + QStringLiteral("/Downloads"));
    // The link leads to the running benchmark's own binary, which gives the installer a real
    // executable outside the applications folder to decide about.
    QFile::copy(QStringLiteral("/proc/self/exe"), program);
    std::vector<double> times;
    for (int round = 0; round < Rounds; ++round) {
        QElapsedTimer clock;
        clock.start();
        CrashReporter::install(QStringLiteral("quindle-library-2"), QStringLiteral("2.0.0 (v2000)"));
        const QStringList reports = CrashReporter::reports(folder, QStringLiteral("quindle-library-2"));
        const ApplicationsFolderInstaller installer(ApplicationsFolderInstaller::standardPlaces(program), 2000,
                                                    nullptr);
        const ApplicationsFolderInstaller::Offer offer = installer.offer();
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
        // Checked after the sample is taken, so the comparison is not timed. A wrong count or
        // decision in one round fails the whole run.
        if (reports.size() != ReportCount || offer != ApplicationsFolderInstaller::Offer::Move)
            throw std::runtime_error("the launch's extras decided wrongly");
    }
    return benchlibrary::median(times);
}

}  // namespace

// The temporary home is set up before the application object exists and outlives the whole run,
// because both measurements write into it. The scripts must be on disk before scriptsMenuMedian
// runs.
int main(int argc, char** argv)
{
    QTemporaryDir home;
    benchlibrary::isolateHome(home.path());
    return benchlibrary::runProgram<QApplication>(argc, argv, "app_bench", [&] {
        writeScripts(CSMScriptMenu::userApplicationScriptsPath());
        std::printf("metric app.scripts_menu_build_100_scripts_ms %.3f ms\n", scriptsMenuMedian());
        std::printf("metric app.launch_extras_ms %.3f ms\n", launchExtrasMedian(home.path()));
        return 0;
    });
}
