/*
 * Publishes the chosen shelves of a library into a site of the iWeb domain and answers the
 * questions the settings pane asks first: is the editor there, which sites and templates exist,
 * what is still missing. publish() gathers plain data on the main thread, then a worker thread
 * quits the editor, reads the library through its own connection and hands everything to
 * QUiWebPublishRun::run. The outcome is queued back to the main thread, where the shared index is
 * replaced and finished() reports it. The shared index and the publisher's members are touched on
 * the main thread alone; the worker has copies and shared pointers.
 */
#include "QUiWebPublisher.h"

#include "LibraryDocumentPublishingHelper.h"
#include "LibraryServices.h"
#include "LocalizedStrings.h"
#include "ManagedObjectContext.h"
#include "Progress.h"
#include "PublishedShelves.h"
#include "PublishingSettings.h"
#include "QUAbstractAmazonAttributesHolderManagedObject.h"
#include "QUGoogleLibraryFinderOperation.h"
#include "QULibraryManagedObjectContext.h"
#include "QUReadOnlySharedLibraryWriter.h"
#include "QUiWebDomain.h"
#include "QUiWebEditor.h"
#include "QUiWebPublishRun.h"
#include "QUiWebTemplate.h"
#include "UserDefaults.h"
#include "UserInterface.h"

#include <QCoreApplication>
#include <QGuiApplication>

namespace {

// Handed to the host's quit() on the worker thread, so the wait does not hold up the window. When
// quit() answers false, the publish ends with an error before anything is read or written.
constexpr std::chrono::seconds EditorQuitTimeout{15};

// Null without a helper; callers test the result, so the getters fall back to a default and the
// setters do nothing.
PublishingSettings* settingsOf(const LibraryDocumentPublishingHelper* helper)
{
    return helper ? helper->settings() : nullptr;
}

// Reads the items of `batch` together (items, covers and their pictures
// with a query each) and fills in what the pages take from them; `read`,
// the batch before, goes back to faults first, so that one batch's values
// are in memory at a time. An item gone since it was listed shows empty.
bool readItemBatch(ManagedObjectContext& context, const QList<QUiWebPublishRun::Item*>& batch,
                   QList<ManagedObjectID>& read, Error* error)
{
    // Must come before the clear: `read` still holds the previous batch's ids here, and after the
    // loop below it holds this batch's, ready for the next call to release.
    PublishedShelves::releaseItemsAndCovers(context, read);
    read.clear();
    for (const QUiWebPublishRun::Item* item : batch) {
        if (const auto* object = dynamic_cast<const ManagedObject*>(item->medium))
            read.append(object->objectID());
    }
    if (!PublishedShelves::prefetchItemsAndCovers(context, read, error))
        return false;
    for (QUiWebPublishRun::Item* item : batch) {
        const auto* medium = dynamic_cast<const QUAbstractAmazonAttributesHolderManagedObject*>(item->medium);
        // An object that is still a fault after the prefetch had no row to load. With its medium
        // null the page takes the placeholders from `values`, which the publisher leaves empty.
        if (!medium || medium->isFault()) {
            item->medium = nullptr;
            continue;
        }
        item->uuid = medium->uuidString();
        item->realWorldSizeInInches = medium->realWorldSizeInInches();
        // Two closures for two threads. The outer one touches the managed object and so has to run
        // on the run's thread, while the batch is loaded; the inner one owns the finished sketch
        // and needs no object, so it can draw on another thread.
        item->cover = [medium](int side) -> std::function<QImage()> {
            return [sketch = medium->fancyCoverSketchWithMaximumSideLengthInPixels(side)] {
                return QUAbstractAmazonAttributesHolderManagedObject::drawFancyCover(sketch);
            };
        };
    }
    return true;
}

}  // namespace

