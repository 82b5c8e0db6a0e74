/*
 * Runs the real application, mostly inside the test process, and checks its extras: the Scripts
 * menu, crash reports, updates, self-installation, preferences, the about panel and a friend's
 * shelf. A case makes a MainRoad for its home folder, then usually hands runInProcess a callback
 * that works the open window; when the callback returns, the window is closed and the exit status
 * comes back. Effects on disk are mostly read after the run, often with outside programs such as
 * readelf or Python. UserDefaults and ApplicationRelaunch hold state for the whole process, so
 * cases that run the application again, or that leave a relaunch request behind, reset it
 * themselves.
 */
#include "ApplicationMain.h"
#include "ApplicationRelaunch.h"
#include "ApplicationUserInterface.h"
#include "ApplicationsFolderInstaller.h"
#include "BKSoftwareUpdateChecker.h"
#include "CrashReporter.h"
#include "LibraryWindow.h"
#include "LibraryDocument.h"
#include "MainRoad.h"
#include "ProgramBuildNote.h"
#include "PropertyList.h"
#include "QUFriend.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "RecordingMailProgram.h"
#include "UpdateDownloadServer.h"
#include "UserDefaults.h"
#include "WindowFit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <signal.h>

namespace {

using namespace e2e;

// Two minutes, the longest a wait may take before its case fails.
constexpr int WaitMs = 120000;

// Runs the application's real start-up in this process, in the road's
// home, calling `use` once the window is up; the window is closed after.
int runInProcess(const MainRoad& road, const std::function<void(LibraryWindow&)>& use)
{
    // Start-up looks up its folders from the environment, so the road's home has to be in place
    // before runApplication is called.
    road.enterHome();
    // Qt wants the argument count and array to stay valid as long as the application object lives;
    // these locals outlast the runApplication call. The QByteArray gives a writable char*, which a
    // string literal would not.
    QByteArray programName("quindle-library-2");
    char* arguments[] = {programName.data(), nullptr};
    int count = 1;
    return runApplication(count, arguments, [&use](LibraryWindow& window) {
        // The zero timer puts off the work until the event loop turns, so the callback can wait
        // for timers, windows and bus calls. Taking `use` by reference is fine because this
        // function does not return before the run has ended.
        QTimer::singleShot(0, &window, [&window, &use] {
            use(window);
            // Reached even after a failed ASSERT in `use`, since ASSERT returns only from the
            // callback it stands in. The run therefore still ends, and the test body goes on to
            // its checks after the run.
            window.close();
        });
    });
}

// Answers the alert whose text is `messageText` with the button titled
// `button` whenever one shows; alerts run an event loop of their own, so a
// timer does the clicking.
class AlertAnswerer {
public:
    // Make one only when an application object exists, because its timer needs that thread's event
    // loop. In the cases below it is made inside the run's callback or after the QApplication.
    AlertAnswerer(const QString& messageText, const QString& button)
    {
        // The texts are captured by value, as the constructor's arguments may be temporaries. The
        // connection ends with timer_, a member, so the captured `this` cannot be used after the
        // object is gone.
        QObject::connect(&timer_, &QTimer::timeout, [this, messageText, button] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(widget);
                // The text must match exactly. Other alerts are left alone and stay up, so an
                // unexpected one shows as a timeout rather than being clicked away.
                if (!box || !box->isVisible() || box->text() != messageText)
                    continue;
                for (QAbstractButton* candidate : box->buttons()) {
                    if (candidate->text() == button) {
                        // Counted before the click, because the click can end the alert's own
                        // event loop and run further code that reads the count.
                        ++answered_;
                        candidate->click();
                        // The click may close or delete widgets, so neither list is walked any
                        // further; another matching alert is taken at a later tick.
                        return;
                    }
                }
            }
        });
        // Polls every 50 ms. The timer keeps firing inside an alert's nested event loop, which is
        // where the code that opened the alert is held up.
        timer_.start(50);
    }
    int answered() const { return answered_; }

