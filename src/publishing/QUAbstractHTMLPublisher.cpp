/*
 * Keeps a library's choice of web site template and gathers what a site build needs before workers
 * take over. The choice is read from and written to the publishing settings as a bundle name,
 * which the base class turns into a template through templates(). siteBuildRequest() first checks
 * that a library and a template exist, then saves pending changes, and only then fills the
 * request. The owner's name and card both depend on the same preference level.
 */
#include "QUAbstractHTMLPublisher.h"

#include "AddressBook.h"
#include "LibraryDocumentPublishingHelper.h"
#include "LibraryServices.h"
#include "LocalizedStrings.h"
#include "PublishedShelves.h"
#include "PublishingSettings.h"
#include "QULibraryManagedObjectContext.h"
#include "QUPublishingTemplate.h"
#include "QUReadOnlySharedLibraryFormat.h"
#include "QUReadOnlySharedLibraryWriter.h"
#include "QUShelf.h"
#include "UserDefaults.h"

#include <QStandardPaths>

QUAbstractHTMLPublisher::QUAbstractHTMLPublisher(LibraryDocumentPublishingHelper* helper) : QUAbstractPublisher(helper)
{
}

QList<std::shared_ptr<const QUAbstractTemplate>> QUAbstractHTMLPublisher::templates() const
{
    QList<std::shared_ptr<const QUAbstractTemplate>> result;
    for (const auto& found : QUPublishingTemplate::templates())
        result.append(found);
    return result;
}

QString QUAbstractHTMLPublisher::selectedTemplateName() const
{
    const LibraryDocumentPublishingHelper* helper = publishingHelper();
    const QString stored = helper && helper->settings()
        ? helper->settings()->stringValueForKey(PublishingSettings::QUSelectedHTMLTemplateDocumentMetadataKey)
        : QString();
    // An empty stored name counts as no choice. With no stored name and no template either, the
    // result is empty.
    if (!stored.isEmpty())
        return stored;
    const auto all = templates();
    return all.isEmpty() ? stored : all.first()->bundleName();
}

void QUAbstractHTMLPublisher::setSelectedTemplateName(const QString& name)
{
    LibraryDocumentPublishingHelper* helper = publishingHelper();
    // The comparison is with the effective name, so picking the template that already serves as
    // the default stores nothing and emits nothing.
    if (!helper || !helper->settings() || name == selectedTemplateName())
        return;
    helper->settings()->setDocumentValue(name, PublishingSettings::QUSelectedHTMLTemplateDocumentMetadataKey);
    emit selectedTemplateNameChanged();
}

QString QUAbstractHTMLPublisher::coverCacheFolderForLibrary(const QString& libraryUUID)
{
    const QString caches = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (caches.isEmpty() || libraryUUID.isEmpty())
        return {};
    // Only letters, digits and hyphens are kept, at most 64 characters, so the identifier stays a
    // single folder name: "ab/../c-1" becomes "abc-1".
    QString safe;
    for (const QChar c : libraryUUID) {
        if (c.isLetterOrNumber() || c == QLatin1Char('-'))
            safe.append(c);
    }
    return caches + QStringLiteral("/Quindle Library 2/Published Covers/") + safe.left(64);
}

namespace {

// How much of the owner the user lets the published files tell.
qint64 ownerInformationLevel()
{
    // An absent preference gives the default level, while a stored 0 is a real answer and keeps
    // the owner out of the pages.
    const QVariant storedLevel =
        UserDefaults::standard().value(LibraryShouldPublishUserInformationIntegerLevelPreference);
    return storedLevel.isValid() ? storedLevel.toLongLong() : LibraryShouldPublishUserInformationDefaultLevel;
}

}  // namespace

QString QUAbstractHTMLPublisher::publishedFullName() const
{
    // The address book is asked only from level 1 up. A lower level, no services, no address book,
    // no "me" card, or a name that is blank after trimming all end at the fallback below.
    const qint64 level = ownerInformationLevel();
    const LibraryDocumentPublishingHelper* helper = publishingHelper();
    LibraryServices* services = helper ? helper->services() : nullptr;
    if (level >= 1 && services) {
        if (AddressBook* book = services->addressBook()) {
            if (const std::optional<Person> me = book->me()) {
                const QString name = me->composedName().trimmed();
                if (!name.isEmpty())
                    return name;
            }
        }
    }
    return QULocalizedString("My Library");
}

std::optional<HTMLSiteBuilder::Request> QUAbstractHTMLPublisher::siteBuildRequest(Error* error) const
{
    // `error` may be null; the caller then learns of the failure from the nullopt alone.
    const auto fail = [error](const QString& reason) -> std::optional<HTMLSiteBuilder::Request> {
        if (error)
            *error = Error::make(HTMLSiteBuilder::ErrorDomain, 0, QULocalizedString("The library could not be published."),
                                 reason);
        return std::nullopt;
    };
    const LibraryDocumentPublishingHelper* helper = publishingHelper();
    LibraryServices* services = helper ? helper->services() : nullptr;
    QULibraryManagedObjectContext* context = services ? services->libraryManagedObjectContext() : nullptr;
    // A context proves that the helper and the services exist too, so both are used below without
    // another check.
    if (!context)
        return fail(QULocalizedString("No library is open."));
    // Null also when the stored name matches no bundle found now. Tested before the save, so a
    // publish stopped here leaves pending changes unsaved.
    const auto chosen = std::dynamic_pointer_cast<const QUPublishingTemplate>(selectedTemplate());
    if (!chosen)
        return fail(QULocalizedString("No web site template is installed."));
    // The pages are filled from the library file: what is pending goes
    // there first.
    if (context->hasChanges() && !context->processPendingChangesAndSave())
        return fail(QULocalizedString("The library could not be saved."));

    HTMLSiteBuilder::Request request;
    request.siteTemplatePath = chosen->siteTemplatePath();
    request.coordinator = context->persistentStoreCoordinator();
    request.fullName = publishedFullName();
    request.publishDate = QDate::currentDate();
    request.coverCacheFolder = coverCacheFolderForLibrary(context->uuidString());
    // The owner's card is read here, where the address book lives; its
    // picture is decoded on the workers. Shown only where the owner's name
    // may be.
    if (AddressBook* book = services->addressBook(); book && ownerInformationLevel() >= 1)
        request.owner = book->me();
    // Which items each shelf holds, no item read: the worker reads them.
    request.shelves = PublishedShelves::take(helper->shelvesToPublish());
    // Without a writer the request keeps the control file it was constructed with.
    if (const QUReadOnlySharedLibraryWriter* writer = helper->readOnlySharedLibraryWriter())
        request.controlFile = writer->fileWrapperForReadOnlySharedLibraryControlFile();
    return request;
}
