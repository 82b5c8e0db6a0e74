/*
 * Tests the effect that breaks a layer into triangular shards and lets them fly apart. Motion
 * controllers change a cell's velocity step by step, the particle layer turns those steps into one
 * animation group per cell, and animate() puts the particle layer in the source's place until the
 * last flight is over. Time comes from a clock the test owns and randomness from a seed, so the
 * results do not depend on the speed of the machine.
 */
#include "AnimationGroup.h"
#include "KeyframeAnimation.h"
#include "LayerClock.h"
#include "QUParticleAirResistance.h"
#include "QUParticleCell.h"
#include "QUParticleExplosion.h"
#include "QUParticleGravity.h"
#include "QUParticleLayer.h"

#include <gtest/gtest.h>

namespace {

// A 48 × 24 picture standing in a 200 × 200 root on a hand-moved clock.
struct Shelf {
    std::shared_ptr<ManualLayerClock> clock = std::make_shared<ManualLayerClock>(1.0);
    std::shared_ptr<Layer> root = Layer::create(QStringLiteral("root"));
    std::shared_ptr<Layer> source = Layer::create(QStringLiteral("cover"));

    // The source stands between two named siblings, so a test can see whether its replacement took
    // the same place in the order.
    Shelf()
    {
        root->setClock(clock);
        root->setBounds(QRectF(0, 0, 200, 200));
        root->addSublayer(Layer::create(QStringLiteral("before")));
        root->addSublayer(source);
        root->addSublayer(Layer::create(QStringLiteral("after")));
        source->setBounds(QRectF(0, 0, 48, 24));
        source->setPosition(QPointF(100, 100));
        source->setBackgroundColor(Qt::red);
    }
};

// Makes a cell by hand, without cutting up a source layer. The cell is given the layer's address,
// so the layer has to outlive it.
std::shared_ptr<QUParticleCell> cellAt(QUParticleLayer& layer, const QPointF& position)
{
    auto cell = QUParticleCell::cell();
    cell->particleLayer = &layer;
    cell->setBounds(QRectF(0, 0, 12, 12));
    cell->setPosition(position);
    return cell;
}

// Finds the animation that shrinks a shard. Gives null if the group has none, or if the one found
// is not a keyframe animation.
std::shared_ptr<const KeyframeAnimation> sizeAnimation(const AnimationGroup& group)
{
    for (const auto& child : group.animations)
        if (child->keyPath == QLatin1String("bounds.size"))
            return std::dynamic_pointer_cast<const KeyframeAnimation>(child);
    return nullptr;
}

}  // namespace

// Values not named keep their defaults, and an unknown key such as "nonsense" is ignored.
// Gravity's default angle of 4.712389 is three quarters of a full turn in radians.
TEST(ParticleMotion, ControllersAreMadeFromKeysAndValues)
{
    auto air = QUParticleMotionController::motionControllerWithKeysAndValues<QUParticleAirResistance>(
        {{kQUParticleMotionFraction, 15.0}});
    EXPECT_EQ(air->fraction, 15.0);
    EXPECT_EQ(air->timeOffset, 0.0);
    auto blast = QUParticleMotionController::motionControllerWithKeysAndValues<QUParticleExplosion>(
        {{kQUParticleExplosionMagnitude, 1200.0}, {kQUParticleExplosionDuration, 0.08}, {"timeOffset", 0.1}});
    EXPECT_EQ(blast->magnitude, 1200.0);
    EXPECT_EQ(blast->explosionDuration, 0.08);
    EXPECT_EQ(blast->sizeReductionPercentage, 0.2);
    EXPECT_EQ(blast->location, QPointF(0.5, 0.5));
    EXPECT_EQ(blast->timeOffset, 0.1);
    auto gravity = QUParticleMotionController::motionControllerWithKeysAndValues<QUParticleGravity>({{"nonsense", 1}});
    EXPECT_EQ(gravity->magnitude, 100.0);
    EXPECT_NEAR(gravity->angle, 4.712389, 1e-6);
}

