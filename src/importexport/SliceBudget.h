#pragma once

#include <QElapsedTimer>
#include <QtGlobal>

// Main-thread work cut into slices that each end with a save, sized by
// time rather than by count: a slice takes on units of work while the time
// it has spent, and what saving them is expected to cost, stay inside its
// budget. What the last save cost per unit sizes the next slice, so a save
// made slow by a busy disk or by costlier units shrinks the slices after
// it, and a quick one lets them grow again.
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
        return elapsedMilliseconds() + double(units) * saveMillisecondsPerUnit_ < milliseconds_;
    }
    // Saving `units` took `milliseconds`: the next slices are sized by it.
    void saved(qsizetype units, double milliseconds)
    {
        if (units > 0)
            saveMillisecondsPerUnit_ = milliseconds / double(units);
    }
    // Work of another kind follows, whose saves cost what is not known yet.
    void guessSaveCost(double saveMillisecondsPerUnit) { saveMillisecondsPerUnit_ = saveMillisecondsPerUnit; }
    double saveMillisecondsPerUnit() const { return saveMillisecondsPerUnit_; }

private:
    QElapsedTimer timer_;
    double milliseconds_;
    double saveMillisecondsPerUnit_;
};
