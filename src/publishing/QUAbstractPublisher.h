#pragma once

#include "QUAbstractTemplate.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class LibraryDocumentPublishingHelper;

// What every publisher does (the folder, and later the remote ones): say
// whether its settings are complete, name itself, list the templates it
// can use and which one is chosen, say where the published site is seen,
// and publish. Main thread.
class QUAbstractPublisher : public QObject {
    Q_OBJECT
public:
    explicit QUAbstractPublisher(LibraryDocumentPublishingHelper* helper);

    // Not owned; null once the helper is invalidated.
    LibraryDocumentPublishingHelper* publishingHelper() const { return helper_; }

    virtual QString identifier() const = 0;
    virtual QString localizedName() const = 0;
    virtual bool isReadyToPublish() const = 0;

    virtual QList<std::shared_ptr<const QUAbstractTemplate>> templates() const = 0;
    virtual QString selectedTemplateName() const = 0;
    virtual void setSelectedTemplateName(const QString& name) = 0;
    // The first template whose bundle name is the chosen one; null for none.
    std::shared_ptr<const QUAbstractTemplate> selectedTemplate() const;
    void setSelectedTemplate(const std::shared_ptr<const QUAbstractTemplate>& chosen);

    virtual QString viewingURLString() const = 0;
    virtual void setViewingURLString(const QString& url) = 0;

    // Starts one publish; it reports its own errors and ends with
    // publishFinished(). False when it could not start.
    virtual bool publish() = 0;
    // True from publish() until publishFinished().
    virtual bool isPublishing() const = 0;
    // The user pressed Cancel on the progress panel.
    virtual void progressPanelCancelled() { }

    // A picture of how the publisher's site looks, drawn under template
    // thumbnails; none here.
    virtual QImage siteBackgroundThumbnail() const { return {}; }

    // The helper's current publisher is this one.
    bool isActive() const;

    // Drops the back-reference (the document is closing).
    virtual void invalidate();

signals:
    void readyToPublishChanged();
    void selectedTemplateNameChanged();
    void templatesChanged();
    void viewingURLStringChanged();
    // `succeeded` false for a failure or a cancel.
    void publishFinished(bool succeeded);

private:
    QPointer<LibraryDocumentPublishingHelper> helper_;
};
