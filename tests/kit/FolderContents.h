#pragma once

#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QMap>

namespace testsupport {

// Every file below `folder` (hidden ones too), by path relative to it, with
// its bytes: what a publish left in a folder or on a server.
inline QMap<QString, QByteArray> filesBelow(const QString& folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(folder).relativeFilePath(path), readFile(path));
    }
    return files;
}

}  // namespace testsupport