QUiWebPublisher::QUiWebPublisher(LibraryDocumentPublishingHelper* helper, std::unique_ptr<EditorProcessHost> host)
    : QUAbstractPublisher(helper), host_(std::move(host))
{
    if (PublishingSettings* settings = settingsOf(helper)) {
        // The setters below only write the setting and emit nothing themselves; the signals come
        // from here, so a change made elsewhere to the same settings is announced as well.
        connect(settings, &PublishingSettings::valueChanged, this, [this](const QString& key) {
            if (key == PublishingSettings::IWebSelectedSiteNameKey)
                emit sitesChanged();
            else if (key == PublishingSettings::IWebViewingURLStringKey)
                emit viewingURLStringChanged();
            else if (key == PublishingSettings::QUSelectediWebTemplateDocumentMetadataKey)
                emit selectedTemplateNameChanged();
        });
    }
    // The user may have copied a site document over or saved it in the
    // editor while away: coming back, the choice is looked at again.
    if (qGuiApp) {
        // Skipped when there is no QGuiApplication, as in a program without windows.
        connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                applicationDidBecomeActive();
        });
    }
    for (const QString& key : {QUiWebEditor::DomainSearchFoldersKey, QUiWebEditor::ApplicationPathKey}) {
        UserDefaults::standard().observe(key, this, [this] {
            // The caches go before the signals, so that a listener asking again at once gets an
            // answer for the new folder or program.
            QUiWebEditor::dropCaches();
            emit sitesChanged();
            emit readyToPublishChanged();
        });
    }
}

QUiWebPublisher::~QUiWebPublisher()
{
    // The worker is cancelled and waited for here. Its queued result may arrive later still; it
    // then finds the QPointer null and only hands over the index.
    stopWorker();
}

QString QUiWebPublisher::identifier() const
{
    return PublishingSettings::iWebIdentifier;
}

QString QUiWebPublisher::localizedName() const
{
    return QULocalizedString("iWeb");
}

bool QUiWebPublisher::iWebIsInstalled() const
{
    return QUiWebEditor::iWebIsInstalled();
}

// Also true for a document in the old format; domainIsCurrent() tells the two apart.
bool QUiWebPublisher::hasDomain() const
{
    return QUiWebEditor::domain().state != QUiWebDomain::State::None;
}

bool QUiWebPublisher::domainIsCurrent() const
{
    return QUiWebEditor::domain().state == QUiWebDomain::State::Current;
}

QStringList QUiWebPublisher::iWebSiteNames() const
{
    QStringList names;
    for (const QUiWebDomain::Site& site : QUiWebDomain::sites(QUiWebEditor::sharedIndexDocument()))
        names << site.name;
    return names;
}

bool QUiWebPublisher::isReadyToPublish() const
{
    return notReadyReason().isEmpty();
}

// The first obstacle in the order the user has to clear them, or an empty string when nothing is
// missing. isReadyToPublish() rests on that empty string, so each new obstacle needs a text that
// is not empty.
QString QUiWebPublisher::notReadyReason() const
{
    if (!iWebIsInstalled())
        return QULocalizedString("iWeb is not installed: choose its program below.");
    const QUiWebDomain::Location domain = QUiWebEditor::domain();
    if (domain.state == QUiWebDomain::State::None)
        return QULocalizedString("No iWeb site document was found.");
    if (domain.state == QUiWebDomain::State::OutOfDate)
        return QULocalizedString("Your iWeb site document is in an old format: open it in iWeb and save it.");
    Error error;
    // Reached only with a current document, so a null index here means that reading it failed, and
    // the error supplies the text.
    if (!QUiWebEditor::sharedIndexDocument(&error))
        return error.localizedDescription() + QLatin1Char(' ') + error.localizedFailureReason();
    if (!hasSites())
        return QULocalizedString("Your iWeb site document has no site with pages.");
    return {};
}

// The stored choice counts only while the index still has that site; next comes the site already
// holding library pages, then the first one. With sites "Home" and "Blog", a stored "Books" and
// library pages in "Blog", the answer is "Blog". Without sites it is an empty string.
QString QUiWebPublisher::selectedSiteName() const
{
    const QStringList names = iWebSiteNames();
    const PublishingSettings* settings = settingsOf(publishingHelper());
    const QString stored =
        settings ? settings->stringValueForKey(PublishingSettings::IWebSelectedSiteNameKey) : QString();
    if (!stored.isEmpty() && names.contains(stored))
        return stored;
    const QString holding = QUiWebDomain::siteNameHoldingLibraryPages(QUiWebEditor::sharedIndexDocument());
    if (!holding.isEmpty() && names.contains(holding))
        return holding;
    return names.value(0);
}

