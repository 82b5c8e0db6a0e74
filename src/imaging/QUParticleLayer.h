#pragma once

#include "Layer.h"
#include "SeededRandom.h"

#include <QList>

#include <cstdint>
#include <memory>

class AnimationGroup;
class QUParticleCell;
class QUParticleMotionController;

// Shatters a layer: takes the source's place in its tree, cuts a still
// image of it into a grid of shards split along random slanted cuts, works
// out each shard's flight by stepping the motion controllers, and plays the
// flights; each shard goes when its flight ends, and the particle layer
// removes itself after the last. Its random cuts, flight lengths and spins
// come from a generator of its own, seeded by the caller.
class QUParticleLayer : public Layer {
public:
    QString typeName() const override { return QStringLiteral("particles"); }

    // Flights are worked out in steps of 1/30 s.
    static constexpr double StepsPerSecond = 30.0;
    // Shards turn in perspective seen from this distance.
    static constexpr double PerspectiveDistance = 420.0;

    // A particle layer standing where `source` stands (anchor, position, the
    // source's frame size as bounds), with shards of 12 points flying for
    // 0.75 s.
    static std::shared_ptr<QUParticleLayer> particleLayerForLayer(const std::shared_ptr<Layer>& source,
                                                                  std::uint64_t seed);

    std::shared_ptr<Layer> sourceLayer;
    QList<std::shared_ptr<QUParticleMotionController>> particleMotionControllers;
    double cellSize = 12.0;
    bool autoreverses = false;
    double animationDuration = 0.75;
    QList<std::shared_ptr<QUParticleCell>> cells;

    // Cuts the shards, swaps the source out of its tree for this layer and
    // starts every shard's flight.
    void animate();
    // Lets gravity and air resistance move shards no explosion has reached.
    void activateAllCells();

    // The steps of a flight of `duration` seconds: at least one, so that a
    // very short effect still has a start and an end.
    static int stepCountForDuration(double duration);
    // One shard's flight: a path of its positions, its shrinking size over
    // matching key times ending at zero, and a spin; lasting the layer's
    // duration plus the shard's variation.
    std::shared_ptr<AnimationGroup> animationGroupForParticleCell(QUParticleCell& cell);

private:
    void createCells();
    void animationDidStop(QUParticleCell* cell);

    SeededRandom random_;
};
