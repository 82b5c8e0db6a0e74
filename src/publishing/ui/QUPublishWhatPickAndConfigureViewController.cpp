/*
 * Lets the user pick between publishing everything and publishing chosen shelves. The helper
 * stores this as one flag, and the picker translates it to and from the identifiers of the two
 * panes. Both panes get the helper as their represented object.
 */
#include "QUPublishWhatPickAndConfigureViewController.h"

#include "LibraryDocumentPublishingHelper.h"
#include "LocalizedStrings.h"
#include "QUPublishWhatAllShelvesConfigurationDetailsViewController.h"
#include "QUPublishWhatSelectedShelvesConfigurationDetailsViewController.h"

QUPublishWhatPickAndConfigureViewController::QUPublishWhatPickAndConfigureViewController(
    QUSheetWindowController* windowController, LibraryDocumentPublishingHelper* helper, QWidget* parent)
    : QUAbstractPickAndConfigureViewController(windowController, parent), helper_(helper)
{
    setObjectName(QStringLiteral("publishWhatPicker"));
}

QString QUPublishWhatPickAndConfigureViewController::label() const
{
    return QULocalizedString("%C Publish What:").replace(QLatin1String("%C"), QString(QChar(0x278B)));
}

QString QUPublishWhatPickAndConfigureViewController::chosenIdentifier() const
{
    // Without a helper neither choice is marked, as the empty identifier matches neither pane.
    if (!helper_)
        return {};
    return helper_->publishEverything() ? QUPublishWhatAllShelvesConfigurationDetailsViewController::Identifier
                                        : QUPublishWhatSelectedShelvesConfigurationDetailsViewController::Identifier;
}

void QUPublishWhatPickAndConfigureViewController::setChosenIdentifier(const QString& identifier)
{
    // Only the "everything" identifier turns the flag on; another value, even an empty one, means
    // selected shelves.
    if (helper_)
        helper_->setPublishEverything(identifier == QUPublishWhatAllShelvesConfigurationDetailsViewController::Identifier);
    QUAbstractPickAndConfigureViewController::setChosenIdentifier(identifier);
}

void QUPublishWhatPickAndConfigureViewController::resetConfigurationDetailsViewControllers()
{
    // Unlike the panes for the place to publish to, these two are made even when the helper is
    // null.
    setConfigurationDetailsViewControllers(
        {new QUPublishWhatAllShelvesConfigurationDetailsViewController(this, helper_),
         new QUPublishWhatSelectedShelvesConfigurationDetailsViewController(this, helper_)});
}