private:
    QTimer timer_;
    int answered_ = 0;
};

// Titles in menu bar order without their mnemonic markers, so "&Help" comes back as "Help".
QStringList menuBarTitles(const LibraryWindow& window)
{
    QStringList titles;
    for (const QAction* action : window.menuBar()->actions())
        titles.append(action->text().remove(QLatin1Char('&')));
    return titles;
}

// Finds a visible top-level dialog by object name. A hidden dialog counts as absent, so the same
// call serves to wait for a sheet to open and, negated, for it to go.
QDialog* topLevelDialog(const QString& name)
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == name && widget->isVisible())
            return qobject_cast<QDialog*>(widget);
    }
    return nullptr;
}

}  // namespace

// The scripts folder is filled while the application runs, so the menu has to appear without a
// restart. The shortcut then starts the script, which records its arguments and calls back over
// the session bus to make an item.
TEST(AppExtrasEndToEnd, aScriptDroppedInShowsBeforeHelpAndItsShortcutDrivesTheLibrary)
{
    ASSERT_TRUE(testsupport::haveProgram(QStringLiteral("sqlite3")));
    ASSERT_TRUE(testsupport::haveProgram(QStringLiteral("gdbus")));
    MainRoad road;
    const QString scripts =
        road.environment().value(QStringLiteral("XDG_DATA_HOME")) + QStringLiteral("/Quindle Library 2/Scripts");
    const QString record = road.environment().value(QStringLiteral("HOME")) + QStringLiteral("/script-arguments");
    const int status = runInProcess(road, [&](LibraryWindow& window) {
        EXPECT_FALSE(menuBarTitles(window).contains(QStringLiteral("Scripts")));
        QDir().mkpath(scripts);
        const QString script = scripts + QStringLiteral("/Make Book.sh");
        // The arguments go to a ".part" file that is renamed when complete, so the record's
        // existence means it can be read whole. The four-argument arg() fills %1 to %4 in one
        // pass, so a percent sign in a path is not substituted again, and printf's %s is no place
        // marker. In the gdbus line the method is Make, and "book", two "/" and the title
        // dictionary are its arguments.
        testsupport::writeFile(
            script,
            QStringLiteral("#!/bin/sh\n"
                           "# Menu Title: Make a Book\n"
                           "# Menu Keyboard Shortcut: control-shift-y\n"
                           "printf '%s\\n' \"$@\" > '%1.part' && mv '%1.part' '%1'\n"
                           "gdbus call --session --dest %2 --object-path %3 --method %4.Make book / / "
                           "\"{'title': <'Scripted Book'>}\"\n")
                .arg(record, ServiceName, DocumentPath, DocumentInterface)
                .toUtf8());
        // The file is written first and made executable second; without the owner's execute bit it
        // could not be started as a program.
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        ASSERT_TRUE(testsupport::eventually(
            [&] {
                const QStringList titles = menuBarTitles(window);
                // Scripts must be last but one: with three titles, index 1 is Scripts and index 2
                // is Help. The size test comes first because at() must not be given a negative
                // index.
                return titles.size() >= 2 && titles.at(titles.size() - 2) == QLatin1String("Scripts")
                    && titles.last() == QLatin1String("Help");
            },
            WaitMs))
            << menuBarTitles(window).join(QLatin1Char(' ')).toStdString();
        // A window's shortcuts fire only while that window is active, so it is activated before
        // the key is sent.
        window.activateWindow();
        QTest::keyClick(&window, Qt::Key_Y, Qt::ControlModifier | Qt::ShiftModifier);
        ASSERT_TRUE(testsupport::eventually([&] { return QFileInfo::exists(record); }, WaitMs));
        // One argument per line: "-pid", the process id, "-datafileURL", then the file URL.
        // value() gives an empty string for a missing line, so a short record fails the checks
        // instead of reading out of range.
        const QStringList arguments = QString::fromUtf8(testsupport::readFile(record)).split(QLatin1Char('\n'));
        EXPECT_EQ(arguments.value(0), QStringLiteral("-pid"));
        EXPECT_EQ(arguments.value(1), QString::number(QCoreApplication::applicationPid()));
        EXPECT_EQ(arguments.value(2), QStringLiteral("-datafileURL"));
        EXPECT_TRUE(arguments.value(3).startsWith(QStringLiteral("file:///"))) << arguments.value(3).toStdString();
        // The script's call is answered by this process's event loop.
        ASSERT_TRUE(testsupport::eventually(
            [&] { return !road.itemsTitled(QStringLiteral("Scripted Book")).isEmpty(); }, WaitMs));
    });
    EXPECT_EQ(status, 0);
    // Counted again after the run has ended: exactly one item means the single key press made one
    // call and its result was saved.
    EXPECT_EQ(road.itemsTitled(QStringLiteral("Scripted Book")).size(), 1);
}

