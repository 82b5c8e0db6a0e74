/*
 * Frames a request step by step: scan() gets the whole buffer so far, takes the complete lines it
 * has not yet read, and keeps its position and findings in members between calls. Header lines go
 * to readHeaderLine(), which only collects facts; finishHead() judges them together at the blank
 * line and fixes the body length, after which only the buffer's size matters. A Complete or
 * Refused outcome stays until reset(). For a complete request, request() cuts the noted lines out
 * of the same buffer.
 */
#include "RequestFramer.h"

#include <cstring>
#include <limits>

namespace catalogue {

namespace {

bool isSpaceOrTab(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isSpaceOrTab(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpaceOrTab(text.back()))
        text.remove_suffix(1);
    return text;
}

// Folds only A to Z, so the result does not depend on the locale.
bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

}  // namespace

RequestFramer::RequestFramer(Limits limits) : limits_(limits) { }

// Assigning a fresh object clears every finding at once, the settled outcome included; only the
// limits carry over.
void RequestFramer::reset()
{
    *this = RequestFramer(limits_);
}

RequestFramer::Frame RequestFramer::refuse(int status)
{
    frame_.outcome = Outcome::Refused;
    frame_.refusal = status;
    return frame_;
}

RequestFramer::Frame RequestFramer::scan(std::string_view received)
{
    if (frame_.outcome != Outcome::NeedMore)
        return frame_;
    // A headEnd of 0 doubles as the sign that the head is unfinished, so once it is set later
    // calls skip this loop.
    while (frame_.headEnd == 0) {
        const char* newline = scanned_ < received.size()
            ? static_cast<const char*>(std::memchr(received.data() + scanned_, '\n', received.size() - scanned_))
            : nullptr;
        // Without a newline the unfinished line counts up to the last byte received, so an endless
        // line is refused as soon as the buffer passes the limit.
        const std::size_t lineEnd = newline ? std::size_t(newline - received.data()) + 1 : received.size();
        // A request line that does not end in time is a target too long;
        // headers that do not, too many or too long headers.
        if (lineEnd > limits_.maxHeadBytes)
            return refuse(haveRequestLine_ ? 431 : 414);
        if (!newline)
            return frame_;
        const std::size_t lineStart = scanned_;
        const std::string_view line = received.substr(lineStart, lineEnd - lineStart);
        scanned_ = lineEnd;
        if (!haveRequestLine_) {
            if (line == "\r\n" || line == "\n")
                frame_.start = lineEnd;
            else
                haveRequestLine_ = true;
            continue;
        }
        if (line == "\r\n") {
            finishHead(lineEnd);
            // A refusal leaves headEnd at 0, so end() would be 0 too and the size test below would
            // turn the outcome into Complete.
            if (frame_.outcome == Outcome::Refused)
                return frame_;
            break;
        }
        readHeaderLine(line, lineStart);
    }
    if (received.size() >= frame_.end())
        frame_.outcome = Outcome::Complete;
    return frame_;
}

void RequestFramer::readHeaderLine(std::string_view line, std::size_t offset)
{
    // The server skips a header line that does not end with CR LF, and one
    // without a value.
    if (line.size() < 2 || line[line.size() - 2] != '\r')
        return;
    const std::string_view content = line.substr(0, line.size() - 2);
    const std::size_t colon = content.find(':');
    if (colon == std::string_view::npos)
        return;
    const std::string_view name = content.substr(0, colon);
    const std::string_view value = trimmed(content.substr(colon + 1));
    if (value.empty())
        return;
    if (equalsIgnoringCase(name, "Content-Length")) {
        ++contentLengthCount_;
        for (const char c : value) {
            if (c < '0' || c > '9') {
                contentLengthUnreadable_ = true;
                return;
            }
            // Any length beyond the limit is as good as the largest.
            constexpr std::uint64_t ceiling = std::numeric_limits<std::uint64_t>::max() / 10 - 10;
            // Below the ceiling, ten times the value plus 9 still fits in 64 bits. "120" goes 1,
            // 12, 120.
            contentLength_ = contentLength_ >= ceiling ? ceiling : contentLength_ * 10 + std::uint64_t(c - '0');
        }
    } else if (equalsIgnoringCase(name, "Transfer-Encoding")) {
        transferEncoding_ = true;
    } else if (equalsIgnoringCase(name, "Expect")) {
        droppedLines_.emplace_back(offset, line.size());
        if (equalsIgnoringCase(value, "100-continue"))
            expectsContinue_ = true;
        else
            expectsOther_ = true;
    } else if (equalsIgnoringCase(name, "Range")) {
        droppedLines_.emplace_back(offset, line.size());
    }
}

void RequestFramer::finishHead(std::size_t headEnd)
{
    // Without a length the server would read a body until the connection
    // closes; the service takes none that way.
    if (transferEncoding_) {
        refuse(411);
        return;
    }
    // A second length line adds its digits to the first, 5 and 5 becoming 55, so the count is
    // checked before the value is used.
    if (contentLengthUnreadable_ || contentLengthCount_ > 1) {
        refuse(400);
        return;
    }
    if (expectsOther_) {
        refuse(417);
        return;
    }
    if (contentLength_ > limits_.maxBodyBytes) {
        refuse(413);
        return;
    }
    frame_.headEnd = headEnd;
    frame_.bodyBytes = std::size_t(contentLength_);
    frame_.expectsContinue = expectsContinue_ && frame_.bodyBytes > 0;
}

std::string RequestFramer::request(std::string_view received) const
{
    if (frame_.outcome != Outcome::Complete)
        return {};
    std::string out;
    out.reserve(frame_.end() - frame_.start);
    std::size_t at = frame_.start;
    // The lines were noted in reading order, so the offsets rise. With start 0 and a 20-byte line
    // at 40, bytes 0 to 39 are copied and copying resumes at 60.
    for (const auto& [offset, length] : droppedLines_) {
        out.append(received.substr(at, offset - at));
        at = offset + length;
    }
    out.append(received.substr(at, frame_.end() - at));
    return out;
}

}  // namespace catalogue
