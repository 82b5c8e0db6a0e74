/*
 * Copies the guide from the program's resources to a file on disk, because a browser cannot read
 * Qt resource paths, and hands that file to the desktop.
 */
#include "UserGuide.h"

#include "AppLogging.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

namespace UserGuide {

QString writtenGuide()
{
    QFile shipped(QStringLiteral(":/help/index.html"));
    if (!shipped.open(QIODevice::ReadOnly))
        return {};
    const QByteArray guide = shipped.readAll();
    // The application's scratch folder in the caches, which each launch
    // empties: the guide is written afresh when it is first opened.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + u'/'
        + QCoreApplication::applicationName() + QStringLiteral("/Help");
    const QString path = folder + QStringLiteral("/index.html");
    QFile existing(path);
    // Comparing the full contents spares an unchanged guide a rewrite and replaces one that
    // differs.
    if (existing.open(QIODevice::ReadOnly) && existing.readAll() == guide)
        return path;
    existing.close();
    // QSaveFile puts the new text in place only on commit, so a failed write leaves an earlier
    // guide whole. The folder must exist before the file is opened, hence mkpath first.
    QSaveFile file(path);
    if (!QDir().mkpath(folder) || !file.open(QIODevice::WriteOnly) || file.write(guide) != guide.size()
        || !file.commit()) {
        qCWarning(lcApp).noquote() << "The user guide cannot be written to" << path << ":" << file.errorString();
        return {};
    }
    return path;
}

bool open()
{
    const QString path = writtenGuide();
    return !path.isEmpty() && QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

}  // namespace UserGuide
