#pragma once

#include "Animation.h"

#include <QList>

// Plays several animations on one layer on a shared time line: each child's
// begin time counts from the group's start, and the group's duration, fill
// and easing bound them all. Children's stop hooks are not called; the
// group's is.
class AnimationGroup : public Animation {
public:
    AnimationGroup() = default;
    AnimationGroup(const AnimationGroup& other);
    AnimationGroup& operator=(const AnimationGroup&) = delete;

    std::shared_ptr<Animation> clone() const override { return std::make_shared<AnimationGroup>(*this); }
    QString typeName() const override { return QStringLiteral("group"); }

    QList<std::shared_ptr<Animation>> animations;

    void apply(LayerProperties& properties, double localTime) const override;

protected:
    void applyFraction(LayerProperties&, double) const override { }
};
