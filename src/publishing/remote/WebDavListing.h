#pragma once

#include "RemoteEntry.h"

#include <QByteArray>
#include <QString>

#include <map>
#include <optional>

// Reads a WebDAV server's answer to PROPFIND with depth 1 (a DAV:multistatus
// document): the entries of the folder asked about, folders by their
// DAV:collection resource type, files with their DAV:getcontentlength. The
// folder's own entry is left out, and so is any entry that is not directly
// inside it (a server's href may be absolute or a full URL, escaped or not).
class WebDavListing {
public:
    // `folderPath` is the path of the URL asked about, escaped or not.
    static std::optional<std::map<QString, RemoteEntry>> parse(const QByteArray& document, const QString& folderPath);
};
