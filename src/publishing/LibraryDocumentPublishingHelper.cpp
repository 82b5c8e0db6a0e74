/*
 * Connects a library document to its publishers: it builds them with their settings when a library
 * context is available, works out which one is chosen, starts publishing, and answers for menu
 * titles, action states and shelf lists. Setting the services tears down the old set and builds a
 * new one, and the accessors retry the build if no context existed then. Most questions go through
 * publisher(), which matches the stored identifier against the list of publishers. Publishers
 * report back by signals that are passed on, while network progress is pushed in and then read by
 * the menu title and the guards. Publishers are invalidated before they are deleted.
 */
#include "LibraryDocumentPublishingHelper.h"

#include "DesktopOpener.h"
#include "FetchRequest.h"
#include "LibraryDocument.h"
#include "LibraryDocumentServices.h"
#include "LibraryServices.h"
#include "LocalizedStrings.h"
#include "ManagedObject.h"
#include "Progress.h"
#include "PublishedShelves.h"
#include "PublishingSettings.h"
#include "QUFTPPublisher.h"
#include "QUWebDAVPublisher.h"
#include "QUFolderPublisher.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "QUReadOnlySharedLibraryWriter.h"
#include "QUHeaderShelf.h"
#include "QURootShelfManagedObject.h"
#include "QUShelf.h"
#include "QUUserShelvesHeaderShelf.h"
#include "QUiTunesShelvesHeaderShelf.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

LibraryDocumentPublishingHelper::SettingsSheetOpener& sheetOpener()
{
    // One opener is shared by every helper. Being local to the function, it is constructed on
    // first use, so it can be set even while other static objects are still being initialised.
    static LibraryDocumentPublishingHelper::SettingsSheetOpener opener;
    return opener;
}

// The right-hand picture of the progress panel for each publisher.
QString panelImageForPublisher(const QString& identifier)
{
    if (identifier == PublishingSettings::folderIdentifier)
        return QStringLiteral("hud-icon-folder");
    if (identifier == PublishingSettings::ftpIdentifier || identifier == PublishingSettings::dotMacIdentifier)
        return QStringLiteral("hud-icon-network");
    // Any other identifier, even an empty one, ends here, so the panel is never left without an
    // image name.
    return QStringLiteral("hud-icon-ql2");
}

}  // namespace

void LibraryDocumentPublishingHelper::setSettingsSheetOpener(SettingsSheetOpener opener)
{
    sheetOpener() = std::move(opener);
}

LibraryDocumentPublishingHelper::LibraryDocumentPublishingHelper(QObject* parent)
    : LibraryDocumentHelper(parent), opener_(new DesktopOpener(this))
{
    addAction(PublishAction, [this](const QVariant&) { publish(); });
    // False here because the user asked only for the settings; publishNow() passes true when an
    // attempt to publish is what led to the sheet.
    addAction(ConfigurePublishingAction, [this](const QVariant&) { configurePublishing(false); });
    addAction(VisitPublishedWebsiteAction, [this](const QVariant&) { visitPublishedWebsite(); });
}

// Invalidation happens in the destructor's body, while writer_ and the other members still exist;
// members and child objects are destroyed only after it.
LibraryDocumentPublishingHelper::~LibraryDocumentPublishingHelper()
{
    if (folder_)
        folder_->invalidate();
    if (ftp_)
        ftp_->invalidate();
    if (webDAV_)
        webDAV_->invalidate();
    for (QUAbstractPublisher* added : std::as_const(added_))
        added->invalidate();
}

// Factories are read only when a set of publishers is made, so one added after that has no effect
// until setServices() is given different services.
void LibraryDocumentPublishingHelper::addPublisherFactory(PublisherFactory factory)
{
    factories_.append(std::move(factory));
}

void LibraryDocumentPublishingHelper::setLibraryDocument(LibraryDocument* document)
{
    LibraryDocumentHelper::setLibraryDocument(document);
    setServices(document ? document->services() : nullptr);
}

// Replaces everything that depends on the services. Null is allowed: the old set is torn down,
// nothing is built, and publisherChanged is still emitted so that listeners drop what they showed.
void LibraryDocumentPublishingHelper::setServices(LibraryServices* services)
{
    // The same services keep the existing publishers, so a publish in progress is not interrupted
    // by a repeated call.
    if (services == services_)
        return;
    if (folder_) {
        folder_->invalidate();
        delete folder_;
        folder_ = nullptr;
    }
    if (ftp_) {
        ftp_->invalidate();
        delete ftp_;
        ftp_ = nullptr;
    }
    if (webDAV_) {
        webDAV_->invalidate();
        delete webDAV_;
        webDAV_ = nullptr;
    }
    for (QUAbstractPublisher* added : std::as_const(added_)) {
        added->invalidate();
        delete added;
    }
    added_.clear();
    // The settings go after the publishers. The pointer must also be cleared, since
    // makePublishers() takes a non-null settings_ to mean that the set is already built.
    delete settings_;
    settings_ = nullptr;
    writer_.reset();
    services_ = services;
    makePublishers();
    emit publisherChanged();
}

