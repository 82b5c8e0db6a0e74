/*
 * Checks how animations turn time into property values, and when they end. An animation is added
 * to a layer under a key, and the layer is then asked for its presentation at an absolute time,
 * which leaves the clock untouched. Ending is separate: advancing the root runs the stop hooks and
 * drops finished animations. Keyframe interpolation is also checked directly, without a layer or
 * clock.
 */
#include "AnimationGroup.h"
#include "BasicAnimation.h"
#include "KeyframeAnimation.h"
#include "Layer.h"
#include "LayerClock.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A layer in a tree on a clock that starts at 100 s.
struct Stage {
    std::shared_ptr<ManualLayerClock> clock = std::make_shared<ManualLayerClock>(100.0);
    std::shared_ptr<Layer> root = Layer::create();
    std::shared_ptr<Layer> layer = Layer::create();

    Stage()
    {
        root->setClock(clock);
        root->addSublayer(layer);
    }
    // The clock is not moved in these tests, so an animation added to the stage starts at 100 s
    // and offsets can be counted from there.
    double opacityAt(double secondsAfterStart) const
    {
        return layer->presentationAt(100.0 + secondsAfterStart).opacity;
    }
};

}  // namespace

TEST(Animations, TimingOfABasicAnimation)
{
    struct Case {
        const char* what;
        FillMode fill;
        bool autoreverses;
        double repeatCount;
        double at;  // seconds after the start
        double opacity;  // from 0 to 1 over 1 s; the model value is 0.25
    };
    // A repeat count of 0 plays once. With autoreverse one round lasts 2 s: at 1.25 s the way back
    // is a quarter done, giving 1 - 0.25 = 0.75, and the forwards fill then holds 0. Three repeats
    // end at 3 s, and at 9 s the fill holds the end value 1, not the 0 with which a new round
    // would start.
    const Case cases[] = {
        {"before the start nothing shows", FillMode::Removed, false, 0, -0.5, 0.25},
        {"backwards fill shows the start early", FillMode::Backwards, false, 0, -0.5, 0.0},
        {"halfway", FillMode::Removed, false, 0, 0.5, 0.5},
        {"after the end the model shows", FillMode::Removed, false, 0, 1.5, 0.25},
        {"forwards fill keeps the end", FillMode::Forwards, false, 0, 1.5, 1.0},
        {"autoreverse comes back", FillMode::Removed, false, 0, 1.5, 0.25},
        {"autoreverse on the way back", FillMode::Forwards, true, 0, 1.25, 0.75},
        {"autoreverse ends where it began", FillMode::Forwards, true, 0, 5.0, 0.0},
        {"second repeat", FillMode::Removed, false, 3, 2.25, 0.25},
        {"repeats end at the end value", FillMode::Both, false, 3, 9.0, 1.0},
    };
    for (const Case& c : cases) {
        // A new stage for each case keeps values and animations of one case out of the next.
        Stage stage;
        {
            auto quiet = BasicAnimation::make(QStringLiteral("opacity"), 0.0, 1.0, 1.0);
            quiet->fillMode = c.fill;
            quiet->autoreverses = c.autoreverses;
            quiet->repeatCount = c.repeatCount;
            stage.layer->setValue(QStringLiteral("opacity"), 0.25);
            // Setting a value on a layer in a tree can start an implicit animation. It is cleared
            // here, before the fade is added, because clearing later would remove the fade as
            // well.
            stage.layer->removeAllAnimations();
            stage.layer->addAnimation(quiet, QStringLiteral("fade"));
        }
        EXPECT_NEAR(stage.opacityAt(c.at), c.opacity, 1e-9) << c.what;
    }
}

TEST(Animations, FromToAndByValues)
{
    Stage stage;
    stage.layer->setPosition(QPointF(10, 10));
    // The move to (10, 10) started an implicit position animation, which would mix with the one
    // under test.
    stage.layer->removeAllAnimations();
    auto by = std::make_shared<BasicAnimation>();
    by->keyPath = QStringLiteral("position.x");
    by->byValue = 100.0;
    by->duration = 1.0;
    // With only a by-value the animation runs from the model value to model plus by: 10 to 110, so
    // 60 halfway.
    stage.layer->addAnimation(by, QStringLiteral("slide"));
    EXPECT_DOUBLE_EQ(stage.layer->presentationAt(100.5).position.x(), 60.0);
    // A missing end goes to the model value.
    auto toModel = std::make_shared<BasicAnimation>();
    toModel->keyPath = QStringLiteral("position.y");
    // Only the start is given, so y runs from 50 to the model's 10 and is at 30 halfway.
    toModel->fromValue = 50.0;
    toModel->duration = 1.0;
    stage.layer->addAnimation(toModel, QStringLiteral("drop"));
    EXPECT_DOUBLE_EQ(stage.layer->presentationAt(100.5).position.y(), 30.0);
}

