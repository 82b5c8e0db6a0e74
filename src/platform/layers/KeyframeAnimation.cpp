/*
 * Works out which value a keyframe animation shows at a fraction of one play and writes it to the
 * key path. A path wins over the value list; otherwise the fraction is placed among the key times
 * in use.
 */
#include "KeyframeAnimation.h"

#include "LayerProperties.h"
#include "ValueInterpolation.h"

#include <cmath>

bool KeyframeAnimation::keyTimesFitValues() const
{
    if (keyTimes.isEmpty())
        return true;
    const qsizetype n = values.size();
    // Discrete animations may give one extra time, the end of the last value.
    const bool countFits =
        keyTimes.size() == n || (calculationMode == CalculationMode::Discrete && keyTimes.size() == n + 1);
    if (!countFits)
        return false;
    double previous = 0.0;
    for (double t : keyTimes) {
        if (t < previous || t > 1.0 || std::isnan(t))
            return false;
        previous = t;
    }
    return true;
}

QList<double> KeyframeAnimation::effectiveKeyTimes() const
{
    const qsizetype n = values.size();
    if (!keyTimes.isEmpty() && keyTimesFitValues())
        return keyTimes;
    QList<double> even;
    // Three linear values fall at 0, 0.5 and 1; three discrete ones start at 0, 1/3 and 2/3, each
    // holding equally long.
    const double steps = calculationMode == CalculationMode::Discrete ? double(n) : double(n - 1);
    for (qsizetype i = 0; i < n; ++i)
        even.append(steps > 0 ? double(i) / steps : 0.0);
    return even;
}

QVariant KeyframeAnimation::valueAtFraction(double fraction) const
{
    if (!path.isEmpty())
        return path.pointAtPercent(std::clamp(fraction, 0.0, 1.0));
    const qsizetype n = values.size();
    if (n == 0)
        return {};
    const QList<double> times = effectiveKeyTimes();
    if (calculationMode == CalculationMode::Discrete) {
        qsizetype index = 0;
        for (qsizetype i = 0; i < n; ++i)
            if (times[i] <= fraction)
                index = i;
        return values[index];
    }
    if (n == 1 || fraction <= times.front())
        return values.front();
    for (qsizetype i = 0; i + 1 < n; ++i) {
        if (fraction <= times[i + 1]) {
            const double span = times[i + 1] - times[i];
            // Two equal key times make a jump, and 1.0 avoids dividing by zero.
            const double local = span > 0.0 ? (fraction - times[i]) / span : 1.0;
            return ValueInterpolation::interpolate(values[i], values[i + 1], local);
        }
    }
    return values.back();
}

void KeyframeAnimation::applyFraction(LayerProperties& properties, double fraction) const
{
    const QVariant value = valueAtFraction(fraction);
    // An invalid value, as from an empty list, leaves the property untouched.
    if (value.isValid())
        properties.setValue(keyPath, value);
}