// The crash happens in a separate process, since SIGSEGV would take the test down with it. The
// second start runs in this process but in the same home, where it finds the report the first one
// left.
TEST(AppExtrasEndToEnd, aCrashLeavesAReportThatTheNextStartOffersAndMails)
{
    ASSERT_TRUE(testsupport::haveProgram(QStringLiteral("readelf")));
    MainRoad road;
    ASSERT_NO_FATAL_FAILURE(road.launch());
    ASSERT_TRUE(road.signalAndWait(SIGSEGV));
    const QString folder = road.environment().value(QStringLiteral("HOME"))
        + QStringLiteral("/.local/state/Quindle Library 2/CrashReporter");
    const QStringList reports = CrashReporter::reports(folder, QStringLiteral("quindle-library-2"));
    ASSERT_EQ(reports.size(), 1) << QDir(folder).entryList().join(QLatin1Char(' ')).toStdString();
    const QString report = QString::fromUtf8(testsupport::readFile(reports.first()));
    const testsupport::ProcessResult notes =
        testsupport::run(QStringLiteral("readelf"), {QStringLiteral("-n"), QStringLiteral(QL_APPLICATION_PROGRAM)});
    // The build ID is read from the program file by readelf, so the report is checked against a
    // source other than the application's own code. Only the hexadecimal digits are captured,
    // because the report pads its label with more spaces.
    const QRegularExpressionMatch buildId =
        QRegularExpression(QStringLiteral("Build ID: ([0-9a-f]+)")).match(QString::fromUtf8(notes.standardOutput));
    ASSERT_TRUE(buildId.hasMatch());
    EXPECT_TRUE(report.contains(QStringLiteral("Build ID:      ") + buildId.captured(1))) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("Exception Type: SIGSEGV (11)")));
    EXPECT_TRUE(report.contains(QStringLiteral("Version:       2.0.0 (v2000)")));

    // Set up before the run so that the program is in the home's bin folder by the time the report
    // is sent; its recorded arguments are read after the run.
    testsupport::RecordingMailProgram mail(road.environment().value(QStringLiteral("HOME")) + QStringLiteral("/bin"));
    const int status = runInProcess(road, [&](LibraryWindow&) {
        QDialog* dialog = nullptr;
        // The assignment inside the condition is deliberate: it keeps the dialog for the lines
        // below, and a null pointer means keep waiting.
        ASSERT_TRUE(
            testsupport::eventually([&] { return (dialog = topLevelDialog(QStringLiteral("BKBugReport"))); }, WaitMs));
        EXPECT_EQ(dialog->findChild<QLineEdit*>(QStringLiteral("titleField"))->text(),
                  QStringLiteral("Crash when I was ____"));
        EXPECT_TRUE(dialog->findChild<QPlainTextEdit*>(QStringLiteral("reportTextView"))
                        ->toPlainText()
                        .contains(QStringLiteral("CRASH REPORT (DO NOT DELETE)")));
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("sendButton")), Qt::LeftButton);
        ASSERT_TRUE(testsupport::eventually([&] { return !dialog->isVisible(); }, WaitMs));
    });
    EXPECT_EQ(status, 0);
    // The subject is the version, a fixed crash label and the title field's text, which was left
    // at its suggestion.
    EXPECT_EQ(mail.argumentAfter(QStringLiteral("--subject")),
              QStringLiteral("2.0.0 (v2000) - APPLICATION CRASH: Crash when I was ____"));
    EXPECT_TRUE(mail.argumentAfter(QStringLiteral("--body")).contains(buildId.captured(1)));
    EXPECT_EQ(mail.arguments().last(), QStringLiteral("bugs@brightkettle.com"));
    EXPECT_TRUE(CrashReporter::reports(folder, QStringLiteral("quindle-library-2")).isEmpty())
        << "the report is offered once";
}

