/*
 * Starts xdg-open as a separate process for URLs, and asks the file manager over D-Bus to select a
 * file, opening the enclosing folder instead when the bus or the call fails.
 */
#include "DesktopOpener.h"

#include <QDBusConnection>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusMessage>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>

bool DesktopOpener::openURL(const QUrl& url)
{
    if (!url.isValid() || url.isEmpty())
        return false;
    // Handed over as one argument: no shell ever reads it.
    return QProcess::startDetached(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
}

void DesktopOpener::revealInFileManager(const QString& path)
{
    const QUrl item = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    // For /srv/site/index.html this is /srv/site, the target of both fallbacks.
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(path).absolutePath());
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openURL(folder);
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                       QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{item.toString(QUrl::FullyEncoded)} << QString();
    // Waits up to 5000 ms for the reply without blocking the caller. The watcher is a child of
    // this object, so destroying the opener first also drops the fallback.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, folder] {
        watcher->deleteLater();
        if (watcher->isError())
            openURL(folder);
    });
}
