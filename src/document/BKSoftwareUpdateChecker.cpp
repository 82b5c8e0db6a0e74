/*
 * Carries an update through a chain of asynchronous steps: the listing names the newest archive,
 * the archive and then its signature are fetched, and a worker verifies, unpacks and installs
 * before a countdown asks for the relaunch. The status is the shared state from which the texts,
 * the button and the progress value are derived, so a window can redraw itself from the two change
 * signals. A failure or a stop leads back to the offer, from where the update can be started
 * again. The generation number ties a worker's result to the run that began it.
 */
#include "BKSoftwareUpdateChecker.h"

#include "DocumentLogging.h"
#include "HttpLoader.h"
#include "HttpRequest.h"
#include "HttpResult.h"
#include "LocalizedStrings.h"
#include "SoftwareUpdateInstaller.h"
#include "SoftwareUpdateListing.h"
#include "SoftwareUpdateSignature.h"
#include "UserInterface.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QPointer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

namespace {

const qint64 MaximumListingBytes = 4 * 1024 * 1024;
const qint64 MaximumSignatureBytes = 4096;
// One gibibyte. The archive is written to a file, so its limit can be far above those of the
// listing and the signature, which are read from the response body in memory.
const qint64 MaximumArchiveBytes = qint64(1) << 30;
const double DownloadTimeoutSeconds = 60;

QString localized(const char* text)
{
    return LocalizedStrings::localizedString(QString::fromUtf8(text));
}

QString format(const char* text, const QStringList& values)
{
    // The values arrive as text, numbers included, so the number placeholders are turned into
    // string ones. This happens after the lookup because the key has to keep its %d to be found:
    // "Updating %@ to version %d" is looked up as it stands and then filled as "Updating %@ to
    // version %@".
    QString pattern = localized(text);
    pattern.replace(QStringLiteral("%d"), QStringLiteral("%@"));
    return LocalizedStrings::stringWithFormat(pattern, values);
}

// The outcome of the work done off the GUI thread.
struct InstallOutcome {
    QString installedPath;
    Error error;
};

}  // namespace

// The name, the key and the running version start from the application's own values; the setters
// can replace them before a check.
BKSoftwareUpdateChecker::BKSoftwareUpdateChecker(QObject* parent)
    : QObject(parent), applicationName_(QCoreApplication::applicationName()),
      publicKey_(SoftwareUpdateSignature::builtInPublicKey())
{
    setRunningVersion(QCoreApplication::applicationVersion());
}

BKSoftwareUpdateChecker::~BKSoftwareUpdateChecker() = default;

void BKSoftwareUpdateChecker::setRunningVersion(const QString& version)
{
    oldVersion_ = SoftwareUpdateListing::versionNumber(version);
}

bool BKSoftwareUpdateChecker::isChecking() const
{
    // The loader is kept after it has finished, so its presence alone does not mean that a check
    // is running.
    return listingLoader_ && listingLoader_->isLoading();
}

QUrl BKSoftwareUpdateChecker::releaseNotesUrl() const
{
    // The notes' address is derived from the archive's, so there is none until a check has found
    // an update.
    return updateUrl_.isEmpty() ? QUrl() : SoftwareUpdateListing::releaseNotesUrl(updateUrl_);
}

void BKSoftwareUpdateChecker::checkForUpdates(bool byUserRequest)
{
    if (!SoftwareUpdateListing::isAcceptableListingUrl(listingUrl_)) {
        if (!listingUrl_.isEmpty())
            qCWarning(lcDocument).noquote()
                << "The update listing" << listingUrl_.toString() << "is not used: it must be https";
        // Neither upToDate nor updateFound is emitted here, so a caller must not wait for a signal
        // after an unusable address. An empty address is not even logged.
        return;
    }
    // Replacing the loader destroys the previous one, so a second check drops the first and its
    // handler is not called.
    listingLoader_ = std::make_unique<HttpLoader>();
    connect(listingLoader_.get(), &HttpLoader::finished, this, [this, byUserRequest](const HttpResult& result) {
        if (!result.ok() || !result.response.isSuccess())
            qCInfo(lcDocument).noquote() << "The update listing could not be read:"
                                         << (result.ok() ? QString::number(result.response.statusCode)
                                                         : result.error.plainDescription());
        listingLoaded(result.ok() && result.response.isSuccess() ? result.response.body : QByteArray(), byUserRequest);
    });
    HttpRequest request(listingUrl_);
    request.maximumBodySize = MaximumListingBytes;
    request.ignoreCaches = true;
    listingLoader_->start(request);
}

