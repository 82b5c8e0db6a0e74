/*
 * Keeps a site's files in a map and its folders in a set, both keyed by relative path. The public
 * adders end in canAdd, which checks the whole path before anything is stored, so a refused add
 * changes nothing. Each accepted path also records the folders above it, so folderPaths lists them
 * without their being added by hand. Contents are resolved in fileData, at the time of asking.
 */
#include "SiteFileTree.h"

#include <QFile>

bool SiteFileTree::isValidPath(const QString& path)
{
    if (path.isEmpty() || path.contains(QChar(0)))
        return false;
    // The split keeps empty parts, so "/a", "a/" and "a//b" are all refused by the empty name.
    for (const QStringView name : QStringView(path).split(QLatin1Char('/'))) {
        if (name.isEmpty() || name == u"." || name == u"..")
            return false;
    }
    return true;
}

bool SiteFileTree::canAdd(const QString& path) const
{
    if (!isValidPath(path) || contains(path))
        return false;
    // No folder above may be a file.
    for (qsizetype slash = path.indexOf(QLatin1Char('/')); slash >= 0;
         slash = path.indexOf(QLatin1Char('/'), slash + 1)) {
        // For "a/b/c.html" this tests "a", then "a/b"; the full path was tested above.
        if (containsFile(path.left(slash)))
            return false;
    }
    return true;
}

void SiteFileTree::addParentFolders(const QString& path)
{
    // Stops at the last slash, so the final name is left to the caller, which knows whether it is
    // a file or a folder.
    for (qsizetype slash = path.indexOf(QLatin1Char('/')); slash >= 0;
         slash = path.indexOf(QLatin1Char('/'), slash + 1))
        folders_.insert(path.left(slash));
}

bool SiteFileTree::add(const QString& path, File file)
{
    if (!canAdd(path))
        return false;
    addParentFolders(path);
    files_.emplace(path, std::move(file));
    return true;
}

bool SiteFileTree::addFile(const QString& path, const QByteArray& bytes)
{
    return add(path, File{bytes, {}, {}, Sharing::Copy});
}

bool SiteFileTree::addFile(const QString& path, Producer producer)
{
    // An empty producer would be stored as a file without bytes, since fileData falls back to the
    // bytes when there is no producer.
    if (!producer)
        return false;
    return add(path, File{{}, std::move(producer), {}, Sharing::Copy});
}

bool SiteFileTree::addFileCopiedFrom(const QString& path, const QString& source, Sharing sharing)
{
    // An empty source marks a file held or produced in memory, so it cannot be accepted as a place
    // to copy from.
    if (source.isEmpty())
        return false;
    return add(path, File{{}, {}, source, sharing});
}

bool SiteFileTree::addFolder(const QString& path)
{
    // Must come before canAdd, which refuses any path already taken.
    if (containsFolder(path))
        return true;
    if (!canAdd(path))
        return false;
    addParentFolders(path);
    folders_.insert(path);
    return true;
}

std::optional<QByteArray> SiteFileTree::fileData(const QString& path, Error* error) const
{
    const auto found = files_.find(path);
    if (found == files_.end())
        return std::nullopt;
    const File& file = found->second;
    // The source is tested first, then the producer; plain bytes are what remains, so an empty
    // held file gives empty bytes and not nullopt.
    if (!file.source.isEmpty()) {
        QFile source(file.source);
        if (!source.open(QIODevice::ReadOnly)) {
            if (error)
                *error = Error::make(Error::CocoaErrorDomain, Error::FileReadNoSuchFileError,
                                     QStringLiteral("The file \"%1\" cannot be read.").arg(file.source),
                                     source.errorString());
            return std::nullopt;
        }
        return source.readAll();
    }
    if (!file.producer)
        return file.bytes;
    // The result is not kept: asking twice runs the producer twice.
    return file.producer(error);
}

QString SiteFileTree::sourceFile(const QString& path, Sharing* sharing) const
{
    const auto found = files_.find(path);
    if (found == files_.end())
        return {};
    // Left untouched when the path is no file.
    if (sharing)
        *sharing = found->second.sharing;
    return found->second.source;
}

QStringList SiteFileTree::filePaths() const
{
    QStringList paths;
    paths.reserve(qsizetype(files_.size()));
    for (const auto& [path, file] : files_)
        paths.append(path);
    return paths;
}

QStringList SiteFileTree::folderPaths() const
{
    // Sorted by path, a folder comes before everything below it.
    QStringList paths;
    paths.reserve(qsizetype(folders_.size()));
    for (const QString& path : folders_)
        paths.append(path);
    return paths;
}
