/*
 * Lets the user pick where the site is published, with the publishing helper as the store of that
 * choice. chosenIdentifier reads the helper and setChosenIdentifier writes to it, so this class
 * keeps no copy of its own. The panes are built from the publishers the helper has at that moment.
 * Without a helper the identifier is empty and the list of panes too.
 */
#include "QUPublishToPickAndConfigureViewController.h"

#include "LibraryDocumentPublishingHelper.h"
#include "LocalizedStrings.h"
#include "QUFolderPublisher.h"
#include "QUPublishToFTPConfigurationDetailsViewController.h"
#include "QUPublishToFolderConfigurationDetailsViewController.h"
#include "QUPublishToWebDAVConfigurationDetailsViewController.h"
#include "QUPublishToiWebConfigurationDetailsViewController.h"
#include "QUiWebPublisher.h"

QUPublishToPickAndConfigureViewController::QUPublishToPickAndConfigureViewController(
    QUSheetWindowController* windowController, LibraryDocumentPublishingHelper* helper, QWidget* parent)
    : QUAbstractPickAndConfigureViewController(windowController, parent), helper_(helper)
{
    setObjectName(QStringLiteral("publishToPicker"));
}

QString QUPublishToPickAndConfigureViewController::label() const
{
    // The number goes in after the text is looked up, so the localized string decides where it
    // stands.
    return QULocalizedString("%C Publish To:").replace(QLatin1String("%C"), QString(QChar(0x278A)));
}

QString QUPublishToPickAndConfigureViewController::chosenIdentifier() const
{
    return helper_ ? helper_->publisherIdentifier() : QString();
}

void QUPublishToPickAndConfigureViewController::setChosenIdentifier(const QString& identifier)
{
    // Choosing the current publisher again leaves the helper untouched, but the base class is told
    // either way.
    if (helper_ && identifier != helper_->publisherIdentifier())
        helper_->setPublisherIdentifier(identifier);
    QUAbstractPickAndConfigureViewController::setChosenIdentifier(identifier);
}

void QUPublishToPickAndConfigureViewController::resetConfigurationDetailsViewControllers()
{
    QList<QUAbstractConfigurationDetailsViewController*> panes;
    // One pane per publisher, in the order the sheet has always shown them.
    if (helper_ && helper_->webDAV())
        panes.append(new QUPublishToWebDAVConfigurationDetailsViewController(this, helper_->webDAV()));
    for (QUAbstractPublisher* publisher : helper_ ? helper_->publishers() : QList<QUAbstractPublisher*>()) {
        // The cast picks the iWeb publishers out of the mixed list; other kinds give null and are
        // passed over here.
        if (auto* iWeb = qobject_cast<QUiWebPublisher*>(publisher))
            panes.append(new QUPublishToiWebConfigurationDetailsViewController(this, iWeb));
    }
    if (helper_ && helper_->ftp())
        panes.append(new QUPublishToFTPConfigurationDetailsViewController(this, helper_->ftp()));
    if (helper_ && helper_->folder())
        panes.append(new QUPublishToFolderConfigurationDetailsViewController(this, helper_->folder()));
    setConfigurationDetailsViewControllers(panes);
}