void BKSoftwareUpdateChecker::listingLoaded(const QByteArray& html, bool byUserRequest)
{
    QList<SoftwareUpdateListing::Refusal> refused;
    // Refused links are collected with their reasons for the log and do not stop the remaining
    // candidates from being considered.
    const QList<QUrl> candidates = SoftwareUpdateListing::archiveUrls(html, listingUrl_, &refused);
    for (const SoftwareUpdateListing::Refusal& refusal : std::as_const(refused))
        qCWarning(lcDocument).noquote() << "Update listing entry" << refusal.link << "refused:" << refusal.reason;
    const SoftwareUpdateListing::Update update =
        SoftwareUpdateListing::newestArchive(candidates, QStringLiteral("Quindle Library 2"), oldVersion_);
    qCDebug(lcDocument).noquote() << "Update archives" << candidates << "running build" << oldVersion_;
    if (update.archiveUrl.isEmpty()) {
        // The alert claims that this is the latest version, so it also needs a known running
        // build; a negative number means there was nothing to compare with.
        if (byUserRequest && userInterface_ && oldVersion_ >= 0)
            userInterface_->alert(
                UserInterface::AlertStyle::Informational, format("%@ is up to date.", {applicationName_}),
                format("You have the very latest version of %@.", {applicationName_}), {localized("OK")});
        emit upToDate();
        return;
    }
    // Version and address are stored before the signal, because a slot connected to updateFound
    // may read them at once. The status is assigned directly, so listeners get updateFound and no
    // statusChanged.
    newVersion_ = update.version;
    updateUrl_ = update.archiveUrl;
    status_ = Offered;
    emit updateFound();
}

int BKSoftwareUpdateChecker::progressPercent() const
{
    switch (status_) {
    case Offered:
        return 0;
    case Downloading:
        // The download fills the first half of the bar: 30 MB of 120 MB gives 30 * 50 / 120 = 12.
        // An unknown size (-1) stays at 0, and the cap keeps the value at 50 if more bytes arrive
        // than were announced.
        return totalFileSize_ > 0 ? int(qMin<qint64>(fileSizeSoFar_ * 50 / totalFileSize_, 50)) : 0;
    case Unpacking:
        return 60;
    case Installing:
        return 70;
    case CleaningUp:
        return 90;
    case Updated:
        return 100;
    }
    return 0;
}

QString BKSoftwareUpdateChecker::paneTitleString() const
{
    switch (status_) {
    case Offered:
        return format("%@ update available", {applicationName_});
    case Updated:
        return format("%@ successfully updated", {applicationName_});
    default:
        return format("Updating %@ to version %d", {applicationName_, QString::number(newVersion_)});
    }
}

QString BKSoftwareUpdateChecker::paneMessageString() const
{
    switch (status_) {
    case Offered:
        return format("%@ version %d is now available (you are running version %d). Updating makes your software "
                      "faster and more stable.",
                      {applicationName_, QString::number(newVersion_), QString::number(oldVersion_)});
    case Updated:
        // The text changes with each tick of the countdown; the timer emits progressChanged so
        // that it is read again.
        return format("%@ will be automatically re-opened in %d seconds.",
                      {applicationName_, QString::number(secondsUntilRelaunch_)});
    default:
        return localized("Please wait a few moments as the update is downloaded and installed.");
    }
}

QString BKSoftwareUpdateChecker::statusString() const
{
    switch (status_) {
    case Downloading:
        return localized("Downloading...");
    case Unpacking:
    // Both stages share one text, so the change between them shows in the progress value and not
    // in the words.
    case Installing:
        return localized("Installing...");
    case CleaningUp:
        return localized("Cleaning up...");
    default:
        return {};
    }
}

QString BKSoftwareUpdateChecker::updateButtonTitle() const
{
    // These cases must match the branches of updateOrCancel(), which decides by the same status
    // what a press of the button does.
    switch (status_) {
    case Offered:
        return localized("UPDATE NOW");
    case Updated:
        return localized("RELAUNCH");
    default:
        return localized("STOP");
    }
}

void BKSoftwareUpdateChecker::setStatus(Status status)
{
    // Setting the same status again emits nothing. cancelUpdate() relies on this when it runs at
    // the start of an update that is already in the Offered state.
    if (status_ == status)
        return;
    // Stored before the signals, since listeners read the texts and the percentage back from the
    // object. Progress is announced too because it depends on the status.
    status_ = status;
    emit statusChanged(status);
    emit progressChanged();
}

void BKSoftwareUpdateChecker::updateOrCancel()
{
    if (status_ == Updated)
        relaunch();
    else if (status_ != Offered)
        cancelUpdate();
    else
        startUpdate();
}

