#pragma once

class LibraryDocument;
class LibraryWindow;

// The window's import and export commands: File ▸ "Import Text…" and
// "Export…" as rows of its action table, and dropped text files opening
// the import sheet.
namespace ImportExportCommands {

inline constexpr const char* ImportTextAction = "importText:";
inline constexpr const char* ExportToApplicationAction = "exportToApplication:";

// Registers the rows; they work on whatever document the window shows.
void install(LibraryWindow& window);

// Files dropped on `document` (other than item files) open the import
// sheet on `window`. Called again for each new document.
void watchDrops(LibraryDocument* document, LibraryWindow* window);

}  // namespace ImportExportCommands