// Applies each controller once to a fresh cell moving at (10, 0) and compares the velocity
// afterwards.
TEST(ParticleMotion, ForcesOnOneStep)
{
    // The blast's default location is (0.5, 0.5), a fraction of the layer. At 100 by 100 that is
    // the point (50, 50), so a cell at (50, 60) lies straight below it and is pushed along y
    // alone.
    auto layer = QUParticleLayer::particleLayerForLayer(Layer::create(), 1);
    layer->setBounds(QRectF(0, 0, 100, 100));
    struct Case {
        const char* what;
        std::shared_ptr<QUParticleMotionController> controller;
        QPointF position;
        bool active;
        double start;
        QPointF velocity;  // after one step of 0.1 s from (10, 0)
    };
    // Changes the controller in place and returns the same pointer, keeping its own type.
    auto delayed = [](auto controller) {
        controller->timeOffset = 0.5;
        return controller;
    };
    // Start 0.4 with an offset of 0.5 does nothing although the step ends at 0.5: the start of the
    // step decides, and a start equal to the offset already counts. Air resistance takes 1.5
    // percent off the speed in one step, from 10 to 9.85.
    const Case cases[] = {
        {"air resistance slows", std::make_shared<QUParticleAirResistance>(), {0, 0}, true, 0.0, {9.85, 0}},
        {"air resistance leaves an inactive cell",
         std::make_shared<QUParticleAirResistance>(),
         {0, 0},
         false,
         0.0,
         {10, 0}},
        {"gravity pulls down the screen", std::make_shared<QUParticleGravity>(), {0, 0}, true, 0.0, {10, 1000}},
        {"gravity waits for its offset", delayed(std::make_shared<QUParticleGravity>()), {0, 0}, true, 0.4, {10, 0}},
        {"gravity acts from its offset", delayed(std::make_shared<QUParticleGravity>()), {0, 0}, true, 0.5, {10, 1000}},
        {"a blast pushes straight down a cell below its centre",
         std::make_shared<QUParticleExplosion>(),
         {50, 60},
         false,
         0.1,
         {10, 500 * 0.6 * 0.1 * 100}},
        {"a blast has not reached a far cell yet",
         std::make_shared<QUParticleExplosion>(),
         {50, 99},
         false,
         0.0,
         {10, 0}},
        {"a blast is over after its duration", std::make_shared<QUParticleExplosion>(), {50, 60}, false, 0.3, {10, 0}},
        {"a blast waits for its offset",
         delayed(std::make_shared<QUParticleExplosion>()),
         {50, 60},
         false,
         0.4,
         {10, 0}},
    };
    for (const Case& c : cases) {
        auto cell = cellAt(*layer, c.position);
        // Set together with the cell's position, so that both agree whichever of them a controller
        // reads.
        cell->precalculatedPosition = c.position;
        cell->isActive = c.active;
        cell->velocity = QPointF(10, 0);
        c.controller->applyForcesToCell(*cell, c.start, 0.1);
        EXPECT_NEAR(cell->velocity.x(), c.velocity.x(), 1e-9) << c.what;
        // The tolerance is wider than for x because the values along y reach 3000.
        EXPECT_NEAR(cell->velocity.y(), c.velocity.y(), 1e-6) << c.what;
    }
    auto cell = cellAt(*layer, QPointF(50, 60));
    cell->precalculatedPosition = QPointF(50, 60);
    // Besides pushing the cell, the blast wakes it and shrinks it: the default reduction of 0.2
    // leaves 0.8 of the full size.
    QUParticleExplosion().applyForcesToCell(*cell, 0.1, 0.1);
    EXPECT_TRUE(cell->isActive);
    EXPECT_DOUBLE_EQ(cell->precalculatedFractionalSize, 0.8);
}

// Follows one effect from setup to its end: the swap in the layer tree, the animation of each
// shard, and the removal once time has run out.
TEST(ParticleLayer, ShattersInPlaceAndRemovesItself)
{
    Shelf shelf;
    auto particles = QUParticleLayer::particleLayerForLayer(shelf.source, 42);
    EXPECT_EQ(particles->bounds(), QRectF(0, 0, 48, 24));
    EXPECT_EQ(particles->position(), QPointF(100, 100));
    EXPECT_EQ(particles->cellSize, 12.0);
    EXPECT_EQ(particles->animationDuration, 0.75);
    particles->animationDuration = 1.25;
    particles->particleMotionControllers = {
        QUParticleMotionController::motionControllerWithKeysAndValues<QUParticleExplosion>(
            {{kQUParticleExplosionMagnitude, 1200.0}, {kQUParticleExplosionDuration, 0.08}}),
        std::make_shared<QUParticleGravity>(),
        QUParticleMotionController::motionControllerWithKeysAndValues<QUParticleAirResistance>(
            {{kQUParticleMotionFraction, 15.0}})};
    // A weak pointer watches the layer's lifetime without prolonging it.
    std::weak_ptr<QUParticleLayer> weak = particles;
    particles->animate();

    QStringList order;
    for (const auto& layer : shelf.root->sublayers())
        order << layer->typeName() + QLatin1Char(':') + layer->name();
    EXPECT_EQ(order, (QStringList{"layer:before", "particles:", "layer:after"})) << "in the source's place";
    EXPECT_EQ(shelf.source->superlayer(), nullptr);
    ASSERT_EQ(particles->cells.size(), 4 * 2 * 2);  // 4 × 2 squares, two shards each
    double longest = 0;
    for (const auto& cell : particles->cells) {
        auto group = std::dynamic_pointer_cast<const AnimationGroup>(cell->animation(QStringLiteral("particleMotion")));
        ASSERT_TRUE(group);
        longest = std::max(longest, group->duration);
        auto sizes = sizeAnimation(*group);
        ASSERT_TRUE(sizes);
        EXPECT_EQ(sizes->values.last().toSizeF(), QSizeF(0, 0)) << "every shard shrinks away";
        EXPECT_TRUE(sizes->keyTimesFitValues());
    }
    // Durations vary from shard to shard, but may exceed the base of 1.25 s by half at most, which
    // is 1.875 s.
    EXPECT_LE(longest, 1.25 * 1.5);
    // Gives up the test's own reference. From here on the layer lives only as long as something in
    // the tree or its animations holds it.
    particles.reset();
    ASSERT_FALSE(weak.expired());
    shelf.root->advance(shelf.clock->now() + 0.5);
    EXPECT_FALSE(weak.expired());
    // Two seconds is past the longest flight of 1.875 s, so every group has ended.
    shelf.root->advance(shelf.clock->now() + 2.0);
    EXPECT_TRUE(weak.expired()) << "gone once every shard has landed";
    EXPECT_EQ(shelf.root->sublayers().size(), 2);
}

