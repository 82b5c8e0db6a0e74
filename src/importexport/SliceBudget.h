#pragma once

#include <QElapsedTimer>
#include <QtGlobal>

#include <algorithm>
#include <array>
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
//
// Part of a save's cost may not depend on its units at all: what every
// view does once per save over the whole library. Counted per unit, it
// makes each slice smaller than the last, each paying it again, until a
// large import spends its time on saves of a few items. So the last saves
// are also fitted to a fixed part and a part per unit; once the fixed part
// is a good share of the budget, a slice works at least as long as that
// part takes, and the import's time stays in proportion to its units.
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
        if (fixedMilliseconds_ > 0)
            return elapsedMilliseconds() + fixedMilliseconds_ + double(units) * unitMilliseconds_
                < std::max(forWork, 2 * fixedMilliseconds_);
        return elapsedMilliseconds() + double(units) * saveMillisecondsPerUnit_ < forWork;
    }
    // The fixed part of a save's processor time, as fitted; 0 while it is
    // not known or too small to matter.
    double fixedSaveMilliseconds() const { return fixedMilliseconds_; }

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
        samples_[size_t(nextSample_)] = {double(units), processorMilliseconds};
        nextSample_ = (nextSample_ + 1) % int(samples_.size());
        sampleCount_ = std::min(sampleCount_ + 1, int(samples_.size()));
        fitFixedPart();
    }
    // Work of another kind follows, whose saves cost what is not known yet.
    void guessSaveCost(double saveMillisecondsPerUnit)
    {
        saveMillisecondsPerUnit_ = saveMillisecondsPerUnit;
        measured_ = false;
        sampleCount_ = 0;
        nextSample_ = 0;
        fixedMilliseconds_ = 0;
    }

private:
    struct Sample {
        double units = 0;
        double milliseconds = 0;
    };

    // A straight line through the last saves' (units, processor time):
    // its height at no units is the fixed part. Saves of nearly the same
    // size tell the two parts apart too poorly to trust.
    void fitFixedPart()
    {
        fixedMilliseconds_ = 0;
        if (sampleCount_ < 2)
            return;
        double fewest = samples_[0].units;
        double most = fewest;
        double meanUnits = 0;
        double meanMilliseconds = 0;
        for (int i = 0; i < sampleCount_; ++i) {
            fewest = std::min(fewest, samples_[size_t(i)].units);
            most = std::max(most, samples_[size_t(i)].units);
            meanUnits += samples_[size_t(i)].units / sampleCount_;
            meanMilliseconds += samples_[size_t(i)].milliseconds / sampleCount_;
        }
        if (most < 1.5 * fewest)
            return;
        double sxx = 0;
        double sxy = 0;
        for (int i = 0; i < sampleCount_; ++i) {
            const double du = samples_[size_t(i)].units - meanUnits;
            sxx += du * du;
            sxy += du * (samples_[size_t(i)].milliseconds - meanMilliseconds);
        }
        const double perUnit = std::max(0.0, sxy / sxx);
        const double fixed = meanMilliseconds - perUnit * meanUnits;
        // A small fixed part is left to the cost per unit, which errs on
        // the side of short slices.
        if (fixed < milliseconds_ / 4)
            return;
        fixedMilliseconds_ = fixed;
        unitMilliseconds_ = perUnit;
    }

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
    std::array<Sample, 8> samples_{};
    int sampleCount_ = 0;
    int nextSample_ = 0;
    double fixedMilliseconds_ = 0;
    double unitMilliseconds_ = 0;
};