void QUiWebPublisher::setSelectedSiteName(const QString& name)
{
    // An empty name is passed on as an invalid QVariant, not as an empty string.
    if (PublishingSettings* settings = settingsOf(publishingHelper()))
        settings->setDocumentValue(name.isEmpty() ? QVariant() : QVariant(name),
                                   PublishingSettings::IWebSelectedSiteNameKey);
}

QString QUiWebPublisher::iWebThemeName() const
{
    WebEditorXml::Doc* index = QUiWebEditor::sharedIndexDocument();
    return QUiWebDomain::themeNameOfSite(index, QUiWebDomain::siteNamed(index, selectedSiteName()));
}

QList<std::shared_ptr<const QUAbstractTemplate>> QUiWebPublisher::templates() const
{
    QList<std::shared_ptr<const QUAbstractTemplate>> result;
    for (const auto& made : QUiWebTemplate::templates())
        result.append(made);
    return result;
}

QString QUiWebPublisher::selectedTemplateName() const
{
    const PublishingSettings* settings = settingsOf(publishingHelper());
    const QString stored = settings
        ? settings->stringValueForKey(PublishingSettings::QUSelectediWebTemplateDocumentMetadataKey)
        : QString();
    // Unlike the site name, a stored template name is returned without looking whether templates()
    // still lists it.
    if (!stored.isEmpty())
        return stored;
    const auto all = templates();
    return all.isEmpty() ? stored : all.first()->bundleName();
}

void QUiWebPublisher::setSelectedTemplateName(const QString& name)
{
    if (PublishingSettings* settings = settingsOf(publishingHelper()))
        settings->setDocumentValue(name, PublishingSettings::QUSelectediWebTemplateDocumentMetadataKey);
}

QString QUiWebPublisher::viewingURLString() const
{
    const PublishingSettings* settings = settingsOf(publishingHelper());
    return settings ? settings->stringValueForKey(PublishingSettings::IWebViewingURLStringKey) : QString();
}

void QUiWebPublisher::setViewingURLString(const QString& url)
{
    if (PublishingSettings* settings = settingsOf(publishingHelper()))
        settings->setDocumentValue(url.isEmpty() ? QVariant() : QVariant(url),
                                   PublishingSettings::IWebViewingURLStringKey);
}

