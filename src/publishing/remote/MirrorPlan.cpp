/*
 * Compares the local site with the server's tree and lists the operations that make the server
 * match; nothing is carried out here. The order matters: missing folders, uploads under temporary
 * names, commits to the final names, then deletion of leftovers. The published files are thus
 * replaced only after all uploads. Paths are compared relative to the root and get rootName in
 * front only when they go into an operation.
 */
#include "MirrorPlan.h"

#include <QSet>

namespace {

QString joinedRemotePath(const QString& folder, const QString& name)
{
    return folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
}

// The server's entry at `path` below `root`, or null.
const RemoteEntry* remoteEntryAt(const std::optional<RemoteEntry>& root, const QString& path)
{
    if (!root)
        return nullptr;
    const RemoteEntry* entry = &*root;
    if (path.isEmpty())
        return entry;
    for (const QString& name : path.split(QLatin1Char('/'))) {
        // A file in the middle of the path has nothing below it, so the answer is null, as for a
        // missing name.
        if (!entry->isFolder)
            return nullptr;
        const auto it = entry->children.find(name);
        if (it == entry->children.end())
            return nullptr;
        entry = &it->second;
    }
    return entry;
}

// Deletes what the server holds at `path`: a folder's contents first.
void appendRemoteDeletion(QList<MirrorOperation>* operations, const QString& path, const RemoteEntry& entry)
{
    if (!entry.isFolder) {
        operations->append({MirrorOperation::DeleteFile, path, {}, 0});
        return;
    }
    // A folder "old" holding "a" and "b" gives old/a, old/b, then old, because RMD takes only an
    // empty folder.
    for (const auto& [name, child] : entry.children)
        appendRemoteDeletion(operations, joinedRemotePath(path, name), child);
    operations->append({MirrorOperation::DeleteFolder, path, {}, 0});
}

}  // namespace

QString MirrorPlan::temporaryPathFor(const QString& path)
{
    // Without a slash the index is -1, so left(0) is empty and the prefix goes before the whole
    // name.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return path.left(slash + 1) + TemporaryPrefix + path.mid(slash + 1);
}

MirrorPlan MirrorPlan::make(const QString& rootName, const LocalSite& local, const std::optional<RemoteEntry>& remoteRoot,
                            const std::optional<QMap<QString, QByteArray>>& manifest)
{
    MirrorPlan plan;
    auto onServer = [&rootName](const QString& path) { return path.isEmpty() ? rootName : rootName + QLatin1Char('/') + path; };
    QList<MirrorOperation> commits;

    // Folders, each after the one above it; the root first.
    QStringList folders{QString()};
    folders += local.folders;
    QSet<QString> localFolders(folders.begin(), folders.end());
    for (const QString& folder : std::as_const(folders)) {
        const RemoteEntry* remote = remoteEntryAt(remoteRoot, folder);
        if (remote && remote->isFolder)
            continue;
        // A file sits where the folder belongs; it has to go before the folder can be made.
        if (remote)
            plan.operations.append({MirrorOperation::DeleteFile, onServer(folder), {}, 0});
        plan.operations.append({MirrorOperation::MakeFolder, onServer(folder), {}, 0});
    }

    QSet<QString> localFiles;
    QSet<QString> temporaries;
    for (const LocalSiteFile& file : local.files) {
        localFiles.insert(file.path);
        const RemoteEntry* remote = remoteEntryAt(remoteRoot, file.path);
        // Equal size alone is not enough, since an edit can keep the length; the manifest's hash
        // must match too. Without a manifest each file is sent.
        if (remote && !remote->isFolder && remote->size == file.size && manifest
            && manifest->value(file.path) == file.hash) {
            ++plan.filesUnchanged;
            continue;
        }
        const QString path = onServer(file.path);
        const QString temporary = temporaryPathFor(path);
        temporaries.insert(temporary);
        plan.operations.append({MirrorOperation::Upload, path, temporary, file.size});
        plan.bytesToSend += file.size;
        ++plan.filesToSend;
        // A folder holding the file's name is emptied and removed just before the commit, so that
        // the name is free.
        if (remote && remote->isFolder)
            appendRemoteDeletion(&commits, path, *remote);
        commits.append({MirrorOperation::Commit, path, temporary, 0});
    }
    plan.operations += commits;

    // Leftovers inside the mirrored folders; a leftover temporary file of an
    // earlier, interrupted publish is one of them.
    for (const QString& folder : std::as_const(folders)) {
        const RemoteEntry* remote = remoteEntryAt(remoteRoot, folder);
        if (!remote || !remote->isFolder)
            continue;
        for (const auto& [name, child] : remote->children) {
            const QString path = joinedRemotePath(folder, name);
            // `temporaries` holds server paths, hence onServer(). A leftover temporary with a name
            // this plan uploads to is skipped, as the commit has already moved it by then.
            if (localFolders.contains(path) || localFiles.contains(path) || temporaries.contains(onServer(path)))
                continue;
            appendRemoteDeletion(&plan.operations, onServer(path), child);
        }
    }
    return plan;
}