TEST(ParticleLayer, FlightsFromTheMotionControllers)
{
    Shelf shelf;
    auto particles = QUParticleLayer::particleLayerForLayer(shelf.source, 5);
    particles->particleMotionControllers = {std::make_shared<QUParticleGravity>(),
                                            std::make_shared<QUParticleAirResistance>()};
    auto still = cellAt(*particles, QPointF(6, 6));
    // Called for its effect on the cell: computing the flight leaves the final position in
    // precalculatedPosition.
    particles->animationGroupForParticleCell(*still);
    EXPECT_EQ(still->precalculatedPosition, QPointF(6, 6)) << "no explosion, no activation: nothing moves";
    particles->activateAllCells();
    // activateAllCells() works on the layer's list, so the call before this line does not reach
    // the cell and the one after it does.
    particles->cells = {still};
    particles->activateAllCells();
    particles->animationGroupForParticleCell(*still);
    EXPECT_GT(still->precalculatedPosition.y(), 6.0) << "activated, it falls";

    auto longer = QUParticleLayer::particleLayerForLayer(shelf.source, 5);
    auto blast = std::make_shared<QUParticleExplosion>();
    // Longer than the layer's default animationDuration of 0.75, so the layer has to raise its own
    // duration when it computes the flight.
    blast->explosionDuration = 1.0;
    longer->particleMotionControllers = {blast};
    auto cell = cellAt(*longer, QPointF(6, 6));
    auto group = longer->animationGroupForParticleCell(*cell);
    EXPECT_EQ(longer->animationDuration, 1.0) << "the blast lengthens the flight";
    // The random variation is added on top of the lengthened duration, separately for each cell.
    EXPECT_EQ(group->duration, 1.0 + cell->randomDurationVariation);
}

TEST(ParticleLayer, VeryShortFlightsAndTinyShardsStaySound)
{
    struct Case {
        double duration;
        int steps;
    };
    // Thirty steps per second, rounded down: 0.75 s gives 22.5 and so 22. The result is at least
    // 1, which also covers 0.02 s with its 0.6 steps, zero and negative durations.
    const Case cases[] = {{0.75, 22}, {1.0, 30}, {0.02, 1}, {0.0, 1}, {-1.0, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(QUParticleLayer::stepCountForDuration(c.duration), c.steps) << c.duration;

    Shelf shelf;
    auto particles = QUParticleLayer::particleLayerForLayer(shelf.source, 9);
    particles->animationDuration = 0.01;
    particles->cellSize = 0.2;  // rounds to 0: shards of one point instead
    particles->animate();
    // Shards one point wide give 48 by 24 squares with two shards each, 2304 cells in all.
    EXPECT_EQ(particles->cells.size(), 48 * 24 * 2);
    auto group = std::dynamic_pointer_cast<const AnimationGroup>(
        particles->cells.front()->animation(QStringLiteral("particleMotion")));
    ASSERT_TRUE(group);
    auto sizes = sizeAnimation(*group);
    ASSERT_TRUE(sizes);
    EXPECT_EQ(sizes->values.size(), 4);  // one group of three steps, then zero
    // Four values need four key times, spread evenly from 0 to 1, so the size reaches zero exactly
    // when the flight ends.
    EXPECT_EQ(sizes->keyTimes, (QList<double>{0.0, 1.0 / 3.0, 2.0 / 3.0, 1.0}));
}

TEST(ParticleLayer, ASeedGivesTheSameShards)
{
    // Builds a new shelf on each call, so two runs share nothing but the seed. The variations are
    // compared in cell order, which means the random numbers must also be drawn in the same order.
    auto cutsFor = [](std::uint64_t seed) {
        Shelf shelf;
        auto particles = QUParticleLayer::particleLayerForLayer(shelf.source, seed);
        particles->animate();
        QList<double> variations;
        for (const auto& cell : particles->cells)
            variations << cell->randomDurationVariation;
        return variations;
    };
    EXPECT_EQ(cutsFor(3), cutsFor(3));
    EXPECT_NE(cutsFor(3), cutsFor(4));
}
