#pragma once

#include <QString>

// Where the application keeps its library, and how long a program beside
// it waits for the application's lock. Kept apart from the model so that
// the programs that only read a row or two start without loading it.
namespace LibraryLocation {

// How long a read waits for the application's lock.
inline constexpr int BusyTimeoutMs = 400;

// "$XDG_DATA_HOME/Quindle Library 2/Quindle Library Items.quindleLibrary2":
// the application's process name and store file name.
QString databasePath();

}  // namespace LibraryLocation
