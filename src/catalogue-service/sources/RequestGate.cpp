/*
 * Paces requests by handing out start times under a mutex. enter() picks the latest of now, the
 * end of a hold and the last start plus the interval; holdFor() can move the end of a hold later
 * but never earlier.
 */
#include "RequestGate.h"

#include <QElapsedTimer>
#include <QThread>

#include <algorithm>

namespace catalogue {

RequestGate::Clock RequestGate::steadyClock()
{
    return {
        [] {
            static const QElapsedTimer started = [] {
                QElapsedTimer timer;
                timer.start();
                return timer;
            }();
            return started.elapsed();
        },
        [](qint64 milliseconds) { QThread::msleep(static_cast<unsigned long>(std::max<qint64>(0, milliseconds))); }};
}

RequestGate::RequestGate(qint64 intervalMs, Clock clock) : intervalMs_(intervalMs), clock_(std::move(clock)) { }

std::optional<qint64> RequestGate::enter(qint64 maximumWaitMs)
{
    qint64 wait = 0;
    {
        std::lock_guard lock(mutex_);
        const qint64 now = clock_.now();
        qint64 start = std::max(now, heldUntil_);
        if (lastStart_)
            start = std::max(start, *lastStart_ + intervalMs_);
        wait = start - now;
        if (wait > maximumWaitMs)
            return wait;
        // The slot is recorded before the sleep, which happens outside the lock, so other threads
        // queue behind it. With an interval of 1000, three calls at 5000 start at 5000, 6000 and
        // 7000.
        lastStart_ = start;
    }
    if (wait > 0)
        clock_.sleep(wait);
    return std::nullopt;
}

void RequestGate::holdFor(qint64 delayMs)
{
    std::lock_guard lock(mutex_);
    heldUntil_ = std::max(heldUntil_, clock_.now() + std::max<qint64>(0, delayMs));
}

}  // namespace catalogue
