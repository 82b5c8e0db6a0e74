/*
 * Keeps one preference, the folder last chosen in: follow() opens a dialog there and writes the
 * new place back when files are chosen.
 */
#include "FilePanelFolders.h"

#include "UserDefaults.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>

namespace FilePanelFolders {

QString startingFolder()
{
    // The kept folder may be gone by now, so it counts only while it is still a directory.
    const QString last = UserDefaults::standard().stringForKey(LastFolderPreferenceName);
    if (!last.isEmpty() && QFileInfo(last).isDir())
        return last;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QFileInfo(documents).isDir())
        return documents;
    return QDir::homePath();
}

void rememberChosenPath(const QString& chosenPath)
{
    if (chosenPath.isEmpty())
        return;
    // cleanPath drops a trailing slash first: "/a/b/" becomes "/a/b", held by "/a"; uncleaned it
    // would give "/a/b" itself.
    const QString folder = QFileInfo(QDir::cleanPath(chosenPath)).absolutePath();
    if (QFileInfo(folder).isDir())
        UserDefaults::standard().setValue(LastFolderPreferenceName, folder);
}

void follow(QFileDialog* dialog)
{
    if (!dialog)
        return;
    dialog->setDirectory(startingFolder());
    QObject::connect(dialog, &QFileDialog::filesSelected, dialog, [](const QStringList& chosen) {
        if (!chosen.isEmpty())
            rememberChosenPath(chosen.first());
    });
}

}  // namespace FilePanelFolders
