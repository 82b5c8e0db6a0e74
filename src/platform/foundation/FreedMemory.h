#pragma once

#include <QtGlobal>

#include <chrono>

// Memory the program has freed, given back to the system. The C library's
// allocator keeps what each thread frees in that thread's arena, ready for
// its next allocations; after a burst of work on worker threads (a large
// read in parts, the search index made, the metadata folder rebuilt) most
// of it is not asked for again, yet stays resident for as long as the
// program runs. Whole free pages inside the arenas go back; what is in use
// stays where it is.
namespace FreedMemory {

// Sets the allocator up so that memory a thread lets go of can go back at
// all (see the definition); called once, first thing, by the program.
void keepArenasReleasable();

// Gives freed memory back a moment from now (see setDelay()), on a thread
// of its own: the caller, the window's thread perhaps, never waits for it.
// Requests made before that moment are served by the same release.
void releaseSoon();

// Gives freed memory back now, on the calling thread.
void releaseNow();

// The releases made so far (by releaseSoon() or releaseNow()).
quint64 releaseCount();

// How long releaseSoon() waits before it releases; the work that asked
// for it has usually let go of its last memory by then.
std::chrono::milliseconds delay();
void setDelay(std::chrono::milliseconds delay);

}  // namespace FreedMemory
