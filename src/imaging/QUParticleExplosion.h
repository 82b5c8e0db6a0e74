#pragma once

#include "QUParticleMotionController.h"

#include <QPointF>

// A blast whose front sweeps out from `location` (a fraction of the source
// layer's width and height) over `explosionDuration`, pushing each shard it
// has reached once per step, weakening to nothing by its end, and shrinking
// every shard it pushes. A shard it reaches becomes active.
class QUParticleExplosion : public QUParticleMotionController {
public:
    void applyForcesToCell(QUParticleCell& cell, double startTime, double duration) const override;

    double magnitude = 500.0;
    double sizeReductionPercentage = 0.2;
    QPointF location{0.5, 0.5};
    double explosionDuration = 0.25;

protected:
    bool setOwnValue(const QVariant& value, const QString& key) override;
};