// The update road end to end: the listing on a loopback server, archives
// zipped by zip and signed by openssl, the update window's buttons.
TEST(AppExtrasEndToEnd, anUpdateReplacesTheProgramInBinAndAsksForARelaunch)
{
    ASSERT_TRUE(testsupport::haveProgram(QStringLiteral("zip")));
    ASSERT_TRUE(testsupport::haveProgram(QStringLiteral("openssl")));
    MainRoad road;
    testsupport::UpdateDownloadServer server(road.homeFolder() + QStringLiteral("/served"), road.homeFolder());
    // Each archive's program prints its own build number, so the bytes found in the bin folder
    // later tell which archive was installed.
    const QByteArray newProgram = "#!/bin/sh\necho 2140\n";
    server.makeArchive(QStringLiteral("Quindle Library 2 build 2133.zip"), "#!/bin/sh\necho 2133\n");
    server.makeArchive(QStringLiteral("Quindle Library 2 build 2140.zip"), newProgram);
    // A decoy: 9999 is the highest number in the listing, so choosing by number without looking at
    // the product name would install the wrong program. Of the two real builds, 2140 has to win
    // over 2133.
    server.makeArchive(QStringLiteral("Other Product 9999.zip"), "#!/bin/sh\necho other\n");
    testsupport::writeFile(server.folder() + QStringLiteral("/index.html"),
                           "<html><body>"
                           "<a href=\"Quindle%20Library%202%20build%202133.zip\">2133</a>"
                           "<a href=\"Quindle%20Library%202%20build%202140.zip\">2140</a>"
                           "<a href=\"Other%20Product%209999.zip\">other</a>"
                           "</body></html>");
    ASSERT_NO_FATAL_FAILURE(server.start());
    // The program copy the update replaces (the test program itself, run
    // from its build tree, is never a destination).
    const QString installed = road.homeFolder() + QStringLiteral("/.local/bin/quindle-library-2");
    const QString trashed = road.homeFolder() + QStringLiteral("/.local/share/Trash/files/quindle-library-2");
    QDir().mkpath(QFileInfo(installed).absolutePath());
    const QByteArray oldProgram = "#!/bin/sh\necho 2000\n";
    testsupport::writeFile(installed, oldProgram);
    road.enterHome();
    // Reset after entering the road's home, so the values set next belong to this case's home and
    // not to an earlier one.
    UserDefaults::resetStandard();
    UserDefaults::standard().setValue(BKSoftwareUpdateChecker::ListingUrlPreferenceName, server.listing().toString());
    UserDefaults::standard().setValue(BKSoftwareUpdateChecker::PublicKeyPreferenceName,
                                      QString::fromLatin1(server.publicKey()));
    // Written out before the first run, because the update check at start-up needs both the
    // listing's address and the public key.
    ASSERT_TRUE(UserDefaults::standard().synchronize());

    // A bad signature, then an archive whose program is a link: the update
    // fails with "Could not update", Update Later closes, nothing changes.
    const QString archive = server.folder() + QStringLiteral("/Quindle Library 2 build 2140.zip");
    QByteArray signature = testsupport::readFile(archive + QStringLiteral(".sig"));
    // Flipping the lowest bit of one byte, 0x30 to 0x31 for example, keeps the signature's length
    // and makes it wrong for the archive.
    signature[0] = char(signature[0] ^ 1);
    testsupport::writeFile(archive + QStringLiteral(".sig"), signature);
    for (const char* breakage : {"bad signature", "linked program"}) {
        SCOPED_TRACE(breakage);
        // The first pass uses the damaged signature written above. The second builds the archive
        // afresh with a link for its program, so it is the link and not the signature that is put
        // to the test.
        if (QByteArray(breakage) == "linked program")
            server.makeArchive(QStringLiteral("Quindle Library 2 build 2140.zip"), newProgram, true);
        const int status = runInProcess(road, [&](LibraryWindow&) {
            AlertAnswerer later(QStringLiteral("Could not update Quindle Library 2"), QStringLiteral("Update Later"));
            QDialog* dialog = nullptr;
            ASSERT_TRUE(testsupport::eventually(
                [&] { return (dialog = topLevelDialog(QStringLiteral("SoftwareUpdate"))); }, WaitMs));
            QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("updateButton")), Qt::LeftButton);
            // Both conditions matter: the count shows the failure alert came up and was answered
            // once, the hidden dialog that Update Later also closed the update window.
            ASSERT_TRUE(testsupport::eventually([&] { return later.answered() == 1 && !dialog->isVisible(); }, WaitMs));
        });
        EXPECT_EQ(status, 0);
        EXPECT_EQ(testsupport::readFile(installed), oldProgram);
        EXPECT_FALSE(QFileInfo::exists(trashed));
        EXPECT_TRUE(ApplicationRelaunch::requestedPath().isEmpty());
    }

    // Puts a good archive back in place of the linked one, so the same listing now leads to an
    // update that succeeds.
    server.makeArchive(QStringLiteral("Quindle Library 2 build 2140.zip"), newProgram);
    const int status = runInProcess(road, [&](LibraryWindow&) {
        QDialog* dialog = nullptr;
        ASSERT_TRUE(testsupport::eventually([&] { return (dialog = topLevelDialog(QStringLiteral("SoftwareUpdate"))); },
                                            WaitMs));
        EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("paneTitleField"))->text(),
                  QStringLiteral("Quindle Library 2 update available"));
        auto* button = dialog->findChild<QPushButton*>(QStringLiteral("updateButton"));
        QTest::mouseClick(button, Qt::LeftButton);
        // The same button serves twice. Its title turns to RELAUNCH only when the update is in
        // place, so the second click has to wait for it.
        ASSERT_TRUE(testsupport::eventually([&] { return button->text() == QLatin1String("RELAUNCH"); }, WaitMs));
        QTest::mouseClick(button, Qt::LeftButton);
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(testsupport::readFile(installed), newProgram);
    EXPECT_TRUE(QFileInfo(installed).isExecutable());
    EXPECT_EQ(testsupport::readFile(trashed), oldProgram) << "the old program goes to the Trash";
    EXPECT_EQ(ApplicationRelaunch::requestedPath(), installed) << "the new copy is started once the run has ended";
    // The request outlives the run because it is kept for the whole process; it is cleared here so
    // that a later case does not find it.
    ApplicationRelaunch::request({});
}

