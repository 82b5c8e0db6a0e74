/*
 * Publishes a site in one pass: it hashes the local files, lists the server's folder, lets
 * MirrorPlan compare the two with the last manifest, then runs the planned steps in order. The
 * first failed step or a cancel ends the loop. What happens next depends on whether a rename was
 * already tried: before that, finished uploads and new folders are removed again. The manifest is
 * saved only after the last step succeeded.
 */
#include "RemoteMirror.h"

#include "Progress.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcRemoteMirror, "ql.publishing.remote")

namespace {

constexpr qint64 UnitsPerStep = 1000;

// Compared by domain and code to tell a user's cancel, reported by the connection as an error,
// from a real failure.
const Error CancelError(QStringLiteral("Quindle Library"), 1);

// The site's folder is "", so a name directly in it gets no leading slash.
QString childPath(const QString& folder, const QString& name)
{
    return folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
}

}  // namespace

// Calls itself for each subfolder, since listFolder goes one level deep. A failure at any depth
// gives up the whole listing: a partial one would make the plan treat existing files as absent.
std::optional<RemoteEntry> RemoteMirror::listDeep(RemoteConnection& connection, const QString& path, Error* error)
{
    std::optional<std::map<QString, RemoteEntry>> entries = connection.listFolder(path, error);
    if (!entries)
        return std::nullopt;
    RemoteEntry folder = RemoteEntry::folder();
    for (auto& [name, entry] : *entries) {
        if (entry.isFolder) {
            std::optional<RemoteEntry> listed = listDeep(connection, childPath(path, name), error);
            if (!listed)
                return std::nullopt;
            entry = std::move(*listed);
        }
        folder.children.emplace(name, std::move(entry));
    }
    return folder;
}

