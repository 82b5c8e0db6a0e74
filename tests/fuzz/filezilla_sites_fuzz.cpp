// The FTP program's site list: any bytes give either nothing or sites with
// a server, a port in range and a folder that is empty or absolute.

#include "FileZillaSiteReader.h"
#include "FuzzSupport.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::initialize();
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    if (const std::optional<QList<FtpSite>> sites = FileZillaSiteReader::read(bytes)) {
        for (const FtpSite& site : *sites) {
            FUZZ_REQUIRE(!site.server.isEmpty());
            FUZZ_REQUIRE(site.port >= 0 && site.port < 65536);
            FUZZ_REQUIRE(site.path.isEmpty() || site.path.startsWith(QLatin1Char('/')));
            FUZZ_REQUIRE(site.fromFtpProgram);
        }
    }
    FileZillaSiteReader::remotePath(QString::fromUtf8(bytes));
    return 0;
}
