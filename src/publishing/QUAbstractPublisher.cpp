/*
 * Resolves the chosen template by bundle name and ties a publisher to its helper; subclasses
 * supply the name and the list to search.
 */
#include "QUAbstractPublisher.h"

#include "LibraryDocumentPublishingHelper.h"

// The helper is also the QObject parent and deletes the publisher with itself; invalidate() clears
// only the look-up pointer.
QUAbstractPublisher::QUAbstractPublisher(LibraryDocumentPublishingHelper* helper) : QObject(helper), helper_(helper) { }

std::shared_ptr<const QUAbstractTemplate> QUAbstractPublisher::selectedTemplate() const
{
    const QString name = selectedTemplateName();
    for (const std::shared_ptr<const QUAbstractTemplate>& candidate : templates()) {
        if (candidate && candidate->bundleName() == name)
            return candidate;
    }
    return nullptr;
}

void QUAbstractPublisher::setSelectedTemplate(const std::shared_ptr<const QUAbstractTemplate>& chosen)
{
    if (chosen)
        setSelectedTemplateName(chosen->bundleName());
}

bool QUAbstractPublisher::isActive() const
{
    return helper_ && helper_->publisher() == this;
}

void QUAbstractPublisher::invalidate()
{
    helper_ = nullptr;
}
