/*
 * Publishes the site into a local folder on a worker thread. publish() gathers the request and the
 * target on the calling thread and gives the worker its own copies; the worker builds the site,
 * writes it, and posts the outcome to the application's thread, where finished() reports it.
 * worker_ and progress_ mark a running publish, and finished() clearing them is what lets the next
 * one begin. The chosen folder and the viewing address are kept in the helper's settings, not
 * here, so without a helper or settings both read as empty.
 */
#include "QUFolderPublisher.h"

#include "DesktopOpener.h"
#include "LibraryDocumentPublishingHelper.h"
#include "LibraryServices.h"
#include "LocalizedStrings.h"
#include "Progress.h"
#include "PublishingSettings.h"
#include "SiteFolderWriter.h"
#include "UserInterface.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

QUFolderPublisher::QUFolderPublisher(LibraryDocumentPublishingHelper* helper) : QUAbstractHTMLPublisher(helper)
{
    // The setters below emit nothing themselves; listeners hear of a change through this
    // connection, whoever made it.
    if (helper && helper->settings()) {
        connect(helper->settings(), &PublishingSettings::valueChanged, this, [this](const QString& key) {
            if (key == PublishingSettings::QUPublishingDirectoryAttributeKey)
                emit readyToPublishChanged();
            else if (key == PublishingSettings::FolderViewingURLStringKey)
                emit viewingURLStringChanged();
        });
    }
}

QUFolderPublisher::~QUFolderPublisher()
{
    // Waits for the worker before the members go. A result it has already posted can still arrive
    // later, and the QPointer it carries is null by then.
    stopWorker();
}

QString QUFolderPublisher::identifier() const
{
    return PublishingSettings::folderIdentifier;
}

QString QUFolderPublisher::localizedName() const
{
    return QULocalizedString("Folder");
}

QString QUFolderPublisher::publishingDirectory() const
{
    const LibraryDocumentPublishingHelper* helper = publishingHelper();
    return helper && helper->settings() ? helper->settings()->publishingDirectory() : QString();
}

void QUFolderPublisher::setPublishingDirectory(const QString& path)
{
    LibraryDocumentPublishingHelper* helper = publishingHelper();
    // A path equal to the current one is not written, so setting it again leaves the settings
    // untouched.
    if (helper && helper->settings() && path != publishingDirectory())
        helper->settings()->setPublishingDirectory(path);
}

QString QUFolderPublisher::targetFolder() const
{
    const QString chosen = publishingDirectory();
    // An empty choice must stay empty: joined to the name it would give a relative path, which
    // resolves against the working directory.
    return chosen.isEmpty() ? QString() : QDir(chosen).filePath(QUReadOnlySharedLibraryDirectoryName);
}

bool QUFolderPublisher::isReadyToPublishInto(const QString& path)
{
    if (path.isEmpty())
        return false;
    // Climbs to the nearest path that exists. For "/home/a/x/y" with only "/home/a" present it
    // tries y, then x, and stops at "/home/a". The length check ends the climb at "/", which is
    // its own parent.
    QString walk = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    while (walk.size() >= 2 && !QFileInfo::exists(walk))
        walk = QFileInfo(walk).absolutePath();
    // The path found may be a plain file, as when "/home/a/notes.txt/site" is asked for; no folder
    // can be made below it, hence the isDir() test.
    const QFileInfo found(walk);
    return found.exists() && found.isDir() && found.isWritable();
}

bool QUFolderPublisher::isReadyToPublish() const
{
    return isReadyToPublishInto(publishingDirectory());
}

QString QUFolderPublisher::viewingURLString() const
{
    const LibraryDocumentPublishingHelper* helper = publishingHelper();
    const QString stored =
        helper && helper->settings() ? helper->settings()->stringValueForKey(PublishingSettings::FolderViewingURLStringKey)
                                     : QString();
    if (!stored.isEmpty())
        return stored;
    // The fallback needs the index page to be on disk, so before a first publish the result is
    // empty. finished() emits viewingURLStringChanged() because a publish can change this answer.
    const QString index = QDir(targetFolder()).filePath(QStringLiteral("index.html"));
    return targetFolder().isEmpty() || !QFileInfo(index).isFile() ? QString()
                                                                  : QUrl::fromLocalFile(index).toString();
}

void QUFolderPublisher::setViewingURLString(const QString& url)
{
    LibraryDocumentPublishingHelper* helper = publishingHelper();
    if (helper && helper->settings())
        helper->settings()->setDocumentValue(url.isEmpty() ? QVariant() : QVariant(url),
                                             PublishingSettings::FolderViewingURLStringKey);
}