RemoteMirror::Result RemoteMirror::run(RemoteConnection& connection, const QString& rootName, const Source& source,
                                       const PublishManifest& manifest, Progress* progress)
{
    Result result;
    auto cancelled = [progress] { return progress && progress->isCancelled(); };
    // Every return goes through here, so the connection count is filled in for failed and
    // cancelled runs too.
    auto finish = [&connection](Result&& done) {
        done.connectionsOpened = connection.connectionsOpened();
        return std::move(done);
    };
    if (progress)
        progress->setIndeterminate(true);

    // What the site holds, by content.
    LocalSite local;
    local.folders = source.folders;
    QMap<QString, QByteArray> hashes;
    for (const QString& path : source.files) {
        if (cancelled()) {
            result.cancelled = true;
            return finish(std::move(result));
        }
        Error error;
        const std::optional<QByteArray> bytes = source.data(path, &error);
        if (!bytes) {
            result.error = error;
            return finish(std::move(result));
        }
        // Hexadecimal text, the form in which the manifest stores and returns hashes, so the two
        // can be compared directly.
        const QByteArray hash = QCryptographicHash::hash(*bytes, QCryptographicHash::Sha256).toHex();
        hashes.insert(path, hash);
        local.files.append({path, bytes->size(), hash});
    }

    // What the server holds under the site's folder.
    Error error;
    // Lists the parent folder rather than the root itself, so a first publish finds no entry of
    // that name instead of running into a server error.
    const std::optional<std::map<QString, RemoteEntry>> top = connection.listFolder({}, &error);
    if (!top) {
        result.error = error;
        return finish(std::move(result));
    }
    std::optional<RemoteEntry> remoteRoot;
    const auto found = top->find(rootName);
    if (found != top->end()) {
        remoteRoot = found->second;
        // A plain file under the root's name is passed on as it is, for the plan to deal with.
        if (remoteRoot->isFolder) {
            remoteRoot = listDeep(connection, rootName, &error);
            if (!remoteRoot) {
                result.error = error;
                return finish(std::move(result));
            }
        }
    }

    const MirrorPlan plan = MirrorPlan::make(rootName, local, remoteRoot, manifest.load());
    result.filesUnchanged = plan.filesUnchanged;
    qint64 total = 0;
    // An upload weighs its size and any other step 1000, so sending a file of 5000 bytes and
    // renaming it counts 6000 units.
    for (const MirrorOperation& operation : plan.operations)
        total += operation.kind == MirrorOperation::Upload ? operation.size : UnitsPerStep;
    if (progress) {
        progress->setTotalUnitCount(std::max<qint64>(total, 1));
        progress->setIndeterminate(false);
        progress->setCompletedUnitCount(0);
    }

    qint64 done = 0;
    // `sent` covers the current upload only, so the finished steps are added: 3000 units done and
    // 500 bytes sent show as 3500. The function holds a reference to the local `done` and must not
    // stay set after this method returns.
    connection.setProgressFunction([progress, &done](qint64 sent) {
        if (progress)
            progress->setCompletedUnitCount(done + sent);
        return !(progress && progress->isCancelled());
    });

    const QString rootPrefix = rootName + QLatin1Char('/');
    QStringList uploaded;
    QStringList madeFolders;
    bool committing = false;
    Error failure;
    bool stopped = false;
    for (const MirrorOperation& operation : plan.operations) {
        if (cancelled()) {
            stopped = true;
            break;
        }
        bool ok = true;
        switch (operation.kind) {
        case MirrorOperation::MakeFolder:
            ok = connection.makeFolder(operation.path, &failure);
            // Prepended, so that a later removal meets inner folders before the ones that hold
            // them.
            if (ok)
                madeFolders.prepend(operation.path);
            break;
        case MirrorOperation::Upload: {
            // The plan's paths begin with the root's name, which the source does not know:
            // "root/a/b.html" is asked for as "a/b.html". The source must give the same bytes as
            // when they were hashed, since the manifest records the earlier hash.
            const std::optional<QByteArray> bytes = source.data(operation.path.mid(rootPrefix.size()), &failure);
            ok = bytes && connection.upload(operation.temporaryPath, *bytes, &failure);
            if (ok)
                uploaded.append(operation.temporaryPath);
            break;
        }
        case MirrorOperation::Commit:
            // Set before the rename is tried, so even a first rename that fails rules out the
            // removal below.
            committing = true;
            ok = connection.rename(operation.temporaryPath, operation.path, &failure);
            if (ok) {
                uploaded.removeOne(operation.temporaryPath);
                result.sentFiles.append(operation.path.mid(rootPrefix.size()));
            }
            break;
        case MirrorOperation::DeleteFile:
            ok = connection.deleteFile(operation.path, &failure);
            break;
        case MirrorOperation::DeleteFolder:
            ok = connection.deleteFolder(operation.path, &failure);
            break;
        }
        if (!ok) {
            // The error is cleared, so a cancel is reported through `cancelled` alone and not as a
            // failure.
            if (failure.domain() == CancelError.domain() && failure.code() == CancelError.code()) {
                failure = Error();
                stopped = true;
            }
            break;
        }
        done += operation.kind == MirrorOperation::Upload ? operation.size : UnitsPerStep;
        if (progress)
            progress->setCompletedUnitCount(done);
    }
    // Besides its reference to `done`, the function would still answer false after a cancel and
    // could stop the deletions below.
    connection.setProgressFunction({});
    const bool complete = failure.isNull() && !stopped;
    if (!complete && !committing) {
        // Nothing replaced yet: take back what this publish added, so the
        // site stays as it was.
        Error ignored;
        // Files go before folders, because deleteFolder expects an empty one. A failure here is
        // only logged, so the result keeps the error that stopped the publish.
        for (const QString& temporary : std::as_const(uploaded)) {
            if (!connection.deleteFile(temporary, &ignored))
                qCInfo(lcRemoteMirror) << "could not remove" << temporary << ignored;
        }
        for (const QString& folder : std::as_const(madeFolders)) {
            if (!connection.deleteFolder(folder, &ignored))
                qCInfo(lcRemoteMirror) << "could not remove" << folder << ignored;
        }
    }
    if (complete) {
        // The hashes cover unchanged files as well as sent ones, so the new manifest describes the
        // whole site. A failed save does not fail the publish.
        manifest.save(hashes);
    } else {
        result.cancelled = stopped;
        if (!failure.isNull()) {
            result.error = failure;
            result.error.setUserInfoValue(
                Error::LocalizedRecoverySuggestionErrorKey,
                result.sentFiles.isEmpty()
                    ? QCoreApplication::translate("RemoteMirror", "Your site on the server was left as it was.")
                    : QCoreApplication::translate("RemoteMirror", "These files were sent before it stopped: %1")
                          .arg(result.sentFiles.join(QStringLiteral(", "))));
        }
    }
    return finish(std::move(result));
}
