/*
 * Drives the bug report window from the typed report to the mail program, and checks what becomes
 * of the window and of crash reports on disk. Pressing Send runs a recording mail program; if that
 * fails, a mailto: URL goes to the opener the fixture supplies. The outcome comes later as
 * reportHandedOver or reportNotHandedOver, so the tests set up a spy before the click and then
 * wait. Crash reports enter by scheduleCrashReportCheck, which fills the same window from files in
 * the report folder, one at a time.
 */
#include "BKBugReportWindowController.h"
#include "CrashReporter.h"

#include "RecordingMailProgram.h"
#include "RecordingUserInterface.h"
#include "TestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Gives each test a controller whose ways out are all replaced: mail, URLs and alerts are
// recorded, and the home folder is its own. The tests only choose whether the mail program and the
// URL opener succeed.
class BugReportWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The version and the version number get the same text, so the checks on subject and body
        // cannot tell which of the two was used where.
        controller.setVersion(QStringLiteral("2.0.0 (v2000)"));
        controller.setVersionNumber(QStringLiteral("2.0.0 (v2000)"));
        controller.setUserInterface(&ui);
        // Reads urlOpens at each call, so a test can let the first attempt fail and a later one
        // succeed with the same controller.
        controller.setUrlOpener([this](const QUrl& url) {
            openedUrls.append(url);
            return urlOpens;
        });
        // A small fixed size that the attached picture is compared with later.
        libraryWindow.resize(320, 200);
        libraryWindow.show();
        controller.setScreenshotWindow(&libraryWindow);
    }

    template <typename T>
    T* child(const char* name) const
    {
        // Null before the window has been made, and also when no child has this name and type; a
        // test that uses the result directly relies on showWindow or the crash check having run.
        return controller.window() ? controller.window()->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    }

    // Writes a crash report of the program made at `stamp`.
    QString writeReport(qint64 stamp, const QByteArray& text) const
    {
        // The name comes from CrashReporter itself, so the report is recognized as the program's
        // own. The last argument is the same for each report, which leaves the stamp to tell two
        // reports apart.
        const QString folder = CrashReporter::reportFolder();
        QDir().mkpath(folder);
        const QString path =
            folder + QLatin1Char('/') + CrashReporter::reportFileName(QStringLiteral("quindle-library-2"), stamp, 77);
        testsupport::writeFile(path, text);
        return path;
    }

    // Declared first because mail is built from a path inside it; members are destroyed in reverse
    // order, so the folder also outlasts its users.
    testsupport::IsolatedHome home;
    testsupport::RecordingMailProgram mail{home.filePath(QStringLiteral("bin"))};
    testsupport::RecordingUserInterface ui;
    QMainWindow libraryWindow;
    // Declared after ui and libraryWindow, whose addresses it is given, so that it is destroyed
    // before them.
    BKBugReportWindowController controller;
    QList<QUrl> openedUrls;
    // What the URL opener answers; false stands for a desktop where nothing takes mailto: URLs.
    bool urlOpens = false;
};

}  // namespace

