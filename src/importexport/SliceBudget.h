#pragma once

#include <QElapsedTimer>
#include <QtGlobal>

#include <algorithm>
#include <ctime>

// Main-thread work cut into slices that each end with a save, sized by
// time rather than by count: a slice takes on units of work while the time
// it has spent, and what saving them is expected to cost, stay inside its
// budget.
//
// A save costs the processor time its units take, and the time it waits
// for the disk to take the commit, which does not shrink with fewer
// units. Each is measured at every save and sizes the next slice: the
// processor time per unit, and the wait left out of the budget. A busy
// disk still leaves half the budget to the work, rather than have many
// small saves each wait as long.
//
// Saves of the same kind of work do not cost the same a unit: one may cost
// two or three times what the last did. Sizing each slice by the last
// save alone makes them alternate, a cheap save promising a slice that
// overruns. So the cost a unit is taken to
// have rises at once with a dearer save and falls only half way towards a
// cheaper one.
class SliceBudget {
public:
    // `saveMillisecondsPerUnit`: what a unit's save is taken to cost
    // before the first one is measured.
    explicit SliceBudget(double milliseconds, double saveMillisecondsPerUnit = 0.5)
        : milliseconds_(milliseconds), saveMillisecondsPerUnit_(saveMillisecondsPerUnit)
    {
        timer_.start();
    }

    // A slice begins.
    void start() { timer_.start(); }
    double elapsedMilliseconds() const { return double(timer_.nsecsElapsed()) / 1e6; }
    // The slice has time left for more work with `units` to save already.
    bool hasRoom(qsizetype units) const
    {
        const double forWork = std::max(milliseconds_ - waitMilliseconds_, milliseconds_ / 2);
        return elapsedMilliseconds() + double(units) * saveMillisecondsPerUnit_ < forWork;
    }

    // The save ending the slice begins, and has ended with `units` saved.
    void saveBegins()
    {
        save_.start();
        saveProcessorMilliseconds_ = threadProcessorMilliseconds();
    }
    void saveEnds(qsizetype units)
    {
        saved(units, double(save_.nsecsElapsed()) / 1e6, threadProcessorMilliseconds() - saveProcessorMilliseconds_);
    }
    // Saving `units` took `milliseconds`, `processorMilliseconds` of them
    // at work; the rest was waiting.
    void saved(qsizetype units, double milliseconds, double processorMilliseconds)
    {
        if (units <= 0)
            return;
        const double perUnit = processorMilliseconds / double(units);
        // The first measure replaces the guess, which was not a measure.
        saveMillisecondsPerUnit_ = measured_ ? std::max(perUnit, (saveMillisecondsPerUnit_ + perUnit) / 2) : perUnit;
        measured_ = true;
        waitMilliseconds_ = std::max(0.0, milliseconds - processorMilliseconds);
    }
    // Work of another kind follows, whose saves cost what is not known yet.
    void guessSaveCost(double saveMillisecondsPerUnit)
    {
        saveMillisecondsPerUnit_ = saveMillisecondsPerUnit;
        measured_ = false;
    }

private:
    static double threadProcessorMilliseconds()
    {
        timespec now{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
    }

    QElapsedTimer timer_;
    QElapsedTimer save_;
    double milliseconds_;
    double saveMillisecondsPerUnit_;
    double waitMilliseconds_ = 0;
    bool measured_ = false;
    double saveProcessorMilliseconds_ = 0;
};
