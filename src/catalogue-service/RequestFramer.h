#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace catalogue {

// Finds where one HTTP/1.1 request ends among the bytes received so far:
// its request line and headers up to the blank line, then the body its
// Content-Length announces. It reads no more of the request than framing
// needs (Content-Length, Transfer-Encoding, Expect, Range) and leaves the
// rest to the HTTP server that is handed the whole request. It refuses,
// with the status to answer, what the service does not take: a head or a
// body over the limits, a body sent in chunks, a length that is unreadable
// or given twice, and an expectation other than "100-continue".
//
// The server is not shown the Expect lines, which this side answers, nor
// the Range lines: the service's replies are small and always sent whole,
// and a request for the same bytes a thousand times over would otherwise
// make a reply a thousand times the size.
//
// Lines are read as the server reads them: a line ends with LF, a header
// line only counts when it ends with CR LF, and the head ends with the
// first line that is exactly CR LF. Empty lines before the request line
// are skipped.
class RequestFramer {
public:
    struct Limits {
        std::size_t maxHeadBytes = 16 * 1024;
        std::size_t maxBodyBytes = 64 * 1024;
    };
    enum class Outcome { NeedMore, Complete, Refused };
    struct Frame {
        Outcome outcome = Outcome::NeedMore;
        // The HTTP status to answer a refused request with.
        int refusal = 0;
        // Where the request line begins.
        std::size_t start = 0;
        // Just past the blank line that ends the head; 0 while the head is
        // incomplete.
        std::size_t headEnd = 0;
        std::size_t bodyBytes = 0;
        // The client waits for "100 Continue" before it sends the body.
        bool expectsContinue = false;
        std::size_t end() const { return headEnd + bodyBytes; }
    };

    explicit RequestFramer(Limits limits);

    // Reads on from where the previous call stopped: `received` holds every
    // byte received since the request began, a longer copy of what the
    // previous call saw. Each byte is looked at once.
    Frame scan(std::string_view received);
    // Forgets the request, to frame the next one from its first byte.
    void reset();

    // The complete request as the server is to read it: from its request
    // line to the end of its body, without the Expect and Range lines.
    std::string request(std::string_view received) const;

private:
    void readHeaderLine(std::string_view line, std::size_t offset);
    Frame refuse(int status);
    void finishHead(std::size_t headEnd);

    Limits limits_;
    Frame frame_;
    // Where the next unread line begins.
    std::size_t scanned_ = 0;
    bool haveRequestLine_ = false;
    int contentLengthCount_ = 0;
    bool contentLengthUnreadable_ = false;
    std::uint64_t contentLength_ = 0;
    bool transferEncoding_ = false;
    bool expectsContinue_ = false;
    bool expectsOther_ = false;
    // Offset and length of each line the server is not shown.
    std::vector<std::pair<std::size_t, std::size_t>> droppedLines_;
};

}  // namespace catalogue
