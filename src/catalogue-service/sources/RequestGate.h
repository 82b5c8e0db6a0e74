#pragma once

#include <QtGlobal>

#include <functional>
#include <mutex>
#include <optional>

namespace catalogue {

// When the next request to one source may start: no sooner than a fixed
// interval after the one before (MusicBrainz asks for at most one request
// a second from each client), and not while the source has asked us to
// wait (a rate limit, a Retry-After). Shared by every thread that asks the
// source. The clock and the sleep can be replaced, so that tests run on
// an injected clock.
class RequestGate {
public:
    struct Clock {
        // Milliseconds on a steady clock.
        std::function<qint64()> now;
        std::function<void(qint64 milliseconds)> sleep;
    };
    static Clock steadyClock();

    explicit RequestGate(qint64 intervalMs = 0, Clock clock = steadyClock());

    // Reserves the next slot and waits for it when it comes within
    // `maximumWaitMs`; otherwise reserves nothing and answers how long the
    // wait would be.
    std::optional<qint64> enter(qint64 maximumWaitMs);
    // No request starts before `delayMs` from now (a later hold wins).
    void holdFor(qint64 delayMs);
    qint64 now() const { return clock_.now(); }

private:
    const qint64 intervalMs_;
    const Clock clock_;
    std::mutex mutex_;
    std::optional<qint64> lastStart_;
    qint64 heldUntil_ = 0;
};

}  // namespace catalogue
