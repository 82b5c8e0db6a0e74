#pragma once

#include <string>

// Where the application keeps its library, and how long a program beside
// it waits for the application's lock. Plain C++, so that the programs
// that only read a row or two start without loading Qt or the model.
namespace LibraryLocation {

// How long a read waits for the application's lock.
inline constexpr int BusyTimeoutMs = 400;

// "$XDG_DATA_HOME/Quindle Library 2/Quindle Library Items.quindleLibrary2"
// (XDG_DATA_HOME being "$HOME/.local/share" when unset), as the bytes of
// the file name: the application's process name and store file name.
std::string databasePath();

}  // namespace LibraryLocation
