#include "LibraryLocation.h"

#include <cstdlib>

namespace LibraryLocation {

namespace {

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

}  // namespace

std::string databasePath()
{
    // As the application finds its data folder: XDG_DATA_HOME, else
    // ".local/share" in the home folder, else in the root.
    std::string base = environment("XDG_DATA_HOME");
    if (base.empty()) {
        const std::string home = environment("HOME");
        base = (home.empty() ? std::string() : home) + "/.local/share";
    }
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    if (base != "/")
        base += '/';
    return base + "Quindle Library 2/Quindle Library Items.quindleLibrary2";
}

}  // namespace LibraryLocation
