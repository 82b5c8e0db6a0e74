#pragma once

// Background threads give way to the window's thread: a frame or a
// keystroke should never wait for a core that background work holds.
namespace ThreadPriority {

// Raises the calling thread's niceness by `steps` (at most to 19), once
// per thread however often it is called. Linux keeps a niceness per
// thread; where that fails the thread stays as it was.
void lowerCurrentThread(int steps);

}  // namespace ThreadPriority
