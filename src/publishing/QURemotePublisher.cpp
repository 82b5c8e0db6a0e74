/*
 * Publishes a library to a remote server: it builds the site on a worker thread and mirrors the
 * site's files through a connection from makeConnection(). publish() gathers what the worker needs
 * on the calling thread, the worker queues its result to the application's thread, and finished()
 * clears the run's state and tells the user. A set worker_ marks a run in progress, from publish()
 * until finished(), and progress_ carries cancellation to the worker. A server key the user agrees
 * to trust in presentFailure() starts the whole publish again.
 */
#include "QURemotePublisher.h"

#include "LibraryDocumentPublishingHelper.h"
#include "LibraryServices.h"
#include "LocalizedStrings.h"
#include "Progress.h"
#include "PublishManifest.h"
#include "QUFolderPublisher.h"
#include "RemoteErrors.h"
#include "SecretServiceKeychain.h"
#include "UserInterface.h"

#include <QCoreApplication>

namespace {

QURemotePublisher::KeychainFactory& keychainFactory()
{
    static QURemotePublisher::KeychainFactory factory;
    return factory;
}

}  // namespace

// Affects only publishers constructed later, since the constructor reads the factory once. An
// empty factory brings back SecretServiceKeychain.
void QURemotePublisher::setKeychainFactory(KeychainFactory factory)
{
    keychainFactory() = std::move(factory);
}

QURemotePublisher::QURemotePublisher(LibraryDocumentPublishingHelper* helper)
    : QUAbstractHTMLPublisher(helper),
      keychain_(keychainFactory() ? keychainFactory()() : std::make_shared<SecretServiceKeychain>())
{
}

QURemotePublisher::~QURemotePublisher()
{
    stopWorker();
}

bool QURemotePublisher::publish()
{
    LibraryDocumentPublishingHelper* helper = publishingHelper();
    // Refused without a signal. The failures below, in contrast, present their error and emit
    // publishFinished(false).
    if (!helper || worker_)
        return false;
    Error error;
    std::optional<HTMLSiteBuilder::Request> request = siteBuildRequest(&error);
    // Tried only once there is a request, so error holds the first failure.
    std::unique_ptr<RemoteConnection> connection = request ? makeConnection(&error) : nullptr;
    if (!request || !connection) {
        helper->presentError(error);
        emit publishFinished(false);
        return false;
    }
    progress_ = Progress::create();
    progress_->setStatusText(QULocalizedString("Preparing to publish"));
    helper->showProgressPanel(progress_, QULocalizedString("Publishing"), identifier());
    helper->setNetworkPublishProgress(true, 0);
    QPointer<QURemotePublisher> self(this);
    // The connection belongs to the progress object, so a shared pointer captured here would make
    // the progress keep itself alive.
    connect(progress_.get(), &Progress::changed, this, [self, progress = std::weak_ptr<Progress>(progress_)] {
        const std::shared_ptr<Progress> running = progress.lock();
        // A change told after the end (queued behind it) is stale.
        if (self && running && self->isPublishing() && self->publishingHelper())
            self->publishingHelper()->setNetworkPublishProgress(true, float(running->state().fractionCompleted()));
    });

    // Taken here so that the worker reads copies and never calls into the publisher, which may be
    // changing or going away on its own thread.
    const std::shared_ptr<Progress> progress = progress_;
    const QString identity = siteIdentity();
    const QString manifestFolder = this->manifestFolder();
    const QString server = serverName();
    worker_ = QThread::create([self, request = std::move(*request), connection = std::shared_ptr<RemoteConnection>(
                                                                           std::move(connection)),
                               progress, identity, manifestFolder, server] {
        RemoteMirror::Result result;
        try {
            Error failure;
            std::optional<HTMLSiteBuilder::Result> site = HTMLSiteBuilder::build(request, progress, &failure);
            if (!site) {
                result.error = failure;
                // A cancelled build also comes back as an error; this flag lets finished() end
                // without an alert.
                result.cancelled = progress->isCancelled();
            } else {
                progress->setStatusText(LocalizedStrings::stringWithFormat(QULocalizedString("Sending to %@..."), {server}));
                const SiteFileTree& tree = site->tree;
                RemoteMirror::Source source;
                source.folders = tree.folderPaths();
                source.files = tree.filePaths();
                // Borrows the tree by reference, which holds because site outlives the call to
                // run().
                source.data = [&tree](const QString& path, Error* error) { return tree.fileData(path, error); };
                const PublishManifest manifest(identity, manifestFolder);
                result = RemoteMirror::run(*connection, QUFolderPublisher::QUReadOnlySharedLibraryDirectoryName, source,
                                           manifest, progress.get());
            }
        } catch (const std::exception& e) {
            // An exception leaving the thread's function would end the program, so it becomes an
            // ordinary failed result.
            result.error = Error::make(QStringLiteral("LibraryPublishing"), 0,
                                       QULocalizedString("The library could not be published."), QString::fromUtf8(e.what()));
        } catch (...) {
            result.error = Error::make(QStringLiteral("LibraryPublishing"), 0,
                                       QULocalizedString("The library could not be published."));
        }
        // Queued to the application object because the publisher may be gone by then; self is
        // tested only when the call runs.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, result] {
                if (self)
                    self->finished(result);
            },
            Qt::QueuedConnection);
        progress->finish();
    });
    // The result is queued before the thread can emit its finished signal, so finished() gets to
    // use worker_ before this deletion is due.
    connect(worker_, &QThread::finished, worker_, &QObject::deleteLater);
    worker_->start();
    return true;
}

