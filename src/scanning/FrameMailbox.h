#pragma once

#include "GreyFrame.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>

// Hands the newest camera frame to the decoder: one slot, never a queue. A
// frame that arrives while the decoder is busy replaces the one waiting
// (which is counted as dropped), so the decoder always reads the freshest
// picture and falls no further behind than one frame.
class FrameMailbox {
public:
    struct Counts {
        std::uint64_t posted = 0;
        std::uint64_t taken = 0;
        std::uint64_t replaced = 0;
    };

    // Puts the frame in the slot (taking its pixels); true when it replaced
    // a frame nobody had taken.
    bool post(GreyFrame& frame);
    // Waits for a frame and moves it into `frame`; false once closed.
    bool take(GreyFrame& frame);
    // Wakes a waiting take() with false, now and until reopen().
    void close();
    void reopen();
    Counts counts() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    GreyFrame slot_;
    bool full_ = false;
    bool closed_ = false;
    Counts counts_;
};
