// The software update listing, an HTML page from the download server:
// every archive taken from it lies beside the listing on its host, and
// the newest is one of them, numbered above the running build.

#include "FuzzSupport.h"
#include "SoftwareUpdateListing.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::initialize();
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QUrl listing(QStringLiteral("https://downloads.example/quindle/"));
    const QList<QUrl> archives = SoftwareUpdateListing::archiveUrls(bytes, listing);
    for (const QUrl& archive : archives) {
        FUZZ_REQUIRE(archive.scheme() == listing.scheme() && archive.host() == listing.host());
        const QString path = archive.path(QUrl::FullyDecoded);
        FUZZ_REQUIRE(path.startsWith(QStringLiteral("/quindle/")));
        FUZZ_REQUIRE(!path.mid(9).contains(QLatin1Char('/')));
        FUZZ_REQUIRE(path.endsWith(QLatin1String("zip")));
    }
    const SoftwareUpdateListing::Update update =
        SoftwareUpdateListing::newestArchive(archives, QStringLiteral("Quindle Library 2"), 2000);
    FUZZ_REQUIRE(update.archiveUrl.isEmpty() || (archives.contains(update.archiveUrl) && update.version > 2000));
    return 0;
}
