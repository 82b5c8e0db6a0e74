#pragma once

#include "RemoteMirror.h"
#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QMap>

// What the tests of the remote connections share: a small site, and the
// files a server's folder holds.
namespace mirrortest {

inline const QString Root = QStringLiteral("quindlelibrary");

// A site as the builder would hand it over: folders, and files by path.
struct Site {
    QStringList folders;
    QMap<QString, QByteArray> files;

    RemoteMirror::Source source() const
    {
        RemoteMirror::Source source;
        source.folders = folders;
        source.files = files.keys();
        source.data = [files = files](const QString& path, Error*) -> std::optional<QByteArray> {
            return files.value(path);
        };
        return source;
    }
};

inline Site firstSite()
{
    return {{QStringLiteral("images"), QStringLiteral("shelf")},
            {{QStringLiteral("index.html"), "<html>index</html>"},
             {QStringLiteral("style.css"), "body { color: red; }"},
             {QStringLiteral("shelf/page 1.html"), "<html>page</html>"},
             {QStringLiteral("images/cover.png"), QByteArray(3000, 'c')},
             {QStringLiteral("empty.txt"), QByteArray()}}};
}

// Every file below `folder`, by path relative to it, with its bytes.
inline QMap<QString, QByteArray> filesBelow(const QString& folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(folder).relativeFilePath(path), testsupport::readFile(path));
    }
    return files;
}

// The files a server received, with the temporary names they were sent
// under taken back to the names they went to.
inline QStringList sentNames(const QStringList& received)
{
    QStringList names;
    for (QString name : received)
        names << name.remove(QStringLiteral(".ql-upload-"));
    names.sort();
    return names;
}

}  // namespace mirrortest

using namespace mirrortest;
