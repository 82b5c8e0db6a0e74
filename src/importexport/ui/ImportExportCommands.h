#pragma once

class LibraryDocument;
class LibraryWindow;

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
void importOlderLibraryIfNew(LibraryDocument* document);

// Both of the above for a document the window shows; called again for each
// new document.
void watchDocument(LibraryDocument* document, LibraryWindow* window);

}  // namespace ImportExportCommands