// The real program run from a download folder asks before anything else
// (it takes no bus name while the question is up); answered, it installs
// itself into ~/.local/bin with a desktop entry the desktop's own checker
// accepts.
TEST(AppExtrasEndToEnd, runFromDownloadsItOffersToMoveAndInstallsItselfWithItsDesktopEntry)
{
    ASSERT_TRUE(testsupport::haveProgram(QStringLiteral("desktop-file-validate")));
    ASSERT_TRUE(testsupport::haveProgram(QStringLiteral("readelf")));
    MainRoad road;
    const QString downloads = road.homeFolder() + QStringLiteral("/Downloads");
    const QString copy = downloads + QStringLiteral("/quindle-library-2");
    QDir().mkpath(downloads);
    ASSERT_TRUE(QFile::copy(QStringLiteral(QL_APPLICATION_PROGRAM), copy));
    // readelf and our reader agree on the build the program carries.
    const testsupport::ProcessResult notes = testsupport::run(QStringLiteral("readelf"), {QStringLiteral("-n"), copy});
    EXPECT_TRUE(notes.standardOutput.contains("Quindle ")) << notes.standardOutput.toStdString();
    EXPECT_EQ(ProgramBuildNote::buildNumberInFile(copy), 2000u);
    road.enterHome();
    UserDefaults::resetStandard();
    // This case makes its own QApplication instead of using runInProcess: the installer is called
    // directly, and only its alert and the answering timer need an event loop.
    QByteArray name("e2e_extras_tests");
    char* arguments[] = {name.data(), nullptr};
    int count = 1;
    QApplication application(count, arguments);

    {
        QProcess program;
        QProcessEnvironment environment = road.environment();
        // The offer is recognised by a log line, which this rule switches on; the alert itself is
        // in another process, where topLevelWidgets() cannot see it.
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("ql.document.info=true"));
        program.setProcessEnvironment(environment);
        program.start(copy, {});
        ASSERT_TRUE(program.waitForStarted(30000));
        QByteArray errors;
        ASSERT_TRUE(testsupport::eventually(
            [&] {
                program.waitForReadyRead(100);
                // Output is added up across rounds, as reading drains the pipe and the line looked
                // for may arrive in pieces.
                errors += program.readAllStandardError();
                return errors.contains("Offering to put");
            },
            WaitMs))
            << errors.toStdString();
        EXPECT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(ServiceName).value());
        // The question is left unanswered and the program killed, so the copy is still in
        // Downloads for the installer below to move.
        program.kill();
        program.waitForFinished(30000);
    }

    ApplicationUserInterface user;
    AlertAnswerer move(QStringLiteral("Quindle Library 2 Not in Applications Folder"),
                       QStringLiteral("Move to Applications Folder"));
    // The same move is now made in this process, with the real copy's path and build number, so
    // that AlertAnswerer can reach the question and press its button.
    ApplicationsFolderInstaller installer(ApplicationsFolderInstaller::standardPlaces(copy),
                                          ProgramBuildNote::buildNumberInFile(copy), &user);
    const QString installed = road.homeFolder() + QStringLiteral("/.local/bin/quindle-library-2");
    EXPECT_EQ(installer.folderDescription(), QStringLiteral("downloads folder"));
    EXPECT_EQ(installer.installInApplicationsDirectoryIfDesired(), installed);
    EXPECT_EQ(move.answered(), 1);
    // Compared with the built program, because the downloaded copy has been moved to the Trash by
    // now.
    EXPECT_EQ(QFileInfo(installed).size(), QFileInfo(QStringLiteral(QL_APPLICATION_PROGRAM)).size());
    EXPECT_TRUE(QFileInfo(installed).isExecutable());
    EXPECT_FALSE(QFileInfo::exists(copy));
    EXPECT_TRUE(QFileInfo::exists(road.homeFolder() + QStringLiteral("/.local/share/Trash/files/quindle-library-2")));
    const QString entry =
        road.homeFolder() + QStringLiteral("/.local/share/applications/com.brightkettle.QuindleLibrary2.desktop");
    const testsupport::ProcessResult validated = testsupport::run(QStringLiteral("desktop-file-validate"), {entry});
    EXPECT_EQ(validated.exitCode, 0) << validated.standardOutput.toStdString() << validated.standardError.toStdString();
    // The checker can print warnings and still exit with 0, so its output has to be empty as well.
    EXPECT_TRUE(validated.standardOutput.isEmpty()) << validated.standardOutput.toStdString();
    // The leading line break ties the match to the start of a line, so a "TryExec=" line would not
    // pass for "Exec=".
    EXPECT_TRUE(QString::fromUtf8(testsupport::readFile(entry)).contains(QStringLiteral("\nExec=") + installed))
        << "the entry starts the installed copy by its path";
}

