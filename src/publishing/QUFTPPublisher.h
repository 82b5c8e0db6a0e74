#pragma once

#include "FtpSite.h"
#include "FtpSiteRegistry.h"
#include "QURemotePublisher.h"

#include <memory>

// Publishes the site to an FTP or FTPS server the user picked among the
// sites of the keyring and of their FTP program (FtpSiteRegistry). The
// chosen site is remembered in the library's publishing settings by its
// attributes, never its password.
class QUFTPPublisher : public QURemotePublisher {
    Q_OBJECT
public:
    explicit QUFTPPublisher(LibraryDocumentPublishingHelper* helper);
    ~QUFTPPublisher() override;

    QString identifier() const override;
    QString localizedName() const override;
    bool isReadyToPublish() const override;
    QString viewingURLString() const override;
    void setViewingURLString(const QString&) override { }

    FtpSiteRegistry& registry() const;
    // The sites, read anew when asked after refreshSites().
    QList<FtpSite> ftpSites() const;
    void refreshSites();
    std::optional<FtpSite> selectedFTPSite() const;
    void setSelectedFTPSite(const FtpSite& site);
    // A password typed for this run (there is no keyring, or it holds none).
    void setPasswordForThisRun(const QString& password);

    // The site's attributes as kept in the settings (no password; empty
    // values left out).
    static QVariantMap attributeDictionary(const FtpSite& site);

signals:
    void selectedFTPSiteChanged();

protected:
    std::unique_ptr<RemoteConnection> makeConnection(Error* error) const override;
    QString siteIdentity() const override;
    QString serverName() const override;

private:
    mutable std::unique_ptr<FtpSiteRegistry> registry_;
    mutable bool needsRefresh_ = true;
    QString typedPassword_;
};
