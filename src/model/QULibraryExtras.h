#pragma once

#include <functional>

class Error;
class ManagedObjectContext;
class UserInterface;

// The save path of every context, the per-thread read contexts included.
namespace QULibraryExtras {

// Processes pending changes and saves. A failed save is logged and shown
// in the critical alert through `userInterface` (when there is one), as
// presentFailedSave() does. True when saved.
bool processPendingChangesAndSave(ManagedObjectContext& context, UserInterface* userInterface = nullptr,
                                  const std::function<void(int)>& exit = {});

// Processes pending changes and saves, without asking anyone: a failure is
// logged and handed back in `error`. True when saved.
bool saveProcessingPendingChanges(ManagedObjectContext& context, Error* error);

// The critical alert of a failed save ("Quindle Library is Confused"):
// "Quit" calls `exit` with 0, "Create Crash Report" throws a
// NamedException named "ERROR in processPendingChangesAndSave" with the
// error's description, "Continue Anyway" returns (the changes stay
// unsaved).
void presentFailedSave(const Error& error, UserInterface* userInterface, const std::function<void(int)>& exit);

// Commits the editors' input, processes pending changes and saves; a
// failure is only logged (and handed back in `error`). True when saved.
bool processPendingChangesAndSaveForClosing(ManagedObjectContext& context, Error* error = nullptr);

}  // namespace QULibraryExtras