namespace {

// Looks through the items directly in the menu bar's menus, not in submenus, and returns the first
// match or null. The title is compared without mnemonic markers.
QAction* menuItemTitled(const LibraryWindow& window, const QString& title)
{
    for (const QAction* menu : window.menuBar()->actions()) {
        if (!menu->menu())
            continue;
        for (QAction* item : menu->menu()->actions()) {
            if (item->text().remove(QLatin1Char('&')) == title)
                return item;
        }
    }
    return nullptr;
}

}  // namespace

// The preferences sheet changes a setting at once, and the setting is in
// the settings file for the next start, where the sheet shows it again.
TEST(AppExtrasEndToEnd, theCatalogueCountryChosenInThePreferencesIsKept)
{
    MainRoad road;
    // Opens the sheet from the menu and returns its country list, or null if the item, the sheet
    // or the list is not found. Callers must check the result before using it.
    const auto openPreferences = [](LibraryWindow& window) -> QComboBox* {
        QAction* item = menuItemTitled(window, QStringLiteral("Preferences\u2026"));
        if (!item)
            return nullptr;
        item->trigger();
        QDialog* sheet = nullptr;
        if (!testsupport::eventually([&] { return (sheet = topLevelDialog(QStringLiteral("QUPreferences"))); }, WaitMs))
            return nullptr;
        return sheet->findChild<QComboBox*>(QStringLiteral("countryPopUp"));
    };
    int status = runInProcess(road, [&](LibraryWindow& window) {
        QComboBox* country = openPreferences(window);
        ASSERT_TRUE(country);
        EXPECT_EQ(country->currentText(), QStringLiteral("Automatic"));
        // Two presses of Down move from "Automatic" two entries on, to the one whose data is "ca".
        // Keys are used because they change the list as a user does; setCurrentIndex() would not
        // emit activated().
        country->setFocus();
        QTest::keyClick(country, Qt::Key_Down);
        QTest::keyClick(country, Qt::Key_Down);
        EXPECT_EQ(country->currentData().toString(), QStringLiteral("ca"));
        EXPECT_EQ(UserDefaults::standard().stringForKey(QStringLiteral("QUAmazonCountryCode")), QStringLiteral("ca"))
            << "the change takes effect at once";
        QPushButton* done = country->window()->findChild<QPushButton*>(QStringLiteral("catalogueDone"));
        ASSERT_TRUE(done);
        EXPECT_TRUE(done->isVisible());
        done->click();
        ASSERT_TRUE(testsupport::eventually([&] { return !topLevelDialog(QStringLiteral("QUPreferences")); }, WaitMs));
    });
    EXPECT_EQ(status, 0);
    const QString settings = road.environment().value(QStringLiteral("XDG_CONFIG_HOME"))
        + QStringLiteral("/brightkettle.com/Quindle Library 2.plist");
    // Python's plistlib reads the file, so the format is checked by something other than the
    // application's own property list code. A missing key prints None and fails the comparison.
    const testsupport::ProcessResult read = testsupport::run(
        testsupport::debianPython(),
        {QStringLiteral("-c"),
         QStringLiteral(
             "import plistlib, sys; print(plistlib.load(open(sys.argv[1], 'rb')).get('QUAmazonCountryCode'))"),
         settings});
    EXPECT_EQ(read.standardOutput.trimmed(), QByteArray("ca")) << read.standardError.toStdString();

    // Drops the values the first run held in memory, so the second run has to take "ca" from the
    // settings file.
    UserDefaults::resetStandard();
    status = runInProcess(road, [&](LibraryWindow& window) {
        QComboBox* country = openPreferences(window);
        ASSERT_TRUE(country);
        EXPECT_EQ(country->currentData().toString(), QStringLiteral("ca")) << "the sheet shows the kept setting";
    });
    EXPECT_EQ(status, 0);
}