// Builds the settings, the writer and the publishers once, on demand. It is const because the
// const accessors call it, hence the cast for parenting and connecting. Without services or a
// context it does nothing, and a later accessor call tries again.
void LibraryDocumentPublishingHelper::makePublishers() const
{
    QULibraryManagedObjectContext* context = services_ ? services_->libraryManagedObjectContext() : nullptr;
    if (settings_ || !context)
        return;
    auto* self = const_cast<LibraryDocumentPublishingHelper*>(this);
    // Must be assigned before anything below runs: the accessors call makePublishers() again, for
    // instance through chooseDefaultPublisher() and publisher(), and a set settings_ is what stops
    // that from recursing.
    settings_ = new PublishingSettings(context, self);
    writer_ = std::make_unique<QUReadOnlySharedLibraryWriter>(services_);
    folder_ = new QUFolderPublisher(self);
    ftp_ = new QUFTPPublisher(self);
    webDAV_ = new QUWebDAVPublisher(self);
    for (const PublisherFactory& factory : factories_) {
        // A factory may return null to add no publisher.
        if (QUAbstractPublisher* made = factory(self))
            added_.append(made);
    }
    // Added publishers get the same connections as the built-in ones. Signals are passed on from
    // each of them, not just from the chosen one.
    for (QUAbstractPublisher* made : QList<QUAbstractPublisher*>{folder_, ftp_, webDAV_} + added_) {
        connect(made, &QUAbstractPublisher::readyToPublishChanged, self,
                &LibraryDocumentPublishingHelper::readyToPublishChanged);
        connect(made, &QUAbstractPublisher::publishFinished, self, &LibraryDocumentPublishingHelper::publishFinished);
    }
    connect(settings_, &PublishingSettings::valueChanged, self, [self](const QString& key) {
        // Readiness is that of the chosen publisher, so choosing another one can change it without
        // any publisher emitting a signal itself.
        if (key == PublishingSettings::publisherIdentifierAttributeKey) {
            emit self->publisherChanged();
            emit self->readyToPublishChanged();
        } else if (key == PublishingSettings::PublishEverythingKey
                   || key == PublishingSettings::PublishShelfObjectIDStringsKey) {
            emit self->shelvesToPublishChanged();
        }
    });
    self->chooseDefaultPublisher();
}

PublishingSettings* LibraryDocumentPublishingHelper::settings() const
{
    makePublishers();
    return settings_;
}

QUReadOnlySharedLibraryWriter* LibraryDocumentPublishingHelper::readOnlySharedLibraryWriter() const
{
    makePublishers();
    return writer_.get();
}

QUFolderPublisher* LibraryDocumentPublishingHelper::folder() const
{
    makePublishers();
    return folder_;
}

void LibraryDocumentPublishingHelper::chooseDefaultPublisher()
{
    // A library publishes to a folder unless it chose a server. A stored
    // identifier that names no publisher here (the web-site editor's) is
    // replaced, but only in memory until the user chooses: the library
    // file is not written merely for being opened.
    if (!publisher() && settings_ && !settings_->publisherIdentifier().isEmpty())
        qInfo("The stored publisher \"%s\" is not available; publishing to a folder.",
              qUtf8Printable(settings_->publisherIdentifier()));
}

QUFTPPublisher* LibraryDocumentPublishingHelper::ftp() const
{
    makePublishers();
    return ftp_;
}

// The order matters: publisher() takes the first match, so an added publisher that reuses a
// built-in identifier would never be chosen.
QList<QUAbstractPublisher*> LibraryDocumentPublishingHelper::publishers() const
{
    QList<QUAbstractPublisher*> result;
    if (QUFolderPublisher* publisher = folder())
        result.append(publisher);
    if (QUFTPPublisher* publisher = ftp())
        result.append(publisher);
    if (QUWebDAVPublisher* publisher = webDAV())
        result.append(publisher);
    result.append(added_);
    return result;
}

QUWebDAVPublisher* LibraryDocumentPublishingHelper::webDAV() const
{
    makePublishers();
    return webDAV_;
}

// Only stores the state and emits nothing; the menu title and validation pick it up when next
// asked. The fraction runs from 0 to 1, and while inProgress is true publishNow() refuses to
// start.
void LibraryDocumentPublishingHelper::setNetworkPublishProgress(bool inProgress, float fraction)
{
    networkPublishInProgress_ = inProgress;
    publishingProgress_ = fraction;
}

