// The control lines of a script file found in a script folder: whatever
// the file holds, reading it ends, every error points into its line, and
// a shortcut's key is what the line held.

#include "CSMControlLines.h"
#include "FuzzSupport.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::initialize();
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString& prefix : {QStringLiteral("#"), QStringLiteral("//")}) {
        const CSMControlLines parsed = CSMControlLines::parse(text, prefix);
        for (const CSMControlLines::ParseError& error : parsed.errors) {
            FUZZ_REQUIRE(error.line >= 1 && error.line <= lines.size());
            FUZZ_REQUIRE(error.character >= 0 && error.character <= text.size());
        }
        FUZZ_REQUIRE(parsed.hasPath == !parsed.path.isEmpty());
        FUZZ_REQUIRE(parsed.keyEquivalent.isEmpty() || text.contains(parsed.keyEquivalent));
        FUZZ_REQUIRE((parsed.modifiers & ~15) == 0);
    }
    return 0;
}
