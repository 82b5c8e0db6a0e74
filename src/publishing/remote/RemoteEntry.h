#pragma once

#include <QString>

#include <map>

// What a server holds at one name: a file with its size, or a folder with
// its entries as far as they were listed. A deep listing is a folder whose
// every subfolder was listed as well.
struct RemoteEntry {
    bool isFolder = false;
    // Bytes of a file; -1 when the server did not say.
    qint64 size = -1;
    std::map<QString, RemoteEntry> children;

    static RemoteEntry file(qint64 size)
    {
        RemoteEntry entry;
        entry.size = size;
        return entry;
    }
    static RemoteEntry folder(std::map<QString, RemoteEntry> children = {})
    {
        RemoteEntry entry;
        entry.isFolder = true;
        entry.children = std::move(children);
        return entry;
    }
};
