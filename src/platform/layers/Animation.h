#pragma once

#include <QEasingCurve>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

struct LayerProperties;

// What an animation leaves in place outside its active time.
enum class FillMode { Removed, Forwards, Backwards, Both };

// The timing every animation shares, and the hook told when it stops. The
// begin time is on the tree's clock; 0 means "when it is added to a layer".
// A copy is kept by the layer it is added to, so changing an animation
// after adding it changes nothing on screen.
class Animation {
public:
    virtual ~Animation() = default;
    virtual std::shared_ptr<Animation> clone() const = 0;
    virtual QString typeName() const = 0;

    QString keyPath;
    double beginTime = 0.0;
    double timeOffset = 0.0;
    double duration = 0.25;
    double repeatCount = 0.0;  // 0 and 1 both play once
    double repeatDuration = 0.0;  // when positive, plays for this long instead
    bool autoreverses = false;
    FillMode fillMode = FillMode::Removed;
    bool removedOnCompletion = true;
    QEasingCurve easing{QEasingCurve::Linear};
    // Told when the animation ends (finished true) or is removed or
    // replaced before its end (false). It may change the tree, the layer
    // that held the animation included.
    std::function<void(const Animation&, bool finished)> didStop;

    // How long one play forwards and, when it autoreverses, back lasts.
    double cycleDuration() const;
    // How long the animation runs from its begin time.
    double activeDuration() const;
    // The eased time inside one play (0 … duration) at `localTime` seconds
    // after the begin time; nothing when the animation shows nothing then.
    std::optional<double> timeInCycle(double localTime) const;

    // Applies the animation's value at `localTime` to `properties`.
    virtual void apply(LayerProperties& properties, double localTime) const;

protected:
    // Applies the value at a fraction (0 … 1) of one play.
    virtual void applyFraction(LayerProperties& properties, double fraction) const = 0;
};