TEST(Animations, EasingShapesTheTime)
{
    Stage stage;
    auto eased = BasicAnimation::make(QStringLiteral("opacity"), 0.0, 1.0, 1.0);
    // The curve squares the time fraction: halfway through, 0.5 * 0.5 = 0.25 of the change is
    // done.
    eased->easing = QEasingCurve(QEasingCurve::InQuad);
    stage.layer->addAnimation(eased, QStringLiteral("fade"));
    EXPECT_NEAR(stage.opacityAt(0.5), 0.25, 1e-9);
}

TEST(Animations, KeyframeValuesAndKeyTimes)
{
    struct Case {
        const char* what;
        KeyframeAnimation::CalculationMode mode;
        QList<double> keyTimes;
        double fraction;
        double expected;
    };
    using Mode = KeyframeAnimation::CalculationMode;
    // The values are 0, 10 and 40. Linear mode spreads them over 0, 0.5 and 1, so 0.25 lies midway
    // between 0 and 10; with a second key time of 0.8 that midpoint moves to 0.4. Discrete mode
    // gives each value a slot instead of a point: even slots are thirds, and 0.34 is just inside
    // the second. An extra last key time closes the last slot. Two times for three values, or
    // times that go down, are dropped for the even spread.
    const Case cases[] = {
        {"linear, even", Mode::Linear, {}, 0.25, 5.0},
        {"linear, given times", Mode::Linear, {0.0, 0.8, 1.0}, 0.4, 5.0},
        {"linear, last", Mode::Linear, {0.0, 0.8, 1.0}, 1.0, 40.0},
        {"discrete, even thirds", Mode::Discrete, {}, 0.34, 10.0},
        {"discrete, one time per value", Mode::Discrete, {0.0, 0.5, 0.75}, 0.6, 10.0},
        {"discrete, one more time than values", Mode::Discrete, {0.0, 0.5, 0.75, 1.0}, 0.8, 40.0},
        {"times that do not fit are spread evenly", Mode::Linear, {0.0, 1.0}, 0.5, 10.0},
        {"times that run backwards are spread evenly", Mode::Linear, {0.0, 0.9, 0.1}, 0.5, 10.0},
    };
    for (const Case& c : cases) {
        KeyframeAnimation animation;
        animation.keyPath = QStringLiteral("opacity");
        animation.values = {0.0, 10.0, 40.0};
        animation.calculationMode = c.mode;
        animation.keyTimes = c.keyTimes;
        EXPECT_NEAR(animation.valueAtFraction(c.fraction).toDouble(), c.expected, 1e-9) << c.what;
    }
}

TEST(Animations, KeyframePathAndDiscreteImagesOnALayer)
{
    Stage stage;
    auto along = std::make_shared<KeyframeAnimation>();
    // Here a path supplies the positions in place of a list of values: one second of two is half
    // of the 100 long line.
    along->keyPath = QStringLiteral("position");
    along->path.moveTo(0, 0);
    along->path.lineTo(100, 0);
    along->duration = 2.0;
    stage.layer->addAnimation(along, QStringLiteral("move"));
    EXPECT_NEAR(stage.layer->presentationAt(101.0).position.x(), 50.0, 0.5);

    QImage red(1, 1, QImage::Format_ARGB32), blue(1, 1, QImage::Format_ARGB32);
    red.fill(Qt::red);
    blue.fill(Qt::blue);
    auto frames = std::make_shared<KeyframeAnimation>();
    frames->keyPath = QStringLiteral("contents");
    frames->values = {red, blue};
    // Each time opens the slot of its image, so red shows from 0 to 0.5 and blue from 0.5 to the
    // end of the round.
    frames->keyTimes = {0.0, 0.5};
    frames->calculationMode = KeyframeAnimation::CalculationMode::Discrete;
    frames->duration = 1.0;
    // Long enough to count as endless, which keeps the layer animating at 1e6 s below.
    frames->repeatDuration = 1e30;
    stage.layer->addAnimation(frames, QStringLiteral("contents"));
    EXPECT_EQ(stage.layer->presentationAt(100.25).contents.pixel(0, 0), QColor(Qt::red).rgb());
    EXPECT_EQ(stage.layer->presentationAt(100.75).contents.pixel(0, 0), QColor(Qt::blue).rgb());
    // 900.25 s after the start is phase 0.25 of a one-second round, so red again.
    EXPECT_EQ(stage.layer->presentationAt(1000.25).contents.pixel(0, 0), QColor(Qt::red).rgb());
    // Asked of the root, although the animation sits on its sublayer: the answer covers the tree
    // below.
    EXPECT_TRUE(stage.root->isAnimating(1e6));
}

