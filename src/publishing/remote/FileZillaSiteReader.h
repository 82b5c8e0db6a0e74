#pragma once

#include "FtpSite.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// Reads the sites of the Linux FTP program FileZilla from its site manager
// file (~/.config/filezilla/sitemanager.xml), for the user to publish to
// one of them without typing it again. Sites in folders are read too. Only
// FTP sites are offered (plain, explicit and implicit TLS); SFTP sites are
// listed as such and cannot be published to; other protocols are left out.
// Passwords kept in base64 are decoded; those kept under FileZilla's master
// password are not, and are asked for. Nothing is ever written back.
class FileZillaSiteReader {
public:
    // The file of the user's FileZilla settings.
    static QString defaultPath();

    // The sites of the file's contents; none when it is not a site manager
    // file or cannot be read as XML (a file half-written, damaged or of
    // another program).
    static std::optional<QList<FtpSite>> read(const QByteArray& contents);

    // "1 0 3 www 4 site" -> "/www/site": FileZilla's form of a folder path
    // (server type, prefix, then each name after its length). Empty for
    // text that is not of that form.
    static QString remotePath(const QString& encoded);
};
