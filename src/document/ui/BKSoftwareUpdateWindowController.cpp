/*
 * Shows the state of an update checker in a dialog and passes the user's choices back to it. The
 * checker holds the state: its status and progress signals both lead to updateUserInterface(),
 * which reads everything afresh. The buttons and the closing of the dialog call the checker's
 * update and cancel methods. The release notes are loaded separately, each time the window is
 * shown.
 */
#include "BKSoftwareUpdateWindowController.h"

#include "BKLocalizedNibBundle.h"
#include "BKSoftwareUpdateChecker.h"
#include "HttpLoader.h"
#include "HttpRequest.h"
#include "HttpResult.h"
#include "LocalizedStrings.h"
#include "ui_SoftwareUpdate.h"

#include <QDialog>

namespace {

// Upper limit for the body of the release notes: 1,048,576 bytes.
const qint64 MaximumNotesBytes = 1024 * 1024;

}  // namespace

BKSoftwareUpdateWindowController::BKSoftwareUpdateWindowController(BKSoftwareUpdateChecker* checker, QObject* parent)
    : QObject(parent), checker_(checker)
{
}

BKSoftwareUpdateWindowController::~BKSoftwareUpdateWindowController()
{
    delete window_.data();
}

QDialog* BKSoftwareUpdateWindowController::window() const
{
    return window_.data();
}

// Builds and connects the dialog on the first call only; later calls refresh the texts, load the
// notes again and bring the window to the front.
void BKSoftwareUpdateWindowController::showWindow()
{
    if (!window_) {
        auto* dialog = new QDialog(nullptr);
        ui_ = std::make_unique<Ui::SoftwareUpdate>();
        ui_->setupUi(dialog);
        window_ = dialog;
        BKLocalizedNibBundle::localizeWindow(dialog);
        connect(ui_->updateButton, &QPushButton::clicked, checker_, &BKSoftwareUpdateChecker::updateOrCancel);
        connect(ui_->laterButton, &QPushButton::clicked, this, [this] {
            checker_->cancelUpdate();
            emit userWantsToBeRemindedLater();
            window_->reject();
        });
        // When the checker itself puts the update off, the window closes too.
        connect(checker_, &BKSoftwareUpdateChecker::updateDeferred, dialog, &QDialog::reject);
        connect(checker_, &BKSoftwareUpdateChecker::statusChanged, this,
                &BKSoftwareUpdateWindowController::updateUserInterface);
        connect(checker_, &BKSoftwareUpdateChecker::progressChanged, this,
                &BKSoftwareUpdateWindowController::updateUserInterface);
        // The running copy is replaced; the window stays for the relaunch.
        connect(dialog, &QDialog::rejected, checker_, [this] {
            if (checker_->status() != BKSoftwareUpdateChecker::Updated)
                checker_->cancelUpdate();
        });
    }
    updateUserInterface();
    loadReleaseNotes();
    window_->show();
    window_->raise();
    window_->activateWindow();
}

// Serves both checker signals and the first showing; before the dialog exists there is nothing to
// fill in and it returns.
void BKSoftwareUpdateWindowController::updateUserInterface()
{
    if (!ui_)
        return;
    const BKSoftwareUpdateChecker::Status status = checker_->status();
    ui_->paneTitleField->setText(checker_->paneTitleString());
    ui_->paneMessageField->setText(checker_->paneMessageString());
    ui_->statusField->setText(checker_->statusString());
    ui_->updateButton->setText(checker_->updateButtonTitle());
    ui_->updateButton->setAccessibleName(checker_->updateButtonTitle());
    // The statuses between the offer and the finished update, during which the status line and the
    // bar are shown.
    const bool working = status != BKSoftwareUpdateChecker::Offered && status != BKSoftwareUpdateChecker::Updated;
    ui_->laterButton->setVisible(status == BKSoftwareUpdateChecker::Offered);
    ui_->statusField->setVisible(working);
    ui_->progressBar->setVisible(working);
    // Without a known size the bar runs busy.
    const bool sizeKnown = status != BKSoftwareUpdateChecker::Downloading || checker_->totalFileSize() > 0;
    // A maximum of 0 is what makes a QProgressBar run busy. Downloading with a total size of 0
    // gives 0; a known size, or another status, gives 100 to match the percentage set next.
    ui_->progressBar->setMaximum(sizeKnown ? 100 : 0);
    ui_->progressBar->setValue(checker_->progressPercent());
}

void BKSoftwareUpdateWindowController::loadReleaseNotes()
{
    const QString failed = QStringLiteral("<html><head></head><body><p>%1</body></html>")
                               .arg(LocalizedStrings::localizedString(QStringLiteral("Could not load release notes.")));
    const QUrl notes = checker_->releaseNotesUrl();
    if (notes.isEmpty()) {
        ui_->releaseNotesView->setHtml(failed);
        return;
    }
    // Replacing the loader destroys the one from an earlier showing, so its answer can no longer
    // overwrite the newer one.
    notesLoader_ = std::make_unique<HttpLoader>();
    connect(notesLoader_.get(), &HttpLoader::finished, this, [this, failed](const HttpResult& result) {
        if (!ui_)
            return;
        // Both tests are needed: a transfer can succeed and still bring a server's error page,
        // such as a 404, which must not appear as the notes.
        if (result.ok() && result.response.statusCode == 200)
            ui_->releaseNotesView->setHtml(QString::fromUtf8(result.response.body));
        else
            ui_->releaseNotesView->setHtml(failed);
    });
    HttpRequest request(notes);
    request.maximumBodySize = MaximumNotesBytes;
    notesLoader_->start(request);
}
