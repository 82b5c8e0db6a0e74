#pragma once

#include <QByteArray>
#include <QString>

// Where and how to reach a remote site: what an FTP or WebDAV connection
// needs, read from the site record (and the keyring, for the password)
// when a publish starts.
struct RemoteServer {
    enum class Security {
        None,
        // ftp:// upgraded with AUTH TLS; control and data both protected.
        ExplicitTls,
        // ftps:// (or https:// for WebDAV): TLS from the first byte.
        ImplicitTls,
    };

    QString host;
    int port = 0;
    // The site's folder on the server. Relative to the account's home
    // folder unless it begins with "/". For WebDAV, the path of the URL.
    QString folder;
    QString account;
    QString password;
    Security security = Security::None;
    // FTP data connections opened by us to the server (EPSV, then PASV);
    // false asks the server to connect back to us (EPRT/PORT), for the
    // few servers behind a firewall that allows only that.
    bool passive = true;
    // The SHA-256 of the server's public key the user chose to trust
    // (base64), for a server whose certificate no authority vouches for.
    // Empty: the certificate and the host name are verified against the
    // system's authorities.
    QByteArray trustedKeySha256;

    // Time limits, in milliseconds: to connect and log in, of silence while
    // reading, and of a stalled upload.
    int connectTimeoutMs = 30000;
    int readStallTimeoutMs = 20000;
    int writeStallTimeoutMs = 25000;
};
