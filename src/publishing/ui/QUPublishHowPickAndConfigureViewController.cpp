/*
 * Keeps the row of template choices in step with the current publisher. A change of publisher and
 * a change in the template folders both lead to resetConfigurationDetailsViewControllers, which
 * compares the publisher's identifier and template paths with those shown last and builds new
 * panes only when they differ. The chosen template lives in the publisher, reached through
 * helper_, a guarded pointer that is checked at each use. tearDown cuts the connections before the
 * base class does its own part.
 */
#include "QUPublishHowPickAndConfigureViewController.h"

#include "LibraryDocumentPublishingHelper.h"
#include "LocalizedStrings.h"
#include "QUAbstractPublisher.h"
#include "QUPublishHowTemplateHoldingConfigurationDetailsViewController.h"
#include "QUTemplatesChangeNotifier.h"

QUPublishHowPickAndConfigureViewController::QUPublishHowPickAndConfigureViewController(
    QUSheetWindowController* windowController, LibraryDocumentPublishingHelper* helper, QWidget* parent)
    : QUAbstractPickAndConfigureViewController(windowController, parent), helper_(helper)
{
    setObjectName(QStringLiteral("publishHowPicker"));
    if (helper)
        observations_.append(connect(helper, &LibraryDocumentPublishingHelper::publisherChanged, this,
                                     &QUPublishHowPickAndConfigureViewController::resetConfigurationDetailsViewControllers));
    // The signal's argument is ignored: the reset compares the whole list anyway. The handle is
    // kept because a connection to a lambda cannot be cut by naming its function.
    observations_.append(connect(QUTemplatesChangeNotifier::shared(), &QUTemplatesChangeNotifier::templatesDidChange, this,
                                 [this](const QString&) { resetConfigurationDetailsViewControllers(); }));
}

QString QUPublishHowPickAndConfigureViewController::label() const
{
    return QULocalizedString("%C Template:").replace(QLatin1String("%C"), QString(QChar(0x278C)));
}

QString QUPublishHowPickAndConfigureViewController::chosenIdentifier() const
{
    const QUAbstractPublisher* publisher = helper_ ? helper_->publisher() : nullptr;
    return publisher ? publisher->selectedTemplateName() : QString();
}

void QUPublishHowPickAndConfigureViewController::setChosenIdentifier(const QString& identifier)
{
    // The publisher is changed before the base class is called, so a chosenIdentifier() asked for
    // during that call already gives the new name.
    if (QUAbstractPublisher* publisher = helper_ ? helper_->publisher() : nullptr)
        publisher->setSelectedTemplateName(identifier);
    QUAbstractPickAndConfigureViewController::setChosenIdentifier(identifier);
}

void QUPublishHowPickAndConfigureViewController::resetConfigurationDetailsViewControllers()
{
    if (isTornDown())
        return;
    QUAbstractPublisher* publisher = helper_ ? helper_->publisher() : nullptr;
    const QList<std::shared_ptr<const QUAbstractTemplate>> templates =
        publisher ? publisher->templates() : QList<std::shared_ptr<const QUAbstractTemplate>>();
    const QString identifier = publisher ? publisher->identifier() : QString();
    // Templates are compared by path and position, not by pointer, so reloaded objects for the
    // same files count as the same but a new order does not. The sizes are compared first, which
    // keeps both at(i) calls in range.
    const auto same = [&] {
        if (templates.size() != shownTemplates_.size())
            return false;
        for (qsizetype i = 0; i < templates.size(); ++i) {
            if (templates.at(i)->path() != shownTemplates_.at(i)->path())
                return false;
        }
        return true;
    };
    // With no publisher the identifier and the list are both empty, which equals the initial
    // state, so a first call without one sets no panes.
    if (identifier == publisherOfShownTemplates_ && same())
        return;
    // Recorded before the panes are handed over, so a nested call made meanwhile finds nothing
    // changed and returns.
    publisherOfShownTemplates_ = identifier;
    shownTemplates_ = templates;
    QList<QUAbstractConfigurationDetailsViewController*> panes;
    for (const auto& shown : templates)
        panes.append(new QUPublishHowTemplateHoldingConfigurationDetailsViewController(this, helper_, shown));
    setConfigurationDetailsViewControllers(panes);
}

void QUPublishHowPickAndConfigureViewController::tearDown()
{
    for (const QMetaObject::Connection& observation : std::as_const(observations_))
        disconnect(observation);
    observations_.clear();
    QUAbstractPickAndConfigureViewController::tearDown();
}
