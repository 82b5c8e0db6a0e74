#pragma once

#include "Error.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>
#include <set>

// A web site as it is built, in memory: files by relative path ("index.html",
// "images/cover-12.png"), each holding its bytes or a producer that makes
// them when the file is written (large files such as covers need not all
// be held at once), and folders that may stay empty. SiteFolderWriter
// writes it to a folder; other publishers mirror it.
//
// Paths use "/" between names; a name is never empty, "." or "..", and
// holds no NUL, so nothing in a tree can reach outside the folder it is
// written to. A path is a file or a folder, never both.
class SiteFileTree {
public:
    // Makes a file's bytes; nullopt with the error when it cannot.
    using Producer = std::function<std::optional<QByteArray>(Error* error)>;

    static bool isValidPath(const QString& path);

    // False (and nothing added) when the path is not valid, is already
    // taken, or passes through a file.
    bool addFile(const QString& path, const QByteArray& bytes);
    bool addFile(const QString& path, Producer producer);
    // A file whose bytes are those of the file at `source` on this
    // computer, read only when they are asked for. A folder writer puts
    // the file in place without passing its bytes through memory: a
    // `Sharing::Link` source, one nothing else rewrites in place (a cache
    // entry that is only ever replaced whole), may become a second name
    // of the same file; any source may be copied by the file system.
    enum class Sharing { Copy, Link };
    bool addFileCopiedFrom(const QString& path, const QString& source, Sharing sharing = Sharing::Copy);
    // An empty folder, with the folders above it. Adding one that exists
    // answers true.
    bool addFolder(const QString& path);

    bool containsFile(const QString& path) const { return files_.count(path) != 0; }
    bool containsFolder(const QString& path) const { return folders_.count(path) != 0; }
    // Files and folders.
    bool contains(const QString& path) const { return containsFile(path) || containsFolder(path); }

    // A file's bytes, made now for a produced file; nullopt with the error
    // when the producer fails, and without one for a path that is no file.
    std::optional<QByteArray> fileData(const QString& path, Error* error = nullptr) const;
    // The file on this computer a file of the tree is copied from, and how
    // it may be shared; empty for a file held or produced in memory.
    QString sourceFile(const QString& path, Sharing* sharing = nullptr) const;

    // Sorted by path.
    QStringList filePaths() const;
    // Every folder, each after the folders above it.
    QStringList folderPaths() const;
    qsizetype fileCount() const { return qsizetype(files_.size()); }
    bool isEmpty() const { return files_.empty() && folders_.empty(); }

private:
    struct File {
        QByteArray bytes;
        Producer producer;
        QString source;
        Sharing sharing = Sharing::Copy;
    };
    bool canAdd(const QString& path) const;
    void addParentFolders(const QString& path);
    bool add(const QString& path, File file);

    std::map<QString, File> files_;
    std::set<QString> folders_;
};
