/*
 * Ties a library document to one of the user's FTP sites and opens connections to it. The registry
 * holds the sites; the document stores only a dictionary describing the chosen one.
 * selectedFTPSite() joins the two, and readiness, viewing address, identity and connection are all
 * derived from it at each call. Methods that change a site mark the list for refresh and announce
 * it before they select, so listeners find the site in the list by the time the selection changes.
 */
#include "QUFTPPublisher.h"

#include "FtpConnection.h"
#include "LibraryDocumentPublishingHelper.h"
#include "LocalizedStrings.h"
#include "PublishingSettings.h"
#include "UserDefaults.h"

namespace {

const QString LabelKey = QStringLiteral("label");
const QString SchemeKey = QStringLiteral("scheme");
const QString ServerKey = QStringLiteral("server");
const QString PortKey = QStringLiteral("portNumber");
const QString PathKey = QStringLiteral("path");
const QString AccountKey = QStringLiteral("account");
const QString ViewingUrlKey = QStringLiteral("viewingURLString");

}  // namespace

QUFTPPublisher::QUFTPPublisher(LibraryDocumentPublishingHelper* helper) : QURemotePublisher(helper) { }

QUFTPPublisher::~QUFTPPublisher() = default;

QString QUFTPPublisher::identifier() const
{
    return PublishingSettings::ftpIdentifier;
}

QString QUFTPPublisher::localizedName() const
{
    return QULocalizedString("FTP Site");
}

FtpSiteRegistry& QUFTPPublisher::registry() const
{
    // Made at first use, so a publisher that is never asked about its sites does not set up a
    // registry.
    if (!registry_) {
        registry_ = std::make_unique<FtpSiteRegistry>(keychain());
        registry_->setArchivedFavoritesPath(UserDefaults::standard().stringForKey(ArchivedFavoritesFileKey));
    }
    return *registry_;
}

QList<FtpSite> QUFTPPublisher::ftpSites() const
{
    // The flag is lowered before the reload, so one refreshSites() leads to one refresh(); later
    // calls take the registry's list as it stands.
    if (needsRefresh_) {
        needsRefresh_ = false;
        return registry().refresh();
    }
    return registry().sites();
}

void QUFTPPublisher::refreshSites()
{
    needsRefresh_ = true;
}

QVariantMap QUFTPPublisher::attributeDictionary(const FtpSite& site)
{
    QVariantMap attributes;
    auto put = [&attributes](const QString& key, const QVariant& value) {
        // Unset values are left out, a port of 0 among them. A key missing on both sides then
        // compares equal in selectedFTPSite(). Neither the password nor the trusted key is put in
        // the dictionary.
        if (!value.toString().isEmpty() && value.toString() != QLatin1String("0"))
            attributes.insert(key, value);
    };
    put(LabelKey, site.label);
    put(SchemeKey, site.scheme);
    put(ServerKey, site.server);
    put(PortKey, site.port);
    put(PathKey, site.path);
    put(AccountKey, site.account);
    put(ViewingUrlKey, site.viewingURLString);
    return attributes;
}

std::optional<FtpSite> QUFTPPublisher::selectedFTPSite() const
{
    const LibraryDocumentPublishingHelper* helper = publishingHelper();
    if (!helper || !helper->settings())
        return std::nullopt;
    const QVariantMap stored =
        helper->settings()->documentValueForKey(PublishingSettings::SelectedFTPSiteDictionaryKey).toMap();
    const QList<FtpSite> sites = ftpSites();
    // The key remembered in this run wins over the stored dictionary, so a site stays selected
    // while its attributes are edited. A key that matches no site falls through to the dictionary.
    if (!selectedSiteKey_.isEmpty()) {
        for (const FtpSite& site : sites) {
            if (site.siteKey() == selectedSiteKey_)
                return site;
        }
    }
    if (stored.isEmpty())
        return std::nullopt;
    // The site whose server, folder and account match; of several, the one
    // whose other attributes differ least, none when that is not one.
    std::optional<FtpSite> best;
    // Four attributes are counted, so 4 is the most that can differ and 5 lets the first candidate
    // win. Counts of 1, 1 and 0 select the third site, because a better match clears the tie; 2, 1
    // and 1 select none.
    int bestDifferences = 5;
    bool ambiguous = false;
    for (const FtpSite& site : sites) {
        const QVariantMap attributes = attributeDictionary(site);
        auto differs = [&](const QString& key) { return attributes.value(key) != stored.value(key); };
        if (differs(ServerKey) || differs(PathKey) || differs(AccountKey))
            continue;
        const int differences = int(differs(LabelKey)) + int(differs(SchemeKey)) + int(differs(PortKey))
            + int(differs(ViewingUrlKey));
        if (differences < bestDifferences) {
            best = site;
            bestDifferences = differences;
            ambiguous = false;
        } else if (differences == bestDifferences) {
            ambiguous = true;
        }
    }
    if (ambiguous || !best)
        return std::nullopt;
    // Remembered so that later calls find the site by its key instead of matching attributes
    // again.
    selectedSiteKey_ = best->siteKey();
    return best;
}

