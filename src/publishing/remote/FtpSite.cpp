/*
 * Derives from a site's stored fields what is shown or connected with: port, addresses, title,
 * keys and the RemoteServer for a transfer. Nothing here changes the site, so an answer follows
 * the fields as they stand at the call. identity() and remoteServer() both take their port from
 * effectivePort(), while siteURLString() shows a port only when one was set.
 */
#include "FtpSite.h"

#include <QCoreApplication>
#include <QUrl>

namespace {

const QString LibraryFolder = QStringLiteral("quindlelibrary");

}  // namespace

int FtpSite::defaultPort(const QString& scheme, RemoteServer::Security security)
{
    // SFTP is settled before `security` is looked at, so it gives 22 whatever the TLS mode; "ftp"
    // with ImplicitTls gives 990.
    if (scheme == QLatin1String("sftp"))
        return 22;
    if (scheme == QLatin1String("ftps") || security == RemoteServer::Security::ImplicitTls)
        return 990;
    return 21;
}

int FtpSite::effectivePort() const
{
    return port > 0 ? port : defaultPort(scheme, security);
}

QString FtpSite::siteURLString() const
{
    QString url = scheme + QStringLiteral("://") + server;
    if (port > 0)
        url += QLatin1Char(':') + QString::number(port);
    return url + QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(path, "/"));
}

QString FtpSite::bestTitle() const
{
    if (!label.isEmpty())
        return fromFtpProgram ? QStringLiteral(" \u201c%1\u201d").arg(label) : label;
    QString title = server;
    // An account without a server adds nothing, so such a site is still shown as untitled.
    if (!server.isEmpty() && !account.isEmpty())
        title += QStringLiteral(" / %1").arg(account);
    return title.isEmpty() ? QCoreApplication::translate("FtpSite", "Untitled Site") : title;
}

QString FtpSite::effectiveViewingURLString() const
{
    if (!viewingURLString.isEmpty()) {
        const QUrl url(viewingURLString);
        if (url.isValid()) {
            QString path = url.path();
            // Slashes are cut from this copy only, so that the last section is the last folder's
            // name and not the empty string after a final slash.
            while (path.endsWith(QLatin1Char('/')))
                path.chop(1);
            if (path.section(QLatin1Char('/'), -1) == LibraryFolder)
                return viewingURLString.endsWith(QLatin1Char('/')) ? viewingURLString : viewingURLString + QLatin1Char('/');
            QString completed = viewingURLString;
            if (!completed.endsWith(QLatin1Char('/')))
                completed += QLatin1Char('/');
            return completed + LibraryFolder + QLatin1Char('/');
        }
        return viewingURLString;
    }
    if (server.isEmpty())
        return {};
    QString host = server;
    if (host.startsWith(QLatin1String("ftp.")))
        host = QStringLiteral("www") + host.mid(3);
    return QStringLiteral("http://%1/%2/").arg(host, LibraryFolder);
}

QString FtpSite::siteKey() const
{
    if (!keychainReference.isEmpty())
        return keychainReference;
    if (!unsavedKey.isEmpty())
        return unsavedKey;
    return QStringLiteral("program:") + identity();
}

QString FtpSite::identity() const
{
    // With the effective port, port 0 and an explicit 21 give a plain FTP site the same identity.
    return QStringLiteral("%1://%2@%3:%4/%5").arg(scheme, account, server).arg(effectivePort()).arg(path);
}

RemoteServer FtpSite::remoteServer(const QString& password) const
{
    RemoteServer remote;
    remote.host = server;
    remote.port = effectivePort();
    remote.folder = path;
    remote.account = account;
    remote.password = password;
    remote.security = scheme == QLatin1String("ftps") ? RemoteServer::Security::ImplicitTls : security;
    remote.trustedKeySha256 = trustedKeySha256;
    remote.passive = passive;
    return remote;
}
