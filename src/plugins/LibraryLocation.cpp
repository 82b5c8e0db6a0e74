/*
 * Builds the library's path below the user's generic data folder, or below the home folder when Qt
 * names none, without checking that the file exists.
 */
#include "LibraryLocation.h"

#include <QDir>
#include <QStandardPaths>

namespace LibraryLocation {

QString databasePath()
{
    static const QString ApplicationFolderName = QStringLiteral("Quindle Library 2");
    static const QString StoreFileName = QStringLiteral("Quindle Library Items.quindleLibrary2");
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        base = QDir::homePath();
    return QDir(base).filePath(ApplicationFolderName + QLatin1Char('/') + StoreFileName);
}

}  // namespace LibraryLocation
