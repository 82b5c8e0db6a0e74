/*
 * Runs one reusable bug report dialog, filled in either by the user or from a crash report on
 * disk. A send builds the message, hands it to the mail composer asynchronously and comes back in
 * finishSending(), which falls back on a mailto: URL and closes the dialog only on success.
 * Closing in turn runs windowWillClose(), which removes or keeps the crash report and schedules
 * the next check, so reports are worked through one window at a time. The path of the report at
 * hand, the failure flag and the set of kept reports carry the state between these steps.
 */
#include "BKBugReportWindowController.h"

#include "BKLocalizedNibBundle.h"
#include "BugReport.h"
#include "CrashReporter.h"
#include "DocumentLogging.h"
#include "LocalizedStrings.h"
#include "RunFolder.h"
#include "UserInterface.h"
#include "ui_BKBugReport.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QDialog>
#include <QFile>
#include <QPixmap>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

namespace {

// After a report was removed, the next one is offered this much later.
const int NextCrashReportDelayMs = 500;

}  // namespace

// versionNumber_ is initialized from version_, which works because version_ is declared before it
// in the class.
BKBugReportWindowController::BKBugReportWindowController(QObject* parent)
    : QObject(parent), version_(QCoreApplication::applicationVersion()), versionNumber_(version_),
      urlOpener_([](const QUrl& url) { return QDesktopServices::openUrl(url); })
{
}

// The dialog has no parent, so it is deleted here; the pointer is null if the window was never
// shown.
BKBugReportWindowController::~BKBugReportWindowController()
{
    delete window_.data();
}

QDialog* BKBugReportWindowController::window() const
{
    return window_.data();
}

