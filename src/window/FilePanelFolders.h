#pragma once

#include <QString>

class QFileDialog;

// Where file dialogs start: the folder the user last chose a file or
// folder in, kept between runs, or else the Documents folder (the home
// folder when there is none). Never the program's working directory.
namespace FilePanelFolders {

inline const QString LastFolderPreferenceName = QStringLiteral("QULastFilePanelFolder");

QString startingFolder();
// Remembers the folder that holds `chosenPath` (a folder chosen as such
// counts as the place it was chosen in).
void rememberChosenPath(const QString& chosenPath);
// Starts `dialog` in startingFolder() and remembers where the user chose.
void follow(QFileDialog* dialog);

}  // namespace FilePanelFolders
