#pragma once

#include <QString>

// The short user guide that ships inside the program: Help ▸ "Quindle
// Library 2 Help" writes it out to the user's cache folder (again whenever
// the program's copy differs) and opens it in the desktop's browser.
namespace UserGuide {

inline const QString MenuTitle = QStringLiteral("Quindle Library 2 Help");

// The guide's file, written out as the program holds it; empty when it
// could not be written.
QString writtenGuide();

// Writes the guide out and opens it; false when either failed.
bool open();

}  // namespace UserGuide