TEST_F(BugReportWindow, aReportWithScreenshotReachesTheMailProgramAndTheWindowCloses)
{
    controller.showWindow();
    ASSERT_TRUE(controller.bugReportWindowIsUp());
    auto* send = child<QPushButton>("sendButton");
    ASSERT_NE(send, nullptr);
    // Typing a title is what enables the button, as the check after keyClicks shows; the report
    // text is still empty then.
    EXPECT_FALSE(send->isEnabled()) << "no title, no report";
    EXPECT_EQ(send->text(), QStringLiteral("Send"));
    for (const char* name : {"typePopUp", "titleField", "reportTextView"})
        EXPECT_FALSE(child<QWidget>(name)->accessibleName().isEmpty()) << name;

    child<QComboBox>("typePopUp")->setCurrentIndex(4);
    // The quotes and the ampersand must reach the subject unchanged, which would fail if the
    // arguments passed through a shell without quoting.
    QTest::keyClicks(child<QLineEdit>("titleField"), QStringLiteral("Covers \"flicker\" & fade"));
    EXPECT_TRUE(send->isEnabled());
    child<QPlainTextEdit>("reportTextView")->setPlainText(QStringLiteral("Scrolling fast makes covers blink."));
    child<QCheckBox>("screenshotCheckBox")->setChecked(true);
    // Created before the click, since a spy counts only the signals sent after it exists.
    QSignalSpy handedOver(&controller, &BKBugReportWindowController::reportHandedOver);
    QTest::mouseClick(send, Qt::LeftButton);
    ASSERT_TRUE(testsupport::eventually([&] { return handedOver.count() == 1; }, 30000));

    // The subject is the version, " - ", the label of type 4, ": " and the title.
    EXPECT_EQ(mail.argumentAfter(QStringLiteral("--subject")),
              QStringLiteral("2.0.0 (v2000) - INTERFACE/DRAWING BUG: Covers \"flicker\" & fade"));
    const QString body = mail.argumentAfter(QStringLiteral("--body"));
    // Only the labels of the system lines are checked, because their values depend on the machine
    // that runs the test.
    EXPECT_TRUE(body.startsWith(QStringLiteral("Library Version: 2.0.0 (v2000)\nOS Version: "))) << body.toStdString();
    EXPECT_TRUE(body.contains(QStringLiteral("\nProcessor: ")));
    EXPECT_TRUE(body.endsWith(QStringLiteral("Scrolling fast makes covers blink.\n\n")));
    EXPECT_TRUE(mail.arguments().contains(QStringLiteral("bugs@brightkettle.com"))
                || mail.arguments().contains(QStringLiteral("Quindle Library Bugs <bugs@brightkettle.com>")))
        << mail.arguments().join(QLatin1Char(' ')).toStdString();
    const QString attachment = mail.argumentAfter(QStringLiteral("--attach"));
    EXPECT_FALSE(attachment.startsWith(QDir::tempPath() + QStringLiteral("/library_screen")))
        << "never a fixed name in the shared temporary folder";
    // The mail program's own copy is examined, so the check does not depend on how long the
    // original attachment is kept.
    const QString copied = mail.attachedFolder() + QLatin1Char('/') + QFileInfo(attachment).fileName();
    QImageReader picture(copied);
    EXPECT_EQ(picture.format(), QByteArray("jpeg"));
    EXPECT_EQ(picture.size(), libraryWindow.size());
    // The mailto: URL is a second choice only; with a working mail program it must not be opened
    // as well.
    EXPECT_TRUE(openedUrls.isEmpty());
    EXPECT_FALSE(controller.bugReportWindowIsUp());
    EXPECT_FALSE(controller.window()->isVisible());
}

TEST_F(BugReportWindow, aReportNoMailProgramTakesStaysInTheWindow)
{
    mail.setExitCode(3);  // xdg-email: no mail program
    controller.showWindow();
    QTest::keyClicks(child<QLineEdit>("titleField"), QStringLiteral("Lost shelf"));
    child<QPlainTextEdit>("reportTextView")->setPlainText(QStringLiteral("My shelf is gone."));
    QSignalSpy notHandedOver(&controller, &BKBugReportWindowController::reportNotHandedOver);
    QTest::mouseClick(child<QPushButton>("sendButton"), Qt::LeftButton);
    ASSERT_TRUE(testsupport::eventually([&] { return notHandedOver.count() == 1; }, 30000));

    // The opener recorded the URL but answered false, so this attempt failed both ways and the
    // report must stay as typed.
    ASSERT_EQ(openedUrls.size(), 1) << "the mailto: URL is tried next";
    EXPECT_EQ(openedUrls.first().scheme(), QStringLiteral("mailto"));
    EXPECT_TRUE(controller.bugReportWindowIsUp());
    EXPECT_TRUE(controller.window()->isVisible());
    EXPECT_EQ(child<QLineEdit>("titleField")->text(), QStringLiteral("Lost shelf"));
    EXPECT_EQ(child<QPlainTextEdit>("reportTextView")->toPlainText(), QStringLiteral("My shelf is gone."));
    EXPECT_TRUE(child<QLabel>("statusLabel")->isVisible());
    EXPECT_TRUE(child<QLabel>("statusLabel")->text().contains(QStringLiteral("could not be handed")));
    EXPECT_TRUE(child<QPushButton>("sendButton")->isEnabled()) << "the user can try again";

    // With a mail program that opens mailto: URLs the report goes that way.
    urlOpens = true;
    // The mail program still exits with 3, so only the mailto: URL can bring this second attempt
    // to success.
    QSignalSpy handedOver(&controller, &BKBugReportWindowController::reportHandedOver);
    QTest::mouseClick(child<QPushButton>("sendButton"), Qt::LeftButton);
    ASSERT_TRUE(testsupport::eventually([&] { return handedOver.count() == 1; }, 30000));
    // The text stops before the first space of the version, so the check holds however the URL
    // encodes spaces.
    EXPECT_TRUE(openedUrls.last().toString().contains(QStringLiteral("subject=2.0.0")));
    EXPECT_FALSE(controller.bugReportWindowIsUp());
}

