/*
 * Copies a group by cloning its children, and applies them in list order at the group's eased time
 * less each child's own begin time.
 */
#include "AnimationGroup.h"

AnimationGroup::AnimationGroup(const AnimationGroup& other) : Animation(other)
{
    for (const auto& child : other.animations)
        animations.append(child ? child->clone() : nullptr);
}

void AnimationGroup::apply(LayerProperties& properties, double localTime) const
{
    const std::optional<double> t = timeInCycle(localTime);
    if (!t)
        return;
    for (const auto& child : animations)
        if (child)
            child->apply(properties, *t - child->beginTime);
}
