/*
 * Raises the calling thread's niceness once, remembered in a thread-local flag.
 */
#include "ThreadPriority.h"

#include <algorithm>
#include <cerrno>

#include <sys/resource.h>
#include <unistd.h>

namespace ThreadPriority {

void lowerCurrentThread(int steps)
{
    thread_local bool lowered = false;
    if (lowered)
        return;
    lowered = true;
    const auto thread = id_t(::gettid());
    // A niceness of -1 is a valid result, so only errno can reveal a failure.
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, thread);
    if (errno == 0)
        ::setpriority(PRIO_PROCESS, thread, std::min(19, nice + steps));
}

}  // namespace ThreadPriority