TEST_F(BugReportWindow, crashReportsAreOfferedOldestFirstEachOnce)
{
    // The newer report is written first, so an order taken from the writing of the files would
    // offer the wrong one.
    const QString newer = writeReport(1797146941, "SECOND CRASH");
    const QString older = writeReport(1797100000, "FIRST CRASH");
    // Its name holds a date earlier than both reports. If foreign files were taken, this one would
    // come up first.
    testsupport::writeFile(CrashReporter::reportFolder() + QStringLiteral("/other-program_2000-01-01-000000_1.crash"),
                           "NOT OURS");
    controller.scheduleCrashReportCheck();
    ASSERT_TRUE(testsupport::eventually([&] { return controller.bugReportWindowIsUp(); }, 10000));
    EXPECT_EQ(controller.reportingCrashLogPath(), older);
    // A crash report arrives with type and title already filled in, so it can be sent without
    // typing.
    EXPECT_EQ(child<QComboBox>("typePopUp")->currentIndex(), 1);
    EXPECT_EQ(child<QLineEdit>("titleField")->text(), QStringLiteral("Crash when I was ____"));
    EXPECT_TRUE(child<QPlainTextEdit>("reportTextView")
                    ->toPlainText()
                    .endsWith(QStringLiteral("CRASH REPORT (DO NOT DELETE)\n") + QString(50, QLatin1Char('-'))
                              + QStringLiteral("\nFIRST CRASH")));

    // Cancelling still removes the report; the next one follows.
    QTest::mouseClick(child<QPushButton>("cancelButton"), Qt::LeftButton);
    // Checked right after the click, without waiting: cancelling has to remove the file before the
    // click returns.
    EXPECT_FALSE(QFileInfo::exists(older));
    // The check is not scheduled again here; closing the window for one report is what leads to
    // the next.
    ASSERT_TRUE(testsupport::eventually([&] { return controller.bugReportWindowIsUp(); }, 10000));
    EXPECT_EQ(controller.reportingCrashLogPath(), newer);
    EXPECT_TRUE(child<QPlainTextEdit>("reportTextView")->toPlainText().endsWith(QStringLiteral("SECOND CRASH")));

    // Sent, it is gone too, and nothing more is offered.
    QSignalSpy handedOver(&controller, &BKBugReportWindowController::reportHandedOver);
    QTest::mouseClick(child<QPushButton>("sendButton"), Qt::LeftButton);
    ASSERT_TRUE(testsupport::eventually([&] { return handedOver.count() == 1; }, 30000));
    EXPECT_FALSE(QFileInfo::exists(newer));
    EXPECT_TRUE(mail.argumentAfter(QStringLiteral("--body")).contains(QStringLiteral("SECOND CRASH")));
    EXPECT_FALSE(controller.bugReportWindowIsUp());
    // The foreign file must survive both ways of finishing a report, cancelling and sending.
    EXPECT_TRUE(
        QFileInfo::exists(CrashReporter::reportFolder() + QStringLiteral("/other-program_2000-01-01-000000_1.crash")));
    EXPECT_TRUE(ui.alerts.isEmpty());
}

