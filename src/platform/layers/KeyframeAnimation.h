#pragma once

#include "Animation.h"

#include <QList>
#include <QPainterPath>
#include <QVariantList>

// Animates one key path through a list of values, or a point along a path.
// Key times (fractions of the duration, ascending, from 0) say when each
// value is reached: one per value, or for a discrete animation one per
// value or one more. Without key times, or with key times that do not fit
// the values, the values are spread evenly (the layer logs the misfit when it is added).
class KeyframeAnimation : public Animation {
public:
    enum class CalculationMode { Linear, Discrete };

    std::shared_ptr<Animation> clone() const override { return std::make_shared<KeyframeAnimation>(*this); }
    QString typeName() const override { return QStringLiteral("keyframe"); }

    QVariantList values;
    QPainterPath path;  // when not empty, the values are ignored
    QList<double> keyTimes;
    CalculationMode calculationMode = CalculationMode::Linear;

    // Whether the key times fit the values (an empty list always fits).
    bool keyTimesFitValues() const;
    // The key times in use: the given ones when they fit, else even ones.
    QList<double> effectiveKeyTimes() const;
    // The value shown at a fraction of one play.
    QVariant valueAtFraction(double fraction) const;

protected:
    void applyFraction(LayerProperties& properties, double fraction) const override;
};
