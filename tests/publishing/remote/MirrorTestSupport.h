#pragma once

#include "FolderContents.h"
#include "RemoteMirror.h"
#include "TestSupport.h"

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

using testsupport::filesBelow;

// The files a server received, with the temporary names they were sent
// under taken back to the names they went to.
inline QStringList sentNames(const QStringList& received)
{
    QStringList names;
    for (QString name : received)
        names << name.remove(MirrorPlan::TemporaryPrefix);
    names.sort();
    return names;
}

}  // namespace mirrortest

using namespace mirrortest;