void BKSoftwareUpdateChecker::cancelUpdate()
{
    // A worker that is already running is not interrupted; the new number makes its result be
    // ignored when it comes back.
    ++generation_;
    // The loader goes before the folder because it may still be writing the archive there.
    // Destroying the QTemporaryDir removes the folder with its contents.
    downloadLoader_.reset();
    downloadFolder_.reset();
    if (relaunchTimer_)
        relaunchTimer_->stop();
    setStatus(Offered);
}

void BKSoftwareUpdateChecker::startUpdate()
{
    if (updateUrl_.isEmpty())
        return;
    // Clears what an earlier run left, including a pending countdown, and gives this run its own
    // generation number.
    cancelUpdate();
    // A folder of our own in the cache: nobody else can swap the archive
    // between its check and its unpacking.
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    // QTemporaryDir creates just the last folder of its path, so the cache folder must exist
    // first.
    QDir().mkpath(cache);
    downloadFolder_ = std::make_unique<QTemporaryDir>(cache + QStringLiteral("/update-XXXXXX"));
    if (!downloadFolder_->isValid()) {
        fail(Error::make(Error::CocoaErrorDomain, -1, downloadFolder_->errorString()));
        return;
    }
    // The counters are reset before the status changes, because its signals lead listeners to ask
    // for the percentage and they would otherwise see the previous run's figures.
    fileSizeSoFar_ = 0;
    totalFileSize_ = -1;
    setStatus(Downloading);
    downloadLoader_ = std::make_unique<HttpLoader>();
    connect(downloadLoader_.get(), &HttpLoader::progress, this, [this](qint64 done, qint64 total) {
        fileSizeSoFar_ = done;
        totalFileSize_ = total;
        emit progressChanged();
    });
    connect(downloadLoader_.get(), &HttpLoader::finished, this, [this](const HttpResult& result) {
        // A transfer that broke and a server that answered with an error status are told apart:
        // the first has an error of its own, the second gets its text from the status code.
        if (!result.ok()) {
            fail(result.error);
            return;
        }
        if (!result.response.isSuccess()) {
            fail(Error::make(Error::CocoaErrorDomain, -1,
                             HttpResponse::localizedStringForStatusCode(result.response.statusCode)));
            return;
        }
        archiveLoaded();
    });
    HttpRequest request(updateUrl_, DownloadTimeoutSeconds);
    request.ignoreCaches = true;
    request.maximumBodySize = MaximumArchiveBytes;
    // signatureLoaded() builds the same path again to find the archive, so the two names must stay
    // equal.
    request.destinationFilePath = downloadFolder_->filePath(QStringLiteral("update.zip"));
    downloadLoader_->start(request);
}

void BKSoftwareUpdateChecker::archiveLoaded()
{
    // The signature is small and comes next, from beside the archive.
    downloadLoader_ = std::make_unique<HttpLoader>();
    // No progress handler is connected for this transfer, so the status stays at Downloading and
    // the bar keeps the value the archive reached.
    connect(downloadLoader_.get(), &HttpLoader::finished, this, [this](const HttpResult& result) {
        if (!result.ok() || !result.response.isSuccess()) {
            fail(Error::make(Error::CocoaErrorDomain, -1, localized("The update's signature could not be loaded."),
                             result.ok() ? HttpResponse::localizedStringForStatusCode(result.response.statusCode)
                                         : result.error.localizedDescription()));
            return;
        }
        signatureLoaded(result.response.body);
    });
    HttpRequest request(SoftwareUpdateListing::signatureUrl(updateUrl_), DownloadTimeoutSeconds);
    request.ignoreCaches = true;
    request.maximumBodySize = MaximumSignatureBytes;
    downloadLoader_->start(request);
}

