#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

// Hands a published site to the desktop: a web address or file to the
// user's browser (xdg-open), and a folder shown selected in the file
// manager (org.freedesktop.FileManager1.ShowItems on the session bus, or
// xdg-open of the folder where no file manager answers). A subclass may
// route both elsewhere.
class DesktopOpener : public QObject {
    Q_OBJECT
public:
    explicit DesktopOpener(QObject* parent = nullptr) : QObject(parent) { }

    // False when no opener could be started.
    virtual bool openURL(const QUrl& url);
    // Shows `path` selected in its folder; returns at once.
    virtual void revealInFileManager(const QString& path);
};
