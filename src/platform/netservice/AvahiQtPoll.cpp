/*
 * Runs Avahi's watches and timeouts on Qt's event loop. Avahi reaches the free functions through
 * the table the constructor fills, and gets back AvahiWatch and AvahiTimeout objects as its
 * handles. Each handle carries the callback and userdata it was made with, and calls them when its
 * notifier or timer fires. Avahi may change or free a handle from inside that very callback, so
 * both types record when they are firing.
 */
#include "AvahiQtPoll.h"

#include <avahi-common/timeval.h>

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <limits>

// Avahi declares these opaque; the poll implementation defines them. A
// watch or timeout freed from inside its own callback is deleted when the
// callback returns, so the notifier that called it never runs on freed
// memory.
struct AvahiWatch : QObject
{
    bool firing = false;
    bool freed = false;
    int fd = -1;
    AvahiWatchCallback callback = nullptr;
    void* userdata = nullptr;
    // Non-zero only while the callback runs; watchGetEvents() hands it to Avahi.
    AvahiWatchEvent lastEvent = AvahiWatchEvent(0);
    QSocketNotifier* reader = nullptr;
    QSocketNotifier* writer = nullptr;

    // Only reading and writing have notifiers, so other event bits have no effect here.
    void setEvents(AvahiWatchEvent events)
    {
        reader->setEnabled(events & AVAHI_WATCH_IN);
        writer->setEnabled(events & AVAHI_WATCH_OUT);
    }

    void fire(AvahiWatchEvent event)
    {
        lastEvent = event;
        firing = true;
        callback(this, fd, event, userdata);
        firing = false;
        lastEvent = AvahiWatchEvent(0);
        // watchFree() ran inside the callback and left the deletion to this point.
        if (freed)
            deleteLater();
    }
};

struct AvahiTimeout : QObject
{
    bool firing = false;
    bool freed = false;
    AvahiTimeoutCallback callback = nullptr;
    void* userdata = nullptr;
    QTimer timer;

    // Replaces the pending deadline. A null time leaves the timeout disarmed but alive, so that a
    // later update can arm it again.
    void arm(const struct timeval* when)
    {
        timer.stop();
        if (!when)
            return;
        // avahi_age is how long ago "when" was, in microseconds.
        const AvahiUsec age = avahi_age(when);
        // Rounds up to whole milliseconds: 1500 microseconds ahead gives (1500 + 999) / 1000 = 2
        // ms. A time already past gives 0, which fires on the next turn of the event loop.
        const qint64 ms = age >= 0 ? 0 : (-age + 999) / 1000;
        timer.start(int(std::min<qint64>(ms, std::numeric_limits<int>::max())));
    }
};

namespace {

AvahiWatch* watchNew(const AvahiPoll*, int fd, AvahiWatchEvent events, AvahiWatchCallback callback,
                     void* userdata)
{
    auto* watch = new AvahiWatch;
    watch->fd = fd;
    watch->callback = callback;
    watch->userdata = userdata;
    watch->reader = new QSocketNotifier(fd, QSocketNotifier::Read, watch);
    watch->writer = new QSocketNotifier(fd, QSocketNotifier::Write, watch);
    QObject::connect(watch->reader, &QSocketNotifier::activated, watch, [watch] { watch->fire(AVAHI_WATCH_IN); });
    QObject::connect(watch->writer, &QSocketNotifier::activated, watch, [watch] { watch->fire(AVAHI_WATCH_OUT); });
    // A new QSocketNotifier starts enabled. This turns off the direction Avahi did not ask for; an
    // idle socket is usually writable, and its write notifier would fire over and over.
    watch->setEvents(events);
    return watch;
}

void watchUpdate(AvahiWatch* watch, AvahiWatchEvent events)
{
    watch->setEvents(events);
}

AvahiWatchEvent watchGetEvents(AvahiWatch* watch)
{
    return watch->lastEvent;
}

void watchFree(AvahiWatch* watch)
{
    // Stops both notifiers first, because a deferred deletion leaves the watch alive for a while.
    watch->reader->setEnabled(false);
    watch->writer->setEnabled(false);
    if (watch->firing)
        watch->freed = true;
    else
        delete watch;
}

AvahiTimeout* timeoutNew(const AvahiPoll*, const struct timeval* when, AvahiTimeoutCallback callback,
                         void* userdata)
{
    auto* timeout = new AvahiTimeout;
    timeout->callback = callback;
    timeout->userdata = userdata;
    // Fires once for each arm(); Avahi asks for another round through timeoutUpdate(), also from
    // within the callback.
    timeout->timer.setSingleShot(true);
    QObject::connect(&timeout->timer, &QTimer::timeout, timeout,
                     [timeout] {
                         timeout->firing = true;
                         timeout->callback(timeout, timeout->userdata);
                         timeout->firing = false;
                         if (timeout->freed)
                             timeout->deleteLater();
                     });
    timeout->arm(when);
    return timeout;
}

void timeoutUpdate(AvahiTimeout* timeout, const struct timeval* when)
{
    timeout->arm(when);
}

void timeoutFree(AvahiTimeout* timeout)
{
    timeout->timer.stop();
    if (timeout->firing)
        timeout->freed = true;
    else
        delete timeout;
}

}  // namespace

// The client keeps using the table that poll() points to, so this object has to outlive it.
AvahiQtPoll::AvahiQtPoll()
{
    m_poll.userdata = this;
    m_poll.watch_new = watchNew;
    m_poll.watch_update = watchUpdate;
    m_poll.watch_get_events = watchGetEvents;
    m_poll.watch_free = watchFree;
    m_poll.timeout_new = timeoutNew;
    m_poll.timeout_update = timeoutUpdate;
    m_poll.timeout_free = timeoutFree;
}
