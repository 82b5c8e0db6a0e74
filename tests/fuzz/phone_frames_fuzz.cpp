// What a phone, or any host posing as one, sends the library: frames of a
// tag, a length and a payload, split into reads at points the input
// chooses. Every frame read back is one the bytes hold, within its cap, and
// the reader never holds more than one capped frame's worth.

#include "FuzzSupport.h"
#include "PhoneSyncProtocol.h"

#include <cstddef>
#include <cstdint>

using namespace PhoneSyncProtocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::initialize();
    fuzzsupport::Input input(data, size);
    const std::uint8_t chunk = std::uint8_t(input.takeByte() | 1);
    const bool shortOnly = input.takeByte() & 1;
    const QByteArray bytes = input.rest();

    FrameReader reader = shortOnly ? FrameReader(MaximumShortPayload) : FrameReader();
    qsizetype consumed = 0;
    for (qsizetype at = 0; at < bytes.size(); at += chunk) {
        if (!reader.append(bytes.mid(at, chunk))) {
            FUZZ_REQUIRE(reader.failed() && reader.bufferedBytes() == 0);
            return 0;
        }
        FUZZ_REQUIRE(reader.bufferedBytes() < HeaderLength + qsizetype(MaximumDatabasePayload) + chunk);
        while (std::optional<Frame> frame = reader.takeFrame()) {
            FUZZ_REQUIRE(frame->payload.size() <= qsizetype(maximumPayloadLength(frame->tag)));
            FUZZ_REQUIRE(!shortOnly || frame->payload.size() <= qsizetype(MaximumShortPayload));
            FUZZ_REQUIRE(bytes.mid(consumed, HeaderLength + frame->payload.size())
                         == frameData(frame->tag, frame->payload));
            consumed += HeaderLength + frame->payload.size();
        }
    }
    FUZZ_REQUIRE(consumed + reader.bufferedBytes() == bytes.size());
    return 0;
}
