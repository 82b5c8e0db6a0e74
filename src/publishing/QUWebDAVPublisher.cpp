/*
 * Turns a folder address and an account, both read from the publishing settings at each use, into
 * a connection to a WebDAV server. The one value held here is the typed password; readiness,
 * viewing address, keyring lookup and connection follow the settings as they stand. Both setters
 * store their setting first and then file the typed password again under the address and account
 * now in force. makeConnection prefers the typed password to the keyring's.
 */
#include "QUWebDAVPublisher.h"

#include "Keychain.h"
#include "LibraryDocumentPublishingHelper.h"
#include "LocalizedStrings.h"
#include "PublishingSettings.h"
#include "WebDavConnection.h"

#include <QUrl>

namespace {

// The keyring's protocol codes of WebDAV items, over HTTP and HTTPS.
QString davProtocol(const QUrl& url)
{
    // Any scheme but https gives "dav ", trailing space included. Lookup and storing both take the
    // code from here, so an item added under it is found again.
    return url.scheme() == QLatin1String("https") ? QStringLiteral("davs") : QStringLiteral("dav ");
}

}  // namespace

QUWebDAVPublisher::QUWebDAVPublisher(LibraryDocumentPublishingHelper* helper) : QURemotePublisher(helper) { }

QUWebDAVPublisher::~QUWebDAVPublisher() = default;

QString QUWebDAVPublisher::identifier() const
{
    return PublishingSettings::dotMacIdentifier;
}

QString QUWebDAVPublisher::localizedName() const
{
    return QULocalizedString("WebDAV Folder");
}

QString QUWebDAVPublisher::settingValue(const QString& key) const
{
    const LibraryDocumentPublishingHelper* helper = publishingHelper();
    // Without a helper or its settings the value is empty, which leaves isReadyToPublish false.
    return helper && helper->settings() ? helper->settings()->stringValueForKey(key) : QString();
}

QString QUWebDAVPublisher::folderURL() const
{
    return settingValue(FolderURLKey);
}

void QUWebDAVPublisher::setFolderURL(const QString& url)
{
    LibraryDocumentPublishingHelper* helper = publishingHelper();
    if (!helper || !helper->settings())
        return;
    helper->settings()->setDocumentValue(url.trimmed(), FolderURLKey);
    // Runs after the address is stored, because setPassword reads it back to name the keyring
    // item.
    keepTypedPassword();
    // Readiness and viewing address depend on the folder address and not on the account, so
    // setAccount emits neither signal.
    emit readyToPublishChanged();
    emit viewingURLStringChanged();
}

void QUWebDAVPublisher::keepTypedPassword()
{
    // A password typed before the address or the account belongs to the
    // folder they now name.
    if (!typedPassword_.isEmpty())
        setPassword(typedPassword_);
}

QString QUWebDAVPublisher::account() const
{
    return settingValue(AccountKey);
}

void QUWebDAVPublisher::setAccount(const QString& account)
{
    LibraryDocumentPublishingHelper* helper = publishingHelper();
    if (!helper || !helper->settings())
        return;
    helper->settings()->setDocumentValue(account, AccountKey);
    keepTypedPassword();
}

bool QUWebDAVPublisher::isReadyToPublish() const
{
    const QUrl url(folderURL());
    // An address typed without its scheme, such as "myhost/dav", is refused: QUrl reads it as a
    // bare path.
    return url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))
        && !url.host().isEmpty();
}

QString QUWebDAVPublisher::viewingURLString() const
{
    if (!isReadyToPublish())
        return {};
    QString url = folderURL();
    // Addresses ending in "/site" and "/site/" both give "/site/quindlelibrary/".
    if (!url.endsWith(QLatin1Char('/')))
        url += QLatin1Char('/');
    return url + QStringLiteral("quindlelibrary/");
}

QString QUWebDAVPublisher::keychainReference() const
{
    const QUrl url(folderURL());
    for (const KeychainItem& item : keychain().findByProtocol(davProtocol(url))) {
        // The match is exact: "/dav" and "/dav/" name two different items.
        if (item.server == url.host() && item.account == account() && item.path == url.path())
            return item.reference;
    }
    return {};
}

void QUWebDAVPublisher::setPassword(const QString& password)
{
    // Kept before the checks below, so that a password typed without a usable address or keyring
    // still serves this run and keepTypedPassword can file it later.
    typedPassword_ = password;
    const QUrl url(folderURL());
    if (!isReadyToPublish() || !keychain().isAvailable())
        return;
    const QString reference = keychainReference();
    if (!reference.isEmpty()) {
        // Changing the item found avoids adding a second one for the same address and account.
        keychain().setPassword(reference, password.toUtf8());
        return;
    }
    KeychainItem item;
    item.label = url.host();
    item.server = url.host();
    item.account = account();
    item.protocol = davProtocol(url);
    item.authenticationType = QStringLiteral("dflt");
    // QUrl answers -1 when the address names no port; the unsigned field then gets 0.
    item.port = static_cast<quint32>(std::max(0, url.port()));
    item.path = url.path();
    item.creator = QString(KeychainItem::OwnCreator);
    keychain().add(item, password.toUtf8());
}

bool QUWebDAVPublisher::hasPassword() const
{
    return !typedPassword_.isEmpty() || !keychainReference().isEmpty();
}

bool QUWebDAVPublisher::canStorePasswords() const
{
    return keychain().isAvailable();
}

QString QUWebDAVPublisher::keychainProblem() const
{
    return keychain().unavailableReason();
}

QString QUWebDAVPublisher::siteIdentity() const
{
    return account() + QLatin1Char('@') + folderURL();
}

QString QUWebDAVPublisher::serverName() const
{
    return QUrl(folderURL()).host();
}

std::unique_ptr<RemoteConnection> QUWebDAVPublisher::makeConnection(Error* error) const
{
    const QUrl url(folderURL());
    if (!isReadyToPublish()) {
        *error = Error::make(QStringLiteral("Quindle Library"), 0,
                             QULocalizedString("The WebDAV folder's address is not a web address."));
        // The error is written without a null check, so callers must pass one.
        return nullptr;
    }
    QString password = typedPassword_;
    if (password.isEmpty()) {
        const QString reference = keychainReference();
        // When the keyring yields nothing the password stays empty and the connection is still
        // made.
        if (!reference.isEmpty())
            password = QString::fromUtf8(keychain().password(reference).value_or(QByteArray()));
    }
    RemoteServer server;
    server.host = url.host();
    server.port = url.port();
    server.folder = url.path(QUrl::FullyDecoded);
    server.account = account();
    server.password = password;
    server.security = url.scheme() == QLatin1String("https") ? RemoteServer::Security::ImplicitTls
                                                              : RemoteServer::Security::None;
    return std::make_unique<WebDavConnection>(server);
}
