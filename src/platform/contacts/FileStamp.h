#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

struct NamedFileStamp;

// What tells one version of a file from the next without reading it: its
// inode (an atomic replace makes a new one), size and modification time to
// the nanosecond.
struct FileStamp {
    qint64 inode = 0;
    qint64 size = -1;
    qint64 modifiedNs = 0;

    // Null when the file does not exist (any more).
    static std::optional<FileStamp> of(const QString& path);

    // The regular files of `folder` (links followed) whose names end in
    // `suffix`, ignoring case, hidden ones left out, in no particular
    // order: what QDir lists for "*<suffix>" and QDir::Files, with one
    // look at each file instead of several. Empty when the folder cannot
    // be read.
    static QList<NamedFileStamp> filesInFolder(const QString& folder, const QString& suffix);

    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// A file of a folder with its stamp.
struct NamedFileStamp {
    QString name;
    FileStamp stamp;
};
