/*
 * Poster and taker swap frames with one slot under a mutex that also guards the flags and counts;
 * a condition variable wakes the taker.
 */
#include "FrameMailbox.h"

#include <utility>

bool FrameMailbox::post(GreyFrame& frame)
{
    bool replaced;
    {
        std::lock_guard lock(mutex_);
        replaced = full_;
        // Swapping hands the poster the old slot's storage to fill next.
        std::swap(slot_, frame);
        full_ = true;
        ++counts_.posted;
        if (replaced)
            ++counts_.replaced;
    }
    ready_.notify_one();
    return replaced;
}

bool FrameMailbox::take(GreyFrame& frame)
{
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return full_ || closed_; });
    // Tested before the slot is touched, so a frame posted after close() is not handed out.
    if (closed_)
        return false;
    std::swap(slot_, frame);
    full_ = false;
    ++counts_.taken;
    return true;
}

void FrameMailbox::close()
{
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        full_ = false;
    }
    ready_.notify_all();
}

void FrameMailbox::reopen()
{
    std::lock_guard lock(mutex_);
    closed_ = false;
    // Drops any frame posted while closed, which post() still accepts.
    full_ = false;
    counts_ = {};
}

FrameMailbox::Counts FrameMailbox::counts() const
{
    std::lock_guard lock(mutex_);
    return counts_;
}
