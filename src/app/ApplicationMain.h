#pragma once

#include <functional>

class LibraryWindow;

// The whole run of the application, as the program's main() starts it:
// the launch, the library window, the main loop and the orderly end. The
// answer is the process's exit status. `windowShown`, when given, is
// called once the window is up, before the main loop starts (tests drive
// the window from there).
int runApplication(int argc, char* argv[], const std::function<void(LibraryWindow&)>& windowShown = {});