// The about panel names the version with its build.
TEST(AppExtrasEndToEnd, theAboutPanelShowsTheVersionWithItsBuild)
{
    MainRoad road;
    const int status = runInProcess(road, [&](LibraryWindow& window) {
        QAction* item = menuItemTitled(window, QStringLiteral("About Quindle Library 2"));
        ASSERT_TRUE(item);
        item->trigger();
        QWidget* panel = nullptr;
        ASSERT_TRUE(
            testsupport::eventually([&] { return (panel = topLevelDialog(QStringLiteral("BKAboutWindow"))); }, WaitMs));
        EXPECT_EQ(testsupport::smallerThanItsLayout(panel), "");
        EXPECT_EQ(panel->findChild<QLabel*>(QStringLiteral("versionField"))->text(),
                  QStringLiteral("Version 2.0.0 (v2000)"));
        auto* link = panel->findChild<QLabel*>(QStringLiteral("websiteLink"));
        ASSERT_TRUE(link);
        // A widget without a cursor of its own takes its parent's, so the two shapes differ only
        // if the link sets one itself.
        EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor) << "the link area shows the pointing hand";
        EXPECT_EQ(panel->cursor().shape(), Qt::ArrowCursor) << "the rest of the panel the arrow";
        EXPECT_LT(link->width(), panel->width()) << "the link area is not the panel's whole width";
        // Sent to the panel itself, at its centre, so the click does not go to the link label even
        // if the label lies there.
        QTest::mouseClick(panel, Qt::LeftButton);
        EXPECT_FALSE(panel->isVisible()) << "a click puts it away";
    });
    EXPECT_EQ(status, 0);
}

