// The mount table as the kernel writes it, with whatever a volume's label
// or mount point puts into it: every mount read back has an absolute mount
// point and comes from a line of the input.

#include "DiskModePlayers.h"
#include "FuzzSupport.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::initialize();
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QList<DiskModePlayers::Mount> mounts = DiskModePlayers::parseMountInfo(text);
    FUZZ_REQUIRE(mounts.size() <= text.count('\n') + 1);
    for (const DiskModePlayers::Mount& mount : mounts)
        FUZZ_REQUIRE(mount.mountPoint.startsWith(QLatin1Char('/')));
    return 0;
}
