/*
 * Maps the time since an animation began to a place within one play, then hands that on as a
 * fraction. apply() asks timeInCycle(), which deals with the offset, fill mode, repeats, reversal
 * and easing in that order.
 */
#include "Animation.h"

#include "LayerProperties.h"

#include <cmath>

double Animation::cycleDuration() const
{
    return std::max(duration, 0.0) * (autoreverses ? 2.0 : 1.0);
}

double Animation::activeDuration() const
{
    if (repeatDuration > 0.0)
        return repeatDuration;
    // A duration of 0.25 that autoreverses and plays three times runs for 0.5 * 3 = 1.5 seconds.
    return cycleDuration() * std::max(repeatCount, 1.0);
}

std::optional<double> Animation::timeInCycle(double localTime) const
{
    double t = localTime + timeOffset;
    const double active = activeDuration();
    const bool fillsBackwards = fillMode == FillMode::Backwards || fillMode == FillMode::Both;
    const bool fillsForwards = fillMode == FillMode::Forwards || fillMode == FillMode::Both;
    bool ended = false;
    if (t < 0.0) {
        if (!fillsBackwards)
            return std::nullopt;
        t = 0.0;
    } else if (t >= active) {
        if (!fillsForwards)
            return std::nullopt;
        t = active;
        ended = true;
    }
    const double d = std::max(duration, 0.0);
    if (d <= 0.0)
        return 0.0;
    const double cycle = cycleDuration();
    double position = std::fmod(t, cycle);
    // At the very end the last play is complete, not starting over.
    if (ended && position == 0.0 && t > 0.0)
        position = cycle;
    // With a duration of 1 and a cycle of 2, position 1.5 is on the way back and becomes 0.5.
    if (autoreverses && position > d)
        position = 2.0 * d - position;
    const double fraction = std::clamp(position / d, 0.0, 1.0);
    return easing.valueForProgress(fraction) * d;
}

void Animation::apply(LayerProperties& properties, double localTime) const
{
    const std::optional<double> t = timeInCycle(localTime);
    if (!t)
        return;
    const double d = std::max(duration, 0.0);
    // timeInCycle() answers 0 for a zero duration, so the fraction is set to 1 here to show the
    // end value.
    applyFraction(properties, d > 0.0 ? *t / d : 1.0);
}