void QUFTPPublisher::setSelectedFTPSite(const FtpSite& site)
{
    LibraryDocumentPublishingHelper* helper = publishingHelper();
    if (!helper || !helper->settings())
        return;
    // The key and the dictionary are both set before the first signal, because listeners that ask
    // for the selected site must get the new one.
    selectedSiteKey_ = site.siteKey();
    helper->settings()->setDocumentValue(attributeDictionary(site), PublishingSettings::SelectedFTPSiteDictionaryKey);
    emit selectedFTPSiteChanged();
    emit readyToPublishChanged();
    emit viewingURLStringChanged();
}

FtpSite QUFTPPublisher::addFTPSite()
{
    const FtpSite site = registry().addSite();
    refreshSites();
    emit ftpSitesChanged();
    setSelectedFTPSite(site);
    return site;
}

// `site` is a copy because saveSite() takes a pointer and may alter it; the site as saved is what
// gets selected.
void QUFTPPublisher::updateSelectedFTPSite(FtpSite site, const std::optional<QString>& password)
{
    // What the keyring refuses the registry keeps for this run.
    registry().saveSite(&site, password);
    refreshSites();
    emit ftpSitesChanged();
    setSelectedFTPSite(site);
}

bool QUFTPPublisher::removeSelectedFTPSite()
{
    const std::optional<FtpSite> site = selectedFTPSite();
    // The registry goes first: if it refuses, the selection and the stored dictionary stay as they
    // were.
    if (!site || !registry().removeSite(*site))
        return false;
    // Both traces of the choice must go. With only the key cleared, the dictionary could still
    // match another site with the same server, folder and account.
    selectedSiteKey_.clear();
    if (LibraryDocumentPublishingHelper* helper = publishingHelper(); helper && helper->settings())
        helper->settings()->setDocumentValue(QVariant(), PublishingSettings::SelectedFTPSiteDictionaryKey);
    refreshSites();
    emit ftpSitesChanged();
    emit selectedFTPSiteChanged();
    emit readyToPublishChanged();
    emit viewingURLStringChanged();
    return true;
}

bool QUFTPPublisher::canTrustServerKey() const
{
    const std::optional<FtpSite> site = selectedFTPSite();
    // True only while no key is recorded for the site; once one is, the answer is false whatever
    // key the server shows.
    return site && site->trustedKeySha256.isEmpty();
}

bool QUFTPPublisher::trustServerKey(const QByteArray& key)
{
    std::optional<FtpSite> site = selectedFTPSite();
    if (!site || key.isEmpty())
        return false;
    site->trustedKeySha256 = key;
    // Goes through the full update, so the key is saved with the site in the registry and the
    // usual change signals follow.
    updateSelectedFTPSite(*site);
    return true;
}

bool QUFTPPublisher::isReadyToPublish() const
{
    const std::optional<FtpSite> site = selectedFTPSite();
    // A site with no server name is not ready, even if isPublishable() accepts it.
    return site && site->isPublishable() && !site->server.isEmpty();
}

QString QUFTPPublisher::viewingURLString() const
{
    const std::optional<FtpSite> site = selectedFTPSite();
    return site ? site->effectiveViewingURLString() : QString();
}

QString QUFTPPublisher::siteIdentity() const
{
    const std::optional<FtpSite> site = selectedFTPSite();
    return site ? site->identity() : QString();
}

QString QUFTPPublisher::serverName() const
{
    const std::optional<FtpSite> site = selectedFTPSite();
    return site ? site->server : QString();
}

std::unique_ptr<RemoteConnection> QUFTPPublisher::makeConnection(Error* error) const
{
    const std::optional<FtpSite> site = selectedFTPSite();
    // `error` is written without a check, so the caller must pass one. With no site selected the
    // message names "ftp".
    if (!site || !site->isPublishable()) {
        *error = Error::make(QStringLiteral("LibraryFTPPublisherError"), -99,
                             LocalizedStrings::stringWithFormat(
                                 QULocalizedString("Sorry, Quindle Library is unable to publish to %@ sites, because "
                                                   "the protocol not supported."),
                                 {site ? site->scheme : QStringLiteral("ftp")}));
        return nullptr;
    }
    // The password is looked up for each new connection, so a changed one takes effect at the next
    // publish. A missing password becomes an empty string and does not stop the connection from
    // being made.
    return std::make_unique<FtpConnection>(site->remoteServer(registry().password(*site).value_or(QString())));
}
