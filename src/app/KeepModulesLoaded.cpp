// Linked into the program only when it is built with the sanitizers.
//
// The leak check runs as the process ends, after the libraries loaded at
// run time have been let go of. A module unloaded by then leaves its frames
// nameless ("unknown module"), and the allowances for what system libraries
// keep until exit (tests/lsan.supp) cannot name it either: Mesa's GL driver,
// loaded behind the GLX vendor library for the graphics context the web
// engine shares and unloaded when the display closes, keeps a few tables it
// made once and is then reported as our leak. Keeping every module mapped
// until the process ends lets the checker name the library each allocation
// came from.

#include <dlfcn.h>

extern "C" int dlclose(void* /*handle*/)
{
    return 0;
}
