// The FTP favourites carried over from the user's former platform: any
// bytes give either nothing or sites with a server, a port in range and a
// known way of securing them, read only.

#include "ArchivedFavoritesReader.h"
#include "FuzzSupport.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::initialize();
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    if (const std::optional<QList<FtpSite>> sites = ArchivedFavoritesReader::read(bytes)) {
        for (const FtpSite& site : *sites) {
            FUZZ_REQUIRE(!site.server.isEmpty());
            FUZZ_REQUIRE(site.port >= 0 && site.port < 65536);
            FUZZ_REQUIRE(site.fromFtpProgram);
            FUZZ_REQUIRE(site.scheme == QLatin1String("ftp") || site.scheme == QLatin1String("ftps")
                         || site.scheme == QLatin1String("sftp"));
        }
    }
    return 0;
}
