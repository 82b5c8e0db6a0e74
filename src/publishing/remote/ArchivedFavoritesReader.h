#pragma once

#include "FtpSite.h"

#include <QByteArray>
#include <QList>

#include <optional>

// Reads the FTP favourites that the user's FTP program on the platform the
// application came from kept in its preferences, for users who carried
// that file over: a property list whose "Collections2" holds a keyed
// archive of collections of favourites. Only the favourites of plain
// collections are sites (those found over the network, of the hosted disk
// service and of the history are not). FTPTLS is explicit TLS (port 21 by
// default) and FTPSSL implicit TLS (990), each its own setting; SFTP sites
// are listed and cannot be published to. A password kept in the file is
// taken; one the file says is in that platform's keychain is asked for.
// Nothing is ever written back.
class ArchivedFavoritesReader {
public:
    // The sites of the file's contents; none when it is not such a file or
    // its archive cannot be read (damaged, cut short, of something else).
    static std::optional<QList<FtpSite>> read(const QByteArray& preferences);
};
