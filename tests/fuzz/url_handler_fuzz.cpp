// Addresses handed to the application (the library's own scheme, metadata
// file paths, anything a script or another program passes). The item an
// address names is one path component: never holding a slash.

#include "FuzzSupport.h"
#include "LibraryExtras.h"
#include "LibraryURLHandlerCommand.h"

#include <cstddef>
#include <cstdint>

namespace {

void requireSoundIdentifier(const QUrl& url)
{
    const QString identifier = LibraryExtras::identifierForURL(url);
    FUZZ_REQUIRE(!identifier.contains(QLatin1Char('/')));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::initialize();
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    requireSoundIdentifier(QUrl(text));
    requireSoundIdentifier(QUrl(text, QUrl::StrictMode));
    requireSoundIdentifier(QUrl::fromLocalFile(text));
    // With no document open, the whole command runs and opens nothing.
    LibraryURLHandlerCommand::performDefaultImplementation(text, {});
    return 0;
}
