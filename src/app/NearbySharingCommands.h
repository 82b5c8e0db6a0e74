#pragma once

class LibraryDocument;
class NearbyLibraries;

// The libraries shared nearby in the library window: the SHARED header of
// the document's source list, "Chat" in the list's menu, and this
// computer's own shared library left out.
namespace NearbySharingCommands {

void watchDocument(NearbyLibraries& nearby, LibraryDocument* document);

}  // namespace NearbySharingCommands