bool QUFolderPublisher::publish()
{
    LibraryDocumentPublishingHelper* helper = publishingHelper();
    // One publish at a time. This refusal emits no signal, whereas a request that cannot be built
    // ends in publishFinished(false).
    if (!helper || worker_)
        return false;
    Error error;
    std::optional<HTMLSiteBuilder::Request> request = siteBuildRequest(&error);
    if (!request) {
        helper->presentError(error);
        emit publishFinished(false);
        return false;
    }
    // Read once, here, so that a settings change during the run does not redirect the worker and
    // the worker needs no access to the settings.
    const QString target = targetFolder();
    progress_ = Progress::create();
    progress_->setStatusText(QULocalizedString("Preparing to publish"));
    helper->showProgressPanel(progress_, QULocalizedString("Publishing"), identifier());

    const std::shared_ptr<Progress> progress = progress_;
    // The worker only carries this pointer along; it is tested and used in the queued call, on the
    // application's thread.
    QPointer<QUFolderPublisher> self(this);
    worker_ = QThread::create([self, request = std::move(*request), target, progress] {
        Error failure;
        bool succeeded = false;
        // An exception leaving a thread's function would end the whole program, so each kind is
        // turned into an error for finished().
        try {
            std::optional<HTMLSiteBuilder::Result> site = HTMLSiteBuilder::build(request, progress, &failure);
            if (site) {
                progress->setIndeterminate(true);
                progress->setStatusText(QULocalizedString("Writing files..."));
                Error writeFailure;
                succeeded = SiteFolderWriter::write(site->tree, target, progress.get(), &writeFailure);
                // A cancellation is passed on unwrapped, because finished() recognizes it by
                // domain and code and shows no message. Other write errors are wrapped in one that
                // names the folder.
                const bool cancelled = writeFailure.domain() == SiteFolderWriter::ErrorDomain
                    && writeFailure.code() == SiteFolderWriter::CancelledErrorCode;
                if (!succeeded)
                    failure = cancelled ? writeFailure
                                        : Error::make(SiteFolderWriter::ErrorDomain, SiteFolderWriter::WriteErrorCode,
                                                      QULocalizedString("The library could not be published."),
                                                      LocalizedStrings::stringWithFormat(
                                                          QULocalizedString("There was an internal error during the "
                                                                            "writing of your HTML files to the folder "
                                                                            "\"%@\"."),
                                                          {target}))
                                              .withUnderlyingError(writeFailure);
            }
        } catch (const std::exception& e) {
            failure = Error::make(QStringLiteral("LibraryPublishing"), 0, QULocalizedString("The library could not be published."),
                                  QString::fromUtf8(e.what()));
        } catch (...) {
            failure = Error::make(QStringLiteral("LibraryPublishing"), 0, QULocalizedString("The library could not be published."));
        }
        // Posted to the application object, not to the publisher, which may be gone by the time
        // the call is delivered.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, succeeded, failure] {
                if (self)
                    self->finished(succeeded, failure);
            },
            Qt::QueuedConnection);
        progress->finish();
    });
    connect(worker_, &QThread::finished, worker_, &QObject::deleteLater);
    worker_->start();
    return true;
}

void QUFolderPublisher::finished(bool succeeded, const Error& error)
{
    // The result is posted before the thread's last statements have run, so the thread may still
    // be ending here.
    if (worker_)
        worker_->wait();
    worker_ = nullptr;
    progress_.reset();
    LibraryDocumentPublishingHelper* helper = publishingHelper();
    const bool cancelled =
        error.domain() == SiteFolderWriter::ErrorDomain && error.code() == SiteFolderWriter::CancelledErrorCode;
    // Success shows the folder, a cancelled write stays silent, and another error is presented.
    // Both signals follow in every case, also when there is no helper.
    if (helper && succeeded) {
        helper->desktopOpener()->revealInFileManager(targetFolder());
    } else if (helper && !cancelled && error) {
        helper->presentError(error);
    }
    emit viewingURLStringChanged();
    emit publishFinished(succeeded);
}

void QUFolderPublisher::progressPanelCancelled()
{
    // Only a request: the worker stops in its own time and reports through finished(). Until then
    // worker_ stays set and publish() refuses.
    if (progress_)
        progress_->cancel();
}

void QUFolderPublisher::stopWorker()
{
    // Cancelling comes first to keep the wait short, since wait() blocks the calling thread.
    // Neither member is cleared here; that is left to finished().
    if (progress_)
        progress_->cancel();
    if (worker_)
        worker_->wait();
}

void QUFolderPublisher::invalidate()
{
    // The worker reads the library's store: it ends before the document.
    stopWorker();
    QUAbstractHTMLPublisher::invalidate();
}