// Returns the stored identifier only if a current publisher has it, and the folder's otherwise.
// The fallback is not written to the settings, so a stored value that matches nothing stays as it
// was.
QString LibraryDocumentPublishingHelper::publisherIdentifier() const
{
    const QString stored = settings() ? settings()->publisherIdentifier() : QString();
    for (const QUAbstractPublisher* candidate : publishers()) {
        if (candidate->identifier() == stored)
            return stored;
    }
    return PublishingSettings::folderIdentifier;
}

void LibraryDocumentPublishingHelper::setPublisherIdentifier(const QString& identifier)
{
    if (settings())
        settings()->setPublisherIdentifier(identifier);
}

// Null when there are no publishers, as before any services are set, so callers have to check.
QUAbstractPublisher* LibraryDocumentPublishingHelper::publisher() const
{
    const QString identifier = publisherIdentifier();
    for (QUAbstractPublisher* candidate : publishers()) {
        if (candidate->identifier() == identifier)
            return candidate;
    }
    return nullptr;
}

// Counts as true without settings, yet shelvesToPublish() checks the settings first and gives an
// empty list in that case.
bool LibraryDocumentPublishingHelper::publishEverything() const
{
    return !settings() || settings()->publishEverything();
}

void LibraryDocumentPublishingHelper::setPublishEverything(bool everything)
{
    if (settings())
        settings()->setPublishEverything(everything);
}

QList<QUShelf*> LibraryDocumentPublishingHelper::shelvesToPublish() const
{
    if (!settings())
        return {};
    if (publishEverything())
        return shelvesAppropriateForPublishing();
    return settings()->storedShelvesToPublish();
}

// The list is used by shelvesToPublish() only while publishEverything() is false.
void LibraryDocumentPublishingHelper::setShelvesToPublish(const QList<QUShelf*>& shelves)
{
    if (settings())
        settings()->setShelvesToPublish(shelves);
}

void LibraryDocumentPublishingHelper::setShelvesAppropriateForPublishingProvider(
    std::function<QList<QUShelf*>()> provider)
{
    shelvesProvider_ = std::move(provider);
}

QList<QUShelf*> LibraryDocumentPublishingHelper::shelvesAppropriateForPublishing() const
{
    // A provider replaces the whole search below, and its list is returned unfiltered.
    if (shelvesProvider_)
        return shelvesProvider_();
    QList<QUShelf*> result;
    auto* root = dynamic_cast<QUShelf*>(services_ ? services_->library() : nullptr);
    QULibraryManagedObjectContext* context = services_ ? services_->libraryManagedObjectContext() : nullptr;
    if (!root || !context)
        return result;
    for (QUShelf* child : root->childrenShelves().value_or(QList<QUShelf*>())) {
        // Header shelves only group others, so they are left out here; the children of two kinds
        // of header are appended below.
        if (!dynamic_cast<QUHeaderShelf*>(child))
            result.append(child);
    }
    // The user's own shelves, as the source list shows them, and the
    // music player's.
    if (auto* rootShelf = dynamic_cast<QURootShelfManagedObject*>(root)) {
        if (QUUserShelvesHeaderShelf* header = QUUserShelvesHeaderShelf::loadOrMakeShelfInRootShelf(rootShelf))
            result += header->childrenShelves().value_or(QList<QUShelf*>());
    }
    FetchRequest request(QUiTunesShelvesHeaderShelfEntityName);
    // Only headers of exactly this entity are wanted, not those of entities derived from it.
    request.setIncludesSubentities(false);
    for (ManagedObject* found : context->executeFetchRequest(request)) {
        if (auto* header = dynamic_cast<QUShelf*>(found))
            result += header->childrenShelves().value_or(QList<QUShelf*>());
    }
    return result;
}

// Lists a shelf's items in the order PublishedShelves gives them. The result is empty for a null
// or deleted shelf, one without a context, or a failed read.
QList<ManagedObject*> LibraryDocumentPublishingHelper::mediaToPublishForShelf(QUShelf* shelf) const
{
    QList<ManagedObject*> media;
    ManagedObjectContext* context = shelf && !shelf->isDeleted() ? shelf->managedObjectContext() : nullptr;
    if (!context)
        return media;
    const std::optional<PublishedShelves::Published> published =
        PublishedShelves::read(PublishedShelves::take({shelf}), *context, false);
    if (!published || published->media.isEmpty())
        return media;
    media.reserve(published->media.first().size());
    // One shelf was passed in, so its items are the first list. An identifier for which the
    // context gives no object is skipped, so the result can be shorter than the reserved size.
    for (const ManagedObjectID& id : published->media.first()) {
        if (ManagedObject* item = context->objectWithID(id))
            media.append(item);
    }
    return media;
}

bool LibraryDocumentPublishingHelper::isReadyToPublish() const
{
    const QUAbstractPublisher* current = publisher();
    return current && current->isReadyToPublish();
}

