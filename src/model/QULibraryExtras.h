#pragma once

#include <functional>

class ManagedObjectContext;
class UserInterface;

// The save path of every context, the per-thread read contexts included.
namespace QULibraryExtras {

// Processes pending changes and saves. A failed save is logged and shown
// in the critical alert through `userInterface` (when there is one):
// "Quit" calls `exit` with 0, "Create Crash Report" throws a
// NamedException named "ERROR in processPendingChangesAndSave" with the
// error's description, "Continue Anyway" keeps the changes unsaved. True
// when saved.
bool processPendingChangesAndSave(ManagedObjectContext& context, UserInterface* userInterface = nullptr,
                                  const std::function<void(int)>& exit = {});

// Commits the editors' input, processes pending changes and saves,
// ignoring any error.
void processPendingChangesAndSaveForClosing(ManagedObjectContext& context);

}  // namespace QULibraryExtras