// A crash report that could not be sent is not lost: the window closes,
// the report stays, and the next start offers it again; once handed to a
// mail program it goes.
TEST_F(BugReportWindow, aCrashReportWhoseSendingFailedIsKeptAndOfferedAgain)
{
    const QString report = writeReport(1797146941, "LOST CRASH");
    // urlOpens stays false as well, so neither the mail program nor the mailto: URL takes the
    // report.
    mail.setExitCode(4);  // xdg-email: nothing opens mailto: addresses
    controller.scheduleCrashReportCheck();
    ASSERT_TRUE(testsupport::eventually([&] { return controller.bugReportWindowIsUp(); }, 10000));
    QSignalSpy notHandedOver(&controller, &BKBugReportWindowController::reportNotHandedOver);
    QTest::mouseClick(child<QPushButton>("sendButton"), Qt::LeftButton);
    ASSERT_TRUE(testsupport::eventually([&] { return notHandedOver.count() == 1; }, 30000));
    QTest::mouseClick(child<QPushButton>("cancelButton"), Qt::LeftButton);
    EXPECT_FALSE(controller.bugReportWindowIsUp());
    // The same Cancel button deletes a report that was never sent; the failed attempt before it is
    // what keeps the file.
    EXPECT_TRUE(QFileInfo::exists(report));

    // The next start.
    BKBugReportWindowController next;
    // This controller gets neither a URL opener nor a screenshot window, as the mail program
    // accepts the report this time.
    next.setUserInterface(&ui);
    next.scheduleCrashReportCheck();
    ASSERT_TRUE(testsupport::eventually([&] { return next.bugReportWindowIsUp(); }, 10000));
    EXPECT_EQ(next.reportingCrashLogPath(), report);
    mail.setExitCode(0);
    QSignalSpy handedOver(&next, &BKBugReportWindowController::reportHandedOver);
    // Looked up by hand because child() searches the window of the first controller.
    QTest::mouseClick(next.window()->findChild<QPushButton*>(QStringLiteral("sendButton")), Qt::LeftButton);
    ASSERT_TRUE(testsupport::eventually([&] { return handedOver.count() == 1; }, 30000));
    EXPECT_FALSE(QFileInfo::exists(report));
    EXPECT_FALSE(controller.bugReportWindowIsUp()) << "this run does not offer it twice";
    EXPECT_TRUE(ui.alerts.isEmpty());
}

// A report grown far past any we write is offered by its head: the first
// MiB, and a last line naming what is cut.
TEST_F(BugReportWindow, aHugeCrashReportIsOfferedByItsFirstMebibyte)
{
    // Plain ASCII, so bytes and characters count alike in the comparisons below. A line has 49
    // bytes, which does not divide 1 MiB: the cut falls 25 bytes into a line and must be made
    // there, not at a line end.
    const QByteArray line = "frame 0x00007f00deadbeef in QUMedia::valueForKey\n";
    QByteArray text;
    while (text.size() < 3 * CrashReporter::MaximumShownReportBytes)
        text += line;
    const QString path = writeReport(1797100000, text);
    controller.scheduleCrashReportCheck();
    ASSERT_TRUE(testsupport::eventually([&] { return controller.bugReportWindowIsUp(); }, 10000));
    EXPECT_EQ(controller.reportingCrashLogPath(), path);
    const QString shown = child<QPlainTextEdit>("reportTextView")->toPlainText();
    const QString log = QString::fromLatin1(text.left(CrashReporter::MaximumShownReportBytes));
    EXPECT_TRUE(shown.contains(QStringLiteral("CRASH REPORT (DO NOT DELETE)\n") + QString(50, QLatin1Char('-'))
                               + QLatin1Char('\n') + log));
    // With a limit of 1,048,576 bytes the loop stops at 64,199 lines, or 3,145,751 bytes, and the
    // last line must name the difference, 2,097,175.
    EXPECT_TRUE(shown.endsWith(QStringLiteral("[The rest of the crash report, %1 bytes, is cut.]")
                                   .arg(text.size() - CrashReporter::MaximumShownReportBytes)))
        << shown.right(80).toStdString();
    // The extra 1000 leaves room for the text around the log, but not for a second piece of it.
    EXPECT_LT(shown.size(), CrashReporter::MaximumShownReportBytes + 1000);
    EXPECT_TRUE(ui.alerts.isEmpty());
}
