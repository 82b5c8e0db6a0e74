// What an FTP server answers to LIST: Unix, DOS and EPLF lines, and the
// listing built from them. Each line read is consumed whole, and every
// entry found has a name of one line.

#include "BKStreamExtensions.h"
#include "FtpListingParser.h"
#include "FuzzSupport.h"

#include <QTimeZone>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::initialize();
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QDateTime now(QDate(2026, 12, 12), QTime(10, 0), QTimeZone::utc());

    QByteArrayView rest(bytes);
    while (!rest.isEmpty()) {
        QVariantMap entry;
        const qsizetype consumed = FtpListingParser::parseLine(rest, &entry, now);
        FUZZ_REQUIRE(consumed > 0 && consumed <= rest.size());
        if (!entry.isEmpty()) {
            const QString name = entry.value(FtpListingParser::NameKey).toString();
            FUZZ_REQUIRE(!name.isEmpty());
            FUZZ_REQUIRE(!name.contains(QLatin1Char('\n')));
            FUZZ_REQUIRE(entry.value(FtpListingParser::SizeKey).toLongLong() >= 0);
        }
        rest = rest.sliced(consumed);
    }
    for (const QString& name : BKExtensions::directoryListingFromData(bytes).keys())
        FUZZ_REQUIRE(!name.isEmpty() && name != QLatin1String("./") && name != QLatin1String("../"));
    return 0;
}
