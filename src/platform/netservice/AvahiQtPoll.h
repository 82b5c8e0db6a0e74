#pragma once

#include <avahi-common/watch.h>

// Avahi's main-loop abstraction on Qt's event loop: its file descriptor
// watches become QSocketNotifiers and its timeouts QTimers, so the Avahi
// client runs on the thread that made the poll without a thread of its own.
class AvahiQtPoll
{
public:
    AvahiQtPoll();
    AvahiQtPoll(const AvahiQtPoll&) = delete;
    AvahiQtPoll& operator=(const AvahiQtPoll&) = delete;

    const AvahiPoll* poll() const { return &m_poll; }

private:
    AvahiPoll m_poll{};
};
