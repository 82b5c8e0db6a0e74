// The catalogue service frames whatever a local client sends before any
// HTTP parsing. Beyond not crashing: reading the bytes in pieces must give
// what reading them whole gives, a complete request must lie within the
// bytes and the limits, and a refusal must carry one of the statuses the
// service answers with.

#include "FuzzSupport.h"
#include "RequestFramer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

const catalogue::RequestFramer::Limits kLimits{512, 128};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using catalogue::RequestFramer;
    if (size == 0)
        return 0;
    // The first byte chooses the size of the pieces the rest arrives in.
    const std::size_t piece = std::size_t(data[0] % 16) + 1;
    std::string received(reinterpret_cast<const char*>(data + 1), size - 1);
    while (!received.empty()) {
        RequestFramer whole(kLimits);
        const RequestFramer::Frame once = whole.scan(received);
        RequestFramer pieces(kLimits);
        RequestFramer::Frame frame;
        for (std::size_t length = std::min(piece, received.size());;
             length = std::min(length + piece, received.size())) {
            frame = pieces.scan(std::string_view(received).substr(0, length));
            if (frame.outcome != RequestFramer::Outcome::NeedMore || length == received.size())
                break;
        }
        FUZZ_REQUIRE(frame.outcome == once.outcome && frame.refusal == once.refusal && frame.end() == once.end());
        if (frame.outcome == RequestFramer::Outcome::Refused) {
            const int r = frame.refusal;
            FUZZ_REQUIRE(r == 400 || r == 411 || r == 413 || r == 414 || r == 417 || r == 431);
            return 0;
        }
        if (frame.outcome == RequestFramer::Outcome::NeedMore)
            return 0;
        FUZZ_REQUIRE(frame.start < frame.headEnd && frame.headEnd <= kLimits.maxHeadBytes);
        FUZZ_REQUIRE(frame.bodyBytes <= kLimits.maxBodyBytes && frame.end() <= received.size());
        FUZZ_REQUIRE(received.compare(frame.headEnd - 2, 2, "\r\n") == 0);
        const std::string request = pieces.request(received);
        FUZZ_REQUIRE(request == whole.request(received));
        FUZZ_REQUIRE(!request.empty() && request.size() <= frame.end() - frame.start);
        FUZZ_REQUIRE(
            request.compare(request.size() - frame.bodyBytes, frame.bodyBytes, received, frame.headEnd, frame.bodyBytes)
            == 0);
        // The next request, if any, begins after this one.
        received.erase(0, frame.end());
    }
    return 0;
}
