// What a peer sends over a framed connection (the phone sync, transfers):
// frames of a tag, a length and a payload, or a length and a gzip member
// inflated into a file. The first byte chooses: bit 0 frames (0) or the
// gzip transfer (1). Reads end in whole frames or a refusal; nothing is
// allocated or written beyond the limits.

#include "BKStreamExtensions.h"
#include "FuzzSupport.h"

#include <QFileInfo>

#include <cstddef>
#include <cstdint>

namespace {

// Small limits keep every input quick; the checks against them are the same.
constexpr quint32 FrameLimit = 1 << 16;
constexpr qint64 UngzipLimit = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::initialize();
    static const bool limited = [] {
        BKExtensions::setMaximumFrameLength(FrameLimit);
        BKExtensions::setMaximumUngzippedLength(UngzipLimit);
        return true;
    }();
    (void)limited;

    fuzzsupport::Input input(data, size);
    const std::uint8_t selector = input.takeByte();
    const QByteArray bytes = input.rest();
    const std::unique_ptr<InputStream> stream = InputStream::fromData(bytes);
    FUZZ_REQUIRE(BKExtensions::openWithTimeout(*stream, 1.0));

    if (selector & 1) {
        const QString path = fuzzsupport::scratchFolder() + QStringLiteral("/received");
        const qint64 answer = BKExtensions::readDataAndUngzipToPath(*stream, path);
        FUZZ_REQUIRE(answer >= 0 || answer == BKExtensions::kUngzipFailed || answer == BKExtensions::kUngzipDataError
                     || answer == BKExtensions::kUngzipMemoryError || answer == BKExtensions::kUngzipOutputTooLarge);
        if (answer > 0) {
            FUZZ_REQUIRE(answer + 4 <= bytes.size());
            FUZZ_REQUIRE(QFileInfo(path).size() <= UngzipLimit);
        }
        return 0;
    }

    qsizetype consumed = 0;
    for (;;) {
        quint32 tag = BKExtensions::kNotFound;
        const std::optional<QByteArray> payload = BKExtensions::readDataAndCommandTag(*stream, &tag, 0.1);
        if (!payload)
            break;
        FUZZ_REQUIRE(tag != BKExtensions::kNotFound);
        FUZZ_REQUIRE(payload->size() <= qsizetype(FrameLimit));
        consumed += 8 + payload->size();
        FUZZ_REQUIRE(consumed <= bytes.size());
        FUZZ_REQUIRE(*payload == bytes.mid(consumed - payload->size(), payload->size()));
    }
    return 0;
}
