#pragma once

#include "Error.h"
#include "LibraryDocumentHelper.h"
#include "UserInterface.h"

#include <QList>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>

class DesktopOpener;
class LibraryServices;
class ManagedObject;
class Progress;
class PublishingSettings;
class QUAbstractPublisher;
class QUFolderPublisher;
class QUFTPPublisher;
class QUWebDAVPublisher;
class QUReadOnlySharedLibraryWriter;
class QUShelf;

// The document's publishing controller: it owns the publishers and the
// shared-library writer, keeps the publishing settings in the library's
// store (so they travel with the library file), decides which shelves and
// items are published (never an item marked private), runs a publish under
// the progress panel, titles the Publish menu item and opens the
// published site.
class LibraryDocumentPublishingHelper : public LibraryDocumentHelper {
    Q_OBJECT
public:
    static inline const QString PublishAction = QStringLiteral("publish:");
    static inline const QString ConfigurePublishingAction = QStringLiteral("configurePublishing:");
    static inline const QString VisitPublishedWebsiteAction = QStringLiteral("visitPublishedWebsite:");

    // Opens the publishing settings sheet for a helper; the user interface
    // registers it (nothing below it shows sheets).
    using SettingsSheetOpener = std::function<void(LibraryDocumentPublishingHelper* helper, bool publishWhenFinished)>;
    static void setSettingsSheetOpener(SettingsSheetOpener opener);

    // Makes a publisher beyond the built-in ones (the web editor's lives in
    // a library above this one); owned by the helper.
    using PublisherFactory = std::function<QUAbstractPublisher*(LibraryDocumentPublishingHelper* helper)>;

    explicit LibraryDocumentPublishingHelper(QObject* parent = nullptr);
    ~LibraryDocumentPublishingHelper() override;

    void setLibraryDocument(LibraryDocument* document) override;
    // The library this helper publishes; set with the document, or by
    // itself (tests). Not owned.
    void setServices(LibraryServices* services);
    LibraryServices* services() const { return services_; }

    // Made once the library is open.
    PublishingSettings* settings() const;
    QUReadOnlySharedLibraryWriter* readOnlySharedLibraryWriter() const;
    QUFolderPublisher* folder() const;
    QUFTPPublisher* ftp() const;
    QUWebDAVPublisher* webDAV() const;
    QList<QUAbstractPublisher*> publishers() const;
    // Adds a publisher made with the built-in ones, listed after them. Call
    // before the library is set (before the helper joins its document).
    void addPublisherFactory(PublisherFactory factory);

    // The publisher named by the setting "publisherIdentifier"; null when it
    // names none.
    QUAbstractPublisher* publisher() const;
    QString publisherIdentifier() const;
    void setPublisherIdentifier(const QString& identifier);

    bool publishEverything() const;
    void setPublishEverything(bool everything);
    // Every shelf fit for publishing when everything is published, else the
    // chosen shelves still there, in the order they were chosen.
    QList<QUShelf*> shelvesToPublish() const;
    void setShelvesToPublish(const QList<QUShelf*>& shelves);
    // The library's own shelves, its user shelves and the music player's
    // shelves; the document's shelves helper says which when it is given.
    QList<QUShelf*> shelvesAppropriateForPublishing() const;
    void setShelvesAppropriateForPublishingProvider(std::function<QList<QUShelf*>()> provider);
    // The shelf's items that are not private, in the shelf's order.
    QList<ManagedObject*> mediaToPublishForShelf(QUShelf* shelf) const;

    bool isReadyToPublish() const;
    // Where the current publisher's site is seen; invalid when nowhere.
    QUrl websiteURL() const;

    // Actions. publish() runs on the next turn of the event loop (so the
    // menu that sent it has closed); without a ready publisher it opens the
    // settings sheet, which publishes when the user asks it to.
    void publish();
    void publishNow();
    void configurePublishing(bool publishWhenFinished = false);
    bool visitPublishedWebsite();

    // "Publish to Folder", or "Publishing to FTP Site (42%)" while a
    // network publish runs.
    QString publishMenuTitle() const;
    bool validateUserInterfaceItem(const QString& action) const override;

    // The panel shown while a publish runs, with Cancel; the publisher's
    // picture on its right.
    void showProgressPanel(const std::shared_ptr<Progress>& progress, const QString& title,
                           const QString& publisherIdentifier);
    void presentError(const Error& error) const;
    DesktopOpener* desktopOpener() const { return opener_; }
    // Replaces the opener (owned from now on).
    void setDesktopOpener(DesktopOpener* opener);

    bool networkPublishInProgress() const override { return networkPublishInProgress_; }
    // Told by a publisher to a server while it sends: the Publish menu item
    // shows the fraction done.
    void setNetworkPublishProgress(bool inProgress, float fraction);
    void invalidate() override;

signals:
    void publisherChanged();
    void readyToPublishChanged();
    void shelvesToPublishChanged();
    // A publish ended (done, failed or cancelled).
    void publishFinished(bool succeeded);

private:
    void chooseDefaultPublisher();
    // Makes the settings and publishers once the library's context exists.
    void makePublishers() const;

    LibraryServices* services_ = nullptr;
    mutable PublishingSettings* settings_ = nullptr;
    mutable std::unique_ptr<QUReadOnlySharedLibraryWriter> writer_;
    mutable QUFolderPublisher* folder_ = nullptr;
    mutable QUFTPPublisher* ftp_ = nullptr;
    mutable QUWebDAVPublisher* webDAV_ = nullptr;
    QList<PublisherFactory> factories_;
    mutable QList<QUAbstractPublisher*> added_;
    DesktopOpener* opener_ = nullptr;
    std::function<QList<QUShelf*>()> shelvesProvider_;
    bool networkPublishInProgress_ = false;
    float publishingProgress_ = 0;
};
