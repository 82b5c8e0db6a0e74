/*
 * Answers a choice's identifier, label and warning state from the publisher it represents, asking
 * afresh each time instead of keeping copies. When the publisher's readiness changes, the signal
 * is passed on as appearanceChanged.
 */
#include "QUPublishToAbstractConfigurationDetailsViewController.h"

#include "QUAbstractPublisher.h"

QUPublishToAbstractConfigurationDetailsViewController::QUPublishToAbstractConfigurationDetailsViewController(
    QUAbstractPickAndConfigureViewController* picker, QUAbstractPublisher* publisher)
    : QUAbstractConfigurationDetailsViewController(picker, publisher)
{
    if (publisher)
        connect(publisher, &QUAbstractPublisher::readyToPublishChanged, this,
                &QUAbstractConfigurationDetailsViewController::appearanceChanged);
}

QUAbstractPublisher* QUPublishToAbstractConfigurationDetailsViewController::abstractPublisher() const
{
    // Null when the represented object is missing or is no publisher, so callers check the result.
    return qobject_cast<QUAbstractPublisher*>(representedObject());
}

QString QUPublishToAbstractConfigurationDetailsViewController::identifier() const
{
    return abstractPublisher() ? abstractPublisher()->identifier() : QString();
}

QString QUPublishToAbstractConfigurationDetailsViewController::label() const
{
    return abstractPublisher() ? abstractPublisher()->localizedName() : QString();
}

bool QUPublishToAbstractConfigurationDetailsViewController::hasWarnings() const
{
    // A missing publisher counts as a warning, since nothing can be published through it.
    return !abstractPublisher() || !abstractPublisher()->isReadyToPublish();
}
