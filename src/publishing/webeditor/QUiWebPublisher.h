#pragma once

#include "EditorProcessHost.h"
#include "Error.h"
#include "LibraryDocumentPublishingHelper.h"
#include "QUAbstractPublisher.h"

#include <QPointer>
#include <QStringList>
#include <QThread>

#include <memory>

class Progress;

// Adds the library to a site of the web-site editor's domain document
// (see QUiWebEditor for where the domain and the editor are found). The
// publisher is ready when the editor is installed and a current domain
// with at least one site is found; the settings sheet shows why not
// otherwise. The chosen site, the library template and the viewing
// address are kept in the library's publishing settings.
//
// A publish asks the user to let the editor quit when it runs, gathers
// the shelves on the main thread and does the rest on a worker under the
// progress panel: the editor is quit, the items are read from the store,
// the pages are built and written (QUiWebPublishRun), and the editor is
// started again.
class QUiWebPublisher : public QUAbstractPublisher {
    Q_OBJECT
public:
    explicit QUiWebPublisher(LibraryDocumentPublishingHelper* helper,
                             std::unique_ptr<EditorProcessHost> host = EditorProcessHost::makeLinux());
    ~QUiWebPublisher() override;

    QString identifier() const override;
    QString localizedName() const override;

    bool iWebIsInstalled() const;
    bool hasDomain() const;
    bool domainIsCurrent() const;
    QStringList iWebSiteNames() const;
    bool hasSites() const { return !iWebSiteNames().isEmpty(); }
    bool hasMultipleSites() const { return iWebSiteNames().size() > 1; }
    bool isReadyToPublish() const override;
    // Why the publisher cannot publish, for the settings sheet; empty when
    // it can.
    QString notReadyReason() const;

    // The stored site when it is still there; else the site that holds
    // the library's pages; else the first.
    QString selectedSiteName() const;
    void setSelectedSiteName(const QString& name);
    QString iWebThemeName() const;

    QList<std::shared_ptr<const QUAbstractTemplate>> templates() const override;
    QString selectedTemplateName() const override;
    void setSelectedTemplateName(const QString& name) override;

    QString viewingURLString() const override;
    void setViewingURLString(const QString& url) override;

    bool publish() override;
    bool isPublishing() const override { return worker_ != nullptr; }
    void progressPanelCancelled() override;
    std::shared_ptr<Progress> progress() const { return progress_; }

    // The application became active: the domain may have changed.
    void applicationDidBecomeActive();
    void invalidate() override;

signals:
    void sitesChanged();

private:
    void finished(bool succeeded, const Error& error);
    void stopWorker();

    std::shared_ptr<EditorProcessHost> host_;
    QPointer<QThread> worker_;
    std::shared_ptr<Progress> progress_;
};