void QURemotePublisher::finished(const RemoteMirror::Result& result)
{
    // Short wait: after queuing the result the worker only has its progress left to finish.
    if (worker_)
        worker_->wait();
    // Cleared before any alert or signal, because publish() refuses to start while worker_ is set.
    worker_ = nullptr;
    progress_.reset();
    lastResult_ = result;
    LibraryDocumentPublishingHelper* helper = publishingHelper();
    if (helper) {
        helper->setNetworkPublishProgress(false, 0);
        if (!result.succeeded() && !result.cancelled && !result.error.isNull()) {
            // True means the key is now trusted. This run is reported as failed before the new one
            // starts, and the return keeps it from being reported twice.
            if (presentFailure(result.error)) {
                emit publishFinished(false);
                helper->publish();
                return;
            }
        } else if (result.succeeded() && helper->services() && helper->services()->userInterface()) {
            const QString visit = QULocalizedString("Visit Site");
            const int answer = helper->services()->userInterface()->alert(
                UserInterface::AlertStyle::Informational, QULocalizedString("Surf's up!"),
                LocalizedStrings::stringWithFormat(QULocalizedString("Your library is now on your website; you can tell "
                                                                     "your friends to view it at:\n\n%@"),
                                                   {viewingURLString()}),
                {QStringLiteral("OK"), visit});
            // The answer is the button's index: 0 is OK, 1 is Visit Site.
            if (answer == 1)
                helper->visitPublishedWebsite();
        }
    }
    emit publishFinished(result.succeeded());
}

// Returns true only when the user chose to trust the server's key and trustServerKey() accepted
// it; the caller then publishes again.
bool QURemotePublisher::presentFailure(const Error& error)
{
    LibraryDocumentPublishingHelper* helper = publishingHelper();
    // Name the server the site was going to, with the reason.
    Error shown = error;
    // Replaces only the description in a copy, so the failure reason stays available for the alert
    // below.
    shown.setUserInfoValue(Error::LocalizedDescriptionKey,
                           LocalizedStrings::stringWithFormat(QULocalizedString("The library could not be published to %@."),
                                                              {serverName()}));
    const QByteArray key = error.userInfo().value(RemoteErrors::ServerKeyKey).toByteArray();
    UserInterface* ui = helper && helper->services() ? helper->services()->userInterface() : nullptr;
    // Without a key to trust, a way to ask, or support for trusting keys, this is a plain error.
    if (key.isEmpty() || !ui || !canTrustServerKey()) {
        if (helper)
            helper->presentError(shown);
        return false;
    }
    // A server with a certificate of its own: the user may compare its
    // fingerprint with the one the server's owner gave and trust it.
    const QString fingerprint = error.userInfo().value(RemoteErrors::ServerKeyFingerprintKey).toString();
    const QString informative = shown.localizedFailureReason() + QStringLiteral("\n\n")
        + LocalizedStrings::stringWithFormat(
              QULocalizedString("No authority this computer trusts vouches for the server's certificate. If the "
                                "fingerprint of its key is the one the server's owner gave you, you may trust it:\n\n%@"),
              {fingerprint});
    const QString trust = QULocalizedString("Trust and Publish");
    const int answer = ui->alert(UserInterface::AlertStyle::Warning, shown.localizedDescription(), informative,
                                 {QULocalizedString("Cancel"), trust});
    // Cancel is 0, so the key is handed on only for answer 1.
    return answer == 1 && trustServerKey(key);
}

// Only asks the worker to stop; the run still ends through finished(), which resets the state.
void QURemotePublisher::progressPanelCancelled()
{
    if (progress_)
        progress_->cancel();
}

// Blocks the caller until the worker has ended; cancelling first keeps that wait short. worker_
// stays set, since a queued result may still reach finished().
void QURemotePublisher::stopWorker()
{
    if (progress_)
        progress_->cancel();
    if (worker_)
        worker_->wait();
}

void QURemotePublisher::invalidate()
{
    // The worker reads the library's store: it ends before the document.
    stopWorker();
    // A result queued earlier can arrive after this, so finished() tests the helper before using
    // it.
    QUAbstractHTMLPublisher::invalidate();
}