TEST(Animations, GroupsShareTheirTimeLine)
{
    Stage stage;
    auto group = std::make_shared<AnimationGroup>();
    auto grow = BasicAnimation::make(QStringLiteral("bounds.size.height"), 0.0, 100.0, 1.0);
    auto fade = BasicAnimation::make(QStringLiteral("opacity"), 0.0, 1.0, 1.0);
    fade->beginTime = 1.0;  // after the growth, inside the group
    group->animations = {grow, fade};
    // Shorter than its children need: the fade runs from 1 to 2 s on the group's time line, so the
    // group cuts it at 1.5 s, when opacity is (1.5 - 1) / 1 = 0.5.
    group->duration = 1.5;
    group->fillMode = FillMode::Forwards;
    group->removedOnCompletion = false;
    stage.layer->addAnimation(group, QStringLiteral("grow"));
    const LayerProperties half = stage.layer->presentationAt(100.5);
    EXPECT_DOUBLE_EQ(half.bounds.height(), 50.0);
    EXPECT_DOUBLE_EQ(half.opacity, 1.0);  // the fade has not begun and fills nothing
    EXPECT_DOUBLE_EQ(stage.layer->presentationAt(101.25).opacity, 0.25);
    // Past the group's end the fade stays where the group cut it.
    EXPECT_DOUBLE_EQ(stage.layer->presentationAt(105.0).opacity, 0.5);
    // The growth ended at 1 s, before the cut, and has no fill of its own, so the model height 0
    // shows again.
    EXPECT_DOUBLE_EQ(stage.layer->presentationAt(105.0).bounds.height(), 0.0);  // fill is the child's own
}

TEST(Animations, StopHooksRemovalAndReplacement)
{
    Stage stage;
    QStringList stops;
    auto make = [&](const QString& name, bool removed) {
        auto a = BasicAnimation::make(QStringLiteral("opacity"), 0.0, 1.0, 1.0);
        a->removedOnCompletion = removed;
        a->fillMode = FillMode::Forwards;
        // The name is copied into the hook because the parameter is a reference that is gone when
        // the hook runs; the list is captured by reference so that all hooks write to the same
        // one.
        a->didStop = [&stops, name](const Animation&, bool finished) {
            stops << name + (finished ? QStringLiteral(":done") : QStringLiteral(":cut"));
        };
        return a;
    };
    stage.layer->addAnimation(make(QStringLiteral("a"), true), QStringLiteral("a"));
    stage.layer->addAnimation(make(QStringLiteral("b"), false), QStringLiteral("b"));
    stage.layer->addAnimation(make(QStringLiteral("c"), true), QStringLiteral("c"));
    stage.layer->addAnimation(make(QStringLiteral("c2"), true), QStringLiteral("c"));  // replaces c
    // Replacing an animation under the same key runs the old one's hook at once, with finished
    // false, without waiting for an advance.
    EXPECT_EQ(stops, QStringList{QStringLiteral("c:cut")});
    stage.root->advance(100.5);
    EXPECT_EQ(stops.size(), 1);
    EXPECT_TRUE(stage.root->isAnimating(100.5));
    // Exactly one duration after the start counts as finished. The hooks run in the order in which
    // the animations were added, and b reports its end too although it stays on the layer.
    stage.root->advance(101.0);
    EXPECT_EQ(stops, (QStringList{"c:cut", "a:done", "b:done", "c2:done"}));
    EXPECT_EQ(stage.layer->animationKeys(), QStringList{QStringLiteral("b")});
    // An animation that stays only for its fill no longer counts as running, so a caller can stop
    // asking for frames.
    EXPECT_FALSE(stage.root->isAnimating(101.0));
    stage.root->advance(102.0);
    EXPECT_EQ(stops.size(), 4);  // each stops once
    EXPECT_DOUBLE_EQ(stage.opacityAt(5.0), 1.0);  // b stays, filling forwards
}

TEST(Animations, AStopHookMayRemoveItsLayer)
{
    Stage stage;
    std::weak_ptr<Layer> weak = stage.layer;
    auto a = BasicAnimation::make(QStringLiteral("opacity"), 0.0, 1.0, 1.0);
    // A raw pointer, since a shared one inside the hook would close a cycle from layer to
    // animation to hook and back, and the layer could not be destroyed.
    Layer* raw = stage.layer.get();
    a->didStop = [raw](const Animation&, bool) { raw->removeFromSuperlayer(); };
    stage.layer->addAnimation(a, QStringLiteral("a"));
    // From here the superlayer is the only owner. The hook therefore destroys the layer while
    // advance is still working through the tree, which advance has to survive.
    stage.layer.reset();
    stage.root->advance(200.0);
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(stage.root->sublayers().isEmpty());
}
