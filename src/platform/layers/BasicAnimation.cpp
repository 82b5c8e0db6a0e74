/*
 * Turns a fraction of one play into a value for a single key path, filling in whichever ends are
 * missing before it interpolates.
 */
#include "BasicAnimation.h"

#include "LayerProperties.h"
#include "ValueInterpolation.h"

std::shared_ptr<BasicAnimation> BasicAnimation::make(const QString& keyPath, const QVariant& from, const QVariant& to,
                                                     double duration)
{
    auto animation = std::make_shared<BasicAnimation>();
    animation->keyPath = keyPath;
    animation->fromValue = from;
    animation->toValue = to;
    animation->duration = duration;
    return animation;
}

void BasicAnimation::applyFraction(LayerProperties& properties, double fraction) const
{
    // Read before the write below, so a missing end takes what the properties hold now, including
    // anything an earlier animation wrote to them.
    const QVariant current = properties.value(keyPath);
    const QVariant from = fromValue.isValid() ? fromValue : current;
    QVariant to = toValue;
    if (!to.isValid())
        to = byValue.isValid() ? ValueInterpolation::add(from, byValue) : current;
    properties.setValue(keyPath, ValueInterpolation::interpolate(from, to, fraction));
}
