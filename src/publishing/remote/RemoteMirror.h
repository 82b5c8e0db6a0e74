#pragma once

#include "Error.h"
#include "MirrorPlan.h"
#include "PublishManifest.h"
#include "RemoteConnection.h"

#include <QStringList>

#include <functional>
#include <optional>

class Progress;

// Mirrors a site onto a server: hashes the local files, lists what the
// server holds under the site's folder, plans (MirrorPlan) and runs the
// plan over one connection. Blocking: worker threads only.
class RemoteMirror {
public:
    // The site to publish, paths relative to its own folder; `data` makes a
    // file's bytes (asked once to hash them and once more to send them).
    struct Source {
        QStringList folders;
        QStringList files;
        std::function<std::optional<QByteArray>(const QString& path, Error* error)> data;
    };

    struct Result {
        // Null when the mirror succeeded.
        Error error;
        bool cancelled = false;
        // The files that now hold their new content on the server, as paths
        // of the site; when a publish stopped half-way, what was sent.
        QStringList sentFiles;
        int filesUnchanged = 0;
        int connectionsOpened = 0;
        bool succeeded() const { return error.isNull() && !cancelled; }
    };

    // Publishes `source` as the folder `rootName` of the site's folder.
    // `manifest` gives the hashes of the last publish there and takes the
    // new ones when this one succeeds. `progress` (may be null) counts
    // bytes sent and a thousand units for every other step, and its cancel
    // stops the mirror: before the first file is renamed into place,
    // everything this publish put on the server is taken away again.
    static Result run(RemoteConnection& connection, const QString& rootName, const Source& source,
                      const PublishManifest& manifest, Progress* progress);

    // The deep listing of `path`, folders listed one by one.
    static std::optional<RemoteEntry> listDeep(RemoteConnection& connection, const QString& path, Error* error);
};
