#pragma once

class LibraryDocument;
class LibraryWindow;

// The window's publishing commands: File ▸ "Publish to <publisher>",
// "Publishing Settings…" and "Visit Published Website", and the
// publishing helper of each document the window shows.
namespace PublishingCommands {

// Registers the rows and lets the helpers open the settings sheet on
// `window`.
void install(LibraryWindow& window);

// Gives `document` its publishing helper (once), which asks the window's
// shelves helper which shelves are fit for publishing.
void watchDocument(LibraryDocument* document, LibraryWindow* window);

}  // namespace PublishingCommands
