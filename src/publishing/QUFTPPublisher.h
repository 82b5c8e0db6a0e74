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
    // The preference naming the preferences file of the FTP program the
    // user had on the platform they came from, whose favourites are
    // offered as sites (none when unset).
    static inline const QString ArchivedFavoritesFileKey = QStringLiteral("QUFTPArchivedFavoritesFile");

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
    // The chosen site: the one chosen in this run while it is listed, else
    // the one the settings describe.
    std::optional<FtpSite> selectedFTPSite() const;
    void setSelectedFTPSite(const FtpSite& site);

    // What the settings pane does to the list: a new, empty site, chosen;
    // the chosen site's fields written (and its password, when given),
    // still chosen; the chosen site removed, when it is ours (the FTP
    // program's sites are not).
    FtpSite addFTPSite();
    void updateSelectedFTPSite(FtpSite site, const std::optional<QString>& password = std::nullopt);
    bool removeSelectedFTPSite();

    // The site's attributes as kept in the settings (no password; empty
    // values left out).
    static QVariantMap attributeDictionary(const FtpSite& site);

signals:
    void selectedFTPSiteChanged();
    void ftpSitesChanged();

protected:
    std::unique_ptr<RemoteConnection> makeConnection(Error* error) const override;
    QString siteIdentity() const override;
    QString serverName() const override;
    bool canTrustServerKey() const override;
    bool trustServerKey(const QByteArray& key) override;

private:
    mutable std::unique_ptr<FtpSiteRegistry> registry_;
    mutable bool needsRefresh_ = true;
    // The site chosen in this run (FtpSite::siteKey()).
    mutable QString selectedSiteKey_;
};
