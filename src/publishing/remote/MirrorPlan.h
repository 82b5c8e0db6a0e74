#pragma once

#include "RemoteEntry.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// One file of the site to publish, described by what the mirror needs.
struct LocalSiteFile {
    QString path;
    qint64 size = 0;
    // SHA-256 of the bytes, as hexadecimal text.
    QByteArray hash;
};

// The site to publish, paths relative to its own folder.
struct LocalSite {
    // Every folder, each after the folders above it.
    QStringList folders;
    QList<LocalSiteFile> files;
};

// One step of a mirror. Paths are relative to the site's folder on the
// server, with "/" between names.
struct MirrorOperation {
    enum Kind {
        MakeFolder,
        // Sends a file under `temporaryPath`, beside where it goes.
        Upload,
        // Renames `temporaryPath` to `path`, replacing the file there.
        Commit,
        DeleteFile,
        // Removes a folder that is empty by then.
        DeleteFolder,
    };
    Kind kind = MakeFolder;
    QString path;
    QString temporaryPath;
    qint64 size = 0;

    bool operator==(const MirrorOperation& other) const = default;
};

// The steps that turn what the server holds into the local site: the pure
// half of a mirror, which the executors of each protocol carry out.
//
// A file is sent unless the server's file of that name has the same size
// and the hash manifest of our last successful publish there says its
// content has not changed since; without a manifest everything is sent,
// since a file of unchanged size may still have changed (a page, the
// shared-library control file). The rest mirrors the folder: a server
// folder where a file goes, or a file where a folder goes, is deleted; and
// whatever the server holds inside a mirrored folder that the site does not
// is deleted.
//
// The order keeps the site whole for as long as it can: new folders first,
// then every file sent under a temporary name, then the files renamed into
// place, then leftovers deleted (each folder after its contents). A publish
// stopped before the renames leaves the old site as it was.
class MirrorPlan {
public:
    // `rootName` is the folder the site is published as ("quindlelibrary")
    // inside the site's folder on the server; `remoteRoot` what the server
    // holds under that name (none when nothing), listed deep; `manifest`
    // the hashes of our last successful publish there, by path relative to
    // the root, or none.
    static MirrorPlan make(const QString& rootName, const LocalSite& local, const std::optional<RemoteEntry>& remoteRoot,
                           const std::optional<QMap<QString, QByteArray>>& manifest);

    // The temporary name a file is sent under: beside it, with this prefix.
    // Not a hidden name: servers that hide dot files from listings (vsftpd)
    // would hide the leftover of an interrupted publish from the next one,
    // which then could not clear it away.
    static inline const QString TemporaryPrefix = QStringLiteral("ql-upload-");
    static QString temporaryPathFor(const QString& path);

    QList<MirrorOperation> operations;
    qint64 bytesToSend = 0;
    int filesToSend = 0;
    int filesUnchanged = 0;
};