// The dialog is built at the first showing and reused after that, so its signals are connected
// just once.
void BKBugReportWindowController::makeWindow()
{
    if (window_)
        return;
    auto* dialog = new QDialog(nullptr);
    ui_ = std::make_unique<Ui::BKBugReport>();
    ui_->setupUi(dialog);
    window_ = dialog;
    ui_->typePopUp->addItems(BugReport::localizedTypeTitles());
    sendButton_ = ui_->buttonBox->addButton(LocalizedStrings::localizedString(QStringLiteral("Send")),
                                            QDialogButtonBox::AcceptRole);
    sendButton_->setObjectName(QStringLiteral("sendButton"));
    sendButton_->setDefault(true);
    cancelButton_ = ui_->buttonBox->addButton(LocalizedStrings::localizedString(QStringLiteral("Cancel")),
                                              QDialogButtonBox::RejectRole);
    cancelButton_->setObjectName(QStringLiteral("cancelButton"));
    BKLocalizedNibBundle::localizeWindow(dialog);
    // Sending is asynchronous: the window closes only once a mail program
    // took the report.
    connect(sendButton_, &QPushButton::clicked, this, &BKBugReportWindowController::sendBugReport);
    connect(cancelButton_, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(ui_->titleField, &QLineEdit::textChanged, this, &BKBugReportWindowController::updateSendButton);
    // QDialog emits finished for accept() and reject() alike, so a sent report and a cancelled one
    // both end in windowWillClose().
    connect(dialog, &QDialog::finished, this, &BKBugReportWindowController::windowWillClose);
}

// Asks for a built window, a title that is not empty and no sending under way. sendBugReport()
// tests the same condition, so button and action agree.
bool BKBugReportWindowController::sendButtonIsEnabled() const
{
    return ui_ && !ui_->titleField->text().isEmpty() && !sending_;
}

void BKBugReportWindowController::updateSendButton()
{
    if (sendButton_)
        sendButton_->setEnabled(sendButtonIsEnabled());
}

// The controller is the timer's context: if it is destroyed first, the check does not run.
void BKBugReportWindowController::scheduleCrashReportCheck(int milliseconds)
{
    QTimer::singleShot(milliseconds, this, &BKBugReportWindowController::checkForOldCrashReports);
}

// Clears what the last report left in the reused dialog. A call while the window is up returns at
// once and leaves the text being written alone.
void BKBugReportWindowController::showWindow()
{
    if (windowIsUp_)
        return;
    makeWindow();
    windowIsUp_ = true;
    // The enum value serves as the row in the pop-up, so the order of localizedTypeTitles() has to
    // match the enum.
    ui_->typePopUp->setCurrentIndex(BugReport::Miscellaneous);
    ui_->titleField->clear();
    ui_->reportTextView->clear();
    ui_->screenshotCheckBox->setChecked(false);
    ui_->statusLabel->clear();
    ui_->statusLabel->hide();
    sending_ = false;
    updateSendButton();
    window_->show();
    window_->raise();
    window_->activateWindow();
    ui_->titleField->setFocus();
}

void BKBugReportWindowController::checkForOldCrashReports()
{
    if (windowIsUp_)
        return;  // the report being written is not replaced; closing it looks again
    QString path;
    // Takes the first report that is not in crashReportsKept_. If the list is A, B and sending A
    // failed earlier in this run, B is offered.
    for (const QString& report : CrashReporter::reports(CrashReporter::reportFolder(), programName_)) {
        if (!crashReportsKept_.contains(report)) {
            path = report;
            break;
        }
    }
    if (path.isEmpty())
        return;
    // Only the head of a report is read: one grown huge (or a file that is
    // no report at all) would otherwise fill the memory and the window.
    QString error;
    const std::optional<CrashReporter::ShownReport> report = CrashReporter::readReport(path, &error);
    if (!report) {
        if (userInterface_)
            userInterface_->alert(UserInterface::AlertStyle::Warning,
                                  LocalizedStrings::localizedString(QStringLiteral("The crash report cannot be read.")),
                                  QStringLiteral("%1: %2").arg(path, error),
                                  {LocalizedStrings::localizedString(QStringLiteral("OK"))});
        return;
    }
    reportingCrashLogPath_ = path;
    crashReportSendFailed_ = false;
    // showWindow() empties the fields, so the crash type, title and text must be set after it. The
    // path is set before, and windowWillClose() later uses it to find the file.
    showWindow();
    ui_->typePopUp->setCurrentIndex(BugReport::ApplicationCrash);
    ui_->titleField->setText(BugReport::crashReportTitle());
    ui_->reportTextView->setPlainText(BugReport::crashReportText(report->text, report->cutBytes));
}

// Gives the path of the written picture, or an empty string when there is no visible window, no
// folder or the save fails. The caller then goes on just as if the box had not been ticked.
QString BKBugReportWindowController::writeScreenshot()
{
    if (!screenshotWindow_ || !screenshotWindow_->isVisible())
        return {};
    // A folder of this run's own, readable by the user alone: the shared
    // temporary folder would let anyone read or replace the picture
    // between writing and attaching.
    screenshotFolder_ = std::make_unique<QTemporaryDir>(RunFolder::filePath(QStringLiteral("bug-report-XXXXXX")));
    if (!screenshotFolder_->isValid()) {
        qCWarning(lcDocument).noquote() << "No folder for the bug report's screenshot:"
                                        << screenshotFolder_->errorString();
        screenshotFolder_.reset();
        return {};
    }
    const QString path = screenshotFolder_->filePath(QStringLiteral("library_screen.jpg"));
    if (!screenshotWindow_->grab().save(path, "JPEG")) {
        qCWarning(lcDocument).noquote() << "The bug report's screenshot could not be written to" << path;
        return {};
    }
    return path;
}

// Collects the report from the fields and starts handing it over; the outcome arrives in
// finishSending().
void BKBugReportWindowController::sendBugReport()
{
    if (!windowIsUp_ || !sendButtonIsEnabled())
        return;
    const QString text =
        BugReport::reportText(version_, BugReport::currentSystemFacts(), ui_->reportTextView->toPlainText());
    const QString subject = BugReport::subject(versionNumber_, ui_->typePopUp->currentIndex(), ui_->titleField->text());
    const QString screenshot = ui_->screenshotCheckBox->isChecked() ? writeScreenshot() : QString();
    const MailMessage message = BugReport::message(subject, text, screenshot);
    // Set before the composer starts, so that another click meanwhile fails the check at the top
    // and sends no second copy.
    sending_ = true;
    updateSendButton();
    ui_->statusLabel->setText(
        LocalizedStrings::localizedString(QStringLiteral("Handing the report to your mail program\u2026")));
    ui_->statusLabel->show();
    // The lambda keeps its own copy of the message, because finishSending() may still have to make
    // a mailto: URL from it.
    composer_.composeAsync(message, this, [this, message](bool handedOver, const Error& error) {
        finishSending(handedOver, error.localizedDescription(), message);
    });
}

// Ends a sending in one of two ways: on failure the window stays with its text and Send is enabled
// again, on success the dialog is accepted. `reason` matters only when the mailto: fallback fails
// as well.
void BKBugReportWindowController::finishSending(bool handedOver, const QString& reason, const MailMessage& message)
{
    // Without a mail program that takes attachments, a mailto: URL still
    // carries the subject and the text.
    if (!handedOver && urlOpener_ && urlOpener_(MailComposer::mailtoUrl(message)))
        handedOver = true;
    // Deletes the temporary folder with the picture in it; another try writes a new one.
    screenshotFolder_.reset();
    sending_ = false;
    if (!handedOver) {
        qCWarning(lcDocument).noquote() << "The bug report was not handed to a mail program:" << reason;
        // Set only when the window holds a crash report. An ordinary report has no file whose fate
        // depends on it.
        crashReportSendFailed_ = !reportingCrashLogPath_.isEmpty();
        ui_->statusLabel->setText(
            LocalizedStrings::stringWithFormat(LocalizedStrings::localizedString(QStringLiteral(
                                                   "Your report could not be handed to a mail program (%@). It is "
                                                   "kept here: you can try again, or copy it into a mail yourself.")),
                                               {reason}));
        ui_->statusLabel->show();
        updateSendButton();
        emit reportNotHandedOver(reason);
        return;
    }
    ui_->statusLabel->clear();
    // Must be cleared before accept(), which runs windowWillClose(): a crash report that failed
    // once and went through on a second try is then removed rather than kept.
    crashReportSendFailed_ = false;
    emit reportHandedOver();
    if (window_)
        window_->accept();
}

// Decides what becomes of the crash report behind the window. An ordinary report has no path and
// needs nothing more; a failed one is kept and remembered; otherwise the file is removed.
void BKBugReportWindowController::windowWillClose()
{
    windowIsUp_ = false;
    if (reportingCrashLogPath_.isEmpty())
        return;
    if (crashReportSendFailed_) {
        // Never handed over: the report stays and the next start offers
        // it again.
        crashReportsKept_.insert(reportingCrashLogPath_);
        reportingCrashLogPath_.clear();
        crashReportSendFailed_ = false;
        scheduleCrashReportCheck(NextCrashReportDelayMs);
        return;
    }
    QFile report(reportingCrashLogPath_);
    // A file that is already gone counts as removed, so only a real failure to delete brings up
    // the alert.
    if (report.exists() && !report.remove()) {
        if (userInterface_)
            userInterface_->alert(
                UserInterface::AlertStyle::Warning,
                LocalizedStrings::localizedString(QStringLiteral("The crash report cannot be removed.")),
                QStringLiteral("%1: %2").arg(reportingCrashLogPath_, report.errorString()),
                {LocalizedStrings::localizedString(QStringLiteral("OK"))});
        return;
    }
    // The path is cleared before the next check, which may set a new one. With three removable
    // reports on disk, closing each window brings up the next, until the third is gone and the
    // check finds nothing.
    reportingCrashLogPath_.clear();
    scheduleCrashReportCheck(NextCrashReportDelayMs);
}
