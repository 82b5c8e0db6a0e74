#pragma once

#include <QtGlobal>

#include <functional>

// Work run once after the event loop has handled the current batch of
// events: when the main thread's event dispatcher is about to wait for more
// (and when processEvents() returns to its caller). Callbacks run in
// ascending `order` (then in the order added), once per add(); work added
// while callbacks run is left for the next pass, so a callback that adds
// itself again cannot loop forever. Main thread only.
class EndOfEventHook {
public:
    // Orders used by the platform layers.
    static constexpr int ProcessPendingChangesOrder = 0;
    static constexpr int UndoGroupingOrder = 100;

    using Id = quint64;

    // Schedules `callback` for the end of the current event; returns an id
    // for remove(). Never 0.
    static Id add(std::function<void()> callback, int order = 0);
    // Cancels a callback that has not run yet; false when it had already
    // run or was never added.
    static bool remove(Id id);
    // True when `id` is still waiting to run.
    static bool isPending(Id id);
    // Runs everything scheduled so far, now. Callbacks scheduled while it
    // runs wait for the next pass.
    static void runNow();
    // True while callbacks are being run.
    static bool isRunning();
};
