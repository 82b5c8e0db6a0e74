#include "RequestFramer.h"

#include <gtest/gtest.h>

#include <string>

using catalogue::RequestFramer;
using Outcome = RequestFramer::Outcome;

namespace {

const RequestFramer::Limits kLimits{256, 64};

RequestFramer::Frame scanWhole(const std::string& received)
{
    RequestFramer framer(kLimits);
    return framer.scan(received);
}

}  // namespace

// What each request is taken for, whether it comes in one piece or a byte
// at a time, and what the server is handed of it.
TEST(RequestFramer, FramesOrRefusesEachRequest)
{
    struct Case {
        const char* name;
        std::string received;
        Outcome outcome;
        int refusal;
        // What the server is handed when complete.
        std::string request;
        bool expectsContinue;
    };
    const std::string get = "GET /onca/xml?ItemId=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const std::string longLine = "GET /" + std::string(300, 'a') + " HTTP/1.1\r\n\r\n";
    std::string manyHeaders = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < 20; ++i)
        manyHeaders += "X-Filler: 0123456789\r\n";
    manyHeaders += "\r\n";
    const Case cases[] = {
        {"a whole GET", get, Outcome::Complete, 0, get, false},
        {"the request line only", "GET / HTTP/1.1\r\n", Outcome::NeedMore, 0, "", false},
        {"a partial request line", "GET /onca/x", Outcome::NeedMore, 0, "", false},
        {"a bare LF line does not end the head", "GET / HTTP/1.1\r\nA: b\n\n", Outcome::NeedMore, 0, "", false},
        {"empty lines before the request line are dropped", "\r\n\nGET / HTTP/1.1\r\n\r\n", Outcome::Complete, 0,
         "GET / HTTP/1.1\r\n\r\n", false},
        {"a body of the announced length", "POST /faults HTTP/1.1\r\nContent-Length: 5\r\n\r\n503 x", Outcome::Complete,
         0, "POST /faults HTTP/1.1\r\nContent-Length: 5\r\n\r\n503 x", false},
        {"a body still coming", "POST /faults HTTP/1.1\r\ncontent-length:  5 \r\n\r\n50", Outcome::NeedMore, 0, "",
         false},
        {"a zero length", "GET / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", Outcome::Complete, 0,
         "GET / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", false},
        {"a length without a value is no length", "GET / HTTP/1.1\r\nContent-Length:\r\n\r\n", Outcome::Complete, 0,
         "GET / HTTP/1.1\r\nContent-Length:\r\n\r\n", false},
        {"the next request is not part of this one", get + "GET /next", Outcome::Complete, 0, get, false},
        {"a body too large, even on GET", "GET / HTTP/1.1\r\nContent-Length: 65\r\n\r\n", Outcome::Refused, 413, "",
         false},
        {"a length beyond any number", "GET / HTTP/1.1\r\nContent-Length: 99999999999999999999999999\r\n\r\n",
         Outcome::Refused, 413, "", false},
        {"an unreadable length", "POST / HTTP/1.1\r\nContent-Length: 5x\r\n\r\n", Outcome::Refused, 400, "", false},
        {"a negative length", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", Outcome::Refused, 400, "", false},
        {"two lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nx", Outcome::Refused, 400, "",
         false},
        {"a chunked body", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", Outcome::Refused, 411, "", false},
        {"a request line too long", longLine, Outcome::Refused, 414, "", false},
        {"a request line too long that never ends", "GET /" + std::string(300, 'a'), Outcome::Refused, 414, "", false},
        {"headers too large", manyHeaders, Outcome::Refused, 431, "", false},
        {"a client waiting to send its body",
         "POST /faults HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n", Outcome::NeedMore, 0, "", true},
        {"the expectation is answered here, not by the server",
         "POST /faults HTTP/1.1\r\nExpect: 100-Continue\r\nContent-Length: 3\r\n\r\n503", Outcome::Complete, 0,
         "POST /faults HTTP/1.1\r\nContent-Length: 3\r\n\r\n503", true},
        {"parts of a reply are not asked of the server",
         "GET /images/us/1.L.png HTTP/1.1\r\nRange: bytes=0-,0-,0-\r\nHost: x\r\n\r\n", Outcome::Complete, 0,
         "GET /images/us/1.L.png HTTP/1.1\r\nHost: x\r\n\r\n", false},
        {"an expectation the service cannot meet", "GET / HTTP/1.1\r\nExpect: teapot\r\n\r\n", Outcome::Refused, 417,
         "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RequestFramer::Frame whole = scanWhole(c.received);
        EXPECT_EQ(whole.outcome, c.outcome);
        EXPECT_EQ(whole.refusal, c.refusal);
        EXPECT_EQ(whole.expectsContinue, c.expectsContinue);

        RequestFramer trickled(kLimits);
        RequestFramer::Frame last;
        for (std::size_t size = 1; size <= c.received.size(); ++size) {
            last = trickled.scan(std::string_view(c.received).substr(0, size));
            if (last.outcome != Outcome::NeedMore)
                break;
        }
        EXPECT_EQ(last.outcome, whole.outcome);
        EXPECT_EQ(last.refusal, whole.refusal);
        EXPECT_EQ(last.end(), whole.end());
        EXPECT_EQ(trickled.request(c.received), c.request);
    }
}

// After a request, the framer starts afresh on the bytes that follow it.
TEST(RequestFramer, FramesPipelinedRequestsOneAfterAnother)
{
    std::string received = "GET /a HTTP/1.1\r\n\r\nPOST /b HTTP/1.1\r\nContent-Length: 2\r\n\r\nokGET /c";
    RequestFramer framer(kLimits);
    std::string seen;
    for (;;) {
        const RequestFramer::Frame frame = framer.scan(received);
        if (frame.outcome != Outcome::Complete)
            break;
        seen += framer.request(received) + "|";
        received.erase(0, frame.end());
        framer.reset();
    }
    EXPECT_EQ(seen, "GET /a HTTP/1.1\r\n\r\n|POST /b HTTP/1.1\r\nContent-Length: 2\r\n\r\nok|");
    EXPECT_EQ(received, "GET /c");
}