// A friend's published library, once downloaded, merges into the friend's
// shelf through the merge the application installs at start-up.
TEST(AppExtrasEndToEnd, aFriendsPublishedLibraryMergesIntoTheFriendsShelf)
{
    MainRoad road;
    const int status = runInProcess(road, [&](LibraryWindow& window) {
        QULibraryManagedObjectContext* context = window.document()->libraryManagedObjectContext();
        // The cast gives null if the entity's name does not produce a QUFriend, and the check
        // stops the callback before the pointer is used.
        auto* friendShelf = dynamic_cast<QUFriend*>(context->insertNewObject(QUFriendEntityName));
        ASSERT_NE(friendShelf, nullptr);
        friendShelf->setRootShelf(friendShelf);
        // The smallest library that can show a merge: one book under its medium type and no
        // shelves.
        const QVariantList books{QVariantMap{{QStringLiteral("uuidString"), QStringLiteral("b1")},
                                             {QStringLiteral("title"), QStringLiteral("Dune")}}};
        const QVariantMap dump{{QStringLiteral("media"), QVariantMap{{QUBookMediumType, books}}},
                               {QStringLiteral("shelves"), QVariantMap()}};
        // If the dump cannot be written as XML, empty data is merged and the title check below
        // fails.
        friendShelf->mergeDatabaseWithReadOnlySharedLibraryData(PropertyList::writeXml(dump).value_or(QByteArray()));
        // The merge may go on after the call returns, so the shelf is read only when it is no
        // longer merging.
        ASSERT_TRUE(testsupport::eventually([&] { return !friendShelf->isMerging(); }, WaitMs));
        QStringList titles;
        for (ManagedObject* item : friendShelf->ownedMedia())
            titles.append(item->valueForKey(QStringLiteral("title")).toString());
        // The whole list is compared, so a book merged twice fails the case just as a missing one
        // does.
        EXPECT_EQ(titles, QStringList{QStringLiteral("Dune")});
    });
    EXPECT_EQ(status, 0);
}