QUrl LibraryDocumentPublishingHelper::websiteURL() const
{
    const QUAbstractPublisher* current = publisher();
    const QString text = current ? current->viewingURLString() : QString();
    return text.isEmpty() ? QUrl() : QUrl(text);
}

void LibraryDocumentPublishingHelper::publish()
{
    // Runs from the event loop, after the current handler has returned, so the checks in
    // publishNow() see the state at that moment. With this as the context object, the call is
    // dropped if the helper is destroyed first.
    QTimer::singleShot(0, this, &LibraryDocumentPublishingHelper::publishNow);
}

void LibraryDocumentPublishingHelper::publishNow()
{
    if (networkPublishInProgress_)
        return;
    QUAbstractPublisher* current = publisher();
    if (!current || current->isPublishing())
        return;
    // An incomplete setup opens the settings instead of failing. This is why
    // validateUserInterfaceItem() leaves the publish action enabled for a publisher that is not
    // ready.
    if (!current->isReadyToPublish()) {
        configurePublishing(true);
        return;
    }
    // This is called from a timer, and an exception must not travel through Qt's event loop, so it
    // is turned into an error for the user.
    try {
        current->publish();
    } catch (const std::exception& e) {
        presentError(Error::make(QStringLiteral("LibraryPublishing"), 0,
                                 QULocalizedString("The library could not be published."),
                                 QString::fromUtf8(e.what())));
    }
}

void LibraryDocumentPublishingHelper::configurePublishing(bool publishWhenFinished)
{
    if (sheetOpener())
        sheetOpener()(this, publishWhenFinished);
}

bool LibraryDocumentPublishingHelper::visitPublishedWebsite()
{
    const QUrl url = websiteURL();
    return url.isValid() && !url.isEmpty() && opener_->openURL(url);
}

QString LibraryDocumentPublishingHelper::publishMenuTitle() const
{
    const QUAbstractPublisher* current = publisher();
    const QString name = current ? current->localizedName() : QULocalizedString("Folder");
    // The name is filled in first, then the number and the percent sign are replaced by hand. A
    // progress of 0.426 becomes 42.6, rounds to 43 and shows as "(43%)".
    if (networkPublishInProgress_)
        return LocalizedStrings::stringWithFormat(QULocalizedString("Publishing to %@ (%0.0f%%)"), {name})
            .replace(QLatin1String("%0.0f"), QString::number(std::lround(publishingProgress_ * 100)))
            .replace(QLatin1String("%%"), QLatin1String("%"));
    return LocalizedStrings::stringWithFormat(QULocalizedString("Publish to %@"), {name});
}

bool LibraryDocumentPublishingHelper::validateUserInterfaceItem(const QString& action) const
{
    if (action == PublishAction) {
        const QUAbstractPublisher* current = publisher();
        return current && !networkPublishInProgress_ && !current->isPublishing();
    }
    if (action == VisitPublishedWebsiteAction)
        return websiteURL().isValid() && !websiteURL().isEmpty();
    if (action == ConfigurePublishingAction)
        return settings() != nullptr;
    return LibraryDocumentHelper::validateUserInterfaceItem(action);
}

void LibraryDocumentPublishingHelper::showProgressPanel(const std::shared_ptr<Progress>& progress,
                                                        const QString& title, const QString& publisherIdentifier)
{
    UserInterface* ui = services_ ? services_->userInterface() : nullptr;
    // Without a user interface the publish simply runs with no panel.
    if (!ui)
        return;
    UserInterface::ProgressPanel panel;
    panel.title = title;
    panel.rightImageName = panelImageForPublisher(publisherIdentifier);
    panel.cancellable = true;
    ui->showProgress(progress, panel);
}

void LibraryDocumentPublishingHelper::presentError(const Error& error) const
{
    LibraryDocument::presentError(services_ ? services_->userInterface() : nullptr, error);
}

// Takes ownership: the previous opener is deleted and the new one becomes a child of the helper.
// Passing the current opener again must be ignored, or it would be deleted and then used.
void LibraryDocumentPublishingHelper::setDesktopOpener(DesktopOpener* opener)
{
    if (!opener || opener == opener_)
        return;
    delete opener_;
    opener_ = opener;
    opener_->setParent(this);
}

// The publishers stay allocated, and the destructor or setServices() invalidates them again, so a
// publisher's invalidate() has to tolerate repeated calls.
void LibraryDocumentPublishingHelper::invalidate()
{
    if (folder_)
        folder_->invalidate();
    if (ftp_)
        ftp_->invalidate();
    if (webDAV_)
        webDAV_->invalidate();
    for (QUAbstractPublisher* added : std::as_const(added_))
        added->invalidate();
    LibraryDocumentHelper::invalidate();
}
