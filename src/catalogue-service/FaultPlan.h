#pragma once

#include <QList>
#include <QString>

#include <mutex>
#include <optional>

namespace catalogue {

// Faults the service can be told to produce, for tests of clients only. A
// service honours them only when it was started with faults enabled.
//
// A plan is text, one rule a line: KIND [MILLISECONDS] [xCOUNT] [page=K]
//   503                the service is busy (HTTP 503)
//   delay MS           wait MS milliseconds, then answer
//   drop               send the headers, then close the connection
//   empty              an empty body
//   malformed          a body cut off in the middle of the XML
//   error              an error reply (AWS.InternalError)
//   gzip               the body gzip-compressed, without saying so
//   gzip-encoded       the body gzip-compressed with Content-Encoding: gzip
//   chunked            the body still in chunked transfer framing
//   chunked-truncated  the same with the last chunk cut short
// "xCOUNT" limits the rule to the next COUNT requests it matches (for
// ever without it); "page=K" limits it to requests for ItemPage K. The
// first rule that matches a request is used. Blank lines and lines
// starting with "#" are ignored.
class FaultPlan {
public:
    enum class Kind { Busy, Delay, Drop, Empty, Malformed, Error, Gzip, GzipEncoded, Chunked, ChunkedTruncated };
    struct Rule {
        Kind kind = Kind::Busy;
        int milliseconds = 0;
        int page = 0;  // 0: every page
        int remaining = -1;  // -1: for ever
    };

    static std::optional<Rule> parseRule(const QString& line, QString* error);
    // Replaces the plan; false (and the plan unchanged) when a line is bad.
    bool setPlan(const QString& text, QString* error);
    void clear();
    // The rule for a request for `page`, used up by one when counted.
    std::optional<Rule> take(int page);
    bool isEmpty() const;

private:
    mutable std::mutex mutex_;
    QList<Rule> rules_;
};

}  // namespace catalogue