// True means only that the worker was started; how it went comes later through publishFinished().
// Every false return happens before that, with nothing written into the domain.
bool QUiWebPublisher::publish()
{
    LibraryDocumentPublishingHelper* helper = publishingHelper();
    // worker_ stays set until finished() has run, which keeps a second publish from starting
    // meanwhile.
    if (!helper || worker_ || !isReadyToPublish())
        return false;
    LibraryServices* services = helper->services();
    QULibraryManagedObjectContext* context = services ? services->libraryManagedObjectContext() : nullptr;
    if (!context)
        return false;
    const QString application = QUiWebEditor::pathToiWebApplication();
    // Asked once on the main thread and carried into the worker, which quits the editor only if it
    // was running at this moment.
    const bool editorRunning = host_->isRunning(application);
    if (editorRunning) {
        UserInterface* ui = services->userInterface();
        // The answer is the button's index: 0 closes the editor, 1 cancels. Without a user
        // interface nobody can agree, so it counts as cancelled.
        const int answer = ui
            ? ui->alert(UserInterface::AlertStyle::Informational, QULocalizedString("You must close iWeb to continue."),
                        QULocalizedString("Quindle Library cannot publish to your iWeb site while iWeb "
                                          "is open. (iWeb will be reopened after publishing is complete.)"),
                        {QULocalizedString("Close iWeb"), QULocalizedString("Cancel Publish")})
            : 1;
        if (answer != 0)
            return false;
    }
    // The pages are filled from the library file: what is pending goes
    // there first.
    if (context->hasChanges() && !context->processPendingChangesAndSave()) {
        helper->presentError(Error::make(QUiWebDomain::ErrorDomain, 0,
                                         QULocalizedString("The library could not be published."),
                                         QULocalizedString("The library could not be saved.")));
        return false;
    }
    const QString siteName = selectedSiteName();
    // Stores the site that was settled on, so a fallback becomes the document's choice and
    // iWebThemeName(), which asks for the selected site again, looks at the same one.
    setSelectedSiteName(siteName);
    const auto chosen = selectedTemplate();

    QUiWebPublishRun::Request request;
    request.domainPath = QUiWebEditor::domain().path;
    request.siteName = siteName;
    request.themeName = iWebThemeName();
    request.themePath = QUiWebEditor::themePath(request.themeName);
    request.libraryTemplatePath = chosen ? chosen->path() : QString();
    // The run changes this copy; the shared index goes on serving the getters on the main thread
    // until the result replaces it.
    request.index = WebEditorXml::copy(QUiWebEditor::sharedIndexDocument());
    if (AddressBook* book = services->addressBook())
        request.googlePhrase =
            QUGoogleLibraryFinderOperation::yourUniquePhraseForGooglingYourLibrary(*book, UserDefaults::standard());
    request.controlFileName = QUReadOnlySharedLibraryWriter::readOnlySharedLibraryControlFileFilename();
    request.sharingFileName = QUReadOnlySharedLibraryWriter::readOnlySharedLibraryFilename();
    QByteArray controlFile;
    if (const QUReadOnlySharedLibraryWriter* writer = helper->readOnlySharedLibraryWriter())
        controlFile = writer->fileWrapperForReadOnlySharedLibraryControlFile();
    // Taken on the main thread as a list the worker can hold; the items behind it are read later
    // in the worker's own context.
    const QList<PublishedShelves::Shelf> shelves = PublishedShelves::take(helper->shelvesToPublish());
    PersistentStoreCoordinator* coordinator = context->persistentStoreCoordinator();

    progress_ = Progress::create();
    progress_->setStatusText(QULocalizedString("Publishing to iWeb..."));
    helper->showProgressPanel(progress_, QULocalizedString("Publishing"), identifier());

    const std::shared_ptr<Progress> progress = progress_;
    const std::shared_ptr<EditorProcessHost> host = host_;
    QPointer<QUiWebPublisher> self(this);
    // The thread's closure is const, so a request captured by value could be neither filled in nor
    // moved from. Through the shared pointer both work.
    auto shared = std::make_shared<QUiWebPublishRun::Request>(std::move(request));
    worker_ = QThread::create([self, shared, shelves, coordinator, controlFile, progress, host, application,
                               editorRunning] {
        Error failure;
        // Doubles as the success flag: it stays null unless the run returned a result.
        std::shared_ptr<WebEditorXml::DocPtr> written;
        // An exception leaving a thread's function would end the whole program, so everything is
        // turned into an Error here.
        try {
            if (editorRunning && !host->quit(application, EditorQuitTimeout)) {
                failure = Error::make(QUiWebDomain::ErrorDomain, 0, QULocalizedString("iWeb did not quit."),
                                      QULocalizedString("Quit iWeb and publish again."));
            } else {
                // Created on the worker, with a read connection of its own. It has to outlive the
                // run, because the items hold bare pointers to its objects.
                ManagedObjectContext items(coordinator, ManagedObjectContext::Connection::OwnReadConnection);
                std::optional<PublishedShelves::Published> published =
                    PublishedShelves::read(shelves, items, true, progress.get(), &failure);
                std::optional<QByteArray> dump;
                // Made only when the shelves were read, from the same published contents, so
                // `failure` keeps the error of the first step that failed.
                if (published)
                    dump = QUReadOnlySharedLibraryWriter::dumpDataFromStore(published->contents, coordinator,
                                                                            progress.get(), &failure);
                if (published && dump) {
                    QUiWebPublishRun::Request& request = *shared;
                    // The items are read a batch at a time as the pages
                    // come to them; until then each is only its fault.
                    for (qsizetype i = 0; i < shelves.size(); ++i) {
                        QUiWebPublishRun::Shelf shelf{shelves[i].name, {}};
                        // `media` runs parallel to `shelves`. A missing entry gives an empty list,
                        // and a shelf without items is still appended.
                        for (const ManagedObjectID& id : published->media.value(i)) {
                            QUiWebPublishRun::Item item;
                            item.medium = dynamic_cast<QUAbstractAmazonAttributesHolderManagedObject*>(
                                items.objectWithID(id));
                            if (item.medium)
                                shelf.items.append(item);
                        }
                        request.shelves.append(shelf);
                    }
                    QList<ManagedObjectID> read;
                    // Capturing by reference works because run() returns before `items` and `read`
                    // go out of scope. `read` carries the ids of one batch over to the next call,
                    // so at most ItemBatchSize items are filled in at a time.
                    request.readItems = [&items, &read](const QList<QUiWebPublishRun::Item*>& batch, Error* error) {
                        return readItemBatch(items, batch, read, error);
                    };
                    request.sharingFiles = {{request.controlFileName, controlFile}, {request.sharingFileName, *dump}};
                    std::optional<QUiWebPublishRun::Result> result =
                        QUiWebPublishRun::run(std::move(request), progress.get(), &failure);
                    if (result) {
                        // Moved behind a shared pointer so that the queued call can hold it and
                        // hand it on.
                        written = std::make_shared<WebEditorXml::DocPtr>(std::move(result->index));
                        // Comes after the run, when the index is already on disk, so the editor
                        // opens the new pages.
                        if (!application.isEmpty())
                            host->launch(application);
                    }
                }
            }
        } catch (const std::exception& e) {
            failure =
                Error::make(QStringLiteral("LibraryPublishing"), 0,
                            QULocalizedString("The library could not be published."), QString::fromUtf8(e.what()));
        } catch (...) {
            failure = Error::make(QStringLiteral("LibraryPublishing"), 0,
                                  QULocalizedString("The library could not be published."));
        }
        // Posted to the application object rather than to the publisher, so the call is delivered
        // even if the publisher is gone by then.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, written, failure] {
                // Done whether or not the publisher still exists: the domain already holds the new
                // index, and the shared copy has to match it.
                if (written)
                    QUiWebEditor::replaceSharedIndexDocument(std::move(*written));
                // `self` is looked at only here, on the main thread. Moving the document out
                // leaves `written` itself set, so the comparison still tells success.
                if (self)
                    self->finished(written != nullptr, failure);
            },
            Qt::QueuedConnection);
        progress->finish();
    });
    // The result was posted before the thread ends, so finished() normally runs, and clears
    // worker_, before the deletion queued here.
    connect(worker_, &QThread::finished, worker_, &QObject::deleteLater);
    worker_->start();
    return true;
}

