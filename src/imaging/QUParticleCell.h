#pragma once

#include "Layer.h"

class QUParticleLayer;

// One shard of a shattered picture, with the state its flight is worked
// out from.
class QUParticleCell : public Layer {
public:
    QString typeName() const override { return QStringLiteral("particleCell"); }

    static std::shared_ptr<QUParticleCell> cell();

    QUParticleLayer* particleLayer = nullptr;  // not owned
    std::shared_ptr<Layer> shadowLayer;  // left empty by the effects here
    bool isActive = false;
    QPointF precalculatedPosition;
    QPointF velocity;  // points per second
    double randomDurationVariation = 0.0;  // seconds added to this shard's flight
    double precalculatedFractionalSize = 1.0;
};
