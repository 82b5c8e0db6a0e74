#pragma once

class LibraryDocument;
class LibraryWindow;
class QWidget;

// The window's import and export commands: File ▸ "Import Text…" and
// "Export…" as rows of its action table, and dropped text files opening
// the import sheet.
namespace ImportExportCommands {

inline constexpr const char* ImportTextAction = "importText:";
inline constexpr const char* ExportToApplicationAction = "exportToApplication:";
inline constexpr const char* ExportToLibrary15Action = "exportToLibrary15:";

// Registers the rows; they work on whatever document the window shows.
void install(LibraryWindow& window);

// File ▸ "Export to Quindle Library 1.5…": asks for a folder (a folder
// named "Quindle Library" is written into itself, any other gets one of
// that name), asks before replacing one, and writes the whole library as
// the older version's folder on a worker under the progress panel.
void exportToLibrary15(LibraryDocument* document);

// Files dropped on `document` (other than item files) open the import
// sheet on `window`. Called again for each new document.
void watchDrops(LibraryDocument* document, LibraryWindow* window);

// Once the event loop runs, a brand-new library (or one whose import of
// the older version's library did not finish) imports that library when
// its folder exists. The user may quit instead of keeping a damaged one.
// True when the import started.
bool importOlderLibraryIfNew(LibraryDocument* document);

// A brand-new library with no older library to bring in: the first-launch
// choices as a sheet on `window`, or, once the user has answered them
// before, an empty library with the default friends.
void offerFirstLaunchChoicesIfNew(LibraryDocument* document, QWidget* window);

// Keeps the music player's library mirrored in the document's library for
// as long as the document is open. Building the mirror from nothing in a
// library that is not brand new shows under the progress panel, with
// Cancel.
void mirrorMusicLibrary(LibraryDocument* document);

// All of the above for a document the window shows, once its window is up:
// the mirror, then the older library or the first-launch choices; called
// again for each new document.
void watchDocument(LibraryDocument* document, LibraryWindow* window);

}  // namespace ImportExportCommands
