#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// What tells one version of a file from the next without reading it: its
// inode (an atomic replace makes a new one), size and modification time to
// the nanosecond.
struct FileStamp {
    qint64 inode = 0;
    qint64 size = -1;
    qint64 modifiedNs = 0;

    // Null when the file does not exist (any more).
    static std::optional<FileStamp> of(const QString& path);

    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};