void BKSoftwareUpdateChecker::signatureLoaded(const QByteArray& signature)
{
    setStatus(Unpacking);
    const QString folder = downloadFolder_->path();
    const QString archive = downloadFolder_->filePath(QStringLiteral("update.zip"));
    // The worker gets copies of the key, paths and destinations and does not touch the members,
    // which may change on this thread while it runs.
    const QByteArray key = publicKey_;
    const QStringList destinations = destinations_;
    const quint64 generation = generation_;
    // Lets the queued call notice that the checker was deleted while the worker was busy.
    const QPointer<BKSoftwareUpdateChecker> self(this);
    // Verifying, unpacking and copying run on a worker; the status that
    // the window shows follows their result, back on this thread.
    const auto finished = [this, generation](const InstallOutcome& outcome) {
        if (generation != generation_)
            return;  // cancelled meanwhile
        if (outcome.error) {
            fail(outcome.error);
            return;
        }
        // The copying is already done at this point. Installing and CleaningUp are passed through
        // one after the other, taking the bar from 60 over 70 and 90 to 100.
        setStatus(Installing);
        installedPath_ = outcome.installedPath;
        setStatus(CleaningUp);
        downloadFolder_.reset();
        downloadLoader_.reset();
        // Set before the status becomes Updated, since the message for that status contains the
        // number.
        secondsUntilRelaunch_ = relaunchSeconds_;
        setStatus(Updated);
        // The timer is created once and reused by later updates; connecting again each time would
        // count down several seconds per tick.
        if (!relaunchTimer_) {
            relaunchTimer_ = new QTimer(this);
            relaunchTimer_->setInterval(1000);
            connect(relaunchTimer_, &QTimer::timeout, this, [this] {
                // With the default of 10 the tenth tick reaches 0 and relaunches. relaunch() stops
                // the timer, so the count ends there.
                --secondsUntilRelaunch_;
                emit progressChanged();
                if (secondsUntilRelaunch_ <= 0)
                    relaunch();
            });
        }
        relaunchTimer_->start();
    };
    const auto work = [archive, signature, key, folder, destinations] {
        InstallOutcome outcome;
        // The signature is checked before anything in the archive is opened. Each step that fails
        // returns at once with its error in the outcome, and the later steps do not run.
        if (!SoftwareUpdateSignature::verifyFile(archive, signature, key, &outcome.error))
            return outcome;
        const QString unpacked = folder + QStringLiteral("/unpacked");
        if (!SoftwareUpdateInstaller::unpack(archive, unpacked, &outcome.error))
            return outcome;
        const QString program = SoftwareUpdateInstaller::programIn(unpacked, &outcome.error);
        if (program.isEmpty())
            return outcome;
        outcome.installedPath = SoftwareUpdateInstaller::install(program, destinations, &outcome.error);
        // A path means success, so an error left in the outcome is cleared; finished would
        // otherwise treat the installation as failed.
        if (!outcome.installedPath.isEmpty())
            outcome.error = Error();
        return outcome;
    };
    QThreadPool::globalInstance()->start([self, finished, work] {
        InstallOutcome outcome;
        // Nothing thrown may leave the worker.
        try {
            outcome = work();
        } catch (const std::exception& exception) {
            outcome.error = Error::make(Error::CocoaErrorDomain, -1, QString::fromUtf8(exception.what()));
        } catch (...) {
            outcome.error = Error::make(Error::CocoaErrorDomain, -1, QStringLiteral("unknown failure"));
        }
        // The call is queued on the application object, which outlives the checker, and so runs on
        // the application's thread. The pointer is tested there, not on the worker, so the checker
        // cannot disappear between the test and the use.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, finished, outcome] {
                if (self)
                    finished(outcome);
            },
            Qt::QueuedConnection);
    });
}

void BKSoftwareUpdateChecker::fail(const Error& error)
{
    // Done before the alert is shown: while it is open the run is already over, its files are gone
    // and the button offers the update again.
    ++generation_;
    downloadLoader_.reset();
    downloadFolder_.reset();
    setStatus(Offered);
    const QString message = error.localizedFailureReason().isEmpty()
        ? error.localizedDescription()
        : error.localizedDescription() + QLatin1Char('\n') + error.localizedFailureReason();
    qCWarning(lcDocument).noquote() << "Update failed:" << error.plainDescription();
    emit updateFailed(message);
    // Without a user interface the failure ends with updateFailed; there is nobody to ask, so
    // updateDeferred is not emitted.
    if (!userInterface_)
        return;
    const int answer =
        userInterface_->alert(UserInterface::AlertStyle::Critical, format("Could not update %@", {applicationName_}),
                              message, {localized("Try Again"), localized("Update Later")});
    // The answer is the index of the button, 0 being "Try Again". The new attempt starts from the
    // event loop, after this call has returned, and is dropped if the checker is deleted first.
    if (answer == 0)
        QTimer::singleShot(0, this, &BKSoftwareUpdateChecker::startUpdate);
    else
        emit updateDeferred();
}

void BKSoftwareUpdateChecker::relaunch()
{
    // Stopped first, so that pressing the button during the countdown does not lead to a second
    // request when the time runs out. Starting the program is left to whoever receives the signal.
    if (relaunchTimer_)
        relaunchTimer_->stop();
    if (!installedPath_.isEmpty())
        emit relaunchRequested(installedPath_);
}