void QUiWebPublisher::finished(bool succeeded, const Error& error)
{
    // The result is posted while the thread still has its last steps to do; this waits for them.
    if (worker_)
        worker_->wait();
    // Cleared before the signals below, so that a listener may start the next publish straight
    // away.
    worker_ = nullptr;
    progress_.reset();
    // A cancel shows no alert, yet publishFinished() still reports it as not succeeded.
    const bool cancelled = error.domain() == Error::CocoaErrorDomain && error.code() == Error::UserCancelledError;
    if (LibraryDocumentPublishingHelper* helper = publishingHelper(); helper && !succeeded && !cancelled && error)
        helper->presentError(error);
    emit sitesChanged();
    emit publishFinished(succeeded);
}

void QUiWebPublisher::progressPanelCancelled()
{
    // Only asks the run to stop; the panel's progress and worker_ are let go in finished(), as
    // after any other end.
    if (progress_)
        progress_->cancel();
}

void QUiWebPublisher::applicationDidBecomeActive()
{
    // A running publish hands its index over when it ends.
    if (isPublishing())
        return;
    QUiWebEditor::dropCaches();
    emit sitesChanged();
    emit readyToPublishChanged();
}

void QUiWebPublisher::stopWorker()
{
    // Cancelling first matters: otherwise the wait below would last for the whole publish. worker_
    // is left set, for the queued finished() to clear.
    if (progress_)
        progress_->cancel();
    if (worker_)
        worker_->wait();
}

void QUiWebPublisher::invalidate()
{
    // The worker reads through the library's coordinator by a bare pointer, so it has to be done
    // before the base class takes its turn.
    stopWorker();
    QUAbstractPublisher::invalidate();
}
