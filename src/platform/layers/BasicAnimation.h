#pragma once

#include "Animation.h"

#include <QVariant>

// Animates one key path from a value to another. A missing start is the
// value the key shows when the animation is applied; a missing end is the
// start plus `by`, or else the model value.
class BasicAnimation : public Animation {
public:
    std::shared_ptr<Animation> clone() const override { return std::make_shared<BasicAnimation>(*this); }
    QString typeName() const override { return QStringLiteral("basic"); }

    static std::shared_ptr<BasicAnimation> make(const QString& keyPath, const QVariant& from, const QVariant& to,
                                                double duration);

    QVariant fromValue;
    QVariant toValue;
    QVariant byValue;

protected:
    void applyFraction(LayerProperties& properties, double fraction) const override;
};
