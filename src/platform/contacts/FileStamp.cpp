/*
 * Reduces a file to inode, size and modification time, so that callers can notice a change without
 * reading contents. One function stamps a single path, the other the matching files of a folder.
 */
#include "FileStamp.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

FileStamp stampOf(const struct stat& info)
{
    // Seconds and nanoseconds become one number: 2 s and 5 ns give 2000000005.
    return FileStamp{qint64(info.st_ino), qint64(info.st_size),
                     qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

}  // namespace

// stat() follows links, so a link carries the stamp of its target.
std::optional<FileStamp> FileStamp::of(const QString& path)
{
    struct stat info { };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return stampOf(info);
}

QList<NamedFileStamp> FileStamp::filesInFolder(const QString& folder, const QString& suffix)
{
    QList<NamedFileStamp> files;
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return files;
    const int descriptor = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        // Only what can be a file or a link to one is looked at.
        if (entry->d_type != DT_REG && entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN)
            continue;
        const QString name = QFile::decodeName(entry->d_name);
        if (!name.endsWith(suffix, Qt::CaseInsensitive))
            continue;
        struct stat info { };
        // Some file systems report no entry type, and a link may lead to a folder, so the target
        // itself decides here.
        if (::fstatat(descriptor, entry->d_name, &info, 0) != 0 || !S_ISREG(info.st_mode))
            continue;
        files.append({name, stampOf(info)});
    }
    ::closedir(dir);
    return files;
}
