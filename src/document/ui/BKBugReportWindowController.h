#pragma once

#include "MailComposer.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QDialog;
class QPushButton;
class QTemporaryDir;
class UserInterface;
class QWidget;

namespace Ui {
class BKBugReport;
}

// The bug report window: the user writes a report or comment, and it goes
// to the maker through the user's mail program, with facts about the
// system and, if asked, a screenshot of the library window. A second
// after launch it offers the oldest crash report the crash reporter left;
// closing the window, sent or not, removes that report, and the next one
// is offered half a second later.
//
// When no mail program takes the report, the window stays open with the
// text as written and says so, so nothing the user wrote is lost.
class BKBugReportWindowController : public QObject {
    Q_OBJECT

public:
    using UrlOpener = std::function<bool(const QUrl& url)>;

    explicit BKBugReportWindowController(QObject* parent = nullptr);
    ~BKBugReportWindowController() override;

    // The version text of the report's header and the version number that
    // begins the subject ("2.0.0 (v2000)" for both, by default).
    void setVersion(const QString& version) { version_ = version; }
    void setVersionNumber(const QString& versionNumber) { versionNumber_ = versionNumber; }
    // The window shown in the screenshot.
    void setScreenshotWindow(QWidget* window) { screenshotWindow_ = window; }
    // Where errors are shown (a report that cannot be removed).
    void setUserInterface(UserInterface* userInterface) { userInterface_ = userInterface; }
    void setMailComposer(const MailComposer& composer) { composer_ = composer; }
    // Opens the mailto: URL when the mail program could not be handed the
    // report (QDesktopServices by default).
    void setUrlOpener(UrlOpener opener) { urlOpener_ = std::move(opener); }
    // The program whose crash reports are offered.
    void setProgramName(const QString& name) { programName_ = name; }

    // Looks for a crash report `milliseconds` from now.
    void scheduleCrashReportCheck(int milliseconds = 1000);

    // Shows the window, empty, unless it is up already.
    void showWindow();
    // The send button.
    void sendBugReport();
    // Offers the oldest crash report, if there is one.
    void checkForOldCrashReports();

    QDialog* window() const;
    bool bugReportWindowIsUp() const { return windowIsUp_; }
    bool sendButtonIsEnabled() const;
    QString reportingCrashLogPath() const { return reportingCrashLogPath_; }

signals:
    // The report reached a mail program (or the mailto: URL was opened).
    void reportHandedOver();
    // It did not; the window stays open and says why.
    void reportNotHandedOver(const QString& reason);

private:
    void makeWindow();
    void windowWillClose();
    QString writeScreenshot();
    void finishSending(bool handedOver, const QString& reason, const MailMessage& message);
    void updateSendButton();

    std::unique_ptr<Ui::BKBugReport> ui_;
    QPointer<QDialog> window_;
    QPushButton* sendButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    bool windowIsUp_ = false;
    bool sending_ = false;
    QString reportingCrashLogPath_;
    // A crash report whose sending failed stays on disk for the next start;
    // this run does not offer it again.
    bool crashReportSendFailed_ = false;
    QSet<QString> crashReportsKept_;
    QString version_;
    QString versionNumber_;
    QString programName_ = QStringLiteral("quindle-library-2");
    QPointer<QWidget> screenshotWindow_;
    UserInterface* userInterface_ = nullptr;
    MailComposer composer_;
    UrlOpener urlOpener_;
    std::unique_ptr<QTemporaryDir> screenshotFolder_;
};
