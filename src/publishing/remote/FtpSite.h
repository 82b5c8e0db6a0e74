#pragma once

#include "RemoteServer.h"

#include <QString>

// One remote site the user can publish to: kept in the keyring (an item
// this program made, or an FTP item another program stored there), or read
// from the user's FTP program's site list, which we never change.
struct FtpSite {
    QString label;
    // "ftp" (plain or explicit TLS, told by `security`), "ftps" (implicit
    // TLS) or "sftp", which is listed but cannot be published to.
    QString scheme = QStringLiteral("ftp");
    RemoteServer::Security security = RemoteServer::Security::None;
    QString server;
    // 0: the default of the scheme (990 for implicit TLS, 21 otherwise).
    int port = 0;
    // The folder on the server that receives the site's folder.
    QString path;
    QString account;
    // Where the published library is seen on the web; empty: guessed from
    // the server's name (effectiveViewingURLString()).
    QString viewingURLString;
    // The SHA-256 of the server key the user accepted (base64), if any.
    QByteArray trustedKeySha256;
    // Passive data connections (the default); off: active mode.
    bool passive = true;

    // The keyring item holding this site, or empty.
    QString keychainReference;
    // Names a site kept only for this run (there is no keyring).
    QString unsavedKey;
    // Read from the FTP program's list, never written back there.
    bool fromFtpProgram = false;
    // The password read from the FTP program's list (which keeps them
    // itself); sites of the keyring keep theirs there.
    QString ftpProgramPassword;

    bool wasCreatedByUs() const { return !fromFtpProgram; }
    // What tells this site from the others of a list while it is edited:
    // its keyring item, else its key for this run, else where it leads.
    QString siteKey() const;
    bool isPublishable() const { return scheme == QLatin1String("ftp") || scheme == QLatin1String("ftps"); }
    int effectivePort() const;
    // scheme://server:port/path, the path percent-escaped.
    QString siteURLString() const;
    // The title in the site list: the label (in curly quotes for the FTP
    // program's sites), else "server / account", else "Untitled Site".
    QString bestTitle() const;
    // The viewing URL ending in the library's folder: the one given,
    // completed with "quindlelibrary/" unless it ends there already; else
    // http:// the server (its leading "ftp." made "www.") /quindlelibrary/.
    QString effectiveViewingURLString() const;
    // What identifies the site and the folder on it, for the manifest of
    // what was published there.
    QString identity() const;
    // How to reach it, with `password`.
    RemoteServer remoteServer(const QString& password) const;

    // The port that goes with each way of securing FTP: 990 for implicit
    // TLS, 21 for plain and explicit TLS, 22 for SFTP.
    static int defaultPort(const QString& scheme, RemoteServer::Security security);
};
